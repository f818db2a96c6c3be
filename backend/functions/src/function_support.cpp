/*
 * Reads callable arguments, draws document ids, builds note paths and writes, and turns stored
 * values into the form callers receive. The argument readers all go through argument(), which
 * makes absent and null the same, and they refuse a wrong kind by throwing ApiError. Access to a
 * note runs through notePath(), which checks the id, and ownedNote(), which checks the owner.
 * updateNote() checks no owner, so a caller has to run ownedNote() first. The one piece of shared
 * state is the replaceable id source, guarded by a mutex.
 */
#include "function_support.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "crypto.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/server.hpp"

namespace tess::backend::fn {

// The result points into data, so it is valid only while data lives unchanged. A payload that is
// not an object counts as having no arguments.
const json* argument(const json& data, const char* key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return nullptr;
  return &*it;
}

// An optional text: absent or null gives null; another kind is refused.
json optionalText(const json& data, const char* key) {
  const json* v = argument(data, key);
  if (!v) return nullptr;
  if (!v->is_string()) throw ApiError("invalid-argument", std::string(key) + " must be a string");
  return *v;
}

json optionalBool(const json& data, const char* key) {
  const json* v = argument(data, key);
  if (!v) return nullptr;
  if (!v->is_boolean()) throw ApiError("invalid-argument", std::string(key) + " must be a boolean");
  return *v;
}

// A whole number; a real is truncated toward zero.
json optionalInteger(const json& data, const char* key) {
  const json* v = argument(data, key);
  if (!v) return nullptr;
  if (v->is_number_integer() || v->is_number_unsigned()) return *v;
  if (v->is_number_float()) return static_cast<std::int64_t>(v->get<double>());
  throw ApiError("invalid-argument", std::string(key) + " must be a number");
}

// The message covers absent, null and empty; a wrong kind is refused earlier, by optionalText()
// with its own text.
std::string requiredText(const json& data, const char* key, const std::string& message) {
  json v = optionalText(data, key);
  if (v.is_null() || v.get<std::string>().empty()) throw ApiError("invalid-argument", message);
  return v.get<std::string>();
}

// Document ids are made of letters, digits, '-' and '_' only: an id never changes the path.
bool isDocumentId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  // The lambda takes unsigned char because std::isalnum is undefined for negative values, which a
  // plain char above 127 can become.
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

std::string requiredId(const json& data, const char* key) {
  json v = optionalText(data, key);
  if (v.is_null() || !isDocumentId(v.get<std::string>())) {
    throw ApiError("invalid-argument", std::string(key) + " must be a document id");
  }
  return v.get<std::string>();
}

namespace {

constexpr char kIdLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kIdLetterCount = sizeof(kIdLetters) - 1;

// Twenty letters, each from the operating system's generator: a byte past the largest multiple of
// the alphabet's size is drawn again, so that every letter is as likely as every other.
std::string randomDocumentId() {
  // 256 % 62 is 8, so the limit is 248 and each letter answers to exactly four byte values.
  // Without it, bytes 248 to 255 would give A to H a fifth chance.
  constexpr unsigned kLimit = 256 - 256 % kIdLetterCount;
  std::string id;
  id.reserve(kDocumentIdLength);
  while (id.size() < kDocumentIdLength) {
    // A batch holds just enough bytes for one id, so one skipped byte leaves the id short and the
    // outer loop draws a whole new batch, of which only the first needed bytes are used.
    for (unsigned char b : crypto::randomBytes(kDocumentIdLength)) {
      if (b >= kLimit) continue;
      id += kIdLetters[b % kIdLetterCount];
      if (id.size() == kDocumentIdLength) break;
    }
  }
  return id;
}

std::mutex idSourceMutex;
DocumentIdSource& idSource() {
  static DocumentIdSource source;
  return source;
}

}  // namespace

std::string newDocumentId() {
  // The source is copied under the lock but called after it is released, so a source that itself
  // calls setDocumentIdSource() does not deadlock on the non-recursive mutex.
  DocumentIdSource source;
  {
    std::lock_guard lock(idSourceMutex);
    source = idSource();
  }
  return source ? source() : randomDocumentId();
}

void setDocumentIdSource(DocumentIdSource source) {
  std::lock_guard lock(idSourceMutex);
  idSource() = std::move(source);
}

std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}


std::string notePath(const std::string& id) {
  // Ids also come from stored documents (shared-video entries, cursors): none may change the path.
  if (!isDocumentId(id)) throw ApiError("invalid-argument", "Invalid note id");
  return std::string(kNotesCollection) + "/" + id;
}

// The caller's note, or the refusal: "not-found" when there is none, "permission-denied" when it
// belongs to someone else.
Document ownedNote(DocumentDb& docs, const Caller& caller, const std::string& noteId) {
  auto note = docs.get(kNotesDatabase, notePath(noteId));
  if (!note) throw ApiError("not-found", "Note not found");
  // A note without a "user_id", or with one that is not text, belongs to nobody and is refused to
  // every caller.
  const json& owner = note->data.contains("user_id") ? note->data["user_id"] : json();
  if (!owner.is_string() || owner.get<std::string>() != caller.uid) {
    throw ApiError("permission-denied", "You do not have access to this note");
  }
  return *note;
}

// Any "updated_at" already in fields is overwritten. The exists condition keeps an update from
// bringing back a document deleted in the meantime.
DocumentWrite stampedUpdate(const std::string& path, json fields) {
  fields["updated_at"] = serverTimestamp();
  DocumentWrite w;
  w.kind = DocumentWrite::Kind::update;
  w.path = path;
  w.data = std::move(fields);
  w.exists = true;
  return w;
}

void updateNote(DocumentDb& docs, const std::string& noteId, json fields) {
  docs.commit(kNotesDatabase, {stampedUpdate(notePath(noteId), std::move(fields))});
}

json ok() { return json{{"success", true}}; }

json optionalTextList(const json& data, const char* key) {
  const json* v = argument(data, key);
  if (!v) return nullptr;
  if (!v->is_array()) throw ApiError("invalid-argument", std::string(key) + " must be a list of strings");
  // One element of another kind refuses the whole list; an empty list passes and stays distinct
  // from an absent one.
  for (const json& e : *v) {
    if (!e.is_string()) throw ApiError("invalid-argument", std::string(key) + " must be a list of strings");
  }
  return *v;
}

std::string textField(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json callableValue(const json& v) {
  if (v.is_object()) {
    // Only an object whose single key is "$ts" is a timestamp: {"$ts": {"seconds": 5, "nanos": 7}}
    // becomes {"_seconds": 5, "_nanoseconds": 7}. With a second key beside it, the object is
    // copied as an ordinary map, and its values are converted in turn.
    if (v.size() == 1 && v.contains("$ts")) {
      return json{{"_seconds", v["$ts"].value("seconds", std::int64_t{0})}, {"_nanoseconds", v["$ts"].value("nanos", std::int64_t{0})}};
    }
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = callableValue(it.value());
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(callableValue(e));
    return out;
  }
  return v;
}

std::int64_t createdMicros(const Document& d) {
  const json created = d.data.value("created_at", json());
  if (created.is_object() && created.contains("$ts")) {
    // Nanoseconds below a whole microsecond are dropped: 12 seconds and 345678 nanos give
    // 12000345.
    return created["$ts"].value("seconds", std::int64_t{0}) * 1'000'000 + created["$ts"].value("nanos", std::int64_t{0}) / 1000;
  }
  return d.createTime;
}

}  // namespace tess::backend::fn

#pragma once
// What every callable of the back end's functions shares: reading arguments (a wrong kind is
// refused with "invalid-argument"), document ids that can never change a path, and the caller's
// own note.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/backend/api_error.hpp"
#include "tess/backend/document_db.hpp"

namespace tess::backend {

struct Caller;
class Server;

namespace fn {

using nlohmann::json;

// Ids drawn for one creation before a run of ids all taken is given up as a fault.
inline constexpr int kNewIdAttempts = 8;

// The argument under key, or null when absent or null.
const json* argument(const json& data, const char* key);
// An optional text: absent or null gives null; another kind is refused.
json optionalText(const json& data, const char* key);
json optionalBool(const json& data, const char* key);
// A whole number; a real is truncated toward zero.
json optionalInteger(const json& data, const char* key);
// A non-empty text, else "invalid-argument" with message.
std::string requiredText(const json& data, const char* key, const std::string& message);
// A list of texts (absent gives null).
json optionalTextList(const json& data, const char* key);

// Document ids are made of letters, digits, '-' and '_' only.
bool isDocumentId(const std::string& id);
std::string requiredId(const json& data, const char* key);
// A new document's id: 20 letters and digits from the operating system's generator, none of
// which tells anything about another id.
inline constexpr std::size_t kDocumentIdLength = 20;
std::string newDocumentId();
// Where newDocumentId() takes its ids from; an empty source gives the generator back. Tests use it
// to make an id taken already.
using DocumentIdSource = std::function<std::string()>;
void setDocumentIdSource(DocumentIdSource source);
// Calls `create` with a new id until one is not taken: a document someone else put under an id
// first ("already-exists") never makes a creation fail. Returns what `create` returns.
template <class Create>
auto createWithNewId(Create&& create) {
  for (int attempt = 1;; ++attempt) {
    const std::string id = newDocumentId();
    try {
      return create(id);
    } catch (const ApiError& e) {
      if (e.code() != "already-exists" || attempt >= kNewIdAttempts) throw;
    }
  }
}
std::int64_t nowMicros();

std::string notePath(const std::string& id);
// The caller's note, or "not-found" / "permission-denied".
Document ownedNote(DocumentDb& docs, const Caller& caller, const std::string& noteId);
// An update of an existing document that also stamps "updated_at".
DocumentWrite stampedUpdate(const std::string& path, json fields);
// Merges fields into the note and stamps "updated_at".
void updateNote(DocumentDb& docs, const std::string& noteId, json fields);

json ok();

// A text field, or "" when it is absent, null or of another kind.
std::string textField(const json& object, const char* key);
// Stored timestamps leave the back end in the callable form {"_seconds", "_nanoseconds"}.
json callableValue(const json& value);
// When a document was made: its "created_at", else its creation time (microseconds).
std::int64_t createdMicros(const Document& document);

}  // namespace fn
}  // namespace tess::backend

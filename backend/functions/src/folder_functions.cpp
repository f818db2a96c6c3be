/*
 * Keeps a user's note folders and answers the note search. Each folder callable checks its
 * arguments first, then that the folder or note belongs to the caller, and only then commits to
 * the notes database. A folder is never erased here: deleting sets deleted_at, and liveFolders and
 * ownedFolder treat such a folder as gone, which also frees its name. Notes point to their folder
 * through folder_id, while the folder itself holds only the display order. Search turns the
 * arguments into a NoteSearchQuery and builds its answer from the cards the index returns, without
 * loading the notes.
 */
#include "tess/backend/functions/folder_functions.hpp"

#include <algorithm>
#include <set>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <unicode/unistr.h>

#include "function_support.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/functions/note_functions.hpp"
#include "tess/backend/server.hpp"

namespace tess::backend {

namespace {

using namespace fn;

constexpr const char* kFolders = "folders";
// The accepted values of a folder's color, compared exactly, so "Teal" is refused.
constexpr std::string_view kHues[] = {"tomato", "amber", "grass", "teal", "blue", "violet", "plum", "pink"};

// Every folder path is built here, so an id is checked before it becomes part of one.
std::string folderPath(const std::string& id) {
  if (!isDocumentId(id)) throw ApiError("invalid-argument", "Invalid folder id");
  return std::string(kFolders) + "/" + id;
}


// Text made only of blanks gives an empty string; the early return matters because substr would
// throw on a start of npos.
std::string trimmed(const std::string& s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Case-folded, so that "Work" and "work" are one name.
std::string folded(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).foldCase().toUTF8String(out);
  return out;
}

// Counts code points, not bytes: "Café" is 5 bytes in UTF-8 but 4 characters, so accented names
// get the same room as plain ones.
std::int32_t lengthInCharacters(const std::string& s) { return icu::UnicodeString::fromUTF8(s).countChar32(); }

// Trimmed before it is measured, so "  Work " is stored as "Work", and outer blanks count neither
// towards the length nor as a name.
std::string validName(const json& data, const char* key) {
  std::string name = trimmed(requiredText(data, key, std::string(key) + " is required"));
  if (name.empty()) throw ApiError("invalid-argument", "Folder name must not be empty");
  if (lengthInCharacters(name) > kMaxFolderNameLength) throw ApiError("invalid-argument", "Folder name is too long");
  return name;
}

// A folder counts as live when deleted_at is null or missing altogether.
std::vector<Document> liveFolders(DocumentDb& docs, const Caller& caller) {
  json query{{"collection", kFolders}, {"where", json::array({json{{"field", "user_id"}, {"op", "=="}, {"value", caller.uid}}})}};
  std::vector<Document> out;
  for (Document& d : docs.query(kNotesDatabase, query)) {
    if (textField(d.data, "user_id") == caller.uid && d.data.value("deleted_at", json()).is_null()) out.push_back(std::move(d));
  }
  return out;
}

// Goes through the caller's live folders only, so other users' names and those of deleted folders
// do not block a name. A rename passes its own folder as exceptId; otherwise changing "work" to
// "Work" would collide with itself. A new folder passes an empty one.
void refuseTakenName(DocumentDb& docs, const Caller& caller, const std::string& name, const std::string& exceptId) {
  const std::string wanted = folded(name);
  for (const Document& d : liveFolders(docs, caller)) {
    if (!exceptId.empty() && d.path == folderPath(exceptId)) continue;
    if (d.data["name"].is_string() && folded(d.data["name"].get<std::string>()) == wanted) {
      throw ApiError("already-exists", "A folder with this name already exists");
    }
  }
}

// A deleted folder is reported as not found, just like one that never existed, and this is tested
// before the owner. The callables here call it for its refusals and ignore the document it
// returns.
Document ownedFolder(DocumentDb& docs, const Caller& caller, const std::string& folderId) {
  auto folder = docs.get(kNotesDatabase, folderPath(folderId));
  if (!folder || !folder->data.value("deleted_at", json()).is_null()) throw ApiError("not-found", "Folder not found");
  if (textField(folder->data, "user_id") != caller.uid) throw ApiError("permission-denied", "You do not have access to this folder");
  return *folder;
}

DocumentWrite folderUpdate(const std::string& folderId, json fields) { return stampedUpdate(folderPath(folderId), std::move(fields)); }

json createFolder(Server& server, const Caller& caller, const json& data) {
  std::string name = validName(data, "folderName");
  json color = optionalText(data, "color");
  if (!color.is_null() && std::find(std::begin(kHues), std::end(kHues), color.get<std::string>()) == std::end(kHues)) {
    throw ApiError("invalid-argument", "color must be one of the folder colours");
  }
  refuseTakenName(server.documents(), caller, name, "");
  json folder = json::object();
  folder["user_id"] = caller.uid;
  folder["name"] = name;
  if (!color.is_null()) folder["color"] = color;
  folder["created_at"] = serverTimestamp();
  folder["updated_at"] = serverTimestamp();
  // Stored as null, so that the app's query of folders not deleted ("deleted_at" == null) finds it.
  folder["deleted_at"] = nullptr;
  // The id is also stored as a field, so the document is completed inside the callback, once for
  // each id it is given.
  const std::string id = createWithNewId([&](const std::string& fresh) {
    folder["id"] = fresh;
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::set;
    w.path = folderPath(fresh);
    w.data = folder;
    // Asks for a path that is still free, so a clash of ids cannot overwrite an existing folder.
    w.exists = false;
    server.documents().commit(kNotesDatabase, {w});
    return fresh;
  });
  return json{{"success", true}, {"folderId", id}};
}

std::vector<Document> notesInFolder(DocumentDb& docs, const Caller& caller, const std::string& folderId) {
  json query{{"collection", kNotesCollection},
             {"where", json::array({json{{"field", "user_id"}, {"op", "=="}, {"value", caller.uid}},
                                    json{{"field", "folder_id"}, {"op", "=="}, {"value", folderId}}})}};
  return docs.query(kNotesDatabase, query);
}

// The folder is marked deleted and its notes go back to the unfiled list, in one commit.
json deleteFolder(Server& server, const Caller& caller, const json& data) {
  std::string folderId = requiredId(data, "folderId");
  ownedFolder(server.documents(), caller, folderId);
  // The folder's write and those of its notes are gathered in one list, so no note is left
  // pointing at a deleted folder if the commit fails.
  std::vector<DocumentWrite> writes{folderUpdate(folderId, json{{"deleted_at", timestampValue(nowMicros())}})};
  for (const Document& note : notesInFolder(server.documents(), caller, folderId)) {
    if (textField(note.data, "user_id") != caller.uid) continue;
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::update;
    w.path = note.path;
    w.data = json{{"folder_id", nullptr}, {"updated_at", serverTimestamp()}};
    w.exists = true;
    writes.push_back(std::move(w));
  }
  server.documents().commit(kNotesDatabase, writes);
  return ok();
}

json updateFolderName(Server& server, const Caller& caller, const json& data) {
  std::string folderId = requiredId(data, "folderId");
  std::string name = validName(data, "name");
  ownedFolder(server.documents(), caller, folderId);
  refuseTakenName(server.documents(), caller, name, folderId);
  server.documents().commit(kNotesDatabase, {folderUpdate(folderId, json{{"name", name}})});
  return ok();
}

// The list replaces the stored order as a whole. It is read with the optional helper, so its
// absence has to be refused here.
json setFolderNoteOrder(Server& server, const Caller& caller, const json& data) {
  std::string folderId = requiredId(data, "folderId");
  json order = optionalTextList(data, "noteOrder");
  if (order.is_null()) throw ApiError("invalid-argument", "noteOrder must be a list of strings");
  for (const json& id : order) {
    if (!isDocumentId(id.get<std::string>())) throw ApiError("invalid-argument", "noteOrder must hold note ids");
  }
  ownedFolder(server.documents(), caller, folderId);
  server.documents().commit(kNotesDatabase, {folderUpdate(folderId, json{{"note_order", order}})});
  return ok();
}

json removeNoteFromFolder(Server& server, const Caller& caller, const json& data) {
  std::string noteId = requiredId(data, "noteId");
  // Called for its ownership check only; the note it returns is not needed.
  ownedNote(server.documents(), caller, noteId);
  updateNote(server.documents(), noteId, json{{"folder_id", nullptr}});
  return ok();
}

// ---- search ----

// An ISO-8601 instant in UTC ("2023-11-14T22:13:20.123Z"), as microseconds.
std::optional<std::int64_t> instant(const json& data, const char* key) {
  json text = optionalText(data, key);
  if (text.is_null()) return std::nullopt;
  std::tm tm{};
  const std::string s = text.get<std::string>();
  int millis = 0;
  char zone = 0;
  // Six converted fields, the date and time down to the second, are the minimum. For
  // "2023-11-14T22:13:20Z" the scan stops at the missing dot with exactly six, and millis stays 0.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &millis, &zone) < 6) {
    throw ApiError("invalid-argument", std::string(key) + " must be an ISO-8601 date");
  }
  // struct tm counts years from 1900 and months from 0, so 2023-11 becomes 123 and 10.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, where mktime would apply the server's time zone. The example
  // above gives 1700000000 seconds, and with its 123 ms the result is 1700000000123000. The cast
  // comes before the multiplication, so that is done in 64 bits.
  return static_cast<std::int64_t>(timegm(&tm)) * 1'000'000 + millis * 1000;
}


json searchNotes(Server& server, const Caller& caller, const json& data) {
  json queryText = optionalText(data, "query");
  json types = optionalTextList(data, "types");
  json limitArg = optionalInteger(data, "limit");
  json offsetArg = optionalInteger(data, "offset");
  json sortArg = optionalText(data, "sortBy");
  const std::string sortBy = sortArg.is_null() ? "date_desc" : sortArg.get<std::string>();
  // An unknown order is refused here, so the choice further down can treat whatever is left as
  // date_desc.
  if (sortBy != "date_desc" && sortBy != "date_asc" && sortBy != "alphabetical") {
    throw ApiError("invalid-argument", "sortBy must be date_desc, date_asc or alphabetical");
  }
  NoteSearchQuery q;
  q.userId = caller.uid;
  q.text = trimmed(queryText.is_null() ? "" : queryText.get<std::string>());
  if (types.is_array()) {
    // Only the note types the app filters by, each once: anything else matches no note anyway,
    // and a list of thousands would only lengthen the query.
    static const std::set<std::string> kNoteTypes{"audio_recording", "youtube_video_link", "video_link",
                                                  "text", "podcast_episode", "image",
                                                  "audio_video", "document", "meeting_recording"};
    std::set<std::string> kept;
    for (const auto& t : types) {
      if (kNoteTypes.count(t.get<std::string>())) kept.insert(t.get<std::string>());
    }
    q.types = std::vector<std::string>(kept.begin(), kept.end());
  }
  q.startMicros = instant(data, "startDate");
  q.endMicros = instant(data, "endDate");
  q.sort = sortBy == "alphabetical" ? NoteSearchQuery::Sort::alphabetical
           : sortBy == "date_asc"   ? NoteSearchQuery::Sort::dateAsc
                                    : NoteSearchQuery::Sort::dateDesc;
  // Out-of-range values are pulled into range and not refused: a limit of 500 becomes 100, 0
  // becomes 1, and a negative offset becomes 0.
  q.limit = std::clamp<std::int64_t>(limitArg.is_null() ? 20 : limitArg.get<std::int64_t>(), 1, 100);
  q.offset = std::max<std::int64_t>(offsetArg.is_null() ? 0 : offsetArg.get<std::int64_t>(), 0);

  // The index answers which notes, in what order, and their result cards (written with the note
  // in the same transaction).
  NoteSearchResult found = server.documents().searchNotes(kNotesDatabase, q);
  json notes = json::array();
  // Paths and cards belong together by index; the double bound stops at the shorter list.
  for (std::size_t i = 0; i < found.paths.size() && i < found.cards.size(); ++i) {
    const json& card = found.cards[i];
    // A card that does not carry the caller's id is dropped even though the query already names
    // the user. The page can then be shorter than the limit, while total stays as the index gave
    // it.
    if (!card.is_object() || textField(card, "user_id") != caller.uid) continue;
    json note = callableValue(card);
    // The id is the last segment of the path, "abc" for "notes/abc". It is set after the
    // conversion, so it replaces any id the card carries.
    note["id"] = found.paths[i].substr(found.paths[i].rfind('/') + 1);
    notes.push_back(std::move(note));
  }
  // With 45 matches and a limit of 20, offset 20 gives 40 < 45 and there is more; offset 40 gives
  // 60 and there is not.
  return json{{"success", true}, {"notes", notes}, {"total", found.total}, {"hasMore", q.offset + q.limit < found.total}};
}

}  // namespace

void registerFolderFunctions(Server& server) {
  Server* s = &server;
  server.registerCallable("createFolder", [s](const Caller& c, const json& d) { return createFolder(*s, c, d); });
  server.registerCallable("deleteFolder", [s](const Caller& c, const json& d) { return deleteFolder(*s, c, d); });
  server.registerCallable("updateFolderName", [s](const Caller& c, const json& d) { return updateFolderName(*s, c, d); });
  server.registerCallable("setFolderNoteOrder", [s](const Caller& c, const json& d) { return setFolderNoteOrder(*s, c, d); });
  server.registerCallable("removeNoteFromFolder", [s](const Caller& c, const json& d) { return removeNoteFromFolder(*s, c, d); });
  server.registerCallable("searchNotes", [s](const Caller& c, const json& d) { return searchNotes(*s, c, d); });
}

}  // namespace tess::backend

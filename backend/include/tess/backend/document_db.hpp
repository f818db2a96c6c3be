#pragma once
// The document store of the back end. Values are JSON with two typed forms: a timestamp
// {"$ts": {"seconds": s, "nanos": n}} and, in writes only, the sentinels {"$serverTimestamp": true}
// and {"$delete": true}. Databases are named ("(default)", "velmoro"); paths alternate collection
// and document ids ("notes/abc", "users/u1/prefs/vocabulary").
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::backend {

struct Caller;

struct Document {
  std::string path;
  nlohmann::json data;          // an object
  std::int64_t createTime = 0;  // microseconds since the epoch
  std::int64_t updateTime = 0;
};

struct DocumentWrite {
  enum class Kind { set, update, remove };
  Kind kind = Kind::set;
  std::string path;
  nlohmann::json data = nlohmann::json::object();  // set: the document; update: field paths -> values
  bool merge = false;                              // set only
  std::optional<bool> exists;                      // precondition
  // Precondition: the document was last written at this time (microseconds; 0: it does not
  // exist). Otherwise the commit fails with "aborted" and writes nothing.
  std::optional<std::int64_t> updateTime;
};

// A search over one user's notes (not archived), answered from the notes' full-text index.
struct NoteSearchQuery {
  std::string userId;
  std::string text;                                   // words; empty matches every note
  std::optional<std::vector<std::string>> types;      // input types
  std::optional<std::int64_t> startMicros;            // created at or after
  std::optional<std::int64_t> endMicros;              // created at or before
  enum class Sort { dateDesc, dateAsc, alphabetical } sort = Sort::dateDesc;
  std::int64_t offset = 0;
  std::int64_t limit = 20;
};
struct NoteSearchResult {
  std::vector<std::string> paths;  // the page, in order
  // The page's notes as result cards: the stored note without the transcript and speaker
  // segments (a results list never shows them; the note itself is read live when opened).
  std::vector<nlohmann::json> cards;
  std::int64_t total = 0;  // all matches
};

class DocumentDb {
 public:
  virtual ~DocumentDb() = default;

  // Owner access (no rules): for the back end's own functions.
  virtual std::optional<Document> get(const std::string& database, const std::string& path) = 0;
  // All writes in one transaction; listeners see them together, in commit order.
  // Throws ApiError ("invalid-argument", "not-found", "already-exists").
  virtual std::int64_t commit(const std::string& database, const std::vector<DocumentWrite>& writes) = 0;
  // A query in the wire form of PROTOCOL.md; no access rules.
  virtual std::vector<Document> query(const std::string& database, const nlohmann::json& query) = 0;
  // Full-text search over the notes collection of database.
  virtual NoteSearchResult searchNotes(const std::string& database, const NoteSearchQuery& query) = 0;
  // The paths of the notes (of any user) whose state is `state`, from the notes' index.
  virtual std::vector<std::string> notePathsInState(const std::string& database, const std::string& state) = 0;
  // The paths of a document and of every document below it (its sub-collections), deepest first.
  virtual std::vector<std::string> documentTree(const std::string& database, const std::string& path) {
    (void)database;
    return {path};
  }
  // The paths of every document, in any collection at any depth, whose "user_id" is `uid`.
  virtual std::vector<std::string> pathsOwnedBy(const std::string& database, const std::string& uid) {
    (void)database, (void)uid;
    return {};
  }
  // Leaves nothing of what was removed readable in the store's files (the search index keeps the
  // words of removed notes until its segments are merged): after an account's deletion.
  virtual void purgeRemovedText() {}
};

// Helpers for building values.
nlohmann::json timestampValue(std::int64_t micros);
nlohmann::json serverTimestamp();
nlohmann::json deleteField();

}  // namespace tess::backend

/*
 * Keeps JSON documents in an SQLite table, changes them in atomic commits, and pushes the changes
 * to live listeners. Reads parse a query, take paths from the in-process index and then load the
 * stored rows, while each commit composes its writes in memory, checks rights, writes one
 * transaction, updates the indexes and then notifies. The table, the two indexes, the listener
 * lists and the last commit time are shared state guarded by one mutex; long reads use a database
 * snapshot to stay outside it. Sinks are called with that mutex held, so a sink must not call back
 * into the service from its delivery.
 */
#include "document_service.hpp"

#include "document_index.hpp"
#include "note_search_index.hpp"
#include "sqlite.hpp"
#include "tess/backend/api_error.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <iostream>
#include <unordered_map>

namespace tess::backend {

using nlohmann::json;

// Rounds the seconds down, also before 1970, so that nanos is never negative, as validateValue
// demands. 1500000 gives 1 s and 500000000 ns; -1 gives -((1 + 999999) / 1000000) = -1 s, and (-1
// + 1000000) * 1000 = 999999000 ns.
json timestampValue(std::int64_t micros) {
  std::int64_t seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  std::int64_t nanos = (micros - seconds * 1000000) * 1000;
  return json{{"$ts", {{"seconds", seconds}, {"nanos", nanos}}}};
}
json serverTimestamp() { return json{{"$serverTimestamp", true}}; }
json deleteField() { return json{{"$delete", true}}; }

namespace {

constexpr std::size_t kMaxDocumentBytes = 1 << 20;
// Levels of maps and lists in one value. The check bounds the recursion of validateValue itself
// and of the functions here that later walk the accepted value.
constexpr int kMaxValueDepth = 20;

// Exactly one key with the value true makes a sentinel. With a second key beside it the object
// counts as a plain map, and validateValue then refuses it for its "$" key.
bool isServerTimestamp(const json& v) {
  return v.is_object() && v.size() == 1 && v.contains("$serverTimestamp") && v["$serverTimestamp"] == true;
}
bool isDelete(const json& v) { return v.is_object() && v.size() == 1 && v.contains("$delete") && v["$delete"] == true; }

// Wall-clock time, which can step backwards; commitLocked makes up for that.
std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns at least one part, so callers may read element 0 without a check: "users/u1" gives
// "users" and "u1", and an empty path gives one empty part.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string lowerCopy(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Replaces server-timestamp sentinels; removes "$delete" fields (only reached in merges/updates).
void resolveSentinels(json& v, std::int64_t commitTime) {
  if (!v.is_object()) {
    if (v.is_array()) {
      // A list's elements are only descended into, never replaced or erased themselves;
      // validateValue has already refused sentinels that stand directly in a list.
      for (auto& e : v) resolveSentinels(e, commitTime);
    }
    return;
  }
  // A stored timestamp is a finished value although it is an object, so it is not searched.
  if (isTimestamp(v)) return;
  for (auto it = v.begin(); it != v.end();) {
    if (isServerTimestamp(*it)) {
      *it = timestampValue(commitTime);
      ++it;
    } else if (isDelete(*it)) {
      // Erasing yields the iterator to the next field, so this branch must not advance it again.
      it = v.erase(it);
    } else {
      resolveSentinels(*it, commitTime);
      ++it;
    }
  }
}

// Merges maps key by key and replaces everything else whole: {"a":{"y":2}} merged into
// {"a":{"x":1}} leaves {"a":{"x":1,"y":2}}, while a list in the patch takes the place of the old
// list. Fields the patch does not name stay as they were.
void mergeInto(json& target, const json& patch) {
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const json& value = it.value();
    if (isDelete(value)) {
      target.erase(it.key());
      continue;
    }
    // Timestamps and sentinels are objects in JSON but single values in a document; merging into
    // them key by key would mix their inner keys with a map's.
    bool plainMap = value.is_object() && !isTimestamp(value) && !isServerTimestamp(value);
    auto existing = target.find(it.key());
    if (plainMap && existing != target.end() && existing->is_object() && !isTimestamp(*existing)) {
      mergeInto(*existing, value);
    } else {
      // A map copied whole here can still hold delete sentinels further down. They stay until
      // resolveSentinels runs over the merged result, which is why that call must come after the
      // merge.
      target[it.key()] = value;
    }
  }
}

// Walks the dotted path one key at a time and sets the value at its last part, leaving the sibling
// fields alone. Setting "a.b" to 5 in {"a":{"c":1}} gives {"a":{"c":1,"b":5}}.
void setFieldPath(json& target, const std::string& fieldPath, const json& value) {
  json* cur = &target;
  std::size_t start = 0;
  while (true) {
    auto dot = fieldPath.find('.', start);
    std::string key = fieldPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (key.empty()) throw ApiError("invalid-argument", "Invalid field path \"" + fieldPath + "\"");
    if (dot == std::string::npos) {
      if (isDelete(value)) {
        cur->erase(key);
      } else {
        (*cur)[key] = value;
      }
      return;
    }
    json& next = (*cur)[key];
    // A step of the path that is absent, a scalar, a list or a timestamp gives way to an empty
    // map, so that the next key has somewhere to go: "a.b" set to 5 in {"a":3} gives
    // {"a":{"b":5}}.
    if (!next.is_object() || isTimestamp(next)) next = json::object();
    cur = &next;
    start = dot + 1;
  }
}

}  // namespace

// Throws on the first breach and changes nothing. The depth grows by one for each map or list
// entered, and a caller whose value will sit deeper in a document passes the depth it will have
// there.
void validateValue(const json& value, bool allowSentinels, int depth) {
  if (depth > kMaxValueDepth) throw ApiError("invalid-argument", "Value nested too deeply");
  if (value.is_array()) {
    for (const auto& e : value) {
      if (e.is_array()) throw ApiError("invalid-argument", "Lists cannot contain lists");
      if (isServerTimestamp(e) || isDelete(e)) throw ApiError("invalid-argument", "Sentinels cannot be in lists");
      // Sentinels stay forbidden for everything below a list, so a map inside a list cannot carry
      // one either.
      validateValue(e, false, depth + 1);
    }
    return;
  }
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return;  // JSON cannot carry these anyway
  if (!value.is_object()) return;
  if (isTimestamp(value)) {
    const json& t = value["$ts"];
    // The type checks stand before the range checks because reading a non-number as an integer
    // would throw the JSON library's own exception instead of an ApiError.
    if (!t.contains("seconds") || !t["seconds"].is_number_integer() || !t.contains("nanos") ||
        !t["nanos"].is_number_integer() || t["nanos"].get<std::int64_t>() < 0 ||
        t["nanos"].get<std::int64_t>() > 999999999) {
      throw ApiError("invalid-argument", "Malformed timestamp");
    }
    return;
  }
  if (isServerTimestamp(value) || isDelete(value)) {
    if (!allowSentinels) throw ApiError("invalid-argument", "Sentinel not allowed here");
    return;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    // Names starting with "$" are reserved for the timestamp and sentinel wrappers; a user field
    // of that form could be mistaken for one. The length is counted in bytes, not characters.
    if (key.empty() || key[0] == '$' || key.size() > 1500) {
      throw ApiError("invalid-argument", "Invalid field name \"" + key + "\"");
    }
    validateValue(it.value(), allowSentinels, depth + 1);
  }
}

// Turns the client's JSON into typed writes and checks its shape only; paths, field names and
// nesting are checked later in commitLocked, which server-side commits reach as well. The limit of
// 500 writes applies here alone.
std::vector<DocumentWrite> parseWrites(const json& wire) {
  // Each key is tested for presence before it is read, because the const operator[] of the JSON
  // library has no defined result for a missing key.
  if (!wire.is_object() || !wire.contains("writes") || !wire["writes"].is_array()) {
    throw ApiError("invalid-argument", "A commit needs a list \"writes\"");
  }
  const json& list = wire["writes"];
  if (list.empty() || list.size() > 500) throw ApiError("invalid-argument", "A commit holds 1 to 500 writes");
  std::vector<DocumentWrite> out;
  for (const auto& w : list) {
    if (!w.is_object() || !w.contains("op") || !w["op"].is_string() || !w.contains("path") || !w["path"].is_string()) {
      throw ApiError("invalid-argument", "A write needs \"op\" and \"path\"");
    }
    DocumentWrite write;
    std::string op = w["op"].get<std::string>();
    write.path = w["path"].get<std::string>();
    if (op == "set") {
      write.kind = DocumentWrite::Kind::set;
    } else if (op == "update") {
      write.kind = DocumentWrite::Kind::update;
    } else if (op == "delete") {
      write.kind = DocumentWrite::Kind::remove;
    } else {
      throw ApiError("invalid-argument", "Unknown write op \"" + op + "\"");
    }
    // A delete needs no data, and any that is sent with it is ignored.
    if (write.kind != DocumentWrite::Kind::remove) {
      if (!w.contains("data") || !w["data"].is_object()) throw ApiError("invalid-argument", "A write needs \"data\"");
      write.data = w["data"];
    }
    if (w.contains("merge")) {
      if (!w["merge"].is_boolean()) throw ApiError("invalid-argument", "\"merge\" must be a boolean");
      write.merge = w["merge"].get<bool>();
    }
    // A null here and in "updateTime" means the same as leaving the key out: no precondition.
    if (w.contains("exists") && !w["exists"].is_null()) {
      if (!w["exists"].is_boolean()) throw ApiError("invalid-argument", "\"exists\" must be a boolean");
      write.exists = w["exists"].get<bool>();
    }
    if (w.contains("updateTime") && !w["updateTime"].is_null()) {
      if (!w["updateTime"].is_number_integer()) throw ApiError("invalid-argument", "\"updateTime\" must be an integer");
      write.updateTime = w["updateTime"].get<std::int64_t>();
    }
    out.push_back(std::move(write));
  }
  return out;
}

// ---- listeners -------------------------------------------------------------------------------

struct DocumentService::QueryListener {
  // Shared with the connection's owner, so the sink stays alive as long as a listener holds it.
  std::shared_ptr<ListenerSink> sink;
  std::int64_t id;
  std::string database;
  Query query;
  Caller caller;
  // The delivered result in order: the query's first `limit` matches (all of them without one),
  // and each of its rows by path.
  std::vector<IndexedRowPtr> window;
  // Holds the same row pointers as the window, so a row found here carries the very values the
  // window was sorted by. The two must change together; setWindow does this for a whole result,
  // notifyUnlimited for single rows.
  std::unordered_map<std::string, IndexedRowPtr> members;

  void setWindow(std::vector<IndexedRowPtr> rows) {
    window = std::move(rows);
    members.clear();
    for (const auto& r : window) members.emplace(r->path, r);
  }
  // Where `row` stands (or would stand) in the window.
  std::size_t positionOf(const IndexedRowPtr& row) const {
    // A binary search, right only while the window is sorted by this query's own order. To find a
    // document that has just changed, pass its old row from `members`; its new row leads to its
    // new place.
    auto at = std::lower_bound(window.begin(), window.end(), row,
                               [&](const IndexedRowPtr& a, const IndexedRowPtr& b) { return before(*a, *b); });
    return static_cast<std::size_t>(at - window.begin());
  }

  bool before(const IndexedRow& a, const IndexedRow& b) const {
    return query.compare(a.path, a.fields, b.path, b.fields) < 0;
  }
};

// Watches one path, whether or not a document exists there. The caller is kept because the right
// to read is tested again at each change.
struct DocumentService::DocListener {
  std::shared_ptr<ListenerSink> sink;
  std::int64_t id;
  std::string database;
  std::string path;
  Caller caller;
};

// ---- service ---------------------------------------------------------------------------------

DocumentService::DocumentService(Database& db) : db_(db) {
  // What is removed is overwritten in the file (freed pages included), not only unlinked: a
  // deleted account's words must not stay readable in the data folder.
  db_.exec("PRAGMA secure_delete = ON");
  // One table holds every database, told apart by `db`. `parent` is the path of the collection a
  // document lies in, and its index lets a whole collection be read without a pass over the other
  // ones.
  db_.exec(
      "CREATE TABLE IF NOT EXISTS documents(db TEXT NOT NULL, path TEXT NOT NULL, parent TEXT NOT NULL,"
      " data TEXT NOT NULL, create_time INTEGER NOT NULL, update_time INTEGER NOT NULL,"
      " PRIMARY KEY(db, path));"
      "CREATE INDEX IF NOT EXISTS documents_parent ON documents(db, parent);");
  searchIndex_ = std::make_unique<NoteSearchIndex>(db_);
  index_ = std::make_unique<DocumentIndex>(db_);
}

// Defined here, where the listener types are complete; the unique pointers to them could not be
// destroyed where the types are only declared.
DocumentService::~DocumentService() = default;

// The id is the last part of the path: "notes/n1" gives "n1", and a path without a slash is its
// own id.
json DocumentService::toWire(const Document& doc) {
  auto slash = doc.path.rfind('/');
  return json{{"path", doc.path},
              {"id", doc.path.substr(slash == std::string::npos ? 0 : slash + 1)},
              {"exists", true},
              {"data", doc.data},
              {"createTime", doc.createTime},
              {"updateTime", doc.updateTime}};
}

// Carries no data and no times, so a reader must look at "exists" before using those keys.
json DocumentService::missingWire(const std::string& path) {
  auto slash = path.rfind('/');
  return json{{"path", path}, {"id", path.substr(slash == std::string::npos ? 0 : slash + 1)}, {"exists", false}};
}

// Takes no lock itself: callers already hold the mutex, which is not recursive.
std::optional<Document> DocumentService::load(const std::string& database, const std::string& path) {
  auto st = db_.prepare("SELECT data, create_time, update_time FROM documents WHERE db = ?1 AND path = ?2");
  st.bind(1, database).bind(2, path);
  if (!st.step()) return std::nullopt;
  return Document{path, json::parse(st.text(0)), st.integer(1), st.integer(2)};
}

namespace {

// Up to this many documents are fetched one by one through the primary key; above it, one pass
// over the collection replaces the separate lookups. runQuery uses the same bound to decide when a
// read is long enough to leave the lock: 64 paths stay under it, 65 do not.
constexpr std::size_t kFewDocuments = 64;

// The stored documents at these paths of one collection, in the order given, read through
// `prepare` (the store's connection, or a snapshot's).
std::vector<Document> readDocuments(const std::function<Statement(std::string_view)>& prepare, const std::string& database,
                                    const std::string& collection, const std::vector<std::string>& paths) {
  std::vector<Document> out;
  if (paths.size() <= kFewDocuments) {
    for (const auto& p : paths) {
      auto st = prepare("SELECT data, create_time, update_time FROM documents WHERE db = ?1 AND path = ?2");
      st.bind(1, database).bind(2, p);
      if (st.step()) out.push_back(Document{p, json::parse(st.text(0)), st.integer(1), st.integer(2)});
    }
    return out;
  }
  // Many documents: one pass over the collection, parsing only the wanted ones.
  std::unordered_map<std::string, std::size_t> slot;
  // Remembers where each path belongs in the answer, since the pass below meets the rows in
  // whatever order SQLite yields them.
  for (std::size_t i = 0; i < paths.size(); ++i) slot.emplace(paths[i], i);
  std::vector<std::optional<Document>> found(paths.size());
  auto st = prepare("SELECT path, data, create_time, update_time FROM documents WHERE db = ?1 AND parent = ?2");
  st.bind(1, database).bind(2, collection);
  while (st.step()) {
    auto it = slot.find(st.text(0));
    // Rows that were not asked for are skipped before their JSON is parsed.
    if (it == slot.end()) continue;
    found[it->second] = Document{it->first, json::parse(st.text(1)), st.integer(2), st.integer(3)};
  }
  out.reserve(paths.size());
  // Paths without a stored row are left out, so the answer can be shorter than the list of paths
  // but keeps its order.
  for (auto& d : found) {
    if (d) out.push_back(std::move(*d));
  }
  return out;
}

}  // namespace

std::vector<Document> DocumentService::loadMany(const std::string& database, const std::string& collection,
                                                const std::vector<std::string>& paths) {
  return readDocuments([this](std::string_view sql) { return db_.prepare(sql); }, database, collection, paths);
}

// The paths come from the index under the lock. Many documents (a user's every note) are then read
// and parsed on a snapshot made under the lock, so that they are those the index named, and outside
// it, so that the long read holds up no other request and no commit.
std::vector<Document> DocumentService::runQuery(std::unique_lock<std::mutex>& lock, const std::string& database,
                                                const Query& q) {
  // Copies the paths out, so that nothing from the index is needed once the lock is released.
  std::vector<std::string> paths;
  for (const auto& row : index_->run(database, q)) paths.push_back(row->path);
  if (paths.size() > kFewDocuments) {
    if (std::shared_ptr<Snapshot> snapshot = db_.snapshot()) {
      // The lock stays released when this returns, so a caller must not touch guarded state after
      // runQuery without locking again. If no snapshot could be had, the read below runs under the
      // lock instead.
      lock.unlock();
      return readDocuments([&](std::string_view sql) { return snapshot->prepare(sql); }, database, q.collection, paths);
    }
  }
  return loadMany(database, q.collection, paths);
}

// Like `query` and `commit`, this takes no caller and checks no rights; requests made for a user
// go through the functions ending in "For".
std::optional<Document> DocumentService::get(const std::string& database, const std::string& path) {
  validatePath(path, true);
  std::lock_guard lock(mutex_);
  return load(database, path);
}

// Parsing comes before the lock, so a malformed query fails without holding anyone up.
std::vector<Document> DocumentService::query(const std::string& database, const json& query) {
  Query q = Query::parse(query);
  std::unique_lock lock(mutex_);
  return runQuery(lock, database, q);
}

// Reads on a snapshot without taking the lock. Only when there is none does it use the shared
// connection, which needs the mutex.
std::vector<std::string> DocumentService::notePathsInState(const std::string& database, const std::string& state) {
  std::shared_ptr<Snapshot> snapshot = db_.snapshot();
  if (!snapshot) {
    std::lock_guard lock(mutex_);
    return NoteSearchIndex::pathsInState([this](std::string_view sql) { return db_.prepare(sql); }, database, state);
  }
  return NoteSearchIndex::pathsInState([&](std::string_view sql) { return snapshot->prepare(sql); }, database, state);
}

std::vector<std::string> DocumentService::documentTree(const std::string& database, const std::string& path) {
  validatePath(path, true);
  std::lock_guard lock(mutex_);
  // Paths are compared as text: "users/u1/" begins exactly the documents below "users/u1".
  auto st = db_.prepare("SELECT path FROM documents WHERE db = ?1 AND (path = ?2 OR substr(path, 1, length(?3)) = ?3)");
  // The added slash keeps neighbours out: for "users/u1" the prefix is "users/u1/", which
  // "users/u10" does not begin with.
  st.bind(1, database).bind(2, path).bind(3, path + "/");
  std::vector<std::string> paths;
  while (st.step()) paths.push_back(st.text(0));
  // Deepest first, and by text among equals, so "users/u1/notes/n1" with three slashes comes
  // before "users/u1" with one. Whoever deletes in this order removes the documents below before
  // the one above them.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
  });
  return paths;
}

void DocumentService::purgeRemovedText() {
  std::lock_guard lock(mutex_);
  // Must come before the checkpoint, so that what this call writes is also carried from the log
  // into the file.
  searchIndex_->dropRemovedWords();
  // The log still holds the pages as they were; once copied into the file it is emptied.
  auto checkpoint = db_.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (checkpoint.step() && checkpoint.integer(0) != 0)
    std::cerr << "documents: the log could not be emptied (a reader is open); it is at the next checkpoint\n";
}

// Finds documents by the "user_id" in their data, wherever they lie. A document in the user's own
// tree without that field is not among them; documentTree finds those by path. The JSON of every
// document in the database is examined.
std::vector<std::string> DocumentService::pathsOwnedBy(const std::string& database, const std::string& uid) {
  std::lock_guard lock(mutex_);
  auto st = db_.prepare("SELECT path FROM documents WHERE db = ?1 AND json_extract(data, '$.user_id') = ?2");
  st.bind(1, database).bind(2, uid);
  std::vector<std::string> paths;
  while (st.step()) paths.push_back(st.text(0));
  return paths;
}

// The search runs on a snapshot of its own, outside the store's lock: a long one holds up no
// other request (the index is written with the documents, so the snapshot agrees with them).
NoteSearchResult DocumentService::searchNotes(const std::string& database, const NoteSearchQuery& query) {
  // The snapshot is held until the search returns, since all its statements are prepared on it.
  std::shared_ptr<Snapshot> snapshot = db_.snapshot();
  if (!snapshot) {
    std::lock_guard lock(mutex_);
    return searchIndex_->search(database, query);
  }
  return NoteSearchIndex::search([&](std::string_view sql) { return snapshot->prepare(sql); }, database, query);
}

// The null caller makes commitLocked skip the checks of rights; validation, preconditions and size
// limits still apply.
std::int64_t DocumentService::commit(const std::string& database, const std::vector<DocumentWrite>& writes) {
  std::lock_guard lock(mutex_);
  return commitLocked(nullptr, database, writes);
}

// Any one ground is enough: the caller's own tree, a matching "user_id", a verified email in the
// sharing list, or an access request whose id ends in the caller's uid. It uses only its
// arguments, so queryFor may call it after the lock has been released.
bool DocumentService::canRead(const Caller& caller, const std::string& path, const json& data) const {
  // Without this, an empty uid would equal an empty "user_id" in a document.
  if (caller.uid.empty()) return false;
  auto segs = splitPath(path);
  if (segs.size() >= 2 && segs[0] == "users" && segs[1] == caller.uid) return true;
  if (const json* owner = fieldAt(data, "user_id"); owner && owner->is_string() && *owner == caller.uid) return true;
  if (caller.emailVerified && !caller.email.empty()) {
    if (const json* shared = fieldAt(data, "shared_with_emails"); shared && shared->is_array()) {
      std::string mine = lowerCopy(caller.email);
      for (const auto& e : *shared) {
        if (e.is_string() && lowerCopy(e.get<std::string>()) == mine) return true;
      }
    }
  }
  if (segs.size() == 2 && segs[0] == "note_access_requests") {
    // For uid "u1" the id "n1_u1" matches. The bare "_u1" does not, because the id must be longer
    // than the suffix.
    std::string suffix = "_" + caller.uid;
    const std::string& id = segs[1];
    if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  }
  return false;
}

// Judges the query alone, before any document is read: it must name a collection in the caller's
// own tree, or carry one filter that ties the results to the caller's uid or verified email. A
// query without either is refused even if all its matches would be readable.
bool DocumentService::queryAllowed(const Caller& caller, const Query& q) const {
  if (caller.uid.empty()) return false;
  auto segs = splitPath(q.collection);
  if (segs.size() >= 2 && segs[0] == "users" && segs[1] == caller.uid) return true;
  for (const auto& f : q.filters) {
    if (f.field == "user_id" && f.op == "==" && f.value.is_string() && f.value == caller.uid) return true;
    if (f.field == "shared_with_emails" && f.op == "array-contains" && caller.emailVerified && f.value.is_string() &&
        lowerCopy(f.value.get<std::string>()) == lowerCopy(caller.email)) {
      return true;
    }
  }
  return false;
}

// Compares the stored document with what the whole commit would leave, not with each write in
// between. An empty `before` means creation, an empty `after` removal.
bool DocumentService::canWrite(const Caller& caller, const std::string& path, const std::optional<Document>& before,
                               const std::optional<Document>& after) const {
  if (caller.uid.empty()) return false;
  auto segs = splitPath(path);
  // A user's tree belongs to the user its path names, whatever the documents say; the identity
  // the server copies into the user's document (what others are shown) is the server's to write.
  if (segs[0] == "users") {
    if (segs.size() < 2 || segs[1] != caller.uid) return false;
    if (segs.size() == 2 && after) {
      for (const char* field : {"uid", "email", "display_name", "name", "is_anonymous"}) {
        const json* was = before ? fieldAt(before->data, field) : nullptr;
        const json* now = fieldAt(after->data, field);
        // Both the presence and the value of each field must stay the same. A client that creates
        // its user document with an "email", or drops one that is there, is refused just as one
        // that alters it.
        if ((was == nullptr) != (now == nullptr) || (was && *was != *now)) return false;
      }
    }
    return true;
  }
  // Written by the server only: access requests carry the requester's verified identity, a shared
  // video points at the note whose web link its owner turned on, and the calendar's documents
  // (connected calendars, their auto-join settings, meeting bots and briefs) name the account the
  // server acts for: a calendar or bot a client wrote could name anyone's.
  for (const char* serverOnly : {"note_access_requests", "shared_videos", "calendar_integrations", "calendar_event_settings",
                                 "meeting_bots", "meeting_briefs"}) {
    if (segs[0] == serverOnly) return false;
  }
  // A note's file is named by the server when its upload ends; the processor reads what it names.
  if (segs[0] == "notes" && segs.size() == 2 && after) {
    // These are dotted paths into the "input" map. On creation there is no earlier value, so a
    // client's new note may not name a file at all.
    for (const char* field : {"input.external_path", "input.external_paths"}) {
      const json* was = before ? fieldAt(before->data, field) : nullptr;
      const json* now = fieldAt(after->data, field);
      if ((was == nullptr) != (now == nullptr) || (was && *was != *now)) return false;
    }
  }
  // An absent side passes, so creating asks for ownership of the new state, removing for ownership
  // of the old one, and changing for both. That keeps a user from handing a document to someone
  // else or taking over another's. A document without a textual "user_id" belongs to no client.
  auto owned = [&](const std::optional<Document>& d) {
    if (!d) return true;
    const json* owner = fieldAt(d->data, "user_id");
    return owner && owner->is_string() && *owner == caller.uid;
  };
  return owned(before) && owned(after);
}

// A document belongs to the user its "user_id" names, and what lies below it stays out of other
// users' reach: no one writes a document below another user's, nor creates one above another
// user's. An account's deletion, which takes what lies below its documents, so takes only its own.
// Removing one's own document is always allowed.
bool DocumentService::clearOfOthers(const Caller& caller, const std::string& database, const Change& change,
                                    const std::map<std::string, Change>& pending) {
  auto segs = splitPath(change.path);
  if (segs[0] == "users") return true;  // a user's tree is its own (canWrite)
  // Only a "user_id" that is present and differs counts as another's; a document without one does
  // not block.
  auto othersId = [&](const std::optional<Document>& d) {
    if (!d) return false;
    const json* owner = fieldAt(d->data, "user_id");
    return owner && !(owner->is_string() && *owner == caller.uid);
  };
  std::string above;
  // Visits the documents above this one, not the document itself: for "a/1/b/2/c/3" it looks at
  // "a/1" and then "a/1/b/2".
  for (std::size_t i = 0; i + 2 < segs.size(); i += 2) {
    above += (i ? "/" : "") + segs[i] + "/" + segs[i + 1];
    // A document above that this same commit writes or removes is judged by the state it will have
    // afterwards; the stored one is read only when the commit leaves it alone.
    const auto it = pending.find(above);
    if (othersId(it != pending.end() ? it->second.after : load(database, above))) return false;
  }
  // Only creation can put a document above others that are already there, so a change to an
  // existing one needs no look below.
  if (change.before) return true;
  // Paths are compared as text: those below "a/b" sort after "a/b/" and before "a/b0".
  auto st = db_.prepare(
      "SELECT 1 FROM documents WHERE db = ?1 AND path > ?2 AND path < ?3 AND json_extract(data, '$.user_id') IS NOT NULL"
      " AND json_extract(data, '$.user_id') IS NOT ?4 LIMIT 1");
  // "0" is the character right after "/" in ASCII, so the range from "a/b/" to "a/b0" holds just
  // the paths that begin with "a/b/" and can use the primary key.
  st.bind(1, database).bind(2, change.path + "/").bind(3, change.path + "0").bind(4, caller.uid);
  return !st.step();
}

json DocumentService::getFor(const Caller& caller, const std::string& database, const std::string& path) {
  validatePath(path, true);
  std::lock_guard lock(mutex_);
  auto doc = load(database, path);
  if (!doc) return missingWire(path);
  if (!canRead(caller, path, doc->data)) {
    throw ApiError("permission-denied", "Missing or insufficient permissions.");
  }
  return toWire(*doc);
}

json DocumentService::queryFor(const Caller& caller, const std::string& database, const json& query) {
  Query q = Query::parse(query);
  if (!queryAllowed(caller, q)) throw ApiError("permission-denied", "Missing or insufficient permissions.");
  std::unique_lock lock(mutex_);
  json docs = json::array();
  for (const auto& d : runQuery(lock, database, q)) {
    // The query as a whole was allowed, yet each document is still checked, and those the caller
    // may not read are left out without an error.
    if (canRead(caller, d.path, d.data)) docs.push_back(toWire(d));
  }
  return json{{"docs", std::move(docs)}};
}

std::int64_t DocumentService::countFor(const Caller& caller, const std::string& database, const json& query) {
  Query q = Query::parse(query);
  if (!queryAllowed(caller, q)) throw ApiError("permission-denied", "Missing or insufficient permissions.");
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(index_->count(database, q));
}

// Passes the caller on, which turns on the checks of rights in commitLocked. The returned time is
// also the "updateTime" of each document the commit wrote, so a client can use it as the
// precondition of its next write.
json DocumentService::commitFor(const Caller& caller, const std::string& database, const json& wire) {
  auto writes = parseWrites(wire);
  std::lock_guard lock(mutex_);
  std::int64_t t = commitLocked(&caller, database, writes);
  return json{{"commitTime", t}};
}

// The caller must hold the mutex. The writes are first played out in memory, then checked for
// size, rights and changes since reading, then stored in one transaction. Every check that can
// refuse the commit comes before the transaction, so a refused commit leaves the store, the
// indexes and the listeners untouched.
std::int64_t DocumentService::commitLocked(const Caller* caller, const std::string& database,
                                           const std::vector<DocumentWrite>& writes) {
  // Commit times strictly increase while the service runs, even if the clock stands still or steps
  // back: after a commit at 1000, a clock reading of 990 gives 1001. Without this two versions of
  // a document could share an update time, and the "updateTime" precondition could not tell them
  // apart.
  std::int64_t commitTime = std::max(nowMicros(), lastCommit_ + 1);
  // Pending state per path so several writes to one document compose.
  std::map<std::string, Change> pending;
  // Each path once, in the order of its first write; the map alone would give them sorted by text.
  std::vector<std::string> order;
  // A document changed since the writer read it; reported after the rights are checked, so that
  // the failure tells nothing about a document the caller may not touch.
  std::optional<std::string> changedSinceRead;
  for (const auto& w : writes) {
    validatePath(w.path, true);
    if (w.kind != DocumentWrite::Kind::remove) {
      if (!w.data.is_object()) throw ApiError("invalid-argument", "Document data must be a map");
      bool sentinelsOk = true;
      if (w.kind == DocumentWrite::Kind::set && !w.merge) {
        // A plain set may carry server timestamps but not field deletes.
        std::string dumped = w.data.dump();
        if (dumped.find("\"$delete\"") != std::string::npos) {
          throw ApiError("invalid-argument", "Field deletes need merge or update");
        }
      }
      // The keys of an update are dotted paths and not field names, so each part is checked here,
      // and the value is then validated at the depth where it will sit. For "a.b.c" that is depth
      // 3.
      if (w.kind == DocumentWrite::Kind::update) {
        for (auto it = w.data.begin(); it != w.data.end(); ++it) {
          if (it.key().empty()) throw ApiError("invalid-argument", "Empty field path");
          std::size_t s = 0;
          int depth = 0;
          while (true) {
            auto dot = it.key().find('.', s);
            std::string part = it.key().substr(s, dot == std::string::npos ? std::string::npos : dot - s);
            if (part.empty() || part[0] == '$') throw ApiError("invalid-argument", "Invalid field path \"" + it.key() + "\"");
            // The path nests the value as deep as a map would.
            if (++depth > kMaxValueDepth) throw ApiError("invalid-argument", "Value nested too deeply");
            if (dot == std::string::npos) break;
            s = dot + 1;
          }
          if (!isDelete(it.value()) && !isServerTimestamp(it.value())) validateValue(it.value(), true, depth);
        }
      } else {
        validateValue(w.data, sentinelsOk);
      }
    }
    // Only the first write to a path reads the store. Later ones build on `after`, while `before`
    // stays as stored for the checks, the indexes and the listeners.
    auto [it, inserted] = pending.try_emplace(w.path);
    if (inserted) {
      it->second.path = w.path;
      it->second.before = load(database, w.path);
      it->second.after = it->second.before;
      order.push_back(w.path);
    }
    Change& ch = it->second;
    // An absent document counts as update time 0, so sending 0 demands that none exists. The
    // comparison uses the stored state, so an earlier write in the same commit does not trip it.
    // Only the first mismatch is kept.
    if (w.updateTime && (ch.before ? ch.before->updateTime : 0) != *w.updateTime && !changedSinceRead) changedSinceRead = w.path;
    // Unlike the update time, existence is judged on the pending state: a set that creates a
    // document, followed by an update requiring it to exist, passes within one commit.
    if (w.exists) {
      if (*w.exists && !ch.after) throw ApiError("not-found", "No document to update: " + w.path);
      if (!*w.exists && ch.after) throw ApiError("already-exists", "Document already exists: " + w.path);
    }
    switch (w.kind) {
      case DocumentWrite::Kind::remove:
        ch.after.reset();
        break;
      case DocumentWrite::Kind::set: {
        json data = json::object();
        // Merging into a document that does not exist starts from an empty map and so creates it.
        // Moving the old data out is fine because `after` is replaced a few lines below.
        if (w.merge && ch.after) data = std::move(ch.after->data);
        if (w.merge) {
          mergeInto(data, w.data);
        } else {
          data = w.data;
        }
        // The same time serves every write in the commit, so all server timestamps it sets are
        // equal and match the document's update time.
        resolveSentinels(data, commitTime);
        std::int64_t created = ch.after ? ch.after->createTime : commitTime;
        ch.after = Document{w.path, std::move(data), created, commitTime};
        break;
      }
      case DocumentWrite::Kind::update: {
        // Also the outcome when an earlier write of this commit removed the document.
        if (!ch.after) throw ApiError("not-found", "No document to update: " + w.path);
        json data = std::move(ch.after->data);  // replaced below; a failure abandons the whole commit
        for (auto f = w.data.begin(); f != w.data.end(); ++f) setFieldPath(data, f.key(), f.value());
        resolveSentinels(data, commitTime);
        ch.after = Document{w.path, std::move(data), ch.after->createTime, commitTime};
        break;
      }
    }
  }
  // Each document's stored text, written once: its size is checked on what the commit leaves.
  std::unordered_map<std::string, std::string> stored;
  for (const auto& path : order) {
    const Change& ch = pending[path];
    if (!ch.after) continue;
    std::string text = ch.after->data.dump();
    // Measures the bytes of the JSON text; exactly 1048576 still fits. As only the final state
    // counts, a document may grow past the limit in one write if a later one in the same commit
    // shrinks it.
    if (text.size() > kMaxDocumentBytes) throw ApiError("invalid-argument", "Document larger than 1 MiB: " + path);
    stored.emplace(path, std::move(text));
  }
  if (caller) {
    for (const auto& path : order) {
      const Change& ch = pending[path];
      // A removal needs only canWrite; the look at documents above and below is for those that
      // remain after the commit.
      if (!canWrite(*caller, path, ch.before, ch.after) || (ch.after && !clearOfOthers(*caller, database, ch, pending))) {
        throw ApiError("permission-denied", "Missing or insufficient permissions.");
      }
    }
  }
  if (changedSinceRead) throw ApiError("aborted", "The document changed since it was read: " + *changedSinceRead);
  {
    Transaction tx(db_);
    for (const auto& path : order) {
      const Change& ch = pending[path];
      // Three cases: a document that remains is inserted or updated, one that was stored and is
      // gone now is deleted, and one created and removed within this commit never reaches the
      // table.
      if (ch.after) {
        auto st = db_.prepare(
            "INSERT INTO documents(db, path, parent, data, create_time, update_time) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
            " ON CONFLICT(db, path) DO UPDATE SET data = excluded.data, update_time = excluded.update_time");
        st.bind(1, database).bind(2, path).bind(3, parentOf(path)).bind(4, stored[path]);
        st.bind(5, ch.after->createTime).bind(6, ch.after->updateTime);
        st.run();
      } else if (ch.before) {
        auto st = db_.prepare("DELETE FROM documents WHERE db = ?1 AND path = ?2");
        st.bind(1, database).bind(2, path);
        st.run();
      }
      // Runs inside the transaction, so the search index changes together with the documents and a
      // snapshot sees both in the same state.
      searchIndex_->apply(database, path, ch.before, ch.after);
      index_->store(database, path, ch.after);
    }
    tx.commit();
  }
  // Comes after the transaction, so a failed one never reaches this index, and before notify,
  // which reads the new rows from it.
  for (const auto& path : order) index_->apply(database, path, pending[path].after);
  lastCommit_ = commitTime;
  std::vector<Change> changes;
  for (const auto& path : order) {
    Change& ch = pending[path];
    // Leaves out paths that were absent both before and after. The changes are moved out of
    // `pending`, so nothing after this loop may read it.
    if (ch.before || ch.after) changes.push_back(std::move(ch));
  }
  // Still under the lock, so listeners receive the commits in the order they were made.
  notify(database, changes);
  return commitTime;
}

// Counts both kinds of listener together, per connection and per user, and needs the mutex. It
// runs before the new listener is added, hence the ">=": at the limit there is no room for one
// more.
void DocumentService::checkListenRoom(const Caller& caller, const ListenerSink* sink) const {
  std::size_t bySocket = 0, byUser = 0;
  auto count = [&](const auto& listeners) {
    for (const auto& l : listeners) {
      if (l->sink.get() == sink) ++bySocket;
      if (l->caller.uid == caller.uid) ++byUser;
    }
  };
  count(queryListeners_);
  count(docListeners_);
  if (bySocket >= kMaxListensPerSocket || byUser >= kMaxListensPerUser) {
    throw ApiError("resource-exhausted", "Too many live queries: at most " + std::to_string(kMaxListensPerSocket) +
                                             " per connection and " + std::to_string(kMaxListensPerUser) + " per user");
  }
}

// Works out the new window from the old one and the changed documents, and asks the index for the
// whole result only when those two cannot settle it. What is sent is the difference between the
// windows, with old and new positions.
void DocumentService::notifyQuery(QueryListener& l, const std::vector<const Change*>& relevant) {
  const Query& q = l.query;
  // Such a result is always empty. Leaving here also frees 0 to mean "no limit" in the next line.
  if (q.limit && *q.limit == 0) return;
  const std::size_t limit = q.limit ? static_cast<std::size_t>(*q.limit) : 0;
  auto inWindow = [&](const std::string& path) { return l.members.count(path) != 0; };
  // A write touches this result when its document was in it or matches now; one outside the result
  // that still does not reach it changes nothing.
  std::vector<const Change*> touched;
  for (const Change* ch : relevant) {
    bool matchesNow = ch->after && q.matches(ch->path, ch->after->data);
    if (matchesNow || inWindow(ch->path)) touched.push_back(ch);
  }
  if (touched.empty()) return;
  if (!q.limit && notifyUnlimited(l, touched)) return;
  auto touchedChange = [&](const std::string& path) -> const Change* {
    for (const Change* ch : touched) {
      if (ch->path == path) return ch;
    }
    return nullptr;
  };

  // A full window holds every match up to its last document; matches beyond that are unknown here.
  const bool wasFull = q.limit && l.window.size() >= limit;
  // For example, with limit 3 and window a, b, c, the boundary is c. A changed document that sorts
  // after c is not taken in, because unknown matches may stand between the two. A window of only
  // two rows already holds every match and needs no boundary.
  const IndexedRowPtr boundary = wasFull ? l.window.back() : nullptr;
  std::vector<IndexedRowPtr> next;
  next.reserve(l.window.size() + touched.size());
  for (const auto& r : l.window) {
    if (!touchedChange(r->path)) next.push_back(r);
  }
  bool rerun = false;
  for (const Change* ch : touched) {
    if (!ch->after || !q.matches(ch->path, ch->after->data)) continue;
    // The index was updated before notify, so this is the row with the new values. If it has none
    // although the document matches, the full query below settles the result.
    IndexedRowPtr row = index_->row(l.database, ch->path);
    if (!row) {
      rerun = true;
      continue;
    }
    if (boundary && l.before(*boundary, *row)) continue;  // beyond the known part
    auto at = std::upper_bound(next.begin(), next.end(), row,
                               [&](const IndexedRowPtr& a, const IndexedRowPtr& b) { return l.before(*a, *b); });
    next.insert(at, row);
  }
  // A full window that has lost a row must be refilled from matches not known here: with limit 3,
  // if b leaves a, b, c, only the index can tell what follows c.
  if (rerun || (wasFull && next.size() < limit)) next = index_->run(l.database, q);
  // An arrival in a full window pushes the last row out, and the comparison below then reports
  // that row as removed.
  if (q.limit && next.size() > limit) next.resize(limit);

  auto isTouched = [&](const std::string& p) { return touchedChange(p) != nullptr; };
  auto wire = [&](const IndexedRow& r) {
    // A changed document is at hand from the commit; only rows brought in from beyond the old
    // window have to be loaded.
    if (const Change* ch = touchedChange(r.path); ch && ch->after) return toWire(*ch->after);
    auto doc = load(l.database, r.path);
    return doc ? toWire(*doc) : missingWire(r.path);
  };
  const std::vector<IndexedRowPtr>& prev = l.window;
  json removed = json::array();
  json inserted = json::array();
  std::unordered_map<std::string, std::size_t> oldIndexOfTouched;
  // Untouched documents keep their relative order: those that left the window went out at its
  // end, those that came in came in at its end.
  std::size_t i = 0, j = 0;
  // Walks both windows at once, passing over touched rows and pairing the untouched ones. From a,
  // b, c to b, c, d with a deleted: a is noted at old index 0, b and c pair up, and the leftover d
  // is added at new index 2.
  while (i < prev.size() || j < next.size()) {
    if (i < prev.size() && isTouched(prev[i]->path)) {
      oldIndexOfTouched[prev[i]->path] = i;
      ++i;
      continue;
    }
    if (j < next.size() && isTouched(next[j]->path)) {
      ++j;
      continue;
    }
    if (i < prev.size() && j < next.size()) {
      ++i;
      ++j;
    } else if (i < prev.size()) {
      removed.push_back(json{{"type", "removed"}, {"path", prev[i]->path}, {"oldIndex", i}});
      ++i;
    } else {
      inserted.push_back(json{{"type", "added"}, {"doc", wire(*next[j])}, {"newIndex", j}});
      ++j;
    }
  }
  // Touched documents: removed from the window, added to it, or modified.
  for (j = 0; j < next.size(); ++j) {
    if (!isTouched(next[j]->path)) continue;
    auto old = oldIndexOfTouched.find(next[j]->path);
    if (old != oldIndexOfTouched.end()) {
      inserted.push_back(json{{"type", "modified"}, {"doc", wire(*next[j])}, {"oldIndex", old->second}, {"newIndex", j}});
      oldIndexOfTouched.erase(old);
    } else {
      inserted.push_back(json{{"type", "added"}, {"doc", wire(*next[j])}, {"newIndex", j}});
    }
  }
  // Touched rows found in the new window were erased from this map, so what is left has gone from
  // the result.
  for (const auto& [path, idx] : oldIndexOfTouched) {
    removed.push_back(json{{"type", "removed"}, {"path", path}, {"oldIndex", idx}});
  }
  // Must follow the comparison, since `prev` refers to this very window, and precede the delivery,
  // which reports the window's new size.
  l.setWindow(std::move(next));
  deliverChanges(l, std::move(removed), std::move(inserted));
}

// Edits the window in place. It returns false only before the first edit, so the caller can still
// take the general way with the old window intact.
bool DocumentService::notifyUnlimited(QueryListener& l, const std::vector<const Change*>& touched) {
  // Without a limit the window holds every match: documents the write did not touch stay where
  // they are, so only the touched ones are looked up (by position, not by a pass over the window).
  struct Arrival {
    const Change* change;
    IndexedRowPtr row;
  };
  std::vector<Arrival> arrivals;
  for (const Change* ch : touched) {
    if (!ch->after || !l.query.matches(ch->path, ch->after->data)) continue;
    IndexedRowPtr row = index_->row(l.database, ch->path);
    if (!row) return false;  // not indexed: the general way runs the query again
    arrivals.push_back({ch, std::move(row)});
  }
  std::unordered_map<std::string, std::size_t> oldIndex;
  std::vector<std::size_t> leaving;
  // Notes all old positions before anything is erased, so they refer to the window as the client
  // last saw it. A modified document is taken out here too and comes back as an arrival, as its
  // place may have changed.
  for (const Change* ch : touched) {
    auto m = l.members.find(ch->path);
    if (m == l.members.end()) continue;
    std::size_t at = l.positionOf(m->second);
    oldIndex.emplace(ch->path, at);
    leaving.push_back(at);
  }
  // From the highest position down, so that erasing one row does not shift those still to be
  // erased.
  std::sort(leaving.rbegin(), leaving.rend());
  for (std::size_t at : leaving) {
    l.members.erase(l.window[at]->path);
    l.window.erase(l.window.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (const Arrival& a : arrivals) {
    l.window.insert(l.window.begin() + static_cast<std::ptrdiff_t>(l.positionOf(a.row)), a.row);
    l.members.emplace(a.change->path, a.row);
  }
  json removed = json::array();
  json inserted = json::array();
  for (const Arrival& a : arrivals) {
    // Positions are read only after all insertions, since a later one can shift an earlier one. If
    // d and then b enter a, e, d goes in at 1 but ends at 2 in a, b, d, e.
    const std::size_t at = l.positionOf(a.row);
    auto old = oldIndex.find(a.change->path);
    if (old != oldIndex.end()) {
      inserted.push_back(json{{"type", "modified"}, {"doc", toWire(*a.change->after)}, {"oldIndex", old->second}, {"newIndex", at}});
      oldIndex.erase(old);
    } else {
      inserted.push_back(json{{"type", "added"}, {"doc", toWire(*a.change->after)}, {"newIndex", at}});
    }
  }
  for (const auto& [path, idx] : oldIndex) removed.push_back(json{{"type", "removed"}, {"path", path}, {"oldIndex", idx}});
  deliverChanges(l, std::move(removed), std::move(inserted));
  return true;
}

// Sends one message per commit and listener, or none if nothing changed. The window must already
// be the new one, as its length goes out as "size".
void DocumentService::deliverChanges(QueryListener& l, json removed, json inserted) {
  if (removed.empty() && inserted.empty()) return;
  // Removals run from the highest old index down and the rest from the lowest new index up, so
  // that applying one entry does not shift the index of the next of its kind.
  std::sort(removed.begin(), removed.end(),
            [](const json& a, const json& b) { return a["oldIndex"].get<std::size_t>() > b["oldIndex"].get<std::size_t>(); });
  std::sort(inserted.begin(), inserted.end(),
            [](const json& a, const json& b) { return a["newIndex"].get<std::size_t>() < b["newIndex"].get<std::size_t>(); });
  for (auto& e : inserted) removed.push_back(std::move(e));
  l.sink->deliver(
      json{{"type", "changes"}, {"id", l.id}, {"size", l.window.size()}, {"changes", std::move(removed)}}.dump());
}

// Hands a commit's changes to the listeners of the same database. A query hears only of documents
// directly in its collection, not of those nested deeper. The caller holds the mutex, which keeps
// the lists from changing during the loops.
void DocumentService::notify(const std::string& database, const std::vector<Change>& changes) {
  for (auto& l : queryListeners_) {
    if (l->database != database) continue;
    std::vector<const Change*> relevant;
    for (const auto& ch : changes) {
      if (parentOf(ch.path) == l->query.collection) relevant.push_back(&ch);
    }
    if (!relevant.empty()) notifyQuery(*l, relevant);
  }
  for (auto it = docListeners_.begin(); it != docListeners_.end();) {
    auto& l = *it;
    const Change* mine = nullptr;
    if (l->database == database) {
      for (const auto& ch : changes) {
        if (ch.path == l->path) mine = &ch;
      }
    }
    if (!mine) {
      ++it;
      continue;
    }
    // A change can take away the right to read, for example when a note is no longer shared. The
    // listener then gets an error in place of the new content and is dropped.
    if (mine->after && !canRead(l->caller, l->path, mine->after->data)) {
      l->sink->deliver(json{{"type", "error"}, {"id", l->id}, {"code", "permission-denied"},
                            {"message", "Missing or insufficient permissions."}}
                           .dump());
      it = docListeners_.erase(it);
      continue;
    }
    // A deletion is reported as a missing document and the listener stays, so it also hears if the
    // document is created again.
    json doc = mine->after ? toWire(*mine->after) : missingWire(l->path);
    l->sink->deliver(json{{"type", "document"}, {"id", l->id}, {"doc", std::move(doc)}}.dump());
    ++it;
  }
}

// Reading the first result and registering the listener happen under one lock, so no commit can
// fall between them and be missed. Registration comes last: if anything before it throws, no
// listener is left behind.
void DocumentService::listenQuery(const Caller& caller, const std::shared_ptr<ListenerSink>& sink, std::int64_t id,
                                  const std::string& database, const json& query) {
  auto l = std::make_unique<QueryListener>();
  l->sink = sink;
  l->id = id;
  l->database = database;
  l->query = Query::parse(query);
  l->caller = caller;
  if (!queryAllowed(caller, l->query)) throw ApiError("permission-denied", "Missing or insufficient permissions.");
  std::lock_guard lock(mutex_);
  checkListenRoom(caller, sink.get());
  // The window keeps rows, not whole documents; their data is loaded for the first message only
  // and read again when a change needs it.
  l->setWindow(index_->run(database, l->query));
  std::vector<std::string> paths;
  for (const auto& r : l->window) paths.push_back(r->path);
  json docs = json::array();
  for (const auto& d : loadMany(database, l->query.collection, paths)) docs.push_back(toWire(d));
  sink->deliver(json{{"type", "snapshot"}, {"id", id}, {"docs", std::move(docs)}}.dump());
  queryListeners_.push_back(std::move(l));
}

// A path without a document may be listened to; the first message then says it does not exist. As
// with queries, the state is read and the listener registered under one lock.
void DocumentService::listenDocument(const Caller& caller, const std::shared_ptr<ListenerSink>& sink, std::int64_t id,
                                     const std::string& database, const std::string& path) {
  validatePath(path, true);
  std::lock_guard lock(mutex_);
  checkListenRoom(caller, sink.get());
  auto doc = load(database, path);
  if (doc && !canRead(caller, path, doc->data)) {
    throw ApiError("permission-denied", "Missing or insufficient permissions.");
  }
  sink->deliver(json{{"type", "document"}, {"id", id}, {"doc", doc ? toWire(*doc) : missingWire(path)}}.dump());
  docListeners_.push_back(std::make_unique<DocListener>(DocListener{sink, id, database, path, caller}));
}

// The sink pointer serves only as an identity and is never followed. Ids are told apart per sink,
// so the same id on another connection is left alone, and an unknown id does nothing.
void DocumentService::unlisten(const ListenerSink* sink, std::int64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(queryListeners_, [&](const auto& l) { return l->sink.get() == sink && l->id == id; });
  std::erase_if(docListeners_, [&](const auto& l) { return l->sink.get() == sink && l->id == id; });
}

// Each listener of the user is told why before it is dropped. Delivery happens inside the
// predicate, which runs once for each listener, so none is told twice.
void DocumentService::dropListenersOf(const std::string& uid) {
  std::lock_guard lock(mutex_);
  auto drop = [&](auto& listeners) {
    std::erase_if(listeners, [&](const auto& l) {
      if (l->caller.uid != uid) return false;
      l->sink->deliver(json{{"type", "error"}, {"id", l->id}, {"code", "unauthenticated"},
                            {"message", "The user no longer exists"}}
                           .dump());
      return true;
    });
  };
  drop(queryListeners_);
  drop(docListeners_);
}

// Drops everything a connection listened to, without a message. Until this is called, the
// listeners' shared pointers keep its sink alive.
void DocumentService::removeSink(const ListenerSink* sink) {
  std::lock_guard lock(mutex_);
  std::erase_if(queryListeners_, [&](const auto& l) { return l->sink.get() == sink; });
  std::erase_if(docListeners_, [&](const auto& l) { return l->sink.get() == sink; });
}

}  // namespace tess::backend

namespace tess::backend {
// Releases every listener, and with it the service's hold on the sinks, without telling anyone.
void DocumentService::clearListeners() {
  std::lock_guard lock(mutex_);
  queryListeners_.clear();
  docListeners_.clear();
}
}  // namespace tess::backend

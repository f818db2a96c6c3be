#pragma once
// The document store: collections of documents (JSON maps) in a named database, queries, one-shot
// reads, writes, and live snapshots of documents and queries. Values are JSON with a timestamp
// form {"$ts": {"seconds", "nanos"}}; writes may carry serverTimestamp() and deleteField().
// Failures are FirestoreException with the store's codes ("permission-denied", "unavailable",
// "not-found", ...).
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess::cloud {

class Auth;
class CloudApp;

struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  static Timestamp fromTimePoint(std::chrono::system_clock::time_point t);
  std::chrono::system_clock::time_point toTimePoint() const;
  nlohmann::json toValue() const;
  static std::optional<Timestamp> fromValue(const nlohmann::json& value);
  bool operator==(const Timestamp&) const = default;
};

nlohmann::json serverTimestamp();
nlohmann::json deleteField();

struct DocumentSnapshot {
  std::string path;
  std::string id;
  bool exists = false;
  bool fromCache = false;
  std::int64_t updateTimeMicros = 0;
  std::shared_ptr<const nlohmann::json> dataPtr;  // null when the document does not exist

  const nlohmann::json& data() const;
  // A field by dotted path, or null.
  const nlohmann::json& get(const std::string& fieldPath) const;
};

struct DocumentChange {
  enum class Type { added, modified, removed };
  Type type = Type::added;
  DocumentSnapshot doc;
  int oldIndex = -1;  // in the previous snapshot; -1 for added
  int newIndex = -1;  // in this snapshot; -1 for removed
};

struct QuerySnapshot {
  std::vector<DocumentSnapshot> docs;
  std::vector<DocumentChange> changes;
  bool fromCache = false;
  std::size_t size() const { return docs.size(); }
  bool empty() const { return docs.empty(); }
};

class Query {
 public:
  explicit Query(std::string collectionPath);
  // op: "==", "!=", "<", "<=", ">", ">=", "in", "not-in", "array-contains", "array-contains-any".
  Query& where(const std::string& field, const std::string& op, nlohmann::json value);
  Query& orderBy(const std::string& field, bool descending = false);
  Query& limit(std::int64_t n);
  Query& startAfter(std::vector<nlohmann::json> values);
  Query& startAt(std::vector<nlohmann::json> values);
  // Continues after a document of an earlier page (its order values and path).
  Query& startAfterDocument(const DocumentSnapshot& doc);

  const std::string& collection() const { return collection_; }
  nlohmann::json toWire() const;

 private:
  std::string collection_;
  nlohmann::json where_ = nlohmann::json::array();
  nlohmann::json orderBy_ = nlohmann::json::array();
  std::optional<std::int64_t> limit_;
  std::optional<std::pair<std::string, nlohmann::json>> cursor_;
};

class WriteBatch {
 public:
  WriteBatch& set(const std::string& path, nlohmann::json data, bool merge = false);
  // A set that holds only while the document is as it was read: its snapshot's
  // `updateTimeMicros` (0 for a document that did not exist). Otherwise the whole commit fails
  // with "aborted" and writes nothing, and the caller reads again and retries.
  WriteBatch& setIfUnchanged(const std::string& path, nlohmann::json data, bool merge, std::int64_t readUpdateTimeMicros);
  WriteBatch& update(const std::string& path, nlohmann::json fields);  // dotted field paths
  WriteBatch& remove(const std::string& path);
  const nlohmann::json& writes() const { return writes_; }
  bool empty() const { return writes_.empty(); }

 private:
  nlohmann::json writes_ = nlohmann::json::array();
};

enum class Source { serverAndCache, server, cache };

class DocumentStore {
 public:
  virtual ~DocumentStore() = default;
  virtual Future<DocumentSnapshot> get(const std::string& path, Source source = Source::serverAndCache) = 0;
  virtual Future<QuerySnapshot> getQuery(const Query& query, Source source = Source::serverAndCache) = 0;
  virtual Future<std::int64_t> count(const Query& query) = 0;
  virtual Future<void> set(const std::string& path, const nlohmann::json& data, bool merge = false) = 0;
  virtual Future<void> update(const std::string& path, const nlohmann::json& fields) = 0;
  virtual Future<void> remove(const std::string& path) = 0;
  virtual Future<void> commit(const WriteBatch& batch) = 0;  // all or nothing
  // The first event is the current state; then one per committed change, in commit order.
  virtual Stream<DocumentSnapshot> watchDocument(const std::string& path) = 0;
  virtual Stream<QuerySnapshot> watchQuery(const Query& query) = 0;
};

// Talks to the back end: reads and writes over HTTP, live snapshots over one WebSocket.
std::shared_ptr<DocumentStore> makeBackendDocumentStore(CloudApp& app, std::shared_ptr<Auth> auth,
                                                        std::string databaseId = "velmoro");

// In memory, for tests: the same query semantics, live snapshots on every write, and failure
// injection.
class FakeDocumentStore : public DocumentStore {
 public:
  FakeDocumentStore();
  ~FakeDocumentStore() override;
  Future<DocumentSnapshot> get(const std::string& path, Source source = Source::serverAndCache) override;
  Future<QuerySnapshot> getQuery(const Query& query, Source source = Source::serverAndCache) override;
  Future<std::int64_t> count(const Query& query) override;
  Future<void> set(const std::string& path, const nlohmann::json& data, bool merge = false) override;
  Future<void> update(const std::string& path, const nlohmann::json& fields) override;
  Future<void> remove(const std::string& path) override;
  Future<void> commit(const WriteBatch& batch) override;
  Stream<DocumentSnapshot> watchDocument(const std::string& path) override;
  Stream<QuerySnapshot> watchQuery(const Query& query) override;

  // The next operation (read, write or listen) fails with this code.
  void failNext(std::string code);
  // Reads of documents under this path prefix fail with "permission-denied"; live listeners on
  // them end with it.
  void denyReads(std::string pathPrefix);
  // Live listeners fail with this code (as a dropped permission or an outage would).
  void breakListeners(const std::string& code);
  std::size_t listenerCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tess::cloud

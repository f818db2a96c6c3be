#pragma once
// The document store: SQLite rows, access rules for signed-in callers, and live listeners that
// receive every committed change in commit order.
#include "query.hpp"
#include "tess/backend/document_db.hpp"
#include "tess/backend/server.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace tess::backend {

class Database;
class DocumentIndex;
class NoteSearchIndex;

// A connection's outgoing queue. deliver() is called under the store's lock, in commit order,
// and must only enqueue.
class ListenerSink {
 public:
  virtual ~ListenerSink() = default;
  virtual void deliver(std::string message) = 0;
};

class DocumentService : public DocumentDb {
 public:
  explicit DocumentService(Database& db);
  ~DocumentService() override;

  // DocumentDb (owner access)
  std::optional<Document> get(const std::string& database, const std::string& path) override;
  std::int64_t commit(const std::string& database, const std::vector<DocumentWrite>& writes) override;
  std::vector<Document> query(const std::string& database, const nlohmann::json& query) override;
  NoteSearchResult searchNotes(const std::string& database, const NoteSearchQuery& query) override;
  std::vector<std::string> notePathsInState(const std::string& database, const std::string& state) override;
  std::vector<std::string> documentTree(const std::string& database, const std::string& path) override;
  std::vector<std::string> pathsOwnedBy(const std::string& database, const std::string& uid) override;
  void purgeRemovedText() override;

  // Client access with rules. Answers are wire JSON (PROTOCOL.md).
  nlohmann::json getFor(const Caller& caller, const std::string& database, const std::string& path);
  nlohmann::json queryFor(const Caller& caller, const std::string& database, const nlohmann::json& query);
  std::int64_t countFor(const Caller& caller, const std::string& database, const nlohmann::json& query);
  nlohmann::json commitFor(const Caller& caller, const std::string& database, const nlohmann::json& writes);

  // Live listeners. The first snapshot is delivered before these return.
  void listenQuery(const Caller& caller, const std::shared_ptr<ListenerSink>& sink, std::int64_t id,
                   const std::string& database, const nlohmann::json& query);
  void listenDocument(const Caller& caller, const std::shared_ptr<ListenerSink>& sink, std::int64_t id,
                      const std::string& database, const std::string& path);
  void unlisten(const ListenerSink* sink, std::int64_t id);
  void removeSink(const ListenerSink* sink);
  // The listeners of a deleted user end with an "unauthenticated" error.
  void dropListenersOf(const std::string& uid);
  void clearListeners();

  bool canRead(const Caller& caller, const std::string& path, const nlohmann::json& data) const;
  DocumentIndex& index() { return *index_; }
  static nlohmann::json toWire(const Document& doc);
  static nlohmann::json missingWire(const std::string& path);

  struct QueryListener;
  struct DocListener;

 private:
  struct Change {
    std::string path;
    std::optional<Document> before;
    std::optional<Document> after;
  };
  std::int64_t commitLocked(const Caller* caller, const std::string& database,
                            const std::vector<DocumentWrite>& writes);
  std::optional<Document> load(const std::string& database, const std::string& path);
  // The stored documents at these paths of one collection, in the order given.
  std::vector<Document> loadMany(const std::string& database, const std::string& collection,
                                 const std::vector<std::string>& paths);
  // The query's documents; may release `lock` (held on mutex_) before reading them (see there).
  std::vector<Document> runQuery(std::unique_lock<std::mutex>& lock, const std::string& database, const Query& q);
  void notify(const std::string& database, const std::vector<Change>& changes);
  void notifyQuery(QueryListener& l, const std::vector<const Change*>& relevant);
  // The changes of a query without a limit; false when they need the general way.
  bool notifyUnlimited(QueryListener& l, const std::vector<const Change*>& touched);
  void deliverChanges(QueryListener& l, nlohmann::json removed, nlohmann::json inserted);
  // Throws "resource-exhausted" when the socket or the user has no room for another listen.
  void checkListenRoom(const Caller& caller, const ListenerSink* sink) const;
  bool queryAllowed(const Caller& caller, const Query& q) const;
  bool canWrite(const Caller& caller, const std::string& path, const std::optional<Document>& before,
                const std::optional<Document>& after) const;
  // Whether a document the caller writes stands clear of other users' documents: none above it,
  // and, when it is new, none below it.
  bool clearOfOthers(const Caller& caller, const std::string& database, const Change& change,
                     const std::map<std::string, Change>& pending);

  Database& db_;
  std::unique_ptr<NoteSearchIndex> searchIndex_;
  std::unique_ptr<DocumentIndex> index_;
  std::mutex mutex_;
  std::int64_t lastCommit_ = 0;
  std::vector<std::unique_ptr<QueryListener>> queryListeners_;
  std::vector<std::unique_ptr<DocListener>> docListeners_;
};

// Live listens one socket, and one user over all sockets, may hold.
inline constexpr std::size_t kMaxListensPerSocket = 100;
inline constexpr std::size_t kMaxListensPerUser = 200;

// Throws ApiError("invalid-argument") unless the value is storable; sentinels are allowed where
// `allowSentinels`.
void validateValue(const nlohmann::json& value, bool allowSentinels, int depth = 0);
std::vector<DocumentWrite> parseWrites(const nlohmann::json& wire);

}  // namespace tess::backend

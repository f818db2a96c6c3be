/*
 * Serves document reads, queries, counts and writes as JSON POSTs, and watches through a live
 * channel. One-shot calls go through post(), which adds the token, repeats a call once after a
 * refused token and turns failures into FirestoreException. Single writes travel as batches
 * through commit(). A watch feeds a StreamController from channel messages; a query watch also
 * keeps its own copy of the result list, so that later messages become changes with indexes.
 */
#include "live_channel.hpp"
#include "rest.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/document_store.hpp"

#include <algorithm>
#include <unordered_map>

namespace tess::cloud {

using nlohmann::json;

namespace {

// Missing fields fall back to defaults. dataPtr is set for an existing document that carries data;
// DocumentSnapshot::data() gives an empty object for the rest. Copies of a snapshot share the one
// immutable json.
DocumentSnapshot snapshotFromWire(const json& j) {
  DocumentSnapshot s;
  s.path = j.value("path", "");
  s.id = j.value("id", "");
  s.exists = j.value("exists", false);
  s.updateTimeMicros = j.value("updateTime", std::int64_t{0});
  if (s.exists && j.contains("data")) s.dataPtr = std::make_shared<const json>(j["data"]);
  return s;
}

// Must be owned by a shared_ptr: the coroutines hold shared_from_this() in their frame so that the
// store outlives a request in flight.
class BackendDocumentStore : public DocumentStore, public std::enable_shared_from_this<BackendDocumentStore> {
 public:
  BackendDocumentStore(CloudApp& app, std::shared_ptr<Auth> auth, std::string database)
      : app_(app), auth_(std::move(auth)), database_(std::move(database)) {}

  Future<DocumentSnapshot> get(const std::string& path, Source source) override {
    if (source == Source::cache) co_return co_await unavailableFromCache<DocumentSnapshot>();
    auto self = shared_from_this();
    json body{{"path", path}};
    json reply = co_await self->post("get", body);
    co_return snapshotFromWire(reply);
  }

  Future<QuerySnapshot> getQuery(const Query& query, Source source) override {
    if (source == Source::cache) co_return co_await unavailableFromCache<QuerySnapshot>();
    auto self = shared_from_this();
    json body{{"query", query.toWire()}};
    json reply = co_await self->post("query", body);
    QuerySnapshot snap;
    int i = 0;
    for (const auto& d : reply.value("docs", json::array())) {
      snap.docs.push_back(snapshotFromWire(d));
      // A one-shot query has no earlier state, so each document counts as added: old index -1, new
      // indexes 0, 1, 2 in reply order.
      snap.changes.push_back(DocumentChange{DocumentChange::Type::added, snap.docs.back(), -1, i++});
    }
    co_return snap;
  }

  Future<std::int64_t> count(const Query& query) override {
    auto self = shared_from_this();
    json body{{"query", query.toWire()}};
    json reply = co_await self->post("count", body);
    co_return reply.value("count", std::int64_t{0});
  }

  Future<void> set(const std::string& path, const json& data, bool merge) override {
    WriteBatch b;
    b.set(path, data, merge);
    return commit(b);
  }
  Future<void> update(const std::string& path, const json& fields) override {
    WriteBatch b;
    b.update(path, fields);
    return commit(b);
  }
  Future<void> remove(const std::string& path) override {
    WriteBatch b;
    b.remove(path);
    return commit(b);
  }
  Future<void> commit(const WriteBatch& batch) override {
    auto self = shared_from_this();
    // The writes go into body before the suspension. Nothing after it may touch batch, because
    // set, update and remove pass a local that ends when they return.
    json body{{"writes", batch.writes()}};
    co_await self->post("commit", body);
  }

  // The channel listener is registered when somebody listens to the stream, not by this call. An
  // error message is passed on and then ends the stream.
  Stream<DocumentSnapshot> watchDocument(const std::string& path) override {
    auto controller = std::make_shared<StreamController<DocumentSnapshot>>();
    // The closures below are stored in the controller, so a strong pointer in them would make it
    // keep itself alive.
    auto weakController = std::weak_ptr<StreamController<DocumentSnapshot>>(controller);
    auto id = std::make_shared<std::int64_t>(0);
    auto self = shared_from_this();
    controller->onListen([self, weakController, id, path] {
      *id = self->channel()->listen(json{{"database", self->database_}, {"document", path}}, [weakController](const json& msg) {
        auto c = weakController.lock();
        if (!c) return;
        std::string type = msg.value("type", "");
        if (type == "document") {
          c->add(snapshotFromWire(msg["doc"]));
        } else if (type == "error") {
          c->addError(FirestoreException(msg.value("code", "unknown"), msg.value("message", "")));
          c->close().ignore();
        }
      });
    });
    controller->onCancel([self, id] { self->channel()->unlisten(*id); });
    // The controller lives as long as its listener keeps the stream.
    holdUntilCancelled(controller);
    return controller->stream();
  }

  Stream<QuerySnapshot> watchQuery(const Query& query) override {
    auto controller = std::make_shared<StreamController<QuerySnapshot>>();
    auto weakController = std::weak_ptr<StreamController<QuerySnapshot>>(controller);
    auto id = std::make_shared<std::int64_t>(0);
    auto self = shared_from_this();
    // Built now because query is a reference that may be gone by the time somebody listens.
    json request{{"database", database_}, {"query", query.toWire()}};
    controller->onListen([self, weakController, id, request] {
      // State of this one watch: the list as last received, and whether a first full snapshot has
      // come.
      auto current = std::make_shared<std::vector<DocumentSnapshot>>();
      auto synced = std::make_shared<bool>(false);
      *id = self->channel()->listen(request, [weakController, current, synced](const json& msg) {
        auto c = weakController.lock();
        if (!c) return;
        std::string type = msg.value("type", "");
        if (type == "snapshot") {
          applyFullSnapshot(*c, *current, msg["docs"], *synced);
          *synced = true;
        } else if (type == "changes") {
          applyChanges(*c, *current, msg["changes"]);
        } else if (type == "error") {
          c->addError(FirestoreException(msg.value("code", "unknown"), msg.value("message", "")));
          c->close().ignore();
        }
      });
    });
    controller->onCancel([self, id] { self->channel()->unlisten(*id); });
    holdUntilCancelled(controller);
    return controller->stream();
  }

 private:
  template <class T>
  static Future<T> unavailableFromCache() {
    return Future<T>::error(std::make_exception_ptr(
        FirestoreException("unavailable", "Failed to get document from cache: there is no local cache.")));
  }

  // Keeps the controller alive while the closures refer to it weakly. The completion handler uses
  // the raw address for comparison alone and holds the store weakly, so it extends neither
  // lifetime.
  template <class C>
  void holdUntilCancelled(const std::shared_ptr<C>& controller) {
    held_.push_back(controller);
    void* raw = controller.get();
    std::weak_ptr<BackendDocumentStore> weak = weak_from_this();
    // Dropped from the hold list once the listener cancels or the stream ends.
    controller->done()
        .whenComplete([weak, raw] {
          if (auto self = weak.lock()) std::erase_if(self->held_, [raw](const std::shared_ptr<void>& p) { return p.get() == raw; });
        })
        .ignore();
  }

  // Replaces current and emits the matching changes. Example of a resync from [A, B, C] to [B, C,
  // D] with unchanged times: A removed at 0, B modified 1 to 0, C modified 2 to 1, D added at 2.
  // Without resync, B, C and D are added at 0, 1 and 2.
  static void applyFullSnapshot(StreamController<QuerySnapshot>& c, std::vector<DocumentSnapshot>& current,
                                const json& docs, bool resync) {
    std::vector<DocumentSnapshot> next;
    next.reserve(docs.size());
    for (const auto& d : docs) next.push_back(snapshotFromWire(d));
    QuerySnapshot snap;
    if (!resync) {
      for (std::size_t i = 0; i < next.size(); ++i) {
        snap.changes.push_back(DocumentChange{DocumentChange::Type::added, next[i], -1, static_cast<int>(i)});
      }
    } else {
      // After a reconnect: the difference to what the listener had.
      std::unordered_map<std::string, std::size_t> before;
      for (std::size_t i = 0; i < current.size(); ++i) before[current[i].path] = i;
      std::unordered_map<std::string, std::size_t> after;
      for (std::size_t i = 0; i < next.size(); ++i) after[next[i].path] = i;
      // Walks from the end, so that a listener removing entries in this order finds the remaining
      // indexes unshifted: with 1 and 3 gone, 3 is reported first.
      for (std::size_t i = current.size(); i-- > 0;) {
        if (!after.count(current[i].path)) {
          snap.changes.push_back(DocumentChange{DocumentChange::Type::removed, current[i], static_cast<int>(i), -1});
        }
      }
      for (std::size_t i = 0; i < next.size(); ++i) {
        auto b = before.find(next[i].path);
        if (b == before.end()) {
          snap.changes.push_back(DocumentChange{DocumentChange::Type::added, next[i], -1, static_cast<int>(i)});
        } else if (current[b->second].updateTimeMicros != next[i].updateTimeMicros || b->second != i) {
          snap.changes.push_back(
              DocumentChange{DocumentChange::Type::modified, next[i], static_cast<int>(b->second), static_cast<int>(i)});
        }
      }
      // A reconnect that brought nothing new stays silent. A first snapshot does not come here, so
      // even an empty result reaches the listener.
      if (snap.changes.empty()) {
        current = std::move(next);
        return;
      }
    }
    current = std::move(next);
    snap.docs = current;
    c.add(std::move(snap));
  }

  // Erases the old positions, then inserts at the new ones; old indexes refer to the list before
  // the message, new ones to the list after it. Example: [A, B, C] with A removed at 0 and D added
  // at 2 becomes [B, C], then [B, C, D].
  static void applyChanges(StreamController<QuerySnapshot>& c, std::vector<DocumentSnapshot>& current, const json& changes) {
    QuerySnapshot snap;
    std::vector<int> erase;
    struct Insert {
      int index;
      DocumentSnapshot doc;
    };
    std::vector<Insert> inserts;
    for (const auto& ch : changes) {
      std::string type = ch.value("type", "");
      if (type == "removed") {
        int oldIndex = ch.value("oldIndex", -1);
        if (oldIndex < 0 || oldIndex >= static_cast<int>(current.size())) continue;
        snap.changes.push_back(DocumentChange{DocumentChange::Type::removed, current[static_cast<std::size_t>(oldIndex)], oldIndex, -1});
        erase.push_back(oldIndex);
      } else {
        DocumentSnapshot doc = snapshotFromWire(ch["doc"]);
        int newIndex = ch.value("newIndex", -1);
        int oldIndex = ch.value("oldIndex", -1);
        // A modified document is erased at its old place and inserted at the new one, which covers
        // an edit in place as well as a move.
        if (type == "modified" && oldIndex >= 0 && oldIndex < static_cast<int>(current.size())) erase.push_back(oldIndex);
        snap.changes.push_back(DocumentChange{type == "modified" ? DocumentChange::Type::modified : DocumentChange::Type::added,
                                              doc, type == "modified" ? oldIndex : -1, newIndex});
        inserts.push_back(Insert{newIndex, std::move(doc)});
      }
    }
    // Highest first, so that an erase does not shift the positions still to come. Duplicates are
    // dropped because a second erase at the same index would take out a neighbour.
    std::sort(erase.begin(), erase.end(), std::greater<int>());
    erase.erase(std::unique(erase.begin(), erase.end()), erase.end());
    for (int i : erase) current.erase(current.begin() + i);
    // Lowest first, so that an insert finds the entries before it already in place.
    std::sort(inserts.begin(), inserts.end(), [](const Insert& a, const Insert& b) { return a.index < b.index; });
    for (auto& ins : inserts) {
      // Clamped to the list: -1 from a missing newIndex goes to the front, 9 in a list of 3 goes
      // to the end.
      auto at = std::min<std::size_t>(static_cast<std::size_t>(std::max(ins.index, 0)), current.size());
      current.insert(current.begin() + static_cast<std::ptrdiff_t>(at), std::move(ins.doc));
    }
    snap.docs = current;
    c.add(std::move(snap));
  }

  // Created by the first watch and shared by the later ones.
  std::shared_ptr<detail::LiveChannel> channel() {
    if (!channel_) channel_ = std::make_shared<detail::LiveChannel>(app_, auth_);
    return channel_;
  }

  // Makes at most two attempts. Example: a signed-in user is answered unauthenticated at attempt
  // 0, so the loop runs again with getIdToken(true); the same answer at attempt 1 is thrown.
  Future<json> post(std::string op, json body) {
    auto self = shared_from_this();
    const std::string text = body.dump();
    for (int attempt = 0;; ++attempt) {
      std::string token;
      if (self->auth_ && self->auth_->currentUser()) {
        try {
          // A failure to get a token is swallowed: the request goes out with an empty one and the
          // service decides.
          token = co_await self->auth_->getIdToken(attempt > 0);
        } catch (const std::exception&) {
        }
      }
      detail::RestReply r;
      try {
        r = co_await detail::requestJson(self->app_, "POST", "/db/" + detail::percentEncode(self->database_) + "/" + op,
                                         text, token, std::chrono::seconds(60));
      } catch (const HttpException& e) {
        throw FirestoreException("unavailable", std::string("The service is currently unavailable: ") + e.what());
      }
      if (r.ok()) co_return r.body;
      // Refused for its token (none yet, or an old one) while someone is signed in: once more
      // with a fresh token.
      const std::string code = r.errorCode();
      const bool tokenRefused = code == "unauthenticated" || code == "user-token-expired";
      if (!(tokenRefused && attempt == 0 && self->auth_ && self->auth_->currentUser())) {
        throw FirestoreException(code, r.errorMessage());
      }
    }
  }

  // Held by reference, so the app must outlive the store.
  CloudApp& app_;
  // May be null; post() then sends an empty token and does not repeat a refused call.
  std::shared_ptr<Auth> auth_;
  std::string database_;
  std::shared_ptr<detail::LiveChannel> channel_;
  std::vector<std::shared_ptr<void>> held_;
};

}  // namespace

std::shared_ptr<DocumentStore> makeBackendDocumentStore(CloudApp& app, std::shared_ptr<Auth> auth, std::string databaseId) {
  return std::make_shared<BackendDocumentStore>(app, std::move(auth), std::move(databaseId));
}

}  // namespace tess::cloud

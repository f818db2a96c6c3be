#pragma once
// Everything a request handler needs, owned by the running server.
#include "auth_service.hpp"
#include "document_service.hpp"
#include "flags_service.hpp"
#include "sqlite.hpp"
#include "storage_service.hpp"
#include "kept_web_pages.hpp"
#include "worker_pool.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace tess::backend {

class CallableRegistry {
 public:
  struct Entry {
    CallableHandler handler;
    CallableOptions options;
    DeferredCallableHandler deferred;  // instead of handler
    double deadlineSeconds = 0;
  };
  void add(const std::string& name, CallableHandler handler, CallableOptions options) {
    std::lock_guard lock(mutex_);
    entries_[name] = Entry{std::move(handler), options, {}, 0};
  }
  void addDeferred(const std::string& name, DeferredCallableHandler handler, double deadlineSeconds, CallableOptions options) {
    std::lock_guard lock(mutex_);
    entries_[name] = Entry{{}, options, std::move(handler), deadlineSeconds};
  }
  void addWebSocket(const std::string& path, WebSocketRoute route) {
    std::lock_guard lock(mutex_);
    webSockets_[path] = std::move(route);
  }
  WebSocketRoute findWebSocket(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = webSockets_.find(path);
    return it == webSockets_.end() ? WebSocketRoute() : it->second;
  }
  void addStreamed(const std::string& path, StreamedRoute route) {
    std::lock_guard lock(mutex_);
    streamed_[path] = std::move(route);
  }
  StreamedRoute findStreamed(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = streamed_.find(path);
    return it == streamed_.end() ? StreamedRoute() : it->second;
  }
  struct WebPageEntry {
    WebPageRoute route;
    WebPageVersion version;  // may be empty
  };
  void addWebPage(const std::string& prefix, WebPageRoute route, WebPageVersion version) {
    std::lock_guard lock(mutex_);
    webPages_[prefix] = WebPageEntry{std::move(route), std::move(version)};
  }
  std::optional<WebPageEntry> findWebPage(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    auto it = webPages_.find(prefix);
    if (it == webPages_.end()) return std::nullopt;
    return it->second;
  }
  void addPages(const std::string& prefix, PageRoute route) {
    std::lock_guard lock(mutex_);
    pages_[prefix] = std::move(route);
  }
  PageRoute findPages(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(prefix);
    return it == pages_.end() ? PageRoute() : it->second;
  }
  void addUserDeleted(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    userDeleted_.push_back(std::move(handler));
  }
  std::vector<std::function<void(const std::string&)>> userDeleted() {
    std::lock_guard lock(mutex_);
    return userDeleted_;
  }
  std::optional<Entry> find(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, WebSocketRoute> webSockets_;
  std::map<std::string, StreamedRoute> streamed_;
  std::map<std::string, WebPageEntry> webPages_;
  std::map<std::string, PageRoute> pages_;
  std::vector<std::function<void(const std::string&)>> userDeleted_;
};

struct Services {
  Services(const std::filesystem::path& dataDir, const std::string& project, const std::string& bucketName,
           CallableRegistry& registry)
      : db((dataDir / "backend.sqlite3").string()),
        auth(db, dataDir, project),
        docs(db),
        storage(db, dataDir, auth, docs),
        flags(dataDir / "flags.json"),
        callables(registry),
        bucket(bucketName),
        storeVersionFile(dataDir / "store_version.json"),
        ipCountryFile(dataDir / "ip_country.json"),
        videoSiteDir(dataDir / "video_site"),
        eventsFile(dataDir / "events.jsonl") {}
  Database db;
  AuthService auth;
  DocumentService docs;
  StorageService storage;
  FlagsService flags;
  CallableRegistry& callables;
  std::string bucket;
  std::string baseUrl;
  // The app store's public lookup: bundle id -> latest version; edit it while the back end runs.
  std::filesystem::path storeVersionFile;
  // The IP-to-country lookup's answer, {"countryCode": "DE"}; edit it while the back end runs.
  std::filesystem::path ipCountryFile;
  // The video site's records: <id>.json (the record the site answers) and <id>.jpg (its
  // thumbnail); add or edit them while the back end runs.
  std::filesystem::path videoSiteDir;
  // What the event logger received, one JSON line per event.
  std::filesystem::path eventsFile;
  std::mutex eventsMutex;
  // Web pages made once per version, and the visitors waiting for one being made.
  KeptWebPages webPages;
  // Web pages are rendered here, never on a request thread (the last member: its threads end
  // before anything they use goes).
  WorkerPool pageRenders{2, 32};
};

// The HTTP and WebSocket front (Boost.Beast lives only behind this).
class HttpServer {
 public:
  HttpServer(Services& services, int threads);
  ~HttpServer();
  std::uint16_t listen(std::uint16_t port);  // binds 127.0.0.1 and starts the threads
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::backend

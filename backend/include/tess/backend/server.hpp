#pragma once
// The local back end: serves sign-in, the document store with live queries, callable functions,
// storage with resumable and multipart uploads, and feature flags on loopback, from SQLite in a
// data folder. It runs on its own threads; nothing here needs the app's event loop.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tess::backend {

class DocumentDb;
class ObjectStore;
struct WebSocketUpgrade;  // websocket_route.hpp

// Runs one WebSocket connection on a route's path (see websocket_route.hpp).
using WebSocketRoute = std::function<void(std::unique_ptr<WebSocketUpgrade> upgrade)>;
struct StreamedRequest;  // websocket_route.hpp
// Answers one authenticated POST on a route's path with a stream of its own.
using StreamedRoute = std::function<void(std::unique_ptr<StreamedRequest> request)>;

// A page of the web app, answered to GET without sign-in: its status and its HTML.
struct WebPage {
  int status = 200;
  std::string html;
};
// Answers GET /web/<prefix>/<rest>, given <rest> (one path segment as sent, not decoded).
using WebPageRoute = std::function<WebPage(const std::string& rest)>;
// The version of what the page of <rest> shows, cheap to tell; empty: nothing to keep.
using WebPageVersion = std::function<std::string(const std::string& rest)>;

// Who made a request, from the verified id token.
struct Caller {
  std::string uid;
  std::string email;
  bool emailVerified = false;
  bool anonymous = false;
  std::string signInProvider;
  std::int64_t authTime = 0;  // seconds since the epoch of the sign-in behind the token
};

// A callable gets the verified caller and the "data" value of the request and returns the
// "result" value. It reports a failure by throwing ApiError with a canonical code
// ("invalid-argument", "not-found", "unavailable", ...); any other exception is "internal".
using CallableHandler = std::function<nlohmann::json(const Caller&, const nlohmann::json& data)>;

// A callable that answers later, so that no request thread waits for slow work: the handler
// starts the work and returns; `reply` is called once, from any thread, with the "result" value
// or with the error (an ApiError for a canonical code, anything else is "internal"). An error
// thrown by the handler itself answers at once.
using CallableReply = std::function<void(nlohmann::json result, std::exception_ptr error)>;
using DeferredCallableHandler = std::function<void(const Caller&, const nlohmann::json& data, CallableReply reply)>;

// A request for a page of a service's own (an HTML page and its form posts), without sign-in:
// the page checks what it is given itself.
struct PageRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // the whole path, without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> form;     // a POST's url-encoded fields
  std::map<std::string, std::string> cookies;  // the request's cookies, by name
};
struct PageReply {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::string location;  // with a 303: where the browser goes next
  std::vector<std::pair<std::string, std::string>> headers;  // more response headers (Set-Cookie)
};
using PageRoute = std::function<PageReply(const PageRequest& request)>;

struct CallableOptions {
  bool allowUnauthenticated = false;  // only for functions such as the health check
};

struct ServerOptions {
  std::filesystem::path dataDir;
  std::uint16_t port = 0;  // 0 picks a free port
  // With port 0: the port of the last start from this data folder when it is free again, so that
  // the addresses handed out then (a note's file, a shared object) still lead here.
  bool keepPort = false;
  std::string project = "tessivane-local";
  std::string bucket = "tessivane-local.appspot.com";
  int threads = 4;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the data folder (created when missing), binds 127.0.0.1 and starts serving.
  // Returns the bound port. Throws std::runtime_error when the folder or port is unusable.
  std::uint16_t start(const std::filesystem::path& dataDir, std::uint16_t port = 0);
  std::uint16_t start(const ServerOptions& options);
  void stop();
  bool running() const;
  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  // The secret the app that runs this back end in its own process sends with its sign-in requests
  // (header "X-Tessivane-App-Key"): its guest accounts and sign-in links then have a budget no
  // other local caller can spend. Made anew at each start; valid while running.
  std::string appKey() const;
  std::filesystem::path dataDir() const;  // the data folder; valid while running

  // Registers (or replaces) the callable answered at POST /functions/<name>. Safe before or after
  // start and from any thread.
  void registerCallable(const std::string& name, CallableHandler handler, CallableOptions options = {});
  // Registers a callable that answers later; without a reply within `deadlineSeconds` the caller
  // gets "deadline-exceeded" (a later reply is dropped).
  void registerDeferredCallable(const std::string& name, DeferredCallableHandler handler, double deadlineSeconds,
                                CallableOptions options = {});

  // Registers the pages answered under "/<prefix>/" (GET, and POST of url-encoded forms).
  void registerPages(const std::string& prefix, PageRoute route);

  // Registers work to run after an account was deleted, given its user id (on the request's
  // thread, before the answer): the account's data goes with it.
  void onUserDeleted(std::function<void(const std::string& uid)> handler);

  // Registers the handler of WebSocket upgrades at `path` (without query), besides "/ws".
  void registerWebSocket(const std::string& path, WebSocketRoute route);
  // Registers the streamed answer of POST requests at `path` (without query); a request without a
  // valid bearer id token is refused before the route sees it.
  void registerStreamedRoute(const std::string& path, StreamedRoute route);

  // Registers the web app's pages at GET /web/<prefix>/<one segment>; any exception answers a
  // bare "not found" page. With `version`, a page shown (status 200) is made once per version and
  // kept (a bounded number of pages): a visit of a kept version is answered at once, and visitors
  // of a version being made wait for it.
  void registerWebPage(const std::string& prefix, WebPageRoute route, WebPageVersion version = {});

  // Direct access for callables of later features (owner rights, no access rules). Valid while running.
  DocumentDb& documents();
  ObjectStore& objects();
  // Whether `uid` is a guest's account (signed in anonymously, no provider linked since); false
  // for an unknown one.
  bool isGuest(const std::string& uid);
  // Sends an e-mail: a line of the data folder's outbox, {"time", "to", "subject", "text"?, "link"?}.
  void sendMail(const nlohmann::json& message);
  // Sends a push message {"title", "body", "data": {text: text}} to every device of `uid`, through
  // the sender the push functions install (none installed: nothing is sent). Any thread.
  void sendPush(const std::string& uid, const nlohmann::json& message);
  void setPushSender(std::function<void(const std::string& uid, const nlohmann::json& message)> sender);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::backend

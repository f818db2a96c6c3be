/*
 * Runs the back end inside the host program: start builds the services and the HTTP front over a
 * data folder and returns the port, and stop tears them down. The registry of callables, routes
 * and sockets lives outside the services, so handlers can be added before start and remain after
 * stop. A mutex guards the lifecycle state and the push sender, while registrations go straight to
 * the registry, which has its own lock. Calls that reach into the services throw logic_error
 * unless the back end is running.
 */
#include "tess/backend/server.hpp"

#include "services.hpp"
#include "tess/backend/api_error.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>

namespace tess::backend {

using nlohmann::json;

// Member order matters: destruction runs in reverse, so the HTTP front goes before the services it
// refers to, and the services before the registry they refer to.
struct Server::Impl {
  CallableRegistry registry;
  std::unique_ptr<Services> services;
  std::unique_ptr<HttpServer> http;
  std::uint16_t port = 0;
  std::filesystem::path dataDir;
  mutable std::mutex mutex;
  std::function<void(const std::string&, const json&)> pushSender;  // guarded by `mutex`
};

namespace {

// The handlers capture this start's Services by reference, so each start has to register them
// again. They replace entries of the same name, including ones the host added before start.
void registerBuiltIns(Server& server, Services& s) {
  server.registerCallable(
      "health",
      [](const Caller&, const json&) {
        // Milliseconds since the Unix epoch.
        auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        return json{{"status", "ok"}, {"time", now}};
      },
      CallableOptions{true});

  // Copies the signed-in identity (e-mail, name) into the user's document.
  server.registerCallable("syncUserIdentity", [&s](const Caller& caller, const json&) {
    json user = s.auth.user(caller);
    json fields{{"uid", caller.uid}, {"updated_at", serverTimestamp()}};
    fields["email"] = user["email"];
    // Without a display name the field is left out of the write instead of being set to null.
    if (user["displayName"].is_string()) fields["display_name"] = user["displayName"];
    fields["is_anonymous"] = user["isAnonymous"];
    // The account's age and last sign-in, for the app's diagnostics.
    const json& metadata = user["metadata"];
    // value() yields null for an absent key, so a missing or non-integer time simply leaves the
    // field out.
    if (metadata.value("creationTime", json()).is_number_integer())
      fields["created_at"] = timestampValue(metadata["creationTime"].get<std::int64_t>() * 1000);
    if (metadata.value("lastSignInTime", json()).is_number_integer())
      fields["last_sign_in_at"] = timestampValue(metadata["lastSignInTime"].get<std::int64_t>() * 1000);
    DocumentWrite w;
    w.kind = DocumentWrite::Kind::set;
    // The path depends on the caller's uid alone; the handler ignores the request's data.
    w.path = "users/" + caller.uid;
    w.data = std::move(fields);
    w.merge = true;
    s.docs.commit("velmoro", {w});
    return json{{"success", true}};
  });

  server.registerCallable("initiateR2MultipartUpload",
                          [&s](const Caller& c, const json& data) { return s.storage.initiateMultipart(c, data); });
  server.registerCallable("refreshR2MultipartPartUrls",
                          [&s](const Caller& c, const json& data) { return s.storage.refreshMultipartUrls(c, data); });
  server.registerCallable("completeR2MultipartUpload",
                          [&s](const Caller& c, const json& data) { return s.storage.completeMultipart(c, data); });
  server.registerCallable("abortR2MultipartUpload",
                          [&s](const Caller& c, const json& data) { return s.storage.abortMultipart(c, data); });
}

// The port a data folder's last start served on (a decimal number alone in its file), if any.
std::optional<std::uint16_t> rememberedPort(const std::filesystem::path& file) {
  std::ifstream in(file);
  unsigned long value = 0;
  // A missing file or text that is not a number fails the read. The range check must precede the
  // cast, which would turn 70000 into 4464.
  if (!(in >> value) || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Written whole or not at all: a kill while writing leaves the last port.
void rememberPort(const std::filesystem::path& file, std::uint16_t port) {
  // The temporary file sits in the same folder so that the rename stays within one file system and
  // replaces the old file in one step. The inner block closes the stream before that rename.
  const std::filesystem::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return;  // nothing remembered; the next start picks a free port
  }
  // A failed rename is ignored on purpose: start goes on, and the old port file stays.
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
}

}  // namespace

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() { stop(); }

std::uint16_t Server::start(const std::filesystem::path& dataDir, std::uint16_t port) {
  ServerOptions options;
  options.dataDir = dataDir;
  options.port = port;
  return start(options);
}

std::uint16_t Server::start(const ServerOptions& options) {
  std::lock_guard lock(impl_->mutex);
  // The lock is held for the whole start, so two concurrent starts cannot both get past this test.
  // Nothing called from here may take the same mutex, as it is not recursive; registerCallable
  // does not.
  if (impl_->http) throw std::runtime_error("the back end is already running");
  // The folder has to exist before Services opens its database in it. The mode 0700 leaves access
  // to the owning user only.
  std::filesystem::create_directories(options.dataDir);
  ::chmod(options.dataDir.c_str(), 0700);
  // Both objects stay local until listening has succeeded. If a step throws, impl_ still holds no
  // server and start can be called again; the front, declared later, is destroyed before the
  // services.
  auto services = std::make_unique<Services>(options.dataDir, options.project, options.bucket, impl_->registry);
  auto http = std::make_unique<HttpServer>(*services, options.threads);
  // Done before listen, so the first request already finds the built-in callables.
  registerBuiltIns(*this, *services);
  std::uint16_t port = 0;
  const std::filesystem::path portFile = options.dataDir / "port";
  // The remembered port is tried only when the caller asks for no particular one; an explicit port
  // wins.
  if (options.keepPort && options.port == 0) {
    if (auto last = rememberedPort(portFile)) {
      try {
        port = http->listen(*last);
      } catch (const std::exception&) {
        port = 0;  // taken by another program since: a free one, and the new one is remembered
      }
    }
  }
  // Port 0 lets the system pick a free port, and listen returns the one actually bound. With an
  // explicit port, a failure to bind reaches the caller.
  if (port == 0) port = http->listen(options.port);
  // Also records an explicitly chosen port, so a later start with port 0 and keepPort tries that
  // one first.
  if (options.keepPort) rememberPort(portFile, port);
  services->baseUrl = "http://127.0.0.1:" + std::to_string(port);
  services->storage.setBaseUrl(services->baseUrl);
  impl_->services = std::move(services);
  impl_->http = std::move(http);
  impl_->port = port;
  impl_->dataDir = options.dataDir;
  return port;
}

// The front stops and goes first because it works on the services. Calling this when nothing runs
// has no effect, which lets the destructor call it in any state. The registry, the push sender and
// the data folder's path are kept.
void Server::stop() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->http) impl_->http->stop();
  impl_->http.reset();
  impl_->services.reset();
  impl_->port = 0;
}

bool Server::running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->http != nullptr;
}

// Zero while the back end is not running.
std::uint16_t Server::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

// Takes no lock itself, since port() locks the same non-recursive mutex.
std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::filesystem::path Server::dataDir() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dataDir;
}

// May be called before or after start; a second registration under the same name replaces the
// first.
void Server::registerCallable(const std::string& name, CallableHandler handler, CallableOptions options) {
  impl_->registry.add(name, std::move(handler), options);
}

void Server::registerDeferredCallable(const std::string& name, DeferredCallableHandler handler, double deadlineSeconds,
                                      CallableOptions options) {
  impl_->registry.addDeferred(name, std::move(handler), deadlineSeconds, options);
}

void Server::registerWebSocket(const std::string& path, WebSocketRoute route) {
  impl_->registry.addWebSocket(path, std::move(route));
}

void Server::registerPages(const std::string& prefix, PageRoute route) { impl_->registry.addPages(prefix, std::move(route)); }

void Server::registerStreamedRoute(const std::string& path, StreamedRoute route) {
  impl_->registry.addStreamed(path, std::move(route));
}

void Server::registerWebPage(const std::string& prefix, WebPageRoute route, WebPageVersion version) {
  impl_->registry.addWebPage(prefix, std::move(route), std::move(version));
}

// Handlers add up here instead of replacing one another.
void Server::onUserDeleted(std::function<void(const std::string& uid)> handler) {
  impl_->registry.addUserDeleted(std::move(handler));
}

// The reference points into the running services, so it must not be used after stop, which
// destroys them.
DocumentDb& Server::documents() {
  if (!impl_->services) throw std::logic_error("the back end is not running");
  return impl_->services->docs;
}

std::string Server::appKey() const {
  if (!impl_->services) throw std::logic_error("the back end is not running");
  return impl_->services->auth.appKey();
}

bool Server::isGuest(const std::string& uid) {
  if (!impl_->services) throw std::logic_error("the back end is not running");
  return impl_->services->auth.isAnonymous(uid);
}

void Server::sendMail(const nlohmann::json& message) {
  if (!impl_->services) throw std::logic_error("the back end is not running");
  impl_->services->auth.appendToOutbox(message);
}

// Independent of start and stop; an empty function turns sending off.
void Server::setPushSender(std::function<void(const std::string& uid, const nlohmann::json& message)> sender) {
  std::lock_guard lock(impl_->mutex);
  impl_->pushSender = std::move(sender);
}

void Server::sendPush(const std::string& uid, const nlohmann::json& message) {
  std::function<void(const std::string&, const json&)> sender;
  {
    std::lock_guard lock(impl_->mutex);
    // The sender is copied under the lock and called outside it, so it may call back into the
    // server, for example port(), without a deadlock. A call already under way can still use the
    // old sender after a new one is set. With no sender, the message is dropped silently.
    sender = impl_->pushSender;
  }
  if (sender) sender(uid, message);
}

ObjectStore& Server::objects() {
  if (!impl_->services) throw std::logic_error("the back end is not running");
  return impl_->services->storage;
}

}  // namespace tess::backend

#pragma once
// The HTTP front's building blocks: body limits, files opened for a reply, replies and callable
// answers, query and path parsing, JSON-lines appends, HTML escaping and loopback checks.
#include "crypto.hpp"
#include "services.hpp"
#include "video_site.hpp"
#include "tess/backend/api_error.hpp"

#include <tess/runtime/json_input.hpp>
#include <tess/runtime/served_files.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "tess/backend/websocket_route.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <chrono>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tess::backend {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

constexpr std::uint64_t kJsonBodyLimit = 4u << 20;
constexpr std::uint64_t kDataBodyLimit = 64u << 20;
constexpr std::size_t kWsQueueLimit = 64u << 20;
constexpr int kSocketBuffer = 4 << 20;

using Request = http::request<http::string_body>;

// A file opened for a reply; closed unless a response took it.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens the regular file `name` inside `folder` for reading, following no symbolic link: neither
// the folder nor the file may be one, and `name` must be a single component. None when it is
// missing, a link, or not a regular file.
std::shared_ptr<OpenFile> openInFolder(const std::filesystem::path& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return nullptr;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return nullptr;
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(dir);
  if (fd < 0) return nullptr;
  auto file = std::make_shared<OpenFile>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  return file;
}

std::string readOpenFile(OpenFile& file, std::size_t limit) {
  std::string out;
  int fd = file.release();
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) break;
  }
  ::close(fd);
  return out;
}

struct Reply {
  http::status status = http::status::ok;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<OpenFile> file;  // the body, when it is a file
  // A deferred callable's answer, given later on the connection (within deadlineSeconds).
  std::shared_ptr<struct DeferredAnswer> deferred;
  double deadlineSeconds = 0;
};

// The answer of a deferred callable: given once, by its reply or by its deadline, whichever
// comes first.
struct DeferredAnswer {
  std::atomic<bool> given{false};
  std::function<void(Reply)> send;
  // Set: a client that hangs up while it waits gives up its answer (`given` is then set), so
  // work queued for it can be skipped.
  bool droppedWhenTheClientLeaves = false;
  void give(Reply r) {
    if (!given.exchange(true)) send(std::move(r));
  }
};

// Lets a reply that ends on another thread (a deferred callable's) reach its connection only while
// the server runs: once it stops, the connections and their io_context may be gone.
class PostGate {
 public:
  template <class Session, class Fn>
  void post(const std::weak_ptr<Session>& weak, Fn fn) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    auto self = weak.lock();
    if (!self) return;
    auto executor = self->executor();
    net::post(executor, [self = std::move(self), fn = std::move(fn)]() mutable { fn(*self); });
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

Reply jsonReply(const json& value, http::status status = http::status::ok) {
  Reply r;
  r.status = status;
  r.body = value.dump();
  return r;
}

Reply errorReply(const ApiError& e) {
  json err{{"code", e.code()}, {"message", e.what()}};
  if (!e.details().is_null()) err["details"] = e.details();
  return jsonReply(json{{"error", std::move(err)}}, static_cast<http::status>(httpStatusFor(e.code())));
}

// The callable wire form of an error: {"error": {"status", "message", "details"?}}.
Reply callableStatusReply(const std::string& code, const std::string& message, const json& details) {
  json err{{"status", callableStatusFor(code)}, {"message", message}};
  if (!details.is_null()) err["details"] = details;
  return jsonReply(json{{"error", std::move(err)}},
                   static_cast<http::status>(httpStatusFor(callableStatusFor(code) == "INTERNAL" ? "internal" : code)));
}

// The answer of callable `name`: {"result": run()}, or its failure.
Reply callableOutcome(const std::string& name, const std::function<json()>& run) {
  try {
    return jsonReply(json{{"result", run()}});
  } catch (const ApiError& e) {
    std::string status = callableStatusFor(e.code());
    return callableStatusReply(status == "INTERNAL" ? "internal" : e.code(), e.what(), e.details());
  } catch (const std::exception& e) {
    std::cerr << "tessivane-backend: function " << name << " failed: " << e.what() << "\n";
    return callableStatusReply("internal", "INTERNAL", nullptr);
  }
}

bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      auto hexv = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = hexv(in[i + 1]), lo = hexv(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      char d = static_cast<char>(hi * 16 + lo);
      if (d == '\0') return false;
      out.push_back(d);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= q.size() && !q.empty()) {
    auto amp = q.find('&', pos);
    auto pair = q.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    auto eq = pair.find('=');
    std::string k, v;
    if (percentDecode(pair.substr(0, eq), k, true) &&
        (eq == std::string_view::npos || percentDecode(pair.substr(eq + 1), v, true))) {
      out[k] = v;
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::vector<std::string> splitTarget(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 1;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    out.emplace_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

json parseBody(const Request& req) {
  json body = parseJsonInput(req.body());
  if (body.is_discarded() || !body.is_object()) throw ApiError("invalid-argument", "The request body must be a JSON object");
  return body;
}

// One line of a JSON-lines file in a single append, so a kill never glues two lines together. A
// line torn by an earlier kill is ended first, and stays on its own for readers to skip.
void appendLine(const std::filesystem::path& file, std::mutex& mutex, std::string line) {
  line.push_back('\n');
  std::lock_guard lock(mutex);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + file.string());
  struct stat info {};
  char last = '\n';
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    int rd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (rd >= 0) {
      if (::pread(rd, &last, 1, info.st_size - 1) != 1) last = '\n';
      ::close(rd);
    }
  }
  if (last != '\n') line.insert(line.begin(), '\n');
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + file.string());
}

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A stored object's download: the uploader chose its type and bytes, so it must never run as a page
// of the API's origin. Inert types are shown inline, everything else is an attachment, and the
// answer is sandboxed and never sniffed.
void serveStoredObject(Reply& r, const std::string& storedType, const std::string& objectPath) {
  r.contentType = servedContentType(storedType);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Content-Security-Policy", std::string(kServedFilePolicy));
  r.headers.emplace_back("Content-Disposition",
                         servedDisposition(storedType, objectPath.substr(objectPath.rfind('/') + 1)));
}

// A browser's origin on this machine ("http://127.0.0.1:5173").
bool isLoopbackOrigin(std::string_view origin) {
  constexpr std::string_view scheme = "http://";
  return origin.substr(0, scheme.size()) == scheme && isLoopbackAuthority(origin.substr(scheme.size()));
}

// "http://" and a loopback host, with an optional port: the address is parsed, not compared by
// its beginning, so user information ("http://127.0.0.1:@elsewhere/") cannot name another host.
bool isLoopbackRedirect(const std::string& uri) {
  constexpr std::string_view scheme = "http://";
  if (uri.rfind(scheme, 0) != 0 || uri.find_first_of("\r\n\"<> \\") != std::string::npos) return false;
  std::string_view rest = std::string_view(uri).substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return authority.find('@') == std::string_view::npos && isLoopbackAuthority(authority);
}

const char* providerTitle(const std::string& p) {
  if (p == "apple.com") return "Apple";
  if (p == "google.com") return "Google";
  return "Microsoft";
}

}  // namespace

}  // namespace tess::backend

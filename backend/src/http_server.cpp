// The HTTP and WebSocket front of the back end. All Boost.Beast code of the back end is here.
#include "crypto.hpp"
#include "services.hpp"
#include "video_site.hpp"
#include "tess/backend/api_error.hpp"

#include <tess/runtime/json_input.hpp>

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

// ---- routing -----------------------------------------------------------------------------------

class Router {
 public:
  explicit Router(Services& s) : s_(s) {}

  // `later` sends an answer given after handle() returned (a deferred callable's).
  Reply handle(const Request& req, std::function<void(Reply)> later = {}) {
    later_ = std::move(later);
    try {
      return route(req);
    } catch (const ApiError& e) {
      return errorReply(e);
    } catch (const json::exception&) {
      return errorReply(ApiError("invalid-argument", "Malformed request"));
    } catch (const std::exception& e) {
      std::cerr << "tessivane-backend: internal error: " << e.what() << "\n";
      return errorReply(ApiError("internal", "Internal error"));
    }
  }

  Caller authenticate(const Request& req) {
    auto it = req.find(http::field::authorization);
    if (it == req.end()) throw ApiError("unauthenticated", "The request has no id token");
    std::string_view v(it->value().data(), it->value().size());
    if (v.rfind("Bearer ", 0) != 0) throw ApiError("unauthenticated", "The request has no id token");
    return s_.auth.verifyIdToken(std::string(v.substr(7)));
  }

 private:
  Reply route(const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    auto qpos = target.find('?');
    std::string_view path = target.substr(0, qpos);
    auto query = qpos == std::string_view::npos ? std::map<std::string, std::string>() : parseQuery(target.substr(qpos + 1));
    auto seg = splitTarget(path);
    auto method = req.method();
    auto is = [&](std::initializer_list<const char*> want) {
      if (seg.size() != want.size()) return false;
      std::size_t i = 0;
      for (const char* w : want) {
        if (std::string_view(w) != "*" && seg[i] != w) return false;
        ++i;
      }
      return true;
    };

    if (method == http::verb::get && is({"health"})) return jsonReply(json{{"ok", true}});
    if (!seg.empty() && seg[0] == "functions" && seg.size() == 2) return callable(req, seg[1]);
    if (!seg.empty() && seg[0] == "auth") return auth(req, seg, query);
    if (method == http::verb::post && seg.size() == 3 && seg[0] == "db") return database(req, seg[1], seg[2]);
    if (method == http::verb::get && is({"flags"})) return jsonReply(FlagsService::withBackendAddress(s_.flags.current(), s_.baseUrl));
    if (method == http::verb::get && is({"store", "lookup"})) return storeLookup(query);
    if (method == http::verb::get && is({"ip-country"})) return ipCountry();
    if (method == http::verb::get && !seg.empty() && seg[0] == "video-site") return videoSite(seg, query);
    if (method == http::verb::post && is({"events"})) return eventLogger(req, query);
    if (method == http::verb::put && seg.size() == 3 && seg[0] == "r2") return part(req, seg, query);
    if (!seg.empty() && seg[0] == "storage") return storage(req, seg, query);
    if (method == http::verb::get && seg.size() == 3 && seg[0] == "web") return webPage(seg[1], seg[2]);
    if (!seg.empty() && (method == http::verb::get || method == http::verb::post)) {
      if (auto pages = s_.callables.findPages(seg[0])) return page(req, pages, std::string(path), query);
    }
    throw ApiError("not-found", "No such endpoint");
  }

  // GET /web/<prefix>/<rest>: a page of the web app; it never says why a page is missing. The
  // page is made on the page threads and sent when ready, so no request thread renders it; when
  // they have too much to do the visitor is asked to come back.
  Reply webPage(const std::string& prefix, const std::string& rest) {
    auto route = s_.callables.findWebPage(prefix);
    if (!route || !later_) return webPageReply(route ? renderWebPage(route, rest) : WebPage{});
    auto answer = std::make_shared<DeferredAnswer>();
    answer->send = later_;
    const bool taken = s_.pageRenders.submit([answer, route, rest] { answer->give(webPageReply(renderWebPage(route, rest))); });
    if (!taken) {
      return webPageReply(WebPage{503, "<!doctype html><meta charset=utf-8><title>Tessivane</title>"
                                       "<p>Too many pages are being prepared. Please try again in a moment.</p>"});
    }
    Reply r;
    r.deferred = answer;
    r.deadlineSeconds = 30;
    return r;
  }

  static WebPage renderWebPage(const WebPageRoute& route, const std::string& rest) {
    try {
      return route(rest);
    } catch (const std::exception&) {
      return WebPage{};
    }
  }

  static Reply webPageReply(WebPage page) {
    Reply r;
    r.contentType = "text/html; charset=utf-8";
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    if (page.html.empty()) page = WebPage{404, "<!doctype html><meta charset=utf-8><title>Tessivane</title><p>This page is not available.</p>"};
    r.status = static_cast<http::status>(page.status);
    r.body = std::move(page.html);
    return r;
  }

  // GET /store/lookup?bundleId=B: {"resultCount", "results": [{"bundleId", "version"}]} from
  // store_version.json ({"<bundle id>": "<version>"}); a missing or unreadable file, or an unknown
  // bundle id, gives no results.
  // A page of a service's own: its reply as given, a redirect when it names a location.
  Reply page(const Request& req, const PageRoute& route, std::string path, std::map<std::string, std::string> query) {
    PageRequest pr;
    pr.method = req.method() == http::verb::post ? "POST" : "GET";
    pr.path = std::move(path);
    pr.query = std::move(query);
    if (req.method() == http::verb::post) pr.form = parseQuery(req.body());
    if (auto cookie = req.find(http::field::cookie); cookie != req.end()) {
      std::string_view all(cookie->value().data(), cookie->value().size());
      std::size_t pos = 0;
      while (pos < all.size()) {
        auto end = all.find(';', pos);
        auto pair = all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (auto eq = pair.find('='); eq != std::string_view::npos) pr.cookies[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        pos = end + 1;
      }
    }
    PageReply answer = route(pr);
    Reply r;
    r.status = static_cast<http::status>(answer.status);
    r.contentType = answer.contentType;
    r.body = std::move(answer.body);
    r.headers.emplace_back("Cache-Control", "no-store");
    if (!answer.location.empty()) r.headers.emplace_back("Location", answer.location);
    for (auto& h : answer.headers) r.headers.push_back(std::move(h));
    return r;
  }

  Reply storeLookup(const std::map<std::string, std::string>& query) {
    auto bundle = query.find("bundleId");
    if (bundle == query.end() || bundle->second.empty()) throw ApiError("invalid-argument", "bundleId is required");
    json results = json::array();
    if (std::ifstream in(s_.storeVersionFile); in) {
      json table = parseJsonInput(std::string(std::istreambuf_iterator<char>(in), {}));
      if (table.is_object()) {
        auto it = table.find(bundle->second);
        if (it != table.end() && it->is_string()) results.push_back(json{{"bundleId", bundle->second}, {"version", *it}});
      }
    }
    return jsonReply(json{{"resultCount", results.size()}, {"results", results}});
  }

  // GET /ip-country: the IP-to-country lookup of this machine, {"countryCode"} from
  // ip_country.json ({"countryCode": "DE"}, read on every request); "NA" (no answer) when the
  // file is missing or holds no two-letter code.
  Reply ipCountry() {
    std::string code = "NA";
    if (std::ifstream in(s_.ipCountryFile); in) {
      json setting = parseJsonInput(std::string(std::istreambuf_iterator<char>(in), {}));
      if (setting.is_object()) {
        auto it = setting.find("countryCode");
        if (it != setting.end() && it->is_string() && it->get<std::string>().size() == 2) {
          std::string text = it->get<std::string>();
          if (std::isalpha(static_cast<unsigned char>(text[0])) && std::isalpha(static_cast<unsigned char>(text[1]))) {
            for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            code = text;
          }
        }
      }
    }
    return jsonReply(json{{"countryCode", code}});
  }

  // The video site, from the records in video_site/:
  //   GET /video-site/videos/<id>: the record of <id>.json with its "id";
  //   GET /video-site/vi/<id>/hqdefault.jpg: the thumbnail <id>.jpg;
  //   GET /video-site/oembed?url=<watch address with v=<id>>&format=json: 200 when the record exists;
  //   GET /video-site/streams/<id>: the audio-only streams {"audio_only": [{"url", "container",
  //     "bitrate", "is_default_track"}]} (video_site.hpp);
  //   GET /video-site/audio/<file>: a stream's audio file.
  // An id that is not a plain id, or has no record, is not found.
  Reply videoSite(const std::vector<std::string>& seg, const std::map<std::string, std::string>& query) {
    auto plainId = [](const std::string& id) {
      return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
      });
    };
    // Files are opened inside the folder without following links, so a record or thumbnail that
    // is a link to a file elsewhere (the data folder's keys) is not found.
    auto record = [&](const std::string& id) -> std::optional<json> {
      if (!plainId(id)) return std::nullopt;
      auto file = openInFolder(s_.videoSiteDir, id + ".json");
      if (!file) return std::nullopt;
      json value = parseJsonInput(readOpenFile(*file, kJsonBodyLimit));
      if (!value.is_object()) return std::nullopt;
      value["id"] = id;
      return value;
    };
    const ApiError missing("not-found", "This video is unavailable");
    if (seg.size() == 3 && seg[1] == "videos") {
      if (auto r = record(seg[2])) return jsonReply(*r);
      throw missing;
    }
    if (seg.size() == 4 && seg[1] == "vi" && seg[3] == "hqdefault.jpg" && plainId(seg[2])) {
      auto file = openInFolder(s_.videoSiteDir, seg[2] + ".jpg");
      if (!file) throw missing;
      Reply r;
      r.contentType = "image/jpeg";
      r.file = file;
      return r;
    }
    if (seg.size() == 3 && seg[1] == "streams") {
      auto r = record(seg[2]);
      if (!r) throw missing;
      json streams = json::array();
      for (const auto& s : videoSiteAudioStreams(s_.videoSiteDir, seg[2], *r)) {
        streams.push_back(json{{"url", "/video-site/audio/" + s.fileName},
                               {"container", s.container},
                               {"bitrate", s.bitrate},
                               {"is_default_track", s.defaultTrack ? json(*s.defaultTrack) : json()}});
      }
      return jsonReply(json{{"audio_only", std::move(streams)}});
    }
    if (seg.size() == 3 && seg[1] == "audio" && videoSiteAudioFile(s_.videoSiteDir, seg[2])) {
      auto file = openInFolder(s_.videoSiteDir, seg[2]);
      if (!file) throw missing;
      Reply r;
      r.contentType = videoSiteAudioContentType(seg[2]);
      r.file = file;
      return r;
    }
    if (seg.size() == 2 && seg[1] == "oembed") {
      auto url = query.find("url");
      std::string id;
      if (url != query.end()) {
        if (auto q = url->second.find('?'); q != std::string::npos) {
          auto params = parseQuery(std::string_view(url->second).substr(q + 1));
          if (auto v = params.find("v"); v != params.end()) id = v->second;
        }
      }
      if (auto r = record(id)) {
        return jsonReply(json{{"type", "video"}, {"title", r->value("title", "")}, {"author_name", r->value("author", "")}});
      }
      throw missing;
    }
    throw ApiError("not-found", "No such endpoint");
  }

  // POST /events?appname=A: the event logger's intake; each event (a JSON object) becomes one
  // line {"time", "appname", "event"} of events.jsonl. The access key is not kept.
  Reply eventLogger(const Request& req, const std::map<std::string, std::string>& query) {
    json event = parseBody(req);
    auto app = query.find("appname");
    json line{{"time", std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()},
              {"appname", app == query.end() ? json() : json(app->second)},
              {"event", std::move(event)}};
    appendLine(s_.eventsFile, s_.eventsMutex, line.dump());
    return jsonReply(json::object());
  }

  Reply callable(const Request& req, const std::string& encodedName) {
    std::string name;
    if (!percentDecode(encodedName, name, false)) name.clear();
    const auto& statusReply = callableStatusReply;
    if (req.method() != http::verb::post) return statusReply("invalid-argument", "Callables are called with POST", nullptr);
    auto entry = s_.callables.find(name);
    if (!entry) return statusReply("not-found", "No function named \"" + name + "\"", nullptr);
    Caller caller;
    if (req.find(http::field::authorization) != req.end() || !entry->options.allowUnauthenticated) {
      try {
        caller = authenticate(req);
      } catch (const ApiError& e) {
        return statusReply("unauthenticated", e.what(), nullptr);
      }
    }
    json body = parseJsonInput(req.body());
    if (body.is_discarded() || !body.is_object() || !body.contains("data")) {
      return statusReply("invalid-argument", "Request body missing data field.", nullptr);
    }
    // A user id sent in the arguments must be the caller's own.
    if (body["data"].is_object()) {
      for (const char* key : {"userId", "uid", "user_id"}) {
        auto it = body["data"].find(key);
        if (it != body["data"].end() && !it->is_null() && (!it->is_string() || *it != caller.uid)) {
          return statusReply("permission-denied", "The user id does not match the signed-in user", nullptr);
        }
      }
    }
    if (!entry->deferred) return callableOutcome(name, [&] { return entry->handler(caller, body["data"]); });
    if (!later_) return statusReply("unavailable", "This function answers on a connection only", nullptr);
    // The handler starts the work and returns; the reply (or a failure of the handler itself)
    // is sent by the connection when it is given.
    auto answer = std::make_shared<DeferredAnswer>();
    answer->send = later_;
    CallableReply reply = [answer, name](json result, std::exception_ptr error) {
      answer->give(callableOutcome(name, [&]() -> json {
        if (error) std::rethrow_exception(error);
        return std::move(result);
      }));
    };
    try {
      entry->deferred(caller, body["data"], reply);
    } catch (...) {
      reply(json(), std::current_exception());
    }
    Reply r;
    r.deferred = answer;
    r.deadlineSeconds = entry->deadlineSeconds;
    return r;
  }

  Reply auth(const Request& req, const std::vector<std::string>& seg, const std::map<std::string, std::string>& query) {
    auto method = req.method();
    std::string op = seg.size() >= 2 ? seg[1] : "";
    if (method == http::verb::post && seg.size() == 2) {
      if (op == "anonymous") return jsonReply(s_.auth.signInAnonymously());
      if (op == "sign-in") return jsonReply(s_.auth.signIn(parseBody(req).value("credential", json())));
      if (op == "token") return jsonReply(s_.auth.refresh(parseBody(req).value("refreshToken", "")));
      if (op == "sign-out") {
        s_.auth.signOut(parseBody(req).value("refreshToken", ""));
        return jsonReply(json::object());
      }
      if (op == "link") return jsonReply(s_.auth.link(authenticate(req), parseBody(req).value("credential", json())));
      if (op == "update-profile") {
        Caller c = authenticate(req);
        return jsonReply(s_.auth.updateProfile(c, parseBody(req)));
      }
      if (op == "reauthenticate") {
        return jsonReply(s_.auth.reauthenticate(authenticate(req), parseBody(req).value("credential", json())));
      }
      if (op == "unlink") {
        Caller c = authenticate(req);
        json body = parseBody(req);
        if (!body.contains("providerId") || !body["providerId"].is_string()) {
          throw ApiError("invalid-argument", "\"providerId\" is required");
        }
        return jsonReply(s_.auth.unlink(c, body["providerId"].get<std::string>()));
      }
      if (op == "delete") {
        Caller caller = authenticate(req);
        s_.auth.deleteUser(caller);
        s_.docs.dropListenersOf(caller.uid);
        s_.storage.forgetUser(caller.uid);
        for (const auto& purge : s_.callables.userDeleted()) purge(caller.uid);
        return jsonReply(json::object());
      }
    }
    if (method == http::verb::post && seg.size() == 3 && op == "email-link" && seg[2] == "send") {
      return jsonReply(s_.auth.sendSignInLink(parseBody(req), s_.baseUrl));
    }
    if (method == http::verb::get && seg.size() == 2 && op == "user") return jsonReply(s_.auth.user(authenticate(req)));
    if (method == http::verb::get && seg.size() == 2 && op == "action") {
      Reply r;
      r.contentType = "text/html; charset=utf-8";
      r.body = "<!doctype html><title>Tessivane sign-in</title><p>Open this link in Tessivane to finish signing in.</p>";
      return r;
    }
    if (seg.size() >= 3 && op == "test-identity") {
      const std::string& provider = seg[2];
      if (provider != "apple.com" && provider != "google.com" && provider != "microsoft.com") {
        throw ApiError("not-found", "Unknown identity provider");
      }
      if (method == http::verb::post && seg.size() == 4 && seg[3] == "token") {
        json body = parseBody(req);
        return jsonReply(s_.auth.issueTestIdentity(provider, body.value("email", ""), body.value("name", "")));
      }
      if (seg.size() == 3 && method == http::verb::get) {
        auto get = [&](const char* k) {
          auto it = query.find(k);
          return it == query.end() ? std::string() : it->second;
        };
        Reply r;
        r.contentType = "text/html; charset=utf-8";
        r.body = std::string("<!doctype html><meta charset=utf-8><title>Sign in with ") + providerTitle(provider) +
                 " (local test identity)</title><h1>" + providerTitle(provider) +
                 " test identity</h1><p>This local page stands in for the provider's sign-in.</p>"
                 "<form method=post><label>E-mail <input name=email type=email required></label><br>"
                 "<label>Name <input name=name></label><br><input type=hidden name=redirect_uri value=\"" +
                 htmlEscape(get("redirect_uri")) + "\"><input type=hidden name=state value=\"" + htmlEscape(get("state")) +
                 "\"><button type=submit>Continue</button></form>";
        return r;
      }
      if (seg.size() == 3 && method == http::verb::post) {
        auto form = parseQuery(req.body());
        json identity = s_.auth.issueTestIdentity(provider, form["email"], form["name"]);
        const std::string& redirect = form["redirect_uri"];
        if (!redirect.empty()) {
          if (!isLoopbackRedirect(redirect)) throw ApiError("invalid-argument", "The return address must be on this machine");
          Reply r;
          r.status = http::status::found;
          r.contentType = "text/plain";
          r.headers.emplace_back("Location", redirect + "#id_token=" + identity["idToken"].get<std::string>() +
                                                 "&access_token=" + identity["accessToken"].get<std::string>() +
                                                 "&provider_id=" + provider + "&state=" + percentEncode(form["state"]));
          return r;
        }
        Reply r;
        r.contentType = "text/html; charset=utf-8";
        r.body = "<!doctype html><meta charset=utf-8><title>Signed in</title><p>Identity token:</p><textarea readonly "
                 "id=token cols=80 rows=6>" +
                 htmlEscape(identity["idToken"].get<std::string>()) + "</textarea>";
        return r;
      }
    }
    throw ApiError("not-found", "No such endpoint");
  }

  Reply database(const Request& req, const std::string& database, const std::string& op) {
    if (database != "(default)" && database != "velmoro") throw ApiError("not-found", "No database named " + database);
    Caller caller = authenticate(req);
    json body = parseBody(req);
    if (op == "get") {
      if (!body.contains("path") || !body["path"].is_string()) throw ApiError("invalid-argument", "\"path\" is required");
      return jsonReply(s_.docs.getFor(caller, database, body["path"].get<std::string>()));
    }
    if (op == "query") return jsonReply(s_.docs.queryFor(caller, database, body.value("query", json())));
    if (op == "count") return jsonReply(json{{"count", s_.docs.countFor(caller, database, body.value("query", json()))}});
    if (op == "commit") return jsonReply(s_.docs.commitFor(caller, database, body));
    throw ApiError("not-found", "No such endpoint");
  }

  Reply part(const Request& req, const std::vector<std::string>& seg, const std::map<std::string, std::string>& query) {
    std::int64_t number = 0;
    try {
      std::size_t used = 0;
      number = std::stoll(seg[2], &used);
      if (used != seg[2].size()) throw ApiError("invalid-argument", "Invalid part number");
    } catch (const std::logic_error&) {
      throw ApiError("invalid-argument", "Invalid part number");
    }
    auto get = [&](const char* k) {
      auto it = query.find(k);
      return it == query.end() ? std::string() : it->second;
    };
    std::string etag = s_.storage.putPart(seg[1], number, get("expires"), get("signature"), req.body());
    Reply r;
    r.headers.emplace_back("ETag", etag);
    r.contentType = "text/plain";
    return r;
  }

  Reply storage(const Request& req, const std::vector<std::string>& seg, const std::map<std::string, std::string>& query) {
    auto method = req.method();
    auto get = [&](const char* k) {
      auto it = query.find(k);
      return it == query.end() ? std::string() : it->second;
    };
    // /storage/v0/uploads/{id}
    if (seg.size() == 4 && seg[1] == "v0" && seg[2] == "uploads") {
      Caller caller = authenticate(req);
      const std::string& id = seg[3];
      if (method == http::verb::put) {
        std::int64_t offset = -1;
        try {
          offset = std::stoll(get("offset"));
        } catch (const std::logic_error&) {
          throw ApiError("invalid-argument", "\"offset\" is required");
        }
        return jsonReply(s_.storage.appendResumable(caller, id, offset, req.body()));
      }
      if (method == http::verb::get) return jsonReply(s_.storage.resumableStatus(caller, id));
      if (method == http::verb::delete_) {
        s_.storage.cancelResumable(caller, id);
        return jsonReply(json::object());
      }
    }
    if (seg.size() >= 4 && seg[1] == "v0" && seg[2] == "b") {
      std::string bucket;
      if (!percentDecode(seg[3], bucket, false)) throw ApiError("invalid-argument", "Invalid bucket");
      // /storage/v0/b/{bucket}/uploads
      if (seg.size() == 5 && seg[4] == "uploads" && method == http::verb::post) {
        return jsonReply(s_.storage.startResumable(authenticate(req), bucket, parseBody(req)));
      }
      // /storage/v0/b/{bucket}/o?name=
      if (seg.size() == 5 && seg[4] == "o" && method == http::verb::post) {
        Caller caller = authenticate(req);
        json metadata = json::object();
        if (auto it = req.find("X-Object-Metadata"); it != req.end()) {
          metadata = parseJsonInput(std::string_view(it->value().data(), it->value().size()));
          if (metadata.is_discarded()) throw ApiError("invalid-argument", "Malformed object metadata");
        }
        std::string type(req[http::field::content_type]);
        return jsonReply(s_.storage.upload(caller, bucket, get("name"), req.body(), type, metadata));
      }
      // /storage/v0/b/{bucket}/o/{path}
      if (seg.size() == 6 && seg[4] == "o") {
        std::string objectPath;
        if (!percentDecode(seg[5], objectPath, false)) throw ApiError("invalid-argument", "Invalid object path");
        validateObjectPath(objectPath);
        if (method == http::verb::get && get("alt") == "media") {
          auto o = s_.storage.download(bucket, objectPath, get("token"));
          if (!o) throw ApiError("unauthorized", "User does not have permission to access this object.");
          Reply r;
          r.contentType = o->contentType;
          r.file = openInFolder(o->file.parent_path(), o->file.filename().string());
          if (!r.file) throw ApiError("object-not-found", "No object exists at the desired reference.");
          return r;
        }
        Caller caller = authenticate(req);
        if (method == http::verb::get) return jsonReply(s_.storage.metadata(caller, bucket, objectPath));
        if (method == http::verb::delete_) {
          s_.storage.removeFor(caller, bucket, objectPath);
          return jsonReply(json::object());
        }
      }
    }
    throw ApiError("not-found", "No such endpoint");
  }

  Services& s_;
  std::function<void(Reply)> later_;
};

std::uint64_t bodyLimitFor(const http::request_parser<http::string_body>& parser) {
  std::string_view target(parser.get().target().data(), parser.get().target().size());
  if (target.rfind("/r2/", 0) == 0 || target.rfind("/storage/v0/uploads/", 0) == 0 ||
      (target.rfind("/storage/v0/b/", 0) == 0 && target.find("/o?") != std::string_view::npos)) {
    return kDataBodyLimit;
  }
  return kJsonBodyLimit;
}

// ---- connections ---------------------------------------------------------------------------------

// The open connections, capped below the descriptor limit so that a flood of idle ones cannot lock
// everyone out: at the cap, the connection that has waited longest for a request head is closed.
class ConnectionBook {
 public:
  ConnectionBook() {
    rlimit limit{};
    std::size_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<std::size_t>(limit.rlim_cur) : 1024;
    // Room for the database, objects being read or written, and the process's own files.
    cap_ = std::max<std::size_t>(16, std::min<std::size_t>(files - std::min<std::size_t>(files / 4, 256), 1u << 16));
  }
  std::size_t cap() const { return cap_; }
  bool full() const { return open_ >= cap_; }
  void opened() { ++open_; }
  void closed() { --open_; }
  // A connection waiting for a request head, and how to close it; the ticket for done().
  std::uint64_t waiting(std::function<void()> close) {
    std::lock_guard lock(mutex_);
    waiting_.emplace(++next_, std::move(close));
    return next_;
  }
  void done(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    waiting_.erase(ticket);
  }
  // Closes the idlest connection; false when none is waiting.
  bool shedIdlest() {
    std::function<void()> close;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      close = std::move(waiting_.begin()->second);
      waiting_.erase(waiting_.begin());
    }
    close();
    return true;
  }

 private:
  std::size_t cap_ = 1024;
  std::atomic<std::size_t> open_{0};
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiting_;  // oldest first
};

// Counts a connection while it lives.
class Counted {
 public:
  explicit Counted(ConnectionBook& book) : book_(book) { book_.opened(); }
  ~Counted() { book_.closed(); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ConnectionBook& book() { return book_; }

 private:
  ConnectionBook& book_;
};

// A request head must arrive within this time (also between the requests of a kept connection).
constexpr std::chrono::seconds kHeaderTimeout{10};

// ---- WebSocket sessions --------------------------------------------------------------------------

class WsSession : public ListenerSink, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, Services& services, ConnectionBook& book)
      : counted_(book), ws_(std::move(socket)), services_(services), router_(services) {}

  void start(Request req) {
    ws_.read_message_max(kJsonBodyLimit);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    if (auto it = req.find(http::field::authorization); it != req.end()) {
      try {
        caller_ = router_.authenticate(req);
        token_ = std::string(it->value().substr(7));
      } catch (const ApiError&) {
        // The first message may still authenticate.
      }
    }
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

  void deliver(std::string message) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
      self->queued_ += m.size();
      self->queue_.push_back(std::move(m));
      if (self->queued_ > kWsQueueLimit) {
        self->closed_ = true;
        beast::get_lowest_layer(self->ws_).close();
        return;
      }
      ++self->delivered_;
      if (self->queue_.size() == 1) self->write();
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->onMessage(text);
      // The next message is read once the answers to this one are written: a client that sends
      // several listens at once gets each snapshot as soon as it is made, not after the queries of
      // all the messages behind it (which keep this strand busy and the writes waiting). The
      // answers' deliver() calls were posted before this.
      net::post(self->ws_.get_executor(), [self] {
        self->readAfter_ = self->delivered_;
        self->readWhenWritten();
      });
    });
  }

  void readWhenWritten() {
    if (closed_ || written_ < readAfter_) return;  // write() calls again as it finishes
    readAfter_ = std::numeric_limits<std::uint64_t>::max();
    read();
  }

  void write() {
    if (closed_) return;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->queued_ -= self->queue_.front().size();
      self->queue_.pop_front();
      ++self->written_;
      if (!self->queue_.empty()) self->write();
      self->readWhenWritten();
    });
  }

  void close() {
    if (!closed_) {
      closed_ = true;
    }
    services_.docs.removeSink(this);
  }

  void sendError(const json& id, const std::string& code, const std::string& message) {
    deliver(json{{"type", "error"}, {"id", id}, {"code", code}, {"message", message}}.dump());
  }

  void onMessage(const std::string& text) {
    json msg = parseJsonInput(text);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("op") || !msg["op"].is_string()) {
      sendError(nullptr, "invalid-argument", "Messages are JSON objects with \"op\"");
      return;
    }
    std::string op = msg["op"].get<std::string>();
    json id = msg.value("id", json());
    try {
      if (op == "auth") {
        if (!msg.contains("token") || !msg["token"].is_string()) throw ApiError("invalid-argument", "\"token\" is required");
        Caller next = services_.auth.verifyIdToken(msg["token"].get<std::string>());
        if (caller_ && caller_->uid != next.uid) services_.docs.removeSink(this);
        caller_ = next;
        token_ = msg["token"].get<std::string>();
        deliver(json{{"type", "auth"}, {"id", id}, {"uid", next.uid}}.dump());
        return;
      }
      if (!id.is_number_integer()) throw ApiError("invalid-argument", "\"id\" must be an integer");
      std::int64_t lid = id.get<std::int64_t>();
      if (op == "unlisten") {
        services_.docs.unlisten(this, lid);
        return;
      }
      if (!caller_) throw ApiError("unauthenticated", "Send an id token first");
      try {
        // The account may be gone, or the token expired, since it was sent.
        caller_ = services_.auth.verifyIdToken(token_);
      } catch (const ApiError&) {
        services_.docs.removeSink(this);
        caller_.reset();
        throw;
      }
      std::string database = msg.value("database", std::string("(default)"));
      if (database != "(default)" && database != "velmoro") throw ApiError("not-found", "No database named " + database);
      if (op == "listen") {
        if (msg.contains("document")) {
          if (!msg["document"].is_string()) throw ApiError("invalid-argument", "\"document\" must be a path");
          services_.docs.listenDocument(*caller_, shared_from_this(), lid, database, msg["document"].get<std::string>());
        } else {
          services_.docs.listenQuery(*caller_, shared_from_this(), lid, database, msg.value("query", json()));
        }
        return;
      }
      throw ApiError("invalid-argument", "Unknown op \"" + op + "\"");
    } catch (const ApiError& e) {
      sendError(id, e.code(), e.what());
    } catch (const std::exception& e) {
      sendError(id, "internal", "Internal error");
    }
  }

  Counted counted_;
  websocket::stream<beast::tcp_stream> ws_;
  Services& services_;
  Router router_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  // Messages queued and written so far; the next message is read once `readAfter_` are written.
  std::uint64_t delivered_ = 0, written_ = 0;
  std::uint64_t readAfter_ = std::numeric_limits<std::uint64_t>::max();
  bool closed_ = false;
  std::optional<Caller> caller_;
  std::string token_;  // the id token behind caller_
};

// ---- HTTP sessions -------------------------------------------------------------------------------

// Part bodies are read into blocks of StorageService::kPartBlock bytes. A few blocks are kept for
// the next parts rather than freed and faulted in again.
class BlockPool {
 public:
  std::unique_ptr<char[]> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto block = std::move(free_.back());
        free_.pop_back();
        return block;
      }
    }
    return std::unique_ptr<char[]>(new char[StorageService::kPartBlock]);
  }
  void give(std::unique_ptr<char[]> block) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kKept) free_.push_back(std::move(block));
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> free_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Services& services, net::io_context& ioc, BlockPool& blocks, ConnectionBook& book,
              std::shared_ptr<PostGate> gate)
      : counted_(book),
        stream_(std::move(socket)),
        services_(services),
        router_(services),
        ioc_(ioc),
        blocks_(blocks),
        gate_(std::move(gate)) {}
  auto executor() { return stream_.get_executor(); }
  ~HttpSession() { stopWaiting(); }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(kDataBodyLimit);
    stream_.expires_after(kHeaderTimeout);
    std::weak_ptr<HttpSession> weak = shared_from_this();
    ticket_ = counted_.book().waiting([weak] {
      if (auto self = weak.lock()) {
        net::post(self->stream_.get_executor(), [self] { self->stream_.socket().close(); });
      }
    });
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->stopWaiting();
      if (ec == http::error::body_limit) return self->refuseOversized();
      if (ec) return self->shutdown();
      // Only requests that name this machine: a page elsewhere whose name was pointed here (DNS
      // rebinding) names its own host, and a browser's socket names the page's origin.
      const auto& head = self->parser_->get();
      auto origin = head.find(http::field::origin);
      if (!isLoopbackAuthority(std::string_view(head[http::field::host].data(), head[http::field::host].size())) ||
          (origin != head.end() && !isLoopbackOrigin(std::string_view(origin->value().data(), origin->value().size())))) {
        self->keepAlive_ = false;
        return self->send(errorReply(ApiError("permission-denied", "This server answers only to this machine")),
                          head.version());
      }
      // The parser checks a declared length only while reading the header, so check it here for
      // the route's own limit; the limit still bounds chunked bodies.
      std::uint64_t limit = bodyLimitFor(*self->parser_);
      if (self->parser_->content_length() && *self->parser_->content_length() > limit) return self->refuseOversized();
      self->parser_->body_limit(limit);
      std::string_view target(self->parser_->get().target().data(), self->parser_->get().target().size());
      if (self->parser_->get().method() == http::verb::put && target.rfind("/r2/", 0) == 0 &&
          self->parser_->content_length()) {
        return self->streamPart(static_cast<std::size_t>(*self->parser_->content_length()));
      }
      if (limit == kDataBodyLimit && self->parser_->content_length() && !self->parser_->chunked()) {
        return self->readLargeBody(static_cast<std::size_t>(*self->parser_->content_length()));
      }
      if (websocket::is_upgrade(self->parser_->get())) {
        std::string_view path(self->parser_->get().target().data(), self->parser_->get().target().size());
        if (!self->parser_->is_done()) return self->shutdown();
        if (auto route = self->services_.callables.findWebSocket(std::string(path.substr(0, path.find('?'))))) {
          self->stream_.expires_never();
          try {
            route(std::make_unique<WebSocketUpgrade>(WebSocketUpgrade{
                self->stream_.release_socket(), self->parser_->release(), std::make_shared<Counted>(self->counted_.book())}));
          } catch (...) {
            // A route that fails ends its own connection (its socket went with the upgrade), never the server.
          }
          return;
        }
        if (path.substr(0, path.find('?')) != "/ws") return self->shutdown();
        self->stream_.expires_never();
        auto ws = std::make_shared<WsSession>(self->stream_.release_socket(), self->services_, self->counted_.book());
        ws->start(self->parser_->release());
        return;
      }
      self->readBody();
    });
  }

  // A part PUT goes to disk as it arrives; its address and size are checked before any byte is read.
  // The session's strand reads the body block by block from the socket while other threads of the
  // pool hash the blocks already read and write them into place.
  struct PartStream {
    explicit PartStream(BlockPool& p) : pool(p) {}
    ~PartStream() {
      for (auto& b : buffers) {
        if (b) pool.give(std::move(b));
      }
    }
    BlockPool& pool;
    StorageService::PartWrite part;
    std::size_t length = 0;  // of the body
    std::size_t next = 0;    // the block being read
    std::size_t filled = 0;  // bytes of it already in `current`
    std::size_t current = 0;
    std::vector<std::unique_ptr<char[]>> buffers;
    std::vector<bool> busy;  // a job still reads the buffer
    int jobs = 0;
    bool reading = false;
    bool dropped = false;  // the connection failed
    bool ended = false;
    std::exception_ptr error;  // the first failure of a job
    unsigned version = 11;
    std::optional<crypto::Sha256> tail;  // of the last block, as its bytes come in
    std::size_t blocks() const { return (length + StorageService::kPartBlock - 1) / StorageService::kPartBlock; }
    std::size_t blockLength(std::size_t i) const {
      return std::min(StorageService::kPartBlock, length - i * StorageService::kPartBlock);
    }
  };
  // A whole part at the usual 8 MiB: the socket is read on while the blocks before are hashed.
  static constexpr std::size_t kPartBuffers = 8;
  // The last block is read in steps of this size.
  static constexpr std::size_t kTailStep = 128 * 1024;

  void streamPart(std::size_t length) {
    Request head = parser_->release();
    keepAlive_ = head.keep_alive();
    std::string_view target(head.target().data(), head.target().size());
    auto qpos = target.find('?');
    auto seg = splitTarget(target.substr(0, qpos));
    auto query = qpos == std::string_view::npos ? std::map<std::string, std::string>() : parseQuery(target.substr(qpos + 1));
    if (bodyCannotArrive(length - std::min(length, buffer_.size()))) return shutdown();
    auto ps = std::make_shared<PartStream>(blocks_);
    try {
      if (seg.size() != 3) throw ApiError("not-found", "No such endpoint");
      std::size_t used = 0;
      std::int64_t number = 0;
      try {
        number = std::stoll(seg[2], &used);
      } catch (const std::logic_error&) {
      }
      if (used == 0 || used != seg[2].size()) throw ApiError("invalid-argument", "Invalid part number");
      ps->part = services_.storage.beginPart(seg[1], number, query["expires"], query["signature"], static_cast<std::int64_t>(length));
    } catch (const ApiError& e) {
      keepAlive_ = false;
      return send(errorReply(e), head.version());
    }
    ps->length = length;
    ps->version = head.version();
    ps->buffers.resize(kPartBuffers);
    ps->busy.assign(kPartBuffers, false);
    // Body bytes read along with the header start the first blocks.
    std::size_t have = std::min(length, buffer_.size());
    while (have > 0 && takeBuffer(*ps)) {
      std::size_t n = std::min(have, ps->blockLength(ps->next) - ps->filled);
      net::buffer_copy(net::buffer(ps->buffers[ps->current].get() + ps->filled, n), buffer_.data());
      buffer_.consume(n);
      have -= n;
      blockRead(ps, n);
    }
    if (have > 0) {  // more than the buffers hold: cannot happen with a 16 KiB header limit
      keepAlive_ = false;
      ps->error = std::make_exception_ptr(ApiError("invalid-argument", "Malformed request"));
    }
    pumpPart(ps);
  }

  // The client has already ended the connection and the rest of the body is not waiting in the
  // socket: this send can never complete, so it must not displace a later send of the same part
  // (one given up by the client whose head is only read now).
  bool bodyCannotArrive(std::size_t missing) {
    int fd = stream_.socket().native_handle();
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return true;
    return static_cast<std::size_t>(std::max(queued, 0)) < missing;
  }

  // Makes `current` a buffer for the block being read; false when every buffer is in use.
  static bool takeBuffer(PartStream& ps) {
    if (ps.filled > 0) return true;
    auto free = std::find(ps.busy.begin(), ps.busy.end(), false);
    if (free == ps.busy.end()) return false;
    ps.current = static_cast<std::size_t>(free - ps.busy.begin());
    ps.busy[ps.current] = true;
    if (!ps.buffers[ps.current]) ps.buffers[ps.current] = ps.pool.take();
    return true;
  }

  // Reads the rest of the block being read, or ends the part once nothing is left to do. The last
  // block is taken from the socket at once while its bytes are already there: the reads of the
  // last steps then wait neither for the socket nor for a thread of the pool (all of them may be
  // hashing the blocks before).
  void pumpPart(const std::shared_ptr<PartStream>& ps) {
    while (true) {
      if (ps->reading || ps->ended) return;
      if (ps->dropped || ps->error || ps->next == ps->blocks()) {
        if (ps->jobs == 0) endPart(ps);
        return;
      }
      if (!takeBuffer(*ps)) return;  // a finishing job comes back here
      bool last = ps->next + 1 == ps->blocks();
      std::size_t lacking = ps->blockLength(ps->next) - ps->filled;
      char* into = ps->buffers[ps->current].get() + ps->filled;
      if (last) {
        ssize_t got = ::recv(stream_.socket().native_handle(), into, lacking, MSG_DONTWAIT);
        if (got > 0) {
          blockRead(ps, static_cast<std::size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          ps->dropped = true;  // ended or reset by the peer before the whole body came
          continue;
        }
      }
      ps->reading = true;
      // Woken once the rest of the block is there rather than for every segment that arrives. One
      // read at a time, so the mark follows what the block still lacks: a mark above the bytes
      // still to come would never wake the socket. The last block is woken for in steps, each
      // hashed and written as it comes.
      setReceiveLowWater(last ? std::min(lacking, kTailStep) : lacking);
      stream_.expires_after(std::chrono::seconds(120));
      stream_.async_read_some(net::buffer(into, lacking), [self = shared_from_this(), ps](beast::error_code ec, std::size_t got) {
        ps->reading = false;
        if (ec) {
          ps->dropped = true;
        } else {
          self->blockRead(ps, got);
        }
        self->pumpPart(ps);
      });
      return;
    }
  }

  // `n` more bytes of the block being read are in its buffer; a whole block goes to a pool thread,
  // except the last one, which is hashed and written here piece by piece.
  void blockRead(const std::shared_ptr<PartStream>& ps, std::size_t n) {
    bool last = ps->next + 1 == ps->blocks();
    if (last && !ps->error) {
      // So that the answer waits for the last few bytes only, with no hop between threads.
      if (!ps->tail) ps->tail.emplace();
      const char* bytes = ps->buffers[ps->current].get() + ps->filled;
      ps->tail->update(std::string_view(bytes, n));
      try {
        services_.storage.writePartBytes(ps->part, ps->next, ps->filled, bytes, n);
      } catch (...) {
        ps->error = std::current_exception();
      }
    }
    ps->filled += n;
    if (ps->filled < ps->blockLength(ps->next)) return;
    std::size_t index = ps->next, b = ps->current;
    ++ps->next;
    ps->filled = 0;
    if (last) {
      try {
        if (!ps->error) services_.storage.recordPartBlock(ps->part, index, ps->blockLength(index), ps->tail->finish());
      } catch (...) {
        ps->error = std::current_exception();
      }
      ps->busy[b] = false;
      return;
    }
    ++ps->jobs;
    net::post(ioc_, [self = shared_from_this(), ps, index, b] {
      std::exception_ptr failure;
      try {
        self->services_.storage.writePartBlock(ps->part, index, ps->buffers[b].get(), ps->blockLength(index));
      } catch (...) {
        failure = std::current_exception();
      }
      net::post(self->stream_.get_executor(), [self, ps, b, failure] {
        if (failure && !ps->error) ps->error = failure;
        ps->busy[b] = false;
        --ps->jobs;
        self->pumpPart(ps);
      });
    });
  }

  // SO_RCVLOWAT: readiness of the socket once this many bytes are waiting (or the peer closed).
  void setReceiveLowWater(std::size_t bytes) {
    int value = static_cast<int>(std::max<std::size_t>(1, bytes));
    if (value == lowWater_) return;
    if (::setsockopt(stream_.socket().native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0) {
      lowWater_ = value;
    }
  }

  void endPart(const std::shared_ptr<PartStream>& ps) {
    ps->ended = true;
    setReceiveLowWater(1);
    if (ps->dropped) {
      services_.storage.abandonPart(ps->part);
      return shutdown();
    }
    Reply r;
    if (ps->error) {
      services_.storage.abandonPart(ps->part);
      keepAlive_ = false;
      try {
        std::rethrow_exception(ps->error);
      } catch (const ApiError& e) {
        r = errorReply(e);
      } catch (const std::exception& e) {
        std::cerr << "tessivane-backend: part write failed: " << e.what() << "\n";
        r = errorReply(ApiError("internal", "Internal error"));
      }
      return send(std::move(r), ps->version);
    }
    try {
      r.headers.emplace_back("ETag", services_.storage.finishPart(ps->part));
      r.contentType = "text/plain";
    } catch (const ApiError& e) {
      r = errorReply(e);
    }
    send(std::move(r), ps->version);
  }

  // Upload bodies are read straight into one buffer with large reads (the parser would take them
  // in small steps).
  void readLargeBody(std::size_t length) {
    auto body = std::make_shared<std::string>();
    body->resize(length);
    std::size_t have = std::min(length, buffer_.size());
    net::buffer_copy(net::buffer(body->data(), have), buffer_.data());
    buffer_.consume(have);
    stream_.expires_after(std::chrono::seconds(120));
    net::async_read(stream_, net::buffer(body->data() + have, length - have),
                    [](const beast::error_code& ec, std::size_t) -> std::size_t { return ec ? 0 : (16u << 20); },
                    [self = shared_from_this(), body](beast::error_code ec, std::size_t) {
                      if (ec) return self->shutdown();
                      Request req = self->parser_->release();
                      req.body() = std::move(*body);
                      self->respond(req);
                    });
  }

  // Answers a request: at once, or, for a deferred callable, when its answer is given (no
  // request thread waits meanwhile) or its deadline passes.
  void respond(const Request& req) {
    keepAlive_ = req.keep_alive();
    const unsigned version = req.version();
    std::weak_ptr<HttpSession> weak = shared_from_this();
    auto gate = gate_;
    Reply r = router_.handle(req, [weak, gate, version](Reply answer) {
      gate->post(weak, [version, answer = std::move(answer)](HttpSession& self) mutable {
        if (self.deadline_) self.deadline_->cancel();
        self.send(std::move(answer), version);
      });
    });
    if (!r.deferred) return send(std::move(r), version);
    stream_.expires_never();
    deadline_.emplace(stream_.get_executor());
    deadline_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(r.deadlineSeconds > 0 ? r.deadlineSeconds : 300)));
    // The timer keeps the connection while the answer is awaited.
    deadline_->async_wait([self = shared_from_this(), answer = r.deferred](beast::error_code ec) {
      if (!ec) answer->give(callableStatusReply("deadline-exceeded", "The function took too long to answer", nullptr));
    });
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->refuseOversized();
      if (ec) return self->shutdown();
      Request req = self->parser_->release();
      if (self->handOverStreamed(req)) return;
      self->respond(req);
    });
  }

  // A POST on a streamed route leaves this session with its verified caller.
  bool handOverStreamed(Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    auto route = services_.callables.findStreamed(std::string(target.substr(0, target.find('?'))));
    if (!route) return false;
    keepAlive_ = false;
    if (req.method() != http::verb::post) {
      send(errorReply(ApiError("invalid-argument", "Only POST is answered here")), req.version());
      return true;
    }
    Caller caller;
    try {
      caller = router_.authenticate(req);
    } catch (const ApiError& e) {
      send(errorReply(e), req.version());
      return true;
    } catch (const std::exception&) {
      send(errorReply(ApiError("unauthenticated", "The id token could not be checked")), req.version());
      return true;
    }
    stream_.expires_never();
    route(std::make_unique<StreamedRequest>(StreamedRequest{stream_.release_socket(), std::move(req), std::move(caller),
                                                            std::make_shared<Counted>(counted_.book())}));
    return true;
  }

  void send(Reply r, unsigned version) {
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->response_.reset();
      if (ec || !self->keepAlive_) return self->shutdown();
      self->readHeader();
    };
    if (r.file) {
      http::file_body::value_type body;
      beast::error_code ec;
      beast::file opened;
      opened.native_handle(r.file->release());
      body.reset(std::move(opened), ec);
      if (ec) {
        r = errorReply(ApiError("object-not-found", "No object exists at the desired reference."));
      } else {
        auto res = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)), std::make_tuple(r.status, version));
        res->set(http::field::content_type, r.contentType);
        res->keep_alive(keepAlive_);
        res->prepare_payload();
        response_ = res;
        http::async_write(stream_, *res, std::move(done));
        return;
      }
    }
    auto res = std::make_shared<http::response<http::string_body>>(r.status, version);
    res->set(http::field::content_type, r.contentType);
    res->set(http::field::cache_control, "no-store");
    for (auto& [k, v] : r.headers) res->set(k, v);
    res->body() = std::move(r.body);
    res->keep_alive(keepAlive_);
    res->prepare_payload();
    response_ = res;
    http::async_write(stream_, *res, std::move(done));
  }

  void refuseOversized() {
    keepAlive_ = false;
    send(errorReply(ApiError("invalid-argument", "The request body is too large")), 11);
  }

  void shutdown() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  void stopWaiting() {
    if (ticket_) counted_.book().done(std::exchange(ticket_, 0));
  }

  Counted counted_;
  std::uint64_t ticket_ = 0;  // while waiting for a request head
  beast::tcp_stream stream_;
  Services& services_;
  Router router_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<void> response_;
  bool keepAlive_ = true;
  int lowWater_ = 1;
  net::io_context& ioc_;
  BlockPool& blocks_;
  std::shared_ptr<PostGate> gate_;
  std::optional<net::steady_timer> deadline_;  // while a deferred answer is awaited
};

}  // namespace

struct HttpServer::Impl {
  Impl(Services& s, int n) : services(s), ioc(n), acceptor(ioc), backOff(ioc), threadCount(n) {}
  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (ec == net::error::operation_aborted) return;
        if (ec == net::error::no_descriptors || ec.value() == ENFILE) {
          // Out of descriptors: make room, and wait a little rather than spin on the error.
          connections.shedIdlest();
          backOff.expires_after(std::chrono::milliseconds(50));
          backOff.async_wait([this](beast::error_code e) {
            if (!e) accept();
          });
          return;
        }
      } else if (connections.full() && !connections.shedIdlest()) {
        socket.close(ec);  // every connection is busy with a request
      } else {
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<HttpSession>(std::move(socket), services, ioc, blocks, connections, gate)->start();
      }
      accept();
    });
  }
  Services& services;
  BlockPool blocks;
  ConnectionBook connections;
  std::shared_ptr<PostGate> gate = std::make_shared<PostGate>();
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer backOff;
  int threadCount;
  std::vector<std::thread> threads;
};

HttpServer::HttpServer(Services& services, int threads) : impl_(std::make_unique<Impl>(services, std::max(1, threads))) {}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::listen(std::uint16_t port) {
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  // Upload bodies arrive on fresh connections: a receive buffer this size from the start (it is
  // inherited by accepted sockets and sets the window scale) spares the slow growth of an
  // auto-tuned one. The kernel caps it at net.core.rmem_max.
  impl_->acceptor.set_option(net::socket_base::receive_buffer_size(kSocketBuffer));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(net::socket_base::max_listen_connections);
  std::uint16_t bound = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  for (int i = 0; i < impl_->threadCount; ++i) {
    impl_->threads.emplace_back([this] {
      // A handler that throws loses its own connection (its state unwinds with the exception); the
      // thread goes back to serving the others.
      for (;;) {
        try {
          impl_->ioc.run();
          return;
        } catch (...) {
        }
      }
    });
  }
  return bound;
}

void HttpServer::stop() {
  if (!impl_) return;
  impl_->gate->close();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
  // Listeners hold sessions whose sockets belong to this io_context.
  impl_->services.docs.clearListeners();
}

}  // namespace tess::backend

#include "http.hpp"
#include "tess/cloud/network_link.hpp"
#include "tess/cloud/plain_http.hpp"
#include "tess/cloud/http_stream.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/uri.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace tess::cloud::detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kSendSlice = 1024 * 1024;  // progress and cancellation are checked per slice
constexpr int kSocketBuffer = 4 << 20;

// sendfile has no MSG_NOSIGNAL: SIGPIPE (a peer that closed) is held back on this thread during the
// call and, when the call raised it, taken off again, so the process is never stopped by it.
ssize_t sendFileQuietly(int socket, int file, off_t* at, std::size_t n) {
  sigset_t pipe, pending, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigpending(&pending);
  bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t sent = ::sendfile(socket, file, at, n);
  int error = errno;
  if (sent < 0 && error == EPIPE && !alreadyPending) {
    timespec none{};
    while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return sent;
}

}  // namespace

class ConnectionPool {
 public:
  explicit ConnectionPool(std::size_t maxIdle) : maxIdle_(maxIdle) {}

  // An idle connection to `key` the server has not closed (a closed one shows end of stream).
  std::optional<tcp::socket> take(const std::string& key) {
    while (true) {
      auto it = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.key == key; });
      if (it == idle_.end()) return std::nullopt;
      tcp::socket socket = std::move(it->socket);
      idle_.erase(it);
      char probe;
      ssize_t n = ::recv(socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return socket;
      beast::error_code ignored;
      socket.close(ignored);  // closed, failed, or bytes nobody asked for
    }
  }

  void give(const std::string& key, tcp::socket socket) {
    if (idle_.size() >= maxIdle_) idle_.erase(idle_.begin());
    idle_.push_back(Idle{key, std::move(socket)});
  }

 private:
  struct Idle {
    std::string key;
    tcp::socket socket;
  };
  std::size_t maxIdle_;
  std::vector<Idle> idle_;
};

std::shared_ptr<ConnectionPool> makeConnectionPool(std::size_t maxIdle) {
  return std::make_shared<ConnectionPool>(maxIdle);
}

namespace {

struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(net::io_context& io, HttpRequest r) : stream(io), sendTimer(io), request(std::move(r)) {}

  beast::tcp_stream stream;
  net::steady_timer sendTimer;  // while a file body waits for room in the socket
  HttpRequest request;
  Completer<HttpResponse> done;
  http::request<http::empty_body> head;
  std::string headText;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  std::size_t sent = 0;
  std::size_t reported = 0;  // the most progress told, kept across a second try
  bool finished = false;
  bool reused = false;   // the connection came from the pool
  bool retried = false;  // the second try on a new connection is running

  std::string poolKey() const { return request.host + ":" + std::to_string(request.port); }

  void progress() {
    if (sent <= reported) return;
    reported = sent;
    if (request.onProgress) request.onProgress(sent, request.bodyLength);
  }

  // A reused connection the server closed while it was idle: once more on a new connection.
  bool retryOnNewConnection() {
    if (!reused || retried || finished || cancelled()) return false;
    retried = true;
    reused = false;
    sendTimer.cancel();
    beast::error_code ignored;
    stream.socket().close(ignored);
    sent = 0;
    head = {};
    headText.clear();
    parser.reset();
    buffer.consume(buffer.size());
    connect();
    return true;
  }

  std::uint64_t networkWatch = 0;

  void stopWatchingNetwork() {
    if (networkWatch != 0 && request.network) request.network->unwatch(networkWatch);
    networkWatch = 0;
  }

  void fail(HttpException::Kind kind, const std::string& message, int status = 0) {
    if (finished) return;
    finished = true;
    stopWatchingNetwork();
    sendTimer.cancel();
    beast::error_code ec;
    if (kind == HttpException::Kind::cancelled) {
      // Reset rather than end the connection, so that the bytes still queued here are dropped at
      // once instead of going out after the request was given up (the server then knows it
      // cannot complete).
      stream.socket().set_option(net::socket_base::linger(true, 0), ec);
    }
    stream.socket().close(ec);
    done.completeError(std::make_exception_ptr(HttpException(kind, message, status)));
  }

  bool cancelled() const { return request.cancel && request.cancel->cancelled; }

  void start() {
    if (cancelled()) return fail(HttpException::Kind::cancelled, "The request was cancelled");
    if (request.network) {
      std::weak_ptr<Exchange> weak = shared_from_this();
      networkWatch = request.network->watchLoss([weak] {
        if (auto self = weak.lock()) {
          net::post(self->stream.get_executor(), [self] {
            self->fail(HttpException::Kind::connectionError, "The network connection was lost");
          });
        }
      });
      if (networkWatch == 0) return fail(HttpException::Kind::connectionError, "The device is offline");
    }
    if (request.cancel) {
      std::weak_ptr<Exchange> weak = shared_from_this();
      request.cancel->onCancel = [weak] {
        if (auto self = weak.lock()) {
          net::post(self->stream.get_executor(), [self] {
            self->fail(HttpException::Kind::cancelled, "The request was cancelled");
          });
        }
      };
    }
    if (request.pool) {
      if (auto idle = request.pool->take(poolKey())) {
        stream.socket() = std::move(*idle);
        reused = true;
        return writeHead();
      }
    }
    connect();
  }

  void connect() {
    beast::error_code ec;
    auto address = net::ip::make_address(request.host == "localhost" ? "127.0.0.1" : request.host, ec);
    if (ec) return fail(HttpException::Kind::connectionError, "Only numeric loopback hosts are supported");
    stream.socket().open(tcp::v4(), ec);
    if (ec) return fail(HttpException::Kind::connectionError, "Connection failed: " + ec.message());
    if ((request.body || request.bodyFile) && request.bodyLength >= kSendSlice) {
      // A large body on a fresh connection: a full-size send buffer from the start.
      stream.socket().set_option(net::socket_base::send_buffer_size(kSocketBuffer), ec);
    }
    stream.expires_after(request.connectTimeout);
    stream.async_connect(tcp::endpoint(address, request.port), [self = shared_from_this()](beast::error_code ec) {
      if (self->finished) return;
      if (ec == beast::error::timeout) return self->fail(HttpException::Kind::connectionTimeout, "Connecting timed out");
      if (ec) return self->fail(HttpException::Kind::connectionError, "Connection failed: " + ec.message());
      beast::error_code ignored;
      self->stream.socket().set_option(tcp::no_delay(true), ignored);
      self->writeHead();
    });
  }

  void writeHead() {
    head.method(http::string_to_verb(request.method));
    head.target(request.target);
    head.version(11);
    head.set(http::field::host, request.host);
    for (const auto& [k, v] : request.headers) head.set(k, v);
    if (request.body || request.bodyFile) {
      head.set(http::field::content_length, std::to_string(request.bodyLength));
    } else if (request.method != "GET" && request.method != "DELETE") {
      head.set(http::field::content_length, "0");
    }
    head.keep_alive(request.pool != nullptr);
    std::ostringstream text;
    text << head;
    headText = std::move(text).str();
    // The head goes out at once when the socket takes it (it always has room for a few hundred
    // bytes at the start of a request), so the body follows without a trip through the event loop;
    // before a file body it waits for the first body bytes, so they leave in the same segments.
    int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    if (request.bodyFile && request.bodyLength > 0) flags |= MSG_MORE;
    ssize_t n;
    do {
      n = ::send(stream.socket().native_handle(), headText.data(), headText.size(), flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return sendFailed(beast::error_code(errno, boost::system::system_category()));
    }
    std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (written == headText.size()) {
      return writeBody();
    }
    stream.expires_after(request.sendTimeout);
    net::async_write(stream, net::buffer(headText.data() + written, headText.size() - written),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (self->finished) return;
                       if (ec) return self->sendFailed(ec);
                       self->writeBody();
                     });
  }

  void sendFailed(const beast::error_code& ec) {
    if (ec == beast::error::timeout) return fail(HttpException::Kind::sendTimeout, "Sending timed out");
    if (retryOnNewConnection()) return;
    fail(HttpException::Kind::connectionError, "The connection was lost while sending: " + ec.message());
  }

  void writeBody() {
    if (request.bodyFile) return writeFileBody();
    if (!request.body || sent >= request.bodyLength) return readResponse();
    if (cancelled()) return fail(HttpException::Kind::cancelled, "The request was cancelled");
    std::size_t n = std::min(kSendSlice, request.bodyLength - sent);
    stream.expires_after(request.sendTimeout);
    net::async_write(stream, net::buffer(request.body->data() + request.bodyOffset + sent, n),
                     [self = shared_from_this()](beast::error_code ec, std::size_t written) {
                       if (self->finished) return;
                       if (ec) return self->sendFailed(ec);
                       self->sent += written;
                       self->progress();
                       self->writeBody();
                     });
  }

  // The file's bytes go from the page cache to the socket in the kernel; when the socket is full,
  // waits until it takes more (at most sendTimeout without progress).
  void writeFileBody() {
    auto& socket = stream.socket();
    beast::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) return fail(HttpException::Kind::connectionError, "The connection was lost while sending: " + ec.message());
    while (sent < request.bodyLength) {
      if (cancelled()) return fail(HttpException::Kind::cancelled, "The request was cancelled");
      auto at = static_cast<off_t>(request.bodyFileOffset + sent);
      ssize_t n = sendFileQuietly(socket.native_handle(), *request.bodyFile, &at, std::min(kSendSlice, request.bodyLength - sent));
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        progress();
        continue;
      }
      if (n == 0) return fail(HttpException::Kind::unknown, "The file ended before the part");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        int error = errno;
        if (retryOnNewConnection()) return;
        return fail(HttpException::Kind::connectionError, std::string("The connection was lost while sending: ") + std::strerror(error));
      }
      std::weak_ptr<Exchange> weak = shared_from_this();
      sendTimer.expires_after(request.sendTimeout);
      sendTimer.async_wait([weak](beast::error_code ec) {
        auto self = weak.lock();
        if (!ec && self) self->fail(HttpException::Kind::sendTimeout, "Sending timed out");
      });
      socket.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
        self->sendTimer.cancel();
        if (self->finished) return;
        if (ec) return self->sendFailed(ec);
        self->writeFileBody();
      });
      return;
    }
    readResponse();
  }

  void readResponse() {
    if (request.onBody) return readStreamedHead();
    parser.emplace();
    parser->body_limit(256u << 20);
    stream.expires_after(request.receiveTimeout);
    http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->finished) return;
      if (ec == beast::error::timeout) return self->fail(HttpException::Kind::receiveTimeout, "Receiving timed out");
      if (ec && !self->parser->got_some() && self->retryOnNewConnection()) return;
      if (ec) return self->fail(HttpException::Kind::connectionError, "The connection was lost while receiving: " + ec.message());
      HttpResponse r;
      auto& msg = self->parser->get();
      r.status = static_cast<int>(msg.result_int());
      for (const auto& f : msg) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(f.value());
      }
      r.body = std::move(msg.body());
      self->finished = true;
      self->sendTimer.cancel();
      beast::error_code ignored;
      if (self->request.pool && msg.keep_alive() && self->buffer.size() == 0) {
        self->stream.expires_never();
        self->request.pool->give(self->poolKey(), self->stream.release_socket());
      } else {
        self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->stream.socket().close(ignored);
      }
      if (self->request.cancel) self->request.cancel->onCancel = nullptr;
      self->stopWatchingNetwork();
      self->done.complete(std::move(r));
    });
  }
  HttpResponse headOf() const {
    HttpResponse r;
    const auto& msg = parser->get();
    r.status = static_cast<int>(msg.result_int());
    for (const auto& f : msg) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(f.value());
    }
    return r;
  }
  void readStreamedHead() {
    parser.emplace();
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());  // none would refuse every sized body in this Beast
    stream.expires_after(request.receiveTimeout);
    http::async_read_header(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->finished) return;
      if (ec == beast::error::timeout) return self->fail(HttpException::Kind::receiveTimeout, "Receiving timed out");
      if (ec && !self->parser->got_some() && self->retryOnNewConnection()) return;
      if (ec) return self->fail(HttpException::Kind::connectionError, "The connection was lost while receiving: " + ec.message());
      HttpResponse head = self->headOf();
      if (self->request.onHead && !self->request.onHead(head)) {
        return self->fail(HttpException::Kind::badResponse, "HTTP status " + std::to_string(head.status), head.status);
      }
      self->readStreamedBody();
    });
  }
  void readStreamedBody() {
    if (parser->is_done()) return finishStreamed();
    stream.expires_after(request.receiveTimeout);
    http::async_read_some(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->finished) return;
      std::string piece = std::move(self->parser->get().body());
      self->parser->get().body().clear();
      if (!piece.empty() && self->request.onBody) self->request.onBody(std::move(piece));
      if (self->finished) return;  // the listener gave up inside onBody
      if (ec == beast::error::timeout) return self->fail(HttpException::Kind::receiveTimeout, "Receiving timed out");
      if (ec) return self->fail(HttpException::Kind::connectionError, "The connection was lost while receiving: " + ec.message());
      self->readStreamedBody();
    });
  }
  void finishStreamed() {
    finished = true;
    sendTimer.cancel();
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    if (request.cancel) request.cancel->onCancel = nullptr;
    stopWatchingNetwork();
    done.complete(HttpResponse{});
  }
};

}  // namespace

Future<HttpResponse> send(net::io_context& io, HttpRequest request) {
  if (request.body && request.bodyLength == 0 && request.bodyOffset == 0) request.bodyLength = request.body->size();
  auto ex = std::make_shared<Exchange>(io, std::move(request));
  Future<HttpResponse> f = ex->done.future();
  ex->start();
  return f;
}

bool splitUrl(const std::string& url, std::string& host, std::uint16_t& port, std::string& target) {
  auto parsed = parseHttpUrl(url);
  if (!parsed) return false;
  host = std::move(parsed->host);
  port = parsed->port;
  target = std::move(parsed->target);
  return true;
}

}  // namespace tess::cloud::detail

namespace tess::cloud {

Stream<std::string> streamHttp(boost::asio::io_context& io, HttpStreamRequest request) {
  struct Running {
    StreamController<std::string> controller;
    std::shared_ptr<detail::CancelFlag> cancel = std::make_shared<detail::CancelFlag>();
    bool over = false;
  };
  auto running = std::make_shared<Running>();
  std::weak_ptr<Running> weak = running;
  running->controller.onListen([weak, &io, request = std::move(request)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    detail::HttpRequest raw;
    if (!detail::splitUrl(request.url, raw.host, raw.port, raw.target)) {
      self->over = true;
      self->controller.addError(std::invalid_argument("Only http:// addresses with a host are supported: " + request.url));
      self->controller.close().ignore();
      return;
    }
    raw.method = std::move(request.method);
    raw.headers = std::move(request.headers);
    raw.body = std::make_shared<const std::string>(std::move(request.body));
    raw.receiveTimeout = request.receiveTimeout;
    raw.sendTimeout = raw.connectTimeout = std::chrono::hours(24);  // none: the receive time-out alone applies
    raw.cancel = self->cancel;
    raw.network = std::move(request.network);
    raw.onHead = [](const detail::HttpResponse& head) { return head.status >= 200 && head.status < 300; };
    raw.onBody = [weak](std::string piece) {
      if (auto s = weak.lock(); s && !s->over) s->controller.add(std::move(piece));
    };
    detail::send(io, std::move(raw))
        .then([weak](const detail::HttpResponse&) {
          if (auto s = weak.lock(); s && !s->over) {
            s->over = true;
            s->controller.close().ignore();
          }
        })
        .catchError([weak](std::exception_ptr e) {
          if (auto s = weak.lock(); s && !s->over) {
            s->over = true;
            s->controller.addError(e);
            s->controller.close().ignore();
          }
        })
        .ignore();
  });
  // The listener's cancel drops the connection at once.
  running->controller.onCancel([running] {
    running->over = true;
    running->cancel->cancel();
  });
  return running->controller.stream();
}

int sendAndWait(PlainHttpRequest request) {
  detail::HttpRequest raw;
  if (!detail::splitUrl(request.url, raw.host, raw.port, raw.target)) {
    throw std::invalid_argument("Only http:// addresses with a host are supported: " + request.url);
  }
  raw.method = std::move(request.method);
  raw.headers = std::move(request.headers);
  raw.body = std::make_shared<const std::string>(std::move(request.body));
  raw.connectTimeout = raw.sendTimeout = raw.receiveTimeout = request.timeout;

  // A loop of this thread's own, run until the answer (or the failure) is in.
  AsioEventLoop loop;
  Future<detail::HttpResponse> answer;
  loop.post([&] {
    answer = detail::send(loop.ioContext(), std::move(raw));
    answer.whenComplete([&loop] { loop.stop(); }).ignore();
  });
  loop.run();
  return answer.get().status;
}

}  // namespace tess::cloud

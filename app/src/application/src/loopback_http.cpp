// A single HTTP/1.1 GET (or HEAD) on the event loop's io_context, for the store lookup, the cloud
// start-up check and whether a stored file is still there. Plain http only (the local set-up's services are on this machine).

#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tess/app/application/update_prompts.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/uri.hpp"

namespace tess::app {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpUrl splitHttpUrl(const std::string& url) {
  auto parsed = parseHttpUrl(url);
  if (!parsed) throw std::invalid_argument("only http:// addresses with a host are supported: " + url);
  return *parsed;
}

// Starts the time-out, then resolves, connects and writes the GET of `s`; `read` runs once the
// request is written (any failure before that fails the operation).
template <class Op>
void sendGet(const std::shared_ptr<Op>& self, const HttpUrl& s, std::function<void()> read,
             http::verb verb = http::verb::get) {
  self->timer.expires_after(self->timeout);
  self->timer.async_wait([self](const beast::error_code& ec) {
    if (ec || self->finished) return;
    self->fail(std::make_exception_ptr(TimeoutException("request timed out", self->timeout)));
  });
  self->request = {verb, s.target, 11};
  self->request.set(http::field::host, s.host + ":" + std::to_string(s.port));
  self->request.set(http::field::user_agent, "tessivane");
  self->resolver.async_resolve(s.host, std::to_string(s.port),
                               [self, read](const beast::error_code& ec, tcp::resolver::results_type results) {
                                 if (self->finished) return;
                                 if (ec) return self->failWith(ec, "resolve");
                                 self->stream.async_connect(results, [self, read](const beast::error_code& ec2, const tcp::endpoint&) {
                                   if (self->finished) return;
                                   if (ec2) return self->failWith(ec2, "connect");
                                   http::async_write(self->stream, self->request, [self, read](const beast::error_code& ec3, std::size_t) {
                                     if (self->finished) return;
                                     if (ec3) return self->failWith(ec3, "write");
                                     read();
                                   });
                                 });
                               });
}

// What every operation holds: the connection, its time-out and the reply's completer. `fail`
// ends the operation once, closing the socket (and `closing` whatever else it holds open).
template <class Result>
struct HttpOperation {
  HttpOperation(asio::io_context& io, Duration timeout) : resolver(io), stream(io), timer(io), timeout(timeout) {}
  tcp::resolver resolver;
  beast::tcp_stream stream;
  asio::steady_timer timer;
  Duration timeout;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  Completer<Result> done;
  bool finished = false;
  std::function<void()> closing;

  void fail(std::exception_ptr e) {
    if (finished) return;
    finished = true;
    timer.cancel();
    beast::error_code ignored;
    stream.socket().close(ignored);
    if (closing) closing();
    done.completeError(e);
  }
  void failWith(const beast::error_code& ec, const char* what) {
    fail(std::make_exception_ptr(std::runtime_error(std::string(what) + ": " + ec.message())));
  }
};

struct GetOperation : HttpOperation<HttpGetResult>, std::enable_shared_from_this<GetOperation> {
  using HttpOperation::HttpOperation;
  http::response<http::string_body> response;

  void start(const HttpUrl& s) {
    auto self = shared_from_this();
    sendGet(self, s, [self] {
      http::async_read(self->stream, self->buffer, self->response, [self](const beast::error_code& ec, std::size_t) {
        if (self->finished) return;
        if (ec) return self->failWith(ec, "read");
        self->finished = true;
        self->timer.cancel();
        beast::error_code ignored;
        self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->done.complete(HttpGetResult{static_cast<int>(self->response.result_int()), self->response.body(),
                                          std::string(self->response[http::field::content_type])});
      });
    });
  }
};

// A HEAD: only the status line and the headers are read, whatever length they announce.
struct HeadOperation : HttpOperation<int>, std::enable_shared_from_this<HeadOperation> {
  using HttpOperation::HttpOperation;
  http::response_parser<http::empty_body> parser;

  void start(const HttpUrl& s) {
    auto self = shared_from_this();
    parser.skip(true);
    sendGet(
        self, s,
        [self] {
          http::async_read(self->stream, self->buffer, self->parser, [self](const beast::error_code& ec, std::size_t) {
            if (self->finished) return;
            if (ec) return self->failWith(ec, "read");
            self->finished = true;
            self->timer.cancel();
            beast::error_code ignored;
            self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream.socket().close(ignored);
            self->done.complete(static_cast<int>(self->parser.get().result_int()));
          });
        },
        http::verb::head);
  }
};

// A GET whose body is written into a file as it arrives (the audio of a video): nothing of it is
// held in memory. A status other than 200 fails.
struct DownloadOperation : HttpOperation<void>, std::enable_shared_from_this<DownloadOperation> {
  DownloadOperation(asio::io_context& io, Duration timeout) : HttpOperation(io, timeout) {
    closing = [this] { parser.get().body().close(); };
  }
  http::response_parser<http::file_body> parser;

  void start(const HttpUrl& s, const std::filesystem::path& file) {
    auto self = shared_from_this();
    beast::error_code ec;
    parser.body_limit(std::uint64_t(4) << 30);
    parser.get().body().open(file.c_str(), beast::file_mode::write, ec);
    if (ec) return failWith(ec, "open");
    sendGet(self, s, [self] {
      http::async_read(self->stream, self->buffer, self->parser, [self](const beast::error_code& e, std::size_t) {
        if (self->finished) return;
        if (e) return self->failWith(e, "read");
        const int status = static_cast<int>(self->parser.get().result_int());
        if (status != 200) return self->fail(std::make_exception_ptr(std::runtime_error("download answered " + std::to_string(status))));
        self->finished = true;
        self->timer.cancel();
        self->parser.get().body().close();
        beast::error_code ignored;
        self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->done.complete();
      });
    });
  }
};

// Starts one operation of type Op on the event loop's io_context for `url`; `args` go to its start.
template <class Op, class Result, class... Args>
Future<Result> runOperation(const std::string& url, Duration timeout, const Args&... args) {
  auto* loop = dynamic_cast<AsioEventLoop*>(&EventLoop::current());
  if (!loop) return Future<Result>::error(std::make_exception_ptr(StateError("no network on this event loop")));
  HttpUrl split;
  try {
    split = splitHttpUrl(url);
  } catch (...) {
    return Future<Result>::error(std::current_exception());
  }
  auto op = std::make_shared<Op>(loop->ioContext(), timeout);
  auto future = op->done.future();
  op->start(split, args...);
  return future;
}

}  // namespace

Future<void> loopbackHttpDownload(const std::string& url, const std::filesystem::path& file, Duration timeout) {
  return runOperation<DownloadOperation, void>(url, timeout, file);
}

Future<int> loopbackHttpHead(const std::string& url, Duration timeout) {
  return runOperation<HeadOperation, int>(url, timeout);
}

Future<HttpGetResult> loopbackHttpGet(const std::string& url, Duration timeout) {
  return runOperation<GetOperation, HttpGetResult>(url, timeout);
}

}  // namespace tess::app

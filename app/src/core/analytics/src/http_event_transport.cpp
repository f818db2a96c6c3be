// Plain HTTP/1.1 POST for the event logger, run on a worker thread with its own io_context so
// that it does not depend on the kind of event loop the app runs on.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <stdexcept>
#include <string>

#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/runtime/uri.hpp"
#include "tess/runtime/worker.hpp"

namespace tess::app {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct PostRequest {
  std::string url;
  EventLoggerTransport::Headers headers;
  std::string body;
  Duration timeout{};
};

HttpUrl splitHttpUrl(const std::string& url) {
  auto parsed = parseHttpUrl(url);
  if (!parsed) throw std::invalid_argument("Only http:// addresses with a host are supported: " + url);
  return *parsed;
}

int postBlocking(const PostRequest& request) {
  const HttpUrl target = splitHttpUrl(request.url);
  asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(request.timeout);

  http::request<http::string_body> req{http::verb::post, target.target, 11};
  req.set(http::field::host, target.host);
  for (const auto& [name, value] : request.headers) req.set(name, value);
  req.body() = request.body;
  req.prepare_payload();

  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  beast::error_code failure;
  auto fail = [&](beast::error_code ec) {
    if (!failure) failure = ec;
  };

  stream.expires_after(timeout);
  resolver.async_resolve(target.host, std::to_string(target.port), [&](beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail(ec);
    stream.async_connect(results, [&](beast::error_code ec2, const tcp::endpoint&) {
      if (ec2) return fail(ec2);
      stream.expires_after(timeout);
      http::async_write(stream, req, [&](beast::error_code ec3, std::size_t) {
        if (ec3) return fail(ec3);
        stream.expires_after(timeout);
        http::async_read(stream, buffer, res, [&](beast::error_code ec4, std::size_t) {
          if (ec4) return fail(ec4);
          beast::error_code ignored;
          stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
      });
    });
  });
  io.run();
  if (failure) {
    if (failure == beast::error::timeout) throw std::runtime_error("The event logger did not answer in time");
    throw std::runtime_error("Event logger request failed: " + failure.message());
  }
  return static_cast<int>(res.result_int());
}

class HttpEventLoggerTransport final : public EventLoggerTransport {
 public:
  explicit HttpEventLoggerTransport(Duration timeout) : timeout_(timeout) {}

  Future<int> post(const std::string& url, const Headers& headers, std::string body) override {
    return runInWorker([](PostRequest r) { return postBlocking(r); }, PostRequest{url, headers, std::move(body), timeout_});
  }

 private:
  Duration timeout_;
};

}  // namespace

std::shared_ptr<EventLoggerTransport> makeHttpEventLoggerTransport(Duration timeout) {
  return std::make_shared<HttpEventLoggerTransport>(timeout);
}

}  // namespace tess::app

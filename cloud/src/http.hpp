#pragma once
// Asynchronous HTTP/1.1 over loopback on the app's io_context (Beast stays in http.cpp).
#include <tess/runtime/uri.hpp>
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/future.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tess::cloud {
class NetworkLink;
}

namespace tess::cloud::detail {

struct CancelFlag {
  std::atomic<bool> cancelled{false};
  std::function<void()> onCancel;  // set by the running request
  void cancel() {
    cancelled = true;
    if (onCancel) onCancel();
  }
};

// Idle keep-alive connections, kept for the next request to the same host and port (see http.cpp).
class ConnectionPool;
std::shared_ptr<ConnectionPool> makeConnectionPool(std::size_t maxIdle);

struct HttpRequest {
  std::string method = "GET";
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;  // may be null
  std::size_t bodyOffset = 0;               // a slice of body is sent
  std::size_t bodyLength = 0;
  // Or bodyLength bytes of an open file from bodyFileOffset on, handed to the socket by the kernel
  // (sendfile) without passing through this process's memory. The descriptor closes with the last copy.
  std::shared_ptr<const int> bodyFile;
  std::uint64_t bodyFileOffset = 0;
  Duration connectTimeout = std::chrono::seconds(30);
  Duration sendTimeout = std::chrono::seconds(60);
  Duration receiveTimeout = std::chrono::seconds(60);
  std::function<void(std::uint64_t sent, std::uint64_t total)> onProgress;
  std::shared_ptr<CancelFlag> cancel;
  // With a pool, the connection is taken from it when one to the same host and port is idle and
  // given back after a complete answer that keeps it open; otherwise a new connection is closed
  // after the answer. A reused connection that turns out closed by the server before any byte of
  // the answer came is tried once more on a new connection (progress never goes back).
  std::shared_ptr<ConnectionPool> pool;
  // With a link, the request fails with a connection error when the device has no network at the
  // start or loses it before the answer is complete.
  std::shared_ptr<NetworkLink> network;
  // With onBody, the answer's body is handed over piece by piece as it arrives instead of being
  // collected: onHead first gets the status and headers (and may return false to fail the request
  // there, unread), then onBody each piece; receiveTimeout bounds the wait for the head and every
  // gap between two pieces. The future completes, with an empty body, when the body has ended.
  std::function<bool(const struct HttpResponse& head)> onHead;
  std::function<void(std::string piece)> onBody;
};

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Fails with HttpException (kind says whether it timed out, was cancelled or lost the connection).
Future<HttpResponse> send(boost::asio::io_context& io, HttpRequest request);

// Splits "http://host:port/path?query" (only plain http on this machine is supported).
bool splitUrl(const std::string& url, std::string& host, std::uint16_t& port, std::string& target);

using tess::percentEncode;


}  // namespace tess::cloud::detail

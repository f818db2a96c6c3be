#pragma once
// One plain HTTP/1.1 request to a service on this machine, sent and answered on the calling
// thread: for worker threads, which have no event loop of their own. Beast and Asio stay inside
// the cloud library.
#include <string>
#include <utility>
#include <vector>

#include "tess/runtime/duration.hpp"

namespace tess::cloud {

struct PlainHttpRequest {
  std::string method = "POST";
  std::string url;  // "http://host:port/path?query", a numeric or loopback host
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Duration timeout = std::chrono::seconds(30);  // for connecting, sending and the answer each
};

// Answers the HTTP status. Throws std::invalid_argument for an address that is not plain http
// with a host, and HttpException (tess/cloud/cloud_error.hpp) when no answer came.
int sendAndWait(PlainHttpRequest request);

}  // namespace tess::cloud

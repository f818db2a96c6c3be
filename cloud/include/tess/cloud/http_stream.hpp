#pragma once
// One HTTP/1.1 request whose answer's body is read as it arrives (server-sent events and other
// streamed answers), on the app's loop; Beast and Asio stay inside the cloud library.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/stream.hpp"

namespace boost::asio {
class io_context;
}

namespace tess::cloud {

class NetworkLink;

struct HttpStreamRequest {
  std::string method = "POST";
  std::string url;  // "http://host:port/path?query", a numeric or loopback host
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds the wait for the answer's head and every gap between two received pieces; the whole
  // answer may take as long as it takes.
  Duration receiveTimeout = std::chrono::seconds(210);
  std::shared_ptr<NetworkLink> network;
};

// The answer's body, piece by piece as it arrives. Single-listener and lazy: the request is sent
// when the stream is listened to; cancelling the subscription drops the connection. A status
// outside 200 to 299 fails the stream with HttpException (kind badResponse, its status set) before
// any piece; a lost connection, a body cut short or a gap over receiveTimeout fail it too.
Stream<std::string> streamHttp(boost::asio::io_context& io, HttpStreamRequest request);

}  // namespace tess::cloud

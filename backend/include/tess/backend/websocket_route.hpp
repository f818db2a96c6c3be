#pragma once
// A WebSocket endpoint of the back end other than the document store's "/ws": the server hands
// over the connection's socket and its upgrade request, and the route runs the session itself
// (accepting or refusing the upgrade) on the socket's executor.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <memory>

#include "tess/backend/server.hpp"

namespace tess::backend {

struct WebSocketUpgrade {
  boost::asio::ip::tcp::socket socket;
  boost::beast::http::request<boost::beast::http::string_body> request;
  // Keeps the connection counted among the server's (which are capped) for as long as the route holds it.
  std::shared_ptr<void> connection;
};

// A POST whose answer a streamed route writes itself (server-sent events): the server has read the
// whole body (within its JSON body limit) and verified the bearer id token of `caller`. The route
// closes the socket once its answer is written.
struct StreamedRequest {
  boost::asio::ip::tcp::socket socket;
  boost::beast::http::request<boost::beast::http::string_body> request;
  Caller caller;
  // Keeps the connection counted among the server's (which are capped) for as long as the route holds it.
  std::shared_ptr<void> connection;
};

}  // namespace tess::backend

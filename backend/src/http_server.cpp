// The HTTP and WebSocket front of the back end. All Boost.Beast code of the back end is here.
// Its parts are the headers beside this file (http_replies.hpp, then http_routes.hpp,
// http_connections.hpp, http_websocket_session.hpp and http_session.hpp, each including the one
// before), compiled here as one unit; here the server accepts connections and runs its threads.
#include "http_session.hpp"

namespace tess::backend {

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
  try {
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    // Upload bodies arrive on fresh connections: a receive buffer this size from the start (it is
    // inherited by accepted sockets and sets the window scale) spares the slow growth of an
    // auto-tuned one. The kernel caps it at net.core.rmem_max.
    impl_->acceptor.set_option(net::socket_base::receive_buffer_size(kSocketBuffer));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(net::socket_base::max_listen_connections);
  } catch (...) {
    // Closed again, so that the server can listen on another port.
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    throw;
  }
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

#include "page_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

namespace tess::host::testing {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct PageClient::Impl {
    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
};

PageClient::PageClient(std::uint16_t port, const std::string& target) : impl_(std::make_unique<Impl>()) {
    impl_->ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    timeval tv{5, 0};
    setsockopt(impl_->ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    impl_->ws.handshake("127.0.0.1", target);
}

PageClient::~PageClient() = default;

void PageClient::send(const nlohmann::json& message) { impl_->ws.write(net::buffer(message.dump())); }

nlohmann::json PageClient::receive() {
    beast::flat_buffer buffer;
    impl_->ws.read(buffer);
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
}

void PageClient::close() { impl_->ws.close(websocket::close_code::normal); }

} // namespace tess::host::testing

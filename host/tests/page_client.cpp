#include "page_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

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
    impl_->ws.handshake("127.0.0.1", target);
}

PageClient::~PageClient() = default;

void PageClient::send(const nlohmann::json& message) { impl_->ws.write(net::buffer(message.dump())); }

nlohmann::json PageClient::receive() {
    // Read on the client's own loop with a deadline: a blocking read with a socket time-out fails
    // with EINTR whenever a signal reaches the thread (as one does when the host starts a program).
    beast::flat_buffer buffer;
    std::optional<beast::error_code> outcome;
    impl_->ws.async_read(buffer, [&outcome](beast::error_code ec, std::size_t) { outcome = ec; });
    impl_->io.restart();
    impl_->io.run_for(std::chrono::seconds(5));
    if (!outcome) {
        beast::error_code ignored;
        impl_->ws.next_layer().cancel(ignored);
        impl_->io.restart();
        impl_->io.run();
        throw boost::system::system_error(net::error::timed_out);
    }
    if (*outcome) throw boost::system::system_error(*outcome);
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
}

void PageClient::close() { impl_->ws.close(websocket::close_code::normal); }

} // namespace tess::host::testing

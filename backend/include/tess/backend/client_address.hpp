#pragma once
// Which client a connection counts as for the per-client bounds.
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace tess::backend {

// What the per-client bounds count a connection by: its source address, except that every
// loopback source (any of 127.0.0.0/8, ::1, or one mapped from them) is one client, "loopback":
// a local caller picks its source address among 127.0.0.0/8 at will, so counting those apart
// would give it 16 million clients. Empty once the peer is gone.
inline std::string clientOf(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  if (address.is_loopback()) return "loopback";
  return address.to_string();
}

}  // namespace tess::backend

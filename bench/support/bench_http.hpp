#pragma once
// Plain HTTP/1.1 against a back end on this machine, for the benchmarks that call its functions:
// one request a connection ("Connection: close"), the answer read to its end, each piece handed to
// `onBytes` as it comes (a streamed answer's first words are timed by it).
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace tess::bench {

// Sends `request` to 127.0.0.1:`port` and returns all that came back (headers and body).
inline std::string httpExchange(std::uint16_t port, const std::string& request,
                                const std::function<void(const std::string&)>& onBytes = {}) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(socket, net::buffer(request));
  std::string all;
  char buf[16384];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(net::buffer(buf), ec);
    if (n) {
      all.append(buf, n);
      if (onBytes) onBytes(all);
    }
    if (ec) break;
  }
  return all;
}

// A JSON POST to `target`, signed in with `token` unless it is empty.
inline std::string httpPost(const std::string& target, const std::string& body, const std::string& token) {
  std::string r = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n";
  if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
  return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The JSON body of an answer (discarded when it is none).
inline nlohmann::json bodyOf(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return nlohmann::json::parse(answer.substr(at == std::string::npos ? 0 : at + 4), nullptr, false);
}

}  // namespace tess::bench

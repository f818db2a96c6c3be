/*
 * Drives the back end over real loopback connections so tests see the same bytes as any client.
 * The HTTP helpers funnel into one blocking request that opens a fresh connection per call, while
 * the WebSocket client keeps one connection and runs its own event loop only while it waits for a
 * message. The fixture starts a server for each test, points the HTTP client at the port it got,
 * and builds sign-in and function calls on top. Errors in connecting or reading a reply throw,
 * whereas HTTP error statuses come back as ordinary responses.
 */
#include "wire_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <random>
#include <thread>

namespace tess::backend::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

// An unparsable body becomes a discarded value, which is not an object, so it yields an empty
// string just as a reply without an error does. "code" wins over "status", and the one chosen must
// be a string or get throws.
std::string WireResponse::errorCode() const {
  nlohmann::json j = this->json();
  if (!j.is_object() || !j.contains("error")) return {};
  const nlohmann::json& e = j["error"];
  if (e.contains("code")) return e["code"].get<std::string>();
  if (e.contains("status")) return e["status"].get<std::string>();
  return {};
}

WireResponse Wire::request(const std::string& method, const std::string& target, const std::string& body,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  if (!from_.empty()) {
    // Binding needs an open socket and must precede connect, which would otherwise pick the source
    // address itself. Port 0 leaves the source port to the system.
    stream.socket().open(tcp::v4());
    stream.socket().bind(tcp::endpoint(net::ip::make_address(from_), 0));
  }
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so it has to follow the body assignment.
  req.prepare_payload();
  beast::error_code writeError;
  // A write error is kept aside rather than thrown, so the reply already sent can still be read
  // below.
  http::write(stream, req, writeError);  // the server may answer early (an oversized body) and close
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the parser's default body limit to 1 GiB, so large downloads do not fail in the read.
  parser.body_limit(1u << 30);
  http::read(stream, buffer, parser);
  WireResponse out;
  out.status = static_cast<int>(parser.get().result_int());
  out.body = parser.get().body();
  // A repeated header keeps its last value, and lookups in this map are case-sensitive, unlike
  // those in the parsed message.
  for (const auto& f : parser.get()) out.headers[std::string(f.name_string())] = std::string(f.value());
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

WireResponse Wire::post(const std::string& target, const json& body, const std::string& token) {
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return request("POST", target, body.dump(), headers);
}

WireResponse Wire::get(const std::string& target, const std::string& token) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return request("GET", target, "", headers);
}

// The request is written by hand because the normal path would set Content-Length to the real body
// size. With declared 1000 and a 10-byte prefix, the server is left waiting for 990 bytes when the
// connection goes away.
void Wire::putAndDrop(const std::string& target, const std::string& prefix, std::size_t declared,
                      const std::string& token) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  std::string head = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                     "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
  net::write(socket, net::buffer(head));
  net::write(socket, net::buffer(prefix));
  // Gives the server time to take in the partial body before the drop; the second pause lets it
  // notice the drop before the test goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

struct WireSocket::Impl {
  net::io_context ioc;
  // Built on ioc, so it must stay declared after it: members are destroyed in reverse order and
  // the stream must go first.
  beast::websocket::stream<beast::tcp_stream> ws{ioc};
  std::deque<json> pending;
};

WireSocket::WireSocket(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  beast::get_lowest_layer(impl_->ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  impl_->ws.handshake("127.0.0.1", "/ws");
}

WireSocket::~WireSocket() {
  beast::error_code ec;
  // Closes the TCP socket without a WebSocket closing handshake, and takes an error code so that
  // the destructor cannot throw.
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void WireSocket::send(const json& message) { sendText(message.dump()); }

void WireSocket::sendText(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text));
}

// A timeout, a failed read and a message that is not JSON all return a discarded value, so callers
// test is_discarded() and cannot tell them apart.
json WireSocket::receive(int timeoutMs) {
  beast::flat_buffer buffer;
  // would_block marks "not finished yet": the handler overwrites it, so finding it after the run
  // means the time ran out.
  beast::error_code result = net::error::would_block;
  impl_->ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
  // The context stops when it runs out of work, so without a restart every later run would return
  // at once.
  impl_->ioc.restart();
  impl_->ioc.run_for(std::chrono::milliseconds(timeoutMs));
  if (result == net::error::would_block) {
    // Timed out: cancel the read so the stream stays usable.
    beast::get_lowest_layer(impl_->ws).cancel();
    impl_->ioc.restart();
    // The handler refers to the local buffer and result, so it has to run with its cancellation
    // error before this function returns.
    impl_->ioc.run();
    return json(json::value_t::discarded);
  }
  if (result) return json(json::value_t::discarded);
  return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
}

void BackendTest::SetUp() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() / ("tess-backend-test-" + std::to_string(rd()));
  server_ = std::make_unique<Server>();
  // Port 0 asks for a free port and start returns the one in use; the random folder name keeps
  // parallel runs apart.
  std::uint16_t port = server_->start(dir_, 0);
  wire_ = std::make_unique<Wire>(port);
}

void BackendTest::TearDown() {
  // The server stops before its data folder is removed from under it.
  server_->stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Missing fields become empty strings or a null user, but the reply itself must be a JSON object,
// or value throws.
Session BackendTest::sessionFrom(const json& reply) {
  Session s;
  s.idToken = reply.value("idToken", "");
  s.refreshToken = reply.value("refreshToken", "");
  s.user = reply.value("user", json());
  s.uid = s.user.is_object() ? s.user.value("uid", "") : "";
  return s;
}

Session BackendTest::anonymous() {
  auto r = wire_->post("/auth/anonymous", json::object());
  // EXPECT is used because ASSERT returns without a value and so works only in void functions; the
  // test goes on after a failure here.
  EXPECT_EQ(r.status, 200) << r.body;
  return sessionFrom(r.json());
}

// Signs in by two steps: the test identity endpoint issues an ID token for the email, which is
// then exchanged as a credential for a session.
Session BackendTest::signInWith(const std::string& provider, const std::string& email) {
  auto identity = wire_->post("/auth/test-identity/" + provider + "/token", json{{"email", email}, {"name", "Test"}});
  EXPECT_EQ(identity.status, 200) << identity.body;
  json credential{{"providerId", provider}, {"idToken", identity.json()["idToken"]}};
  auto r = wire_->post("/auth/sign-in", json{{"credential", credential}});
  EXPECT_EQ(r.status, 200) << r.body;
  return sessionFrom(r.json());
}

// Wraps the arguments as {"data": ...} and checks no status, so tests can also examine refused
// calls through the optional status pointer.
json BackendTest::call(const std::string& name, const json& data, const std::string& token, int* status) {
  auto r = wire_->post("/functions/" + name, json{{"data", data}}, token);
  if (status) *status = r.status;
  return r.json();
}

}  // namespace tess::backend::test

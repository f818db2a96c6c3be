#include "tess/app/features/recording/live_transcript/live_transcript_adapters.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

namespace tess::app::recording {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

class BeastWebSocket : public LiveTranscriptWebSocket, public std::enable_shared_from_this<BeastWebSocket> {
 public:
  explicit BeastWebSocket(net::io_context& io) : ws(io) {}

  void sendText(const std::string& text) override { queue({true, text}); }
  void sendBinary(const std::vector<std::uint8_t>& bytes) override {
    queue({false, std::string(bytes.begin(), bytes.end())});
  }
  void close() override {
    if (closed) return;
    closed = true;
    ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws).socket().close(ignored);
    });
  }

  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        if (self->closed) return;
        self->closed = true;
        std::optional<int> code;
        std::optional<std::string> reason;
        if (ec == websocket::error::closed) {
          code = int(self->ws.reason().code);
          reason = std::string(self->ws.reason().reason.c_str());
        }
        if (self->onClosed) self->onClosed(code, reason);
        return;
      }
      const bool text = self->ws.got_text();
      std::string data = beast::buffers_to_string(self->buffer.data());
      self->buffer.consume(self->buffer.size());
      if (text && self->onText) self->onText(data);
      self->read();
    });
  }

  websocket::stream<beast::tcp_stream> ws;

 private:
  struct Frame {
    bool text;
    std::string data;
  };
  void queue(Frame f) {
    if (closed) return;
    frames.push_back(std::move(f));
    if (frames.size() == 1) write();
  }
  void write() {
    ws.text(frames.front().text);
    ws.async_write(net::buffer(frames.front().data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->frames.pop_front();
      if (!self->frames.empty()) self->write();
    });
  }

  beast::flat_buffer buffer;
  std::deque<Frame> frames;
  bool closed = false;
};

class BeastConnector : public LiveTranscriptConnector {
 public:
  BeastConnector(net::io_context& io, std::string host, std::string port)
      : io_(io), host_(std::move(host)), port_(std::move(port)) {}

  Future<std::shared_ptr<LiveTranscriptWebSocket>> connect(LiveTranscriptProviderVariant, const std::string& path,
                                                           const std::vector<std::string>& protocols) override {
    auto completer = std::make_shared<Completer<std::shared_ptr<LiveTranscriptWebSocket>>>();
    auto socket = std::make_shared<BeastWebSocket>(io_);
    auto fail = [completer](beast::error_code ec) {
      completer->completeError(std::make_exception_ptr(std::system_error(ec)));
    };
    std::string offer;
    for (const auto& p : protocols) offer += (offer.empty() ? "" : ", ") + p;
    if (!offer.empty())
      socket->ws.set_option(websocket::stream_base::decorator(
          [offer](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, offer); }));
    auto resolver = std::make_shared<tcp::resolver>(io_);
    resolver->async_resolve(host_, port_, [=, host = host_, keep = resolver](beast::error_code ec, tcp::resolver::results_type r) {
      if (ec) return fail(ec);
      beast::get_lowest_layer(socket->ws).async_connect(r, [=](beast::error_code ec2, const tcp::endpoint&) {
        if (ec2) return fail(ec2);
        socket->ws.binary(true);
        socket->ws.async_handshake(host, path, [=](beast::error_code ec3) {
          if (ec3) return fail(ec3);
          socket->read();
          completer->complete(socket);
        });
      });
    });
    return completer->future();
  }

 private:
  net::io_context& io_;
  std::string host_;
  std::string port_;
};

}  // namespace

std::shared_ptr<LiveTranscriptConnector> makeLiveTranscriptConnector(net::io_context& io, const std::string& serviceUrl) {
  // "http://host:port" (or ws://): the services' endpoints are on that host.
  std::string rest = serviceUrl.substr(serviceUrl.find("://") == std::string::npos ? 0 : serviceUrl.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  const auto colon = rest.rfind(':');
  const std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
  const std::string port = colon == std::string::npos ? "80" : rest.substr(colon + 1);
  return std::make_shared<BeastConnector>(io, host, port);
}

}  // namespace tess::app::recording

#include "live_channel.hpp"

#include "tess/cloud/auth.hpp"
#include "tess/runtime/timer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

namespace tess::cloud::detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

struct LiveChannel::Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(net::io_context& io) : ws(io) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::deque<std::string> queue;
  bool closed = false;
};

LiveChannel::LiveChannel(CloudApp& app, std::shared_ptr<Auth> auth) : app_(app), auth_(std::move(auth)) {}

LiveChannel::~LiveChannel() {
  if (conn_) {
    conn_->closed = true;
    beast::error_code ec;
    beast::get_lowest_layer(conn_->ws).socket().close(ec);
  }
}

std::int64_t LiveChannel::listen(json request, Handler handler) {
  std::int64_t id = nextId_++;
  listeners_[id] = Listener{std::move(request), std::move(handler)};
  if (!tokenSubscribed_ && auth_) {
    tokenSubscribed_ = true;
    std::weak_ptr<LiveChannel> weak = weak_from_this();
    // A new token (refresh or another user) is sent on the open connection.
    auth_->idTokenChanges().skip(1).listen([weak](const std::optional<User>& user) {
      auto self = weak.lock();
      if (!self || !self->open_) return;
      if (!user) {
        for (auto& [lid, l] : self->listeners_) {
          l.handler(json{{"type", "error"}, {"id", lid}, {"code", "permission-denied"}, {"message", "Signed out"}});
        }
        return;
      }
      self->sendAuthThenListens(false);
    });
  }
  // Before the connection's token is sent, the listen waits: the token goes first, then every
  // listener.
  if (open_ && authed_) {
    json msg = listeners_[id].request;
    msg["op"] = "listen";
    msg["id"] = id;
    sendText(msg.dump());
    ++listensSent_;
  } else {
    ensureConnected();
  }
  return id;
}

void LiveChannel::unlisten(std::int64_t id) {
  if (listeners_.erase(id) && open_) sendText(json{{"op", "unlisten"}, {"id", id}}.dump());
}

void LiveChannel::ensureConnected() {
  if (connecting_ || open_ || listeners_.empty()) return;
  connecting_ = true;
  conn_ = std::make_shared<Connection>(app_.io());
  auto conn = conn_;
  std::weak_ptr<LiveChannel> weak = weak_from_this();
  beast::get_lowest_layer(conn->ws).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(conn->ws).async_connect(
      tcp::endpoint(net::ip::make_address(app_.host() == "localhost" ? "127.0.0.1" : app_.host()), app_.port()),
      [weak, conn](beast::error_code ec) {
        auto self = weak.lock();
        if (!self || conn->closed) return;
        if (ec) return self->onClosed();
        beast::get_lowest_layer(conn->ws).expires_never();
        beast::error_code ignored;
        beast::get_lowest_layer(conn->ws).socket().set_option(tcp::no_delay(true), ignored);
        conn->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        conn->ws.read_message_max(256u << 20);
        conn->ws.async_handshake(self->app_.host(), "/ws", [weak, conn](beast::error_code ec) {
          auto self = weak.lock();
          if (!self || conn->closed) return;
          if (ec) return self->onClosed();
          self->onConnected();
        });
      });
}

void LiveChannel::onConnected() {
  connecting_ = false;
  open_ = true;
  authed_ = false;
  sentToken_.clear();
  authReplies_ = 0;
  authRetries_ = 0;
  auto conn = conn_;
  std::weak_ptr<LiveChannel> weak = weak_from_this();
  struct Reader {
    static void read(std::weak_ptr<LiveChannel> weak, std::shared_ptr<Connection> conn) {
      conn->ws.async_read(conn->buffer, [weak, conn](beast::error_code ec, std::size_t) {
        auto self = weak.lock();
        if (!self || conn->closed) return;
        if (ec) return self->onClosed();
        std::string text = beast::buffers_to_string(conn->buffer.data());
        conn->buffer.consume(conn->buffer.size());
        self->onMessage(text);
        read(weak, conn);
      });
    }
  };
  Reader::read(weak, conn);
  sendAuthThenListens(false);
}

void LiveChannel::sendAuthThenListens(bool forceRefresh) {
  if (!auth_) return;
  std::weak_ptr<LiveChannel> weak = weak_from_this();
  auto conn = conn_;
  auth_->getIdToken(forceRefresh)
      .then([weak, conn](std::string token) {
        auto self = weak.lock();
        if (!self || conn != self->conn_ || !self->open_) return;
        // The token this connection already carries (the first token of a connection that opened
        // while it was being fetched reaches both the connection and the token listener): the
        // listeners went out with it, and sending them again would only make the back end run
        // their queries twice. After a refusal `authed_` is false and everything goes again.
        if (self->authed_ && token == self->sentToken_) return;
        self->sentToken_ = token;
        self->sendText(json{{"op", "auth"}, {"token", token}}.dump());
        ++self->authReplies_;
        self->authed_ = true;
        // Each listener anew: the back end drops them with a refused token or another user's,
        // and the unlisten first keeps one it still holds from being held twice.
        for (auto& [id, l] : self->listeners_) {
          self->sendText(json{{"op", "unlisten"}, {"id", id}}.dump());
          json msg = l.request;
          msg["op"] = "listen";
          msg["id"] = id;
          self->sendText(msg.dump());
          ++self->listensSent_;
        }
      })
      .catchError([weak, conn](std::exception_ptr) {
        auto self = weak.lock();
        if (!self) return;
        if (self->auth_->currentUser()) {
          // Still signed in (the refresh failed for now): connect again later.
          if (conn == self->conn_ && self->open_) self->onClosed();
          return;
        }
        for (auto& [lid, l] : self->listeners_) {
          l.handler(json{{"type", "error"}, {"id", lid}, {"code", "unauthenticated"}, {"message", "No signed-in user"}});
        }
      })
      .ignore();
}

void LiveChannel::sendText(std::string text) {
  auto conn = conn_;
  if (!conn || conn->closed) return;
  conn->queue.push_back(std::move(text));
  if (conn->queue.size() > 1) return;
  struct Writer {
    static void write(std::weak_ptr<LiveChannel> weak, std::shared_ptr<Connection> conn) {
      conn->ws.text(true);
      conn->ws.async_write(net::buffer(conn->queue.front()), [weak, conn](beast::error_code ec, std::size_t) {
        if (conn->closed) return;
        if (ec) {
          if (auto self = weak.lock()) self->onClosed();
          return;
        }
        conn->queue.pop_front();
        if (!conn->queue.empty()) write(weak, conn);
      });
    }
  };
  Writer::write(weak_from_this(), conn);
}

void LiveChannel::onMessage(const std::string& text) {
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object()) return;
  const std::string type = msg.value("type", "");
  const bool forListener = msg.contains("id") && msg["id"].is_number_integer();
  // The answer to a token (accepted, or refused: an error without a listener).
  if (type == "auth" || (type == "error" && !forListener)) {
    if (authReplies_ > 0) --authReplies_;
    // The back off starts over once a connection carries a token.
    if (type == "auth") failures_ = 0;
    return;
  }
  if (!forListener) return;
  std::int64_t id = msg["id"].get<std::int64_t>();
  auto it = listeners_.find(id);
  if (it == listeners_.end()) return;
  if (type == "error" && auth_ && auth_->currentUser()) {
    const std::string code = msg.value("code", "");
    if (code == "unauthenticated" || code == "user-token-expired") {
      // The back end dropped this connection's listeners with the token it refused. An answer
      // to a listen sent before the latest token, or while a token is on its way, is stale (the
      // listen goes again after that token); otherwise a fresh token is sent and every listener
      // again, a bounded number of times.
      if (authReplies_ > 0 || !authed_) return;
      if (authRetries_ < 2) {
        ++authRetries_;
        authed_ = false;
        sendAuthThenListens(true);
        return;
      }
    }
  }
  Handler handler = it->second.handler;
  if (type == "error") listeners_.erase(it);
  handler(msg);
}

void LiveChannel::onClosed() {
  if (conn_) {
    conn_->closed = true;
    beast::error_code ec;
    beast::get_lowest_layer(conn_->ws).socket().close(ec);
  }
  conn_.reset();
  connecting_ = false;
  bool wasOpen = open_;
  open_ = false;
  authed_ = false;
  if (wasOpen) {
    for (auto& [id, l] : listeners_) l.handler(json{{"type", "reconnecting"}, {"id", id}});
  }
  if (listeners_.empty()) return;
  // Back off: 0.25 s, 0.5 s, ... up to 8 s.
  ++failures_;
  auto delay = std::chrono::milliseconds(std::min(8000, 250 << std::min(failures_ - 1, 5)));
  std::weak_ptr<LiveChannel> weak = weak_from_this();
  Timer::run(delay, [weak] {
    if (auto self = weak.lock()) self->ensureConnected();
  });
}

}  // namespace tess::cloud::detail

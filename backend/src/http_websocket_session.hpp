#pragma once
// The HTTP front's WebSocket sessions (live queries and the other socket routes).
#include "http_connections.hpp"

namespace tess::backend {

namespace {

// ---- WebSocket sessions --------------------------------------------------------------------------

class WsSession : public ListenerSink, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, Services& services, ConnectionBook& book)
      : counted_(book), ws_(std::move(socket)), services_(services), router_(services) {}

  void start(Request req) {
    ws_.read_message_max(kJsonBodyLimit);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    if (auto it = req.find(http::field::authorization); it != req.end()) {
      try {
        caller_ = router_.authenticate(req);
        token_ = std::string(it->value().substr(7));
      } catch (const ApiError&) {
        // The first message may still authenticate.
      }
    }
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

  void deliver(std::string message) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
      self->queued_ += m.size();
      self->queue_.push_back(std::move(m));
      if (self->queued_ > kWsQueueLimit) {
        self->closed_ = true;
        beast::get_lowest_layer(self->ws_).close();
        return;
      }
      ++self->delivered_;
      if (self->queue_.size() == 1) self->write();
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->onMessage(text);
      // The next message is read once the answers to this one are written: a client that sends
      // several listens at once gets each snapshot as soon as it is made, not after the queries of
      // all the messages behind it (which keep this strand busy and the writes waiting). The
      // answers' deliver() calls were posted before this.
      net::post(self->ws_.get_executor(), [self] {
        self->readAfter_ = self->delivered_;
        self->readWhenWritten();
      });
    });
  }

  void readWhenWritten() {
    if (closed_ || written_ < readAfter_) return;  // write() calls again as it finishes
    readAfter_ = std::numeric_limits<std::uint64_t>::max();
    read();
  }

  void write() {
    if (closed_) return;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->queued_ -= self->queue_.front().size();
      self->queue_.pop_front();
      ++self->written_;
      if (!self->queue_.empty()) self->write();
      self->readWhenWritten();
    });
  }

  void close() {
    if (!closed_) {
      closed_ = true;
    }
    services_.docs.removeSink(this);
  }

  void sendError(const json& id, const std::string& code, const std::string& message) {
    deliver(json{{"type", "error"}, {"id", id}, {"code", code}, {"message", message}}.dump());
  }

  void onMessage(const std::string& text) {
    json msg = parseJsonInput(text);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("op") || !msg["op"].is_string()) {
      sendError(nullptr, "invalid-argument", "Messages are JSON objects with \"op\"");
      return;
    }
    std::string op = msg["op"].get<std::string>();
    json id = msg.value("id", json());
    try {
      if (op == "auth") {
        if (!msg.contains("token") || !msg["token"].is_string()) throw ApiError("invalid-argument", "\"token\" is required");
        Caller next = services_.auth.verifyIdToken(msg["token"].get<std::string>());
        if (caller_ && caller_->uid != next.uid) services_.docs.removeSink(this);
        caller_ = next;
        token_ = msg["token"].get<std::string>();
        deliver(json{{"type", "auth"}, {"id", id}, {"uid", next.uid}}.dump());
        return;
      }
      if (!id.is_number_integer()) throw ApiError("invalid-argument", "\"id\" must be an integer");
      std::int64_t lid = id.get<std::int64_t>();
      if (op == "unlisten") {
        services_.docs.unlisten(this, lid);
        return;
      }
      if (!caller_) throw ApiError("unauthenticated", "Send an id token first");
      try {
        // The account may be gone, or the token expired, since it was sent.
        caller_ = services_.auth.verifyIdToken(token_);
      } catch (const ApiError&) {
        services_.docs.removeSink(this);
        caller_.reset();
        throw;
      }
      std::string database = msg.value("database", std::string("(default)"));
      if (database != "(default)" && database != "velmoro") throw ApiError("not-found", "No database named " + database);
      if (op == "listen") {
        if (msg.contains("document")) {
          if (!msg["document"].is_string()) throw ApiError("invalid-argument", "\"document\" must be a path");
          services_.docs.listenDocument(*caller_, shared_from_this(), lid, database, msg["document"].get<std::string>());
        } else {
          services_.docs.listenQuery(*caller_, shared_from_this(), lid, database, msg.value("query", json()));
        }
        return;
      }
      throw ApiError("invalid-argument", "Unknown op \"" + op + "\"");
    } catch (const ApiError& e) {
      sendError(id, e.code(), e.what());
    } catch (const std::exception& e) {
      sendError(id, "internal", "Internal error");
    }
  }

  Counted counted_;
  websocket::stream<beast::tcp_stream> ws_;
  Services& services_;
  Router router_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  // Messages queued and written so far; the next message is read once `readAfter_` are written.
  std::uint64_t delivered_ = 0, written_ = 0;
  std::uint64_t readAfter_ = std::numeric_limits<std::uint64_t>::max();
  bool closed_ = false;
  std::optional<Caller> caller_;
  std::string token_;  // the id token behind caller_
};

}  // namespace

}  // namespace tess::backend

#include "tess/backend/streaming/streaming_speech.hpp"

#include "speech_messages.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/websocket_route.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace tess::backend {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (RAND_bytes(b.data(), int(b.size())) != 1) throw std::runtime_error("no randomness");
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

std::string queryValue(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == target.npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return std::string(eq == pair.npos ? std::string_view() : pair.substr(eq + 1));
    if (amp == rest.npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

// The sessions and credentials of every user, shared by the callables and the sockets.
class SessionStore {
 public:
  struct Session {
    std::string uid;
    std::string provider;
    std::string language;
  };

  explicit SessionStore(StreamingSpeechOptions options) : options_(std::move(options)) {}
  const StreamingSpeechOptions& options() const { return options_; }

  std::string open(const std::string& uid, const std::string& provider, const std::string& language) {
    std::lock_guard lock(mutex_);
    auto& starts = starts_[uid];
    const auto now = Clock::now();
    while (!starts.empty() && now - starts.front() > std::chrono::minutes(1)) starts.pop_front();
    if (int(starts.size()) >= options_.sessionsPerMinute)
      throw ApiError("resource-exhausted", "Too many live transcription sessions; try again in a minute");
    starts.push_back(now);
    std::string id = randomHex(16);
    sessions_[id] = {uid, provider, language};
    return id;
  }

  // The credential and the session's service.
  std::pair<std::string, std::string> mint(const std::string& uid, const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end() || it->second.uid != uid) throw ApiError("not-found", "No such streaming session");
    std::string token = randomHex(24);
    tokens_[token] = {sessionId, Clock::now() + options_.tokenLifetime};
    return {token, it->second.provider};
  }

  // Spends a credential: the session it was minted for, when it is valid.
  std::optional<Session> redeem(const std::string& token, const std::string& provider) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    std::erase_if(tokens_, [&](const auto& e) { return e.second.expires < now; });
    auto it = tokens_.find(token);
    if (token.empty() || it == tokens_.end()) return std::nullopt;
    auto session = sessions_.find(it->second.sessionId);
    tokens_.erase(it);
    if (session == sessions_.end() || session->second.provider != provider) return std::nullopt;
    return session->second;
  }

 private:
  struct Token {
    std::string sessionId;
    Clock::time_point expires;
  };
  StreamingSpeechOptions options_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, Token> tokens_;
  std::map<std::string, std::deque<Clock::time_point>> starts_;
};

enum class Kind { deepgram, soniox };

// One streaming connection, on its socket's executor.
class SpeechSocket : public std::enable_shared_from_this<SpeechSocket> {
 public:
  SpeechSocket(Kind kind, std::shared_ptr<SessionStore> store, WebSocketUpgrade& up)
      : kind_(kind), store_(std::move(store)), ws_(std::move(up.socket)), idle_(ws_.get_executor()) {}

  void start(http::request<http::string_body> req) {
    ws_.read_message_max(1 << 20);
    if (kind_ == Kind::deepgram) {
      // The credential rides in the subprotocols: "bearer, <token>".
      std::string protocols(req[http::field::sec_websocket_protocol]);
      std::vector<std::string> parts;
      for (std::size_t at = 0; at <= protocols.size();) {
        auto comma = protocols.find(',', at);
        if (comma == protocols.npos) comma = protocols.size();
        std::string p = protocols.substr(at, comma - at);
        p.erase(0, p.find_first_not_of(' '));
        p.erase(p.find_last_not_of(' ') + 1);
        if (!p.empty()) parts.push_back(p);
        at = comma + 1;
      }
      const std::string token = parts.size() == 2 && parts[0] == "bearer" ? parts[1] : "";
      auto session = store_->redeem(token, "deepgram");
      const std::string target(req.target());
      if (!session) return refuse(req, http::status::unauthorized, "Invalid credentials.");
      if (queryValue(target, "encoding") != "linear16" || queryValue(target, "sample_rate") != "16000" ||
          queryValue(target, "channels") != "1")
        return refuse(req, http::status::bad_request, "Only linear16 audio at 16000 Hz, 1 channel is served.");
      const std::string language = queryValue(target, "language");
      if (!language.empty() && language != session->language)
        return refuse(req, http::status::bad_request, "The language differs from the session's.");
      if (!begin(session->language)) return refuse(req, http::status::bad_request, "Unsupported language.");
      ws_.set_option(websocket::stream_base::decorator(
          [](websocket::response_type& res) { res.set(http::field::sec_websocket_protocol, "bearer"); }));
    }
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->armIdle();
      self->read();
    });
  }

 private:
  bool begin(const std::string& language) {
    auto& langs = store_->options().languages;
    if (std::find(langs.begin(), langs.end(), language) == langs.end() || !store_->options().recognizers) return false;
    recognizer_ = store_->options().recognizers(language);
    language_ = language;
    return recognizer_ != nullptr;
  }

  void refuse(const http::request<http::string_body>& req, http::status status, std::string why) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, "application/json");
    res->body() = json{{"err_code", "INVALID_AUTH"}, {"err_msg", std::move(why)}}.dump();
    res->keep_alive(false);
    res->prepare_payload();
    http::async_write(beast::get_lowest_layer(ws_), *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    });
  }

  void armIdle() {
    idle_.expires_after(store_->options().idleTimeout);
    idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closing_) return;
      if (self->kind_ == Kind::soniox) self->sendError(408, "No audio or keep-alive received in time.");
      else self->closeWith(websocket::close_code::policy_error, "NET-0001: no audio received in time");
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closing_ = true;
        self->idle_.cancel();
        return;
      }
      const bool binary = self->ws_.got_binary();
      std::string data = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->onFrame(binary, data);
      if (!self->closing_) self->read();
    });
  }

  void onFrame(bool binary, const std::string& data) {
    if (closing_) return;
    armIdle();
    if (kind_ == Kind::soniox && !recognizer_) return configure(binary, data);
    if (binary) {
      if (data.empty() && kind_ == Kind::soniox) return endOfStream();
      std::vector<std::int16_t> samples(data.size() / 2);
      std::memcpy(samples.data(), data.data(), samples.size() * 2);
      audioSeconds_ += double(samples.size()) / 16000.0;
      return emit(recognizer_->feed(samples), false);
    }
    const json msg = json::parse(data, nullptr, false);
    const std::string type = msg.is_object() ? msg.value("type", "") : "";
    if (kind_ == Kind::deepgram) {
      if (type == "KeepAlive") return;
      if (type == "Finalize") return emit(recognizer_->finalize(), true);
      if (type == "CloseStream") return endOfStream();
    } else {
      if (type == "keepalive") return;
      if (type == "finalize") return emit(recognizer_->finalize(), true);
    }
    if (kind_ == Kind::soniox) sendError(400, "Unknown control message.");
  }

  void configure(bool binary, const std::string& data) {
    const json cfg = binary ? json() : json::parse(data, nullptr, false);
    if (!cfg.is_object()) return sendError(400, "The first message must be the configuration.");
    auto session = store_->redeem(cfg.value("api_key", ""), "soniox");
    if (!session) return sendError(401, "Invalid API key.");
    if (cfg.value("audio_format", "") != "pcm_s16le" || cfg.value("sample_rate", 0) != 16000 ||
        cfg.value("num_channels", 0) != 1)
      return sendError(400, "Only pcm_s16le audio at 16000 Hz, 1 channel is served.");
    if (!begin(session->language)) return sendError(400, "Unsupported language: " + session->language);
  }

  void emit(const std::vector<Recognition>& results, bool finalized) {
    if (kind_ == Kind::deepgram) {
      for (const Recognition& r : results) send(deepgramResults(r, finalized).dump());
      return;
    }
    if (results.empty() && !finalized) return;
    send(sonioxTokens(results, language_, finalized, sonioxState_, audioSeconds_).dump());
  }

  void endOfStream() {
    emit(recognizer_ ? recognizer_->finalize() : std::vector<Recognition>{}, true);
    if (kind_ == Kind::deepgram) {
      send(json{{"type", "Metadata"}, {"duration", audioSeconds_}, {"channels", 1}}.dump());
    } else {
      send(json{{"tokens", json::array()}, {"finished", true}}.dump());
    }
    closeWith(websocket::close_code::normal, "");
  }

  void sendError(int code, const std::string& message) {
    send(json{{"error_code", code}, {"error_message", message}}.dump());
    closeWith(websocket::close_code::normal, "");
  }

  void closeWith(websocket::close_code code, std::string reason) {
    if (closing_) return;
    closing_ = true;
    idle_.cancel();
    closeReason_ = websocket::close_reason(code, reason);
    if (queue_.empty()) doClose();
  }

  void doClose() {
    ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {});
  }

  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write();
  }

  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) return;
      if (!self->queue_.empty()) return self->write();
      if (self->closing_) self->doClose();
    });
  }

  Kind kind_;
  std::shared_ptr<SessionStore> store_;
  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer idle_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::unique_ptr<StreamingRecognizer> recognizer_;
  std::string language_;
  SonioxStreamState sonioxState_;
  double audioSeconds_ = 0;
  bool closing_ = false;
  websocket::close_reason closeReason_;
};

std::string textField(const json& data, const char* key) {
  if (!data.is_object() || !data.contains(key) || !data[key].is_string() || data[key].get<std::string>().empty())
    throw ApiError("invalid-argument", std::string(key) + " is required");
  return data[key].get<std::string>();
}

}  // namespace

void registerStreamingSpeech(Server& server, StreamingSpeechOptions options) {
  auto store = std::make_shared<SessionStore>(std::move(options));
  server.registerCallable("initStreamingSession", [store](const Caller& caller, const json& data) -> json {
    const std::string provider = textField(data, "provider");
    if (provider != "deepgram" && provider != "soniox")
      throw ApiError("invalid-argument", "provider must be \"deepgram\" or \"soniox\"");
    if (data.contains("channels") && data["channels"] != 1) throw ApiError("invalid-argument", "Only mono audio is served");
    const std::string language = textField(data, "language");
    const auto& langs = store->options().languages;
    if (std::find(langs.begin(), langs.end(), language) == langs.end()) {
      std::string served;
      for (const auto& l : langs) served += (served.empty() ? "" : ", ") + l;
      throw ApiError("failed-precondition",
                     "Live transcription is not available for \"" + language + "\" here (served: " + served + ")");
    }
    return json{{"sessionId", store->open(caller.uid, provider, language)}};
  });
  server.registerCallable("mintStreamingToken", [store](const Caller& caller, const json& data) -> json {
    const std::string sessionId = textField(data, "sessionId");
    auto [token, provider] = store->mint(caller.uid, sessionId);
    // The reply key follows the session's service.
    return json{{provider == "deepgram" ? "access_token" : "api_key", token},
                {"expires_in", std::chrono::seconds(store->options().tokenLifetime).count()}};
  });
  auto route = [store](Kind kind) {
    return [store, kind](std::unique_ptr<WebSocketUpgrade> up) {
      auto socket = std::make_shared<SpeechSocket>(kind, store, *up);
      socket->start(std::move(up->request));
    };
  };
  server.registerWebSocket("/v1/listen", route(Kind::deepgram));
  server.registerWebSocket("/transcribe-websocket", route(Kind::soniox));
}

}  // namespace tess::backend

#include "tess/backend/streaming/streaming_speech.hpp"

#include "container_audio.hpp"
#include "diarization.hpp"
#include "speech_messages.hpp"
#include "tess/backend/api_error.hpp"
#include "tess/backend/server.hpp"
#include "tess/backend/websocket_route.hpp"
#include "tess/runtime/json_input.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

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

// A value of a client's JSON object that must be a text: nothing when it is absent or not a text.
const std::string* textOf(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool integerIs(const json& object, const char* key, std::int64_t expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() && it->get<std::int64_t>() == expected;
}

class SessionStore;

// A stream's place among the open ones, given back when its recogniser is gone.
class StreamSlot {
 public:
  StreamSlot(std::shared_ptr<SessionStore> store, std::string uid, bool guest)
      : store_(std::move(store)), uid_(std::move(uid)), guest_(guest) {}
  ~StreamSlot();
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;

 private:
  std::shared_ptr<SessionStore> store_;
  std::string uid_;
  bool guest_;
};

// The sessions and credentials of every user, shared by the callables and the sockets, and the
// count of open streams.
class SessionStore : public std::enable_shared_from_this<SessionStore> {
 public:
  struct Session {
    std::string uid;
    std::string provider;
    std::string language;
    Clock::time_point lastUsed;
    int unspent = 0;  // credentials minted, neither spent nor expired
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
    // A user keeps a few sessions (a recording reconnects with its own); the stalest one goes.
    std::vector<std::map<std::string, Session>::iterator> own;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.uid == uid) own.push_back(it);
    if (int(own.size()) >= options_.maxSessionsPerUser) {
      auto stalest = *std::min_element(own.begin(), own.end(),
                                       [](auto a, auto b) { return a->second.lastUsed < b->second.lastUsed; });
      std::erase_if(tokens_, [&](const auto& t) { return t.second.sessionId == stalest->first; });
      sessions_.erase(stalest);
    }
    std::string id = randomHex(16);
    sessions_[id] = {uid, provider, language, now, 0};
    return id;
  }

  // The credential and the session's service.
  std::pair<std::string, std::string> mint(const std::string& uid, const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    dropExpired(now);
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end() || it->second.uid != uid) throw ApiError("not-found", "No such streaming session");
    if (it->second.unspent >= options_.maxCredentialsPerSession)
      throw ApiError("resource-exhausted", "Too many unused credentials for this streaming session");
    std::string token = randomHex(24);
    tokens_[token] = {sessionId, now + options_.tokenLifetime};
    ++it->second.unspent;
    it->second.lastUsed = now;
    return {token, it->second.provider};
  }

  // Spends a credential: the session it was minted for, when it is valid.
  std::optional<Session> redeem(const std::string& token, const std::string& provider) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    dropExpired(now);
    auto it = tokens_.find(token);
    if (token.empty() || it == tokens_.end()) return std::nullopt;
    auto session = sessions_.find(it->second.sessionId);
    tokens_.erase(it);
    if (session == sessions_.end()) return std::nullopt;
    --session->second.unspent;
    session->second.lastUsed = now;
    if (session->second.provider != provider) return std::nullopt;
    return session->second;
  }

  // A place for one more stream of `uid`; nothing when the user, the guests together or the
  // server has all it may. The last place goes only to a signed-in user who holds no stream:
  // accounts are cheap, and two that each held what a user may would otherwise hold every place.
  std::shared_ptr<StreamSlot> admit(const std::string& uid) {
    const bool guest = options_.isGuest && options_.isGuest(uid);
    {
      std::lock_guard lock(mutex_);
      const auto own = streams_.find(uid);
      const bool holdsSome = own != streams_.end() && own->second > 0;
      const bool lastPlace = openStreams_ + 1 >= options_.maxStreams;
      if (openStreams_ >= options_.maxStreams || (holdsSome && own->second >= options_.maxStreamsPerUser) ||
          (guest && guestStreams_ >= options_.maxGuestStreams) || (lastPlace && (guest || holdsSome)))
        return nullptr;
      ++streams_[uid];
      if (guest) ++guestStreams_;
      ++openStreams_;
    }
    return std::make_shared<StreamSlot>(shared_from_this(), uid, guest);
  }

  void release(const std::string& uid, bool guest) {
    std::lock_guard lock(mutex_);
    --openStreams_;
    if (guest) --guestStreams_;
    if (--streams_[uid] <= 0) streams_.erase(uid);
  }

 private:
  void dropExpired(Clock::time_point now) {
    std::erase_if(tokens_, [&](const auto& e) {
      if (e.second.expires >= now) return false;
      if (auto s = sessions_.find(e.second.sessionId); s != sessions_.end()) --s->second.unspent;
      return true;
    });
    std::erase_if(starts_, [&](const auto& e) { return e.second.empty() || now - e.second.back() > std::chrono::minutes(1); });
    std::erase_if(sessions_, [&](const auto& e) { return now - e.second.lastUsed > kSessionIdle; });
  }

  // A session neither reconnected nor given a credential for this long is forgotten.
  static constexpr std::chrono::hours kSessionIdle{24};

  struct Token {
    std::string sessionId;
    Clock::time_point expires;
  };
  StreamingSpeechOptions options_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, Token> tokens_;
  std::map<std::string, std::deque<Clock::time_point>> starts_;
  std::map<std::string, int> streams_;  // open streams per user
  int guestStreams_ = 0;                 // open streams of guest accounts
  int openStreams_ = 0;
};

StreamSlot::~StreamSlot() { store_->release(uid_, guest_); }

// The threads that recognise speech for every stream of the process, so that no request thread
// ever decodes audio or loads a model. Kept to the end of the process.
net::thread_pool& recognitionThreads() {
  static auto* pool = new net::thread_pool(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
  return *pool;
}

// What a step of recognition gave.
struct Heard {
  std::vector<Recognition> results;
  std::size_t samples = 0;  // audio recognised by the step
  std::size_t sound = 0;    // of which in frames that hold sound
  bool failed = false;
  bool undecodable = false;  // the client's audio is not audio FFmpeg reads
  bool unavailable = false;  // no memory for the stream's recogniser
};

struct UndecodableAudio {};

// Samples of `pcm` in 20 ms frames that hold sound: frames whose samples vary about their mean by
// more than a few steps (RMS 3, about -80 dBFS). Digital silence, a constant level and a dither
// of a step or two hold none; a microphone's own noise in a quiet room lies well above.
std::size_t soundIn(std::span<const std::int16_t> pcm) {
  constexpr std::size_t kFrame = 320;
  constexpr double kLevel = 3.0;
  std::size_t sound = 0;
  for (std::size_t at = 0; at < pcm.size(); at += kFrame) {
    const auto frame = pcm.subspan(at, std::min(kFrame, pcm.size() - at));
    double sum = 0, squares = 0;
    for (std::int16_t v : frame) sum += v, squares += double(v) * v;
    const double n = double(frame.size());
    const double variance = squares / n - (sum / n) * (sum / n);
    if (variance >= kLevel * kLevel) sound += frame.size();
  }
  return sound;
}

// The recogniser of one stream and the order of its work: each step runs on the recognition
// threads after the one before, and its answer is posted to the socket's strand while the socket
// lives. It holds the stream's slot, so a stream counts until its recogniser is gone.
class RecognitionLane : public std::enable_shared_from_this<RecognitionLane> {
 public:
  using Done = std::function<void(Heard)>;

  RecognitionLane(std::shared_ptr<StreamSlot> slot, net::any_io_executor home, std::chrono::seconds maxUtterance)
      : slot_(std::move(slot)),
        strand_(net::make_strand(recognitionThreads())),
        home_(std::move(home)),
        maxUtterance_(std::size_t(maxUtterance.count()) * 16000) {}

  void open(RecognizerFactory factory, std::string language, bool container, Done done) {
    run(
        [this, factory = std::move(factory), language = std::move(language), container](Heard&) {
          recognizer_ = factory ? factory(language) : nullptr;
          if (!recognizer_) throw std::runtime_error("no recogniser for " + language);
          if (container) decoder_ = std::make_unique<ContainerAudioDecoder>();
        },
        std::move(done));
  }

  // Bytes of an audio frame: raw 16-bit PCM, or a piece of the container.
  void audio(std::string bytes, Done done) {
    run(
        [this, bytes = std::move(bytes)](Heard& heard) {
          if (decoder_) {
            hear(decoder_->push(bytes), heard);
            if (decoder_->failed()) throw UndecodableAudio{};
            return;
          }
          carry_ += bytes;
          std::vector<std::int16_t> pcm(carry_.size() / 2);
          std::memcpy(pcm.data(), carry_.data(), pcm.size() * 2);
          carry_.erase(0, pcm.size() * 2);
          hear(pcm, heard);
        },
        std::move(done));
  }

  // Ends the utterance in progress; at the end of the stream, after the rest of the container's audio.
  void finalize(bool endOfAudio, Done done) {
    run(
        [this, endOfAudio](Heard& heard) {
          if (endOfAudio && decoder_) {
            hear(decoder_->finish(maxUtterance_ * 2), heard);
            if (decoder_->failed()) throw UndecodableAudio{};
          }
          if (!recognizer_) throw std::runtime_error("no recogniser");
          for (Recognition& r : recognizer_->finalize()) {
            label(r);
            heard.results.push_back(std::move(r));
          }
          sinceFinal_ = 0;
          if (endOfAudio) {  // nothing more to hear: the recogniser goes back before the client hears the end
            decoder_.reset();
            recognizer_.reset();
          }
        },
        std::move(done));
  }

  // The stream is closing: its recogniser goes and its place is given back, after the step in
  // progress; a step queued after this one fails (the socket that asked is closing).
  void release() {
    net::post(strand_, [self = shared_from_this()] {
      self->decoder_.reset();
      self->recognizer_.reset();
      self->slot_.reset();
    });
  }

  // The socket is gone (or going): nothing more is posted to it.
  void detach() {
    std::lock_guard lock(mutex_);
    home_.reset();
  }

 private:
  void run(std::function<void(Heard&)> step, Done done) {
    net::post(strand_, [self = shared_from_this(), step = std::move(step), done = std::move(done)]() mutable {
      Heard heard;
      try {
        if (self->broken_) throw std::runtime_error("the stream failed before");
        step(heard);
      } catch (const RecognizerUnavailable&) {
        self->broken_ = true;
        heard.unavailable = true;
      } catch (const UndecodableAudio&) {
        self->broken_ = true;
        heard.undecodable = true;
      } catch (...) {
        self->broken_ = true;
        heard.failed = true;
      }
      std::lock_guard lock(self->mutex_);
      if (self->home_) net::post(*self->home_, [done = std::move(done), heard = std::move(heard)]() mutable { done(std::move(heard)); });
    });
  }

  // Feeds audio in pieces of at most a second; an utterance that reaches the longest one allowed
  // is ended there, as at a pause (the words heard so far become final and the next begins).
  void hear(std::span<const std::int16_t> pcm, Heard& heard) {
    if (!recognizer_) throw std::runtime_error("no recogniser");
    heard.samples += pcm.size();
    heard.sound += soundIn(pcm);
    keep(pcm);
    const std::size_t before = heard.results.size();
    for (std::size_t at = 0; at < pcm.size(); at += 16000) {
      for (Recognition& r : recognizer_->feed(pcm.subspan(at, std::min<std::size_t>(16000, pcm.size() - at)))) {
        if (r.final) sinceFinal_ = 0;
        heard.results.push_back(std::move(r));
      }
      sinceFinal_ += std::min<std::size_t>(16000, pcm.size() - at);
      if (maxUtterance_ && sinceFinal_ >= maxUtterance_) {
        std::erase_if(heard.results, [](const Recognition& r) { return !r.final; });
        for (Recognition& r : recognizer_->finalize()) heard.results.push_back(std::move(r));
        sinceFinal_ = 0;
      }
    }
    // Only the last partial of the step is sent; the finals in their order.
    const Recognition* lastPartial = nullptr;
    for (std::size_t i = std::min(before, heard.results.size()); i < heard.results.size(); ++i)
      if (!heard.results[i].final) lastPartial = &heard.results[i];
    for (std::size_t i = std::min(before, heard.results.size()); i < heard.results.size(); ++i)
      if (heard.results[i].final || &heard.results[i] == lastPartial) label(heard.results[i]);
  }

  // The stream's latest audio, for telling the voices apart: as long as the longest utterance and
  // as much again.
  void keep(std::span<const std::int16_t> pcm) {
    audio_.insert(audio_.end(), pcm.begin(), pcm.end());
    const std::size_t longest = std::max<std::size_t>(maxUtterance_, 30 * 16000) * 2;
    if (audio_.size() > longest + 10 * 16000) {
      const std::size_t drop = audio_.size() - longest;
      audio_.erase(audio_.begin(), audio_.begin() + long(drop));
      audioStart_ += drop;
    }
  }

  // Whose voice an utterance is: a finished one is weighed against the voices heard so far and
  // joins one or starts a new speaker; one in progress is only compared, on its latest seconds.
  void label(Recognition& r) {
    if (r.words.empty()) return;
    const double origin = double(audioStart_) / 16000.0;
    const double end = r.words.back().end - origin;
    double start = r.words.front().start - origin;
    if (!r.final) start = std::max(start, end - 4.0);
    r.speaker = r.final ? std::optional<int>(speakers_.hear(audio_, start, end))
                        : speakers_.guess(diarization::voiceFrames(audio_, start, end));
  }

  std::shared_ptr<StreamSlot> slot_;
  net::strand<net::thread_pool::executor_type> strand_;
  std::mutex mutex_;
  std::optional<net::any_io_executor> home_;  // the socket's strand, until detach()
  // Used on the strand only:
  std::unique_ptr<StreamingRecognizer> recognizer_;
  std::unique_ptr<ContainerAudioDecoder> decoder_;
  std::string carry_;  // an odd byte of PCM waiting for its pair
  std::size_t maxUtterance_;
  std::size_t sinceFinal_ = 0;
  bool broken_ = false;
  std::vector<std::int16_t> audio_;  // the latest audio heard
  std::size_t audioStart_ = 0;       // samples heard before audio_'s first
  diarization::LiveSpeakers speakers_;
};

enum class Kind { deepgram, soniox };

// The credential a client of the "/v1/listen" socket offers: in its subprotocols ("bearer" or
// "token", then the credential, among any others), or in an Authorization header ("Bearer" or
// "Token"). `protocol` is the subprotocol to answer with.
struct OfferedCredential {
  std::string token;
  std::string protocol;
};

OfferedCredential offeredCredential(const http::request<http::string_body>& req) {
  auto lower = [](std::string_view v) {
    std::string out(v);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string protocols(req[http::field::sec_websocket_protocol]);
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= protocols.size();) {
    auto comma = protocols.find(',', at);
    if (comma == protocols.npos) comma = protocols.size();
    std::string p = protocols.substr(at, comma - at);
    p.erase(0, p.find_first_not_of(" \t"));
    p.erase(p.find_last_not_of(" \t") + 1);
    if (!p.empty()) parts.push_back(p);
    at = comma + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name = lower(parts[i]);
    if (name == "bearer" || name == "token") return {parts[i + 1], parts[i]};
  }
  const auto header = req[http::field::authorization];
  const std::string_view authorization(header.data(), header.size());
  const auto blank = authorization.find(' ');
  if (blank != authorization.npos) {
    const std::string scheme = lower(authorization.substr(0, blank));
    std::string_view value = authorization.substr(blank + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if ((scheme == "bearer" || scheme == "token") && !value.empty()) return {std::string(value), ""};
  }
  return {};
}

// Audio formats of the "/transcribe-websocket" configuration that name a container: FFmpeg finds
// out what the stream holds.
bool isContainerFormat(const std::string& format) {
  static const std::set<std::string> names = {"auto", "webm", "ogg", "mp3", "wav", "flac", "aac", "aiff", "asf", "amr"};
  return names.count(format) > 0;
}

// One streaming connection, on its socket's strand. Every handler runs inside guarded(): whatever
// it throws ends this connection only.
class SpeechSocket : public std::enable_shared_from_this<SpeechSocket> {
 public:
  SpeechSocket(Kind kind, std::shared_ptr<SessionStore> store, WebSocketUpgrade& up)
      : kind_(kind),
        store_(std::move(store)),
        connection_(std::move(up.connection)),
        ws_(std::move(up.socket)),
        idle_(ws_.get_executor()),
        silence_(ws_.get_executor()),
        closeDeadline_(ws_.get_executor()),
        busy_(ws_.get_executor()) {}
  ~SpeechSocket() {
    if (lane_) lane_->detach();
  }

  void start(http::request<http::string_body> req) {
    guarded([&] { accept(std::move(req)); });
  }

 private:
  template <class F>
  void guarded(F&& f) noexcept {
    try {
      f();
    } catch (...) {
      fail();
    }
  }

  // Ends this connection after a fault of the server (its recogniser failed or its program died):
  // Soniox's error 500 or Deepgram's close 1011. When the server has no memory for the stream's
  // recogniser (`unavailable`) the stream is refused as by a full server: Soniox's error 503 or
  // Deepgram's close 1013 (try again later).
  void fail(bool unavailable = false) noexcept {
    try {
      if (accepting_) {  // the handshake ends first, then the failure is told
        failAfterAccept_ = true;
        unavailableAfterAccept_ = unavailable;
        return;
      }
      if (!accepted_) throw std::runtime_error("not a web socket yet");
      if (unavailable) {
        if (kind_ == Kind::soniox) sendError(503, "The server has no memory for another live transcription stream.");
        else closeWith(websocket::close_code::try_again_later, "NET-0002: the server has no memory for another stream");
        return;
      }
      if (kind_ == Kind::soniox) sendError(500, "The stream failed on the server.");
      else closeWith(websocket::close_code::internal_error, "NET-0000: the stream failed on the server");
    } catch (...) {
      closing_ = true;
      idle_.cancel();
      silence_.cancel();
      if (lane_) lane_->release();
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    }
  }

  // The client's audio cannot be decoded: Soniox's error 400, Deepgram's close 1008.
  void refuseAudio() {
    if (kind_ == Kind::soniox) sendError(400, "The audio cannot be decoded.");
    else closeWith(websocket::close_code::policy_error, "DATA-0000: the payload cannot be decoded as audio");
  }

  void accept(http::request<http::string_body> req) {
    ws_.read_message_max(1 << 20);
    if (kind_ == Kind::deepgram) {
      const OfferedCredential credential = offeredCredential(req);
      auto session = store_->redeem(credential.token, "deepgram");
      const std::string target(req.target());
      if (!session) return refuse(req, http::status::unauthorized, "INVALID_AUTH", "Invalid credentials.");
      // Raw 16 kHz mono PCM as the query says, or, without an encoding, a container the server
      // reads for itself (a browser's WebM/Opus, Ogg, MP3, WAV, ...).
      const std::string encoding = queryValue(target, "encoding");
      const std::string channels = queryValue(target, "channels");
      const bool container = encoding.empty();
      if (!container && (encoding != "linear16" || queryValue(target, "sample_rate") != "16000" ||
                         (!channels.empty() && channels != "1")))
        return refuse(req, http::status::bad_request, "Bad Request",
                      "Only linear16 audio at 16000 Hz, 1 channel, or audio in a container is served.");
      const std::string language = queryValue(target, "language");
      if (!language.empty() && language != session->language)
        return refuse(req, http::status::bad_request, "Bad Request", "The language differs from the session's.");
      if (!serves(session->language)) return refuse(req, http::status::bad_request, "Bad Request", "Unsupported language.");
      auto slot = store_->admit(session->uid);
      if (!slot)
        return refuse(req, http::status::too_many_requests, "TOO_MANY_REQUESTS",
                      "Too many live transcription streams are open.");
      begin(std::move(slot), session->language, container);
      if (!credential.protocol.empty())
        ws_.set_option(websocket::stream_base::decorator([protocol = credential.protocol](websocket::response_type& res) {
          res.set(http::field::sec_websocket_protocol, protocol);
        }));
    }
    accepting_ = true;
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      self->accepting_ = false;
      self->guarded([&] {
        if (ec) {
          self->silence_.cancel();
          if (self->lane_) self->lane_->release();
          return;
        }
        self->accepted_ = true;
        if (self->failAfterAccept_) return self->fail(self->unavailableAfterAccept_);
        self->readMore();
      });
    });
  }

  bool serves(const std::string& language) const {
    const auto& langs = store_->options().languages;
    return std::find(langs.begin(), langs.end(), language) != langs.end();
  }

  // A step of the recogniser: its answer comes back to this socket's strand. While steps are
  // pending, a wait on `busy_` keeps the socket alive (in the server's own queue, so a server that
  // stops still lets go of it, and the lane is detached before the server's threads are gone).
  RecognitionLane::Done step(std::function<void(SpeechSocket&, Heard&)> then) {
    if (pendingSteps_++ == 0) {
      busy_.expires_at(net::steady_timer::time_point::max());
      busy_.async_wait([self = shared_from_this()](beast::error_code) {});
    }
    return [weak = weak_from_this(), then = std::move(then)](Heard heard) {
      auto self = weak.lock();
      if (!self) return;
      self->guarded([&] {
        if (--self->pendingSteps_ == 0) self->busy_.cancel();
        if (heard.unavailable) return self->fail(true);
        if (heard.failed) return self->fail();
        if (heard.undecodable) return self->refuseAudio();
        then(*self, heard);
      });
    };
  }

  // Makes the stream's recogniser on the recognition threads; audio read meanwhile waits behind it.
  void begin(std::shared_ptr<StreamSlot> slot, const std::string& language, bool container) {
    lane_ = std::make_shared<RecognitionLane>(std::move(slot), ws_.get_executor(), store_->options().maxUtterance);
    language_ = language;
    started_ = std::chrono::steady_clock::now();
    armSilence(started_ + std::min<std::chrono::steady_clock::duration>(store_->options().audioTimeout,
                                                                        store_->options().maxStreamLife));
    lane_->open(store_->options().recognizers, language, container, step([](SpeechSocket& s, Heard&) { s.readMore(); }));
  }

  void refuse(const http::request<http::string_body>& req, http::status status, const char* code, std::string why) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, "application/json");
    res->body() = json{{"err_code", code}, {"err_msg", std::move(why)}}.dump();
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
      self->guarded([&] {
        if (ec || self->closing_) return;
        if (self->kind_ == Kind::soniox) self->sendError(408, "No audio or keep-alive received in time.");
        else self->closeWith(websocket::close_code::policy_error, "NET-0001: no audio received in time");
      });
    });
  }

  // Closes the stream once its time open exceeds the sound it sent (counted by samples, in frames
  // that hold sound: soundIn) by the audio time-out, or once it reaches its longest life. Audio
  // still being recognised counts as audio (the socket does not read meanwhile); keep-alives,
  // other messages, digital silence and crumbs of bytes do not.
  void armSilence(std::chrono::steady_clock::time_point at) {
    silence_.expires_at(at);
    silence_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->guarded([&] {
        if (ec || self->closing_ || self->ending_) return;
        using D = std::chrono::steady_clock::duration;
        const auto& o = self->store_->options();
        const auto now = std::chrono::steady_clock::now();
        const auto lastDay = self->started_ + std::chrono::duration_cast<D>(o.maxStreamLife);
        if (now >= lastDay) {
          if (self->kind_ == Kind::soniox) return self->sendError(408, "The stream reached its longest length.");
          return self->closeWith(websocket::close_code::policy_error, "NET-0001: the stream reached its longest length");
        }
        const auto heard = std::chrono::duration_cast<D>(std::chrono::duration<double>(self->soundSeconds_));
        auto due = self->started_ + heard + std::chrono::duration_cast<D>(o.audioTimeout);
        if (self->pendingBytes_ > 0) due = std::max(due, now + std::chrono::seconds(1));
        if (now < due) return self->armSilence(std::min(due, lastDay));
        if (self->kind_ == Kind::soniox) self->sendError(408, "No audio received in time.");
        else self->closeWith(websocket::close_code::policy_error, "NET-0001: no audio received in time");
      });
    });
  }

  // Reads the next frame unless the recogniser is too far behind: then the client waits (TCP
  // holds its audio) until the backlog is recognised. The idle time counts only while reading.
  void readMore() {
    const std::size_t maxBytes = std::size_t(store_->options().maxPendingAudio.count()) * 16000 * 2;
    if (!accepted_ || closing_ || ending_ || reading_ || pendingBytes_ > maxBytes || pendingSteps_ > kMaxPendingSteps)
      return;
    reading_ = true;
    armIdle();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guarded([&] {
        self->reading_ = false;
        self->idle_.cancel();
        if (ec) {
          self->closing_ = true;
          self->silence_.cancel();
          if (self->lane_) self->lane_->release();  // the stream's place is given back at once
          return;
        }
        const bool binary = self->ws_.got_binary();
        std::string data = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        self->onFrame(binary, std::move(data));
        self->readMore();
      });
    });
  }

  void onFrame(bool binary, std::string data) {
    if (closing_ || ending_) return;
    if (kind_ == Kind::soniox && !lane_) return configure(binary, data);
    // An empty frame, binary or text, ends the audio (Soniox); Deepgram ends with "CloseStream".
    if (kind_ == Kind::soniox && data.empty()) return endOfStream();
    if (binary) {
      if (data.empty()) return;
      const std::size_t bytes = data.size();
      pendingBytes_ += bytes;
      return lane_->audio(std::move(data), step([bytes](SpeechSocket& s, Heard& heard) {
        s.pendingBytes_ -= bytes;
        s.audioSeconds_ += double(heard.samples) / 16000.0;
        s.soundSeconds_ += double(heard.sound) / 16000.0;
        s.emit(heard.results, false);
        s.readMore();
      }));
    }
    const json msg = parseJsonInput(data);
    const std::string* typeOf = textOf(msg, "type");
    const std::string type = typeOf ? *typeOf : "";
    if (type == (kind_ == Kind::deepgram ? "KeepAlive" : "keepalive")) return;
    if (type == (kind_ == Kind::deepgram ? "Finalize" : "finalize")) {
      return lane_->finalize(false, step([](SpeechSocket& s, Heard& heard) {
        s.emit(heard.results, true);
        s.readMore();
      }));
    }
    if (kind_ == Kind::deepgram && type == "CloseStream") return endOfStream();
    if (kind_ == Kind::soniox) sendError(400, "Unknown control message.");
  }

  // The first message on "/transcribe-websocket": the credential and the audio's format.
  void configure(bool binary, const std::string& data) {
    const json cfg = binary ? json(json::value_t::discarded) : parseJsonInput(data);
    if (!cfg.is_object()) return sendError(400, "The first message must be the configuration.");
    if (cfg.contains("api_key") && !cfg["api_key"].is_string()) return sendError(400, "api_key must be a text.");
    const std::string* format = textOf(cfg, "audio_format");
    if (!format) return sendError(400, "audio_format must be a text.");
    const bool container = isContainerFormat(*format);
    if (!container && (*format != "pcm_s16le" || !integerIs(cfg, "sample_rate", 16000) || !integerIs(cfg, "num_channels", 1)))
      return sendError(400, "Only pcm_s16le audio at 16000 Hz, 1 channel, or audio in a container is served.");
    const std::string* key = textOf(cfg, "api_key");
    auto session = store_->redeem(key ? *key : "", "soniox");
    if (!session) return sendError(401, "Invalid API key.");
    if (!serves(session->language)) return sendError(400, "Unsupported language: " + session->language);
    auto slot = store_->admit(session->uid);
    if (!slot) return sendError(429, "Too many live transcription streams are open.");
    begin(std::move(slot), session->language, container);
  }

  void emit(const std::vector<Recognition>& results, bool finalized) {
    if (kind_ == Kind::deepgram) {
      for (const Recognition& r : results) send(deepgramResults(r, finalized).dump());
      return;
    }
    if (results.empty() && !finalized) return;
    send(sonioxTokens(results, language_, finalized, sonioxState_, audioSeconds_).dump());
  }

  // The last finals once the recogniser has caught up, then the service's closing message and a close.
  void endOfStream() {
    ending_ = true;
    if (!lane_) return closeWith(websocket::close_code::normal, "");
    lane_->finalize(true, step([](SpeechSocket& s, Heard& heard) {
      s.audioSeconds_ += double(heard.samples) / 16000.0;
      s.soundSeconds_ += double(heard.sound) / 16000.0;
      s.emit(heard.results, true);
      if (s.kind_ == Kind::deepgram) {
        s.send(json{{"type", "Metadata"}, {"duration", s.audioSeconds_}, {"channels", 1}}.dump());
      } else {
        s.send(json{{"tokens", json::array()}, {"finished", true}}.dump());
      }
      s.closeWith(websocket::close_code::normal, "");
    }));
  }

  void sendError(int code, const std::string& message) {
    send(json{{"error_code", code}, {"error_message", message}}.dump());
    closeWith(websocket::close_code::normal, "");
  }

  void closeWith(websocket::close_code code, std::string reason) {
    if (closing_) return;
    closing_ = true;
    idle_.cancel();
    silence_.cancel();
    // The place is given back now, and a client that does not answer the close (or does not read
    // what is still to be sent) is dropped at the close deadline.
    if (lane_) lane_->release();
    closeDeadline_.expires_after(store_->options().closeTimeout);
    closeDeadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
    closeReason_ = websocket::close_reason(code, reason);
    if (queue_.empty()) doClose();
  }

  void doClose() {
    ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) { self->closeDeadline_.cancel(); });
  }

  void send(std::string text) {
    if (closing_) return;
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write();
  }

  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guarded([&] {
        self->queue_.pop_front();
        if (ec) {
          self->queue_.clear();
          return;
        }
        if (!self->queue_.empty()) return self->write();
        if (self->closing_) self->doClose();
      });
    });
  }

  // Control messages waiting for the recogniser; past it the socket stops reading too.
  static constexpr int kMaxPendingSteps = 64;

  Kind kind_;
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<void> connection_;  // counts this connection among the server's
  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer idle_;
  net::steady_timer silence_;  // the audio time-out and the longest life, from the stream's start
  net::steady_timer closeDeadline_;
  std::chrono::steady_clock::time_point started_;
  net::steady_timer busy_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::shared_ptr<RecognitionLane> lane_;
  std::string language_;
  SonioxStreamState sonioxState_;
  double audioSeconds_ = 0;  // audio received and recognised (the services' times count it)
  double soundSeconds_ = 0;  // of which in frames that hold sound (what the stream's life counts)
  std::size_t pendingBytes_ = 0;  // audio handed to the recogniser and not yet answered
  int pendingSteps_ = 0;
  bool accepting_ = false;
  bool failAfterAccept_ = false;
  bool unavailableAfterAccept_ = false;
  bool accepted_ = false;
  bool reading_ = false;
  bool ending_ = false;   // the end of the audio came: only its answer is still to be sent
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
  if (!options.isGuest)
    options.isGuest = [&server](const std::string& uid) {
      try {
        return server.isGuest(uid);
      } catch (const std::exception&) {
        return true;  // not known as signed in: counted with the guests
      }
    };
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
      socket->start(std::move(up->request));  // never throws: a failure ends this connection only
    };
  };
  server.registerWebSocket("/v1/listen", route(Kind::deepgram));
  server.registerWebSocket("/transcribe-websocket", route(Kind::soniox));
}

}  // namespace tess::backend

// The streaming endpoints over real WebSockets on loopback, with a scripted recogniser.
#include "tess/backend/streaming/sphinx_stream.hpp"
#include "tess/backend/streaming/streaming_speech.hpp"
#include "tess/backend/speech/audio_decoder.hpp"
#include "tess/backend/speech/whisper.hpp"

#include "wire_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

extern char** environ;

namespace tess::backend {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using json = nlohmann::json;

// Runs a program (without a shell) to its end: true when it succeeded.
bool spawnAndWait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Hears "hello" in every half second of audio: a partial as it grows, all of it when finalized.
class ScriptedRecognizer : public StreamingRecognizer {
 public:
  std::vector<Recognition> feed(std::span<const std::int16_t> samples) override {
    const std::size_t before = heard_ / 8000;
    heard_ += samples.size();
    if (heard_ / 8000 == before) return {};
    for (std::size_t k = before; k < heard_ / 8000; ++k) words_.push_back({"hello", double(k) * 0.5, double(k) * 0.5 + 0.4, 0.9});
    return {{words_, false}};
  }
  std::vector<Recognition> finalize() override {
    if (words_.empty()) return {};
    Recognition r{std::move(words_), true};
    words_.clear();
    return {r};
  }

 private:
  std::size_t heard_ = 0;
  std::vector<RecognizedWord> words_;
};

class StreamingSpeechTest : public test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    StreamingSpeechOptions options;
    options.recognizers = [](const std::string&) { return std::make_unique<ScriptedRecognizer>(); };
    options.sessionsPerMinute = 3;
    options.idleTimeout = std::chrono::seconds(2);
    registerStreamingSpeech(*server_, options);
    user = anonymous();
  }

  std::string session(const std::string& provider, const std::string& language = "en") {
    json r = call("initStreamingSession",
                  {{"flavor", "voice_memo"}, {"channels", 1}, {"provider", provider}, {"language", language},
                   {"platform", "ios"}},
                  user.idToken);
    return r["result"]["sessionId"].get<std::string>();
  }
  std::string credential(const std::string& sessionId, const char* key) {
    json r = call("mintStreamingToken", {{"sessionId", sessionId}, {"platform", "ios"}}, user.idToken);
    return r["result"][key].get<std::string>();
  }

  // A client socket; `protocols` is the Sec-WebSocket-Protocol offer.
  struct Client {
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    websocket::response_type response;
    std::string from;  // the loopback address to connect from; empty: 127.0.0.1
    void open(std::uint16_t port, const std::string& target, const std::string& protocols = "") {
      openWith(port, target, protocols.empty() ? Headers{} : Headers{{beast::http::field::sec_websocket_protocol, protocols}});
    }
    using Headers = std::vector<std::pair<beast::http::field, std::string>>;
    void openWith(std::uint16_t port, const std::string& target, const Headers& headers) {
      beast::error_code ec;
      if (!tryOpen(port, target, headers, ec)) throw boost::system::system_error(ec);
    }
    // False (and the server's answer in `response`) when the upgrade is refused.
    bool tryOpen(std::uint16_t port, const std::string& target, const Headers& headers, beast::error_code& ec) {
      if (!from.empty()) {  // another client's address
        beast::get_lowest_layer(ws).socket().open(net::ip::tcp::v4());
        beast::get_lowest_layer(ws).socket().bind(net::ip::tcp::endpoint(net::ip::make_address(from), 0));
      }
      beast::get_lowest_layer(ws).connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port));
      ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [field, value] : headers) req.set(field, value);
      }));
      ws.handshake(response, "127.0.0.1", target, ec);
      return !ec;
    }
    void text(const json& j) { sendText(j.dump()); }
    void sendText(const std::string& t) {
      ws.text(true);
      ws.write(net::buffer(t));
    }
    void bytes(std::string_view b) {
      ws.binary(true);
      ws.write(net::buffer(b.data(), b.size()));
    }
    // Audio with sound in it (a square wave of about -50 dBFS); `level` 0 sends digital silence.
    void audio(double seconds, std::int16_t level = 100) {
      std::vector<std::int16_t> pcm(std::size_t(seconds * 16000));
      for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::int16_t(i / 20 % 2 ? level : -level);
      ws.binary(true);
      ws.write(net::buffer(pcm.data(), pcm.size() * 2));
    }
    // The next message, or null once the server closed.
    json next() {
      beast::flat_buffer b;
      beast::error_code ec;
      ws.read(b, ec);
      if (ec) return nullptr;
      return json::parse(beast::buffers_to_string(b.data()));
    }
  };

  static json sonioxConfig(const std::string& key, const std::string& format = "pcm_s16le") {
    json c = {{"api_key", key}, {"model", "stt-rt-v5"}, {"audio_format", format}};
    if (format == "pcm_s16le") c.update({{"sample_rate", 16000}, {"num_channels", 1}});
    return c;
  }

  // The status with which the server answers an upgrade to `target` (a refusal is an HTTP answer).
  int upgradeStatus(const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
    headers.insert(headers.end(), {{"Upgrade", "websocket"},
                                   {"Connection", "Upgrade"},
                                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                   {"Sec-WebSocket-Version", "13"}});
    return wire_->request("GET", target, "", headers).status;
  }

  // Registers the endpoints again with other options (the callables and routes are replaced).
  void reregister(const std::function<void(StreamingSpeechOptions&)>& change) {
    StreamingSpeechOptions options;
    options.recognizers = [](const std::string&) { return std::make_unique<ScriptedRecognizer>(); };
    options.idleTimeout = std::chrono::seconds(2);
    change(options);
    registerStreamingSpeech(*server_, options);
  }

  test::Session user;
};

const std::string kListen =
    "/v1/listen?model=nova-3&language=en&encoding=linear16&sample_rate=16000&channels=1&diarize=true"
    "&interim_results=true&punctuate=true&smart_format=true&mip_opt_out=true";

TEST_F(StreamingSpeechTest, DeepgramStreamsPartialsAndFinalsAndClosesOnCloseStream) {
  Client c;
  c.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  c.audio(0.5);
  json partial = c.next();
  EXPECT_EQ(partial["type"], "Results");
  EXPECT_EQ(partial["is_final"], false);
  EXPECT_EQ(partial["channel"]["alternatives"][0]["transcript"], "hello");
  c.text({{"type", "KeepAlive"}});
  c.audio(0.5);
  EXPECT_EQ(c.next()["channel"]["alternatives"][0]["transcript"], "hello hello");
  c.text({{"type", "Finalize"}});
  json final = c.next();
  EXPECT_EQ(final["is_final"], true);
  const json& words = final["channel"]["alternatives"][0]["words"];
  ASSERT_EQ(words.size(), 2u);
  EXPECT_DOUBLE_EQ(words[1]["start"].get<double>(), 0.5);
  EXPECT_EQ(words[1]["speaker"], 0);
  EXPECT_DOUBLE_EQ(final["start"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(final["duration"].get<double>(), 0.9);
  c.text({{"type", "CloseStream"}});
  EXPECT_EQ(c.next()["type"], "Metadata");
  EXPECT_TRUE(c.next().is_null());
}

TEST_F(StreamingSpeechTest, SonioxTakesItsConfigurationThenAnswersWithTokens) {
  Client c;
  c.open(server_->port(), "/transcribe-websocket");
  c.text({{"api_key", credential(session("soniox"), "api_key")}, {"model", "stt-rt-v5"},
          {"audio_format", "pcm_s16le"}, {"sample_rate", 16000}, {"num_channels", 1},
          {"enable_speaker_diarization", true}, {"language_hints", {"en"}}});
  c.audio(0.5);
  json partial = c.next();
  ASSERT_EQ(partial["tokens"].size(), 1u);
  EXPECT_EQ(partial["tokens"][0]["is_final"], false);
  c.text({{"type", "finalize"}});
  json final = c.next();
  ASSERT_EQ(final["tokens"].size(), 2u);
  EXPECT_EQ(final["tokens"][0], (json{{"text", "hello"}, {"start_ms", 0}, {"end_ms", 400}, {"confidence", 0.9},
                                      {"is_final", true}, {"speaker", "1"}, {"language", "en"}}));
  EXPECT_EQ(final["tokens"][1]["text"], "<fin>");
  c.audio(0.5);
  EXPECT_EQ(c.next()["tokens"][0]["text"], " hello"); // later words start with a blank
  c.ws.binary(true);
  c.ws.write(net::buffer(std::string()));  // the end of the audio
  json last = c.next();
  EXPECT_EQ(last["tokens"][0]["is_final"], true);
  EXPECT_EQ(c.next()["finished"], true);
  EXPECT_TRUE(c.next().is_null());
}

TEST_F(StreamingSpeechTest, CredentialsAreCheckedAndSpentOnce) {
  const std::string sessionId = session("deepgram");
  const std::string token = credential(sessionId, "access_token");
  {
    Client c;
    EXPECT_THROW(c.open(server_->port(), kListen, "bearer, wrong"), boost::system::system_error);
  }
  {
    Client c;
    c.open(server_->port(), kListen, "bearer, " + token);
  }
  {
    Client c;  // the same credential again
    EXPECT_THROW(c.open(server_->port(), kListen, "bearer, " + token), boost::system::system_error);
  }
  {
    Client c;  // a Deepgram credential is no Soniox key
    c.open(server_->port(), "/transcribe-websocket");
    c.text({{"api_key", credential(sessionId, "access_token")}, {"audio_format", "pcm_s16le"},
            {"sample_rate", 16000}, {"num_channels", 1}});
    EXPECT_EQ(c.next()["error_code"], 401);
    EXPECT_TRUE(c.next().is_null());
  }
  // Another user cannot mint for this session.
  auto other = anonymous();
  int status = 0;
  json r = call("mintStreamingToken", {{"sessionId", sessionId}, {"platform", "ios"}}, other.idToken, &status);
  EXPECT_EQ(r["error"]["status"], "NOT_FOUND") << r;
}

TEST_F(StreamingSpeechTest, SessionCallsRefuseWhatTheServerCannotServe) {
  auto errorOf = [&](const json& args) {
    json r = call("initStreamingSession", args, user.idToken);
    return r["error"]["status"].get<std::string>();
  };
  EXPECT_EQ(errorOf({{"provider", "deepgram"}, {"language", "de"}}), "FAILED_PRECONDITION");
  EXPECT_EQ(errorOf({{"provider", "other"}, {"language", "en"}}), "INVALID_ARGUMENT");
  for (int i = 0; i < 3; ++i) session("soniox");
  EXPECT_EQ(errorOf({{"provider", "soniox"}, {"language", "en"}}), "RESOURCE_EXHAUSTED");
}

TEST_F(StreamingSpeechTest, AnIdleConnectionIsClosed) {
  Client c;
  c.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  EXPECT_TRUE(c.next().is_null());
  EXPECT_EQ(c.ws.reason().code, websocket::close_code::policy_error);
}

// Fields of the wrong type get the service's own error reply (or are ignored like any unknown
// Deepgram message); none of them ends the server.
TEST_F(StreamingSpeechTest, FieldsOfTheWrongTypeGetTheServicesErrorAndTheServerGoesOn) {
  const std::string sessionId = session("soniox");
  const json wrong[] = {
      {{"api_key", 5}, {"audio_format", "pcm_s16le"}, {"sample_rate", 16000}, {"num_channels", 1}},
      {{"api_key", "x"}, {"audio_format", "pcm_s16le"}, {"sample_rate", "16000"}, {"num_channels", 1}},
      {{"api_key", "x"}, {"audio_format", 5}, {"sample_rate", 16000}, {"num_channels", 1}},
      {{"api_key", "x"}, {"audio_format", "pcm_s16le"}, {"sample_rate", 16000}, {"num_channels", {1}}},
      json::array({1, 2}),
      "configuration",
  };
  for (const json& cfg : wrong) {
    Client c;
    c.open(server_->port(), "/transcribe-websocket");
    c.text(cfg);
    EXPECT_EQ(c.next()["error_code"], 400) << cfg;
    EXPECT_TRUE(c.next().is_null()) << cfg;
  }
  {  // A control message whose type is a number, after a good configuration.
    Client c;
    c.open(server_->port(), "/transcribe-websocket");
    c.text(sonioxConfig(credential(sessionId, "api_key")));
    c.text({{"type", 5}});
    EXPECT_EQ(c.next()["error_code"], 400);
    EXPECT_TRUE(c.next().is_null());
  }
  {  // Deepgram ignores a message it does not know, whatever its type's type.
    Client c;
    c.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
    c.text({{"type", 5}});
    c.text({{"type", {{"a", 1}}}});
    c.sendText("[[[");
    c.audio(0.5);
    EXPECT_EQ(c.next()["channel"]["alternatives"][0]["transcript"], "hello");
  }
  EXPECT_EQ(call("health", json::object(), "")["result"]["status"], "ok");
}

// The ways the services' own client libraries offer a credential and end their audio.
TEST_F(StreamingSpeechTest, DeepgramTakesTheCredentialFromHeaderOrAnyPlaceInTheSubprotocols) {
  using Headers = Client::Headers;
  using F = beast::http::field;
  const std::string sessionId = session("deepgram");
  struct Case {
    std::function<Headers(const std::string&)> offer;
    std::string answered;  // the subprotocol the server answers with
  };
  const Case cases[] = {
      {[](const std::string& t) { return Headers{{F::authorization, "Token " + t}}; }, ""},
      {[](const std::string& t) { return Headers{{F::authorization, "Bearer " + t}}; }, ""},
      {[](const std::string& t) { return Headers{{F::sec_websocket_protocol, "bearer, " + t + ", client, web-1.0"}}; },
       "bearer"},
      {[](const std::string& t) { return Headers{{F::sec_websocket_protocol, "token, " + t}}; }, "token"},
  };
  for (const Case& k : cases) {
    Client c;
    const Headers offer = k.offer(credential(sessionId, "access_token"));
    c.openWith(server_->port(), kListen, offer);
    EXPECT_EQ(std::string(c.response[beast::http::field::sec_websocket_protocol]), k.answered) << offer[0].second;
    c.audio(0.5);
    EXPECT_EQ(c.next()["type"], "Results") << offer[0].second;
  }
  EXPECT_EQ(upgradeStatus(kListen, {{"Authorization", "Token wrong"}}), 401);
  EXPECT_EQ(upgradeStatus(kListen, {{"Sec-WebSocket-Protocol", "client, bearer"}}), 401);
}

TEST_F(StreamingSpeechTest, SonioxEndsTheAudioOnAnEmptyTextFrameToo) {
  Client c;
  c.open(server_->port(), "/transcribe-websocket");
  c.text(sonioxConfig(credential(session("soniox"), "api_key")));
  c.audio(0.5);
  EXPECT_EQ(c.next()["tokens"][0]["is_final"], false);
  c.sendText("");
  json last = c.next();
  EXPECT_EQ(last["tokens"][0]["is_final"], true) << last;
  EXPECT_EQ(c.next()["finished"], true);
  EXPECT_TRUE(c.next().is_null());
}

// A browser's microphone: WebM/Opus (made here by the ffmpeg program), in the pieces a
// MediaRecorder hands over. The scripted recogniser hears a word per half second of audio.
class ContainerAudioTest : public StreamingSpeechTest {
 protected:
  static std::string webmOpus(double seconds) {
    const auto file = std::filesystem::temp_directory_path() / ("tess-mic-" + std::to_string(getpid()) + ".webm");
    const std::string source = "sine=frequency=440:duration=" + std::to_string(seconds);
    EXPECT_TRUE(spawnAndWait({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "1", "-ar",
                            "48000", "-c:a", "libopus", "-f", "webm", file.string()}))
        << "the ffmpeg program is needed (scripts/setup)";
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(file);
    return bytes;
  }
  static void sendInPieces(Client& c, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 1000) c.bytes(std::string_view(bytes).substr(at, 1000));
  }
};

TEST_F(ContainerAudioTest, WebmOpusIsDecodedOnBothSockets) {
  const std::string webm = webmOpus(2.0);
  ASSERT_GT(webm.size(), 1000u);
  int sonioxWords = 0;
  {
    Client c;
    c.open(server_->port(), "/transcribe-websocket");
    c.text(sonioxConfig(credential(session("soniox"), "api_key"), "auto"));
    sendInPieces(c, webm);
    c.bytes("");
    for (json m = c.next(); !m.is_null() && !m.contains("finished"); m = c.next()) {
      ASSERT_FALSE(m.contains("error_code")) << m;
      for (const json& t : m["tokens"]) sonioxWords += t["is_final"] == true && t["text"] != "<fin>";
    }
  }
  EXPECT_EQ(sonioxWords, 4);
  Client d;  // Deepgram without an encoding: a container
  d.open(server_->port(), "/v1/listen?language=en", "bearer, " + credential(session("deepgram"), "access_token"));
  sendInPieces(d, webm);
  d.text({{"type", "CloseStream"}});
  std::size_t deepgramWords = 0;
  double duration = 0;
  for (json m = d.next(); !m.is_null(); m = d.next())
    if (m["is_final"] == true) deepgramWords += m["channel"]["alternatives"][0]["words"].size();
    else if (m["type"] == "Metadata") duration = m["duration"].get<double>();
  EXPECT_EQ(deepgramWords, 4u);
  EXPECT_NEAR(duration, 2.0, 0.05);
}

TEST_F(ContainerAudioTest, BytesThatAreNoAudioGetTheServicesError) {
  Client c;
  c.open(server_->port(), "/transcribe-websocket");
  c.text(sonioxConfig(credential(session("soniox"), "api_key"), "auto"));
  c.bytes(std::string(20000, 'x'));
  c.sendText("");
  json m = c.next();
  while (!m.is_null() && !m.contains("error_code")) m = c.next();
  EXPECT_EQ(m["error_code"], 400) << m;
}

// Recognisers that take their time, to show where the work runs.
class SlowRecognizer : public ScriptedRecognizer {
 public:
  explicit SlowRecognizer(std::chrono::milliseconds load) { std::this_thread::sleep_for(load); }
};

TEST_F(StreamingSpeechTest, StreamsAreCappedPerUserAndOverallAndCredentialsPerSession) {
  reregister([](StreamingSpeechOptions& o) {
    o.maxStreams = 3;
    o.maxStreamsPerUser = 2;
    o.maxCredentialsPerSession = 3;
  });
  auto credentialOf = [&](const test::Session& who, const char* provider = "deepgram") {
    json s = call("initStreamingSession", {{"provider", provider}, {"language", "en"}}, who.idToken);
    json t = call("mintStreamingToken", {{"sessionId", s["result"]["sessionId"]}}, who.idToken);
    return t["result"][std::string(provider) == "deepgram" ? "access_token" : "api_key"].get<std::string>();
  };
  auto deepgram = [&](const test::Session& who, Client& c) {
    beast::error_code ec;
    return c.tryOpen(server_->port(), kListen, {{beast::http::field::sec_websocket_protocol, "bearer, " + credentialOf(who)}}, ec);
  };
  auto refusal = [&](const test::Session& who) {
    return upgradeStatus(kListen, {{"Sec-WebSocket-Protocol", "bearer, " + credentialOf(who)}});
  };
  // Signed-in users: the last place goes only to one who holds no stream.
  const test::Session ada = signInWith("google.com", "ada@example.com");
  const test::Session second = signInWith("google.com", "bo@example.com");
  const test::Session third = signInWith("google.com", "cy@example.com");
  auto first = std::make_unique<Client>();
  Client firstAgain, secondsOwn;
  ASSERT_TRUE(deepgram(ada, *first));
  ASSERT_TRUE(deepgram(ada, firstAgain));
  EXPECT_EQ(refusal(ada), 429);  // a third stream of one user
  {
    Client c;  // the same on the other socket
    c.open(server_->port(), "/transcribe-websocket");
    c.text(sonioxConfig(credentialOf(ada, "soniox")));
    EXPECT_EQ(c.next()["error_code"], 429);
  }
  ASSERT_TRUE(deepgram(second, secondsOwn));
  EXPECT_EQ(refusal(third), 429);  // a fourth stream on the server
  first.reset();  // a stream that ends gives its place back
  bool admitted = false;
  for (int i = 0; i < 50 && !admitted; ++i) {
    Client c;
    admitted = deepgram(third, c);
    if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(admitted);

  const std::string sessionId = session("deepgram");
  for (int i = 0; i < 3; ++i) credential(sessionId, "access_token");
  json r = call("mintStreamingToken", {{"sessionId", sessionId}}, user.idToken);
  EXPECT_EQ(r["error"]["status"], "RESOURCE_EXHAUSTED") << r;
}

// Guest accounts cost nothing, and a local caller picks its source address: the guests together,
// from any addresses, hold at most all places but one, which is kept for signed-in users.
TEST_F(StreamingSpeechTest, GuestsFromAnyAddressLeaveAPlaceForSignedInUsers) {
  reregister([](StreamingSpeechOptions& o) {
    o.maxStreams = 4;
    o.maxStreamsPerUser = 2;
  });
  auto credentialOf = [&](const test::Session& who) {
    json s = call("initStreamingSession", {{"provider", "deepgram"}, {"language", "en"}}, who.idToken);
    json t = call("mintStreamingToken", {{"sessionId", s["result"]["sessionId"]}}, who.idToken);
    return t["result"]["access_token"].get<std::string>();
  };
  auto deepgram = [&](const test::Session& who, Client& c) {
    beast::error_code ec;
    return c.tryOpen(server_->port(), kListen, {{beast::http::field::sec_websocket_protocol, "bearer, " + credentialOf(who)}}, ec);
  };
  const test::Session guests[] = {anonymous(), anonymous(), anonymous(), anonymous()};
  Client held[4];
  int admitted = 0;
  for (int i = 0; i < 4; ++i) {
    held[i].from = "127.0.0." + std::to_string(i + 2);
    admitted += deepgram(guests[i], held[i]);
  }
  EXPECT_EQ(admitted, 3);
  Client signedIn;
  signedIn.from = "127.0.0.9";
  EXPECT_TRUE(deepgram(signInWith("google.com", "ada@example.com"), signedIn));
}

// Signed-in accounts are cheap too: two that each open all the streams a user may would hold
// every place. The last place goes only to a signed-in user who holds none.
TEST_F(StreamingSpeechTest, UsersHoldingStreamsLeaveTheLastPlaceForAUserWhoHoldsNone) {
  reregister([](StreamingSpeechOptions& o) {
    o.maxStreams = 4;
    o.maxStreamsPerUser = 2;
  });
  auto credentialOf = [&](const test::Session& who) {
    json s = call("initStreamingSession", {{"provider", "deepgram"}, {"language", "en"}}, who.idToken);
    json t = call("mintStreamingToken", {{"sessionId", s["result"]["sessionId"]}}, who.idToken);
    return t["result"]["access_token"].get<std::string>();
  };
  auto deepgram = [&](const test::Session& who, Client& c) {
    beast::error_code ec;
    return c.tryOpen(server_->port(), kListen, {{beast::http::field::sec_websocket_protocol, "bearer, " + credentialOf(who)}}, ec);
  };
  const test::Session holders[] = {signInWith("google.com", "ada@example.com"), signInWith("google.com", "bo@example.com")};
  Client held[4];
  int admitted = 0;
  for (int i = 0; i < 4; ++i) admitted += deepgram(holders[i / 2], held[i]);
  EXPECT_EQ(admitted, 3) << "the second account's second stream took the last place";
  const test::Session victim = signInWith("google.com", "cy@example.com");
  Client victims;
  EXPECT_TRUE(deepgram(victim, victims));
  // Now every place is taken: a guest, or another user, waits for one.
  Client more;
  EXPECT_FALSE(deepgram(signInWith("google.com", "di@example.com"), more));
}

// The protocol's keep-alives hold a stream without audio: a paused recording sends one every 8 s,
// and its stream stays open past the 10 s a connection may go without any message.
TEST_F(StreamingSpeechTest, KeepAlivesHoldAStreamWithoutAudio) {
  reregister([](StreamingSpeechOptions& o) { o.idleTimeout = std::chrono::seconds(10); });
  Client c;
  c.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  c.audio(0.5);
  ASSERT_EQ(c.next().value("type", ""), "Results");
  for (int i = 0; i < 2; ++i) {  // 12 s of pause: a keep-alive every 6 s
    std::this_thread::sleep_for(std::chrono::seconds(6));
    c.text({{"type", "KeepAlive"}});
  }
  c.audio(0.5);
  json next = c.next();
  EXPECT_EQ(next.value("type", ""), "Results") << "the stream was closed during the pause: " << c.ws.reason().reason;
}

// What a stream may hold its place for is counted by the sound it sends, in samples: crumbs of
// audio (two bytes at a time), digital silence and a constant level hold it no longer than
// keep-alives, while audio with sound at its pace does; and a stream has a longest life.
TEST_F(StreamingSpeechTest, OnlySoundCountsAsAudioAndAStreamHasALongestLife) {
  reregister([](StreamingSpeechOptions& o) {
    o.idleTimeout = std::chrono::seconds(10);
    o.audioTimeout = std::chrono::seconds(2);
    o.maxStreamLife = std::chrono::seconds(6);
    o.closeTimeout = std::chrono::seconds(1);
  });
  // How long the stream took the client's frames, every 250 ms, before its connection ended
  // (`limit` when it did not).
  auto openFor = [](Client& c, std::chrono::seconds limit, const std::function<void()>& send) {
    const auto began = std::chrono::steady_clock::now();
    auto& socket = beast::get_lowest_layer(c.ws).socket();
    try {
      while (std::chrono::steady_clock::now() - began < limit) {
        send();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        while (socket.available() > 0)  // what the server sent: results, then its close
          if (c.next().is_null()) return std::chrono::steady_clock::now() - began;
      }
    } catch (const boost::system::system_error&) {
      return std::chrono::steady_clock::now() - began;
    }
    return std::chrono::steady_clock::duration(limit);
  };
  // What holds no place beyond the audio time-out: crumbs, and audio at its pace (or faster) with
  // no sound in it.
  const std::vector<std::pair<const char*, std::function<void(Client&)>>> soundless = {
      {"two bytes at a time", [](Client& c) { c.bytes(std::string(2, '\1')); }},
      {"digital silence", [](Client& c) { c.audio(0.5, 0); }},
      {"a constant level", [](Client& c) { c.bytes(std::string(16000, '\x40')); }},
  };
  for (const auto& [what, send] : soundless) {
    Client c;
    c.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
    EXPECT_LT(openFor(c, std::chrono::seconds(20), [&, &send = send] { send(c); }), std::chrono::seconds(5)) << what;
  }

  // Audio ahead of its pace (however slowly this loop runs): open until its longest life.
  Client real;
  real.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  const auto open = openFor(real, std::chrono::seconds(20), [&] { real.audio(0.5); });
  EXPECT_GE(open, std::chrono::seconds(6));
  EXPECT_LT(open, std::chrono::seconds(15));
}

// A client that does not answer the server's close frame holds no place: the place is given back
// as the close starts, and the connection is dropped at the close deadline.
TEST_F(StreamingSpeechTest, AClientIgnoringTheCloseKeepsNoPlace) {
  reregister([](StreamingSpeechOptions& o) {
    o.maxStreams = 1;
    o.maxGuestStreams = 1;
    o.idleTimeout = std::chrono::seconds(1);
    o.closeTimeout = std::chrono::seconds(2);
  });
  user = signInWith("google.com", "ada@example.com");  // the only place goes to signed-in users
  const std::string sessionId = session("deepgram");
  Client deaf;  // never reads: the server's close frame goes unanswered
  deaf.open(server_->port(), kListen, "bearer, " + credential(sessionId, "access_token"));
  bool admitted = false;
  for (int i = 0; i < 40 && !admitted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    Client next;
    beast::error_code ec;
    admitted = next.tryOpen(server_->port(), kListen,
                            {{beast::http::field::sec_websocket_protocol, "bearer, " + credential(sessionId, "access_token")}}, ec);
  }
  EXPECT_TRUE(admitted);
  // The deaf client's connection ends: its bytes (the close frame) and then the end of the stream.
  auto& socket = beast::get_lowest_layer(deaf.ws).socket();
  timeval wait{20, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buf[256];
  ssize_t n = 0;
  while ((n = ::recv(socket.native_handle(), buf, sizeof buf, 0)) > 0) {
  }
  EXPECT_EQ(n, 0) << "the connection was still open after 20 s";
}

TEST_F(StreamingSpeechTest, AnUtteranceWithoutPausesIsCutIntoFinalsAtItsLongestLength) {
  reregister([](StreamingSpeechOptions& o) { o.maxUtterance = std::chrono::seconds(2); });
  Client c;
  c.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  for (int i = 0; i < 6; ++i) c.audio(0.5);
  std::vector<json> finals;
  for (int i = 0; i < 8 && finals.size() < 1; ++i) {
    json m = c.next();
    if (m["is_final"] == true) finals.push_back(m);
  }
  ASSERT_EQ(finals.size(), 1u) << "no final without a pause or a Finalize";
  EXPECT_EQ(finals[0]["speech_final"], true);
  EXPECT_FALSE(finals[0].contains("from_finalize"));
  EXPECT_EQ(finals[0]["channel"]["alternatives"][0]["words"].size(), 4u);
}

TEST_F(StreamingSpeechTest, ModelsLoadOffTheRequestThreads) {
  reregister([](StreamingSpeechOptions& o) {
    o.maxStreams = 8;
    o.maxStreamsPerUser = 8;
    o.idleTimeout = std::chrono::seconds(10);
    o.recognizers = [](const std::string&) { return std::make_unique<SlowRecognizer>(std::chrono::milliseconds(1000)); };
  });
  // Streams that each load their model for a second.
  std::vector<std::unique_ptr<Client>> clients;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>());
    clients.back()->open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  }
  for (auto& c : clients) c->audio(0.5);
  EXPECT_EQ(call("health", json::object(), "")["result"]["status"], "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(800))
      << "upgrades and the health check waited for the models";
  for (auto& c : clients) EXPECT_EQ(c->next()["channel"]["alternatives"][0]["transcript"], "hello");
}

// A recogniser that throws ends its own stream with the service's error; the others go on.
class ThrowingRecognizer : public ScriptedRecognizer {
 public:
  std::vector<Recognition> feed(std::span<const std::int16_t>) override { throw std::runtime_error("decoder broke"); }
};

TEST_F(StreamingSpeechTest, ARecogniserThatFailsEndsItsOwnStreamOnly) {
  reregister([](StreamingSpeechOptions& o) {
    o.recognizers = [made = std::make_shared<std::atomic<int>>(0)](const std::string&) -> std::unique_ptr<StreamingRecognizer> {
      if ((*made)++ == 0) throw std::runtime_error("no model");
      return std::make_unique<ThrowingRecognizer>();
    };
  });
  Client unloaded, broken;
  unloaded.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  EXPECT_TRUE(unloaded.next().is_null());
  EXPECT_EQ(unloaded.ws.reason().code, websocket::close_code::internal_error);
  broken.open(server_->port(), "/transcribe-websocket");
  broken.text(sonioxConfig(credential(session("soniox"), "api_key")));
  broken.audio(0.5);
  EXPECT_EQ(broken.next()["error_code"], 500);
  EXPECT_TRUE(broken.next().is_null());
  EXPECT_EQ(call("health", json::object(), "")["result"]["status"], "ok");
}

// The decoder runs in a program of its own per stream: a program that dies (an allocation failed
// inside the decoder's library, which then aborts or exits) ends only its own stream with the
// service's error, while the back end and the other streams go on.
TEST_F(StreamingSpeechTest, ADecoderProgramThatCrashesEndsOnlyItsOwnStream) {
  reregister([](StreamingSpeechOptions& o) {
    // One user's three streams at once: a crashed stream gives its slot back when its session
    // ends, which on a loaded machine may come after the next stream opens.
    o.maxStreamsPerUser = 3;
    auto hearing = liveDecoderRecognizers({TESS_FAKE_LIVE_DECODER_BIN, {"hello"}});
    auto crashing = liveDecoderRecognizers({TESS_FAKE_LIVE_DECODER_BIN, {"crash"}});
    o.recognizers = [=, made = std::make_shared<std::atomic<int>>(0)](const std::string& language) {
      return (*made)++ == 0 ? hearing(language) : crashing(language);
    };
  });
  Client hears, crashes, crashesToo;
  hears.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  hears.audio(0.5);
  ASSERT_EQ(hears.next()["channel"]["alternatives"][0]["transcript"], "hello");
  crashes.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
  crashes.audio(0.5);
  EXPECT_TRUE(crashes.next().is_null());
  EXPECT_EQ(crashes.ws.reason().code, websocket::close_code::internal_error);
  crashesToo.open(server_->port(), "/transcribe-websocket");
  crashesToo.text(sonioxConfig(credential(session("soniox"), "api_key")));
  crashesToo.audio(0.5);
  EXPECT_EQ(crashesToo.next()["error_code"], 500);

  hears.audio(0.5);
  EXPECT_EQ(hears.next()["channel"]["alternatives"][0]["transcript"], "hello hello");
  hears.text({{"type", "Finalize"}});
  EXPECT_EQ(hears.next()["is_final"], true);
  EXPECT_EQ(call("health", json::object(), "")["result"]["status"], "ok");
}

// A stream whose decoder cannot be had (its program cannot start, cannot allocate its decoder or
// ends as it loads) is refused as by a full server: Deepgram's close 1013, Soniox's error 503.
TEST_F(StreamingSpeechTest, AStreamIsRefusedWhenItsDecoderCannotBeHad) {
  const std::vector<LiveDecoderProgram> programs = {
      {TESS_FAKE_LIVE_DECODER_BIN, {"no-memory"}},
      {TESS_FAKE_LIVE_DECODER_BIN, {"exit"}},
      {"/nonexistent/tessivane-live-decoder", {}},
  };
  for (const LiveDecoderProgram& program : programs) {
    const std::string what = program.path + " " + (program.args.empty() ? "" : program.args[0]);
    reregister([&](StreamingSpeechOptions& o) { o.recognizers = liveDecoderRecognizers(program); });
    Client deepgram, soniox;
    deepgram.open(server_->port(), kListen, "bearer, " + credential(session("deepgram"), "access_token"));
    EXPECT_TRUE(deepgram.next().is_null()) << what;
    EXPECT_EQ(deepgram.ws.reason().code, websocket::close_code::try_again_later) << what;
    soniox.open(server_->port(), "/transcribe-websocket");
    soniox.text(sonioxConfig(credential(session("soniox"), "api_key")));
    EXPECT_EQ(soniox.next()["error_code"], 503) << what;
  }
  EXPECT_EQ(call("health", json::object(), "")["result"]["status"], "ok");
}

// Real speech through the real recogniser: espeak-ng speaks two sentences with a pause between,
// sent in 100 ms frames like the app's audio tap.
class SpokenStreamTest : public test::BackendTest {
 protected:
  static std::vector<std::int16_t> speak(const std::string& sentence, const std::string& voice = "en-us+klatt2",
                                         int pitch = 50) {
    const auto wav = std::filesystem::temp_directory_path() / ("tess-spoken-" + std::to_string(getpid()) + ".wav");
    EXPECT_TRUE(spawnAndWait({"espeak-ng", "-v", voice, "-s", "150", "-p", std::to_string(pitch), "-w", wav.string(), sentence}))
        << "espeak-ng is needed (scripts/setup)";
    auto pcm = speech::decodeToPcm16k(wav);
    std::filesystem::remove(wav);
    return pcm;
  }

  // One stream of the whole recording in 100 ms frames: its final results, and how many partials came.
  std::vector<json> stream(const std::vector<std::int16_t>& pcm, int& partials, const std::string& language = "en") {
    json s = call("initStreamingSession", {{"provider", "deepgram"}, {"language", language}, {"channels", 1}}, user_.idToken);
    json t = call("mintStreamingToken", {{"sessionId", s["result"]["sessionId"]}}, user_.idToken);
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::get_lowest_layer(ws).connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), server_->port()));
    const std::string protocols = "bearer, " + t["result"]["access_token"].get<std::string>();
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, protocols); }));
    std::string target = kListen;
    target.replace(target.find("language=en"), 11, "language=" + language);
    ws.handshake("127.0.0.1", target);
    ws.binary(true);
    for (std::size_t at = 0; at < pcm.size(); at += 1600)
      ws.write(net::buffer(pcm.data() + at, std::min<std::size_t>(1600, pcm.size() - at) * 2));
    ws.text(true);
    ws.write(net::buffer(std::string(R"({"type":"CloseStream"})")));
    std::vector<json> finals;
    for (;;) {
      beast::flat_buffer b;
      beast::error_code ec;
      ws.read(b, ec);
      if (ec) break;
      json m = json::parse(beast::buffers_to_string(b.data()));
      if (m["type"] != "Results") continue;
      if (m["is_final"] == true) finals.push_back(m);
      else ++partials;
    }
    return finals;
  }

  void SetUp() override {
    test::BackendTest::SetUp();
    registerStreamingSpeech(*server_, sphinxStreamingOptions());
    user_ = anonymous();
  }

  test::Session user_;
};

TEST_F(SpokenStreamTest, SpokenSentencesComeBackAsFinalWordsAtTheirTimes) {
  std::vector<std::int16_t> pcm = speak("the weather is nice today");
  pcm.insert(pcm.end(), 16000, 0);
  const auto second = speak("we should go for a walk in the park");
  pcm.insert(pcm.end(), second.begin(), second.end());
  pcm.insert(pcm.end(), 16000, 0);  // a second of quiet at the end

  int partials = 0;
  const std::vector<json> finals = stream(pcm, partials);
  EXPECT_GT(partials, 0);
  ASSERT_GE(finals.size(), 2u) << "the pause ends the first sentence before the stream ends";
  std::string heard;
  for (const json& f : finals) heard += " " + f["channel"]["alternatives"][0]["transcript"].get<std::string>();
  int found = 0;
  for (const char* word : {"weather", "nice", "today", "walk", "park"}) found += heard.find(word) != std::string::npos;
  EXPECT_GE(found, 3) << heard;
  // The second sentence's words are timed after the first's.
  const json& firstWords = finals.front()["channel"]["alternatives"][0]["words"];
  const json& lastWords = finals.back()["channel"]["alternatives"][0]["words"];
  EXPECT_GT(lastWords.front()["start"].get<double>(), firstWords.back()["end"].get<double>());

  // The next stream has a decoder program of its own, and its times start again at 0.
  const std::vector<json> again = stream(pcm, partials);
  ASSERT_FALSE(again.empty());
  EXPECT_NEAR(again.front()["channel"]["alternatives"][0]["words"][0]["start"].get<double>(),
              firstWords[0]["start"].get<double>(), 0.3);
  // The streams' programs end with them.
  for (int i = 0; i < 100 && liveDecodersRunning() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(liveDecodersRunning(), 0u);
}

// With the live view's Whisper model (when it is in the hub's cache), each phrase is heard as it
// ends, in the session's language, its words at their times in the stream.
TEST_F(SpokenStreamTest, TheWhisperModelHearsEachPhraseInTheSessionsLanguage) {
  try {
    speech::resolveWhisperModel(kDefaultLiveModel);
  } catch (const speech::SpeechError& e) {
    GTEST_SKIP() << e.what();
  }
  registerStreamingSpeech(*server_, whisperStreamingOptions(kDefaultLiveModel));
  struct Case {
    std::string language, voice;
    std::vector<std::string> sentences, words;
  };
  const std::vector<Case> cases = {
      {"en", "en-us+klatt2", {"the weather is nice today", "we should go for a walk in the park"}, {"weather", "nice", "today", "walk", "park"}},
      {"es", "es", {"buenos dias a todos", "la reunion empieza a las diez"}, {"buenos", "todos", "reunión", "empieza", "diez"}},
  };
  for (const Case& c : cases) {
    std::vector<std::int16_t> pcm(8000, 0);
    std::vector<std::pair<double, double>> spans;
    for (const std::string& sentence : c.sentences) {
      const auto spoken = speak(sentence, c.voice);
      spans.emplace_back(pcm.size() / 16000.0, (pcm.size() + spoken.size()) / 16000.0);
      pcm.insert(pcm.end(), spoken.begin(), spoken.end());
      pcm.insert(pcm.end(), 16000, 0);
    }
    int partials = 0;
    const std::vector<json> finals = stream(pcm, partials, c.language);
    ASSERT_EQ(finals.size(), c.sentences.size()) << c.language << ": one final per phrase, at its pause";
    std::string heard;
    for (std::size_t i = 0; i < finals.size(); ++i) {
      const json& words = finals[i]["channel"]["alternatives"][0]["words"];
      ASSERT_FALSE(words.empty()) << c.language;
      EXPECT_GT(words.front()["start"].get<double>(), spans[i].first - 0.5) << c.language << " " << i;
      EXPECT_LT(words.back()["end"].get<double>(), spans[i].second + 0.7) << c.language << " " << i;
      heard += " " + finals[i]["channel"]["alternatives"][0]["transcript"].get<std::string>();
    }
    int found = 0;
    for (const std::string& word : c.words) found += heard.find(word) != std::string::npos;
    EXPECT_GE(found, 3) << c.language << ":" << heard;
  }
}

// Speech that goes on without a pause is cut into phrases of a few seconds, each final as it ends
// (a decode of the phrase alone stays short), the words in their order in the stream.
TEST_F(SpokenStreamTest, SpeechWithoutAPauseIsHeardInShortPhrases) {
  try {
    speech::resolveWhisperModel(kDefaultLiveModel);
  } catch (const speech::SpeechError& e) {
    GTEST_SKIP() << e.what();
  }
  registerStreamingSpeech(*server_, whisperStreamingOptions(kDefaultLiveModel));
  std::vector<std::int16_t> pcm(8000, 0);
  const auto spoken = speak("the committee looked at the budget for the new library and the school and the hospital and then "
                            "it decided to spend more money on the roads and the bridges in the north of the city next year");
  ASSERT_GT(spoken.size(), 10u * 16000) << "a stretch longer than the longest phrase";
  pcm.insert(pcm.end(), spoken.begin(), spoken.end());
  pcm.insert(pcm.end(), 16000, 0);
  int partials = 0;
  const std::vector<json> finals = stream(pcm, partials);
  ASSERT_GE(finals.size(), 2u);
  double before = 0;
  std::string heard;
  for (const json& f : finals) {
    const json& words = f["channel"]["alternatives"][0]["words"];
    ASSERT_FALSE(words.empty());
    EXPECT_LE(words.back()["end"].get<double>() - words.front()["start"].get<double>(), 8.5) << f.dump();
    EXPECT_GE(words.front()["start"].get<double>(), before - 0.3) << f.dump();
    before = words.back()["end"].get<double>();
    heard += " " + f["channel"]["alternatives"][0]["transcript"].get<std::string>();
  }
  int found = 0;
  for (const char* word : {"committee", "budget", "library", "hospital", "roads", "bridges", "city"})
    found += heard.find(word) != std::string::npos;
  EXPECT_GE(found, 5) << heard;
}

// PocketSphinx hears the live view where no Whisper model is there (none named, "none", a model
// missing from the cache), in English only; the Whisper program falls back to it in English when
// its model cannot be loaded.
TEST_F(SpokenStreamTest, PocketSphinxHearsEnglishWhereNoWhisperModelIsThere) {
  std::vector<std::int16_t> pcm(8000, 0);
  const auto spoken = speak("the weather is nice today");
  pcm.insert(pcm.end(), spoken.begin(), spoken.end());
  pcm.insert(pcm.end(), 16000, 0);
  struct Case {
    std::string what;
    StreamingSpeechOptions options;
  };
  const std::vector<Case> cases = {
      {"no model", liveStreamingOptions("")},
      {"none", liveStreamingOptions("none")},
      {"a missing model", liveStreamingOptions("/nonexistent/whisper-model")},
      {"the Whisper program without its model", whisperStreamingOptions("/nonexistent/whisper-model")},
  };
  for (const Case& c : cases) {
    if (c.what != "the Whisper program without its model") {
      EXPECT_EQ(c.options.languages, std::vector<std::string>{"en"}) << c.what;
    }
    registerStreamingSpeech(*server_, c.options);
    int partials = 0;
    std::string heard;
    for (const json& f : stream(pcm, partials)) heard += " " + f["channel"]["alternatives"][0]["transcript"].get<std::string>();
    int found = 0;
    for (const char* word : {"weather", "nice", "today"}) found += heard.find(word) != std::string::npos;
    EXPECT_GE(found, 2) << c.what << ":" << heard;
  }
}

// The live view's model: the one named, else the variable's, else the default where the hub's
// cache has it, else the note job's.
TEST(LiveModelChoice, NamedThenVariableThenDefaultThenTheNoteJobsModel) {
  const auto empty = std::filesystem::temp_directory_path() / ("tess-empty-hub-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  const char* hub = std::getenv("HF_HUB_CACHE");
  const std::string savedHub = hub ? hub : "";
  const char* variable = std::getenv(kLiveModelVariable);
  const std::string savedVariable = variable ? variable : "";
  setenv("HF_HUB_CACHE", empty.c_str(), 1);
  unsetenv(kLiveModelVariable);
  EXPECT_EQ(liveModelChoice("", "openai/whisper-tiny"), "openai/whisper-tiny");
  EXPECT_EQ(liveModelChoice("none", "openai/whisper-tiny"), "none");
  setenv(kLiveModelVariable, "/models/live", 1);
  EXPECT_EQ(liveModelChoice("", "openai/whisper-tiny"), "/models/live");
  EXPECT_EQ(liveModelChoice("openai/whisper-small", "openai/whisper-tiny"), "openai/whisper-small");
  // The default, once the cache has it.
  unsetenv(kLiveModelVariable);
  const auto snapshot = empty / "models--openai--whisper-base" / "snapshots" / "main";
  std::filesystem::create_directories(snapshot);
  std::ofstream(snapshot / "config.json") << "{}";
  EXPECT_EQ(liveModelChoice("", "openai/whisper-tiny"), kDefaultLiveModel);
  if (hub) setenv("HF_HUB_CACHE", savedHub.c_str(), 1);
  else unsetenv("HF_HUB_CACHE");
  if (variable) setenv(kLiveModelVariable, savedVariable.c_str(), 1);
  std::filesystem::remove_all(empty);
}

// A microphone's processing leaves a background above the fixed quiet level: each phrase still
// ends at its pause as a final of its own words, and none is heard in the pauses.
TEST_F(SpokenStreamTest, EachPhraseEndsAtItsPauseOverABackgroundOfNoise) {
  const std::vector<std::string> phrases = {"good morning everyone", "the meeting starts at ten", "please send the report"};
  std::vector<std::int16_t> pcm;
  std::vector<std::pair<double, double>> spans;  // where each phrase is, in seconds
  for (const std::string& phrase : phrases) {
    pcm.insert(pcm.end(), 4 * 16000, 0);
    const auto spoken = speak(phrase);
    spans.emplace_back(pcm.size() / 16000.0, (pcm.size() + spoken.size()) / 16000.0);
    pcm.insert(pcm.end(), spoken.begin(), spoken.end());
  }
  pcm.insert(pcm.end(), 4 * 16000, 0);
  std::uint32_t seed = 7;
  for (std::int16_t& v : pcm) {  // uniform noise of about 250 RMS (-42 dBFS)
    seed = seed * 1664525u + 1013904223u;
    v = std::int16_t(std::clamp(int(v) + int((seed >> 16) % 861) - 430, -32768, 32767));
  }

  int partials = 0;
  const std::vector<json> finals = stream(pcm, partials);
  ASSERT_EQ(finals.size(), phrases.size()) << "one final per phrase, each at its pause";
  for (std::size_t i = 0; i < finals.size(); ++i) {
    const json& words = finals[i]["channel"]["alternatives"][0]["words"];
    ASSERT_FALSE(words.empty());
    EXPECT_GT(words.front()["start"].get<double>(), spans[i].first - 0.4) << i;
    EXPECT_LT(words.back()["end"].get<double>(), spans[i].second + 0.7) << i;
  }
}

// Two voices in turns: each final's words carry the speaker of its voice, numbered by first
// appearance, as the service's speaker labels follow the voices.
TEST_F(SpokenStreamTest, FinalsOfTwoVoicesCarryTheirOwnSpeakers) {
  struct Turn {
    int speaker;
    const char* text;
  };
  const std::vector<Turn> turns{{0, "good morning how was the trip to the coast"},
                                {1, "it was lovely the weather stayed warm all week"},
                                {0, "did you get to visit the old lighthouse"},
                                {1, "yes we climbed to the top on thursday"}};
  std::vector<std::int16_t> pcm;
  std::vector<std::pair<double, double>> spans;
  for (const Turn& turn : turns) {
    const auto spoken = turn.speaker == 0 ? speak(turn.text, "en-us+klatt2", 40) : speak(turn.text, "en-us+klatt4", 80);
    spans.emplace_back(pcm.size() / 16000.0, (pcm.size() + spoken.size()) / 16000.0);
    pcm.insert(pcm.end(), spoken.begin(), spoken.end());
    pcm.insert(pcm.end(), 16000 + 8000, 0);
  }
  int partials = 0;
  const std::vector<json> finals = stream(pcm, partials);
  ASSERT_GE(finals.size(), turns.size());
  std::set<int> heard;
  for (const json& f : finals) {
    const json& words = f["channel"]["alternatives"][0]["words"];
    ASSERT_FALSE(words.empty());
    const double middle = (words.front()["start"].get<double>() + words.back()["end"].get<double>()) / 2;
    const auto turn = std::find_if(spans.begin(), spans.end(), [&](const auto& s) { return middle >= s.first - 0.3 && middle <= s.second + 0.3; });
    ASSERT_NE(turn, spans.end()) << f.dump();
    for (const json& w : words) EXPECT_EQ(w["speaker"], turns[std::size_t(turn - spans.begin())].speaker) << f.dump();
    heard.insert(words.front()["speaker"].get<int>());
  }
  EXPECT_EQ(heard, (std::set<int>{0, 1}));
}

}  // namespace
}  // namespace tess::backend

// The streaming endpoints over real WebSockets on loopback, with a scripted recogniser.
#include "tess/backend/streaming/sphinx_stream.hpp"
#include "tess/backend/streaming/streaming_speech.hpp"
#include "tess/backend/speech/audio_decoder.hpp"

#include "wire_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tess::backend {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using json = nlohmann::json;

// Hears "hello" in every half second of audio: a partial as it grows, all of it when finalized.
class ScriptedRecognizer : public StreamingRecognizer {
 public:
  std::vector<Recognition> feed(std::span<const std::int16_t> samples) override {
    const std::size_t before = heard_ / 8000;
    heard_ += samples.size();
    if (heard_ / 8000 == before) return {};
    words_.push_back({"hello", double(before) * 0.5, double(before) * 0.5 + 0.4, 0.9});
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
    void open(std::uint16_t port, const std::string& target, const std::string& protocols = "") {
      beast::get_lowest_layer(ws).connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port));
      if (!protocols.empty())
        ws.set_option(websocket::stream_base::decorator(
            [protocols](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, protocols); }));
      ws.handshake("127.0.0.1", target);
    }
    void text(const json& j) {
      ws.text(true);
      ws.write(net::buffer(j.dump()));
    }
    void audio(double seconds) {
      std::vector<std::int16_t> pcm(std::size_t(seconds * 16000), 100);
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

// Real speech through the real recogniser: espeak-ng speaks two sentences with a pause between,
// sent in 100 ms frames like the app's audio tap.
class SpokenStreamTest : public test::BackendTest {};

TEST_F(SpokenStreamTest, SpokenSentencesComeBackAsFinalWordsAtTheirTimes) {
  auto speak = [](const std::string& sentence) {
    const auto wav = std::filesystem::temp_directory_path() / ("tess-spoken-" + std::to_string(getpid()) + ".wav");
    std::vector<std::string> args = {"espeak-ng", "-v", "en-us+klatt2", "-s", "150", "-w", wav.string(), sentence};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "espeak-ng is needed (scripts/setup)";
    auto pcm = speech::decodeToPcm16k(wav);
    std::filesystem::remove(wav);
    return pcm;
  };
  std::vector<std::int16_t> pcm = speak("the weather is nice today");
  pcm.insert(pcm.end(), 16000, 0);
  const auto second = speak("we should go for a walk in the park");
  pcm.insert(pcm.end(), second.begin(), second.end());
  pcm.insert(pcm.end(), 16000, 0);  // a second of quiet at the end

  registerStreamingSpeech(*server_, sphinxStreamingOptions());
  auto user = anonymous();
  json s = call("initStreamingSession", {{"provider", "deepgram"}, {"language", "en"}, {"channels", 1}}, user.idToken);
  json t = call("mintStreamingToken", {{"sessionId", s["result"]["sessionId"]}}, user.idToken);
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::get_lowest_layer(ws).connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), server_->port()));
  const std::string protocols = "bearer, " + t["result"]["access_token"].get<std::string>();
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, protocols); }));
  ws.handshake("127.0.0.1", kListen);
  ws.binary(true);
  for (std::size_t at = 0; at < pcm.size(); at += 1600)
    ws.write(net::buffer(pcm.data() + at, std::min<std::size_t>(1600, pcm.size() - at) * 2));
  ws.text(true);
  ws.write(net::buffer(std::string(R"({"type":"CloseStream"})")));

  std::vector<json> finals;
  int partials = 0;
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
}

}  // namespace
}  // namespace tess::backend

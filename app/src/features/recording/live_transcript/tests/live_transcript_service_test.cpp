/*
 * Drives the Deepgram and Soniox live transcript services from start to stop without a network, a
 * microphone or real waiting. The fakes record what the service asks of them and answer with
 * futures that are already completed. The test plays the server through onText and serverClose,
 * and the microphone through chunk. Timers advance only with the fixture's loop, so the runPending
 * and elapse calls between steps decide what the next expectation can see.
 */
#include "tess/app/features/recording/live_transcript/live_transcript_service.hpp"

#include <tess/runtime/event_loop.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tess::app::recording {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Records the frames sent to the server. close() only sets a flag and does not report back through
// onClosed, so a test that needs the closing handshake to finish has to call serverClose itself.
struct FakeSocket : LiveTranscriptWebSocket {
  std::vector<std::string> texts;
  std::vector<std::size_t> binaries;  // sizes
  bool closed = false;
  void sendText(const std::string& t) override { texts.push_back(t); }
  void sendBinary(const std::vector<std::uint8_t>& b) override { binaries.push_back(b.size()); }
  void close() override { closed = true; }
  void serverClose(int code = 1000) {
    if (onClosed) onClosed(code, std::string("bye"));
  }
};

struct FakeConnector : LiveTranscriptConnector {
  std::vector<std::pair<std::string, std::vector<std::string>>> opened;
  std::vector<std::shared_ptr<FakeSocket>> sockets;
  bool fail = false;
  Future<std::shared_ptr<LiveTranscriptWebSocket>> connect(LiveTranscriptProviderVariant, const std::string& path,
                                                           const std::vector<std::string>& protocols) override {
    // Recorded before the failure check, so `opened` counts attempts while `sockets` holds only
    // the connections that succeeded.
    opened.emplace_back(path, protocols);
    if (fail) return Future<std::shared_ptr<LiveTranscriptWebSocket>>::error(std::make_exception_ptr(
        std::system_error(std::make_error_code(std::errc::connection_refused))));
    sockets.push_back(std::make_shared<FakeSocket>());
    return Future<std::shared_ptr<LiveTranscriptWebSocket>>::value(sockets.back());
  }
};

struct FakeRepository : LiveTranscriptSessionRepository {
  std::vector<std::string> calls;
  Future<std::string> initSession(std::string hint, std::string provider) override {
    calls.push_back("init " + hint + " " + provider);
    return Future<std::string>::value("S1");
  }
  Future<std::string> mintCredential(std::string key, std::string sessionId) override {
    calls.push_back("mint " + key + " " + sessionId);
    // The credential carries its position in `calls`: init is call 1 and the first mint call 2,
    // which gives "T2". A reconnect that mints again would get "T3", so a reused credential can be
    // told from a new one.
    return Future<std::string>::value("T" + std::to_string(calls.size()));
  }
};

struct FakeTap : LivePcmTap {
  std::vector<std::string> calls;
  Future<void> start() override { return record("start"); }
  Future<void> pause() override { return record("pause"); }
  Future<void> resume() override { return record("resume"); }
  Future<void> stop() override { return record("stop"); }
  Future<void> record(const char* c) {
    calls.push_back(c);
    return Future<void>::value();
  }
  void chunk() { if (onChunk) onChunk(std::vector<std::uint8_t>(3200, 0)); }
};

class ServiceTest : public ::testing::Test {
 protected:
  LiveTranscriptServiceDeps deps() { return {repo, connector, tap, [this](const std::string& l) { log.push_back(l); }}; }
  LiveTranscriptCallbacks callbacks() {
    LiveTranscriptCallbacks c;
    c.getRecordingElapsedTime = [this] { return elapsed; };
    c.onPartial = [this](const std::string& t, std::optional<int>) { partials.push_back(t); };
    c.onFinal = [this](const LiveTranscriptSegment& s) { finals.push_back(s); };
    c.onConnected = [this] { ++connected; };
    c.onReconnecting = [this](int attempt, int, Duration backoff) { reconnects.emplace_back(attempt, backoff); };
    c.onFailed = [this](const LiveTranscriptFailure& f) { failures.push_back(f); };
    return c;
  }
  // The newest connection, which after a reconnect is no longer the one the test began with. At
  // least one connect must have succeeded, since back() on an empty vector is undefined.
  FakeSocket& socket() { return *connector->sockets.back(); }
  // Time passes with the tap delivering a chunk every second.
  void stream(Duration d) {
    // The chunk comes before the wait, so stream(9s) sends nine chunks, at seconds 0 to 8, and
    // returns at second 9.
    for (Duration t{0}; t < d; t += 1s) {
      tap->chunk();
      loop.elapse(1s);
    }
  }

  FakeEventLoop loop;
  std::shared_ptr<FakeRepository> repo = std::make_shared<FakeRepository>();
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::shared_ptr<FakeTap> tap = std::make_shared<FakeTap>();
  // Recording position when a stream connects. It stays fixed while the loop's time moves, so a
  // server time of 1.0 s is expected at 60000 + 1000 = 61000 ms.
  Millis elapsed{60000};
  std::vector<std::string> partials, log;
  std::vector<LiveTranscriptSegment> finals;
  std::vector<std::pair<int, Duration>> reconnects;
  std::vector<LiveTranscriptFailure> failures;
  int connected = 0;
};

TEST_F(ServiceTest, DeepgramStreamsTheTapAndReadsResultsOnTheRecordingClock) {
  auto service = DeepgramLiveTranscriptService::create(deps(), callbacks());
  auto started = service->start("de", false);
  loop.runPending();
  ASSERT_TRUE(started.isCompleted());
  EXPECT_EQ(repo->calls, (std::vector<std::string>{"init de deepgram", "mint access_token S1"}));
  EXPECT_EQ(connector->opened[0].first, buildDeepgramListenUri("de"));
  EXPECT_EQ(connector->opened[0].second, (std::vector<std::string>{"bearer", "T2"}));
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(tap->calls, std::vector<std::string>{"start"});
  for (int i = 0; i < 9; ++i) {
    tap->chunk();
    loop.elapse(1s);
  }
  EXPECT_EQ(socket().binaries.size(), 9u);
  // The keep-alive falls due after 8 s, so 9 s hold exactly one, and it is sent even though audio
  // flowed every second.
  EXPECT_EQ(socket().texts, std::vector<std::string>{R"({"type":"KeepAlive"})"});
  socket().onText(json{{"type", "Results"}, {"is_final", true}, {"start", 1.0}, {"duration", 0.5},
                       {"channel", {{"alternatives", {{{"transcript", "hallo"}, {"words", json::array()}}}}}}}
                      .dump());
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].start, 61000ms);
  // Pause sends the finalize frame and pauses the tap; chunks are not sent while paused.
  service->pause().ignore();
  // The fake tap delivers even after pause(), so the unchanged count of 9 below shows that the
  // service itself drops the chunk.
  tap->chunk();
  loop.runPending();
  EXPECT_EQ(socket().texts.back(), R"({"type":"Finalize"})");
  EXPECT_EQ(socket().binaries.size(), 9u);
  // Twice the 10 s of silence that fail a running stream with "pcm_stalled" in the next test.
  loop.elapse(20s);
  EXPECT_TRUE(failures.empty()) << "no watchdog while paused";
  // A graceful stop drains: results that arrive meanwhile still count.
  auto stopping = service->stop();
  loop.runPending();
  EXPECT_EQ(socket().texts.back(), R"({"type":"CloseStream"})");
  EXPECT_FALSE(stopping.isCompleted());
  socket().onText(json{{"type", "Results"}, {"is_final", false},
                       {"channel", {{"alternatives", {{{"transcript", "late"}}}}}}}.dump());
  socket().serverClose();
  loop.runPending();
  EXPECT_TRUE(stopping.isCompleted());
  EXPECT_EQ(partials, std::vector<std::string>{"late"});
  EXPECT_TRUE(failures.empty());
}

TEST_F(ServiceTest, AStartPausedConnectsButTapsOnlyOnResume) {
  auto service = DeepgramLiveTranscriptService::create(deps(), callbacks());
  service->start("en", true).ignore();
  loop.runPending();
  EXPECT_TRUE(tap->calls.empty());
  loop.elapse(8s);
  EXPECT_EQ(socket().texts, std::vector<std::string>{R"({"type":"KeepAlive"})"});
  // The tap was never started, so resume has to call start on it and not resume.
  service->resume().ignore();
  loop.runPending();
  EXPECT_EQ(tap->calls, std::vector<std::string>{"start"});
  // No chunk arrives after the resume, so the watchdog fires after 10 s, reports the failure and
  // stops the tap.
  loop.elapse(10s);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].errorCode, "pcm_stalled");
  EXPECT_EQ(tap->calls.back(), "stop");
}

// The service closes a stream that hears no audio, so a long pause loses its stream: it is
// opened again on resume, however long the pause, and no reconnect attempt is spent meanwhile.
TEST_F(ServiceTest, AStreamClosedDuringAPauseOpensAgainOnResume) {
  auto service = DeepgramLiveTranscriptService::create(deps(), callbacks());
  service->start("en", false).ignore();
  loop.runPending();
  stream(3s);
  service->pause().ignore();
  loop.runPending();
  loop.elapse(10s);
  socket().serverClose(1008);  // no audio for 10 s
  loop.elapse(50s);
  // 50 s are longer than the whole backoff sequence of 0.5 + 1 + 2 + 4 + 8 = 15.5 s, so a
  // reconnect started during the pause would show up here.
  EXPECT_EQ(connector->opened.size(), 1u);
  EXPECT_TRUE(reconnects.empty());
  EXPECT_TRUE(failures.empty());
  service->resume().ignore();
  loop.runPending();
  ASSERT_EQ(connector->opened.size(), 2u);
  EXPECT_EQ(repo->calls.back(), "mint access_token S1");  // the same session
  stream(2s);
  // socket() is now the second connection, so the two chunks are those streamed after the resume.
  EXPECT_EQ(socket().binaries.size(), 2u);
  EXPECT_TRUE(failures.empty());
}

TEST_F(ServiceTest, DropsReconnectWithTheSameSessionUntilTheBudgetIsSpent) {
  auto service = DeepgramLiveTranscriptService::create(deps(), callbacks());
  service->start("en", false).ignore();
  loop.runPending();
  // A stream that lasted 40 s starts the count again.
  stream(40s);
  socket().serverClose(1011);
  // Checked without running the loop: the attempt is reported within the close callback, before
  // its wait begins.
  EXPECT_EQ(reconnects.back(), std::make_pair(1, Duration(500ms)));
  // Each round outlasts the pending wait (at most 8 s) but leaves the new stream less than 9 s of
  // life, too short to reset the count. The four closes here are drops 2 to 5; the last round
  // leaves its stream open for the sixth drop below.
  for (int i = 0; i < 5; ++i) {
    stream(9s);
    if (i < 4) socket().serverClose(1011);
  }
  // The first connection plus five reconnects.
  EXPECT_EQ(connector->opened.size(), 6u);
  EXPECT_EQ(repo->calls[0], "init en deepgram");
  EXPECT_EQ(std::count_if(repo->calls.begin(), repo->calls.end(), [](auto& c) { return c.rfind("init", 0) == 0; }), 1);
  socket().serverClose(1011);  // the sixth drop in a row
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].code, LiveTranscriptFailureCode::reconnectExhausted);
  // The text joins the attempts used, the close code and the reason "bye" that serverClose passes.
  EXPECT_EQ(failures[0].errorMessage, "5 attempts; closed 1011 bye");
}

TEST_F(ServiceTest, SonioxConfiguresConfirmsOnItsFirstAnswerAndRejectsErrors) {
  auto service = SonioxLiveTranscriptService::create(deps(), callbacks());
  service->start("en", false).ignore();
  loop.runPending();
  EXPECT_EQ(connector->opened[0].first, "/transcribe-websocket");
  EXPECT_EQ(json::parse(socket().texts[0])["api_key"], "T2");
  // Unlike Deepgram, an open socket is not enough here: onConnected waits for the server's first
  // message.
  EXPECT_EQ(connected, 0);
  // "hello" is closed by the end token but weighs only 5, under the 8 that one language needs to
  // be shown, so the aggregator holds it back.
  socket().onText(R"({"tokens":[{"text":"hello","is_final":true,"language":"en","start_ms":10,"end_ms":200},{"text":"<end>","is_final":true}]})");
  EXPECT_EQ(connected, 1);
  // An error after the confirmation reconnects; the held segment is released at the tear-down.
  socket().onText(R"({"error_code":503,"error_message":"busy"})");
  EXPECT_EQ(reconnects.size(), 1u);
  // Covers the first wait of 500 ms, so the second connection is open when the next message
  // arrives.
  loop.elapse(1s);
  EXPECT_EQ(connector->opened.size(), 2u);
  // The same kind of message that led to a reconnect above is final here, because this stream has
  // not been confirmed yet.
  socket().onText(R"({"error_code":401,"error_message":"Invalid API key."})");  // before this stream's confirmation
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].errorCode, "soniox_401");
  EXPECT_EQ(failures[0].errorMessage, "Invalid API key.");
  loop.runPending();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].start, 60010ms);
}

TEST_F(ServiceTest, AFailedStartReachesTheCallerAndStopsTheTap) {
  connector->fail = true;
  auto service = DeepgramLiveTranscriptService::create(deps(), callbacks());
  auto started = service->start("en", false);
  loop.runPending();
  ASSERT_TRUE(started.hasError());
  // The converter takes an exception_ptr, so the lambda rethrows the future's error and captures
  // it. The fake's connection_refused must come out as connectionLost.
  EXPECT_EQ(liveTranscriptFailureFromError(
                [&] { try { started.get(); } catch (...) { return std::current_exception(); } return std::exception_ptr(); }())
                .code,
            LiveTranscriptFailureCode::connectionLost);
  // The tap is stopped although it was never started, so stop() has to be harmless on an idle tap.
  EXPECT_EQ(tap->calls, std::vector<std::string>{"stop"});
  EXPECT_TRUE(failures.empty()) << "a failed start is the caller's to report";
}

}  // namespace
}  // namespace tess::app::recording

// A Deepgram-kind session through the real web-socket connector against the local back end's
// streaming endpoint (with a scripted recogniser), on the app's kind of loop.
#include "tess/app/features/recording/live_transcript/live_transcript_adapters.hpp"

#include "tess/backend/streaming/streaming_speech.hpp"
#include "wire_client.hpp"

#include <tess/runtime/event_loop.hpp>

namespace tess::app::recording {
namespace {

using json = nlohmann::json;

// Returns nothing while audio arrives and one final "hello" for a finalize that follows new
// samples. Clearing heard_ keeps a repeated finalize silent, so the number of results tells how
// many stretches of audio were closed.
class HelloRecognizer : public backend::StreamingRecognizer {
 public:
  std::vector<backend::Recognition> feed(std::span<const std::int16_t> samples) override {
    heard_ += samples.size();
    return {};
  }
  std::vector<backend::Recognition> finalize() override {
    if (heard_ == 0) return {};
    heard_ = 0;
    return {{{{"hello", 0.5, 0.9, 0.9}}, true}};
  }

 private:
  std::size_t heard_ = 0;
};

// Gets sessions and credentials by calling the back end's functions, and returns futures that are
// already completed. wire is a borrowed pointer; it and idToken must be set before the service
// starts.
struct SessionFromWire : LiveTranscriptSessionRepository {
  backend::test::Wire* wire;
  std::string idToken;
  int minted = 0;  // credentials asked for: one per stream opened
  json call(const std::string& name, const json& data) {
    // The arguments travel under "data" and the answer is taken from "result".
    return wire->post("/functions/" + name, json{{"data", data}}, idToken).json()["result"];
  }
  Future<std::string> initSession(std::string hint, std::string provider) override {
    return Future<std::string>::value(call("initStreamingSession", {{"provider", provider}, {"language", hint}})["sessionId"]);
  }
  Future<std::string> mintCredential(std::string key, std::string sessionId) override {
    ++minted;
    return Future<std::string>::value(call("mintStreamingToken", {{"sessionId", sessionId}})[key]);
  }
};

// Accepts the control calls and captures nothing; the tests feed audio by calling onChunk
// themselves.
struct QuietTap : LivePcmTap {
  Future<void> start() override { return Future<void>::value(); }
  Future<void> pause() override { return Future<void>::value(); }
  Future<void> resume() override { return Future<void>::value(); }
  Future<void> stop() override { return Future<void>::value(); }
};

class LiveTranscriptBackendTest : public backend::test::BackendTest {};

TEST_F(LiveTranscriptBackendTest, ADeepgramSessionStreamsAndDrainsItsLastResultOnStop) {
  backend::StreamingSpeechOptions options;
  // Each call makes a fresh recogniser with its own sample count.
  options.recognizers = [](const std::string&) { return std::make_unique<HelloRecognizer>(); };
  backend::registerStreamingSpeech(*server_, options);
  auto repo = std::make_shared<SessionFromWire>();
  repo->wire = wire_.get();
  repo->idToken = anonymous().idToken;
  auto tap = std::make_shared<QuietTap>();

  AsioEventLoop loop;
  std::vector<LiveTranscriptSegment> finals;
  int connected = 0;
  LiveTranscriptCallbacks callbacks;
  // The recording is said to be 2 s old, so the word at 0.5 s in the stream has to land at 2000 +
  // 500 = 2500 ms, as checked at the end.
  callbacks.getRecordingElapsedTime = [] { return Millis(2000); };
  callbacks.onFinal = [&](const LiveTranscriptSegment& s) { finals.push_back(s); };
  callbacks.onConnected = [&] { ++connected; };
  callbacks.onFailed = [](const LiveTranscriptFailure& f) { ADD_FAILURE() << codeName(f.code) << " " << f.errorMessage.value_or(""); };
  auto service = DeepgramLiveTranscriptService::create(
      {repo, makeLiveTranscriptConnector(loop.ioContext(), server_->url()), tap, nullptr}, callbacks);

  bool stopped = false;
  loop.post([&] {
    service->start("en", false)
        .then([&] {
          // 3200 bytes are 1600 samples of 16 bits, or 100 ms at 16000 samples a second. The chunk
          // is sent once start has completed, and returning stop's future makes the chain wait for
          // the drain.
          tap->onChunk(std::vector<std::uint8_t>(3200, 1));
          return service->stop();
        })
        .catchError([](std::exception_ptr e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            ADD_FAILURE() << "the session failed: " << x.what();
          }
        })
        .whenComplete([&] {
          // Also reached after a handled error, so stopped shows that the chain ended, not that it
          // went well; ADD_FAILURE reports the error.
          stopped = true;
          loop.stop();
        })
        .ignore();
  });
  Timer guard;
  // Ends a hung session after 10 s, which leaves stopped false and fails the test rather than
  // blocking it. guard is declared outside the task so that the timer lasts through the run.
  loop.post([&] { guard = Timer::run(std::chrono::seconds(10), [&] { loop.stop(); }); });
  loop.run();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(connected, 1);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].text, "hello");
  EXPECT_EQ(finals[0].start, Millis(2500));
}

// A recording paused longer than the 10 s a stream may go without any message, resumed and
// stopped: what was heard before the pause, then after it.
Future<void> pauseThrough(std::shared_ptr<StreamingLiveTranscriptService> service, std::shared_ptr<QuietTap> tap,
                          Duration pause) {
  // The shared pointers are taken by value, so the coroutine keeps service and tap alive across
  // its suspensions.
  Future<void> started = service->start("en", false);
  co_await started;
  tap->onChunk(std::vector<std::uint8_t>(3200, 1));
  Future<void> paused = service->pause();
  co_await paused;
  Future<void> waited = Future<void>::delayed(pause);
  co_await waited;
  Future<void> resumed = service->resume();
  co_await resumed;
  tap->onChunk(std::vector<std::uint8_t>(3200, 1));
  Future<void> stopped = service->stop();
  co_await stopped;
}

// The app's own clients of both kinds send their keep-alive every 8 s while the recording is
// paused, and the stream they opened is still the one they use after a pause of 12 s: no stream is
// opened again (one credential each), and the last result before the pause and the ones after it
// arrive on it.
TEST_F(LiveTranscriptBackendTest, TheAppsKeepAlivesHoldItsStreamsThroughALongPause) {
  backend::StreamingSpeechOptions options;
  options.recognizers = [](const std::string&) { return std::make_unique<HelloRecognizer>(); };
  backend::registerStreamingSpeech(*server_, options);
  AsioEventLoop loop;
  // Each client has its own repository, so minted counts its credentials apart from the other's.
  struct Kind {
    const char* name;
    std::shared_ptr<SessionFromWire> repo = std::make_shared<SessionFromWire>();
    std::shared_ptr<QuietTap> tap = std::make_shared<QuietTap>();
    std::vector<std::string> finals;
    std::vector<std::string> failures;
    bool done = false;
    std::shared_ptr<StreamingLiveTranscriptService> service;
  };
  // The callbacks keep references to these elements, so they must stay in place and outlive the
  // loop's run.
  Kind kinds[2] = {{"deepgram"}, {"soniox"}};
  for (Kind& k : kinds) {
    k.repo->wire = wire_.get();
    k.repo->idToken = anonymous().idToken;
    LiveTranscriptCallbacks callbacks;
    callbacks.getRecordingElapsedTime = [] { return Millis(0); };
    callbacks.onFinal = [&k](const LiveTranscriptSegment& s) { k.finals.push_back(s.text); };
    callbacks.onFailed = [&k](const LiveTranscriptFailure& f) { k.failures.push_back(f.errorCode.value_or("?") + " " + f.errorMessage.value_or("")); };
    LiveTranscriptServiceDeps deps{k.repo, makeLiveTranscriptConnector(loop.ioContext(), server_->url()), k.tap, nullptr};
    // Converted to std::string so that the text is compared and not the pointer.
    if (std::string(k.name) == "deepgram") k.service = DeepgramLiveTranscriptService::create(deps, callbacks);
    else k.service = SonioxLiveTranscriptService::create(deps, callbacks);
  }
  loop.post([&] {
    // Both sessions run on the one loop at once, so their 12 s pauses overlap.
    for (Kind& k : kinds)
      pauseThrough(k.service, k.tap, std::chrono::seconds(12))
          .catchError([&k](std::exception_ptr e) {
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& x) {
              k.failures.push_back(x.what());
            }
          })
          .whenComplete([&] {
            k.done = true;
            // Whichever client finishes second stops the loop; done is set before the check so
            // that the second one sees both flags.
            if (kinds[0].done && kinds[1].done) loop.stop();
          })
          .ignore();
  });
  Timer guard;
  loop.post([&] { guard = Timer::run(std::chrono::seconds(90), [&] { loop.stop(); }); });
  loop.run();
  for (Kind& k : kinds) {
    EXPECT_TRUE(k.done) << k.name;
    EXPECT_EQ(k.failures, std::vector<std::string>{}) << k.name;
    EXPECT_EQ(k.repo->minted, 1) << k.name << ": the stream was opened again after the pause";
    // Two results mean the audio before the pause was finalized apart from the audio after it; one
    // finalize for both chunks would give a single "hello".
    EXPECT_EQ(k.finals, (std::vector<std::string>{"hello", "hello"})) << k.name;
  }
}

}  // namespace
}  // namespace tess::app::recording

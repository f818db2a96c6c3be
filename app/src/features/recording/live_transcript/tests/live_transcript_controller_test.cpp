/*
 * Drives the live transcript controller with a fake service, a fake event loop and a clock moved
 * by hand, then checks its state and logged events. The fixture's environment reads test variables
 * through lambdas, and building a service captures the controller's callbacks. A test then plays
 * both sides: it calls enable or disable as the app would, and fires the callbacks as a streaming
 * service would. The last test checks by itself how exceptions map to failures.
 */
#include "tess/app/features/recording/live_transcript/live_transcript_controller.hpp"

#include <tess/cloud/cloud_error.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>

#include <gtest/gtest.h>

namespace tess::app::recording {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Records the calls in order as text and completes at once, so tests can compare the whole
// sequence.
struct FakeService : LiveTranscriptService {
  std::vector<std::string> calls;
  std::exception_ptr startError;
  Future<void> start(std::string hint, bool paused) override {
    calls.push_back("start " + hint + (paused ? " paused" : ""));
    if (startError) return Future<void>::error(startError);
    return Future<void>::value();
  }
  Future<void> stop() override {
    calls.push_back("stop");
    return Future<void>::value();
  }
  Future<void> pause() override {
    calls.push_back("pause");
    return Future<void>::value();
  }
  Future<void> resume() override {
    calls.push_back("resume");
    return Future<void>::value();
  }
  Future<void> stopFuture() const override { return Future<void>::value(); }
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    LiveTranscriptEnvironment env;
    // The lambdas read the fixture when called, so a test may change flag, consent or provider
    // after the controller is built.
    env.flagEnabled = [this] { return flag; };
    env.providerFlag = [this] { return provider; };
    env.hasStoredConsent = [this] { return consent; };
    env.interfaceLocale = [] { return std::string("de_CH"); };
    env.recording = [this] { return recording; };
    env.makeService = [this](LiveTranscriptProviderVariant v, LiveTranscriptCallbacks c) {
      variants.push_back(v);
      callbacks = c;
      auto s = std::make_unique<FakeService>();
      // Copied when the service is made, so a test has to set startError before enable.
      s->startError = startError;
      // A borrowed pointer: ownership leaves with the returned unique_ptr, so it is valid only
      // while the receiver keeps the service.
      service = s.get();
      return s;
    };
    // Every event comes from its builder, with a "timestamp"; the tests compare the other fields.
    env.logEvent = [this](const std::string& name, const json& params) {
      EXPECT_TRUE(params.contains("timestamp")) << name;
      json fields = params;
      fields.erase("timestamp");
      events.push_back({name, fields});
    };
    env.message = [](const char* key) { return std::string("msg:") + key; };
    env.now = [this] { return clock; };
    controller = std::make_shared<LiveTranscriptController>(env);
  }
  // Settles queued work, then requires the future to be completed, so a step that hangs is
  // reported.
  void run(Future<void> f) {
    loop.runPending();
    EXPECT_TRUE(f.isCompleted());
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> out;
    for (const auto& [n, p] : events) out.push_back(n);
    return out;
  }

  FakeEventLoop loop;
  bool flag = true, consent = true;
  std::optional<std::string> provider;
  std::optional<RecordingSnapshot> recording = RecordingSnapshot{RecordingStatusSeen::recording, 5000ms, "pt-BR"};
  std::exception_ptr startError;
  std::vector<LiveTranscriptProviderVariant> variants;
  LiveTranscriptCallbacks callbacks;
  FakeService* service = nullptr;
  std::vector<std::pair<std::string, json>> events;
  std::chrono::system_clock::time_point clock{std::chrono::seconds(1000)};
  // Declared last and so destroyed first among the members, while those its lambdas refer to still
  // exist.
  std::shared_ptr<LiveTranscriptController> controller;
};

TEST_F(ControllerTest, NotOfferedWithoutTheFlagOrConsent) {
  // One condition is missing in each round, so each is shown to be enough by itself to refuse.
  for (auto [f, c] : {std::pair{false, true}, std::pair{true, false}}) {
    flag = f, consent = c;
    run(controller->enable());
    EXPECT_FALSE(controller->state().enabled);
  }
  // Switching off with no session running must log nothing either.
  run(controller->disable());
  EXPECT_TRUE(events.empty());
}

TEST_F(ControllerTest, ChoosesTheServiceAndFollowsTheRecording) {
  // An unknown name and a missing flag both have to fall back to deepgram.
  for (auto [value, expected] : {std::pair{std::optional<std::string>("soniox"), LiveTranscriptProviderVariant::soniox},
                                 std::pair{std::optional<std::string>("other"), LiveTranscriptProviderVariant::deepgram},
                                 std::pair{std::optional<std::string>(), LiveTranscriptProviderVariant::deepgram}}) {
    provider = value;
    run(controller->enable());
    EXPECT_EQ(variants.back(), expected);
    // Ending the session lets the next enable build a service for the next value.
    run(controller->disable());
  }
  run(controller->enable());
  EXPECT_EQ(service->calls.front(), "start pt");  // the recording's language before the locale's
  // The calls are checked without running the loop, so pause and resume have to be issued
  // synchronously.
  controller->recordingStatusChanged(RecordingStatusSeen::recording, RecordingStatusSeen::paused);
  controller->recordingStatusChanged(RecordingStatusSeen::paused, RecordingStatusSeen::recording);
  EXPECT_EQ(service->calls, (std::vector<std::string>{"start pt", "pause", "resume"}));
  EXPECT_EQ(eventNames().back(), "live_transcript_resumed");
}

TEST_F(ControllerTest, PartialsFinalsAndTheSessionEvents) {
  // A session switched on while the recording is paused has to start paused.
  recording->status = RecordingStatusSeen::paused;
  run(controller->enable());
  EXPECT_EQ(service->calls.front(), "start pt paused");
  callbacks.onConnected();
  callbacks.onPartial("hel", 1);
  const auto before = controller->state();
  // Repeating a partial with the same text and speaker must leave the state equal.
  callbacks.onPartial("hel", 1);
  EXPECT_EQ(controller->state(), before);
  // A final replaces the partial, so both its text and its speaker are cleared.
  callbacks.onFinal(LiveTranscriptSegment{0, "hello", 0ms, 500ms, {}});
  EXPECT_EQ(controller->state().partial, "");
  EXPECT_FALSE(controller->state().partialSpeaker);
  // The clock moves between connecting and switching off, which gives duration_seconds 12.
  clock += 12s;
  run(controller->disable());
  EXPECT_EQ(controller->state().finals.size(), 1u) << "finals stay, hidden, after switching off";
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"live_transcript_toggle_on", "live_transcript_session_started",
                                                    "live_transcript_toggle_off", "live_transcript_session_ended"}));
  EXPECT_EQ(events.back().second, (json{{"duration_seconds", 12}, {"final_segment_count", 1}, {"reason", "user"}}));
  run(controller->enable());
  EXPECT_TRUE(controller->state().finals.empty());
}

TEST_F(ControllerTest, FailuresEndTheSessionWithOneMessage) {
  // Before the stream was confirmed: a failure event, no session events.
  startError = std::make_exception_ptr(cloud::FunctionsException("resource-exhausted", "slow down"));
  run(controller->enable());
  EXPECT_FALSE(controller->state().enabled);
  // resource-exhausted becomes rateLimited, whose message key comes back from the fixture's
  // message function with the "msg:" prefix.
  EXPECT_EQ(controller->state().failureReason, "msg:recording_live_transcript_error_rate_limited");
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"live_transcript_toggle_on", "live_transcript_session_failed"}));
  EXPECT_EQ(events.back().second, (json{{"category", "session"}, {"message", "rateLimited"},
                                        {"error_code", "resource-exhausted"}}));
  controller->clearFailure();
  EXPECT_FALSE(controller->state().failureReason);

  // After it: the budget runs out.
  startError = nullptr;
  // Cleared so that the indices 4 and 5 below count from this session's toggle_on at 0.
  events.clear();
  run(controller->enable());
  callbacks.onConnected();
  callbacks.onReconnecting(5, 5, 8s);
  // An exhausted budget adds a gave_up event between the failure and the session's end.
  callbacks.onFailed({LiveTranscriptFailureCode::reconnectExhausted, "reconnect_exhausted", "5 attempts; closed null null"});
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"live_transcript_toggle_on", "live_transcript_session_started",
                                                    "live_transcript_reconnect_attempt", "live_transcript_session_failed",
                                                    "live_transcript_reconnect_gave_up", "live_transcript_session_ended"}));
  EXPECT_EQ(events[4].second, (json{{"attempts", 5}, {"window_seconds", 30}}));
  EXPECT_EQ(events[5].second["reason"], "failure");
  // The recording's end drops the unshown message.
  run(controller->stopForRecordingEnd());
  EXPECT_FALSE(controller->state().failureReason);
}

TEST(LiveTranscriptFailure, FromError) {
  // Taking the argument by value as auto keeps its exact type in the exception pointer, so the
  // mapping can tell the types apart.
  auto f = [](auto e) { return liveTranscriptFailureFromError(std::make_exception_ptr(e)); };
  EXPECT_EQ(f(cloud::FunctionsException("failed-precondition", "x")).code, LiveTranscriptFailureCode::disabled);
  EXPECT_EQ(f(cloud::FunctionsException("unavailable", "x")).code, LiveTranscriptFailureCode::connectionLost);
  // A code without a mapping of its own gives unknown but keeps the message.
  const auto other = f(cloud::FunctionsException("internal", "boom"));
  EXPECT_EQ(other.code, LiveTranscriptFailureCode::unknown);
  EXPECT_EQ(other.errorMessage, "boom");
  EXPECT_EQ(f(ui::PlatformException("record", std::string("no mic"))).errorCode, "record");
  // A timeout counts as a lost connection, like unavailable above.
  EXPECT_EQ(f(TimeoutException("t", 15s)).code, LiveTranscriptFailureCode::connectionLost);
  EXPECT_EQ(f(std::runtime_error("odd")).errorMessage, "odd");
}

}  // namespace
}  // namespace tess::app::recording

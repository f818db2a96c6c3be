// The background task, the call-state probe and the audio coordinator.
#include <gtest/gtest.h>

#include "recording_test_support.hpp"
#include "tess/app/features/recording/host_services.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Plays the platform side of the background task channel. The first begin is answered with id 41
// and the second with 42, so a test can tell a shared task from a new one; the arguments of each
// end call are kept.
struct TaskFixture : ::testing::Test {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  int begun = 0;
  std::vector<json> ended;
  void SetUp() override {
    messenger.setMockMethodCallHandler(BackgroundTaskService::channelName, [this](const std::string& m, const json& a) -> json {
      if (m == "beginBackgroundTask") return ++begun + 40;
      if (m == "endBackgroundTask") ended.push_back(a);
      return nullptr;
    });
  }
};

TEST_F(TaskFixture, OneTaskIsSharedAndEndedOnce) {
  BackgroundTaskService s(&messenger);
  auto a = s.beginBackgroundTask();
  loop.flushMicrotasks();
  // The first begin has already been answered, so this one must hand back id 41 without a second
  // platform call.
  auto b = s.beginBackgroundTask();
  loop.flushMicrotasks();
  EXPECT_EQ(a.get(), 41);
  EXPECT_EQ(b.get(), 41);
  EXPECT_EQ(begun, 1);
  // Both ends are issued before the loop runs, so the second must find nothing left to end even
  // though the first has not been answered yet.
  s.endBackgroundTask().ignore();
  s.endBackgroundTask().ignore();
  loop.flushMicrotasks();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["taskId"], 41);
}

TEST_F(TaskFixture, ExpiryDropsTheTaskWithoutEndingIt) {
  BackgroundTaskService s(&messenger);
  int expiries = 0;
  s.onExpired = [&] { ++expiries; };
  s.beginBackgroundTask().ignore();
  loop.flushMicrotasks();
  // The platform announces the expiry itself. The service forgets the id and calls onExpired, so
  // the end call further down has no task to send.
  messenger.handlePlatformCall(BackgroundTaskService::channelName, "onBackgroundTaskExpired", nullptr).ignore();
  loop.flushMicrotasks();
  EXPECT_FALSE(s.taskId());
  EXPECT_TRUE(s.isExpired());
  EXPECT_EQ(expiries, 1);
  s.endBackgroundTask().ignore();
  loop.flushMicrotasks();
  EXPECT_TRUE(ended.empty());
  // A begin after an expiry asks for a new task and clears the expired mark.
  s.beginBackgroundTask().ignore();
  loop.flushMicrotasks();
  EXPECT_EQ(begun, 2);
  EXPECT_FALSE(s.isExpired());
}

TEST(CallStateProbe, MapsAnswersAndFailures) {
  // An active call outranks other audio when both are reported. An empty object means nothing
  // blocks, while null is no answer at all and maps to unknown.
  EXPECT_EQ(startBlockerFromProbeResult(json{{"callActive", true}, {"otherAudio", true}}), RecordingStartBlocker::call);
  EXPECT_EQ(startBlockerFromProbeResult(json{{"otherAudio", true}}), RecordingStartBlocker::otherAudio);
  EXPECT_EQ(startBlockerFromProbeResult(json::object()), RecordingStartBlocker::none);
  EXPECT_EQ(startBlockerFromProbeResult(nullptr), RecordingStartBlocker::unknown);

  FakeEventLoop loop;
  ui::FakeMessenger messenger;  // no handler: the probe fails
  CallStateProbeService probe(&messenger);
  auto f = probe.probe();
  loop.elapse(300ms);
  EXPECT_EQ(f.get(), RecordingStartBlocker::unknown);
}

// One object can act as recorder or player. Toggling logs the call and clears the flag, as a real
// pause would, so the coordinator sees the owner fall silent.
struct Owner : RecordingAudioOwner, PlaybackAudioOwner {
  bool recording = false, playing = false;
  std::vector<std::string> calls;
  bool isRecording() const override { return recording; }
  Future<void> togglePauseRecording(std::optional<std::string> source) override {
    calls.push_back("pause recording " + source.value_or(""));
    recording = false;
    return Future<void>::value();
  }
  bool isPlaying() const override { return playing; }
  Future<void> togglePlayback() override {
    calls.push_back("pause playback");
    playing = false;
    return Future<void>::value();
  }
};

TEST(AudioCoordinator, TheNewestOwnerPausesTheOther) {
  FakeEventLoop loop;
  ProviderContainer container;
  auto& c = container.read(audioCoordinatorProvider.notifier());
  Owner recorder, player, other;
  recorder.recording = true;
  c.startRecording(&recorder).ignore();
  loop.flushMicrotasks();
  player.playing = true;
  c.startPlayback(&player).ignore();
  loop.flushMicrotasks();
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"pause recording audio_coordinator_automatic"});
  // The cast picks the PlaybackAudioOwner base, whose address can differ from that of the whole
  // Owner object, and the state holds the base pointer.
  EXPECT_EQ(container.read(audioCoordinatorProvider), (ActiveAudio{ActiveAudioType::playback, static_cast<PlaybackAudioOwner*>(&player)}));
  c.startPlayback(&player).ignore();  // the current owner is not paused by itself
  loop.flushMicrotasks();
  EXPECT_TRUE(player.calls.empty());
  c.stopRecording();  // playback owns the audio: nothing changes
  // An object that does not own the audio cannot clear the present owner.
  c.clearIfController(static_cast<PlaybackAudioOwner*>(&other));
  EXPECT_EQ(container.read(audioCoordinatorProvider).type, ActiveAudioType::playback);
  c.startRecording(&recorder).ignore();
  loop.flushMicrotasks();
  EXPECT_EQ(player.calls, std::vector<std::string>{"pause playback"});
  // Recording owns the audio again, so the same call that was ignored above now releases it.
  c.stopRecording();
  EXPECT_EQ(container.read(audioCoordinatorProvider).type, ActiveAudioType::none);
}

}  // namespace
}  // namespace tess::app::recording

// The time-limit and low-battery warnings while a recording owns the audio.
#include <gtest/gtest.h>

#include "recording_test_support.hpp"
#include "tess/app/features/recording/recording_warnings.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHarness;

TEST(RecordingWarnings, TheTimeWarningComesOnceNearTheLimitAndNeverWhilePaused) {
  RecordingFlagValues flags;
  flags.maxRecordingDuration = 10min;
  RecordingHarness h(flags);
  std::vector<RecordingWarningState> seen;
  auto sub = h.container->listen(recordingWarningNotifierProvider,
                                 [&](const RecordingWarningState*, const RecordingWarningState& s) { seen.push_back(s); });
  h.start();
  h.loop.elapse(4min + 50s);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), RecordingWarningState::timeWarning), 0);
  h.loop.elapse(20s);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), RecordingWarningState::timeWarning), 1);
  h.loop.elapse(2min);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), RecordingWarningState::timeWarning), 1);
  sub.close();

  RecordingHarness paused(flags);
  std::vector<RecordingWarningState> pausedSeen;
  auto sub2 = paused.container->listen(recordingWarningNotifierProvider,
                                       [&](const RecordingWarningState*, const RecordingWarningState& s) { pausedSeen.push_back(s); });
  paused.start();
  paused.loop.elapse(4min);
  paused.controller().togglePauseRecording(std::nullopt).ignore();
  paused.loop.elapse(10min);
  EXPECT_EQ(std::count(pausedSeen.begin(), pausedSeen.end(), RecordingWarningState::timeWarning), 0);
  sub2.close();
}

TEST(RecordingWarnings, LowBatteryWarnsOnceThenCriticalOnce) {
  RecordingFlagValues flags;
  flags.lowBatteryWarning = true;
  RecordingHarness h(flags);
  std::vector<LowBatteryWarningState> seen;
  auto sub = h.container->listen(lowBatteryWarningNotifierProvider,
                                 [&](const LowBatteryWarningState*, const LowBatteryWarningState& s) { seen.push_back(s); });
  EXPECT_EQ(h.battery->reads, 0);  // nothing records: no reading
  h.battery->level = 8;
  h.start();
  h.loop.flushMicrotasks();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (LowBatteryWarningState{LowBatteryWarningState::warning, 8}));
  h.battery->level = 5;
  h.loop.elapse(30s);
  EXPECT_EQ(seen.back(), (LowBatteryWarningState{LowBatteryWarningState::critical, 5}));
  h.battery->level = 4;
  h.loop.elapse(30s);
  EXPECT_EQ(seen.back().kind, LowBatteryWarningState::none);
  sub.close();
}

TEST(RecordingWarnings, ThePresenterShowsEachBatteryWarningOnceAndOnlyInTheForeground) {
  RecordingHarness h;
  auto presenter = h.container->read(recordingWarningPresenterProvider);
  presenter->onBattery({LowBatteryWarningState::warning, 9}, true);
  presenter->onBattery({LowBatteryWarningState::warning, 9}, false);
  EXPECT_EQ(h.lastEvent("recording_low_battery_warning")["is_in_background"], true);
  EXPECT_TRUE(h.feedback->banners.empty());
  presenter->onBattery({LowBatteryWarningState::critical, 4}, true);
  EXPECT_EQ(h.notifications->count("battery critical 4"), 1);
  presenter->onAudioOwnerNotRecording();
  presenter->onBattery({LowBatteryWarningState::critical, 3}, false);
  EXPECT_EQ(h.feedback->banners, std::vector<std::string>{"error: Battery critical (3%)! Save your recording now."});
  presenter->onTimeWarning();
  EXPECT_EQ(h.feedback->banners.back(), "warning: Less than 5 minutes of your recording time remaining");
}

}  // namespace
}  // namespace tess::app::recording

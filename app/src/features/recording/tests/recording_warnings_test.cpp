// The time-limit and low-battery warnings while a recording owns the audio.
#include <gtest/gtest.h>

#include <map>

#include "recording_test_support.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/recording/recording_warnings.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHarness;

TEST(RecordingWarnings, TheTimeWarningComesOnceNearTheLimitAndNeverWhilePaused) {
  RecordingFlagValues flags;
  // The warning is due when less than five minutes are left, so with this limit it falls just
  // after five minutes of recording.
  flags.maxRecordingDuration = 10min;
  RecordingHarness h(flags);
  std::vector<RecordingWarningState> seen;
  auto sub = h.container->listen(recordingWarningNotifierProvider,
                                 [&](const RecordingWarningState*, const RecordingWarningState& s) { seen.push_back(s); });
  h.start();
  // About 5:10 remain here, so nothing may show yet. The next 20 s bring the rest down to about
  // 4:50, which must warn once.
  h.loop.elapse(4min + 50s);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), RecordingWarningState::timeWarning), 0);
  h.loop.elapse(20s);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), RecordingWarningState::timeWarning), 1);
  // With under three minutes left the recording is still in the warning range, yet the count must
  // stay at 1.
  h.loop.elapse(2min);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), RecordingWarningState::timeWarning), 1);
  // The listener writes into seen, which is destroyed before the harness, so it has to be closed
  // while the list still exists.
  sub.close();

  RecordingHarness paused(flags);
  std::vector<RecordingWarningState> pausedSeen;
  auto sub2 = paused.container->listen(recordingWarningNotifierProvider,
                                       [&](const RecordingWarningState*, const RecordingWarningState& s) { pausedSeen.push_back(s); });
  paused.start();
  paused.loop.elapse(4min);
  // The result is not needed; the pause settles as the loop advances below.
  paused.controller().togglePauseRecording(std::nullopt).ignore();
  // Brings the loop to 14 minutes, beyond the limit, with only 4 of them recorded. A warning here
  // would mean that paused time was counted.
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
  // Set before the start, because the first reading is expected with the start and not after a
  // polling interval.
  h.battery->level = 8;
  h.start();
  h.loop.flushMicrotasks();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (LowBatteryWarningState{LowBatteryWarningState::warning, 8}));
  h.battery->level = 5;
  // Long enough for the next periodic reading to pick up the new level.
  h.loop.elapse(30s);
  EXPECT_EQ(seen.back(), (LowBatteryWarningState{LowBatteryWarningState::critical, 5}));
  h.battery->level = 4;
  h.loop.elapse(30s);
  // A level of 4 is still critical, but that was already reported at 5, so the state falls back to
  // none.
  EXPECT_EQ(seen.back().kind, LowBatteryWarningState::none);
  sub.close();
}

TEST(RecordingWarnings, ThePresenterShowsEachBatteryWarningOnceAndOnlyInTheForeground) {
  RecordingHarness h;
  auto presenter = h.container->read(recordingWarningPresenterProvider);
  // The second argument says whether the app is in the background. This call logs the event and
  // shows no banner, yet it uses up the warning: the same call in the foreground stays silent too.
  presenter->onBattery({LowBatteryWarningState::warning, 9}, true);
  presenter->onBattery({LowBatteryWarningState::warning, 9}, false);
  // Still true after both calls, so the foreground one logged no event of its own.
  EXPECT_EQ(h.lastEvent("recording_low_battery_warning")["is_in_background"], true);
  EXPECT_TRUE(h.feedback->banners.empty());
  presenter->onBattery({LowBatteryWarningState::critical, 4}, true);
  EXPECT_EQ(h.notifications->count("battery critical 4"), 1);
  // The end of a recording clears what has been shown, so the critical banner may appear again.
  // The comparison below covers the whole list and so also proves that the background calls added
  // no banner.
  presenter->onAudioOwnerNotRecording();
  presenter->onBattery({LowBatteryWarningState::critical, 3}, false);
  EXPECT_EQ(h.feedback->banners, std::vector<std::string>{"error: Battery critical (3%)! Save your recording now."});
  presenter->onTimeWarning();
  EXPECT_EQ(h.feedback->banners.back(), "warning: Less than 5 minutes of your recording time remaining");
}

// The root navigator as far as a banner tap reaches it: it counts the trips home.
class HomeCounter final : public RootNavigation {
 public:
  ui::BuildContext* rootContext() override { return nullptr; }
  std::optional<std::string> currentPath() override { return std::nullopt; }
  Future<std::optional<bool>> showGenericDialog(GenericDialogRequest) override {
    return Future<std::optional<bool>>::value(std::nullopt);
  }
  void pushNamed(const std::string&, std::map<std::string, std::string>, std::map<std::string, std::string>) override {}
  // Not counted, so a tap that merely popped the pages would fail the test below.
  void popToRoot() override {}
  void goHome() override { ++homes; }
  Future<void> endOfFrame() override { return Future<void>::value(); }
  int homes = 0;
};

TEST(RecordingWarnings, TappingTheTimeOrTheLowBatteryBannerGoesHome) {
  auto navigation = std::make_shared<HomeCounter>();
  // The first three arguments repeat the defaults only to reach the last, which replaces the
  // navigator.
  RecordingHarness h({}, std::string("user-1"), nullptr,
                     {rootNavigationProvider.overrideWithValue(std::static_pointer_cast<RootNavigation>(navigation))});
  auto presenter = h.container->read(recordingWarningPresenterProvider);
  for (auto show : std::vector<std::function<void()>>{
           [&] { presenter->onTimeWarning(); },
           [&] { presenter->onBattery({LowBatteryWarningState::warning, 9}, false); }}) {
    // Cleared for each banner, so the callback left by the time warning cannot pass for the
    // battery warning's.
    h.feedback->lastTap = nullptr;
    // The counter runs on through both rounds, from 0 to 1 and then to 2, so each round compares
    // with its own starting value.
    const int before = navigation->homes;
    show();
    // Must hold before the tap below, since calling an empty std::function throws.
    ASSERT_TRUE(h.feedback->lastTap) << h.feedback->banners.back();
    EXPECT_EQ(navigation->homes, before) << "shown, not yet tapped";
    h.feedback->lastTap();
    EXPECT_EQ(navigation->homes, before + 1) << h.feedback->banners.back();
  }
}

}  // namespace
}  // namespace tess::app::recording

// The compact player row over a scripted player: its three faces, the retry, the one-time
// auto-play, the time labels and the slider drag.
#include <gtest/gtest.h>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/tester.hpp>

#include "recording_test_support.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/app/features/recording/views/playback_controls.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using namespace tess::ui;
using testing::RecordingHarness;

// Drives the player row through a widget tester while a scripted player stands in for audio, then
// checks what the row shows and which calls reached the player. Tester and recording harness share
// one event loop, so a pump moves both the widgets and the controller's pending work. A test sets
// up files or failures first, then shows the row, since showing it is what starts the load. The
// time label rules are also checked directly on the progress function, without widgets.
struct ControlsHarness {
  ControlsHarness() : h({}, std::string("user-1"), &t.loop()) {}
  ~ControlsHarness() {
    // Unmounts the row while the container it reads from is still alive; members are destroyed
    // only after this body ends.
    t.pumpWidget(SizedBox());
    t.pump();
  }
  void show(const AudioRecordingInput& in) {
    t.pumpWidget(ProviderScope::withContainer(*h.container, PlaybackControls(in)));
    t.pump();
    t.pump();
  }
  AudioRecordingInput file() {
    testing::writeFile(h.docs.path / "recording_1.m4a", 10);
    return AudioRecordingInput{(h.docs.path / "recording_1.m4a").string(), std::nullopt};
  }
  // Sums over every player created so far, so a play on the first player and one on a retry's
  // player both count.
  int plays() const {
    int n = 0;
    for (const auto& p : h.players)
      for (const auto& c : p->calls) n += c == "play";
    return n;
  }
  // Must stay declared before the harness below, whose constructor takes this tester's loop.
  WidgetTester t;
  RecordingHarness h;
};

TEST(PlaybackControls, AMissingRecordingShowsTheNoticeWithACloseButtonOnly) {
  ControlsHarness s;
  s.show(AudioRecordingInput{(s.h.docs.path / "gone.m4a").string(), std::nullopt});
  EXPECT_TRUE(s.t.any(find::text("Audio no longer available — your transcript and summary are kept forever")));
  EXPECT_FALSE(s.t.any(find::byKey(ValueKey("playback_controls_retry"))));
  s.t.tap(find::byKey(ValueKey("playback_controls_dismiss")));
  s.t.pump();
  EXPECT_FALSE(s.t.any(find::byKey(ValueKey("playback_controls_unavailable"))));
}

TEST(PlaybackControls, ANetworkFailureOffersRetryWhichLoadsAgain) {
  ControlsHarness s;
  // One failure is scripted for two loads: the first uses it up, and the load after the retry
  // succeeds.
  s.h.playerFailures = {std::make_exception_ptr(PlayerError(-1009, std::nullopt))};
  s.show(AudioRecordingInput{"", std::string("https://files.example/a.m4a")});
  EXPECT_TRUE(s.t.any(find::text("No internet connection. Connect and retry.")));
  s.t.tap(find::byKey(ValueKey("playback_controls_retry")));
  s.t.pump();
  s.t.pump();
  EXPECT_EQ(s.h.players.size(), 2u);
  EXPECT_TRUE(s.t.any(find::byKey(ValueKey("playback_controls"))));
  EXPECT_TRUE(s.t.any(find::text("02:00")));
  // The row started playing once by itself after it first showed the player.
  EXPECT_EQ(s.plays(), 1);
}

TEST(PlaybackControls, StartsOnceAndShowsTimesInOneForm) {
  ControlsHarness s;
  auto in = s.file();
  s.show(in);
  ASSERT_EQ(s.h.players.size(), 1u);
  EXPECT_EQ(s.plays(), 1);
  auto& c = s.h.container->read(playbackControllerProvider(in).notifier());
  // The row is already playing, so this toggle must not add a play call; it only changes the
  // state.
  c.togglePlayback().ignore();
  s.t.pump();
  s.t.pump();
  EXPECT_EQ(s.plays(), 1);  // a rebuild does not start it again

  struct Case {
    Duration duration;
    Duration position;
    std::string elapsed, total;
  };
  // The total decides the form of both labels: 303 s alone would read 05:03, but beside 3720 s it
  // becomes 00:05:03.
  for (const auto& k : std::vector<Case>{{3900s, 0s, "00:00:00", "01:05:00"}, {300s, 0s, "00:00", "05:00"}, {3720s, 303s, "00:05:03", "01:02:00"}}) {
    PlaybackState st{LocalSource{"/a"}, PlaybackStatus::paused, k.duration, k.position};
    auto p = playbackProgress(st, false, 0);
    EXPECT_EQ(p.elapsedText, k.elapsed);
    EXPECT_EQ(p.totalText, k.total);
  }
  // With no duration known, the total is a placeholder and the fraction stays 0.
  EXPECT_EQ(playbackProgress(PlaybackState{LocalSource{"/a"}}, false, 0).totalText, "--:--");
  EXPECT_EQ(playbackProgress(PlaybackState{LocalSource{"/a"}}, false, 0).fraction, 0);
}

TEST(PlaybackControls, DraggingShowsTheTargetAndSeeksOnRelease) {
  ControlsHarness s;
  auto in = s.file();
  s.show(in);
  auto& player = *s.h.players.back();
  player.known = 600s;
  player.durations.add(600s);
  s.t.pump();
  // Half of the 600 s total is 300 s, hence the 05:00 label.
  s.t.slide(find::byKey(ValueKey("playback_controls_slider")), 0.5);
  s.t.pump();
  EXPECT_TRUE(s.t.any(find::text("05:00")));
  player.positions.add(1s);  // the audio moves on; the slider stays where the finger is
  s.t.pump(100ms);
  EXPECT_TRUE(s.t.any(find::text("05:00")));
  // The release is a separate event, and the seek is in milliseconds: 0.5 of 600 s is 300000.
  s.t.sendEvent(find::byKey(ValueKey("playback_controls_slider")), "dragEnd", R"({"value":0.5})");
  s.t.pump();
  EXPECT_EQ(player.calls.back(), "seek 300000");
}

}  // namespace
}  // namespace tess::app::recording

// The recording screens in the widget tester, over the recording controller with a fake recorder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/tester.hpp>

#include "recording_test_support.hpp"
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/ui_kit/theme/design_units.hpp"

namespace tess::app::recording {
namespace {

using namespace std::chrono_literals;
using namespace tess::ui;
using testing::RecordingHarness;

struct ScreenHarness {
  explicit ScreenHarness(RecordingFlagValues flags = {}, std::vector<Override> more = {})
      : h(flags, std::string("user-1"), &t.loop(), std::move(more)) {}
  ~ScreenHarness() {
    t.pumpWidget(SizedBox());
    t.pump();
  }
  void show(WidgetPtr screen) {
    t.pumpWidget(ProviderScope::withContainer(*h.container, Navigator({.initialRoute = [screen] {
                                                                 return std::make_shared<PageRoute>([screen](BuildContext&) { return screen; },
                                                                                                    RouteSettings{"recording"});
                                                               }})));
    t.pump();
  }
  WidgetTester t;
  RecordingHarness h;
};

TEST(RecordingViewHelpers, LanguageLabelsAndStripItems) {
  EXPECT_EQ(recordingLanguageLabel("auto"), "Auto");
  EXPECT_EQ(recordingLanguageLabel("de"), "DE");
  EXPECT_EQ(recordingLanguageLabel("pt_BR"), "PT-BR");
  std::vector<double> recent(70, 0.0);
  for (int i = 0; i < 30; ++i) recent.push_back(0.5 + i / 100.0);
  EXPECT_EQ(amplitudeBarLevel(recent, 30, 0), 0);
  EXPECT_EQ(amplitudeBarLevel(recent, 30, 29), 0);
  EXPECT_EQ(amplitudeBarLevel(recent, 30, 99), 0);
  EXPECT_DOUBLE_EQ(amplitudeBarLevel(recent, 30, 100), 0.5);
  EXPECT_DOUBLE_EQ(amplitudeBarLevel(recent, 30, 129), 0.79);
  EXPECT_EQ(amplitudeBarLevel(recent, 30, 130), 0);
}

// The strip is a list the user cannot scroll, of the levels taken plus 100 items; while recording
// each new level glides it (150 ms, linearly) so that the newest stays at the right edge, and
// each bar changes its height over 150 ms, linearly. Paused, it stands still.
TEST(AmplitudeBar, GlidesToTheNewestLevelWhileRecordingAndStandsStillWhenPaused) {
  EXPECT_EQ(amplitudeBarScrollTarget(130, 4, 6, 390, 20), 1300 - 390 + 20);
  EXPECT_EQ(amplitudeBarScrollTarget(10, 4, 6, 390, 20), 0) << "never below 0";
  // The widths are design widths scaled to the screen (as the app's frame last configured them).
  const double barWidth = du::w(4), gap = du::w(6), margin = du::w(20), item = barWidth + gap;
  ScreenHarness s;
  s.h.start();
  s.show(RecordingFullScreenView());
  // Levels that differ, so that each one is a new state of the recording.
  auto nextLevel = [&s, dbfs = -20.0]() mutable {
    s.h.recorder().dbfs = (dbfs -= 1);
    s.t.pump(150ms);
    s.t.pump();  // the glide is asked for after the frame of the new level
    s.t.pump();
  };
  for (int i = 0; i < 6; ++i) nextLevel();
  const Finder strip = find::descendant(find::byKey(ValueKey("amplitude-bar")), find::byType<Scrollable>());
  auto props = [&s, &strip] { return nlohmann::json::parse(s.t.nodeProps(strip)); };
  auto levels = [&s] { return s.h.controller().totalAmplitudeCount(); };
  ASSERT_GT(levels(), 3);
  nlohmann::json p = props();
  EXPECT_EQ(p["direction"], "horizontal");
  EXPECT_EQ(p["physics"], "never");
  // The viewport is the screen's width here (the tester's 390): the target counts from it.
  s.t.scrollTo(strip, 0, (levels() + 100) * item + margin - 390, 390);
  nextLevel();
  p = props();
  const int items = levels() + 100;
  EXPECT_DOUBLE_EQ(p["offset"].get<double>(), amplitudeBarScrollTarget(items, barWidth, gap, 390, margin)) << p.dump();
  EXPECT_EQ(p["transition"]["duration"], 150) << p.dump();
  EXPECT_EQ(p["transition"]["curve"], "linear") << p.dump();
  EXPECT_EQ(p["glide"], true) << "the page moves the strip there frame by frame";
  // The newest bar, at the list's end, is built; its height moves over 150 ms, linearly.
  const Finder newest = find::byKey(ValueKey("amplitude-level-" + std::to_string(items - 1)));
  s.t.scrollTo(strip, amplitudeBarScrollTarget(items, barWidth, gap, 390, margin), items * item + margin - 390, 390);
  s.t.pump();
  ASSERT_TRUE(s.t.any(newest));
  nlohmann::json bar = nlohmann::json::parse(s.t.nodeProps(newest));
  EXPECT_EQ(bar["transition"]["duration"], 150) << bar.dump();
  EXPECT_EQ(bar["transition"]["curve"], "linear") << bar.dump();
  EXPECT_EQ(bar["transition"]["props"], nlohmann::json::array({"height"})) << bar.dump();

  // Paused: no more glides.
  s.h.controller().togglePauseRecording(std::string("full_screen_button")).ignore();
  s.t.pump(200ms);
  ASSERT_EQ(s.h.state().status, RecordingStatus::paused);
  const nlohmann::json before = props();
  s.t.pump(1s);
  EXPECT_EQ(props()["offsetRequest"], before["offsetRequest"]) << "the strip stands still while paused";
}

TEST(BottomRecorder, StartsARecordingAndBecomesTheMiniPlayer) {
  ScreenHarness s;
  s.show(BottomRecorder());
  ASSERT_TRUE(s.t.any(find::byKey(ValueKey("start-recording-button"))));
  // Idle, the button offers to record; it does not say a recording is running.
  EXPECT_TRUE(s.t.any(find::text("Record")));
  EXPECT_FALSE(s.t.any(find::text("Recording")));
  s.t.tap(find::byKey(ValueKey("start-recording-button")));
  s.t.pump(100ms);
  EXPECT_EQ(s.h.state().status, RecordingStatus::recording);
  EXPECT_EQ(s.h.dialogs->opened, std::vector<std::string>{"recording screen"});
  s.t.pump(2s);
  EXPECT_TRUE(s.t.any(find::byKey(ValueKey("recording-mini-player"))));
  EXPECT_TRUE(s.t.any(find::text("00:02")));
  EXPECT_FALSE(s.t.any(find::byKey(ValueKey("mini-player-pause"))));  // pausing is off by default
  // While it records, the microphone pulses: 1.0 and 0.3 in turn, 1200 ms each way.
  auto pulse = [&s] { return s.t.widget<AnimatedOpacity>(find::byKey(ValueKey("mini-player-pulse"))); };
  const double first = pulse().opacity;
  EXPECT_EQ(pulse().anim.duration, Duration(1200ms));
  s.t.pump(1200ms);
  const double second = pulse().opacity;
  EXPECT_NE(first, second);
  EXPECT_TRUE((first == 0.3 && second == 1.0) || (first == 1.0 && second == 0.3)) << first << " then " << second;
  s.t.tap(find::byKey(ValueKey("mini-player-status")));
  s.t.pump(100ms);
  EXPECT_EQ(s.h.state().status, RecordingStatus::paused);
  EXPECT_EQ(s.h.lastEvent("recording_paused")["source"], "mini_player_icon");
  // Paused, it stands still at full opacity.
  EXPECT_EQ(pulse().opacity, 1.0);
  s.t.pump(2500ms);
  EXPECT_EQ(pulse().opacity, 1.0);
  s.t.tap(find::byKey(ValueKey("recording-mini-player")));
  s.t.pump();
  EXPECT_EQ(s.h.eventCount("recording_view_full_screen"), 1);
}

// While the gated start waits (here on the microphone question) the record button shows its
// progress and takes no second tap.
TEST(BottomRecorder, TheRecordButtonShowsItsProgressWhileTheStartRuns) {
  Completer<bool> microphone;
  ScreenHarness s({}, {microphoneAccessProvider.overrideWithValue([&microphone] { return microphone.future(); })});
  s.show(BottomRecorder());
  s.t.tap(find::byKey(ValueKey("start-recording-button")));
  s.t.pump();
  EXPECT_FALSE(s.t.any(find::text("Record")));
  EXPECT_TRUE(s.t.any(find::descendant(find::byKey(ValueKey("start-recording-button")), find::byType<CircularProgressIndicator>())));
  EXPECT_ANY_THROW(s.t.tap(find::byKey(ValueKey("start-recording-button"))));  // nothing takes a tap
  EXPECT_EQ(s.h.eventCount("create_button_pressed"), 1);
  microphone.complete(true);
  s.t.pump(100ms);
  EXPECT_EQ(s.h.state().status, RecordingStatus::recording);
  EXPECT_TRUE(s.t.any(find::byKey(ValueKey("recording-mini-player"))));
}

TEST(RecordingFullScreenView, ActionsFollowThePauseFlag) {
  {
    ScreenHarness s;  // pausing off: Summarize always visible, no Pause button while recording
    s.h.start();
    s.show(RecordingFullScreenView());
    EXPECT_TRUE(s.t.any(find::text("Summarize")));
    EXPECT_FALSE(s.t.any(find::text("Pause")));
    EXPECT_TRUE(s.t.any(find::byKey(ValueKey("amplitude-bar"))));
  }
  {
    RecordingFlagValues flags;
    flags.pauseEnabled = true;
    ScreenHarness s(flags);
    s.h.start();
    s.show(RecordingFullScreenView());
    ASSERT_TRUE(s.t.any(find::text("Pause")));
    s.t.tap(find::byKey(ValueKey("recording-pause")));
    s.t.pump(100ms);
    EXPECT_EQ(s.h.state().status, RecordingStatus::paused);
    EXPECT_EQ(s.h.lastEvent("recording_paused")["source"], "full_screen_button");
    EXPECT_TRUE(s.t.any(find::text("Resume")));
  }
}

// A short pull springs back over 200 ms, easing out; a pull past 150 points dismisses the screen
// instead of springing back.
TEST(RecordingFullScreenView, ASwipeDownSpringsBackOrLeaves) {
  ScreenHarness s;
  s.h.start();
  s.show(RecordingFullScreenView());
  auto sheetMove = [&s] {
    return s.t.widget<TransitionDecorator>(
        find::ancestor(find::byKey(ValueKey("recording-full-screen")), find::byType<TransitionDecorator>()));
  };
  EXPECT_EQ(sheetMove().duration, Duration::zero());
  s.t.drag(find::byKey(ValueKey("recording-full-screen")), Offset{0, 120});
  s.t.pump();
  EXPECT_EQ(sheetMove().duration, Duration(200ms));
  EXPECT_EQ(sheetMove().curve.name, std::string("easeOut"));
  EXPECT_TRUE(s.t.any(find::byKey(ValueKey("recording-full-screen"))));
  // Pulled again, the sheet follows the finger without a transition.
  s.t.drag(find::byKey(ValueKey("recording-full-screen")), Offset{0, 160});
  s.t.pump(300ms);
  EXPECT_EQ(sheetMove().duration, Duration::zero());
}

TEST(RecordingFullScreenView, SummarizeStopsAndHandsTheRecordingOver) {
  ScreenHarness s;
  s.h.start();
  s.t.pump(15s);
  s.show(RecordingFullScreenView());
  s.t.tap(find::byKey(ValueKey("recording-summarize")));
  s.t.pump(1s);
  EXPECT_EQ(s.h.consent->asked, std::vector<std::string>{"recording"});
  EXPECT_EQ(s.h.dialogs->shown, std::vector<std::string>{"summarize?"});
  EXPECT_EQ(s.h.state().status, RecordingStatus::stopped);
  ASSERT_EQ(s.h.notes->requests.size(), 1u);

  ScreenHarness noConsent;
  noConsent.h.consent->consent = false;
  noConsent.h.start();
  noConsent.t.pump(15s);
  noConsent.show(RecordingFullScreenView());
  noConsent.t.tap(find::byKey(ValueKey("recording-summarize")));
  noConsent.t.pump(1s);
  EXPECT_TRUE(noConsent.h.notes->requests.empty());
  EXPECT_EQ(noConsent.h.saved->saved.size(), 1u);
  EXPECT_EQ(noConsent.h.dialogs->opened.back(), "saved recordings");
}

// A page opened over the recording screen before it leaves (the new note's page) stays open: the
// screen is taken out from under it rather than popping that page.
TEST(RecordingFullScreenView, LeavingUnderAPageOpenedOverItKeepsThatPage) {
  ScreenHarness s;
  s.h.start();
  s.t.pump(15s);
  s.t.pumpWidget(ProviderScope::withContainer(*s.h.container, Navigator({.initialRoute = [] {
    return std::make_shared<PageRoute>([](BuildContext&) { return Text("home"); }, RouteSettings{"home"});
  }})));
  s.t.pump();
  NavigatorState& nav = Navigator::of(s.t.element(find::text("home")));
  nav.push(std::make_shared<PageRoute>([](BuildContext&) { return RecordingFullScreenView(); }, RouteSettings{"recording"})).ignore();
  s.t.pump(1s);
  ASSERT_TRUE(s.t.any(find::byKey(ValueKey("recording-full-screen"))));
  // Summarize; the new note's page opens before the hand-over is over.
  s.t.tap(find::byKey(ValueKey("recording-summarize")));
  nav.push(std::make_shared<PageRoute>([](BuildContext&) { return Text("the note"); }, RouteSettings{"note"})).ignore();
  s.t.pump(1s);
  EXPECT_EQ(s.h.state().status, RecordingStatus::stopped);
  ASSERT_EQ(nav.routes().size(), 2u);
  EXPECT_EQ(nav.routes().back()->settings.name, "note");
  EXPECT_FALSE(s.t.any(find::byKey(ValueKey("recording-full-screen"))));
}

TEST(RecordingFullScreenView, ALanguageChosenFromTheHeaderIsLoggedAndApplied) {
  RecordingFlagValues flags;
  flags.outputLanguageEnabled = true;
  std::vector<std::string> offered;
  std::function<void(const std::string&)> choose;
  ScreenHarness s(flags, {recordingLanguagePickerProvider.overrideWithValue(RecordingLanguagePicker(
                             [&](BuildContext&, const std::string& current, std::function<void(const std::string&)> chosen) {
                               offered.push_back(current);
                               choose = std::move(chosen);
                             }))});
  s.h.start();
  s.show(RecordingFullScreenView());
  s.t.tap(find::byKey(ValueKey("recording-language")));
  s.t.pump();
  ASSERT_TRUE(choose);
  EXPECT_TRUE(s.h.lastEvent("output_language_picker_opened_from_recording").is_object());
  // Closing the picker without a choice logs no change.
  EXPECT_TRUE(s.h.lastEvent("output_language_changed_for_recording").is_null());
  choose("de");
  s.t.pump();
  EXPECT_EQ(s.h.lastEvent("output_language_changed_for_recording")["output_language"], "de");
  EXPECT_EQ(s.h.state().outputLanguageCode, std::optional<std::string>("de"));
}

TEST(RecordingFullScreenView, ElapsedTimeShowsTheLimitNearTheEnd) {
  RecordingFlagValues flags;
  flags.maxRecordingDuration = 11min;
  ScreenHarness s(flags);
  s.h.start();
  s.show(RecordingFullScreenView());
  // The limit shows once less than 10 minutes remain: after 1:00 of an 11-minute limit.
  s.t.pump(59s);
  s.t.pump(990ms);
  EXPECT_TRUE(s.t.any(find::text("01:00")));
  EXPECT_FALSE(s.t.any(find::text("| 11:00")));
  s.t.pump(1s);
  EXPECT_TRUE(s.t.any(find::text("01:01")));
  EXPECT_TRUE(s.t.any(find::text("| 11:00")));
}

TEST(LiveTranscriptPanel, ShowsSpeakersAndThePartial) {
  WidgetTester t;
  LiveTranscriptView empty;
  t.pumpWidget(LiveTranscriptPanel(empty));
  EXPECT_TRUE(t.any(find::text("Speak — your live transcript will appear here.")));
  LiveTranscriptView v;
  v.finals = {{"Hello there", 0, 65s}};
  v.partial = "and then";
  v.reconnecting = true;
  t.pumpWidget(LiveTranscriptPanel(v));
  EXPECT_TRUE(t.any(find::text("01:05")));
  EXPECT_TRUE(t.any(find::text("Speaker 1: Hello there")));
  EXPECT_TRUE(t.any(find::text("and then")));
  EXPECT_TRUE(t.any(find::text("Reconnecting…")));
}

// The list follows the newest line. The page reports the longer list before its scroll to the new
// end lands, and that report is not the reader leaving the end; a user who scrolled up stays there
// until back at the end.
TEST(LiveTranscriptPanel, FollowsTheNewestLineUntilTheUserScrollsUp) {
  WidgetTester t;
  LiveTranscriptView v;
  const auto list = find::byKey(ValueKey("live-transcript-list")).last();
  const auto requests = [&] { return nlohmann::json::parse(t.nodeProps(list)).value("offsetRequest", 0); };
  const auto line = [&](int n) {
    v.finals.push_back({"Line " + std::to_string(n), n % 2, std::chrono::seconds(n * 5)});
    t.pumpWidget(LiveTranscriptPanel(v));
    t.pumpAndSettle();
  };
  for (int n = 1; n <= 3; ++n) line(n);
  t.scrollTo(list, 200, 200, 400);
  int before = requests();
  line(4);
  EXPECT_GT(requests(), before) << "a new line scrolls to the end";
  EXPECT_TRUE(t.any(find::text("Speaker 1: Line 4")));
  t.scrollTo(list, 200, 260, 400);  // the longer list, not yet scrolled
  before = requests();
  line(5);
  EXPECT_GT(requests(), before) << "still following";
  EXPECT_TRUE(t.any(find::text("Speaker 2: Line 5")));

  // Scrolled up by the user: new lines leave the list where it is, also after the next report.
  t.userScroll(list, 100, 320, 400);
  before = requests();
  line(6);
  t.scrollTo(list, 100, 380, 400);
  line(7);
  EXPECT_EQ(requests(), before);
  // Back at the end, it follows again.
  t.userScroll(list, 380, 380, 400);
  line(8);
  EXPECT_GT(requests(), before);
}

}  // namespace
}  // namespace tess::app::recording

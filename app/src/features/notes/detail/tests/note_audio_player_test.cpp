// The note's player card over a scripted player and the recording controller: controls, speeds,
// jumps and drags, the error faces, the playback analytics, and a recording paused by playing.
#include <gtest/gtest.h>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/tester.hpp>

#include "recording_test_support.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/detail/note_audio_player.hpp"
#include "tess/app/features/recording/playback_controller.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using namespace tess::ui;
using AudioRecordingInput = recording::AudioRecordingInput;
using recording::testing::RecordingHarness;

// The tester t must be declared before h, because h is built with t's event loop and has to be
// destroyed while that loop still exists.
struct CardHarness {
  CardHarness() : h({}, std::string("user-1"), &t.loop()) {}
  ~CardHarness() {
    // Replacing the card with an empty box unmounts it while the container in h is still alive.
    // Without this the card would outlive the providers it was built with.
    t.pumpWidget(SizedBox());
    t.pump();
  }
  AudioRecordingInput file() {
    // The file is written under the harness's documents folder, while the input carries just the
    // relative name and no address, so the card has to play from disk.
    recording::testing::writeFile(h.docs.path / "recording_7.m4a", 10);
    return AudioRecordingInput{"recording_7.m4a", std::nullopt};
  }
  void show(const AudioRecordingInput& in, std::function<void()> suppress = {}) {
    NoteDetailAudioPlayer card(in, "Team call", "recording", "note-9");
    card.suppressAutoFollow = std::move(suppress);
    t.pumpWidget(ProviderScope::withContainer(*h.container, card));
    t.pump();
    t.pump();
  }
  // Gives the most recently made player. It needs a player to exist, so call show() first; after a
  // retry it refers to the new one.
  recording::testing::FakePlayer& player() { return *h.players.back(); }
  void setDuration(Duration d) {
    // The length is set both as the player's known value and as a stream event, so code that asks
    // for it and code that listens for it agree.
    player().known = d;
    player().durations.add(d);
    t.pump();
  }
  WidgetTester t;
  RecordingHarness h;
};

std::string textOf(WidgetTester& t, const char* key) { return t.widget<Text>(find::byKey(ValueKey(key))).data; }

TEST(NoteDetailAudioPlayer, ShowsTimesCyclesSpeedsAndJumps) {
  CardHarness s;
  s.show(s.file());
  // 3720 seconds is 1 hour and 2 minutes. Once the total needs hours, the elapsed time is written
  // with hours too; the 600-second case below gets the short form "10:00".
  s.setDuration(3720s);
  EXPECT_EQ(textOf(s.t, "note_audio_total"), "01:02:00");
  EXPECT_EQ(textOf(s.t, "note_audio_elapsed"), "00:00:00");

  // Starting from normal speed, four taps go through 1.5, 2.0 and 0.5 and come back to 1.0, so the
  // label ends at "1x".
  std::vector<std::string> labels;
  for (int i = 0; i < 4; ++i) {
    s.t.tap(find::byKey(ValueKey("note_audio_speed")));
    s.t.pump();
    labels.push_back(s.player().calls.back());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"speed 1.5", "speed 2.0", "speed 0.5", "speed 1.0"}));
  EXPECT_TRUE(s.t.any(find::text("1x")));

  // From 4 seconds the jump back stops at 0 instead of going negative. The forward jump then lands
  // on 10000 ms, so it is counted from the sought position and not from the last reported 4
  // seconds, which would give 14000.
  s.player().positions.add(4s);
  s.t.pump(100ms);
  s.t.tap(find::byKey(ValueKey("note_audio_back")));
  s.t.pump();
  EXPECT_EQ(s.player().calls.back(), "seek 0");
  s.t.tap(find::byKey(ValueKey("note_audio_forward")));
  s.t.pump();
  EXPECT_EQ(s.player().calls.back(), "seek 10000");
}

TEST(NoteDetailAudioPlayer, DraggingShowsTheTargetAndSeeksOnRelease) {
  CardHarness s;
  int suppressed = 0;
  s.show(s.file(), [&] { ++suppressed; });
  s.setDuration(600s);
  EXPECT_EQ(textOf(s.t, "note_audio_total"), "10:00");
  // Half of 600 seconds is 300, shown as "05:00" while the drag is still going on.
  s.t.slide(find::byKey(ValueKey("note_audio_slider")), 0.5);
  s.t.pump();
  EXPECT_EQ(textOf(s.t, "note_audio_elapsed"), "05:00");
  EXPECT_EQ(suppressed, 0);  // the audio does not move during the drag
  // Releasing sends a single seek in milliseconds, 0.5 of 600000, and calls the suppress callback
  // once.
  s.t.sendEvent(find::byKey(ValueKey("note_audio_slider")), "dragEnd", R"({"value":0.5})");
  s.t.pump();
  EXPECT_EQ(s.player().calls.back(), "seek 300000");
  EXPECT_EQ(suppressed, 1);
}

TEST(NoteDetailAudioPlayer, ErrorFaces) {
  {
    CardHarness s;
    // With neither a file on disk nor an address there is nothing to load again, so the card
    // offers a dismiss button but no retry.
    s.show(AudioRecordingInput{"recording_gone.m4a", std::nullopt});
    EXPECT_EQ(textOf(s.t, "note_audio_error"), "Audio no longer available — your transcript and summary are kept forever");
    EXPECT_FALSE(s.t.any(find::byKey(ValueKey("note_audio_retry"))));
    s.t.tap(find::byKey(ValueKey("note_audio_dismiss")));
    s.t.pump();
    EXPECT_TRUE(s.t.any(find::byKey(ValueKey("note_audio_dismissed"))));
    EXPECT_FALSE(s.t.any(find::byKey(ValueKey("note_audio_error"))));
  }
  {
    CardHarness s;
    // Each failure is used up by one player. Three cover the first attempt and the two automatic
    // ones that run as the clock moves by 2 and 4 seconds; the error shows after that.
    s.h.playerFailures = {std::make_exception_ptr(recording::PlayerError(-1001, std::nullopt)),
                          std::make_exception_ptr(recording::PlayerError(-1001, std::nullopt)),
                          std::make_exception_ptr(recording::PlayerError(-1001, std::nullopt))};
    s.show(AudioRecordingInput{"", std::string("https://files.example/a.m4a")});
    s.t.pump(2s);
    s.t.pump(4s);
    s.t.pump();
    EXPECT_EQ(textOf(s.t, "note_audio_error"), "Couldn't load audio. Check your connection and retry.");
    s.t.tap(find::byKey(ValueKey("note_audio_retry")));
    s.t.pump();
    s.t.pump();
    // The tap on retry makes the fourth player, which has no failure left to take and therefore
    // loads.
    EXPECT_EQ(s.h.players.size(), 4u);
    EXPECT_TRUE(s.t.any(find::byKey(ValueKey("note_audio_play"))));
  }
}

TEST(NoteDetailAudioPlayer, LogsPlaybackAndPausesARunningRecording) {
  CardHarness s;
  s.h.start();
  // An assertion that ends the test here, since the later check for a paused recording means
  // nothing unless one was running.
  ASSERT_EQ(s.h.state().status, recording::RecordingStatus::recording);
  s.show(s.file());
  s.setDuration(120s);
  s.t.tap(find::byKey(ValueKey("note_audio_play")));
  s.t.pump();
  s.t.pump();
  EXPECT_EQ(s.h.state().status, recording::RecordingStatus::paused);
  auto started = s.h.lastEvent("audio_playback_started");
  EXPECT_EQ(started["source"], "recording");
  EXPECT_EQ(started["note_id"], "note-9");
  EXPECT_EQ(started["is_resume"], false);

  s.player().positions.add(30s);
  s.t.pump(100ms);
  // The same key serves play and pause, so this tap pauses. At 30 of 120 seconds the event reports
  // 25 percent.
  s.t.tap(find::byKey(ValueKey("note_audio_play")));
  s.t.pump();
  EXPECT_EQ(s.h.lastEvent("audio_playback_paused")["percent_complete"], 25);
  // Playing again after a pause is logged as a resume, unlike the first start above.
  s.t.tap(find::byKey(ValueKey("note_audio_play")));
  s.t.pump();
  EXPECT_EQ(s.h.lastEvent("audio_playback_started")["is_resume"], true);
  s.player().complete();
  s.t.pump();
  EXPECT_EQ(s.h.lastEvent("audio_playback_completed")["duration_seconds"], 120);
}

// What the page plays: an in-app recording's file and address, a meeting's audio address (its
// transcript bar plays it; nothing stands above its summary), and nothing for other kinds.
TEST(NoteRecordingInput, ARecordingAndAMeetingWithAnAddressArePlayable) {
  struct Case {
    const char* what;
    NoteInput input;
    std::optional<AudioRecordingInput> expected;
    bool playerAboveSummary;
  } cases[] = {
      {"an in-app recording", NoteInput::AudioRecording{"rec.m4a", std::string("https://files.example/rec.m4a")},
       AudioRecordingInput{"rec.m4a", std::string("https://files.example/rec.m4a")}, true},
      {"a meeting recording", NoteInput::MeetingRecording{.audioUrl = "https://files.example/meeting.m4a", .title = "Standup"},
       AudioRecordingInput{"", std::string("https://files.example/meeting.m4a")}, false},
      {"a meeting recording without its audio", NoteInput::MeetingRecording{.title = "Standup"}, std::nullopt, false},
      {"a text note", NoteInput::Text{"hello"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Note note;
    note.id = "n1";
    note.input = c.input;
    EXPECT_EQ(noteRecordingInput(note), c.expected);
    // The cast tells the audio card from whatever else may be returned. The comparison stays in
    // the same expression as the call, because the returned owner is a temporary that dies at its
    // end.
    EXPECT_EQ(dynamic_cast<const NoteDetailAudioPlayer*>(noteRecordingPlayer(note, false).get()) != nullptr, c.playerAboveSummary);
    // With the second argument true, none of these notes gets the card, the in-app recording
    // included.
    EXPECT_EQ(dynamic_cast<const NoteDetailAudioPlayer*>(noteRecordingPlayer(note, true).get()), nullptr);
  }
}

}  // namespace
}  // namespace tess::app

// The transcript editor: what "Done" hands over (an emptied field drops its segment), the editing
// session's events on every way out, the discard question, a failed save that keeps the page,
// the vocabulary hint's word, and time chips that seek only when the note has audio.
#include <gtest/gtest.h>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/transcript/speakers_page.hpp"
#include "tess/app/features/notes/transcript/transcript_editor.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"
#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "flags_test_support.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// The expected values below trace back to these three blocks. The first text has a space on each
// side, so its raw and trimmed lengths differ (28 and 26 characters). 65.4 has a fraction, so a
// seek to a rounded time would show up, and 3725 s is past an hour, so its label tells whether
// hours are split off. The last block has no speaker.
const std::vector<TranscriptEditorBlock> kSegments{
    {0.4, 5, " We open the budget review. ", EditorBlockSpeaker{"SPEAKER_00", std::nullopt, "Speaker 1"}},
    {65.4, 70, "Budget first.", EditorBlockSpeaker{"SPEAKER_01", "Ben", "Ben"}},
    {3725, 3730, "Then the launch.", std::nullopt},
};

TEST(TranscriptEditorSegments, EmptiedFieldsDropTheirSegmentAndTheRestKeepOrderTimesAndSpeakers) {
  // Texts are matched to segments by position. The second is only white space and takes its
  // segment with it, so the third segment moves up to index 1 with its own times and its missing
  // speaker intact.
  const auto out = updatedEditorSegments(kSegments, {"  Hello there  ", " \n ", "Then the launch."});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "Hello there");
  EXPECT_EQ(out[0].start, 0.4);
  EXPECT_EQ(out[0].speaker, kSegments[0].speaker);
  EXPECT_EQ(out[1], kSegments[2]);
}

TEST(TranscriptEditorSegments, VocabularyHintWord) {
  const std::vector<std::string> before{"We met Jon today.", "Then lunch."};
  // A replacement of 51 letters is too long to be offered, and a vocabulary that already holds 100
  // terms gets no further suggestion.
  const std::string longWord(51, 'x');
  std::vector<std::string> full(100, "term");
  struct Case {
    std::vector<std::string> after;
    std::vector<std::string> vocabulary;
    std::optional<std::string> word;
  } cases[] = {
      {{"We met Jonn today.", "Then lunch."}, {}, "Jonn"},
      {{"We met JONN today.", "Then lunch."}, {"jonn"}, std::nullopt},  // known in any case
      {{"We met Jonn today.", "Then lunch."}, full, std::nullopt},      // the vocabulary is full
      {{"We met " + longWord + " today.", "Then lunch."}, {}, std::nullopt},
      {{"We met Jonn today.", "Then brunch."}, {}, std::nullopt},  // a word in two segments
  };
  // The edited texts go first and the earlier ones second. Both have the same type, so swapped
  // arguments would still compile.
  for (const auto& c : cases) EXPECT_EQ(vocabularyHintWord(c.after, before, c.vocabulary), c.word) << c.after[0];
}

class TranscriptEditorTest : public ::testing::Test {
 protected:
  // The widget tree is replaced before the container is disposed, so no mounted widget is left
  // reading from a disposed container.
  ~TranscriptEditorTest() override {
    t_.pumpWidget(SizedBox::shrink());
    c_.dispose();
  }

  // Mounts a new navigator with a plain page at the bottom and pushes the editor on top, so
  // leaving the editor has a page to return to. A test that calls this twice clears the tree in
  // between.
  void open(bool withAudio = false, std::string surface = "diarization", std::vector<TranscriptEditorBlock> segments = kSegments) {
    TranscriptEditorArgs args;
    args.title = "Transcript \u2022 Editing";
    args.segments = std::move(segments);
    // The blocks are recorded before the outcome is chosen, so a refused save adds an entry to
    // saved_ as well.
    args.onSave = [this](std::vector<TranscriptEditorBlock> blocks) {
      saved_.push_back(blocks);
      return saveFails_ ? Future<void>::error(std::make_exception_ptr(std::runtime_error("refused"))) : Future<void>::value();
    };
    args.noteId = "n1";
    args.surface = surface;
    // Without audio the playback port stays unset, which is how the editor learns that there is
    // nothing to seek in.
    if (withAudio) {
      auto port = std::make_shared<TranscriptPlaybackPort>();
      port->seekAndPlay = [this](double s) { seeks_.push_back(s); };
      args.playback = port;
    }
    t_.pumpWidget(ProviderScope::withContainer(c_, Navigator({.initialRoute = [] {
      return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("note page"); });
    }})));
    // The pushed route's future completes when the editor is left. A bool result is kept as it is
    // and anything else becomes false, while result_ stays empty as long as the page is open.
    t_.state<NavigatorState>(find::byType<Navigator>())
        .push(std::make_shared<PageRoute>([args](BuildContext&) -> WidgetPtr { return TranscriptEditor(args); }))
        .then([this](const std::any& v) { result_ = std::any_cast<bool>(&v) ? std::optional(std::any_cast<bool>(v)) : false; })
        .ignore();
    t_.pumpAndSettle();
  }
  bool editorOpen() { return t_.any(find::byKey(ValueKey("transcript_editor_page"))); }
  Finder field(int i) { return find::byKey(ValueKey("transcript_editor_field_" + std::to_string(i))); }
  // Finds the first event of that name, or null. The pointer goes into events_, so it must not be
  // kept across a step that may log again, because a growing vector moves its elements.
  const LoggingEvent* event(const std::string& name) const {
    for (const auto& e : events_)
      if (e.name() == name) return &e;
    return nullptr;
  }

  WidgetTester t_;
  std::vector<LoggingEvent> events_;
  std::vector<std::vector<TranscriptEditorBlock>> saved_;
  std::vector<double> seeks_;
  bool saveFails_ = false;
  std::optional<bool> result_;
  // Declared last so that it is destroyed first: its event sink writes to events_ through this and
  // must not outlive that vector. Preferences live in memory, so nothing carries over to another
  // test through them.
  ProviderContainer c_{std::vector<Override>{
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(std::make_shared<testing::FakeFlags>())),
      transcriptEventSinkProvider.overrideWithValue(
          std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events_.push_back(e); })),
  }};
};

TEST_F(TranscriptEditorTest, LeavingUntouchedClosesAtOnceAndLogsNoEdit) {
  open();
  EXPECT_TRUE(t_.any(find::text("Ben")));
  // 3725 s is 62 minutes and 5 seconds; this surface lets the minutes run past 59.
  EXPECT_TRUE(t_.any(find::text("62:05")));
  EXPECT_FALSE(t_.any(find::text("Done")));  // only once something changed
  ASSERT_TRUE(event("note_edit_session_started"));
  t_.tap(find::byKey(ValueKey("transcript_editor_back")));
  t_.pumpAndSettle();
  EXPECT_FALSE(editorOpen());
  const LoggingEvent* ended = event("note_edit_session_ended");
  ASSERT_TRUE(ended);
  const auto& p = ended->parametersOrEmpty();
  EXPECT_EQ(p["exit_reason"], "back_no_changes");
  EXPECT_EQ(p["char_delta"], 0);
  EXPECT_EQ(p["did_edit"], false);
  EXPECT_EQ(p["surface"], "diarization");
}

// The field ends with the text it began with, yet the session counts as edited: what matters is
// that something was typed, not whether the final text differs.
TEST_F(TranscriptEditorTest, ATypedAndUndoneLetterStillAsksAndDiscardingIsLogged) {
  open();
  t_.enterText(field(1), "Budget first.!");
  t_.enterText(field(1), "Budget first.");
  t_.pump();
  EXPECT_TRUE(t_.any(find::text("Done")));
  t_.tap(find::byKey(ValueKey("transcript_editor_back")));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::text("Unsaved Changes")));
  // Cancel only closes the question. The editor stays dirty, so the next press of back has to ask
  // again before Discard can be tapped.
  t_.tap(find::text("Cancel"));
  t_.pumpAndSettle();
  EXPECT_TRUE(editorOpen());
  t_.tap(find::byKey(ValueKey("transcript_editor_back")));
  t_.pumpAndSettle();
  t_.tap(find::text("Discard"));
  t_.pumpAndSettle();
  EXPECT_FALSE(editorOpen());
  const auto& p = event("note_edit_session_ended")->parametersOrEmpty();
  EXPECT_EQ(p["exit_reason"], "discarded");
  EXPECT_EQ(p["did_edit"], true);
}

TEST_F(TranscriptEditorTest, AFailedSaveKeepsThePageAndASuccessHandsTheSegmentsOver) {
  open();
  // Emptying the first field makes the save carry two blocks instead of three, and the later
  // checks on the blocks and on char_delta rest on this.
  t_.enterText(field(0), "");
  t_.pump();
  saveFails_ = true;
  t_.tap(find::text("Done"));
  t_.pumpAndSettle();
  EXPECT_TRUE(editorOpen());
  EXPECT_TRUE(t_.any(find::text("Done")));  // ready to try again, with the fields as typed
  EXPECT_EQ(t_.widget<TextField>(field(0)).args.controller->text(), "");

  saveFails_ = false;
  t_.tap(find::text("Done"));
  t_.pumpAndSettle();
  EXPECT_FALSE(editorOpen());
  // The page closes with true only once the save has gone through; after the refused attempt the
  // editor was still open.
  EXPECT_EQ(result_, std::optional<bool>(true));
  // One entry comes from the refused attempt and one from the accepted one, so index 1 is the save
  // that closed the page.
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1], std::vector<TranscriptEditorBlock>({kSegments[1], kSegments[2]}));
  const auto& p = event("note_edit_session_ended")->parametersOrEmpty();
  EXPECT_EQ(p["exit_reason"], "saved");
  EXPECT_EQ(p["did_edit"], true);
  // Both untouched fields add 0. Counting the raw text with its outer spaces would give -28.
  EXPECT_EQ(p["char_delta"], -26);  // the first segment's trimmed text went
}

TEST_F(TranscriptEditorTest, TimeChipsSeekOnlyWithAudio) {
  open();
  EXPECT_THROW(t_.tap(find::text("01:05")), std::exception);  // nothing on the chip takes a tap
  // The editor without audio is taken down first, so the chip tapped next belongs to the one that
  // has a playback port.
  t_.pumpWidget(SizedBox::shrink());
  open(true);
  t_.tap(find::text("01:05"));
  // The seek gets the segment's exact start, not the 65 s that the chip displays.
  EXPECT_EQ(seeks_, std::vector<double>({65.4}));
  // A tap on a time also pauses following, as the user's own scroll does.
  EXPECT_TRUE(transcriptAutoFollowPause().isSuppressed());
  ASSERT_TRUE(event("transcript_playback_seek_from_tap"));
  EXPECT_EQ(event("transcript_playback_seek_from_tap")->parametersOrEmpty()["trigger"], "timestamp");
}

// A scroll the editor makes (following the playback) leaves following on; only the start of the
// user's own scroll pauses it, once, not each frame of a long drag.
TEST_F(TranscriptEditorTest, OnlyTheUsersOwnScrollPausesFollowing) {
  // The pause object is shared by the whole process, so an earlier test may have left it running.
  // A pause lasts 1.5 s, so one dated 2 s back has already run out and the test starts
  // unsuppressed whatever ran before.
  transcriptAutoFollowPause().suppress(AutoFollowPause::Clock::now() - std::chrono::seconds(2));
  open(true);
  const auto list = find::byKey(ValueKey("transcript_editor_list")).last();
  t_.scrollTo(list, 300, 4000, 600);
  t_.scrollTo(list, 600, 4000, 600);
  EXPECT_FALSE(transcriptAutoFollowPause().isSuppressed());
  t_.userScroll(list, 700, 4000, 600);
  EXPECT_TRUE(transcriptAutoFollowPause().isSuppressed());
}

TEST_F(TranscriptEditorTest, TimesReadAsInTheViewTheEditorCameFrom) {
  // 1.6 separates cutting down (1) from rounding (2), and 3725 separates labels with hours from
  // labels without.
  const std::vector<TranscriptEditorBlock> segments{{1.6, 4, "Hello.", std::nullopt}, {3725, 3730, "Later.", std::nullopt}};
  struct Case {
    const char* surface;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases{
      {"diarization", {"00:01", "62:05"}},     // the speaker view cuts seconds down, without hours
      {"transcript", {"00:02", "1:02:05"}},    // the plain transcript rounds them, with hours
  };
  for (const auto& c : cases) {
    open(false, c.surface, segments);
    for (const auto& label : c.labels) EXPECT_TRUE(t_.any(find::text(label))) << c.surface << " " << label;
    // Clears the tree so that the next surface's labels cannot be found in the editor of the
    // previous one.
    t_.pumpWidget(SizedBox::shrink());
  }
}

}  // namespace
}  // namespace tess::app

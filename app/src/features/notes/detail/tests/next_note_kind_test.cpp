/*
 * Covers the suggestion of which kind of note to make next, first as a plain choice by pickKind
 * and then through the controller. The controller remembers which kind a note displayed, turns the
 * reading of that note's summary into one counted impression, and stores the count in the
 * preferences. Its answers depend on that history, so the order of steps in the controller test
 * matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/features/notes/detail/next_note_kind.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using K = TeachableNoteKind;

TEST(NextNoteKind, PickTakesTheFirstKindNotMadeNotSuggestedNotExcluded) {
  EXPECT_EQ(pickKind({"audio_recording"}, {}, {}), K::document);
  // Exclusions are given by name and earlier suggestions by enum value. Dropping document moves
  // the choice to meetingBot, and dropping both moves it to text.
  EXPECT_EQ(pickKind({"audio_recording"}, {}, {"document"}), K::meetingBot);
  EXPECT_EQ(pickKind({"audio_recording"}, {K::meetingBot}, {"document"}), K::text);
  EXPECT_EQ(pickKind({"audio_recording", "document", "meeting_recording", "text", "video_link", "podcast_episode"}, {}, {}),
            std::nullopt);
  // The four exclusions leave video and podcast, and the YouTube link counts as a video already
  // made.
  EXPECT_EQ(pickKind({"youtube_video_link"}, {}, {"record", "document", "meetingBot", "text"}), K::podcast);
}

TEST(NextNoteKind, EachKindStartsItsOwnFlow) {
  const std::pair<K, std::optional<std::string>> cases[] = {
      {K::record, std::nullopt}, {K::document, "document"}, {K::meetingBot, "meeting_bot"},
      {K::text, "text"},         {K::video, "video"},       {K::podcast, "podcast"},
  };
  for (const auto& [kind, flow] : cases) EXPECT_EQ(importFlowOf(memberName(kind)), flow) << toString(kind);
}

class NextNoteKindTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so prefs_ and events_ must stay above controller_,
  // which receives the store and a callback that writes to the counter.
  NextNoteKindTest() : prefs_(PreferencesStore::inMemory()), controller_(prefs_, [this](const LoggingEvent&) { ++events_; }) {
    note_.id = "n1";
    note_.input = NoteInput::fromJson(nlohmann::ordered_json{{"type", "audio_recording"}, {"local_path", "a.m4a"}});
    in_.enabled = true;
  }
  FakeEventLoop loop_;
  std::shared_ptr<PreferencesStore> prefs_;
  int events_ = 0;
  NextNoteKindController controller_;
  Note note_;
  NextNoteKindController::Inputs in_;
};

TEST_F(NextNoteKindTest, ImpressionsCountOncePerReadNoteAndATapRetires) {
  EXPECT_EQ(controller_.computeEligibleKind(note_, in_), K::document);
  auto off = in_;
  off.enabled = false;
  EXPECT_EQ(controller_.computeEligibleKind(note_, off), std::nullopt);

  controller_.onSummaryRead(note_).ignore();  // nothing shown for it yet
  loop_.runPending();
  EXPECT_EQ(events_, 0);
  controller_.rememberDisplayedKind(note_.id, K::document);
  controller_.onSummaryRead(note_).ignore();
  loop_.runPending();
  // Reading the same note again must add neither an event nor an impression, so both counters stay
  // at 1.
  controller_.onSummaryRead(note_).ignore();
  loop_.runPending();
  EXPECT_EQ(events_, 1);
  EXPECT_EQ(prefs_->getInt("next_note_kind_shown_count"), 1);
  EXPECT_EQ(controller_.computeEligibleKind(note_, in_), K::meetingBot);

  // Two more notes raise the stored count from 1 to 3, where suggestions stop even for the first
  // note.
  for (const char* id : {"n2", "n3"}) {
    Note other = note_;
    other.id = id;
    controller_.rememberDisplayedKind(id, K::meetingBot);
    controller_.onSummaryRead(other).ignore();
    loop_.runPending();
  }
  EXPECT_EQ(controller_.computeEligibleKind(note_, in_), std::nullopt);  // three impressions

  // Clearing the count brings the suggestion back, which shows that the later nullopt comes from
  // the tap and not from the impression limit.
  prefs_->setInt("next_note_kind_shown_count", 0).ignore();
  loop_.runPending();
  EXPECT_TRUE(controller_.computeEligibleKind(note_, in_));
  controller_.markCtaTapped(K::meetingBot, "audio_recording").ignore();
  loop_.runPending();
  EXPECT_EQ(controller_.computeEligibleKind(note_, in_), std::nullopt);
}

}  // namespace
}  // namespace tess::app

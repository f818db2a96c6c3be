// What the recordings screens derive from their data: the saved tile's chip, the texts of
// durations, sizes, ages and the share name, the bulk discard's items and the banner's log.
#include <gtest/gtest.h>

#include "../src/recordings_view_model.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"

namespace tess::app::recordings {
namespace {

using namespace std::chrono_literals;

// Looked up on the first call and kept in a static, so the reference stays valid for every test
// that uses it.
const AppLocalizations& english() {
  static const auto l = lookupAppLocalizations(LocaleTag("en"));
  return *l;
}

// Passing std::nullopt gives an unlinked record. The path and date are fixed, so two records from
// here differ only in their note until a test changes a field.
SavedRecording linked(std::optional<std::string> noteId) {
  SavedRecording r;
  r.path = "recording_1.m4a";
  r.createdAt = "2025-12-16T16:53:20.000000";
  r.noteId = std::move(noteId);
  return r;
}

// A state that holds a note and no exception, as after a successful load.
SingleNote::State noteIn(NoteState state, std::optional<std::string> title = std::nullopt, bool processingError = false) {
  Note n;
  n.state = state;
  n.title = std::move(title);
  n.isProcessingError = processingError;
  return {n, nullptr, false};
}

TEST(RecordingsViewModel, TheSavedTilesChipFollowsItsNote) {
  struct Case {
    const char* name;
    std::optional<std::string> noteId;
    // None here means no live state at all and reaches tileStatus as a null pointer, which is
    // different from a state that is present but holds no note yet, as `loading` below.
    std::optional<SingleNote::State> live;
    std::optional<std::string> chip, unavailable, title;
    bool archived = false;
  };
  // No note but an exception: the expected reason is "stream_error", whereas a note that arrived
  // and is itself in error gives "processing_error".
  SingleNote::State failed{std::nullopt, std::make_exception_ptr(std::runtime_error("denied")), false};
  SingleNote::State loading{};
  const std::vector<Case> cases{
      {"no note", std::nullopt, std::nullopt, "Local only", {}, {}},
      {"completed without a title", "n", noteIn(NoteState::completed), "Synced", {}, "Untitled Note"},
      {"completed with a title", "n", noteIn(NoteState::completed, "Weekly sync"), "Synced", {}, "Weekly sync"},
      {"processing", "n", noteIn(NoteState::processing), "Processing note...", {}, {}},
      {"uploading", "n", noteIn(NoteState::uploading), "Processing note...", {}, {}},
      {"error", "n", noteIn(NoteState::error), "Note no longer available", "processing_error", {}},
      {"completed with a processing error", "n", noteIn(NoteState::completed, "T", true), "Note no longer available", "processing_error", {}},
      {"the live value failed", "n", failed, "Note no longer available", "stream_error", {}},
      {"still loading", "n", loading, {}, {}, {}},
      {"archived", "n", noteIn(NoteState::archived), {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    // The pointer refers into the case itself, which outlives the call.
    const auto s = tileStatus(linked(c.noteId), c.live ? &*c.live : nullptr, english());
    // Compares just the first part of the chip, its text; the second part is not checked.
    EXPECT_EQ(s.chip ? std::optional(s.chip->first) : std::nullopt, c.chip) << c.name;
    EXPECT_EQ(s.unavailable, c.unavailable) << c.name;
    EXPECT_EQ(s.title, c.title) << c.name;
    EXPECT_EQ(s.archived, c.archived) << c.name;
  }
}

TEST(RecordingsViewModel, DurationSizeAgeAndShareNameTexts) {
  EXPECT_EQ(formatRecordingDuration(59s), "00:59");
  // 3599 s is 59 × 60 + 59, the last value without an hours part. The next line's 3662 s is 1 h, 1
  // min and 2 s, and shows three parts.
  EXPECT_EQ(formatRecordingDuration(3599s), "59:59");
  EXPECT_EQ(formatRecordingDuration(3600s + 62s), "01:01:02");
  // Units step by 1024: 49152 / 1024 = 48. In the next line the product is taken before the
  // division, giving 1572864 bytes, or 1.5 × 1048576.
  EXPECT_EQ(formatRecordingSize(49152), "48.0 KB");
  EXPECT_EQ(formatRecordingSize(1048576 * 3 / 2), "1.5 MB");
  // The LL matters: 2147483648 is one more than a 32-bit int can hold.
  EXPECT_EQ(formatRecordingSize(1073741824LL * 2), "2.0 GB");

  // A fixed present makes each age exact, independent of the real clock.
  const auto now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  const auto& l = english();
  EXPECT_EQ(formatRecordingAge(l, now - 59s, now), "Just now");
  EXPECT_EQ(formatRecordingAge(l, now - 1min, now), "1 minute ago");
  EXPECT_EQ(formatRecordingAge(l, now - 60min, now), "1 hour ago");
  // Ages are cut down to whole units, not rounded: one minute short of a day is still 23 hours.
  EXPECT_EQ(formatRecordingAge(l, now - 23h - 59min, now), "23 hours ago");
  EXPECT_EQ(formatRecordingAge(l, now - 24h, now), "1 day ago");

  // The fraction of the second is dropped and the colons become hyphens. The next line shows that
  // a path without an extension still gets .m4a.
  EXPECT_EQ(recordingShareName("2025-01-02T03:04:05.678901", "recording_1.m4a"), "Tessivane_Recording_2025-01-02_03-04-05.m4a");
  EXPECT_EQ(recordingShareName("2025-01-02T03:04:05.678901", "clip"), "Tessivane_Recording_2025-01-02_03-04-05.m4a");

  // The tile's date as the notes list writes it: the time alone on the same local day, else the
  // day, the month in the interface language and the year, with the time.
  const auto wall = [](int y, unsigned m, unsigned d, int h) {
    // Builds the wall-clock hour directly as a time point, with no time zone applied, so the
    // results do not depend on the machine's zone.
    return std::chrono::sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(h);
  };
  EXPECT_EQ(recordingDateText(l, "2025-12-16T16:53:20.000000", wall(2025, 12, 16, 23)), "16:53");
  // Midnight is only about seven hours after the recording, yet the date appears: the calendar day
  // decides, not the time elapsed.
  EXPECT_EQ(recordingDateText(l, "2025-12-16T16:53:20.000000", wall(2025, 12, 17, 0)), "16 Dec 2025, 16:53");
  EXPECT_EQ(recordingDateText(l, "2024-03-05T09:07:00", wall(2025, 3, 5, 9)), "5 Mar 2024, 09:07");
  const auto german = lookupAppLocalizations(LocaleTag("de"));
  EXPECT_EQ(recordingDateText(*german, "2025-12-16T16:53:20.000000", wall(2026, 1, 2, 8)), "16 Dez 2025, 16:53");
  // A text that cannot be read as a date comes back unchanged.
  EXPECT_EQ(recordingDateText(l, "not a date", wall(2025, 1, 1, 0)), "not a date");
}

TEST(RecordingsViewModel, BulkDiscardLeavesItemsUnderRecoveryAndTheClearableTriggerFollowsLinkedRecords) {
  std::vector<OrphanedRecording> found(3);
  found[0].id = "a";
  found[1].id = "b";
  found[2].id = "c";
  auto bulk = computeBulkDiscardable(found, {"b"});
  // An assertion that ends the test, because the indexing below needs both items. The remaining
  // items keep their order.
  ASSERT_EQ(bulk.size(), 2u);
  EXPECT_EQ(bulk[0].id, "a");
  EXPECT_EQ(bulk[1].id, "c");

  std::vector<SavedRecording> records{linked(std::nullopt), linked("n1")};
  // The trigger's content is not examined, only whether it changes when a record does.
  const std::string before = clearableTrigger(records);
  records[0].size = 99;  // an unlinked record does not count
  EXPECT_EQ(clearableTrigger(records), before);
  records[1].uploading = true;
  EXPECT_NE(clearableTrigger(records), before);
}

// The saved page's spinner and empty state from what loads and what there is to show.
TEST(RecordingsViewModel, TheSavedPageSpinsWhileSessionsLoadEvenWithSavedRecordings) {
  struct Case {
    bool sessionsLoading, foundLoading;
    std::size_t sessions, found, saved;
    bool spinner, empty;
  };
  // Loading sessions spin whatever the counts are, while loading found recordings spin only if
  // there is nothing to show. The empty state needs both loads finished and all three counts at
  // zero.
  for (const auto& c : std::vector<Case>{
           {true, false, 0, 0, 2, true, false},   // start-up scan still running, saved recordings shown
           {true, false, 0, 0, 0, true, false},
           {true, true, 1, 0, 0, true, false},
           {false, true, 0, 0, 0, true, false},   // found recordings loading, nothing else to show
           {false, true, 0, 0, 1, false, false},  // found loading beside saved recordings: no spinner
           {false, true, 1, 0, 0, false, false},
           {false, false, 0, 0, 0, false, true},
           {false, false, 0, 1, 0, false, false},
       }) {
    const auto got = savedPageLoading(c.sessionsLoading, c.foundLoading, c.sessions, c.found, c.saved);
    // Names the failing row by its inputs; the flags print as digits, so the first row reads "10
    // 002".
    const std::string label = std::to_string(c.sessionsLoading) + std::to_string(c.foundLoading) + " " +
                              std::to_string(c.sessions) + std::to_string(c.found) + std::to_string(c.saved);
    EXPECT_EQ(got.spinner, c.spinner) << label;
    EXPECT_EQ(got.emptyState, c.empty) << label;
  }
}

TEST(RecordingsViewModel, TheBannerLogsItsFirstSightAndEachKindThatAppears) {
  // One log serves all the calls below, so each expectation depends on the states passed before it
  // and their order matters.
  AttentionPresenceLog log;
  auto state = [](std::int64_t p, std::int64_t i, std::int64_t o) { return NotesAttentionState{p, i, o}; };
  EXPECT_TRUE(log.shouldLog(state(1, 0, 0)));
  // A higher count of a kind already seen is not logged; in the next line the second kind goes
  // from 0 to 1 and is.
  EXPECT_FALSE(log.shouldLog(state(2, 0, 0)));
  EXPECT_TRUE(log.shouldLog(state(2, 1, 0)));
  EXPECT_FALSE(log.shouldLog(state(2, 0, 0)));
  // The second kind went to 0 and came back, yet it is not logged again: a kind counts as new once
  // per log. The last line logs because the third kind had not been seen before.
  EXPECT_FALSE(log.shouldLog(state(2, 1, 0)));
  EXPECT_TRUE(log.shouldLog(state(0, 0, 1)));
}

}  // namespace
}  // namespace tess::app::recordings

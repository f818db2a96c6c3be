// Speaker labels and colours, the active segment, time labels, the name rule and tally, the
// one-word edit and the translation decision.
#include <gtest/gtest.h>

#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/transcript/transcript_logic.hpp"

namespace tess::app {
namespace {

// An index is the signed number after the exact, upper-case prefix. One leading sign is accepted;
// a missing, malformed or overflowing number falls back to 0. The label shows the index plus one.
// The colours repeat after ten with a non-negative remainder: 12 and the lowest value both land on
// 2, -3 and the highest both land on 7.
TEST(SpeakerColorsTest, NumbersLabelsAndColours) {
  struct Case {
    std::string id;
    std::int64_t index;
    std::string label;
    std::uint32_t color;
  };
  // The highest index plus one does not fit a signed 64-bit integer, so the label cannot come from
  // a plain signed addition. The lowest index is written as a subtraction because its digits
  // without the sign do not fit a signed literal.
  const std::vector<Case> cases{
      {"SPEAKER_0", 0, "Speaker 1", 0xFF6366F1},   {"SPEAKER_12", 12, "Speaker 13", 0xFF10B981},
      {"SPEAKER_10", 10, "Speaker 11", 0xFF6366F1}, {"SPEAKER_-3", -3, "Speaker -2", 0xFF14B8A6},
      {"SPEAKER_01", 1, "Speaker 2", 0xFFEC4899},   {"speaker_1", 0, "Speaker 1", 0xFF6366F1},
      {"GUEST", 0, "Speaker 1", 0xFF6366F1},        {"SPEAKER_", 0, "Speaker 1", 0xFF6366F1},
      {"SPEAKER_x", 0, "Speaker 1", 0xFF6366F1},    {"", 0, "Speaker 1", 0xFF6366F1},
      {"SPEAKER_99999999999999999999", 0, "Speaker 1", 0xFF6366F1},
      {"SPEAKER_+5", 5, "Speaker 6", 0xFF06B6D4},   {"SPEAKER_+", 0, "Speaker 1", 0xFF6366F1},
      {"SPEAKER_+-5", 0, "Speaker 1", 0xFF6366F1},  {"SPEAKER_++5", 0, "Speaker 1", 0xFF6366F1},
      {"SPEAKER_ 5", 0, "Speaker 1", 0xFF6366F1},
      // The largest number still reads one more, and its colour wraps like any other.
      {"SPEAKER_9223372036854775807", 9223372036854775807, "Speaker 9223372036854775808", 0xFF14B8A6},
      {"SPEAKER_-9223372036854775808", -9223372036854775807 - 1, "Speaker -9223372036854775807", 0xFF10B981},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(SpeakerColors::getIndex(c.id), c.index);
    EXPECT_EQ(SpeakerColors::displayName(c.id, std::nullopt, "Speaker"), c.label);
    EXPECT_EQ(SpeakerColors::getColor(c.id), c.color);
  }
  // A given name is trimmed and wins over the number. A blank or empty one counts as no name, and
  // the numbered label then uses the word the caller passes in.
  EXPECT_EQ(SpeakerColors::displayName("SPEAKER_1", "  Anna ", "Speaker"), "Anna");
  EXPECT_EQ(SpeakerColors::displayName("SPEAKER_1", "   ", "Speaker"), "Speaker 2");
  EXPECT_EQ(SpeakerColors::displayName("SPEAKER_1", "", "Sprecher"), "Sprecher 2");
}

struct Seg {
  double start;
  double end;
};
double startOf(const Seg& s) { return s.start; }
double endOf(const Seg& s) { return s.end; }

TEST(ActiveSegmentTest, LatestStartedSegmentWithHysteresis) {
  // Sorted by start, with segments 2 and 3 both starting at 3 to test the tie.
  const std::vector<Seg> segs{{1, 2}, {2, 3}, {3, 4}, {3, 5}, {6, 7}, {8, 9}, {10, 11}};
  struct Case {
    double position;
    int shown;
    int expected;
  };
  const std::vector<Case> cases{
      {0.5, -1, -1},  // before the first start
      {0.8, 0, 0},    // within 0.25 s before the first start keeps it
      {0.7, 0, -1},
      {3.5, -1, 3},   // equal starts: the later wins
      {5.8, 4, 4},    // shown 4, computed 3, 0.2 s before segment 4
      {5.7, 4, 3},    // 0.3 s before: the computed one
      {5.8, 5, 3},    // never two ahead
      {5.8, 2, 3},    // never behind
      {100, 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.position << " shown " << c.shown);
    EXPECT_EQ(activeSegmentIndex(segs, c.position, c.shown, startOf), c.expected);
  }
  // An empty list gives -1 even when the caller still reports a shown index.
  EXPECT_EQ(activeSegmentIndex(std::vector<Seg>{}, 3.0, 0, startOf), -1);
}

// Unlike the active segment, a requested time before the first start gives index 0 and not -1, so
// a request on a non-empty list has a row to go to.
TEST(ActiveSegmentTest, SegmentForARequestedTime) {
  const std::vector<Seg> segs{{1, 2}, {2, 3}, {5, 6}};
  EXPECT_EQ(segmentIndexForTime(segs, 0.0, startOf, endOf), 0);   // before the first
  EXPECT_EQ(segmentIndexForTime(segs, 2.5, startOf, endOf), 1);
  EXPECT_EQ(segmentIndexForTime(segs, 4.0, startOf, endOf), 1);   // in a gap: the last started
  EXPECT_EQ(segmentIndexForTime(segs, 99.0, startOf, endOf), 2);  // past the end
}

// The transcript and editor labels round to whole seconds before splitting, so 3599.6 becomes 3600
// and carries into the hour. The speaker label cuts down instead, so 59.9 stays at 59, and its
// minutes run past 59. The editor label leaves its minutes unpadded.
TEST(TimeLabelTest, FormatsAndBuckets) {
  EXPECT_EQ(formatTranscriptTimestamp(0), "00:00");
  EXPECT_EQ(formatTranscriptTimestamp(307), "05:07");
  EXPECT_EQ(formatTranscriptTimestamp(43389), "12:03:09");
  EXPECT_EQ(formatTranscriptTimestamp(3599.6), "1:00:00");
  EXPECT_EQ(formatTranscriptTimestamp(3599.4), "59:59");
  EXPECT_EQ(formatSpeakerTime(59.9), "00:59");
  EXPECT_EQ(formatSpeakerTime(3725), "62:05");
  EXPECT_EQ(formatEditorTimestamp(59.5), "1:00");
  EXPECT_EQ(formatEditorTimestamp(65), "1:05");
  EXPECT_EQ(timeLabelBucket(0.4), 0);
  // Cutting 9.6 down to 9 and then grouping by tens would give 0; it belongs with 10.2, since its
  // rounded label reads ten seconds.
  EXPECT_EQ(timeLabelBucket(9.6), 1);
  EXPECT_EQ(timeLabelBucket(10.2), 1);
}

TEST(ScrollGeometryTest, WhereALazyListRowStands) {
  // Rows of 100 with a padding of 4 above and 48 below; 10 rows, all of them 100 high.
  std::map<int, double> heights;
  for (int i = 0; i < 10; ++i) heights[i] = 100;
  // 1052 in total: the ten rows and both paddings.
  const double content = 4 + 1000 + 48;
  struct Case {
    const char* name;
    int item, first, last;
    std::map<int, double> heights;
    double content;
    std::optional<double> top;
  };
  // The built rows run from first up to but not including last. Rows before first are not
  // measured, so each counts as an equal share of what the content height leaves after the padding
  // and the built rows. For row 7 with 5 to 9 built that is (1052 - 52 - 500) / 5 = 100, and its
  // top is 4 + 500 + 200 = 704. That share needs the height of each built row; when the first row
  // is built, the heights above the item are enough.
  const std::vector<Case> cases{
      {"all built", 3, 0, 10, heights, content, 304},
      {"after spacers of the estimated size", 7, 5, 10, heights, content, 704},
      // Built rows 150 high, five missing ones standing in at (1202 - 52 - 750) / 5 = 80.
      {"spacers from the built rows' share", 6, 5, 10, {{5, 150}, {6, 150}, {7, 150}, {8, 150}, {9, 150}}, 1202, 4 + 400 + 150},
      {"a row above it not measured", 7, 5, 10, {{5, 100}, {7, 100}}, content, std::nullopt},
      {"the row itself not measured", 7, 5, 10, {{5, 100}, {6, 100}}, content, std::nullopt},
      {"from the first row, a row below it need not be measured", 6, 0, 10,
       {{0, 100}, {1, 100}, {2, 100}, {3, 100}, {4, 100}, {5, 100}, {6, 100}}, content, 604},
      {"after spacers, every built row counts", 6, 5, 10, {{5, 100}, {6, 100}}, content, std::nullopt},
      {"not built", 2, 5, 10, heights, content, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto top = lazyRowTop(c.item, c.first, c.last, 10, c.heights, c.content, 4, 48);
    // Checked with an assertion because the comparison below reads both values.
    ASSERT_EQ(top.has_value(), c.top.has_value());
    if (top) {
      EXPECT_DOUBLE_EQ(*top, *c.top);
    }
  }
}

// A row that already stands between 20 % and 80 % of the viewport is left alone unless forced.
// Otherwise its top goes 30 % down: 2750 - 300 = 2450. The result is clamped to the scroll range,
// and a move of less than a pixel gives no target even when forced, so 2300.5 with its target of
// 2000.5 stays put.
TEST(ScrollGeometryTest, PlacingARowThirtyPercentDown) {
  // A viewport of 1000 scrolled to 2000 of at most 5000.
  struct Case {
    const char* name;
    double top, height;
    bool force;
    std::optional<double> target;
  };
  const std::vector<Case> cases{
      {"inside the middle band stays", 2300, 100, false, std::nullopt},
      {"forced, placed anyway", 2500, 100, true, 2200},
      {"bottom past 80 %", 2750, 100, false, 2450},
      {"top above 20 %", 2150, 100, false, 1850},
      {"under a pixel away", 2300.5, 100, true, std::nullopt},
      {"clamped to the start", 100, 50, false, 0},
      {"clamped to the end", 6000, 50, false, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preciseScrollTarget(c.top, c.height, 2000, 5000, 1000, c.force), c.target);
  }
  EXPECT_EQ(preciseScrollTarget(0, 10, 0, 100, 0, true), std::nullopt) << "no viewport yet";
  // The last argument replaces the 30 % share; with 0 the row's own top becomes the target.
  EXPECT_EQ(preciseScrollTarget(2500, 900, 2000, 5000, 1000, true, 0.0), 2500) << "anchored at the list's top";
  // Used as a share of the scroll range: row 30 of 60 is half of 6000. From 3000.5 the move would
  // be half a pixel, so there is no target.
  EXPECT_EQ(proportionalScrollEstimate(30, 60, 0, 6000), 3000);
  EXPECT_EQ(proportionalScrollEstimate(30, 60, 3000.5, 6000), std::nullopt);
  EXPECT_EQ(proportionalScrollEstimate(3, 6, 0, 0), std::nullopt) << "a list that fits";
}

TEST(ScrollGeometryTest, AMatchDeepInALongParagraphIsPlacedByItsLine) {
  // A viewport of 300 (the list above the keyboard) scrolled to 0; one paragraph of 1200 from 100.
  const RowSpan whole{};
  // The default span stands for a row that is text from top to bottom. At 150 the row fits the
  // viewport of 300, so the position of the match inside it does not matter.
  EXPECT_EQ(searchMatchSpan(100, 150, whole, 900, 1000, 300), (RowSpan{100, 150})) << "a short row counts whole";
  // The line is estimated from the share of the text before the match: 900 of 1000 characters is
  // 0.9 of the 1176 a line of 24 can travel inside 1200, so its top is 100 + 1058.4 = 1158.4.
  const RowSpan deep = searchMatchSpan(100, 1200, whole, 900, 1000, 300);
  EXPECT_NEAR(deep.top, 100 + 0.9 * 1176, 0.01);
  EXPECT_EQ(deep.height, 24);
  // Placing the whole paragraph leaves its end below the screen; its line comes to 30 % down.
  const double byRow = *preciseScrollTarget(100, 1200, 0, 5000, 300, false);
  EXPECT_GT(deep.top - byRow, 300) << "the old placement kept the match out of view";
  const double byLine = *preciseScrollTarget(deep.top, deep.height, 0, 5000, 300, false);
  EXPECT_NEAR(deep.top - byLine, 90, 0.01);
  // With no text length there is no share to compute, so the whole row is returned rather than
  // dividing by zero.
  EXPECT_EQ(searchMatchSpan(100, 1200, whole, 0, 0, 300), (RowSpan{100, 1200})) << "an empty text";
  // The offset is held to the text's length, so the span cannot leave the row.
  EXPECT_EQ(searchMatchSpan(100, 1200, whole, 5000, 1000, 300).top, 100 + 1176) << "an offset past the end";
}

TEST(ScrollGeometryTest, AMatchUnderASpeakersHeaderIsPlacedByTheTextsLine) {
  // Above the keyboard little of the list is left (110); a speaker's block of 160 whose text (90)
  // starts 54 down, under the speaker's name and the rename hint. The match opens the text.
  const RowSpan first = searchMatchSpan(200, 160, RowSpan{54, 90}, 0, 400, 110);
  EXPECT_EQ(first, (RowSpan{254, 24})) << "the text's first line, not the speaker's name";
  const double target = *preciseScrollTarget(first.top, first.height, 0, 5000, 110, false);
  EXPECT_LE(first.top + first.height - target, 110) << "the line is inside the viewport";
  // The line can travel 90 - 24 = 66 inside the text, which puts the last line at 320.
  EXPECT_EQ(searchMatchSpan(200, 160, RowSpan{54, 90}, 400, 400, 110).top, 200 + 54 + 66) << "the text's last line";
  // 100 + 90 is more than the row's 160, so the given text span is dropped and the line is
  // reckoned from the row itself.
  EXPECT_EQ(searchMatchSpan(200, 160, RowSpan{100, 90}, 0, 400, 110).top, 200) << "a text said to overflow the row";
}

// Letters of different scripts, digits, spaces, the hyphen and the straight apostrophe pass, and
// outer spaces do no harm. A full stop, a comma, an emoji, the curly apostrophe and angle brackets
// each fail, and so does a name with nothing but spaces.
TEST(SpeakerNameTest, NameRule) {
  for (const char* ok : {"Anna", "Jean-Luc", "O'Brien", "Zoë 2", "  Bob  ", "Ана", "李雷"}) EXPECT_TRUE(isValidSpeakerName(ok)) << ok;
  for (const char* bad : {"Dr. Who", "Ann, Bob", "Bob 😀", "O\u2019Brien", "   ", "", "a<b>"})
    EXPECT_FALSE(isValidSpeakerName(bad)) << bad;
}

// The parameters are not in the order of the struct's fields: the name comes last here so that it
// can be left out.
DiarizationSegment seg(std::string speaker, double start, double end, std::optional<std::string> name = std::nullopt) {
  return DiarizationSegment{std::move(speaker), std::move(name), "text", start, end};
}

// SPEAKER_2 speaks from 5 to 8, so its 3 s tie with the others too. The later empty name does not
// wipe out "Ann", and SPEAKER_0, unnamed at first, takes "Carl" from its later segment.
TEST(SpeakerNameTest, TallyMergeTargetsAndSegmentOptions) {
  const std::vector<DiarizationSegment> segs{seg("SPEAKER_1", 0, 2, "Ann"), seg("SPEAKER_0", 2, 4),
                                             seg("SPEAKER_1", 4, 5, ""), seg("SPEAKER_2", 5, 8, "Bob"),
                                             seg("SPEAKER_0", 8, 9, "Carl")};
  const auto speakers = aggregateSpeakers(segs);
  ASSERT_EQ(speakers.size(), 3u);
  // SPEAKER_1 and SPEAKER_0 both speak 3 s: the order of first speech holds.
  EXPECT_EQ(speakers[0], (SpeakerInfo{"SPEAKER_1", "Ann", 3.0, 2}));
  EXPECT_EQ(speakers[1], (SpeakerInfo{"SPEAKER_0", "Carl", 3.0, 2}));
  EXPECT_EQ(speakers[2].speakerId, "SPEAKER_2");
  EXPECT_EQ(speakerLabel(SpeakerInfo{"SPEAKER_4", std::nullopt, 0, 0}, "Speaker"), "Speaker 5");
  EXPECT_EQ(speakerLabel(SpeakerInfo{"GUEST", "", 0, 0}, "Speaker"), "Speaker 1");
  EXPECT_EQ(speakerLabel(SpeakerInfo{"SPEAKER_9223372036854775807", std::nullopt, 0, 0}, "Speaker"), "Speaker 9223372036854775808");

  // The lookup finds another speaker who already has the typed name, which turns a rename into a
  // merge.
  EXPECT_EQ(mergeTargetFor(speakers, "SPEAKER_1", "Bob")->speakerId, "SPEAKER_2");
  EXPECT_FALSE(mergeTargetFor(speakers, "SPEAKER_1", "bob"));  // letter case counts
  EXPECT_FALSE(mergeTargetFor(speakers, "SPEAKER_2", "Bob"));  // its own name: a rename

  // One option per speaker, in order of first appearance. A missing name is skipped in the search
  // for one, which is why SPEAKER_1 gets "Ann" from its second segment.
  const auto options = uniqueSpeakers({seg("SPEAKER_1", 0, 1), seg("SPEAKER_1", 1, 2, "Ann"), seg("SPEAKER_0", 2, 3, ""),
                                       seg("SPEAKER_0", 3, 4, "Zed")});
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].name, "Ann");
  EXPECT_EQ(options[1].name, "");  // the first name found wins, an empty one too
}

// A word is reported only if the segment and word counts are unchanged and a single word differs.
// Punctuation around it is stripped from the result, so "Zoë," gives "Zoë", and a change in
// punctuation alone gives nothing. The new word also needs a letter and more than one character.
TEST(SingleTokenTest, OneReplacedWordOnly) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::optional<std::string> word;
  };
  const std::vector<Case> cases{
      {{"Hello Jon, how are you", "fine"}, {"Hello John, how are you", "fine"}, "John"},
      {{"Ask jon today."}, {"Ask Jon today."}, "Jon"},        // a case change counts
      {{"It is done."}, {"It is done!"}, std::nullopt},       // punctuation only
      {{"one two three"}, {"uno dos three"}, std::nullopt},  // two words
      {{"one", "two"}, {"uno", "dos"}, std::nullopt},         // two segments
      {{"call me at ten"}, {"call me at 10"}, std::nullopt},  // no letter
      {{"a b"}, {"a c"}, std::nullopt},                       // too short
      {{"one two"}, {"one", "two"}, std::nullopt},            // a split
      {{"one two"}, {"one two three"}, std::nullopt},         // a word added
      {{"  same  "}, {"same"}, std::nullopt},
      {{"Meet Zoe tomorrow"}, {"Meet Zoë, tomorrow"}, "Zoë"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after.front());
    // The edited texts go first, the reverse of the order in which the cases list them.
    EXPECT_EQ(detectSingleTokenReplacement(c.after, c.before), c.word);
  }
}

// Language codes are compared without regard to case, outer spaces or the choice of hyphen or
// underscore, so " PT_br " equals "pt-BR". When the target is the source language, a usable
// translation is reverted and otherwise there is nothing to do. When the target is the language
// already translated into, the translation stands. An unknown source goes on to translation if
// allowed.
TEST(TranslationDecisionTest, Table) {
  using A = TranscriptTranslationAction;
  using O = std::optional<std::string>;
  struct Case {
    bool hasTranslation;
    O source;
    std::string target;
    bool allowUnknown;
    O translated;
    A expected;
  };
  const std::vector<Case> cases{
      {false, "pt-BR", " PT_br ", true, {}, A::alreadyInLanguage},
      {false, "en", "EN", true, {}, A::alreadyInLanguage},
      {true, "en", "EN", true, "fr", A::revertToOriginal},
      {true, "de", "fr", true, "fr", A::alreadyTranslated},
      {true, "fr", "fr", true, "auto", A::alreadyInLanguage},  // a translation without a language is unusable
      {false, "unknown", "en", true, {}, A::translate},
      {false, {}, "en", true, {}, A::translate},
      {false, "auto_detect", "en", false, {}, A::alreadyInLanguage},  // counts as English
      {false, "en", "es", true, {}, A::translate},
      {true, "en", "es", true, "fr", A::translate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(resolveTranscriptTranslationDecision(c.hasTranslation, c.source, c.target, c.allowUnknown, c.translated),
              c.expected);
  }
  EXPECT_EQ(toString(A::revertToOriginal), "TranscriptTranslationAction.revertToOriginal");
}

// Times are passed in, so the limits are tested to the millisecond without waiting. The end is
// exclusive: at exactly 1500 ms the pause is over.
TEST(AutoFollowPauseTest, LastsOneAndAHalfSecondsFromTheLatestCall) {
  AutoFollowPause pause;
  const auto t0 = AutoFollowPause::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(pause.isSuppressed(t0));
  pause.suppress(t0);
  EXPECT_TRUE(pause.isSuppressed(t0 + std::chrono::milliseconds(1499)));
  EXPECT_FALSE(pause.isSuppressed(t0 + std::chrono::milliseconds(1500)));
  // A second call restarts the full length: it now ends at 2500 ms, so 2400 is still inside,
  // although the first call alone would have ended at 1500.
  pause.suppress(t0 + std::chrono::seconds(1));
  EXPECT_TRUE(pause.isSuppressed(t0 + std::chrono::milliseconds(2400)));
}

}  // namespace
}  // namespace tess::app

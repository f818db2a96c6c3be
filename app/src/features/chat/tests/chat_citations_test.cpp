// Citation links of answers, the transcript segment of a cited moment, and the backfill's progress.
#include <gtest/gtest.h>

#include "tess/app/features/chat/chat_citations.hpp"
#include "tess/app/features/chat/chat_models.hpp"
#include "tess/app/features/chat/cross_note_backfill.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using OJson = nlohmann::ordered_json;

// A bad query part is dropped and the rest of the link kept; a missing id or wrong scheme refuses
// the whole link.
TEST(ChatCitationTest, LinksParseByTheirGrammar) {
  EXPECT_EQ(parseNoteHref("note:abc123?chunk=c7&t=95.5"), (NoteTapTarget{"abc123", "c7", 95.5}));
  // Blanks around the id are trimmed.
  EXPECT_EQ(parseNoteHref("note: abc "), (NoteTapTarget{"abc", std::nullopt, std::nullopt}));
  // %20 decodes to a blank, which leaves no chunk after trimming, and a negative time is dropped.
  EXPECT_EQ(parseNoteHref("note:abc?chunk=%20&t=-3"), (NoteTapTarget{"abc", std::nullopt, std::nullopt}));
  // A time in exponent form is not read as 1000 but dropped.
  EXPECT_EQ(parseNoteHref("note:abc?t=1e3"), (NoteTapTarget{"abc", std::nullopt, std::nullopt}));
  // When a key is repeated, its last value wins.
  EXPECT_EQ(parseNoteHref("note:abc?chunk=a+b&chunk=last"), (NoteTapTarget{"abc", "last", std::nullopt}));
  EXPECT_EQ(parseNoteHref("note:abc?chunk=%E2"), (NoteTapTarget{"abc", std::nullopt, std::nullopt}));  // undecodable: reported
  // In turn: no id, no id before the query, a capital in the scheme, and two other schemes.
  for (const char* none : {"note:", "note:?t=1", "Note:abc", "https://example.com", "memory:x"}) {
    EXPECT_EQ(parseNoteHref(none), std::nullopt) << none;
  }
  // A memory link accepts a negative turn, which a chat link refuses, and the quoted text is
  // trimmed.
  EXPECT_EQ(parseMemoryHref("memory:m1?session=s2&turn=-4", " quoted "), (MemoryTapTarget{"m1", "s2", -4, "quoted"}));
  // Hexadecimal turns are read too: 0x10 is 16.
  EXPECT_EQ(parseMemoryHref("memory:m1?turn=0x10"), (MemoryTapTarget{"m1", std::nullopt, 16, std::nullopt}));
  EXPECT_EQ(parseChatHref("chat:s1?turn=3", "said"), (ChatTapTarget{"s1", 3, "said"}));
  // The turn is required in a chat link, so without one there is no target at all.
  EXPECT_EQ(parseChatHref("chat:s1"), std::nullopt);
  EXPECT_EQ(parseChatHref("chat:s1?turn=-1"), std::nullopt);
  EXPECT_EQ(parseTranscriptHref("transcript:12.5"), 12.5);
  EXPECT_EQ(parseTranscriptHref("transcript:x"), std::nullopt);
  // Seconds are cut, not rounded: 95.9 becomes 95, one minute and 35 seconds.
  EXPECT_EQ(formatChatTime(95.9), "1:35");
  EXPECT_EQ(formatChatTime(5), "0:05");
}

// Keeps each report's reason and information for comparison and answers with finished futures.
class CitationCrashReporter : public CrashReporterPort {
 public:
  Future<void> recordNonFatal(const ReportedError&, const StackTrace&, std::optional<std::string> reason,
                              std::vector<std::string> information) override {
    reports.emplace_back(reason.value_or(""), std::move(information));
    return Future<void>::value();
  }
  Future<void> setUserIdentifier(const std::string&) override { return Future<void>::value(); }
  std::vector<std::pair<std::string, std::vector<std::string>>> reports;
};

// The three parsers each meet a broken percent escape: an incomplete UTF-8 sequence, digits that
// are not hexadecimal, and a lone percent sign.
TEST(ChatCitationTest, AnUndecodableQueryIsReportedUnderItsKindWithTheLink) {
  FakeEventLoop loop;
  auto crash = std::make_shared<CitationCrashReporter>();
  // The reporter is shared by the whole process, so it is taken out again below; otherwise later
  // tests would report into this one.
  setCrashReporter(crash);
  EXPECT_EQ(parseNoteHref("note:abc?chunk=%E2"), (NoteTapTarget{"abc", std::nullopt, std::nullopt}));
  EXPECT_EQ(parseMemoryHref("memory:m1?turn=%zz"), (MemoryTapTarget{"m1", std::nullopt, std::nullopt, std::nullopt}));
  // Losing the turn refuses the whole chat link, yet the report is still made.
  EXPECT_EQ(parseChatHref("chat:s1?turn=%"), std::nullopt);
  // Lets work waiting on the loop finish before the reports are compared.
  loop.runPending();
  setCrashReporter(nullptr);
  using Report = std::pair<std::string, std::vector<std::string>>;
  EXPECT_EQ(crash->reports, (std::vector<Report>{
                                {"chat citation (note): undecodable query", {"href: note:abc?chunk=%E2"}},
                                {"chat citation (memory): undecodable query", {"href: memory:m1?turn=%zz"}},
                                {"chat citation (chat): undecodable query", {"href: chat:s1?turn=%"}},
                            }));
}

TEST(ChatCitationTest, TheSegmentOfAMoment) {
  // The gap from 20 to 30 is there for the case of a moment that no span covers.
  const std::vector<std::pair<double, double>> spans{{0, 10}, {10, 20}, {30, 40}};
  // A start belongs to its own span, so 10 gives index 1. In the gap, 25 stays with the span
  // before it; 50 falls back to the last span and -1 to the first.
  struct Case {
    double t;
    std::size_t index;
  } cases[] = {{5, 0}, {10, 1}, {25, 1}, {50, 2}, {-1, 0}};
  for (auto& c : cases) EXPECT_EQ(segmentIndexForTime(spans, c.t), c.index) << c.t;

  auto transcript = OJson::parse(R"({"language":"en","segments":[{"start":0,"end":4,"text":"a"},{"start":4,"end":9,"text":"b"}]})");
  auto diarization = OJson::parse(R"({"language":"de","segments":[{"start":0,"end":9,"text":"x","speaker":"SPEAKER_00"}]})");
  // Second 5 lies in the segment from 4 to 9, so the quote is "b" and starts at 4, not at 5.
  EXPECT_EQ(resolveCitationQuote(5, nullptr, &transcript), (CitationQuote{"b", 4, std::nullopt, std::nullopt, "en"}));
  // With both given, the speaker segments win, and the language comes from the same source.
  EXPECT_EQ(resolveCitationQuote(5, &diarization, &transcript), (CitationQuote{"x", 0, "SPEAKER_00", std::nullopt, "de"}));
  auto empty = OJson::parse(R"({"segments":[]})");
  EXPECT_EQ(resolveCitationQuote(5, &empty, nullptr), std::nullopt);
}

TEST(ChatBackfillTest, ProgressReadsFromTheUsersDocument) {
  // A missing document reads as the default state and does not throw.
  EXPECT_EQ(parseBackfillProgress(nullptr), CrossNoteBackfillState{});
  // The fractional count 2.9 is cut to 2, and 2 of 3 is then rounded up to 67 percent.
  auto doc = nlohmann::json::parse(R"({"backfillProgress":{"status":"running","total":3,"done":2.9,"failed":0}})");
  auto s = parseBackfillProgress(&doc);
  EXPECT_EQ(s, (CrossNoteBackfillState{CrossNoteBackfillStatus::running, 3, 2, 0}));
  EXPECT_EQ(s.percentComplete(), 67);
  // An unfamiliar status text falls back to idle, whereas a value of the wrong type throws.
  auto odd = nlohmann::json::parse(R"({"backfillProgress":{"status":"paused"}})");
  EXPECT_EQ(parseBackfillProgress(&odd).status, CrossNoteBackfillStatus::idle);
  auto wrong = nlohmann::json::parse(R"({"backfillProgress":{"status":"done","total":"3"}})");
  EXPECT_THROW(parseBackfillProgress(&wrong), std::invalid_argument);
  // Each entry is raw JSON spliced in as the status: a number, a boolean, an object and a list.
  for (const char* status : {R"(1)", R"(true)", R"({"v":"done"})", R"(["done"])"}) {
    auto notText = nlohmann::json::parse(std::string(R"({"backfillProgress":{"status":)") + status + R"(,"total":3}})");
    EXPECT_THROW(parseBackfillProgress(&notText), std::invalid_argument) << status;
  }
  // Null is treated as a missing status, not as a wrong type. The total is still read, and absent
  // counts are 0.
  auto none = nlohmann::json::parse(R"({"backfillProgress":{"status":null,"total":3}})");
  EXPECT_EQ(parseBackfillProgress(&none), (CrossNoteBackfillState{CrossNoteBackfillStatus::idle, 3, 0, 0}));
  // A total of 0 must give 0 percent and not a division by zero.
  EXPECT_EQ((CrossNoteBackfillState{CrossNoteBackfillStatus::done, 0, 0, 0}).percentComplete(), 0);
}

// The first argument is the position in the cycle, where 1 is a full turn, and the second is the
// dot.
TEST(ChatTypingDotsTest, TheWaveStartsAtTheFirstDotAndRepeatsEachCycle) {
  // 0.65 is half way between the lowest opacity, 0.3, and the highest, 1.0.
  EXPECT_NEAR(chatTypingDotOpacity(0, 0), 0.65, 1e-9);
  EXPECT_GT(chatTypingDotOpacity(0.01, 0), chatTypingDotOpacity(0, 0));  // rising
  EXPECT_LT(chatTypingDotOpacity(0, 1), chatTypingDotOpacity(0, 0));
  EXPECT_LT(chatTypingDotOpacity(0, 2), chatTypingDotOpacity(0, 1));
  for (int dot = 0; dot < 3; ++dot) {
    EXPECT_NEAR(chatTypingDotOpacity(1, dot), chatTypingDotOpacity(0, dot), 1e-9);
    // Each dot lags the one before by 0.15 of a cycle, so the peaks lie at 0.25, 0.40 and 0.55.
    EXPECT_NEAR(chatTypingDotOpacity(0.25 + 0.15 * dot, dot), 1.0, 1e-9);  // each peaks in turn
    // For the last dot this is 1.05, past the end of the cycle, so the curve has to hold beyond 1
    // as well.
    EXPECT_NEAR(chatTypingDotOpacity(0.75 + 0.15 * dot, dot), 0.3, 1e-9);
  }
}

// The argument runs from 0, the smallest form, to 1, the largest.
TEST(ChatPulsingSparkleTest, BreathesFromItsSmallestToItsLargestForm) {
  const PulsingSparkleFrame low = pulsingSparkleFrame(0), mid = pulsingSparkleFrame(0.5), high = pulsingSparkleFrame(1);
  EXPECT_NEAR(low.circleDiameter, 72, 1e-9);
  EXPECT_NEAR(high.circleDiameter, 96, 1e-9);
  EXPECT_NEAR(low.circleOpacity, 0.0525, 1e-9);  // about 5 %
  EXPECT_NEAR(high.circleOpacity, 0.175, 1e-9);
  EXPECT_NEAR(low.iconScale, 0.92, 1e-9);
  EXPECT_NEAR(high.iconScale, 1.08, 1e-9);
  // 84 is the middle of 72 and 96.
  EXPECT_NEAR(mid.circleDiameter, 84, 1e-9);  // the sine curve is half way at half time
  // A straight line would have grown by 2.4 at this point; easing in means less than that.
  EXPECT_LT(pulsingSparkleFrame(0.1).circleDiameter - 72, 0.1 * 24);  // and eases in
}

}  // namespace
}  // namespace tess::app

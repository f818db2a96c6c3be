// Find in note: folding, non-overlapping matches in UTF-16 offsets, the debounce, the Markdown
// blocks and the highlight runs.
#include <gtest/gtest.h>

#include "tess/app/features/notes/providers/find_in_note.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::test {
namespace {

// Each case checks how many matches come back, not where they are. Case and accents fold on both
// sides, while ß stays a single letter, so "strasse" finds nothing in "Straße". Matches don't
// overlap: "aaaa" holds "aa" at 0 and at 2, not at 1.
TEST(FindInNoteTest, FoldingAndMatches) {
  struct Case {
    std::string text;
    std::string query;
    std::size_t count;
  } cases[] = {{"Café", "cafe", 1}, {"Café", "CAFE", 1}, {"Café", "café", 1}, {"Straße", "strasse", 0},
               {"ø", "o", 1},       {"İı", "i", 2},      {"aaaa", "aa", 2},    {"a b c", " ", 2}};
  for (const auto& c : cases) EXPECT_EQ(findMatches({c.text}, c.query).size(), c.count) << c.text << " / " << c.query;
  // Offsets are UTF-16 code units: "😀" is two.
  EXPECT_EQ(findMatches({"x", "😀 é"}, "e"), (std::vector<MatchPosition>{{1, 3, 4}}));
}

TEST(FindInNoteTest, OneSearchPerPauseAndWrapAroundNavigation) {
  FakeEventLoop loop;
  std::vector<std::string> events;
  FindInNoteController c([&](const std::string& name, nlohmann::ordered_json) { events.push_back(name); });
  c.setTexts({"one two", "two two"});
  c.enterSearchMode("n1");
  c.updateQuery("tw");
  // The second query restarts the wait. After 200 + 299 ms the first query is long past its pause,
  // yet nothing has run; the search comes exactly 300 ms after the last change.
  loop.elapse(std::chrono::milliseconds(200));
  c.updateQuery("two");
  loop.elapse(std::chrono::milliseconds(299));
  EXPECT_FALSE(c.state().hasMatches());
  loop.elapse(std::chrono::milliseconds(1));
  EXPECT_EQ(c.state().matches.size(), 3u);
  EXPECT_EQ(events.size(), 1u);
  // The first of the three matches is selected, so stepping back wraps to the last and the next
  // step wraps forward again.
  c.previousMatch();
  EXPECT_EQ(c.state().matchCountDisplay(), "3 of 3");
  c.nextMatch();
  EXPECT_EQ(c.state().matchCountDisplay(), "1 of 3");
  c.nextMatch();
  c.setTexts({"one two", "two two"});  // the same texts keep the selection
  EXPECT_EQ(c.state().currentMatchIndex, 1);
  // Changed texts are searched again without waiting for the pause: no time passes before the
  // count is read.
  c.setTexts({"two"});
  EXPECT_EQ(c.state().matches.size(), 1u);
  // Leaving search mode before the pause ends must drop the waiting query. Otherwise the elapsed
  // second would fill the state again and log a second event.
  c.updateQuery("on");
  c.exitSearchMode();
  loop.elapse(std::chrono::seconds(1));
  EXPECT_EQ(c.state(), TranscriptSearchState{});
  EXPECT_EQ(events.size(), 1u);
}

TEST(FindInNoteTest, MarkdownBlocksAndHighlightRuns) {
  const std::string md = "# Title\nSome **bold** text\n\n- item one\n- [x] done\n\n```js\nx = 1\n~~~ not a close\n```\nAfter";
  EXPECT_EQ(markdownToSearchBlocks(md),
            (std::vector<std::string>{"Title\nSome bold text", "item one\ndone", "x = 1", "After"}));
  struct Case {
    std::string line;
    std::string plain;
  } cases[] = {{"  - nested", "  nested"},     {"snake_case_name", "snake_case_name"}, {"_word_", "word"},
               {"~~gone~~", "gone"},           {"[text](https://x.y)", "text"},        {"![alt](a.png)", "alt"},
               {"1. first", "first"},          {"> quoted", "quoted"},                 {"`code`", "code"}};
  // Indentation survives when the list marker goes, and underscores inside a word are text rather
  // than emphasis.
  for (const auto& c : cases) EXPECT_EQ(stripMarkdownInline(c.line), c.plain) << c.line;
  // A fence still open at the end of the input yields its content.
  EXPECT_EQ(markdownToSearchBlocks("```\nunclosed"), std::vector<std::string>{"unclosed"});

  using K = HighlightRun::Kind;
  // Matches that touch stay two separate runs, so the current one keeps its own kind.
  EXPECT_EQ(buildSearchHighlightRuns(6, {{0, 0, 3}, {0, 3, 6}}, MatchPosition{0, 3, 6}),
            (std::vector<HighlightRun>{{0, 3, K::match}, {3, 6, K::current}}));
  // The gaps between matches become plain runs, and a match reaching past the text is cut at its
  // length: {4, 9} in five units ends at 5.
  EXPECT_EQ(buildSearchHighlightRuns(5, {{0, 1, 2}, {0, 4, 9}}, std::nullopt),
            (std::vector<HighlightRun>{{0, 1, K::plain}, {1, 2, K::match}, {2, 4, K::plain}, {4, 5, K::match}}));
}

}  // namespace
}  // namespace tess::app::test

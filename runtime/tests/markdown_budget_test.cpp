/*
 * Tests the estimate of how costly a Markdown text is to parse and render, and the limits that
 * refuse a text before that is done. markdownCost measures bytes, nesting and table cells,
 * markdownLimitHit names the first bound exceeded, and checkMarkdown joins both with the rewriting
 * of line endings. Most cases are small texts built to grow large when parsed, paired with near
 * neighbours that must pass.
 */
#include "tess/runtime/markdown_budget.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tess {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A header of `columns` cells over `rows` one-word rows, its lines ended by `eol`.
std::string wideTable(int columns, int rows, const std::string& eol) {
  // Body rows hold one word and no pipe, yet count as full rows because they are padded to the
  // header's width. With the header and delimiter rows, the cost is columns * (rows + 2).
  return repeat("|a", columns) + "|" + eol + repeat("|-", columns) + "|" + eol + repeat("x" + eol, rows);
}

TEST(MarkdownBudget, LinesEndAsTheParserEndsThem) {
  // A CR LF pair becomes one newline and a lone CR becomes one too. After "c" come LF, CR LF, CR
  // and CR, which makes four newlines.
  EXPECT_EQ(withNewlineEndings("a\r\nb\rc\n\r\n\r\rd\r"), "a\nb\nc\n\n\n\nd\n");
  // The same wide table is as costly whichever way its lines end.
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    // Prints the line ending in escaped form, since a raw CR or LF would be unreadable in a
    // failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    const MarkdownCost cost = markdownCost(wideTable(1000, 8000, eol));
    EXPECT_EQ(cost.tableCells, 1000u * 8002);
    EXPECT_EQ(markdownLimitHit(cost), MarkdownLimit::tableCells);
    const CheckedMarkdown checked = checkMarkdown(wideTable(3, 2, eol));
    EXPECT_EQ(checked.text, wideTable(3, 2, "\n"));
    EXPECT_EQ(checked.limit, std::nullopt);
  }
  // The raw text is 280 KB, but the 40 K pairs shrink to one byte each. Counted raw, it would
  // exceed the 256 KB bound; counted as parsed, it does not.
  EXPECT_EQ(markdownCost(std::string(200 * 1024, 'a') + repeat("\r\n", 40 * 1024)).bytes, 240u * 1024)
      << "the size is the text's as the parser reads it";
}

TEST(MarkdownBudget, NestingCountsQuotesAndListItemsAsTheParserOpensThem) {
  struct Case {
    const char* name;
    std::string text;
    // The deepest level reached anywhere in the text, not the level at its end. In the lazy case
    // ten items are open, "lazy" closes none of them, and the indented item makes 11. In the case
    // after it, "b" closes all four items, so the later item does not add to 4.
    std::size_t nesting;
  };
  const Case cases[] = {
      {"plain paragraphs", "# Goals\n\nBudget and *plan*.\n\n    indented code\n", 0},
      {"one quote", "> a\n> b\n", 1},
      {"marks on one line", "> - 1. > * + 2) a\n", 7},
      {"marks without blanks between quotes", ">>>> a\n", 4},
      {"an empty item at the end of a line", "- > -\n", 3},
      {"no mark: a dash in text, a number without a blank, ten digits", "-a\n1.b\n1234567890. c\n", 0},
      {"items nested by indentation", "- a\n  - b\n    - c\n      - d\n        text of d\n", 4},
      {"tabs reach the next stop of four", "- a\n\t- b\n\t\t- c\n", 3},
      {"indentation alone opens nothing", "a\n\n" + std::string(200, ' ') + "code\n", 0},
      {"lazy lines keep what is open", "- " + repeat("- ", 9) + "a\nlazy\n" + std::string(40, ' ') + "- b\n", 11},
      {"text at the margin after an empty line closes everything", "- - - - a\n\nb\n" + std::string(40, ' ') + "- c\n", 4},
      {"an ordinary summary", "## Actions\n\n1. Ann\n   - budget\n     > quoted\n2. Bo\n\n| a | b |\n| - | - |\n| 1 | 2 |\n", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(markdownCost(c.text).nesting, c.nesting) << c.name;

  // Deep nesting is refused, and lazy continuation lines do not hide it.
  for (const std::string marks : {"> ", "- ", "1. "}) {
    SCOPED_TRACE(marks);
    // The bound is inclusive: 32 levels pass and 33 are refused.
    EXPECT_EQ(markdownLimitHit(markdownCost(repeat(marks, 32) + "a\n")), std::nullopt);
    EXPECT_EQ(markdownLimitHit(markdownCost(repeat(marks, 33) + "a\n")), MarkdownLimit::nesting);
    // Even the longest of these texts stays near 140 KB once its line endings are rewritten, so
    // the size bound is not what refuses it.
    EXPECT_EQ(markdownLimitHit(markdownCost(repeat(marks, 20000) + "a\n" + repeat("b\r\n", 40000))), MarkdownLimit::nesting);
  }
}

// Each row is split at every pipe before its cells are padded or dropped to the header's width,
// at a cost of the square of its pipes: a row is counted at the larger of the two, and a line of
// more pipes than a row may have is refused wherever it sits.
TEST(MarkdownBudget, TableRowsCountTheCellsTheirPipesMake) {
  // Pipes at both ends enclose cells, so n pipes make n - 1 cells: 63,999 here.
  const std::string row64k(64000, '|');
  struct Case {
    const char* name;
    std::string text;
    std::size_t cells;
    // When a text breaks both table bounds, tableCells is reported, as for the row of 64,000
    // pipes. The four rows of 4,000 pipes make 15,998 cells, below 20,000, so linePipes shows. The
    // thirty rows of 900 stay within the line bound but add up to 26,972 cells. Exactly 1,000
    // pipes on a line still pass.
    std::optional<MarkdownLimit> limit;
  };
  const Case cases[] = {
      {"a row of 64,000 pipes under one column", "|a|\n|-|\n" + row64k, 1 + 1 + 63999, MarkdownLimit::tableCells},
      {"the same row in a quote", "> |a|\n> |-|\n> " + row64k, 1 + 1 + 63999, MarkdownLimit::tableCells},
      {"a header of 64,000 pipes over a one-column delimiter", row64k + "\n|-|\n", 63999 + 1, MarkdownLimit::tableCells},
      {"a delimiter row of 16,000 columns", "|a|\n" + repeat("|-", 16000) + "|\n", 2 * 16000, MarkdownLimit::tableCells},
      {"four rows of 4,000 pipes", "|a|\n|-|\n" + repeat(std::string(4000, '|') + "\n", 4), 2 + 4 * 3999,
       MarkdownLimit::linePipes},
      {"thirty rows of 900 pipes", "|a|\n|-|\n" + repeat(std::string(900, '|') + "\n", 30), 2 + 30 * 899,
       MarkdownLimit::tableCells},
      {"ten rows of 1,000 pipes", "|a|\n|-|\n" + repeat(std::string(1000, '|') + "\n", 10), 2 + 10 * 999, std::nullopt},
      {"a line of 1,001 pipes in a paragraph", "text " + std::string(1001, '|') + "\n", 0, MarkdownLimit::linePipes},
      // Delimiter rows the parser takes without a pipe, or with vertical tabs among the blanks.
      {"a delimiter of a colon and a dash", "a\n:-\n" + repeat("x\n", 30000), 2 + 30000, MarkdownLimit::tableCells},
      {"a delimiter with vertical tabs", repeat("|a", 1000) + "|\n" + repeat("|-\v", 1000) + "|\n" + repeat("x\n", 100),
       1000 * 102, MarkdownLimit::tableCells},
      {"a heading underline is no delimiter", "Title\n---\n" + repeat("x\n", 30000), 0, std::nullopt},
      {"an ordinary table", "| Owner | Task |\n| --- | :-: |\n| Ann | Budget |\n| Bo | Plan |\n", 8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MarkdownCost cost = markdownCost(c.text);
    EXPECT_EQ(cost.tableCells, c.cells);
    EXPECT_EQ(markdownLimitHit(cost), c.limit);
  }
}

TEST(MarkdownBudget, EachBoundIsNamed) {
  struct Case {
    std::string text;
    MarkdownLimit limit;
    const char* words;
  };
  // The page size case is a short text with a large result: a link target of over 2,000 characters
  // is used 20,000 times, so some 62 KB of source would render to about 40 MB.
  const Case cases[] = {
      {std::string(300 * 1024, 'a'), MarkdownLimit::size, "at most 256 KB"},
      {"- > " + wideTable(200, 200, "\n> "), MarkdownLimit::tableCells, "tables of at most 20000 cells"},
      {"[a]: https://example.com/" + std::string(2000, 'x') + "\n\n" + repeat("[a]", 20000), MarkdownLimit::pageSize,
       "pages of at most 4 MB"},
      {repeat("> ", 40) + "a", MarkdownLimit::nesting, "at most 32 levels of quotes and lists"},
      {"|a|\n|-|\n" + std::string(1200, '|'), MarkdownLimit::linePipes, "at most 1000 table cells on a line"},
  };
  for (const Case& c : cases) {
    const CheckedMarkdown checked = checkMarkdown(c.text);
    // An ASSERT, because the next line dereferences the optional and must not be reached when no
    // limit was hit.
    ASSERT_EQ(checked.limit, c.limit) << c.words;
    EXPECT_EQ(markdownLimitText(*checked.limit), c.words);
  }
  MarkdownBounds tight;
  tight.maxNesting = 2;
  EXPECT_EQ(checkMarkdown("> > > a", tight).limit, MarkdownLimit::nesting);
  // The message takes its number from the bounds passed in, so the same bounds must go to the
  // check and to the text.
  EXPECT_EQ(markdownLimitText(MarkdownLimit::nesting, tight), "at most 2 levels of quotes and lists");
}

}  // namespace
}  // namespace tess

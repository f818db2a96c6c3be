#pragma once
// What reading one Markdown text may cost, reckoned from its text before a parser sees it.
// Every place that renders Markdown (the back end's web pages, the app's Markdown views, its
// editor, its exports) checks a text here first and shows it as plain text, or names the limit,
// when it passes one.
//
// The parser (GitHub-flavoured CommonMark) ends lines at "\n", "\r\n" and a lone "\r"; the text is
// counted with its line endings made "\n" first, and that text is the one to parse. Its costly
// shapes are:
// - tables: every row is padded to the header's width, so a wide header over many short rows makes
//   millions of cells; and each row is split at every pipe before the cells past that width are
//   dropped, at a cost that grows with the square of the row's pipes (a row of 64,000 pipes takes
//   ten seconds or more), whether or not the line turns out to be in a table;
// - link references: each use repeats the reference's target;
// - nesting: every line is matched against each block (quote, list item) it sits in, so a line that
//   opens thousands of them, followed by lines that continue its paragraph lazily, costs
//   depth × lines.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

struct MarkdownBounds {
  std::size_t maxBytes = 256 * 1024;
  std::size_t maxTableCells = 20'000;
  std::size_t maxPageBytes = 4 * 1024 * 1024;  // the rendered page, estimated from the text
  std::size_t maxNesting = 32;                 // quotes and list items one inside the other
  std::size_t maxLinePipes = 1000;             // pipes on one line: the cells of a table row
};

struct MarkdownCost {
  std::size_t bytes = 0;
  std::size_t tableCells = 0;  // each row counted at its width or its pipes, whichever is more
  std::size_t pageBytes = 0;
  std::size_t nesting = 0;     // an upper bound of the deepest quotes and list items
  std::size_t linePipes = 0;   // the most pipes on one line
};

enum class MarkdownLimit { size, tableCells, pageSize, nesting, linePipes };

// The text with "\r\n" and a lone "\r" as "\n".
std::string withNewlineEndings(std::string_view text);

// The cost of `markdown`, its line endings made "\n" first.
MarkdownCost markdownCost(std::string_view markdown);

// The first bound `cost` passes, in the order size, table cells, page size, nesting, pipes on a line.
std::optional<MarkdownLimit> markdownLimitHit(const MarkdownCost& cost, const MarkdownBounds& bounds = {});

// The bound in words, for a line that names it: "at most 256 KB", "tables of at most 20000 cells",
// "pages of at most 4 MB", "at most 32 levels of quotes and lists", "at most 1000 table cells on a
// line".
std::string markdownLimitText(MarkdownLimit limit, const MarkdownBounds& bounds = {});

// A text ready for the parser: its line endings made "\n", and the bound it passes, if any (then
// show `text` as plain text, or a line naming the limit, instead of parsing it).
struct CheckedMarkdown {
  std::string text;
  std::optional<MarkdownLimit> limit;
};
CheckedMarkdown checkMarkdown(std::string_view markdown, const MarkdownBounds& bounds = {});

}  // namespace tess

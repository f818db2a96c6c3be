#include "tess/runtime/markdown_budget.hpp"

#include <algorithm>
#include <vector>

namespace tess {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The marks at a line's start that open or continue a quote or a list item: ">", "-", "*", "+"
// or "1." / "1)" (up to nine digits) followed by a blank or the line's end. `markers` counts
// them, `spaceColumns` the columns of indentation among them (tabs to the next stop of four, less
// the one blank that belongs to each mark), with which a line may continue list items opened on
// the lines before; `rest` is what follows them.
struct ContainerPrefix {
  std::size_t markers = 0;
  std::size_t spaceColumns = 0;
  std::string_view rest;
};

ContainerPrefix containerPrefix(std::string_view line) {
  ContainerPrefix p;
  std::size_t i = 0, column = 0;
  bool afterMarker = false;
  for (;;) {
    while (i < line.size() && isBlank(line[i])) {
      const std::size_t width = line[i] == '\t' ? 4 - column % 4 : 1;
      column += width;
      p.spaceColumns += width - (afterMarker ? 1 : 0);
      afterMarker = false;
      ++i;
    }
    afterMarker = false;
    if (i == line.size()) break;
    const char c = line[i];
    const auto endsMarker = [&](std::size_t at) { return at == line.size() || isBlank(line[at]); };
    std::size_t width = 0;
    if (c == '>') {
      width = 1;
    } else if ((c == '-' || c == '*' || c == '+') && endsMarker(i + 1)) {
      width = 1;
    } else {
      std::size_t digits = 0;
      while (i + digits < line.size() && digits < 10 && isDigit(line[i + digits])) ++digits;
      if (digits >= 1 && digits <= 9 && i + digits < line.size() && (line[i + digits] == '.' || line[i + digits] == ')') &&
          endsMarker(i + digits + 1))
        width = digits + 1;
    }
    if (width == 0) break;
    ++p.markers;
    i += width;
    column += width;
    afterMarker = true;
  }
  p.rest = line.substr(i);
  return p;
}

std::string_view trimmed(std::string_view s) {
  const std::size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(" \t") - start + 1);
}

// A table's delimiter row ("| --- | :-: |"): only pipes, dashes, colons and blanks (vertical tabs
// and form feeds too), with a dash and something more than dashes and spaces (a row of those alone
// underlines a heading, or is a rule or a list item). Its width: its pipes and one, less a leading
// and a trailing pipe; 0 for other lines.
std::size_t delimiterRowWidth(std::string_view row) {
  const std::size_t start = row.find_first_not_of(" \t\v\f");
  if (start == std::string_view::npos) return 0;
  row = row.substr(start, row.find_last_not_of(" \t\v\f") - start + 1);
  if (row.find('-') == std::string_view::npos || row.find_first_not_of("|-: \t\v\f") != std::string_view::npos ||
      row.find_first_not_of("- \t") == std::string_view::npos)
    return 0;
  return static_cast<std::size_t>(std::count(row.begin(), row.end(), '|')) + 1 - (row.front() == '|') -
         (row.size() > 1 && row.back() == '|');
}

std::size_t pipes(std::string_view line) { return static_cast<std::size_t>(std::count(line.begin(), line.end(), '|')); }

// The cells a row is split into: its pipes and one, less a leading and a trailing pipe.
std::size_t rowCells(std::string_view row) {
  row = trimmed(row);
  if (row.empty()) return 1;
  return pipes(row) + 1 - (row.front() == '|') - (row.size() > 1 && row.back() == '|');
}

}  // namespace

std::string withNewlineEndings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

MarkdownCost markdownCost(std::string_view input) {
  const std::string markdown = input.find('\r') == std::string_view::npos ? std::string() : withNewlineEndings(input);
  const std::string_view text = input.find('\r') == std::string_view::npos ? input : std::string_view(markdown);
  MarkdownCost cost;
  cost.bytes = text.size();

  struct Line {
    std::string_view raw;
    ContainerPrefix prefix;
  };
  std::vector<Line> lines;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view raw = text.substr(at, nl - at);
    lines.push_back(Line{raw, containerPrefix(raw)});
    at = nl + 1;
  }

  // Nesting: a line sits in the quotes and list items its marks open or continue, and in as many
  // of the list items already open as its indentation reaches (each takes two columns at least).
  // `open` bounds what the lines so far left open: only a line of plain text at the margin after
  // an empty line is sure to close them all. Lines that continue a paragraph lazily add nothing,
  // but each costs what is open, which is never more than the deepest line.
  std::size_t open = 0;
  bool afterEmpty = true;
  for (const Line& line : lines) {
    if (line.prefix.markers == 0 && trimmed(line.raw).empty()) {
      afterEmpty = true;
      continue;
    }
    const std::size_t depth = std::min(line.prefix.spaceColumns / 2, open) + line.prefix.markers;
    cost.nesting = std::max(cost.nesting, depth);
    open = line.prefix.markers == 0 && line.prefix.spaceColumns == 0 && afterEmpty ? 0 : std::max(open, depth);
    afterEmpty = false;
  }

  // Tables, wherever they sit (in a list or a quote too), and link references.
  std::size_t longestReference = 0, brackets = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view rest = trimmed(lines[i].prefix.rest);
    brackets += static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '['));
    if (!rest.empty() && rest[0] == '[' && rest.find("]:") != std::string_view::npos)
      longestReference = std::max(longestReference, rest.size());
    if (i == 0) continue;
    // A row that reads as list marks followed by a delimiter row ("- | -") is counted both ways.
    const std::size_t width = std::max(delimiterRowWidth(rest), delimiterRowWidth(lines[i].raw));
    if (width == 0) continue;
    // The header above, the delimiter row and every row until the table's first empty line: each
    // is padded to the delimiter row's width, and split at each of its pipes first (the cells past
    // the width are then dropped).
    cost.tableCells += std::max(width, rowCells(lines[i - 1].prefix.rest)) + width;
    while (i + 1 < lines.size() && !trimmed(lines[i + 1].prefix.rest).empty())
      cost.tableCells += std::max(width, rowCells(lines[++i].prefix.rest));
  }
  // Splitting one row costs the square of its pipes, and the parser may read any line as a row.
  for (const Line& line : lines) cost.linePipes = std::max(cost.linePipes, pipes(line.raw));
  // Rendering escapes and wraps at most about tenfold; each reference use may repeat the longest target.
  cost.pageBytes = text.size() * 10 + cost.tableCells * 24 + brackets * longestReference;
  return cost;
}

std::optional<MarkdownLimit> markdownLimitHit(const MarkdownCost& cost, const MarkdownBounds& bounds) {
  if (cost.bytes > bounds.maxBytes) return MarkdownLimit::size;
  if (cost.tableCells > bounds.maxTableCells) return MarkdownLimit::tableCells;
  if (cost.pageBytes > bounds.maxPageBytes) return MarkdownLimit::pageSize;
  if (cost.nesting > bounds.maxNesting) return MarkdownLimit::nesting;
  if (cost.linePipes > bounds.maxLinePipes) return MarkdownLimit::linePipes;
  return std::nullopt;
}

std::string markdownLimitText(MarkdownLimit limit, const MarkdownBounds& bounds) {
  switch (limit) {
    case MarkdownLimit::size: return "at most " + std::to_string(bounds.maxBytes / 1024) + " KB";
    case MarkdownLimit::tableCells: return "tables of at most " + std::to_string(bounds.maxTableCells) + " cells";
    case MarkdownLimit::pageSize: return "pages of at most " + std::to_string(bounds.maxPageBytes >> 20) + " MB";
    case MarkdownLimit::nesting: return "at most " + std::to_string(bounds.maxNesting) + " levels of quotes and lists";
    case MarkdownLimit::linePipes: return "at most " + std::to_string(bounds.maxLinePipes) + " table cells on a line";
  }
  return {};
}

CheckedMarkdown checkMarkdown(std::string_view markdown, const MarkdownBounds& bounds) {
  CheckedMarkdown checked{withNewlineEndings(markdown), std::nullopt};
  checked.limit = markdownLimitHit(markdownCost(checked.text), bounds);
  return checked;
}

}  // namespace tess

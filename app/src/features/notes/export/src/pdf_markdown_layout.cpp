// Markdown as page blocks: how each construct looks in an exported PDF.
#include <algorithm>
#include <charconv>

#include "export_markdown_tree.hpp"
#include "pdf_blocks.hpp"

namespace tess::app::pdf {

namespace {

using exportdoc::MdNode;

constexpr std::uint32_t kPdfLinkColor = 0x2196F3;
constexpr std::uint32_t kPdfInlineCodeColor = 0xF44336;
constexpr std::uint32_t kPdfCodeBackground = 0xEEEEEE;

// The style in force at one point of the inline tree. pdfLayoutInlineSpans copies it for each
// element, so a change reaches the element's children but not its siblings.
struct PdfInlineFlags {
  bool bold = false;
  double fontSize = 12;
  bool italic = false;
  std::optional<std::string> link;
  bool strike = false;
};

// Guarantees a digit from 1 to 6 in the second place, which pdfLayoutHeading uses as a table index
// without checking again. The digit test also keeps "hr" out.
bool pdfLayoutIsHeading(const std::string& tag) {
  return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

// Lists and paragraphs are not covered here; pdfLayoutListItem tests for those tags itself.
bool pdfLayoutIsBlockTag(const std::string& tag) {
  return pdfLayoutIsHeading(tag) || tag == "blockquote" || tag == "pre" || tag == "hr" || tag == "table";
}

// Inside a link the text gets the link colour and underline either way. The address is attached
// only when withLinkAnnotation is set, so line breaks and image descriptions look like the link
// but do not carry it.
PdfSpan pdfLayoutTextSpan(const std::string& text, const PdfInlineFlags& flags, bool withLinkAnnotation) {
  PdfSpan span;
  span.text = text;
  span.fontSize = flags.fontSize;
  span.bold = flags.bold;
  span.italic = flags.italic;
  span.strike = flags.strike;
  if (flags.link) {
    span.color = kPdfLinkColor;
    span.underline = true;
    if (withLinkAnnotation) span.link = flags.link;
  }
  return span;
}

// Flattens nested inline elements into a flat run of spans in reading order, adding up the styles
// on the way down. "**a *b***" gives "a " in bold and "b" in bold italic. Tags without a case of
// their own pass their children through with the style unchanged.
void pdfLayoutInlineSpans(const std::vector<MdNode>& nodes, const PdfInlineFlags& flags, std::vector<PdfSpan>& out) {
  for (const MdNode& node : nodes) {
    if (node.isText) {
      if (!node.text.empty()) out.push_back(pdfLayoutTextSpan(node.text, flags, true));
      continue;
    }
    const std::string& tag = node.tag;
    PdfInlineFlags inner = flags;
    if (tag == "strong") {
      inner.bold = true;
    } else if (tag == "em") {
      inner.italic = true;
    } else if (tag == "del") {
      inner.strike = true;
    } else if (tag == "a") {
      if (const std::string* href = node.attribute("href")) inner.link = *href;
    } else if (tag == "code") {
      // Built from scratch rather than through pdfLayoutTextSpan, so bold, italic and strike from
      // outside do not apply and the code colour replaces the link colour. The link address is
      // kept.
      PdfSpan span;
      for (const MdNode& child : node.children) span.text += child.textContent();
      span.monospace = true;
      span.color = kPdfInlineCodeColor;
      span.background = kPdfCodeBackground;
      // Code in 12-point text is set at 11, and code in a larger heading, say at 24, is set at 12.
      span.fontSize = flags.fontSize > 12 ? 12 : 11;
      span.link = flags.link;
      out.push_back(std::move(span));
      continue;
    } else if (tag == "br") {
      out.push_back(pdfLayoutTextSpan("\n", flags, false));
      continue;
    } else if (tag == "img") {
      const std::string* alt = node.attribute("alt");
      if (alt && !alt->empty()) out.push_back(pdfLayoutTextSpan(*alt, flags, false));
      continue;
    }
    pdfLayoutInlineSpans(node.children, inner, out);
  }
}

// No spans means no block at all, which lets callers leave out the space that would follow it.
std::optional<PdfBlock> pdfLayoutRichText(std::vector<PdfSpan> spans) {
  if (spans.empty()) return std::nullopt;
  PdfBlock block;
  block.kind = PdfBlockKind::richText;
  block.spans = std::move(spans);
  return block;
}

std::optional<PdfBlock> pdfLayoutParagraph(const std::vector<MdNode>& nodes) {
  std::vector<PdfSpan> spans;
  pdfLayoutInlineSpans(nodes, PdfInlineFlags{}, spans);
  return pdfLayoutRichText(std::move(spans));
}

std::vector<PdfBlock> pdfLayoutCompose(const std::vector<MdNode>& nodes);
std::optional<PdfBlock> pdfLayoutConvert(const MdNode& node, int depth);

// Expects a tag accepted by pdfLayoutIsHeading. Tags count from 1 and block levels from 0: "h1"
// takes sizes[0], 24 points, and becomes level 0; "h6" takes 12 points and becomes level 5. Unlike
// a paragraph, a heading without text still yields a block.
PdfBlock pdfLayoutHeading(const MdNode& node) {
  static const double sizes[] = {24, 20, 16, 14, 13, 12};
  const int level = node.tag[1] - '0';
  PdfInlineFlags flags;
  flags.bold = true;
  flags.fontSize = sizes[level - 1];
  PdfBlock block;
  block.kind = PdfBlockKind::heading;
  block.level = std::clamp(level - 1, 0, 5);
  block.fontSize = flags.fontSize;
  block.bold = true;
  pdfLayoutInlineSpans(node.children, flags, block.spans);
  return block;
}

// An item can mix loose inline nodes with blocks. Neighbouring inline nodes are gathered into one
// paragraph, and that paragraph is written out before the next block so the source order holds:
// the text "a" followed by a nested ul gives a paragraph and then a column.
PdfBlock pdfLayoutListItem(const MdNode& item, int depth, std::string marker) {
  PdfBlock row;
  row.kind = PdfBlockKind::listItem;
  row.marker = std::move(marker);
  std::vector<MdNode> collected;
  auto flush = [&] {
    if (collected.empty()) return;
    if (auto p = pdfLayoutParagraph(collected)) row.children.push_back(std::move(*p));
    collected.clear();
  };
  for (const MdNode& child : item.children) {
    if (child.isText || (child.tag != "ul" && child.tag != "ol" && child.tag != "p" && !pdfLayoutIsBlockTag(child.tag))) {
      collected.push_back(child);
    } else if (child.tag == "p") {
      flush();
      if (auto p = pdfLayoutParagraph(child.children)) row.children.push_back(std::move(*p));
    } else {
      flush();
      // The raised depth is what makes a nested list indent itself in pdfLayoutList.
      if (auto block = pdfLayoutConvert(child, depth + 1)) row.children.push_back(std::move(*block));
    }
  }
  // Inline nodes after the last block, or an item made of inline nodes only, are still waiting at
  // this point.
  flush();
  return row;
}

PdfBlock pdfLayoutList(const MdNode& list, int depth) {
  const bool ordered = list.tag == "ol";
  // The start value counts only if the whole string is a number that fits an int; otherwise
  // numbering begins at 1. With start="3" the markers run "3.", "4." and so on.
  int number = 1;
  if (const std::string* start = list.attribute("start")) {
    int parsed = 0;
    const auto [end, ec] = std::from_chars(start->data(), start->data() + start->size(), parsed);
    if (ec == std::errc() && end == start->data() + start->size()) number = parsed;
  }
  PdfBlock column;
  column.kind = PdfBlockKind::column;
  // Only nested lists are indented. Each one sits inside its parent's item, so a fixed step per
  // level is enough.
  column.indent = depth > 0 ? 16 : 0;
  for (const MdNode& item : list.children) {
    if (item.isText || item.tag != "li") continue;
    // The number moves on only for real li elements of an ordered list; nodes skipped above use
    // none up.
    column.children.push_back(pdfLayoutListItem(item, depth, ordered ? std::to_string(number++) + "." : "\xE2\x80\xA2"));
    column.children.push_back(pdfSpacer(4));
  }
  // A spacer follows each item, so the last child is always the one to drop.
  if (!column.children.empty()) column.children.pop_back();
  return column;
}

// Cells are reduced to trimmed plain text, so bold, links and other inline styles do not reach the
// table block.
PdfBlock pdfLayoutTable(const MdNode& table) {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  for (const MdNode& section : table.children) {
    if (section.isText) continue;
    for (const MdNode& tr : section.children) {
      if (tr.isText || tr.tag != "tr") continue;
      std::vector<std::string> cells;
      for (const MdNode& cell : tr.children) {
        if (!cell.isText) cells.push_back(exportdoc::trimText(cell.textContent()));
      }
      if (section.tag == "thead") {
        header.insert(header.end(), cells.begin(), cells.end());
      } else {
        rows.push_back(std::move(cells));
      }
    }
  }
  // The header sets the number of columns, so without one the first body row is moved up to take
  // its place.
  if (header.empty() && !rows.empty()) {
    header = std::move(rows.front());
    rows.erase(rows.begin());
  }
  PdfBlock block;
  if (header.empty()) return block;  // nothing to show: an empty block
  block.kind = PdfBlockKind::table;
  // Every row must be as wide as the header. With three header cells, a row of two gains an empty
  // third, and a row of four loses its last.
  for (auto& row : rows) row.resize(header.size());
  block.header = std::move(header);
  block.rows = std::move(rows);
  return block;
}

// Gives the block for one node, or nothing when there is nothing to show. The depth matters only
// to lists: pdfLayoutCompose passes 0 and list items pass their own depth plus one.
std::optional<PdfBlock> pdfLayoutConvert(const MdNode& node, int depth) {
  if (node.isText) {
    // White space between blocks would otherwise become a paragraph with its own space after it.
    if (exportdoc::trimText(node.text).empty()) return std::nullopt;
    return pdfLayoutParagraph({node});
  }
  const std::string& tag = node.tag;
  if (pdfLayoutIsHeading(tag)) return pdfLayoutHeading(node);
  if (tag == "p") return pdfLayoutParagraph(node.children);
  if (tag == "hr") {
    PdfBlock block;
    block.kind = PdfBlockKind::divider;
    return block;
  }
  if (tag == "blockquote") {
    PdfBlock block;
    block.kind = PdfBlockKind::quoteBox;
    // Composing starts again at depth 0, so a list directly inside a quote is not indented, even
    // if the quote itself sits in a list item.
    block.children = pdfLayoutCompose(node.children);
    return block;
  }
  if (tag == "pre") {
    PdfBlock block;
    block.kind = PdfBlockKind::codeBox;
    // The code text normally ends with a line break, which is cut here; indentation at the start
    // stays.
    block.text = exportdoc::trimTextEnd(node.textContent());
    return block;
  }
  if (tag == "ul" || tag == "ol") return pdfLayoutList(node, depth);
  if (tag == "table") return pdfLayoutTable(node);
  // Elements with no rule of their own become a plain column of their children. Those without
  // children, such as an img, go on to the inline path below, which can still show the alt text.
  if (!node.children.empty()) {
    PdfBlock column;
    column.kind = PdfBlockKind::column;
    column.children = pdfLayoutCompose(node.children);
    if (column.children.empty()) return std::nullopt;
    return column;
  }
  return pdfLayoutParagraph({node});
}

double pdfLayoutSpaceAfter(const MdNode& node) {
  if (node.isText) return 6;
  if (pdfLayoutIsHeading(node.tag)) return 12;
  if (node.tag == "hr") return 10;
  if (node.tag == "ul" || node.tag == "ol") return 4;
  return 6;
}

// A space is added only after nodes that gave a block, so skipped nodes leave no double gap. The
// last space is removed, so a quote or column ends with its content: a heading and a paragraph
// give heading, 12 points of space, paragraph.
std::vector<PdfBlock> pdfLayoutCompose(const std::vector<MdNode>& nodes) {
  std::vector<PdfBlock> out;
  for (const MdNode& node : nodes) {
    if (auto block = pdfLayoutConvert(node, 0)) {
      out.push_back(std::move(*block));
      out.push_back(pdfSpacer(pdfLayoutSpaceAfter(node)));
    }
  }
  if (!out.empty() && out.back().kind == PdfBlockKind::spacer) out.pop_back();
  return out;
}

}  // namespace

PdfBlock pdfSpacer(double height) {
  PdfBlock block;
  block.kind = PdfBlockKind::spacer;
  block.height = height;
  return block;
}

std::vector<PdfBlock> markdownPdfBlocks(const std::string& markdown) {
  // Breaks are hardened in the source first because the parser is what turns them into br
  // elements, which then become line breaks in the spans.
  return pdfLayoutCompose(exportdoc::parseMarkdownTree(exportdoc::hardenSingleLineBreaks(markdown)));
}

std::vector<PdfBlock> plainTextPdfBlocks(const std::string& text) {
  std::vector<PdfBlock> out;
  std::size_t from = 0;
  // For "a\n\nb" the first pass takes "a" and sets from to 3; the second finds no separator, takes
  // "b" and stops. An empty text runs once and adds nothing.
  while (from <= text.size()) {
    std::size_t at = text.find("\n\n", from);
    if (at == std::string::npos) at = text.size();
    std::string part = text.substr(from, at - from);
    // Trimming serves only as the blank test; the part is stored as typed, with its single line
    // breaks and leading spaces.
    if (!exportdoc::trimText(part).empty()) {
      PdfBlock block;
      block.kind = PdfBlockKind::richText;
      block.justify = true;
      block.fontSize = 14;
      block.marginBottom = 14.17;
      PdfSpan span;
      span.text = std::move(part);
      span.fontSize = 14;
      block.spans.push_back(std::move(span));
      out.push_back(std::move(block));
      // Every paragraph keeps its space here, the last one included, unlike in pdfLayoutCompose.
      out.push_back(pdfSpacer(10));
    }
    if (at == text.size()) break;
    from = at + 2;
  }
  return out;
}

// The level is that of an "h1", but the size is 20 where pdfLayoutHeading would use 24. An empty
// title still gives the heading block, without spans, and the space after it.
std::vector<PdfBlock> titlePdfBlocks(const std::string& title) {
  PdfBlock heading;
  heading.kind = PdfBlockKind::heading;
  heading.level = 0;
  heading.fontSize = 20;
  heading.bold = true;
  if (!title.empty()) {
    PdfSpan span;
    span.text = title;
    span.fontSize = 20;
    span.bold = true;
    heading.spans.push_back(std::move(span));
  }
  return {std::move(heading), pdfSpacer(20)};
}

}  // namespace tess::app::pdf

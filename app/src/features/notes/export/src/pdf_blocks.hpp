#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::app::pdf {

// A run of text with one style. Sizes are in points, colours 0xRRGGBB.
struct PdfSpan {
  std::string text;
  double fontSize = 12;
  bool bold = false;
  bool italic = false;
  bool monospace = false;
  bool strike = false;
  bool underline = false;
  std::optional<std::uint32_t> color;
  std::optional<std::uint32_t> background;
  std::optional<std::string> link;  // the address the text opens
  bool operator==(const PdfSpan&) const = default;
};

enum class PdfBlockKind {
  richText,  // wrapping text of spans, aligned to the start (or justified)
  heading,   // heading element: level 0 and 1 with a rule under the text
  divider,   // 16 points high, a 1-point line across its middle
  spacer,    // vertical space
  codeBox,   // monospace text on a grey rounded box with 8 points of inner space
  quoteBox,  // children beside a 3-point rule along the start edge
  column,    // children one below the other, indented at the start
  listItem,  // marker beside a column of children
  table,     // equal columns, header row repeated on every page
  empty,     // takes no room
};

struct PdfBlock {
  PdfBlockKind kind = PdfBlockKind::empty;
  std::vector<PdfSpan> spans;        // richText, heading
  bool justify = false;              // richText
  double fontSize = 12;              // richText, heading: the base style's size
  bool bold = false;                 // richText, heading: the base style's weight
  double marginBottom = 0;           // richText
  int level = 0;                     // heading: 0..5
  double height = 0;                 // spacer
  std::string text;                  // codeBox
  std::string marker;                // listItem
  double indent = 0;                 // column
  std::vector<PdfBlock> children;    // quoteBox, column, listItem
  std::vector<std::string> header;   // table
  std::vector<std::vector<std::string>> rows;  // table
};

PdfBlock pdfSpacer(double height);

// The blocks of a Markdown text (already sanitised): headings, paragraphs, lists, tables, code,
// quotes, rules, with their spaces.
std::vector<PdfBlock> markdownPdfBlocks(const std::string& markdown);
// The blocks of a plain text: a justified 14-point paragraph for every non-blank part between
// blank lines.
std::vector<PdfBlock> plainTextPdfBlocks(const std::string& text);
// The document title: a 20-point bold level-0 heading and 20 points of space.
std::vector<PdfBlock> titlePdfBlocks(const std::string& title);

// What the page writer needs of one document.
struct PdfPageJob {
  std::vector<PdfBlock> blocks;
  double pageWidth = 0;
  double pageHeight = 0;
  double margin = 32;
  bool rightToLeft = false;
  std::string regularFamily;  // font family of the text; bold text uses its bold face
  std::optional<std::string> languageCode;
};

// Lays the blocks out over as many pages as they need and returns the PDF bytes. Fails when the
// fonts are missing or a block cannot be split and is taller than a page.
std::string writePdfPages(const PdfPageJob& job);

}  // namespace tess::app::pdf

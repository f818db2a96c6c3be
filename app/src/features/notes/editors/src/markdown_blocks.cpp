/*
 * Cuts Markdown into its top-level blocks, marks tables and raw HTML blocks as not editable, and
 * joins blocks back into one text. The parser is used only to find where blocks start and what
 * type they are; their text is copied from the source lines, so a block nobody edits keeps its
 * wording. Joining puts one blank line between blocks, whatever stood there before.
 */
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>

#include "tess/app/features/notes/editors/note_editors.hpp"

namespace tess::app {

namespace {

struct EditorParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct EditorNodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

std::vector<std::string_view> sourceLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The <= lets text that ends in a newline yield a last empty line: "a\n" gives "a" and "". The
  // views point into the text, which has to outlive them.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string trimBlankLines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Only newlines go from the front: leading spaces can be the indentation of a code block.
  std::size_t lead = 0;
  while (lead < text.size() && text[lead] == '\n') ++lead;
  return text.substr(lead);
}

}  // namespace

std::vector<MarkdownBlock> splitMarkdownBlocks(std::string_view markdown) {
  static std::once_flag registered;
  // The lookup by name below finds an extension only once it is registered.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, EditorParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (const char* name : {"table", "strikethrough", "tasklist", "autolink"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, EditorNodeFree> document(cmark_parser_finish(parser.get()));
  const auto lines = sourceLines(markdown);
  std::vector<MarkdownBlock> blocks;
  int nextLine = 1;  // the first source line not yet in a block
  for (cmark_node* node = cmark_node_first_child(document.get()); node; node = cmark_node_next(node)) {
    // A block runs from its start line to the line before the next block, so nothing between
    // blocks (link definitions, stray lines) is lost.
    const int start = std::min(nextLine, cmark_node_get_start_line(node));
    cmark_node* next = cmark_node_next(node);
    const int end = next ? cmark_node_get_start_line(next) - 1 : static_cast<int>(lines.size());
    std::string source;
    for (int l = start; l <= end && l <= static_cast<int>(lines.size()); ++l) {
      if (!source.empty() || l > start) source += '\n';
      source += lines[static_cast<std::size_t>(l - 1)];
    }
    nextLine = end + 1;
    const std::string type = cmark_node_get_type_string(node);
    MarkdownBlock block{.source = trimBlankLines(source), .editable = type != "table" && type != "html_block"};
    if (!block.source.empty()) blocks.push_back(std::move(block));
  }
  return blocks;
}

std::string joinMarkdownBlocks(const std::vector<MarkdownBlock>& blocks) {
  std::string out;
  for (const MarkdownBlock& b : blocks) {
    const std::string text = trimBlankLines(b.source);
    // Blocks emptied by an edit leave no gap: "a", "", "b" joins to "a", one blank line, "b".
    if (text.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

}  // namespace tess::app

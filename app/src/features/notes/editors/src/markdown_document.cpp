/*
 * Converts a note's Markdown to a line-based rich-text document and back. Reading strips object
 * replacement characters, checks the text against the Markdown bounds, parses it with cmark and
 * lets Reader walk the tree, handing line styles down through the blocks and character styles down
 * through the inlines. Writing goes line by line and looks at the neighbouring lines to decide
 * where code fences open and close, which number an item gets and where a blank line is needed.
 * Tables and raw HTML blocks at the top level bypass both conversions as embeds that hold their
 * source.
 */
#include "tess/app/features/notes/editors/markdown_document.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "tess/runtime/markdown_budget.hpp"

namespace tess::app {

using nlohmann::json;
using ui::RichLineStyle;
using ui::RichTextDocument;
using ui::RichTextEmbed;
using ui::RichTextLine;
using ui::RichTextList;
using ui::RichTextRun;
using ui::RichTextStyle;

namespace {

// Three bytes in UTF-8, the length _stripObjectReplacementChar steps over.
const std::string kObjectReplacement = "\xEF\xBF\xBC";

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

std::vector<std::string_view> sourceLines(std::string_view text) {
  // cmark counts lines from 1, so its line n is element n - 1 here.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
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
  // Spaces at the front stay, since they can be meaningful indentation.
  std::size_t lead = 0;
  while (lead < text.size() && text[lead] == '\n') ++lead;
  return text.substr(lead);
}

// Builds the document from the parse tree, one line per paragraph, heading, list item paragraph or
// code line.
class Reader {
 public:
  // All the work happens here. The lines are views into the source, so the source has to live as
  // long as the Reader.
  Reader(std::string_view source, cmark_node* document) : lines_(sourceLines(source)) {
    for (cmark_node* n = cmark_node_first_child(document); n; n = cmark_node_next(n)) topLevel(n);
    doc_.normalize();
  }
  // Moves the document out, so it can be called only once.
  RichTextDocument take() { return std::move(doc_); }

 private:
  void topLevel(cmark_node* n) {
    const std::string type = cmark_node_get_type_string(n);
    if (type == "table" || type == "html_block") {
      // Kept as written: from its first line to the line before the next block, so nothing
      // between blocks (link definitions, stray lines) is lost.
      const int start = std::min(nextLine_, cmark_node_get_start_line(n));
      cmark_node* next = cmark_node_next(n);
      const int end = next ? cmark_node_get_start_line(next) - 1 : static_cast<int>(lines_.size());
      std::string source;
      for (int l = start; l <= end && l <= static_cast<int>(lines_.size()); ++l) {
        if (l > start) source += '\n';
        source += lines_[static_cast<std::size_t>(l - 1)];
      }
      source = trimBlankLines(source);
      if (!source.empty()) embed({"markdown", source});
    } else {
      block(n, {});
    }
    if (cmark_node* next = cmark_node_next(n)) nextLine_ = cmark_node_get_start_line(next);
  }

  // The style is passed by value: what a list or quote sets reaches its own children and not its
  // siblings.
  void block(cmark_node* n, RichLineStyle style) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        open(style);
        inlines(n, {});
        close();
        break;
      case CMARK_NODE_HEADING: {
        const int level = cmark_node_get_heading_level(n);
        RichLineStyle s = style;
        // Levels 1 to 3 replace the surrounding style, so a heading inside a list is no longer an
        // item. Deeper levels become ordinary lines in the surrounding style.
        if (level <= 3) s = RichLineStyle{.header = level};
        open(s);
        inlines(n, {});
        close();
        break;
      }
      case CMARK_NODE_LIST: {
        const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        // An outermost list has indent 0, and a list inside an item has its parent's plus one. A
        // quote in between does not reset this, as it keeps the list style.
        const int indent = style.list == RichTextList::none ? 0 : style.indent + 1;
        for (cmark_node* item = cmark_node_first_child(n); item; item = cmark_node_next(item)) {
          RichLineStyle s = style;
          s.list = ordered ? RichTextList::ordered : RichTextList::bullet;
          s.indent = indent;
          // Each child of an item gets the item's style, so an item with two paragraphs becomes
          // two list lines.
          for (cmark_node* c = cmark_node_first_child(item); c; c = cmark_node_next(c)) block(c, s);
        }
        break;
      }
      case CMARK_NODE_BLOCK_QUOTE: {
        RichLineStyle s = style;
        s.quote = true;
        for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) block(c, s);
        break;
      }
      case CMARK_NODE_CODE_BLOCK: {
        // Starts from a blank style: code inside a list or quote is only code.
        RichLineStyle s{.codeBlock = true};
        // The language as a "language-…" class names it: what follows the class's last hyphen.
        std::string info = cmark_node_get_fence_info(n) ? cmark_node_get_fence_info(n) : "";
        // Keeps the first word of the info string: "python title=x" gives "python". With no space
        // the search returns npos and the whole string stays.
        info = info.substr(0, info.find_first_of(" \t"));
        if (!info.empty()) {
          const std::string cls = "language-" + info;
          // "c" becomes "language-c" and gives "c"; "objective-c" gives "c" too.
          s.codeLanguage = cls.substr(cls.rfind('-') + 1);
        }
        std::string code = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        // cmark ends the literal with a newline, which would otherwise add an empty last line:
        // "a\nb\n" has to give two lines, not three.
        if (!code.empty() && code.back() == '\n') code.pop_back();
        for (std::string_view l : sourceLines(code)) {
          open(s);
          text(std::string(l), {});
          close();
        }
        break;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        embed({"divider", ""});
        break;
      case CMARK_NODE_HTML_BLOCK: {
        // Inside a list or a quote: its text as plain lines.
        std::string html = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        for (std::string_view l : sourceLines(trimBlankLines(html))) {
          open(style);
          text(std::string(l), {});
          close();
        }
        break;
      }
      default:
        // The extension assigns the table type at run time, so it cannot be a case label. Tables
        // inside a list or quote arrive here; topLevel has already taken the others.
        if (std::string(cmark_node_get_type_string(n)) == "table") {
          embed({"markdown", trimBlankLines(tableSource(n))});
          break;
        }
        for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) block(c, style);
        break;
    }
  }

  std::string tableSource(cmark_node* n) {
    std::string source;
    for (int l = cmark_node_get_start_line(n); l <= cmark_node_get_end_line(n) && l <= static_cast<int>(lines_.size()); ++l) {
      std::string_view line = lines_[static_cast<std::size_t>(l - 1)];
      // Cuts off the quote or list marker in front of the row: "> | a | b |" becomes "| a | b |".
      // A line without a pipe is kept whole.
      const auto pipe = line.find('|');
      if (!source.empty()) source += '\n';
      source += pipe == std::string_view::npos ? line : line.substr(pipe);
    }
    return source;
  }

  void inlines(cmark_node* parent, RichTextStyle style) {
    for (cmark_node* n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
      switch (cmark_node_get_type(n)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
          text(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "", style);
          break;
        case CMARK_NODE_CODE: {
          RichTextStyle s = style;
          s.code = true;
          text(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "", s);
          break;
        }
        case CMARK_NODE_SOFTBREAK:
          // A line break inside a paragraph only separates words, so "a" and "b" on two source
          // lines read as "a b".
          text(" ", style);
          break;
        case CMARK_NODE_LINEBREAK: {
          // Copied first because close() moves line_ away. The new line has the same style, so a
          // hard break in a list item starts another list line.
          const RichLineStyle s = line_.style;
          close();
          open(s);
          break;
        }
        case CMARK_NODE_EMPH: {
          RichTextStyle s = style;
          s.italic = true;
          inlines(n, s);
          break;
        }
        case CMARK_NODE_STRONG: {
          RichTextStyle s = style;
          s.bold = true;
          inlines(n, s);
          break;
        }
        case CMARK_NODE_LINK: {
          RichTextStyle s = style;
          s.link = cmark_node_get_url(n) ? cmark_node_get_url(n) : "";
          inlines(n, s);
          break;
        }
        case CMARK_NODE_IMAGE: {
          // A block of its own in the document: the text around it goes on in a new line.
          const RichLineStyle s = line_.style;
          // The embed goes straight into the document, so text before it must be stored first to
          // keep the order. With no text the open line is abandoned, or a blank line would precede
          // the image.
          const bool hadText = !line_.runs.empty();
          if (hadText) close();
          else lineOpen_ = false;
          embed({"image", cmark_node_get_url(n) ? cmark_node_get_url(n) : ""});
          // Open for text that may follow: "a ![](u) b" gives a text line, the image and a second
          // text line. If nothing follows, close() drops this one.
          open(s);
          break;
        }
        default:
          inlines(n, style);
          break;
      }
    }
  }

  void open(const RichLineStyle& style) {
    // Overwrites whatever line_ held, so the previous line has to be closed or abandoned before.
    line_ = RichTextLine{{}, style, std::nullopt};
    lineOpen_ = true;
  }
  void close() {
    if (!lineOpen_) return;
    // What an image left behind in its paragraph: nothing after it is no line.
    if (line_.runs.empty() && afterEmbed_) {
      lineOpen_ = false;
      afterEmbed_ = false;
      return;
    }
    // A line without text is still stored when no embed precedes it, which keeps the blank lines
    // of a code block.
    doc_.lines.push_back(std::move(line_));
    lineOpen_ = false;
    afterEmbed_ = false;
  }
  void text(const std::string& t, const RichTextStyle& style) {
    // Leaves before afterEmbed_ is cleared, so an empty piece after an image does not count as
    // text.
    if (t.empty()) return;
    line_.runs.push_back({t, style});
    afterEmbed_ = false;
  }
  void embed(RichTextEmbed e) {
    RichTextLine l;
    l.embed = std::move(e);
    doc_.lines.push_back(std::move(l));
    afterEmbed_ = true;
  }

  std::vector<std::string_view> lines_;
  int nextLine_ = 1;
  RichTextDocument doc_;
  RichTextLine line_;
  bool lineOpen_ = false;
  // Set by an embed and cleared by the next text or closed line.
  bool afterEmbed_ = false;
};

// ---- writing ----

const std::string kEscaped = "\\`*_{}[]()#+-.!><";

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Escapes wherever the character stands, so that "1. a*b" becomes "1\. a\*b" and cannot turn
    // into a list item or emphasis. Working byte by byte is fine, as UTF-8 never uses ASCII values
    // inside a longer character.
    if (kEscaped.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// One inline style of a piece; a link is its address.
struct Mark {
  int kind;  // 0 italic, 1 bold, 2 strike-through, 3 inline code, 4 link
  std::string link;
  // The address takes part, so adjacent links to different addresses are closed and opened
  // separately.
  bool operator==(const Mark&) const = default;
};

// Listed in order of kind, which is also the order that breaks ties when inlineText sorts.
std::vector<Mark> marksOf(const RichTextStyle& s) {
  std::vector<Mark> m;
  if (s.italic) m.push_back({0, ""});
  if (s.bold) m.push_back({1, ""});
  if (s.strike) m.push_back({2, ""});
  if (s.code) m.push_back({3, ""});
  if (!s.link.empty()) m.push_back({4, s.link});
  return m;
}

std::string opening(const Mark& m) {
  static const char* open[] = {"_", "**", "~~", "`", "["};
  return open[m.kind];
}
std::string closing(const Mark& m) {
  // The link's slot is only a filler: its closing needs the address and is built below.
  static const char* close[] = {"_", "**", "~~", "`", ""};
  return m.kind == 4 ? "](" + m.link + ")" : close[m.kind];
}

// A line's pieces with their styles: a style that runs over adjacent pieces is opened once; on
// one piece the styles carried by more pieces of the line open first, and close last.
std::string inlineText(const RichTextLine& line, bool inCodeBlock) {
  // Markdown is not interpreted inside a fence, so neither marks nor escapes belong there.
  if (inCodeBlock) return line.text();
  int count[5] = {};
  for (const RichTextRun& r : line.runs)
    for (const Mark& m : marksOf(r.style)) ++count[m.kind];
  std::string out;
  std::vector<Mark> stack;
  for (const RichTextRun& r : line.runs) {
    const std::vector<Mark> want = marksOf(r.style);
    auto wanted = [&](const Mark& m) { return std::find(want.begin(), want.end(), m) != want.end(); };
    // Marks have to nest, so everything above the first unwanted one closes, even if still wanted,
    // and is opened again. Bold "a", bold italic "b", italic "c" gives **a_b_**_c_.
    std::size_t keep = 0;
    while (keep < stack.size() && wanted(stack[keep])) ++keep;
    while (stack.size() > keep) {
      out += closing(stack.back());
      stack.pop_back();
    }
    std::vector<Mark> toOpen;
    for (const Mark& m : want)
      if (std::find(stack.begin(), stack.end(), m) == stack.end()) toOpen.push_back(m);
    // The mark that more pieces carry goes outside, where it can stay open longer: bold italic "a"
    // followed by bold "b" gives **_a_b**.
    std::stable_sort(toOpen.begin(), toOpen.end(), [&](const Mark& a, const Mark& b) { return count[a.kind] > count[b.kind]; });
    for (const Mark& m : toOpen) {
      out += opening(m);
      stack.push_back(m);
    }
    // A backslash inside a code span would show up as itself, so code is not escaped.
    out += r.style.code ? r.text : escaped(r.text);
  }
  while (!stack.empty()) {
    out += closing(stack.back());
    stack.pop_back();
  }
  return out;
}

bool isListItem(const RichTextLine& l) { return !l.embed && l.style.list != RichTextList::none; }

// 1 and the numbered items before it at its indent, up to the first line that is no list item or
// is less indented.
int itemNumber(const RichTextDocument& d, std::size_t i) {
  const int indent = d.lines[i].style.indent;
  int n = 1;
  for (std::size_t j = i; j-- > 0;) {
    const RichTextLine& p = d.lines[j];
    if (!isListItem(p) || p.style.indent < indent) break;
    // Nested items are passed over: after "a" at indent 0 and "b" at indent 1, the next numbered
    // item at indent 0 is 2. A bullet at the same indent neither counts nor ends the search.
    if (p.style.indent > indent) continue;
    if (p.style.list == RichTextList::ordered) ++n;
  }
  return n;
}

}  // namespace

RichTextDocument markdownToDocument(std::string_view markdown) {
  const std::string source = _stripObjectReplacementChar(markdown);
  // Also reached by text that held nothing but object replacement characters.
  if (source.empty()) {
    RichTextDocument empty;
    empty.normalize();
    return empty;
  }
  // Text past the Markdown bounds is read as plain lines.
  const CheckedMarkdown checked = checkMarkdown(source);
  if (checked.limit) {
    RichTextDocument plain;
    for (std::string_view line : sourceLines(checked.text)) plain.lines.push_back(RichTextLine{{RichTextRun{std::string(line), {}}}, {}, {}});
    plain.normalize();
    return plain;
  }
  static std::once_flag registered;
  // Has to come before the lookup of "table" below; the flag keeps it to one run even when several
  // threads read documents.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // Only tables are recognised, so that they can be kept as they are; strike-through and task
  // lists read as their text.
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (cmark_syntax_extension* table = cmark_find_syntax_extension("table")) cmark_parser_attach_syntax_extension(parser.get(), table);
  cmark_parser_feed(parser.get(), checked.text.data(), checked.text.size());
  std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
  // The tree and the checked text are needed only until this statement ends, since the document
  // holds its own strings.
  return Reader(checked.text, document.get()).take();
}

std::string documentToMarkdown(const RichTextDocument& d) {
  std::string out;
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const RichTextLine& l = d.lines[i];
    const RichTextLine* next = i + 1 < d.lines.size() ? &d.lines[i + 1] : nullptr;
    if (l.embed) {
      if (l.embed->type == "divider") out += "- - -";
      else if (l.embed->type == "image") out += "![](" + l.embed->data + ")";
      else if (l.embed->type == "markdown") out += l.embed->data;
      // An embed of another type adds only this blank line.
      out += "\n\n";
      continue;
    }
    const RichLineStyle& s = l.style;
    if (s.codeBlock) {
      // Neighbouring code lines in the same language share one fence; a change of language ends it
      // and starts another. The test after the line's text mirrors this one, so each opened fence
      // is closed.
      const bool first = i == 0 || d.lines[i - 1].embed || !d.lines[i - 1].style.codeBlock ||
                         d.lines[i - 1].style.codeLanguage != s.codeLanguage;
      if (first) out += "```" + s.codeLanguage + "\n";
      out += l.text() + "\n";
      if (!next || next->embed || !next->style.codeBlock || next->style.codeLanguage != s.codeLanguage) out += "```\n";
      continue;
    }
    std::string prefix;
    if (s.header) prefix = std::string(static_cast<std::size_t>(s.header), '#') + " ";
    else if (s.quote) prefix = "> ";
    else if (s.list != RichTextList::none) {
      // Four spaces per level, so indent 2 gives eight; that is enough to nest under "- " as well
      // as "1. ".
      prefix = std::string(static_cast<std::size_t>(4 * s.indent), ' ');
      switch (s.list) {
        case RichTextList::bullet: prefix += "- "; break;
        case RichTextList::checked: prefix += "- [x] "; break;
        case RichTextList::unchecked: prefix += "- [ ] "; break;
        default: prefix += std::to_string(itemNumber(d, i)) + ". "; break;
      }
    }
    out += prefix + inlineText(l, false) + "\n";
    // A heading ends with its own line and needs no blank line after it.
    if (s.header) continue;
    if (s.quote) {
      // A line after a quote would read as part of it: the quote ends with an empty line.
      if (next && (next->embed || !next->style.quote)) out += "\n";
      continue;
    }
    if (s.list != RichTextList::none) {
      // Items stay on adjacent lines. After the last one a paragraph without a blank line would be
      // read as its continuation.
      if (!next || !isListItem(*next)) out += "\n";
      continue;
    }
    // Without the blank line the next paragraph would merge into this one.
    out += "\n";
  }
  return _stripObjectReplacementChar(out);
}

std::string _deltaToMarkdown(const json& operations) { return documentToMarkdown(RichTextDocument::fromOperations(operations)); }

std::string _stripObjectReplacementChar(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Near the end compare looks only at the bytes that are left, so it cannot read past the text.
    if (text.compare(i, 3, kObjectReplacement) == 0) {
      // Two here and one from the loop step over the three bytes.
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> sanitizePastedText(const std::string& text) {
  if (text.find(kObjectReplacement) == std::string::npos) return std::nullopt;
  return _stripObjectReplacementChar(text);
}

std::optional<json> sanitizePastedDelta(const json& fragment) {
  if (!fragment.is_array()) return std::nullopt;
  bool touched = false;
  json out = json::array();
  for (const json& op : fragment) {
    if (op.is_object() && op.contains("insert") && op["insert"].is_string() &&
        op["insert"].get<std::string>().find(kObjectReplacement) != std::string::npos) {
      touched = true;
      const std::string text = _stripObjectReplacementChar(op["insert"].get<std::string>());
      if (text.empty()) continue;
      // Copies the whole operation so that its other keys, such as attributes, survive.
      json copy = op;
      copy["insert"] = text;
      out.push_back(std::move(copy));
      continue;
    }
    out.push_back(op);
  }
  // The flag is set for dropped inserts too: a fragment with a lone object replacement character
  // returns an empty array, which differs from none.
  if (!touched) return std::nullopt;
  return out;
}

}  // namespace tess::app

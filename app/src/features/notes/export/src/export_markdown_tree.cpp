/*
 * Turns Markdown source into a tree of MdNode values shaped like its HTML rendering, using
 * cmark-gfm as the parser. parseMarkdownTree checks the text against the Markdown bounds, lets
 * cmark build its own node tree, and copies that into MdNode values, so the cmark memory is gone
 * when it returns. The copying is a mutual recursion of markdownTreeConvert and
 * markdownTreeConvertChildren, which append to a caller's vector and carry a depth count that caps
 * nesting. hardenSingleLineBreaks works on the raw source, so it has to run before parsing to have
 * an effect. The one state shared between calls is the registration of the cmark extensions, done
 * once per process.
 */
#include "export_markdown_tree.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>

#include "tess/runtime/markdown_budget.hpp"

namespace tess::app::exportdoc {

namespace {

// Freeing a cmark node also frees everything below it, so holding the document root is enough.
struct MarkdownTreeNodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct MarkdownTreeParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};

MdNode markdownTreeElement(std::string tag) {
  MdNode node;
  node.tag = std::move(tag);
  return node;
}

MdNode markdownTreeText(std::string text) {
  MdNode node;
  node.isText = true;
  node.text = std::move(text);
  return node;
}

// cmark gives null for node kinds that carry no literal, and a std::string must not be built from
// null.
std::string markdownTreeLiteral(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? text : "";
}

std::string markdownTreeTypeName(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  return name ? name : "";
}

// Structure nested deeper than this (quotes in quotes in lists...) is kept as its text only, so
// that no input can exhaust the stack of the converters that walk the tree.
constexpr int kMarkdownTreeMaxDepth = 48;

// The text of a subtree, walked without recursion.
std::string markdownTreeFlatText(cmark_node* node) {
  // The iterator reports containers on entry and on exit but leaves only on entry. A paragraph's
  // line break is therefore added on exit, after its text: a quote holding the paragraphs "a" and
  // "b" gives "a\nb\n".
  std::string out;
  cmark_iter* iter = cmark_iter_new(node);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* current = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(current);
    if (event == CMARK_EVENT_ENTER && cmark_node_get_literal(current) && type != CMARK_NODE_LIST) {
      out += markdownTreeLiteral(current);
    }
    // Break nodes have no literal of their own, so their line break is added by hand.
    if ((type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) && event == CMARK_EVENT_ENTER) out += '\n';
    if (event == CMARK_EVENT_EXIT && type == CMARK_NODE_PARAGRAPH) out += '\n';
  }
  cmark_iter_free(iter);
  return out;
}

void markdownTreeConvertChildren(cmark_node* parent, std::vector<MdNode>& out, bool tightList, int depth);

// One cmark node as the elements its HTML rendering would hold.
void markdownTreeConvert(cmark_node* node, std::vector<MdNode>& out, bool tightList, int depth) {
  // Top-level blocks have depth 0, and each conversion of children passes depth + 1. A node at
  // depth 48 still becomes an element; one at 49 becomes a single text node. This also bounds
  // later recursive walks of the result, such as textContent.
  if (depth > kMarkdownTreeMaxDepth) {
    out.push_back(markdownTreeText(markdownTreeFlatText(node)));
    return;
  }
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH: {
      // "- a" gives an li that holds the text directly, while an item of a loose list gives li, p,
      // text. The flag is spent here, so false goes down to the inline children.
      if (tightList) {  // a tight list item holds its text without a paragraph element
        markdownTreeConvertChildren(node, out, false, depth + 1);
        return;
      }
      MdNode p = markdownTreeElement("p");
      markdownTreeConvertChildren(node, p.children, false, depth + 1);
      out.push_back(std::move(p));
      return;
    }
    case CMARK_NODE_HEADING: {
      MdNode h = markdownTreeElement("h" + std::to_string(cmark_node_get_heading_level(node)));
      markdownTreeConvertChildren(node, h.children, false, depth + 1);
      out.push_back(std::move(h));
      return;
    }
    case CMARK_NODE_THEMATIC_BREAK:
      out.push_back(markdownTreeElement("hr"));
      return;
    case CMARK_NODE_BLOCK_QUOTE: {
      MdNode q = markdownTreeElement("blockquote");
      markdownTreeConvertChildren(node, q.children, false, depth + 1);
      out.push_back(std::move(q));
      return;
    }
    case CMARK_NODE_CODE_BLOCK: {
      MdNode pre = markdownTreeElement("pre");
      MdNode code = markdownTreeElement("code");
      // The literal still ends with the line break before the closing fence. The language named on
      // the fence is not carried over.
      code.children.push_back(markdownTreeText(markdownTreeLiteral(node)));
      pre.children.push_back(std::move(code));
      out.push_back(std::move(pre));
      return;
    }
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_TEXT:
      out.push_back(markdownTreeText(markdownTreeLiteral(node)));
      return;
    case CMARK_NODE_SOFTBREAK:
      out.push_back(markdownTreeText("\n"));
      return;
    case CMARK_NODE_LINEBREAK:
      out.push_back(markdownTreeElement("br"));
      return;
    case CMARK_NODE_LIST: {
      const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
      MdNode list = markdownTreeElement(ordered ? "ol" : "ul");
      // A missing start attribute means 1, which is also where pdfLayoutList begins counting. A
      // list opening with "3." gets start="3".
      if (ordered && cmark_node_get_list_start(node) != 1) {
        list.attributes["start"] = std::to_string(cmark_node_get_list_start(node));
      }
      // cmark keeps tightness on the list, not on the item, so it is read here and handed to the
      // children of each item. A nested list reads its own value and ignores the one passed down.
      const bool tight = cmark_node_get_list_tight(node) != 0;
      for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
        MdNode li = markdownTreeElement("li");
        markdownTreeConvertChildren(item, li.children, tight, depth + 1);
        list.children.push_back(std::move(li));
      }
      out.push_back(std::move(list));
      return;
    }
    case CMARK_NODE_ITEM: {
      MdNode li = markdownTreeElement("li");
      markdownTreeConvertChildren(node, li.children, tightList, depth + 1);
      out.push_back(std::move(li));
      return;
    }
    case CMARK_NODE_CODE: {
      MdNode code = markdownTreeElement("code");
      code.children.push_back(markdownTreeText(markdownTreeLiteral(node)));
      out.push_back(std::move(code));
      return;
    }
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG: {
      MdNode e = markdownTreeElement(cmark_node_get_type(node) == CMARK_NODE_EMPH ? "em" : "strong");
      markdownTreeConvertChildren(node, e.children, false, depth + 1);
      out.push_back(std::move(e));
      return;
    }
    case CMARK_NODE_LINK: {
      MdNode a = markdownTreeElement("a");
      // Bare addresses found by the autolink extension arrive as link nodes too and take this
      // path.
      const char* url = cmark_node_get_url(node);
      a.attributes["href"] = url ? url : "";
      markdownTreeConvertChildren(node, a.children, false, depth + 1);
      out.push_back(std::move(a));
      return;
    }
    case CMARK_NODE_IMAGE: {
      MdNode img = markdownTreeElement("img");
      const char* url = cmark_node_get_url(node);
      img.attributes["src"] = url ? url : "";
      // The description may hold markup, so it is converted into a scratch vector and then
      // flattened: "![a *b*](x)" gives the alt text "a b".
      std::vector<MdNode> alt;
      markdownTreeConvertChildren(node, alt, false, depth + 1);
      std::string altText;
      for (const MdNode& n : alt) altText += n.textContent();
      img.attributes["alt"] = altText;
      out.push_back(std::move(img));
      return;
    }
    // Extension node types are variables filled in at registration, not constants, so they cannot
    // be case labels and are told apart by name below.
    default:
      break;
  }
  // Extension nodes: tables and strike-through.
  const std::string type = markdownTreeTypeName(node);
  if (type == "table") {
    MdNode table = markdownTreeElement("table");
    MdNode head = markdownTreeElement("thead");
    MdNode body = markdownTreeElement("tbody");
    for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
      // The header flag belongs to the row and decides both the cell tag and the section the row
      // goes into.
      const bool header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
      MdNode tr = markdownTreeElement("tr");
      for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
        MdNode c = markdownTreeElement(header ? "th" : "td");
        markdownTreeConvertChildren(cell, c.children, false, depth + 1);
        tr.children.push_back(std::move(c));
      }
      (header ? head : body).children.push_back(std::move(tr));
    }
    // Sections without rows are left out, so a table with only a header row has a thead and no
    // tbody.
    if (!head.children.empty()) table.children.push_back(std::move(head));
    if (!body.children.empty()) table.children.push_back(std::move(body));
    out.push_back(std::move(table));
    return;
  }
  if (type == "strikethrough") {
    MdNode del = markdownTreeElement("del");
    markdownTreeConvertChildren(node, del.children, false, depth + 1);
    out.push_back(std::move(del));
    return;
  }
  // Anything else is written through its children.
  markdownTreeConvertChildren(node, out, tightList, depth + 1);
}

// Siblings share one depth. It is not raised here, so a caller that goes down a level must pass
// depth + 1 itself, or the cap in markdownTreeConvert stops working.
void markdownTreeConvertChildren(cmark_node* parent, std::vector<MdNode>& out, bool tightList, int depth) {
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
    markdownTreeConvert(child, out, tightList, depth);
  }
}

}  // namespace

// Null means the attribute is absent; an attribute that is present but empty gives a pointer to an
// empty string. The pointer leads into this node's map, so it must not outlive the node.
const std::string* MdNode::attribute(const std::string& name) const {
  auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : &it->second;
}

// Pieces are joined with nothing between them, and attributes do not count: an img adds nothing
// for its alt text, and a br adds no line break.
std::string MdNode::textContent() const {
  if (isText) return text;
  std::string out;
  for (const MdNode& child : children) out += child.textContent();
  return out;
}

// Markdown joins lines separated by a single break, and two spaces before the break prevent that.
// "a\nb" becomes "a  \nb", while "a\n\nb" stays as it is because each break has a neighbour. The
// start and end of the text count as no neighbour, so a lone final break is widened too.
std::string hardenSingleLineBreaks(const std::string& markdown) {
  std::string out;
  // Each widened break adds two characters, so the extra sixteenth covers about one break in every
  // 32 characters before the string has to grow.
  out.reserve(markdown.size() + markdown.size() / 16);
  const std::size_t n = markdown.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = markdown[i];
    if (c == '\n' && (i == 0 || markdown[i - 1] != '\n') && (i + 1 == n || markdown[i + 1] != '\n')) {
      out += "  \n";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<MdNode> parseMarkdownTree(const std::string& markdown) {
  // Text past the Markdown bounds is exported as plain paragraphs, one a line.
  const CheckedMarkdown checked = checkMarkdown(markdown);
  if (checked.limit) {
    std::vector<MdNode> plain;
    // Empty lines are skipped: "a\n\nb" gives two paragraphs, "a" and "b". When the last line has
    // no line break, end is the text size and at moves past it, which ends the loop.
    for (std::size_t at = 0; at < checked.text.size();) {
      std::size_t end = checked.text.find('\n', at);
      if (end == std::string::npos) end = checked.text.size();
      if (end > at) {
        MdNode paragraph = markdownTreeElement("p");
        paragraph.children.push_back(markdownTreeText(checked.text.substr(at, end - at)));
        plain.push_back(std::move(paragraph));
      }
      at = end + 1;
    }
    return plain;
  }
  // The lookup by name further down finds only registered extensions, so this has to come first;
  // call_once keeps concurrent first exports from registering twice.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, MarkdownTreeParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  // Extensions must be attached before any text is fed, since blocks such as tables are recognised
  // during feeding. A name that is not found is skipped, and its syntax is then parsed as ordinary
  // Markdown.
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), checked.text.data(), checked.text.size());
  // Finishing hands the document to the caller, so it needs its own owner beside the parser's.
  std::unique_ptr<cmark_node, MarkdownTreeNodeFree> document(cmark_parser_finish(parser.get()));
  std::vector<MdNode> out;
  // The document node gets no element of its own; its children become the top-level nodes. Without
  // a document the result is empty.
  if (document) markdownTreeConvertChildren(document.get(), out, false, 0);
  return out;
}

namespace {
// A fixed set rather than std::isspace, which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes can be.
bool markdownTreeIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

// For text of white space only, the first loop moves b up to e, the second stops at once and the
// result is empty. For "  a " the bounds end at 2 and 3, which leaves "a".
std::string trimText(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && markdownTreeIsSpace(text[b])) ++b;
  while (e > b && markdownTreeIsSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The start is left alone because the PDF layout uses this for code blocks, where the indentation
// of the first line matters.
std::string trimTextEnd(const std::string& text) {
  std::size_t e = text.size();
  while (e > 0 && markdownTreeIsSpace(text[e - 1])) --e;
  return text.substr(0, e);
}

}  // namespace tess::app::exportdoc

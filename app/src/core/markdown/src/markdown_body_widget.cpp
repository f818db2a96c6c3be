/*
 * Turns Markdown text into toolkit widgets and wraps them in a themed selection area with an
 * adjustable context menu. MarkdownBodyWidget::build derives a style sheet from the context, then
 * hands its text to renderMarkdown, which first runs checkMarkdown. Text past a limit becomes one
 * plain Text; other text is parsed by cmark-gfm into a node tree that a Renderer walks, blocks
 * first and then the inline runs within them. The tree lives only for the duration of
 * renderMarkdown, so the strings in the widgets are copies. The selection menu is built later,
 * when the toolkit calls the builder that build leaves behind.
 */
#include "tess/app/core/markdown/markdown_body_widget.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/design_units.hpp"
#include "tess/runtime/markdown_budget.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/selection.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// Lets a unique_ptr own a node tree. cmark_node_free releases a node with all its descendants, so
// only the document root may be held this way; the child pointers used in the walk are borrowed.
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};

// Returns the document root, owned by the caller. The parser is freed on return, while the
// finished tree lives on without it.
std::unique_ptr<cmark_node, NodeDeleter> parse(std::string_view data) {
  static std::once_flag registered;
  // The extension registry is global to the process, so it is filled once, even when several
  // threads arrive here together.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  // Registration alone changes nothing for a parser: each extension has to be attached to it, and
  // before the text is fed in, or a table would come out as an ordinary paragraph. A name that is
  // not found is passed over and its syntax stays plain text.
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), data.data(), data.size());
  return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}

// Extension nodes such as "table", "strikethrough" and "tasklist" are recognised by this name. A
// null name becomes an empty string, which matches none of them.
std::string typeName(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  return name ? name : "";
}

// Copies the text out of the node, because the widgets outlive the tree. Nodes without a literal
// give an empty string.
std::string literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? text : "";
}

// What a tap reports for one link. The text has its inline styling flattened, and href is empty
// when the Markdown gives no target, as in "[a]()".
struct Link {
  std::string text;
  std::optional<std::string> href;
  std::string title;
};

// Walks the tree recursively: blocks calls block for each child, and containers such as quotes and
// list items come back to blocks, so stack use grows with the document's nesting. It stores
// references to the sheet and the callback, so both must outlive the renderer, which is meant to
// be used within a single call.
class Renderer {
 public:
  Renderer(const MarkdownStyleSheet& sheet, const MarkdownTapLinkCallback& onTapLink)
      : sheet_(sheet), onTapLink_(onTapLink) {}

  // Stacks the child blocks of a node in document order. textStyle is the style for ordinary text
  // at this level and is passed down, so a paragraph in a list inside a quote still gets the
  // quote's style. A node without children gives an empty column.
  WidgetPtr blocks(cmark_node* parent, const TextStyle& textStyle) {
    WidgetList children;
    for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
      if (WidgetPtr block = this->block(node, textStyle)) children.push_back(std::move(block));
    }
    return Column({.mainAxisSize = MainAxisSize::min,
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 8,
                   .children = std::move(children)});
  }

 private:
  WidgetPtr block(cmark_node* node, const TextStyle& textStyle) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        return inlineText(node, textStyle);
      case CMARK_NODE_HEADING: {
        // Headings are indexed from 0 in the sheet, so h1 reads entry 0 and h6 entry 5; the clamp
        // keeps the index within the array.
        const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
        return inlineText(node, sheet_.headings[level - 1]);
      }
      case CMARK_NODE_LIST:
        return list(node, textStyle);
      case CMARK_NODE_BLOCK_QUOTE:
        // From here down the quote style replaces the surrounding text style. Headings, code
        // blocks and list markers inside the quote still take their own styles from the sheet.
        return Container({.padding = sheet_.blockquotePadding,
                          .decoration = sheet_.blockquoteDecoration,
                          .child = blocks(node, sheet_.blockquote)});
      case CMARK_NODE_CODE_BLOCK: {
        std::string code = literal(node);
        // cmark ends a code block's literal with a newline, which would show as an empty last
        // line. Just one is removed, so blank lines written at the end of the block stay: "x\n\n"
        // becomes "x\n".
        if (!code.empty() && code.back() == '\n') code.pop_back();
        return Container({.padding = sheet_.codeblockPadding,
                          .decoration = sheet_.codeblockDecoration,
                          .child = Text(code, {.style = sheet_.codeblock})});
      }
      // HTML is not interpreted; its source is shown as text, tags included.
      case CMARK_NODE_HTML_BLOCK:
        return Text(literal(node), {.style = textStyle});
      case CMARK_NODE_THEMATIC_BREAK:
        return Container({.color = sheet_.ruleColor, .height = 1});
      default:
        break;
    }
    // Node types of extensions are assigned at run time and cannot be case labels, so the table is
    // matched by name after the switch. Other unknown blocks show their children without any
    // decoration of their own.
    if (typeName(node) == "table") return table(node);
    return blocks(node, textStyle);
  }

  WidgetPtr list(cmark_node* node, const TextStyle& textStyle) {
    const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    // Numbering begins at the list's first number and then counts up, whatever the later items
    // say: "3. a" followed by "3. b" shows 3. and 4.
    int number = ordered ? cmark_node_get_list_start(node) : 0;
    WidgetList items;
    for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
      std::string marker = ordered ? std::to_string(number++) + "." : "•";
      // A task item swaps its marker for a check box, but in an ordered list it has already used
      // up its number: "1. [x] a" and "2. b" show ☑ and then 2.
      if (typeName(item) == "tasklist") marker = cmark_gfm_extensions_get_tasklist_item_checked(item) ? "☑" : "☐";
      items.push_back(Row({.crossAxisAlignment = CrossAxisAlignment::baseline,
                           .spacing = 8,
                           .children = {Text(marker, {.style = sheet_.listBullet}),
                                        Expanded(blocks(item, textStyle))}}));
    }
    return Column({.mainAxisSize = MainAxisSize::min,
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 4,
                   .children = std::move(items)});
  }

  // Header and body rows are siblings under the table node; the header flag of each row decides
  // the text style of its cells. A cell holds inline content only, so it goes straight to
  // inlineText.
  WidgetPtr table(cmark_node* node) {
    const Border border = Border::all(1, sheet_.tableBorderColor);
    WidgetList rows;
    for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
      const bool head = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
      WidgetList cells;
      for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
        cells.push_back(Expanded(Container({.padding = sheet_.tableCellsPadding,
                                            .decoration = BoxDecoration{.border = border},
                                            .child = inlineText(cell, head ? sheet_.tableHead : sheet_.tableBody)})));
      }
      rows.push_back(Row({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(cells)}));
    }
    return Column({.mainAxisSize = MainAxisSize::min,
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = std::move(rows)});
  }

  // A run of inline content as one rich text. Links are styled; a tap on text that holds a link
  // reports its first link.
  WidgetPtr inlineText(cmark_node* node, const TextStyle& style) {
    // The root span carries the base style and no text of its own. The spans below it set a style
    // only where the Markdown asks for one.
    TextSpan root{.text = "", .style = style, .children = {}};
    std::vector<Link> links;
    inlines(node, root.children, links);
    WidgetPtr text = Text::rich(std::move(root));
    // Without a link or a callback no gesture detector is added, so such text does not take part
    // in tap handling.
    if (links.empty() || !onTapLink_) return text;
    // The tap runs long after the renderer is gone, so the closure holds its own copies of the
    // link and the callback rather than the reference member. In "[a](u) or [b](v)" a tap on
    // either reports a.
    Link first = links.front();
    MarkdownTapLinkCallback callback = onTapLink_;
    return GestureDetector({.onTap = [callback, first] { callback(first.text, first.href, first.title); },
                            .child = text});
  }

  // Appends one span per inline node to out and gathers the links in document order. Both are
  // shared through the recursion, so a link inside bold text also reaches the list that inlineText
  // reads.
  void inlines(cmark_node* parent, std::vector<TextSpan>& out, std::vector<Link>& links) {
    for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
      switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
          out.push_back(TextSpan{.text = literal(node), .style = std::nullopt, .children = {}});
          break;
        // A line break in the source that is not a hard break only separates words, so it becomes
        // a space.
        case CMARK_NODE_SOFTBREAK:
          out.push_back(TextSpan{.text = " ", .style = std::nullopt, .children = {}});
          break;
        case CMARK_NODE_LINEBREAK:
          out.push_back(TextSpan{.text = "\n", .style = std::nullopt, .children = {}});
          break;
        case CMARK_NODE_CODE:
          out.push_back(TextSpan{.text = literal(node), .style = sheet_.code, .children = {}});
          break;
        case CMARK_NODE_EMPH:
          out.push_back(styled(node, TextStyle{.fontStyle = FontStyle::italic}, links));
          break;
        case CMARK_NODE_STRONG:
          out.push_back(styled(node, TextStyle{.fontWeight = FontWeight::bold}, links));
          break;
        case CMARK_NODE_LINK: {
          // The span is built first because the link's text is read back from it: "[the
          // **docs**](u)" has no single literal, and plain joins its parts to "the docs". This has
          // to happen before the span is moved into out.
          TextSpan span = styled(node, sheet_.link, links);
          const char* url = cmark_node_get_url(node);
          const char* title = cmark_node_get_title(node);
          links.push_back(Link{plain(span), url && *url ? std::optional<std::string>(url) : std::nullopt,
                               title ? title : ""});
          out.push_back(std::move(span));
          break;
        }
        // Images are not loaded; the alternative text, held in the node's children, stands in for
        // them in italics.
        case CMARK_NODE_IMAGE:
          out.push_back(styled(node, TextStyle{.fontStyle = FontStyle::italic}, links));
          break;
        default:
          if (typeName(node) == "strikethrough") {
            out.push_back(styled(node, TextStyle{.decoration = TextDecoration::lineThrough}, links));
          } else {
            // An inline node of another type leaves no span of its own; its children join the
            // surrounding run, so their text is not lost.
            inlines(node, out, links);
          }
          break;
      }
    }
  }

  // Wraps the node's children in a span that has a style but no text. Nesting in the Markdown
  // becomes nesting of spans, so bold text within italics sits under both styles.
  TextSpan styled(cmark_node* node, TextStyle style, std::vector<Link>& links) {
    TextSpan span{.text = "", .style = std::move(style), .children = {}};
    inlines(node, span.children, links);
    return span;
  }

  // Joins a span's own text with that of its descendants, depth first, which is reading order.
  static std::string plain(const TextSpan& span) {
    std::string out = span.text;
    for (const TextSpan& child : span.children) out += plain(child);
    return out;
  }

  const MarkdownStyleSheet& sheet_;
  const MarkdownTapLinkCallback& onTapLink_;
};

}  // namespace

// Takes the sheet by value and returns it with just the quote and code parts replaced.
// codeblockPadding is not among them, so the incoming value stays.
MarkdownStyleSheet withCodeAndBlockquoteStyles(MarkdownStyleSheet sheet, BuildContext& context,
                                               const TextStyle& bodyStyle) {
  const AppThemeColorScheme& c = color(context);
  sheet.blockquote = bodyStyle.merge(TextStyle{.fontStyle = FontStyle::italic, .color = c.textPrimary.withOpacity(0.7)});
  sheet.blockquotePadding = EdgeInsets::all(du::r(12));
  sheet.blockquoteDecoration =
      BoxDecoration{.color = c.backgroundSecondary, .borderRadius = BorderRadius::circular(du::r(12))};
  sheet.code = bodyStyle.merge(TextStyle{.fontFamily = std::string("Menlo, monospace"),
                                         .color = c.accentText,
                                         .backgroundColor = c.backgroundTertiary});
  // The block style starts as a copy of the inline one, so this must follow the assignment of
  // sheet.code. Its text background is then cleared, since the block's box already paints that
  // colour behind the whole block.
  sheet.codeblock = sheet.code;
  sheet.codeblock.backgroundColor.reset();
  sheet.codeblockDecoration =
      BoxDecoration{.color = c.backgroundTertiary, .borderRadius = BorderRadius::circular(du::r(16))};
  return sheet;
}

// The first four heading levels use the heading styles and the last two fall back to label styles.
// listBullet and tableBody are copies of p, so a later change to p does not reach them.
MarkdownStyleSheet markdownStyleSheetFor(BuildContext& context) {
  const AppThemeColorScheme& c = color(context);
  const LumetTextStyles& t = textStyle(context);
  MarkdownStyleSheet sheet;
  sheet.headings = {withColor(t.heading28, c.textPrimary), withColor(t.heading24, c.textPrimary),
                    withColor(t.heading20, c.textPrimary), withColor(t.heading16, c.textPrimary),
                    withColor(t.label16, c.textPrimary),   withColor(t.label14, c.textPrimary)};
  sheet.p = withColor(t.body16, c.textPrimary);
  sheet.listBullet = sheet.p;
  sheet.tableBody = sheet.p;
  sheet.tableHead = withColor(t.label16, c.textPrimary);
  sheet.tableBorderColor = c.textPrimary.withOpacity(0.2);
  sheet.tableCellsPadding = EdgeInsets::symmetric(du::w(12), du::h(8));
  // Only colour and underline are set, leaving size and weight to the text around the link.
  sheet.link = TextStyle{.color = c.brandText, .decoration = TextDecoration::underline};
  sheet.ruleColor = c.borderSubtle;
  return withCodeAndBlockquoteStyles(std::move(sheet), context, sheet.p);
}

WidgetPtr renderMarkdown(std::string_view data, const MarkdownStyleSheet& sheet, const MarkdownTapLinkCallback& onTapLink) {
  // Text past the Markdown bounds (a shared note's summary may be anything) is shown as it is.
  CheckedMarkdown checked = checkMarkdown(data);
  // Trailing newlines are dropped so that the plain text does not end in empty lines. The single
  // Text sits in the same kind of column as rendered Markdown, so callers get the same layout
  // shape either way.
  if (checked.limit) {
    while (!checked.text.empty() && checked.text.back() == '\n') checked.text.pop_back();
    return Column({.mainAxisSize = MainAxisSize::min,
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .children = {Text(std::move(checked.text), {.style = sheet.p})}});
  }
  // Parsing takes the text returned by the check, not the caller's data. The document must stay
  // alive until blocks has returned.
  auto document = parse(checked.text);
  Renderer renderer(sheet, onTapLink);
  return renderer.blocks(document.get(), sheet.p);
}

WidgetPtr buildSelectionContextMenu(BuildContext& /*context*/, SelectableRegionState& selection,
                                    const std::function<void()>& onCopy, const std::function<void()>& onShareExport,
                                    const std::optional<std::string>& shareLabel) {
  TextSelectionToolbarAnchors anchors;
  try {
    // Asking for the anchors comes first because it shows whether a selection still exists. Only
    // NoSelectionError is turned into an empty box; other exceptions pass through to the caller.
    anchors = selection.contextMenuAnchors();
  } catch (const NoSelectionError&) {
    return SizedBox::shrink();
  }
  std::vector<ContextMenuButtonItem> items;
  for (ContextMenuButtonItem item : selection.contextMenuButtonItems()) {
    // The standard share entry is dropped only when a replacement will be added below, so the menu
    // never shows both.
    if (onShareExport && item.type == ContextMenuButtonType::share) continue;
    if (onCopy && item.type == ContextMenuButtonType::copy) {
      const std::string label = contextMenuButtonLabel(item);
      // The original action is saved before onPressed is overwritten, as the new closure has to
      // call it. It may be empty, in which case only the hook runs.
      std::function<void()> platformCopy = item.onPressed;
      item.onPressed = [onCopy, platformCopy] {
        onCopy();
        if (platformCopy) platformCopy();
      };
      // Stores the resolved label in the item, so the entry keeps its standard wording with the
      // new action.
      item.label = label;
    }
    items.push_back(std::move(item));
  }
  if (onShareExport) {
    // The closure holds a bare pointer, so the selection state must outlive the menu. The toolbar
    // is hidden before the export starts, and the entry comes last in the menu.
    SelectableRegionState* state = &selection;
    items.push_back(ContextMenuButtonItem{.onPressed =
                                              [state, onShareExport] {
                                                state->hideToolbar();
                                                onShareExport();
                                              },
                                          .type = ContextMenuButtonType::custom,
                                          .label = shareLabel.value_or("")});
  }
  return AdaptiveTextSelectionToolbar::buttonItems(anchors, std::move(items));
}

WidgetPtr MarkdownBodyWidget::build(BuildContext& context) const {
  const AppThemeColorScheme& c = color(context);
  ThemeData theme = Theme::of(context);
  // The selection colours are changed in copies, so the change applies below this widget and not
  // to the theme around it. A theme without these settings is passed on as it is.
  if (const ThemeSettings* settings = AppTheme::settingsOf(theme)) {
    ThemeSettings adjusted = *settings;
    adjusted.textSelection.cursorColor = c.accentText;
    adjusted.textSelection.selectionHandleColor = c.accentText;
    adjusted.textSelection.selectionColor = c.brandSelectionHighlight();
    theme.extensions[typeid(ThemeSettings)] = adjusted;
  }
  const MarkdownStyleSheet sheet = markdownStyleSheetFor(context);
  // The menu builder runs after build has returned, so it captures copies of the hooks rather than
  // reaching them through this widget.
  auto onCopy = args.onCopy;
  auto onShareExport = args.onShareExport;
  auto shareLabel = args.shareLabel;
  return Theme(std::move(theme),
               SelectionArea({.contextMenuBuilder =
                                  [onCopy, onShareExport, shareLabel](BuildContext& menuContext,
                                                                      SelectableRegionState& state) {
                                    return buildSelectionContextMenu(menuContext, state, onCopy, onShareExport,
                                                                     shareLabel);
                                  },
                              .child = renderMarkdown(args.data, sheet, args.onTapLink)}));
}

}  // namespace tess::app

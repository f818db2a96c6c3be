#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tess/toolkit/style.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::ui {
class SelectableRegionState;
}

namespace tess::app {

// How rendered Markdown looks.
struct MarkdownStyleSheet {
  std::array<ui::TextStyle, 6> headings;  // h1 … h6
  ui::TextStyle p;
  ui::TextStyle listBullet;
  ui::TextStyle tableHead;
  ui::TextStyle tableBody;
  ui::Color tableBorderColor;
  ui::EdgeInsets tableCellsPadding = ui::EdgeInsets::symmetric(12, 8);
  ui::TextStyle blockquote;
  ui::EdgeInsets blockquotePadding = ui::EdgeInsets::all(12);
  ui::BoxDecoration blockquoteDecoration;
  ui::TextStyle code;
  ui::TextStyle codeblock;
  ui::EdgeInsets codeblockPadding = ui::EdgeInsets::all(12);
  ui::BoxDecoration codeblockDecoration;
  ui::TextStyle link;
  ui::Color ruleColor;
};

// Called with the link's text, its target (none when empty) and its title.
using MarkdownTapLinkCallback =
    std::function<void(const std::string& text, const std::optional<std::string>& href, const std::string& title)>;

// The sheet in the design system's styles: the text styles in the primary text colour, table
// heads emphasised, table borders in the text colour at 20 %, cells padded 12 × 8.
MarkdownStyleSheet markdownStyleSheetFor(ui::BuildContext& context);

// The sheet with the block-quote and code parts: quotes in the italic body style at 70 % on a
// rounded surface box (radius 12, padding 12); inline code in the accent colour, "Menlo" with
// "monospace" as fallback, on a muted background; code blocks on a box of radius 16.
MarkdownStyleSheet withCodeAndBlockquoteStyles(MarkdownStyleSheet sheet, ui::BuildContext& context,
                                               const ui::TextStyle& bodyStyle);

// Markdown (with tables, strikethrough and autolinks) as toolkit widgets: a column of blocks.
ui::WidgetPtr renderMarkdown(std::string_view data, const MarkdownStyleSheet& sheet,
                             const MarkdownTapLinkCallback& onTapLink = {});

// The selection toolbar for a selectable region: the standard entries, with the copy entry
// calling `onCopy` first and the share entry replaced by the feature's own (`shareLabel`) when
// `onShareExport` is given. While the selection is being torn down: an empty box.
ui::WidgetPtr buildSelectionContextMenu(ui::BuildContext& context, ui::SelectableRegionState& selection,
                                        const std::function<void()>& onCopy = {},
                                        const std::function<void()>& onShareExport = {},
                                        const std::optional<std::string>& shareLabel = std::nullopt);

// Generated outputs (summaries, key notes, FAQ articles, chat answers) in the app's type and
// colours, selectable, with the feature's copy hook and share entry.
class MarkdownBodyWidget : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::string data;
    MarkdownTapLinkCallback onTapLink;
    std::function<void()> onCopy;
    std::function<void()> onShareExport;
    std::optional<std::string> shareLabel;
  };
  explicit MarkdownBodyWidget(Args a) : StatelessWidget(a.key), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  Args args;
};

}  // namespace tess::app

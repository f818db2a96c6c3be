/*
 * Checks the rendered Markdown and the selection menu through what a user would see and trigger.
 * The Markdown tests pump a themed MarkdownBodyWidget into a WidgetTester and compare the texts
 * found in its JSON render tree, or the arguments a link tap reports. The menu tests skip the
 * widget and call buildSelectionContextMenu directly with a fake selection state, then read the
 * toolbar's entries and press them by index.
 */
#include "tess/app/core/markdown/markdown_body_widget.hpp"

#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/selection.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

// Supplies both the toolkit's Theme and the app's ThemeProvider, because build reads toolkit theme
// data as well as the app's own colours and text styles.
WidgetPtr markdownThemed(WidgetPtr child) {
  return Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), std::move(child)));
}

// Every text of the rendered tree, spans joined, in order.
std::vector<std::string> texts(WidgetTester& t) {
  std::vector<std::string> out;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (node.is_object()) {
      if (node.value("type", "") == "text") {
        // The text properties may sit under "props" or on the node itself; both shapes are
        // accepted.
        const auto& props = node.contains("props") ? node["props"] : node;
        std::string text = props.value("text", "");
        if (props.contains("spans")) {
          for (const auto& s : props["spans"]) text += s.value("text", "");
        }
        out.push_back(text);
      }
      // Visits every member, since children may hang under any key. Siblings keep their order
      // because they come from JSON arrays; object keys are visited in sorted order.
      for (const auto& [k, v] : node.items()) walk(v);
    } else if (node.is_array()) {
      for (const auto& v : node) walk(v);
    }
  };
  walk(nlohmann::json::parse(t.renderTree()));
  return out;
}

TEST(MarkdownBody, RendersTheMainConstructs) {
  WidgetTester t;
  const std::string md =
      "# Title\n\nHello **bold** and _it_ with `code` and ~~gone~~.\n\n- one\n- two\n\n3. three\n4. four\n\n"
      "> quoted\n\n```\nlet x = 1;\n```\n\n| Head A | Head B |\n|---|---|\n| a1 | b1 |\n\n---\n\n[site](https://x.test \"T\")\n";
  t.pumpWidget(markdownThemed(MarkdownBodyWidget({.data = md})));
  // The list shows more than the words: the second list keeps its own start at 3, the code block
  // has lost its final newline, the table reads row by row, and the rule between table and link
  // adds no text.
  const std::vector<std::string> expected = {
      "Title", "Hello bold and it with code and gone.", "•", "one", "•", "two", "3.", "three", "4.", "four",
      "quoted", "let x = 1;", "Head A", "Head B", "a1", "b1", "site"};
  EXPECT_EQ(texts(t), expected);
}

TEST(MarkdownBody, LinkTapReportsTextTargetAndTitle) {
  WidgetTester t;
  std::vector<std::string> taps;
  t.pumpWidget(markdownThemed(MarkdownBodyWidget(
      {.data = "See [the docs](https://docs.test/a \"Docs\") now",
       .onTapLink = [&](const std::string& text, const std::optional<std::string>& href, const std::string& title) {
         taps.push_back(text + "|" + href.value_or("-") + "|" + title);
       }})));
  // The tap finds the paragraph by "See", a word outside the link, and the link is still reported,
  // because the whole run of text is one tap target.
  t.tap(find::textContaining("See"));
  EXPECT_EQ(taps, std::vector<std::string>{"the docs|https://docs.test/a|Docs"});
}

// A selection state with the standard entries that records what runs.
class FakeSelection : public SelectableRegionState {
 public:
  std::optional<SelectedContent> current = SelectedContent{"picked", 0, 6};
  // gone plays a selection that has vanished, while otherFailure plays an unrelated error.
  // otherFailure is tested first, so it wins when both are set.
  bool gone = false;
  bool otherFailure = false;
  std::vector<std::string> calls;

  const std::optional<SelectedContent>& selection() const override { return current; }
  TextSelectionToolbarAnchors contextMenuAnchors() const override {
    if (otherFailure) throw std::runtime_error("layout");
    if (gone) throw NoSelectionError();
    return {Offset{10, 20}, std::nullopt};
  }
  std::vector<ContextMenuButtonItem> contextMenuButtonItems() override {
    // The labels are left empty, so the words the tests compare come from contextMenuButtonLabel.
    // The actions capture this, so the fake must outlive the items.
    return {{[this] { copySelection(); }, ContextMenuButtonType::copy, ""},
            {[this] { selectAll(); }, ContextMenuButtonType::selectAll, ""},
            {[this] { shareSelection(); }, ContextMenuButtonType::share, ""}};
  }
  void copySelection() override { calls.push_back("copy"); }
  void selectAll() override { calls.push_back("selectAll"); }
  void shareSelection() override { calls.push_back("share"); }
  void hideToolbar() override { calls.push_back("hide"); }
  void clearSelection() override { calls.push_back("clear"); }
};

// Gives an empty list when the menu is not a toolbar, so an empty result alone does not tell a
// missing menu from one without entries.
std::vector<ContextMenuButtonItem> itemsOf(const WidgetPtr& menu) {
  auto* toolbar = dynamic_cast<const AdaptiveTextSelectionToolbar*>(menu.get());
  if (!toolbar) return {};
  return toolbar->args.buttonItems;
}

std::vector<std::string> labels(const std::vector<ContextMenuButtonItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(contextMenuButtonLabel(item));
  return out;
}

// A summary shared with the user may be any text: past the Markdown bounds it is shown as it is,
// where parsing it would hold the event loop for seconds or exhaust the memory (hostile_text_bench
// measures its layout against the 100 ms a note page has to its first frame).
TEST(MarkdownBody, AHostileSummaryIsShownAsPlainText) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // GFM fills short body rows up to the header's width. With 1,000 columns and 8,000 one-letter
  // rows, a few kilobytes of text stand for 8 million cells.
  auto wideTable = [&](const std::string& eol) { return repeat("|a", 1000) + "|" + eol + repeat("|-", 1000) + "|" + eol + repeat("x" + eol, 8000); };
  // Each case is small as text but costly as a tree. In the nested cases the bare lines have no
  // marker, yet they continue the paragraph at the innermost level, so each one concerns the full
  // depth.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a wide table, CRLF line ends", wideTable("\r\n")},
      {"a wide table, CR line ends", wideTable("\r")},
      {"nested quotes over lazy lines", repeat("> ", 40000) + "a\n" + repeat("b\n", 80000)},
      {"nested list items over lazy lines", repeat("- ", 20000) + "a\n" + repeat("b\n", 40000)},
      {"a row of 64,000 pipes under a one-column table", "|a|\n|-|\n" + std::string(64000, '|')},
      {"four rows of 4,000 pipes", "|a|\n|-|\n" + repeat(std::string(4000, '|') + "\n", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetTester t;
    t.pumpWidget(markdownThemed(MarkdownBodyWidget({.data = c.text})));
    const std::vector<std::string> shown = texts(t);
    // A parsed table would give one text per cell, so a single text points to the plain fallback.
    ASSERT_EQ(shown.size(), 1u);
    // This check is what settles the nested quotes: parsed, they could also end up as a single
    // text, but without the leading "> > > > ". Eight characters stop short of any carriage return
    // in the cases, so the comparison holds although line ends are normalised.
    EXPECT_EQ(shown[0].substr(0, 8), c.text.substr(0, 8)) << "the text as written";
    EXPECT_EQ(shown[0].find('\r'), std::string::npos);
  }
}

TEST(SelectionMenu, DefaultFeatureShareAndCopyHook) {
  WidgetTester t;
  BuildContext* context = nullptr;
  t.pumpWidget(Builder([&](BuildContext& c) {
    // Keeps the address of the builder's context for the direct calls below; the tester must stay
    // alive for as long as it is used.
    context = &c;
    return Text("x");
  }));
  FakeSelection selection;

  // Without hooks: the standard menu.
  auto plain = itemsOf(buildSelectionContextMenu(*context, selection));
  // Passing no hooks leaves all three entries in place and in order.
  EXPECT_EQ(labels(plain), (std::vector<std::string>{"Copy", "Select All", "Share"}));

  // With the feature's share entry: no standard share, the feature's entry last.
  std::vector<std::string> feature;
  auto withShare = itemsOf(buildSelectionContextMenu(
      *context, selection, [&] { feature.push_back("onCopy"); }, [&] { feature.push_back("export"); },
      std::string("Export")));
  EXPECT_EQ(labels(withShare), (std::vector<std::string>{"Copy", "Select All", "Export"}));

  // Copy calls the hook once, before the platform's copy.
  withShare[0].onPressed();
  // Only the hook is recorded here and only the platform's copy in selection.calls; the export has
  // not run, so building the menu and pressing Copy do not trigger it.
  EXPECT_EQ(feature, std::vector<std::string>{"onCopy"});
  EXPECT_EQ(selection.calls, std::vector<std::string>{"copy"});
  withShare[2].onPressed();
  // The export entry adds "hide" but no "share": it closes the toolbar and goes to the feature,
  // without calling the platform's share.
  EXPECT_EQ(selection.calls, (std::vector<std::string>{"copy", "hide"}));
  EXPECT_EQ(feature, (std::vector<std::string>{"onCopy", "export"}));
}

TEST(SelectionMenu, AVanishingSelectionGivesNoMenu) {
  WidgetTester t;
  BuildContext* context = nullptr;
  t.pumpWidget(Builder([&](BuildContext& c) {
    context = &c;
    return Text("x");
  }));
  FakeSelection selection;
  selection.gone = true;
  WidgetPtr menu = buildSelectionContextMenu(*context, selection);
  // Casts directly instead of using itemsOf, which would return an empty list for an empty toolbar
  // too.
  EXPECT_EQ(dynamic_cast<const AdaptiveTextSelectionToolbar*>(menu.get()), nullptr);
  selection.gone = false;
  selection.otherFailure = true;
  // With the selection back, the remaining failure must reach the caller: an error that does not
  // mean a lost selection is not hidden behind an empty box.
  EXPECT_THROW(buildSelectionContextMenu(*context, selection), std::runtime_error);
}

}  // namespace
}  // namespace tess::app

// The editors: Markdown read into a rich-text document and written back, and the two pages' save
// and leave.
#include "tess/app/features/notes/editors/note_editors.hpp"
#include "tess/app/features/notes/editors/markdown_document.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/runtime/future.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using ui::RichTextList;

// What each Markdown opens as and is saved as.
TEST(MarkdownDocument, ReadsAndWritesByTheEditorsRules) {
  struct Case {
    const char* name;
    std::string markdown;
    std::string saved;
  };
  // Rows compare whole strings, so the final blank line counts too: each expected text ends in two
  // line breaks, whether or not the input did. In the numbered row the items "1. 1. 1." come out
  // as 1, 2, 3: the nested bullet between b and d does not restart the count of the outer level.
  const std::vector<Case> cases = {
      {"heading then a line", "## Plan\nWe ship.", "## Plan\nWe ship\\.\n\n"},
      {"two bullets", "- one\n- two\n", "- one\n- two\n\n"},
      {"strike-through reads as its tildes and is written unchanged", "a ~~old~~ b", "a ~~old~~ b\n\n"},
      {"a level-4 heading is a plain line", "#### Deep", "Deep\n\n"},
      {"a table is kept as it is", "Intro\n\n| A | B |\n| - | - |\n| 1 | 2 |\n\nAfter",
       "Intro\n\n| A | B |\n| - | - |\n| 1 | 2 |\n\nAfter\n\n"},
      {"raw HTML is kept", "<div class=\"x\">\nhi\n</div>\n\nText", "<div class=\"x\">\nhi\n</div>\n\nText\n\n"},
      {"a task item is a bullet with escaped brackets", "- [x] done", "- \\[x\\] done\n\n"},
      {"a thematic break is a divider", "A\n\n***\n\nB", "A\n\n- - -\n\nB\n\n"},
      {"an image keeps its source, not its description", "![a cat](cat.png)", "![](cat.png)\n\n"},
      {"numbered items count at their indent", "1. a\n1. b\n   - c\n1. d", "1. a\n2. b\n    - c\n3. d\n\n"},
      {"inline styles nest, the wider one outside", "**bold _both_** *it*", "**bold _both_** _it_\n\n"},
      {"code and links", "Use `a*b` at [the site](https://x.y/a_b)", "Use `a*b` at [the site](https://x.y/a_b)\n\n"},
      {"a code block with its language", "```objective-c\nint x;\n\ny\n```\nNext", "```c\nint x;\n\ny\n```\nNext\n\n"},
      {"a quote ends before the next line", "> said\n\nNext", "> said\n\nNext\n\n"},
      {"escapes decoded on reading, written again", "1\\. not a list \\*", "1\\. not a list \\*\n\n"},
      {"object replacement characters go", "a\xEF\xBF\xBC" "b", "ab\n\n"},
  };
  // Each row goes from text to document and back. EXPECT_EQ lets the remaining rows run after a
  // mismatch, and the printed name tells which rule failed.
  for (const Case& c : cases) EXPECT_EQ(documentToMarkdown(markdownToDocument(c.markdown)), c.saved) << c.name;
  // Saved and opened again, the line after a quote is still a line of its own.
  const auto reopened = markdownToDocument(documentToMarkdown(markdownToDocument("> said\n\nNext")));
  // ASSERT stops here on a wrong count, because the next check indexes the second line.
  ASSERT_EQ(reopened.lines.size(), 2u);
  EXPECT_FALSE(reopened.lines[1].style.quote);

  // Five blocks separated by blank lines give five document lines: the blank lines add none.
  // Divider, image and table each take one line that carries an embed in place of text, and the
  // table's embed has the type "markdown".
  const auto doc = markdownToDocument("## Plan\n\n- **Anna** writes\n\n***\n\n![x](i.png)\n\n| A |\n| - |\n| 1 |");
  ASSERT_EQ(doc.lines.size(), 5u);
  EXPECT_EQ(doc.lines[0].style.header, 2);
  EXPECT_EQ(doc.lines[0].text(), "Plan") << "no Markdown punctuation in the text";
  EXPECT_EQ(doc.lines[1].style.list, RichTextList::bullet);
  EXPECT_TRUE(doc.lines[1].runs[0].style.bold);
  EXPECT_EQ(doc.lines[1].text(), "Anna writes");
  EXPECT_EQ(doc.lines[2].embed->type, "divider");
  EXPECT_EQ(doc.lines[3].embed->data, "i.png");
  EXPECT_EQ(doc.lines[4].embed->type, "markdown");
  EXPECT_EQ(markdownToDocument("").lines.size(), 1u) << "an empty text is one empty line";
}

// Text past the Markdown bounds opens in the editor as its plain lines (hostile_text_bench times it).
TEST(MarkdownDocument, TextPastTheBoundsReadsAsPlainLines) {
  // The input is 40000 quote marks before one "a", followed by 80000 short lines, so 80001 lines
  // in all. The check on the count is a lower bound, which leaves room for a closing empty line.
  std::string nested;
  for (int i = 0; i < 40000; ++i) nested += "> ";
  nested += "a\r\n";
  for (int i = 0; i < 80000; ++i) nested += "b\r\n";
  const auto doc = markdownToDocument(nested);
  ASSERT_GE(doc.lines.size(), 80001u);
  EXPECT_TRUE(doc.lines[0].style.isPlain());
  // The quote marks stay in the text as characters instead of becoming a quote style. The next
  // check also shows that the carriage return of each "\r\n" is not left in the line.
  EXPECT_EQ(doc.lines[0].text().substr(0, 4), "> > ");
  EXPECT_EQ(doc.lines[1].text(), "b");
}

TEST(MarkdownDocument, WritesStylesOpenedOnceOverAdjacentPieces) {
  // Three adjacent pieces are all bold, the second also italic and the third also struck through.
  // The expected text opens the bold mark once before "a" and closes it once after "c", with the
  // narrower marks inside it. The document is built by hand, so that reading Markdown plays no
  // part in the result.
  ui::RichTextDocument d{{{{{"a", {.bold = true}}, {"b", {.bold = true, .italic = true}}, {"c", {.bold = true, .strike = true}}}, {}, std::nullopt},
                          {{{"x", {}}}, {.header = 3}, std::nullopt}}};
  EXPECT_EQ(_deltaToMarkdown(d.toOperations()), "**a_b_~~c~~**\n\n### x\n");
}

TEST(MarkdownDocument, PasteLosesObjectReplacementCharacters) {
  // An empty optional means that the paste needs no change. A value is returned just when
  // something was removed.
  EXPECT_EQ(sanitizePastedText("plain"), std::nullopt);
  EXPECT_EQ(sanitizePastedText("a\xEF\xBF\xBC" "b"), "ab");
  // The first insert consists of the removed character alone, so the whole operation disappears
  // instead of staying as an empty insert. The second keeps its attributes around the shortened
  // text, and the retain passes through as it was.
  const auto fragment = nlohmann::json::parse(R"([{"insert":"\uFFFC"},{"insert":"x\uFFFC","attributes":{"bold":true}},{"retain":2}])");
  EXPECT_EQ(sanitizePastedDelta(fragment), nlohmann::json::parse(R"([{"insert":"x","attributes":{"bold":true}},{"retain":2}])"));
  EXPECT_EQ(sanitizePastedDelta(nlohmann::json::parse(R"([{"insert":"ok"}])")), std::nullopt);
}

using namespace tess::ui;

// An editor page pushed over a first page, with its saves answered by the test.
class EditorPages : public ::testing::Test {
 protected:
  ~EditorPages() override {
    // The empty widget replaces the pages before the container is disposed, so no mounted page is
    // left depending on a disposed container.
    t_.pumpWidget(SizedBox::shrink());
    c_.dispose();
  }
  // Shows a first page with one tappable text, then taps it so that the editor arrives as a pushed
  // route. Leaving the editor therefore brings "open_editor" back into view, which is how the
  // tests recognise that the page was left.
  void open(std::function<WidgetPtr()> editor) {
    auto page = [editor](BuildContext&) -> WidgetPtr {
      return Builder([editor](BuildContext& context) -> WidgetPtr {
        // The tap handler runs long after this build call and uses the context through its
        // address, so the context has to live as long as the handler can be tapped.
        BuildContext* at = &context;
        return GestureDetector({.onTap = [at, editor] {
                                  Navigator::of(*at).push(std::make_shared<PageRoute>([editor](BuildContext&) { return editor(); })).ignore();
                                },
                                .child = Text("open", {.key = ValueKey("open_editor")})});
      });
    };
    // The fixture's own container is passed in, so the pages see the overridden event sink and
    // their events land in events_.
    t_.pumpWidget(ProviderScope::withContainer(
        c_, Theme(AppTheme::lightTheme().themeData(),
                  ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [page] { return std::make_shared<PageRoute>(page); }})))));
    t_.tap(find::byKey(ValueKey("open_editor")));
    t_.pumpAndSettle();
  }
  std::function<Future<void>(std::string)> saver() {
    return [this](std::string text) {
      // The text is recorded before the answer is chosen, so refused saves count in saved_ as
      // well. refuse_ is read at each call, which lets a test switch it between two saves of the
      // same page.
      saved_.push_back(text);
      if (refuse_) return Future<void>::error(std::make_exception_ptr(std::runtime_error("down")));
      return Future<void>::value();
    };
  }
  bool onEditor() { return !t_.any(find::byKey(ValueKey("open_editor"))) || t_.any(find::byKey(ValueKey("editor_back"))); }
  // Finds the first event that ends a session. When there is none it throws, which gtest reports
  // as a failure of the running test.
  const nlohmann::ordered_json& ended() {
    for (const auto& e : events_)
      if (e.name() == "note_edit_session_ended") return e.parametersOrEmpty();
    throw std::logic_error("no end of session");
  }

  WidgetTester t_;
  bool refuse_ = false;
  std::vector<std::string> saved_;
  std::vector<LoggingEvent> events_;
  // The sink writes into events_, so the container is declared after it: members are destroyed in
  // reverse order, and the list outlives the container.
  ProviderContainer c_{std::vector<Override>{noteEditorsEventSinkProvider.overrideWithValue(
      std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events_.push_back(e); }))}};
};

// The field's lines as the page holds them.
nlohmann::json fieldLines(WidgetTester& t) { return nlohmann::json::parse(t.nodeProps(find::byKey(ValueKey("markdown_editor_field"))))["lines"]; }

TEST_F(EditorPages, TheMarkdownEditorShowsFormattedTextAndSavesTheFormatsApplied) {
  const std::string md = "## Plan\n\nWe ship **soon**.\n\n| A | B |\n| - | - |\n| 1 | 2 |\n";
  open([this, md] { return MarkdownEditor({.title = "Summary • Editing", .initialMarkdown = md, .onSave = saver(), .noteId = "n1", .surface = "summary"}); });
  auto lines = fieldLines(t_);
  ASSERT_EQ(lines.size(), 3u);
  // In this form "s" holds the style of the line, here heading level 2, and "r" its runs as pairs
  // of text and flags, where "b" stands for bold.
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"s":{"h":2},"r":[["Plan",""]]})"));
  EXPECT_EQ(lines[1]["r"], nlohmann::json::parse(R"([["We ship ",""],["soon","b"],[".",""]])"));
  EXPECT_EQ(lines[2]["e"], "markdown") << "the table is a block the user does not edit";
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("editor_done")))) << "loading is no change";
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("rich_text_toolbar")))) << "no toolbar without the focus";

  const auto field = find::byKey(ValueKey("markdown_editor_field"));
  t_.sendEvent(field, "focus");
  t_.pump();
  ASSERT_TRUE(t_.any(find::byKey(ValueKey("rich_text_toolbar"))));
  // Offsets run through the whole document, and a line end counts as one: "Plan" takes 0 to 4, its
  // line end 4 to 5, so "We" is 5 to 7.
  t_.sendEvent(field, "select", R"({"selection":[5,7]})");  // "We"
  t_.pump();
  t_.tap(find::byKey(ValueKey("rich_text_tool_bold")));
  t_.pump();
  // A collapsed selection in the first line is enough for the heading, which applies to the line
  // as a whole. The heading button has to be tapped first to bring up the level that is tapped
  // next.
  t_.sendEvent(field, "select", R"({"selection":[0,0]})");
  t_.pump();
  t_.tap(find::byKey(ValueKey("rich_text_tool_heading")));
  t_.pump();
  t_.tap(find::byKey(ValueKey("rich_text_tool_heading_1")));
  t_.pump();
  ASSERT_TRUE(t_.any(find::byKey(ValueKey("editor_done"))));

  refuse_ = true;
  t_.tap(find::byKey(ValueKey("editor_done")));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("editor_done")))) << "a failed save stays on the page";
  refuse_ = false;
  t_.tap(find::byKey(ValueKey("editor_done")));
  t_.pumpAndSettle();
  // Two texts, because the refused save was recorded before the accepted one.
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_.back(), "# Plan\n**We** ship **soon**\\.\n\n| A | B |\n| - | - |\n| 1 | 2 |\n\n");
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("open_editor"))));
  // Collects the reported formats in order. Opening the heading choices adds no entry, which
  // agrees with the format_action_count of 2 checked below.
  std::vector<std::pair<std::string, std::string>> formats;
  for (const auto& e : events_)
    if (e.name() == "note_edit_format_applied")
      formats.emplace_back(e.parametersOrEmpty()["attribute"], e.parametersOrEmpty()["value"]);
  EXPECT_EQ(formats, (std::vector<std::pair<std::string, std::string>>{{"bold", "true"}, {"header", "1"}}));
  EXPECT_EQ(ended()["exit_reason"], "saved");
  EXPECT_EQ(ended()["did_edit"], true);
  EXPECT_EQ(ended()["format_action_count"], 2);
  EXPECT_EQ(ended()["surface"], "summary");
}

TEST_F(EditorPages, TypingAndDeletingStaysDirtyAndPasteDropsObjectReplacements) {
  open([this] { return MarkdownEditor({.title = "Keynotes • Editing", .initialMarkdown = "", .onSave = saver(), .noteId = "n1", .surface = "keynotes"}); });
  EXPECT_EQ(fieldLines(t_), nlohmann::json::parse(R"([{"s":{},"r":[]}])")) << "an empty text opens an empty editor";
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("editor_done"))));
  const auto field = find::byKey(ValueKey("markdown_editor_field"));
  // A change event carries the complete lines and the selection, not a difference. The two events
  // type "x" and take it away again, so the content ends as it began.
  t_.sendEvent(field, "change", R"({"lines":[{"s":{},"r":[["x",""]]}],"selection":[1,1]})");
  t_.sendEvent(field, "change", R"({"lines":[{"s":{},"r":[]}],"selection":[0,0]})");
  t_.pump();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("editor_done")))) << "a change undone by hand keeps the page dirty";
  // The doubled backslash leaves the escape for the JSON parser, so the page receives the real
  // object replacement character between "a" and "b".
  t_.sendEvent(field, "paste", "{\"text\":\"a\\uFFFCb\",\"selection\":[0,0]}");
  t_.pump();
  EXPECT_EQ(fieldLines(t_)[0]["r"][0][0], "ab");
  t_.tap(find::byKey(ValueKey("editor_back")));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::text("Unsaved Changes")));
  t_.tap(find::text("Discard"));
  t_.pumpAndSettle();
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(ended()["exit_reason"], "discarded");
  // The count compares the text at the end with the text at the start: "ab" against an empty text
  // is 2. The "x" typed and deleted earlier leaves no trace in it.
  EXPECT_EQ(ended()["char_delta"], 2);
}

TEST_F(EditorPages, ALinkUnderTheCaretCanBeRemoved) {
  open([this] {
    return MarkdownEditor({.title = "Summary • Editing", .initialMarkdown = "See [the site](https://a.b/c) now", .onSave = saver(), .noteId = "n1", .surface = "summary"});
  });
  const auto field = find::byKey(ValueKey("markdown_editor_field"));
  t_.sendEvent(field, "focus");
  // "See " takes offsets 0 to 4 and the link text 4 to 12. The caret at 2 is therefore outside the
  // link, and the one at 6 inside it.
  t_.sendEvent(field, "select", R"({"selection":[2,2]})");
  t_.pump();
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("rich_text_link_menu")))) << "no link under the caret";
  t_.sendEvent(field, "select", R"({"selection":[6,6]})");
  t_.pump();
  ASSERT_TRUE(t_.any(find::text("https://a.b/c")));
  t_.tap(find::byKey(ValueKey("rich_text_tool_link_remove")));
  t_.pump();
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("rich_text_link_menu"))));
  t_.tap(find::byKey(ValueKey("editor_done")));
  t_.pumpAndSettle();
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0], "See the site now\n\n");
}

TEST_F(EditorPages, LeavingAnUntouchedMarkdownEditorAsksNothing) {
  // The period matters here: the cases above show that one is written back with a backslash. Such
  // a difference between the opened and the rewritten Markdown must not count as an edit, so the
  // page leaves without asking and reports a delta of 0.
  open([this] { return MarkdownEditor({.title = "Summary • Editing", .initialMarkdown = "Hello.", .onSave = saver(), .noteId = "n1", .surface = "summary"}); });
  t_.tap(find::byKey(ValueKey("editor_back")));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("open_editor"))));
  EXPECT_EQ(ended()["exit_reason"], "back_no_changes");
  EXPECT_EQ(ended()["did_edit"], false);
  EXPECT_EQ(ended()["char_delta"], 0);
}

TEST_F(EditorPages, TheTextEditorAsksBeforeDiscarding) {
  open([this] { return SimpleTextEditorPage({.title = "Text • Editing", .initialText = "Hello there", .onSave = saver(), .noteId = "n1", .surface = "text_note"}); });
  t_.enterText(find::byKey(ValueKey("simple_text_field")), "Hello");
  t_.pump();
  t_.tap(find::byKey(ValueKey("editor_back")));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::text("Unsaved Changes")));
  // Cancel closes only the question. The field stays, and the next tap on back has to ask again,
  // since "Discard" is then tapped once more from a new dialog.
  t_.tap(find::text("Cancel"));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("simple_text_field"))));
  t_.tap(find::byKey(ValueKey("editor_back")));
  t_.pumpAndSettle();
  t_.tap(find::text("Discard"));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("open_editor"))));
  EXPECT_TRUE(saved_.empty());
  // ended() returns the first end of session, so this also shows that the cancelled attempt did
  // not report one with another reason.
  EXPECT_EQ(ended()["exit_reason"], "discarded");
  // "Hello there" has 11 characters and "Hello" 5, which gives 5 - 11 = -6.
  EXPECT_EQ(ended()["char_delta"], -6);
}

}  // namespace
}  // namespace tess::app

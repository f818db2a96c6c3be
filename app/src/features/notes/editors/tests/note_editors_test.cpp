// The editors: blocks of a Markdown document kept or edited, and the two pages' save and leave.
#include "tess/app/features/notes/editors/note_editors.hpp"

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

TEST(MarkdownBlocks, ATableSurvivesAnEditOfAnotherParagraph) {
  const std::string md =
      "## Plan\n\nWe ship in May.\n\n| Owner | Task |\n| --- | --- |\n| Anna | Notes |\n\n- [x] done ~~old~~\n- [ ] open\n\n#### Deep\n";
  auto blocks = splitMarkdownBlocks(md);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_FALSE(blocks[2].editable) << "the table is kept as it is";
  EXPECT_EQ(blocks[2].source, "| Owner | Task |\n| --- | --- |\n| Anna | Notes |");
  blocks[1].source = "We ship in June.";
  EXPECT_EQ(joinMarkdownBlocks(blocks),
            "## Plan\n\nWe ship in June.\n\n| Owner | Task |\n| --- | --- |\n| Anna | Notes |\n\n- [x] done ~~old~~\n- [ ] open\n\n#### Deep");
  // An emptied block drops out.
  blocks[1].source = "  ";
  EXPECT_EQ(splitMarkdownBlocks(joinMarkdownBlocks(blocks)).size(), 4u);
}

using namespace tess::ui;

// An editor page pushed over a first page, with its saves answered by the test.
class EditorPages : public ::testing::Test {
 protected:
  ~EditorPages() override {
    t_.pumpWidget(SizedBox::shrink());
    c_.dispose();
  }
  void open(std::function<WidgetPtr()> editor) {
    auto page = [editor](BuildContext&) -> WidgetPtr {
      return Builder([editor](BuildContext& context) -> WidgetPtr {
        BuildContext* at = &context;
        return GestureDetector({.onTap = [at, editor] {
                                  Navigator::of(*at).push(std::make_shared<PageRoute>([editor](BuildContext&) { return editor(); })).ignore();
                                },
                                .child = Text("open", {.key = ValueKey("open_editor")})});
      });
    };
    t_.pumpWidget(ProviderScope::withContainer(
        c_, Theme(AppTheme::lightTheme().themeData(),
                  ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [page] { return std::make_shared<PageRoute>(page); }})))));
    t_.tap(find::byKey(ValueKey("open_editor")));
    t_.pumpAndSettle();
  }
  std::function<Future<void>(std::string)> saver() {
    return [this](std::string text) {
      saved_.push_back(text);
      if (refuse_) return Future<void>::error(std::make_exception_ptr(std::runtime_error("down")));
      return Future<void>::value();
    };
  }
  bool onEditor() { return !t_.any(find::byKey(ValueKey("open_editor"))) || t_.any(find::byKey(ValueKey("editor_back"))); }
  const nlohmann::ordered_json& ended() {
    for (const auto& e : events_)
      if (e.name() == "note_edit_session_ended") return e.parametersOrEmpty();
    throw std::logic_error("no end of session");
  }

  WidgetTester t_;
  bool refuse_ = false;
  std::vector<std::string> saved_;
  std::vector<LoggingEvent> events_;
  ProviderContainer c_{std::vector<Override>{noteEditorsEventSinkProvider.overrideWithValue(
      std::function<void(const LoggingEvent&)>([this](const LoggingEvent& e) { events_.push_back(e); }))}};
};

TEST_F(EditorPages, TheMarkdownEditorSavesTheEditedParagraphAndKeepsTheTable) {
  const std::string md = "Intro line.\n\n| A | B |\n| - | - |\n| 1 | 2 |\n";
  open([this, md] { return MarkdownEditor({.title = "Summary • Editing", .initialMarkdown = md, .onSave = saver(), .noteId = "n1", .surface = "summary"}); });
  EXPECT_FALSE(t_.any(find::byKey(ValueKey("editor_done")))) << "no Done before a change";
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("markdown_block_kept_1"))));
  t_.enterText(find::byKey(ValueKey("markdown_block_0")), "Intro, edited.");
  t_.pump();
  refuse_ = true;
  t_.tap(find::byKey(ValueKey("editor_done")));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("editor_done")))) << "a failed save stays on the page";
  refuse_ = false;
  t_.tap(find::byKey(ValueKey("editor_done")));
  t_.pumpAndSettle();
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_.back(), "Intro, edited.\n\n| A | B |\n| - | - |\n| 1 | 2 |");
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("open_editor"))));
  EXPECT_EQ(ended()["exit_reason"], "saved");
  EXPECT_EQ(ended()["did_edit"], true);
}

TEST_F(EditorPages, EachMarkdownBlockIsAsTallAsItsText) {
  const std::string md = "## Key points\n\n- Budget of 12,000 for the garden\n- Opening moves to May\n- Ask the design team\n"
                         "- Write to them this afternoon\n\nA short line.\n";
  open([this, md] { return MarkdownEditor({.title = "Key Notes • Editing", .initialMarkdown = md, .onSave = saver(), .noteId = "n1", .surface = "keynotes"}); });
  auto rows = [this](int block) {
    const auto props = nlohmann::json::parse(t_.nodeProps(find::byKey(ValueKey("markdown_block_" + std::to_string(block)))));
    return props.value("minLines", 0);
  };
  EXPECT_EQ(rows(0), 1);
  EXPECT_EQ(rows(1), 4) << "every item of the list is shown";
  EXPECT_EQ(rows(2), 1);
  t_.enterText(find::byKey(ValueKey("markdown_block_2")), "A short line.\nAnd a second one that runs on well past the width of the page.");
  t_.pump();
  EXPECT_EQ(rows(2), 3) << "the field grows as the user types";
}

TEST_F(EditorPages, TheTextEditorAsksBeforeDiscarding) {
  open([this] { return SimpleTextEditorPage({.title = "Text • Editing", .initialText = "Hello there", .onSave = saver(), .noteId = "n1", .surface = "text_note"}); });
  t_.enterText(find::byKey(ValueKey("simple_text_field")), "Hello");
  t_.pump();
  t_.tap(find::byKey(ValueKey("editor_back")));
  t_.pumpAndSettle();
  ASSERT_TRUE(t_.any(find::text("Unsaved Changes")));
  t_.tap(find::text("Cancel"));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("simple_text_field"))));
  t_.tap(find::byKey(ValueKey("editor_back")));
  t_.pumpAndSettle();
  t_.tap(find::text("Discard"));
  t_.pumpAndSettle();
  EXPECT_TRUE(t_.any(find::byKey(ValueKey("open_editor"))));
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(ended()["exit_reason"], "discarded");
  EXPECT_EQ(ended()["char_delta"], -6);
}

}  // namespace
}  // namespace tess::app

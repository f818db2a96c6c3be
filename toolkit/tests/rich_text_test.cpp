// The rich-text document: its operations, the controller's edits, formats and history, and the
// field's traffic with the page.
#include <tess/toolkit/rich_text.hpp>

#include <gtest/gtest.h>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/tester.hpp>

namespace tess::ui {
namespace {

using nlohmann::json;

// Leaves the embed slot empty, so the result is a text line; embed() below does the reverse, with
// no runs and the slot filled.
RichTextLine line(std::vector<RichTextRun> runs, RichLineStyle style = {}) { return {std::move(runs), style, std::nullopt}; }
RichTextLine embed(std::string type, std::string data = "") { return {{}, {}, RichTextEmbed{std::move(type), std::move(data)}}; }

// The offsets in the tests below count from this text. "Plan" and its break take 0 to 4, "We ship
// in May" starts at 5 with its break at 19, the divider and its break take 20 and 21, and the last
// line takes 22 to 25.
RichTextDocument sample() {
  RichTextDocument d{{line({{"Plan", {}}}, {.header = 2}), line({{"We ", {}}, {"ship", {.bold = true}}, {" in May", {}}}),
                      embed("divider"), line({{"é😀", {.italic = true}}}, {.list = RichTextList::bullet})}};
  d.normalize();
  return d;
}

// A plain break joins the plain text before it: " in May" and its break are the single operation
// 4, which is why the divider is number 5. The break of a styled line stands alone, since it
// carries the line's attributes.
TEST(RichTextDocument, OperationsCountUtf16AndRoundTrip) {
  const RichTextDocument d = sample();
  EXPECT_EQ(d.length(), 5 + 15 + 2 + 4) << "lines with their breaks, an embed as one, the emoji as two";
  const json ops = d.toOperations();
  EXPECT_EQ(ops[0], json({{"insert", "Plan"}}));
  EXPECT_EQ(ops[1], json({{"insert", "\n"}, {"attributes", {{"header", 2}}}}));
  EXPECT_EQ(ops[3], json({{"insert", "ship"}, {"attributes", {{"bold", true}}}}));
  EXPECT_EQ(ops[5], json({{"insert", {{"divider", ""}}}}));
  EXPECT_EQ(RichTextDocument::fromOperations(ops), d);
}

// The 16 kept units are 5 for the first line, 7 for "We ship" and 4 for " in ". The insert comes
// before the delete of "May".
TEST(RichTextDocument, DiffRetainsWhatIsCommon) {
  RichTextDocument after = sample();
  after.lines[1].runs[2].text = " in June";
  EXPECT_EQ(richTextDiff(sample(), after), json::parse(R"([{"retain":16},{"insert":"June"},{"delete":3}])"));
}

TEST(RichTextController, FormatsReportRetainsWithAttributesAndUndoRestores) {
  RichTextController c(sample());
  std::vector<json> changes;
  c.addChangeListener([&](const json& change) { changes.push_back(change); });
  c.setSelection({5, 7});  // "We"
  // The change retains the 5 units of the first line without attributes, then the 2 selected ones
  // with the new attribute.
  c.toggleInline(RichTextInline::bold);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], json::parse(R"([{"retain":5},{"retain":2,"attributes":{"bold":true}}])"));
  EXPECT_TRUE(c.document().lines[1].runs[0].style.bold);
  c.setSelection({5, 9});  // "We s": not all bold, so bold goes on
  c.toggleInline(RichTextInline::bold);
  // Neighbouring runs that end up with the same style are joined, so the three bold pieces "We", "
  // " and "ship" are now one run.
  EXPECT_EQ(c.document().lines[1].runs[0].text, "We ship");
  c.setSelection({5, 12});
  c.toggleInline(RichTextInline::bold);  // all bold: off
  // A null attribute takes the style off. With bold gone the whole line has one style and falls
  // back to a single run.
  EXPECT_EQ(changes.back()[1]["attributes"], json({{"bold", nullptr}}));
  EXPECT_EQ(c.document().lines[1].runs.size(), 1u);

  c.setSelection(TextSelection::collapsed(6));
  // A line format needs no selected text. The caret at 6 picks the line, and the attribute goes on
  // its break at 5 + 14 = 19.
  c.setHeader(1);
  EXPECT_EQ(changes.back(), json::parse(R"([{"retain":19},{"retain":1,"attributes":{"header":1}}])"));
  c.toggleList(RichTextList::ordered);
  // The list takes the place of the header set just before; a second toggle of the same list
  // leaves a plain line.
  EXPECT_EQ(c.document().lines[1].style, (RichLineStyle{.list = RichTextList::ordered}));
  c.toggleList(RichTextList::ordered);
  EXPECT_TRUE(c.document().lines[1].style.isPlain());

  while (c.canUndo()) c.undo();
  EXPECT_EQ(c.document(), sample());
  // With every step undone, the first redo brings back the oldest one, bold on "We".
  c.redo();
  EXPECT_TRUE(c.document().lines[1].runs[0].style.bold);
}

TEST(RichTextController, RemovingALinkTakesItOffTheWholeLinkedText) {
  RichTextController c(RichTextDocument{{line({{"see ", {}}, {"the ", {.link = "https://a.b"}}, {"site", {.bold = true, .link = "https://a.b"}}})}});
  std::vector<json> changes;
  c.addChangeListener([&](const json& change) { changes.push_back(change); });
  // Offset 9 is inside "site", but the link runs over two differently styled runs from 4 to 12, so
  // 8 units lose it. "the " then joins "see ", which makes "site" run 1.
  c.setSelection(TextSelection::collapsed(9));
  EXPECT_EQ(c.styleAtSelection().link, "https://a.b");
  c.removeLink();
  EXPECT_EQ(changes.back(), json::parse(R"([{"retain":4},{"retain":8,"attributes":{"link":null}}])"));
  EXPECT_EQ(c.document().lines[0].runs[1].style, (RichTextStyle{.bold = true})) << "its other styles stay";
}

TEST(RichTextController, TypingIsOneStepUpToASpaceAndPasteGoesThroughTheRewriter) {
  RichTextController c(RichTextDocument{{line({{"Hi", {}}})}});
  auto typed = [&](std::string text) {
    RichTextDocument d{{line({{text, {}}})}};
    // The caret is given in bytes, which matches the document's UTF-16 count because the typed
    // text is ASCII.
    c.edit(d, TextSelection::collapsed(int(text.size())));
  };
  typed("Hi t");
  typed("Hi th");
  typed("Hi the");
  c.undo();
  EXPECT_EQ(c.document().lines[0].text(), "Hi t") << "the letters after the space are one step";
  c.undo();
  EXPECT_EQ(c.document().lines[0].text(), "Hi");

  // An empty result leaves the pasted text as it is, as the two-line paste below shows.
  c.onPasteText = [](const std::string& t) -> std::optional<std::string> { return t == "x" ? std::optional<std::string>("y") : std::nullopt; };
  c.setSelection({0, 2});
  c.insertText("x");
  EXPECT_EQ(c.document().lines[0].text(), "y");
  c.setSelection(TextSelection::collapsed(1));
  c.insertText("one\ntwo");
  ASSERT_EQ(c.document().lines.size(), 2u);
  EXPECT_EQ(c.document().lines[1].text(), "two");
  // The caret ends after the pasted text: 1 + 7 units, the break counted as one.
  EXPECT_EQ(c.selection(), TextSelection::collapsed(8));
}

TEST(RichTextField, SendsTheDocumentAndTakesThePagesEdits) {
  RichTextController c(sample());
  WidgetTester t;
  t.pumpWidget(RichTextField({.key = ValueKey("rt"), .controller = &c}));
  const json props = json::parse(t.nodeProps(find::byKey(ValueKey("rt"))));
  // A run travels as a pair of its text and its style letters, "b" for bold.
  EXPECT_EQ(props["lines"][1]["r"][1], json({"ship", "b"}));
  EXPECT_EQ(props["lines"][2], json({{"e", "divider"}, {"d", ""}}));
  EXPECT_EQ(props["lines"][3]["m"], "\xE2\x80\xA2") << "the bullet is drawn, not typed";

  t.sendEvent(find::byKey(ValueKey("rt")), "change",
              R"({"lines":[{"s":{"h":2},"r":[["Plan!",""]]},{"e":"divider","d":""}],"selection":[5,5]})");
  t.pump();
  // The page sends the whole document, so the two lines it leaves out are gone from the
  // controller.
  EXPECT_EQ(c.document().lines.size(), 2u);
  EXPECT_EQ(c.document().lines[0].text(), "Plan!");
  EXPECT_EQ(c.selection(), TextSelection::collapsed(5));
  t.sendEvent(find::byKey(ValueKey("rt")), "undo");
  t.pump();
  // The page's edit is one step in the controller's history, and undo brings the dropped lines
  // back too.
  EXPECT_EQ(c.document(), sample());
}

}  // namespace
}  // namespace tess::ui

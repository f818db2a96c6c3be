// Rich text: tappable spans and gradient-filled glyphs, as the page receives them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using nlohmann::json;

namespace {

// Searches depth first and returns a copy of the node with its whole subtree. A node without an id
// counts as -1, so it does not match a real id.
json findNode(const json& node, int id) {
  if (node.value("id", -1) == id) return node;
  for (const auto& c : node.value("children", json::array())) {
    json found = findNode(c, id);
    if (!found.is_null()) return found;
  }
  // Becomes a JSON null, which the recursion above takes as "not in this branch" before it tries
  // the next child.
  return nullptr;
}

// Gives the node as the page would see it, events included, where nodeProps gives the props alone.
// The tree may come wrapped in a "root" member or bare, and both forms are accepted.
json nodeOf(WidgetTester& t, const Finder& f) {
  json tree = json::parse(t.renderTree());
  return findNode(tree.contains("root") ? tree["root"] : tree, t.nodeId(f));
}

// A paragraph with two links (the first with a styled child) inside a GestureDetector.
struct LinkedParagraph {
  int outer = 0;
  std::vector<std::string> opened;
  // The callbacks capture this, so the struct must outlive the tree that uses its recognizers and
  // must not be copied: a copy would share these recognizers, and their taps would still be
  // written to the first struct's list.
  std::shared_ptr<TapGestureRecognizer> privacy =
      std::make_shared<TapGestureRecognizer>([this] { opened.push_back("privacy"); });
  std::shared_ptr<TapGestureRecognizer> terms =
      std::make_shared<TapGestureRecognizer>([this] { opened.push_back("terms"); });

  // Flattened in reading order this gives five runs: "Agree to our ", "Privacy ", "Policy", " and
  // ", "Terms". "Policy" has neither style nor recognizer of its own, so what it shows of either
  // comes from its parent span.
  WidgetPtr widget() {
    TextSpan root{.text = "Agree to our ", .style = TextStyle{.fontSize = 13}, .children = {}};
    root.children.push_back(TextSpan{.text = "Privacy ",
                                     .style = TextStyle{.decoration = TextDecoration::underline},
                                     .children = {TextSpan{.text = "Policy", .style = std::nullopt, .children = {}}},
                                     .recognizer = privacy});
    root.children.push_back(TextSpan{.text = " and ", .style = std::nullopt, .children = {}});
    root.children.push_back(TextSpan{.text = "Terms", .style = std::nullopt, .children = {}, .recognizer = terms});
    // The detector encloses the whole paragraph, so it is the one to hear taps on runs without a
    // recognizer.
    return GestureDetector({.key = ValueKey("outer"), .onTap = [this] { ++outer; },
                            .child = Text::rich(root, {.key = ValueKey("legal")})});
  }
};

}  // namespace

// The tap numbers count recognizers and not runs: "Terms" is run 4 but carries number 1, as the
// second recognizer met. A run without one has no number at all.
TEST(TextSpans, RunsCarryTheirRecognizerNumberAndChildrenInheritIt) {
  WidgetTester t;
  LinkedParagraph p;
  t.pumpWidget(p.widget());
  const json node = nodeOf(t, find::byKey(ValueKey("legal")));
  const json& spans = node["props"]["spans"];
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_FALSE(spans[0].contains("tap"));
  EXPECT_EQ(spans[1]["tap"], 0);
  EXPECT_EQ(spans[2]["tap"], 0);  // "Policy" belongs to the privacy link
  EXPECT_EQ(spans[2]["style"]["decoration"], "underline");
  EXPECT_FALSE(spans[3].contains("tap"));
  EXPECT_EQ(spans[4]["tap"], 1);
  // The enclosing detector adds its "tap" to the paragraph's own node, so both events are listed
  // in one place.
  const json events = node["events"];
  EXPECT_NE(std::find(events.begin(), events.end(), "spanTap"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "tap"), events.end());

  // Without recognizers there is no span event and no run is numbered.
  t.pumpWidget(Text::rich(TextSpan{.text = "plain", .style = std::nullopt, .children = {}}, {.key = ValueKey("p")}));
  const json plain = nodeOf(t, find::byKey(ValueKey("p")));
  EXPECT_FALSE(plain.contains("events"));
  EXPECT_FALSE(plain["props"]["spans"][0].contains("tap"));
}

TEST(TextSpans, ATapOnALinkGoesToItsRecognizerAndElsewhereToTheEnclosingDetector) {
  WidgetTester t;
  LinkedParagraph p;
  t.pumpWidget(p.widget());
  const auto legal = find::byKey(ValueKey("legal"));
  // "Policy" is tapped and not "Privacy ", so this also goes through the inherited number.
  t.tapOnText(legal, "Policy");
  t.tapOnText(legal, "Terms");
  EXPECT_EQ(p.opened, (std::vector<std::string>{"privacy", "terms"}));
  EXPECT_EQ(p.outer, 0);
  // " and " has no recognizer, so the tap falls through to the detector. The two link taps before
  // it did not count there.
  t.tapOnText(legal, "and");
  EXPECT_EQ(p.outer, 1);

  // Numbers the node never gave, and a disposed recognizer, are not taken (nor passed to the
  // detector, which only hears plain taps).
  for (const char* data : {R"({"span":7})", R"({"span":-1})", R"({"span":0.5})", R"({})"})
    EXPECT_FALSE(t.sendEvent(legal, "spanTap", data)) << data;
  // Number 1 is still the one the node gave to "Terms", so it is the disposal alone that makes the
  // event go unanswered.
  p.terms->dispose();
  EXPECT_FALSE(t.sendEvent(legal, "spanTap", R"({"span":1})"));
  EXPECT_EQ(p.opened.size(), 2u);
  EXPECT_EQ(p.outer, 1);
}

// Both paragraphs have the same shape and the same keys, so only the handlers differ between the
// two pumps. Both structs stay alive to the end of the test because their recognizers point back
// to them.
TEST(TextSpans, ATapAfterARebuildReachesTheNewHandler) {
  WidgetTester t;
  LinkedParagraph first;
  t.pumpWidget(first.widget());
  LinkedParagraph second;
  t.pumpWidget(second.widget());
  t.tapOnText(find::byKey(ValueKey("legal")), "Privacy");
  EXPECT_TRUE(first.opened.empty());
  EXPECT_EQ(second.opened, (std::vector<std::string>{"privacy"}));
}

TEST(TextGradient, AForegroundGradientIsSentWithTheStyleAndInheritedBySpans) {
  const Gradient brand = Gradient::linear({Color(0xFF2F79FF), Color(0xFF8A3FFC)}, Alignment::topLeft(),
                                          Alignment::bottomRight(), {0, 1});
  const TextStyle base{.fontSize = 20, .color = Color(0xFF111114)};
  // Merging lays the set fields of the argument over the base. The gradient has a field of its own
  // beside the plain color, so setting it leaves the color in place, and it takes part in
  // comparison.
  EXPECT_EQ(base.merge(TextStyle{.foreground = brand}).foreground, brand);
  EXPECT_EQ(base.merge(TextStyle{.foreground = brand}).color, base.color);
  EXPECT_NE(base, base.merge(TextStyle{.foreground = brand}));

  WidgetTester t;
  TextSpan root{.text = "Welcome to ", .style = base, .children = {}};
  root.children.push_back(
      TextSpan{.text = "Tess", .style = TextStyle{.foreground = brand}, .children = {
                   TextSpan{.text = "ivane", .style = TextStyle{.fontWeight = FontWeight::w700}, .children = {}}}});
  // A text scale other than 1 rewrites font sizes; the gradient must survive it.
  t.pumpWidget(MediaQuery(MediaQueryData{.textScaleFactor = 1.5},
                          Column({.children = {Text::rich(root, {.key = ValueKey("rich")}),
                                               Text("Hero", {.key = ValueKey("hero"),
                                                             .style = TextStyle{.foreground = brand}})}})));
  // Colors are built with alpha first and sent with alpha last: 0xFF2F79FF becomes "#2F79FFFF".
  // Alignments are sent as x and y from -1 to 1, top left being -1, -1.
  const json expected = {{"kind", "linear"},     {"colors", {"#2F79FFFF", "#8A3FFCFF"}}, {"stops", {0, 1}},
                         {"begin", {-1, -1}}, {"end", {1, 1}}};
  const json spans = json::parse(t.nodeProps(find::byKey(ValueKey("rich"))))["spans"];
  ASSERT_EQ(spans.size(), 3u);
  // Inheritance only goes downwards: the root run keeps its plain color although its child has a
  // gradient.
  EXPECT_FALSE(spans[0]["style"].contains("foreground"));
  EXPECT_EQ(spans[1]["style"]["foreground"], expected);
  EXPECT_EQ(spans[2]["style"]["foreground"], expected);
  // "ivane" sets only a weight. Its size comes from the root through "Tess" and is scaled once: 20
  // * 1.5 = 30.
  EXPECT_EQ(spans[2]["style"]["fontSize"], 30);
  const json hero = json::parse(t.nodeProps(find::byKey(ValueKey("hero"))));
  EXPECT_EQ(hero["style"]["foreground"], expected);
}

TEST(TextFigures, TabularFiguresAreSentWithTheStyleAndInheritedBySpans) {
  // The setting has three states: on, off and not set. In a merge a set value of the argument
  // wins, even when it is false, and an unset one keeps what was there.
  const TextStyle clock{.fontSize = 14, .tabularFigures = true};
  EXPECT_EQ(TextStyle{.fontSize = 20}.merge(clock).tabularFigures, true);
  EXPECT_EQ(clock.merge(TextStyle{.color = Color(0xFF111114)}).tabularFigures, true);
  EXPECT_EQ(clock.merge(TextStyle{.tabularFigures = false}).tabularFigures, false);
  EXPECT_NE(TextStyle{.fontSize = 14}, clock);

  WidgetTester t;
  TextSpan root{.text = "Elapsed ", .style = TextStyle{.fontSize = 13}, .children = {}};
  root.children.push_back(TextSpan{.text = "01:05", .style = TextStyle{.tabularFigures = true}, .children = {
                                       TextSpan{.text = ":09", .style = TextStyle{.fontWeight = FontWeight::w600}, .children = {}}}});
  // Off is stated here on purpose, so that the run sends false, while the root run, which sets
  // nothing, sends no such member.
  root.children.push_back(TextSpan{.text = " of 12", .style = TextStyle{.tabularFigures = false}, .children = {}});
  // The text scale rewrites the style the page receives; the figures must survive it.
  t.pumpWidget(MediaQuery(MediaQueryData{.textScaleFactor = 1.5},
                          Column({.children = {Text("00:42", {.key = ValueKey("clock"), .style = clock}),
                                               Text("plain", {.key = ValueKey("plain"), .style = TextStyle{.fontSize = 14}}),
                                               Text::rich(root, {.key = ValueKey("rich")})}})));
  const json style = json::parse(t.nodeProps(find::byKey(ValueKey("clock"))))["style"];
  EXPECT_EQ(style["tabularFigures"], true);
  // 14 * 1.5 = 21, which shows that the style went through the rewrite that the figures had to
  // survive.
  EXPECT_EQ(style["fontSize"], 21);
  EXPECT_FALSE(json::parse(t.nodeProps(find::byKey(ValueKey("plain"))))["style"].contains("tabularFigures"));
  const json spans = json::parse(t.nodeProps(find::byKey(ValueKey("rich"))))["spans"];
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_FALSE(spans[0]["style"].contains("tabularFigures"));
  EXPECT_EQ(spans[1]["style"]["tabularFigures"], true);
  // ":09" sets only a weight and takes the figures from "01:05" around it.
  EXPECT_EQ(spans[2]["style"]["tabularFigures"], true);
  EXPECT_EQ(spans[3]["style"]["tabularFigures"], false);
}

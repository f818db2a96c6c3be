// Right-to-left layout: the direction a locale gives the tree, what render nodes tell the page,
// directional insets, mirrored icons and mirrored swipe panes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tess/toolkit/dismissible.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using nlohmann::json;

namespace directionality_test {

// Only the language is filled in and the second Locale field stays empty, so a direction found
// below this widget comes from the language alone.
WidgetPtr inLocale(const std::string& language, WidgetPtr child) {
  return Localizations(Locale{language, ""}, {}, std::move(child));
}

// Parses the node's props afresh on each call, so the result is a snapshot: fetch it again after a
// pump.
json props(WidgetTester& t, const Finder& f) { return json::parse(t.nodeProps(f)); }

// Reads the horizontal shift out of the node's transform text: "translate(100px, 0px)" gives 100.
// A node without a transform counts as unshifted, and text that doesn't match the pattern also
// leaves 0. The vertical part is parsed only to match the format.
double shiftedX(WidgetTester& t, const Finder& f) {
  auto p = props(t, f);
  if (!p.contains("transform")) return 0;
  double x = 0, y = 0;
  std::sscanf(p["transform"].get<std::string>().c_str(), "translate(%lfpx, %lfpx)", &x, &y);
  return x;
}

}  // namespace directionality_test

using namespace directionality_test;

TEST(Directionality, TheLocaleGivesTheDirectionAndRightToLeftNodesSayIt) {
  WidgetTester t;
  std::vector<TextDirection> seen;
  auto tree = [&](const std::string& language) {
    return inLocale(language, Container({.child = Row({.children = {
                                                           Text("a"),
                                                           Builder([&](BuildContext& c) -> WidgetPtr {
                                                             // Each build appends, so seen.back() is the
                                                             // direction of the latest build, however many builds
                                                             // a pump takes.
                                                             seen.push_back(Directionality::of(c));
                                                             return Text("b");
                                                           }),
                                                           Directionality(TextDirection::ltr, Text("latin")),
                                                       }})}));
  };
  t.pumpWidget(tree("en"));
  EXPECT_EQ(seen.back(), TextDirection::ltr);
  // Under a left-to-right locale no dir is sent, not even for the text wrapped in an explicit ltr
  // Directionality.
  for (const char* name : {"a", "b", "latin"}) EXPECT_FALSE(props(t, find::text(name)).contains("dir")) << name;

  t.pumpWidget(tree("ar"));  // the language changes live
  // The list isn't cleared between pumps, so this would still read ltr if the Builder had not run
  // again.
  EXPECT_EQ(seen.back(), TextDirection::rtl);
  EXPECT_EQ(props(t, find::text("a"))["dir"], "rtl");
  EXPECT_EQ(props(t, find::byType<Row>())["dir"], "rtl");
  EXPECT_EQ(props(t, find::byType<Container>())["dir"], "rtl");
  // Left to right inside a right-to-left part is said too (the page's default would not do).
  EXPECT_EQ(props(t, find::text("latin"))["dir"], "ltr");

  // Going back must remove the key from nodes that already carried it; a leftover "rtl" or "ltr"
  // would fail here.
  t.pumpWidget(tree("en"));
  EXPECT_FALSE(props(t, find::text("a")).contains("dir"));
  EXPECT_FALSE(props(t, find::text("latin")).contains("dir"));

  // The language mapping is checked directly, without a tree.
  for (const char* rtl : {"ar", "he", "fa", "ur"}) EXPECT_EQ(textDirectionFor(Locale{rtl, ""}), TextDirection::rtl);
  for (const char* ltr : {"en", "hi", "te", "tl", "id", "ms"}) EXPECT_EQ(textDirectionFor(Locale{ltr, ""}), TextDirection::ltr);
}

TEST(Directionality, DirectionalInsetsAndMirroredIconsReachThePage) {
  WidgetTester t;
  t.pumpWidget(inLocale("ar", Column({.children = {
                                          Padding(EdgeInsets::fromSTEB(16, 4, 8, 2), Text("start"), ValueKey("d")),
                                          Padding(EdgeInsets::fromLTRB(16, 4, 8, 2), Text("left"), ValueKey("a")),
                                          Icon(IconData{"assets/caret-right.svg", true}),
                                          Icon(IconData{"assets/house.svg"}),
                                      }})));
  // fromSTEB takes start, top, end, bottom. The sides travel by name and are not resolved to left
  // and right, even though the locale's direction is known here.
  EXPECT_EQ(props(t, find::byKey(ValueKey("d")))["padding"], (json{{"top", 4}, {"end", 8}, {"bottom", 2}, {"start", 16}}));
  // Physical insets go out as an array in the order top, right, bottom, left, so LTRB 16, 4, 8, 2
  // becomes 4, 8, 2, 16 and ignores the direction.
  EXPECT_EQ(props(t, find::byKey(ValueKey("a")))["padding"], (json::array({4, 8, 2, 16})));
  EXPECT_EQ(props(t, find::byIcon(IconData{"assets/caret-right.svg", true}))["matchTextDirection"], true);
  // An icon that doesn't mirror leaves the key out altogether; it isn't sent as false.
  EXPECT_FALSE(props(t, find::byIcon(IconData{"assets/house.svg"})).contains("matchTextDirection"));
}

TEST(Directionality, SwipePanesAndDismissalsAreMirroredUnderRightToLeft) {
  WidgetTester t;
  SlidableController controller;
  t.pumpWidget(inLocale("ar", Column({.children = {Slidable({.key = ValueKey("note"),
                                                             .child = SizedBox({.key = ValueKey("card"), .width = 400,
                                                                                .height = 80, .child = Text("card")}),
                                                             .endActionPane = ActionPane{.extentRatio = 0.25,
                                                                                         .children = {Text("Delete")}},
                                                             .controller = &controller})}})));
  // The test supplies the size a page would measure. The pane's extent follows from it: 0.25 of
  // 400 is 100 points.
  t.reportLayout(find::text("card"), {400, 80});
  // Towards the start is to the right: a drag to the left moves nothing, one to the right opens
  // the end pane, which sits on the left.
  t.drag(find::text("card"), {-300, 0});
  t.pumpAndSettle();
  // There is no start pane to open, so the card has to come back to rest closed.
  EXPECT_FALSE(controller.isSlid());
  t.drag(find::text("card"), {300, 0});
  t.pumpAndSettle();
  // The ratio's sign is logical, not physical: the end pane is negative even though the card moved
  // right. The 300 point drag settles at the pane's extent of 0.25, not at 0.75.
  EXPECT_DOUBLE_EQ(controller.ratio(), -0.25);
  // On screen the same position is a positive shift, 0.25 * 400 = 100.
  EXPECT_EQ(shiftedX(t, find::byKey(ValueKey("card"))), 100);
  auto pane = props(t, find::ancestor(find::text("Delete"), find::byType<Row>()));
  EXPECT_EQ(pane["positioned"]["left"], 0);
  // Only one edge may be pinned; a right edge as well would stretch the pane or leave it on the
  // wrong side.
  EXPECT_FALSE(pane["positioned"].contains("right"));

  // Declared before its tester, so it outlives the tree whose callback writes to it.
  std::vector<DismissDirection> dismissed;
  WidgetTester d;
  d.pumpWidget(inLocale("ar", Column({.children = {Dismissible({.key = ValueKey("row"),
                                                                .child = SizedBox({.width = 400, .height = 60,
                                                                                   .child = Text("row")}),
                                                                .onDismissed = [&](DismissDirection dir) {
                                                                  dismissed.push_back(dir);
                                                                },
                                                                .direction = DismissDirection::startToEnd})}})));
  d.reportLayout(find::text("row"), {400, 60});
  d.drag(find::text("row"), {300, 0});  // towards the start: not allowed
  d.pumpAndSettle();
  // Checked after settling, so a dismissal that came only at the end of an animation would be
  // caught too.
  EXPECT_TRUE(dismissed.empty());
  d.drag(find::text("row"), {-300, 0});  // from start to end, right to left
  d.pumpAndSettle();
  // The callback gets the logical direction, startToEnd, although the finger moved left. Comparing
  // whole vectors also shows that it ran exactly once.
  EXPECT_EQ(dismissed, std::vector<DismissDirection>{DismissDirection::startToEnd});
}

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include <tess/toolkit/animated_size.hpp>
#include <tess/toolkit/scroll.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

WidgetPtr sized(Duration d, Curve curve, Alignment alignment, double contentHeight) {
  return AnimatedSize({.key = ValueKey("box"),
                       .duration = d,
                       .curve = curve,
                       .alignment = alignment,
                       .child = SizedBox({.key = ValueKey("content"), .height = contentHeight})});
}

json boxProps(WidgetTester& t) { return json::parse(t.nodeProps(find::byKey(ValueKey("box")))); }

// The node that reports the content's height.
Finder measuredContent() { return find::byType<LayoutListener>(); }

double boxHeight(WidgetTester& t) {
  auto p = boxProps(t);
  return p.contains("height") ? p["height"].get<double>() : -1;
}

}  // namespace

TEST(AnimatedSize, FollowsTheContentHeightAlongTheCurveAndClips) {
  WidgetTester t;
  t.pumpWidget(sized(250ms, Curves::easeIn, Alignment::bottomCenter(), 100));
  // Before the page has measured anything the box is as tall as its content.
  EXPECT_EQ(boxHeight(t), -1);
  auto p = boxProps(t);
  EXPECT_EQ(p["clip"], true);
  EXPECT_EQ(p["align"], json::parse("[0,1]"));
  EXPECT_EQ(p["width"], "100%");

  // The first report sets the height at once.
  t.reportLayout(measuredContent(), {390, 100});
  t.pump();
  EXPECT_EQ(boxHeight(t), 100);
  EXPECT_FALSE(t.view().hasActiveTickers());

  // A taller content: the box starts where it was and reaches the new height after 250 ms.
  t.pumpWidget(sized(250ms, Curves::easeIn, Alignment::bottomCenter(), 300));
  t.reportLayout(measuredContent(), {390, 300});
  t.pump();
  EXPECT_EQ(boxHeight(t), 100);
  t.pump(125ms);
  EXPECT_NEAR(boxHeight(t), 100 + 200 * Curves::easeIn.transform(0.5), 0.01);
  EXPECT_LT(boxHeight(t), 200) << "ease-in is behind the middle at half time";
  t.pump(125ms);
  EXPECT_EQ(boxHeight(t), 300);
  t.pump(16ms);
  EXPECT_FALSE(t.view().hasActiveTickers());

  // The same height reported again changes nothing.
  t.clearFrames();
  t.reportLayout(measuredContent(), {390, 300});
  t.pump(100ms);
  EXPECT_TRUE(t.frames().empty());
}

// Along the horizontal axis the box follows its content's width and leaves the height to it.
TEST(AnimatedSize, AlongTheHorizontalAxisFollowsTheContentWidth) {
  WidgetTester t;
  auto build = [](double contentWidth) {
    return AnimatedSize({.key = ValueKey("box"),
                         .duration = 200ms,
                         .alignment = Alignment::centerLeft(),
                         .axis = Axis::horizontal,
                         .child = SizedBox({.width = contentWidth, .height = 36})});
  };
  const auto boxWidth = [&] {
    auto p = boxProps(t);
    return p.contains("width") ? p["width"].get<double>() : -1;
  };
  t.pumpWidget(build(80));
  EXPECT_EQ(boxWidth(), -1) << "as wide as its content until measured";
  EXPECT_FALSE(boxProps(t).contains("height"));
  t.reportLayout(measuredContent(), {80, 36});
  t.pump();
  EXPECT_EQ(boxWidth(), 80);
  t.pumpWidget(build(36));
  t.reportLayout(measuredContent(), {36, 36});
  t.pump();
  t.pump(100ms);
  EXPECT_NEAR(boxWidth(), 58, 0.01);
  t.pump(100ms);
  EXPECT_EQ(boxWidth(), 36);
  EXPECT_FALSE(boxProps(t).contains("height"));
}

TEST(AnimatedSize, TurnsRoundFromWhereItIsWhenTheContentChangesMidWay) {
  WidgetTester t;
  t.pumpWidget(sized(200ms, Curves::linear, Alignment::topCenter(), 40));
  t.reportLayout(measuredContent(), {390, 40});
  t.pump();
  t.reportLayout(measuredContent(), {390, 240});
  t.pump();
  t.pump(100ms);
  EXPECT_NEAR(boxHeight(t), 140, 0.01);
  // Back to the first height: from 140, a whole new duration.
  t.reportLayout(measuredContent(), {390, 40});
  t.pump();
  EXPECT_NEAR(boxHeight(t), 140, 0.01);
  t.pump(100ms);
  EXPECT_NEAR(boxHeight(t), 90, 0.01);
  t.pump(100ms);
  EXPECT_EQ(boxHeight(t), 40);
}

TEST(AnimatedSize, AFrameOfTheAnimationPatchesOnlyTheBoxHeight) {
  WidgetTester t;
  int builds = 0;
  WidgetPtr content = Builder([&](BuildContext&) {
    ++builds;
    return WidgetPtr(Column({.children = {Text("one"), Text("two")}}));
  });
  auto tree = [&] { return AnimatedSize({.key = ValueKey("box"), .duration = 300ms, .child = content}); };
  t.pumpWidget(tree());
  t.reportLayout(measuredContent(), {390, 50});
  t.pump();
  t.reportLayout(measuredContent(), {390, 150});
  t.pump();
  const int before = builds;
  t.clearFrames();
  t.pump(16ms);
  t.pump(16ms);
  EXPECT_EQ(builds, before) << "the content is not built again on a frame of the animation";
  ASSERT_EQ(t.frames().size(), 2u);
  const int box = t.nodeId(find::byKey(ValueKey("box")));
  for (const auto& frame : t.frames()) {
    auto m = json::parse(frame);
    ASSERT_EQ(m["type"], "patch");
    ASSERT_EQ(m["ops"].size(), 1u) << frame;
    EXPECT_EQ(m["ops"][0]["id"], box);
    EXPECT_EQ(m["ops"][0]["set"].size(), 1u);
    EXPECT_TRUE(m["ops"][0]["set"].contains("height"));
  }
}

TEST(TransitionSwitcher, SlidesTheNewChildInAndTheOldOneOutByTheirPoses) {
  WidgetTester t;
  auto tree = [](const std::string& view, bool forward) {
    return TransitionSwitcher({.duration = 200ms,
                               .switchInCurve = Curves::easeOut,
                               .switchOutCurve = Curves::easeIn,
                               .alignment = Alignment::topCenter(),
                               .pose = slideFadePose(forward, 0.3),
                               .child = KeyedSubtree(Text(view), ValueKey(view))});
  };
  auto slot = [&](const std::string& text) {
    return json::parse(t.nodeProps(find::ancestor(find::text(text), find::byType<Container>()).last()));
  };
  t.pumpWidget(tree("list", true));
  // The first child is at rest at once.
  EXPECT_FALSE(slot("list").contains("opacity"));
  EXPECT_EQ(slot("list")["transform"], "none");

  t.clearFrames();
  t.pumpWidget(tree("rename", true));
  // Forward: the new view starts 30 % to the right, invisible, on a frame of its own; the next
  // frame brings it to rest (the page runs the transition between the two).
  const int entering = t.nodeId(find::ancestor(find::text("rename"), find::byType<Container>()).last());
  std::vector<json> poses;
  for (const auto& frame : t.frames()) {
    auto m = json::parse(frame);
    std::function<void(const json&)> walk = [&](const json& node) {
      if (node.value("id", -1) == entering) poses.push_back(node["props"]);
      for (const auto& c : node.value("children", json::array()))
        if (c.is_object()) walk(c);
    };
    for (const auto& op : m.value("ops", json::array())) {
      if (op.contains("node")) walk(op["node"]);
      for (const auto& c : op.value("children", json::array()))
        if (c.is_object()) walk(c);
      if (op.value("id", -1) == entering && op.contains("set")) poses.push_back(op["set"]);
    }
  }
  ASSERT_GE(poses.size(), 2u);
  EXPECT_EQ(poses[0]["opacity"], 0);
  EXPECT_EQ(poses[0]["transform"], "translateX(30%)");
  EXPECT_EQ(poses[0]["transition"]["duration"], 200);
  EXPECT_EQ(poses[0]["transition"]["curve"], "easeOut");
  EXPECT_EQ(poses[1]["transform"], "none");
  EXPECT_FALSE(slot("rename").contains("opacity"));
  auto out = slot("list");
  EXPECT_EQ(out["opacity"], 0);
  EXPECT_EQ(out["transform"], "translateX(-30%)");
  EXPECT_EQ(out["transition"]["curve"], "easeIn");
  // Stacked at the top centre.
  auto stack = json::parse(t.nodeProps(find::descendant(find::byType<TransitionSwitcher>(), find::byType<Stack>())));
  EXPECT_EQ(stack["align"], json::parse("[0,-1]"));

  // The old one goes once the duration has passed.
  EXPECT_TRUE(t.any(find::text("list")));
  t.pump(200ms);
  EXPECT_FALSE(t.any(find::text("list")));

  // Backward: the new one comes from the left, the old one leaves to the right.
  t.pumpWidget(tree("list", false));
  EXPECT_EQ(slot("rename")["transform"], "translateX(30%)");
  t.pump(200ms);
  EXPECT_FALSE(t.any(find::text("rename")));
  EXPECT_EQ(slot("list")["transform"], "none");
}

// Kept children stay built offstage once they have gone: switching back brings the same node in
// again from its entering pose with props alone, and no more than `keep` gone children stay.
TEST(TransitionSwitcher, KeptChildrenComeBackAsTheSameNodeWithPropsAlone) {
  WidgetTester t;
  auto tree = [](const std::string& view) {
    return TransitionSwitcher({.duration = 200ms, .keep = 1, .child = KeyedSubtree(Text(view), ValueKey(view))});
  };
  auto slotOf = [&](const std::string& text) { return find::ancestor(find::text(text), find::byType<Container>()).last(); };
  t.pumpWidget(tree("notes"));
  const int notes = t.nodeId(slotOf("notes"));
  t.pumpWidget(tree("todo"));
  t.pump(200ms);
  EXPECT_FALSE(t.any(find::text("notes"))) << "gone, and offstage";
  EXPECT_TRUE(t.any(find::text("todo")));

  t.clearFrames();
  t.pumpWidget(tree("notes"));
  ASSERT_TRUE(t.any(find::text("notes")));
  EXPECT_EQ(t.nodeId(slotOf("notes")), notes) << "the kept node, not a new one";
  t.pump();
  EXPECT_FALSE(json::parse(t.nodeProps(slotOf("notes"))).contains("opacity")) << "at rest";
  // Back on stage for a frame at its entering pose (a fade's is its leaving one: opacity 0 stays),
  // then at rest: props alone.
  std::vector<json> changes;
  for (const auto& frame : t.frames())
    for (const auto& op : json::parse(frame).value("ops", json::array())) {
      EXPECT_NE(op.value("op", ""), "children") << op.dump();
      if (op.value("id", -1) == notes) changes.push_back(op);
    }
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].value("unset", json::array()), json::array({"offstage"})) << changes[0].dump();
  EXPECT_FALSE(changes[0].contains("set")) << changes[0].dump();
  EXPECT_NE(changes[1].value("unset", json::array()).dump().find("opacity"), std::string::npos) << changes[1].dump();

  // Back before the fade-out ends: the leaving child turns back, and its old fade-out's end does
  // not take it offstage.
  t.pumpWidget(tree("todo"));
  t.pump(100ms);
  t.pumpWidget(tree("notes"));
  t.pump(150ms);
  EXPECT_TRUE(t.any(find::text("notes")));
  EXPECT_EQ(t.nodeId(slotOf("notes")), notes);

  // A third child: with one kept, the one that left longest ago is dropped.
  t.pumpWidget(tree("calendar"));
  t.pump(200ms);
  t.pumpWidget(tree("todo"));
  t.pump(200ms);
  t.pumpWidget(tree("notes"));
  t.pump();
  EXPECT_NE(t.nodeId(slotOf("notes")), notes) << "notes was dropped when calendar went, and is built anew";
}

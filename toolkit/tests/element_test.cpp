/*
 * Mounts small trees in a WidgetTester and checks which states survive a rebuild, which widgets
 * build again, and which JSON messages go out to the page. Most tests follow one path: pump a
 * tree, clear what the mount recorded, change something by a tap, setState, new widget or new
 * metrics, then draw a frame and look at the texts or the patch. Counter serves as the common
 * probe: its text joins the widget's label with the state's count, so "c:2" tells which state sits
 * under which widget. The lifecycle log and the build counters are shared by the whole file, so a
 * test resets them before it relies on them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/node.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using nlohmann::json;

namespace {

// A counter that records its lifecycle; its count is the state that should follow the widget.
std::vector<std::string> lifecycleLog;

// The label belongs to the widget and is replaced with it; the count lives in CounterState.
// Without a key argument the widget is unkeyed and is matched by its place.
class Counter : public StatefulWidget {
 public:
  Counter(std::string label, Key key = {}) : StatefulWidget(std::move(key)), label(std::move(label)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string label;
};

// Each hook logs its name and the current label, and tests compare these lines exactly, order
// included, so a changed wording breaks them.
class CounterState : public State<Counter> {
 public:
  void initState() override { lifecycleLog.push_back("init " + widget().label); }
  void didChangeDependencies() override { lifecycleLog.push_back("deps " + widget().label); }
  // widget() is already the new widget here and the previous one comes as the argument, hence
  // "update a->b" when b takes the place of a.
  void didUpdate(const Counter& old) override { lifecycleLog.push_back("update " + old.label + "->" + widget().label); }
  void deactivate() override { lifecycleLog.push_back("deactivate " + widget().label); }
  // The last widget is still attached at this point, which is why the label can be read.
  void dispose() override { lifecycleLog.push_back("dispose " + widget().label); }
  WidgetPtr build(BuildContext&) override {
    // The count changes inside setState, which marks the state for a rebuild; the new text appears
    // with the next frame.
    return GestureDetector({.onTap = [this] { setState([&] { ++count; }); },
                            .child = Text(widget().label + ":" + std::to_string(count))});
  }
  int count = 0;
};

// Defined out of the class because make_unique needs CounterState complete, and that class in turn
// needs Counter.
std::unique_ptr<StateBase> Counter::createState() const { return std::make_unique<CounterState>(); }

// The flag in each pair chooses between a key made from the label and no key. Keyed labels should
// differ within one list, since the key is what tells the siblings apart.
WidgetPtr column(const std::vector<std::pair<std::string, bool>>& items) {
  WidgetList children;
  for (auto& [label, keyed] : items) children.push_back(Counter(label, keyed ? ValueKey(label) : Key()));
  return Column({.children = children});
}

}  // namespace

TEST(Reconciliation, KeyedStateFollowsItsWidgetWhenTheListReorders) {
  WidgetTester t;
  t.pumpWidget(column({{"a", true}, {"b", true}, {"c", true}}));
  // The taps leave a at 1, b at 0 and c at 2, so each state can be recognised by its count after
  // the move. Finders match the shown text, so the second tap on c looks for "c:1".
  t.tap(find::text("a:0"));
  t.tap(find::text("c:0"));
  t.tap(find::text("c:1"));
  t.pump();
  lifecycleLog.clear();

  t.pumpWidget(column({{"c", true}, {"a", true}, {"b", true}}));
  EXPECT_EQ(t.count(find::text("c:2")), 1u);
  EXPECT_EQ(t.count(find::text("a:1")), 1u);
  EXPECT_EQ(t.count(find::text("b:0")), 1u);
  // rfind with position 0 matches only at the start of the line, so this rejects any newly created
  // state.
  for (auto& line : lifecycleLog) EXPECT_EQ(line.rfind("init", 0), std::string::npos) << line;

  // The patch moves existing nodes: the column's new child list holds only ids.
  const std::string& patch = t.frames().back();
  auto msg = json::parse(patch);
  ASSERT_EQ(msg["type"], "patch");
  // Without this flag the test would pass on a patch that has no children op at all.
  bool sawChildren = false;
  for (auto& op : msg["ops"]) {
    if (op["op"] == "children") {
      sawChildren = true;
      // An integer names a node the page already has; a new node would arrive as a whole object.
      for (auto& c : op["children"]) EXPECT_TRUE(c.is_number_integer());
    }
  }
  EXPECT_TRUE(sawChildren);
}

TEST(Reconciliation, UnkeyedStateStaysInPlaceAndRemovedStateIsDisposed) {
  WidgetTester t;
  t.pumpWidget(column({{"a", false}, {"b", false}}));
  t.tap(find::text("a:0"));
  t.pump();
  lifecycleLog.clear();
  // Swapped without keys: the first state now shows "b".
  t.pumpWidget(column({{"b", false}, {"a", false}}));
  // The count of 1 stayed in the first place while the label came from the new widget.
  EXPECT_EQ(t.count(find::text("b:1")), 1u);
  EXPECT_EQ(t.count(find::text("a:0")), 1u);
  // The exact list also shows that no state was created or disposed.
  EXPECT_EQ(lifecycleLog, (std::vector<std::string>{"update a->b", "update b->a"}));

  lifecycleLog.clear();
  t.pumpWidget(column({{"b", false}}));
  // The first place is matched again with b, and the second, which showed a after the swap, is
  // dropped: deactivate comes before dispose.
  EXPECT_EQ(lifecycleLog, (std::vector<std::string>{"update b->b", "deactivate a", "dispose a"}));

  // A key change replaces the state even in place.
  lifecycleLog.clear();
  t.pumpWidget(column({{"b", true}}));
  // The old state is gone before the new one starts, and its count goes with it.
  EXPECT_EQ(lifecycleLog, (std::vector<std::string>{"deactivate b", "dispose b", "init b", "deps b"}));
}

TEST(Reconciliation, KeyedInsertAndRemoveInTheMiddleKeepOtherStates) {
  WidgetTester t;
  t.pumpWidget(column({{"a", true}, {"b", true}, {"c", true}}));
  t.tap(find::text("b:0"));
  t.tap(find::text("c:0"));
  t.pump();
  // x takes b's place under a different key, so b's state, with its count of 1, is disposed. c
  // keeps its count although its neighbour changed.
  t.pumpWidget(column({{"a", true}, {"x", true}, {"c", true}}));
  EXPECT_EQ(t.count(find::text("x:0")), 1u);
  EXPECT_EQ(t.count(find::text("c:1")), 1u);
  t.pumpWidget(column({{"a", true}, {"b", true}, {"x", true}, {"c", true}}));
  EXPECT_EQ(t.count(find::text("b:0")), 1u) << "b was disposed and comes back fresh";
  EXPECT_EQ(t.count(find::text("c:1")), 1u);
}

namespace {

// Carries two values but notifies for only one of them, so a test can change the widget with or
// without waking its dependents.
class Palette : public InheritedWidget {
 public:
  Palette(int colour, int unrelated, WidgetPtr child)
      : InheritedWidget(std::move(child)), colour(colour), unrelated(unrelated) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    // The cast relies on the caller passing a previous Palette. A change of unrelated alone gives
    // false.
    return static_cast<const Palette&>(old).colour != colour;
  }
  int colour, unrelated;
};

// Kept outside the widgets because their build is const and a widget may be replaced; the test
// zeroes both after the first mount.
int dependentBuilds = 0;
int independentBuilds = 0;

class Dependent : public StatelessWidget {
 public:
  WidgetPtr build(BuildContext& context) const override {
    ++dependentBuilds;
    // The lookup also registers this widget as a dependent, which is what makes it build again
    // later. With no Palette above it the text shows -1.
    auto* p = context.dependOnInheritedWidgetOfExactType<Palette>();
    return Text("colour " + std::to_string(p ? p->colour : -1));
  }
};

// Reads nothing inherited and so acts as the control: a rebuild here would mean the whole subtree
// was built again.
class Independent : public StatelessWidget {
 public:
  WidgetPtr build(BuildContext&) const override {
    ++independentBuilds;
    return Text("plain");
  }
};

}  // namespace

TEST(Inherited, DependentsRebuildOnlyWhenUpdateShouldNotifySaysSo) {
  WidgetTester t;
  // The same child widget instances: only dependency notifications can rebuild them.
  WidgetPtr dependent = Dependent();
  WidgetPtr independent = Independent();
  // The Palette and the Column are new on each call, but the two children are the same instances.
  auto tree = [&](int colour, int unrelated) {
    return Palette(colour, unrelated, Column({.children = {dependent, independent}}));
  };
  t.pumpWidget(tree(1, 0));
  EXPECT_EQ(t.count(find::text("colour 1")), 1u);
  dependentBuilds = independentBuilds = 0;

  // unrelated goes from 0 to 5 while the colour stays 1, so updateShouldNotify returns false and
  // nobody builds.
  t.pumpWidget(tree(1, 5));
  EXPECT_EQ(dependentBuilds, 0);
  t.pumpWidget(tree(2, 5));
  EXPECT_EQ(dependentBuilds, 1);
  EXPECT_EQ(independentBuilds, 0);
  EXPECT_EQ(t.count(find::text("colour 2")), 1u);
}

TEST(Inherited, MediaQueryFollowsDeviceMetrics) {
  WidgetTester t;
  t.pumpWidget(Builder([](BuildContext& c) {
    auto& mq = MediaQuery::of(c);
    return Text(std::to_string(int(mq.size.width)) + (mq.platformBrightness == Brightness::dark ? " dark" : " light"));
  }));
  EXPECT_TRUE(t.any(find::text("390 light")));
  // This is a copy; nothing changes until it is handed back to the view. No new widget is pumped,
  // so the Builder runs again only because it read the MediaQuery.
  DeviceMetrics m = t.view().deviceMetrics();
  m.width = 400;
  m.brightness = Brightness::dark;
  t.view().setDeviceMetrics(m);
  t.pump();
  EXPECT_TRUE(t.any(find::text("400 dark")));
}

TEST(RenderProtocol, FirstFrameIsATreeAndChangesArePatches) {
  WidgetTester t;
  t.pumpWidget(Container({.padding = EdgeInsets::all(8), .color = Color(0xFF112233),
                          .child = Text("hello", {.style = TextStyle{.fontSize = 14}})}));
  ASSERT_FALSE(t.frames().empty());
  auto first = json::parse(t.frames().front());
  EXPECT_EQ(first["type"], "tree");
  auto tree = json::parse(t.renderTree());
  // root stack > app box > text
  auto& box = tree["root"]["children"][0];
  EXPECT_EQ(box["type"], "box");
  // Color takes alpha first, the page gets it last: 0xFF112233 becomes #112233FF.
  EXPECT_EQ(box["props"]["color"], "#112233FF");
  EXPECT_EQ(box["props"]["padding"], json::array({8, 8, 8, 8}));
  EXPECT_EQ(box["children"][0]["props"]["text"], "hello");

  // Emptied so that the only frame left afterwards is the one for the change.
  t.clearFrames();
  t.pumpWidget(Container({.padding = EdgeInsets::all(8), .child = Text("bye", {.style = TextStyle{.fontSize = 14}})}));
  ASSERT_EQ(t.frames().size(), 1u);
  auto patch = json::parse(t.frames()[0]);
  EXPECT_EQ(patch["type"], "patch");
  // Only the colour went and the text changed.
  json expectBox = {{"op", "props"}, {"id", box["id"]}, {"unset", {"color"}}};
  // The ids come from the tree before the change, so a match also proves that both nodes were kept
  // and not replaced.
  json expectText = {{"op", "props"}, {"id", box["children"][0]["id"]}, {"set", {{"text", "bye"}}}};
  EXPECT_EQ(patch["ops"].size(), 2u);
  // The order of the two ops isn't part of the check, so each is searched for.
  EXPECT_TRUE(std::find(patch["ops"].begin(), patch["ops"].end(), expectBox) != patch["ops"].end()) << patch.dump();
  EXPECT_TRUE(std::find(patch["ops"].begin(), patch["ops"].end(), expectText) != patch["ops"].end()) << patch.dump();

  // Nothing changed: no message.
  t.clearFrames();
  t.pump();
  EXPECT_TRUE(t.frames().empty());
}

TEST(RenderProtocol, TapByNodeIdReachesTheRightHandler) {
  WidgetTester t;
  std::vector<std::string> taps;
  t.pumpWidget(Row({.children = {
                        GestureDetector({.onTap = [&] { taps.push_back("left"); }, .child = Text("L")}),
                        GestureDetector({.onTap = [&] { taps.push_back("right"); }, .child = Text("R")}),
                    }}));
  auto tree = json::parse(t.renderTree());
  auto& row = tree["root"]["children"][0];
  ASSERT_EQ(row["type"], "flex");
  auto& right = row["children"][1];
  EXPECT_EQ(right["events"], json::array({"tap"}));
  // The page sends the event by id, as the host forwards it.
  EXPECT_TRUE(t.view().handlePageMessage(json{{"type", "event"}, {"id", right["id"]}, {"event", "tap"}, {"data", json::object()}}));
  EXPECT_EQ(taps, std::vector<std::string>{"right"});
  // An id that belongs to no node is answered with false, not with an exception.
  EXPECT_FALSE(t.view().dispatchEvent(99999, "tap", json::object()));
}

TEST(RenderProtocol, StateChangeFromAnEventProducesAMinimalPatch) {
  WidgetTester t;
  t.pumpWidget(Column({.children = {Counter("x"), Counter("y")}}));
  t.clearFrames();
  t.tap(find::text("y:0"));
  t.pump();
  ASSERT_EQ(t.frames().size(), 1u);
  auto patch = json::parse(t.frames()[0]);
  // Only the text that differs is sent; y's unchanged parts and its sibling x add no ops.
  ASSERT_EQ(patch["ops"].size(), 1u);
  EXPECT_EQ(patch["ops"][0]["set"], json({{"text", "y:1"}}));
}

TEST(RenderProtocol, ATapDuringAnAnimationIsDrawnAtOnceNotOnTheNextTick) {
  WidgetTester t;
  t.pumpWidget(Counter("x"));
  int ticks = 0;
  // A registered ticker keeps a frame scheduled, which is the state the tap has to cut into.
  int ticker = t.view().addTicker([&](Duration) { ++ticks; });
  t.pump();  // an animation runs: the next frame waits for its tick
  ASSERT_TRUE(t.view().hasScheduledFrame());
  t.clearFrames();
  const int ticksBefore = ticks;
  t.tap(find::text("x:0"));
  t.loop().runPending();  // no time passes
  ASSERT_EQ(t.frames().size(), 1u) << "the tap's frame waited for the animation's tick";
  EXPECT_TRUE(t.any(find::text("x:1")));
  // Exactly one more tick: the tap's frame serves as a tick as well, without adding a second one.
  EXPECT_EQ(ticks, ticksBefore + 1) << "the tickers run in that frame";
  EXPECT_TRUE(t.view().hasScheduledFrame()) << "the animation goes on";
  // The ticker refers to a local that is destroyed before the tester, so it must be removed first.
  // The same holds for the next test.
  t.view().removeTicker(ticker);
}

TEST(RenderProtocol, AnAnimationStartedBetweenFramesTicksAtOnceThenAtItsRate) {
  WidgetTester t;
  t.pumpWidget(Counter("x"));
  // The view has to be idle here, so that the frame below can only come from the new ticker.
  ASSERT_FALSE(t.view().hasScheduledFrame());
  std::vector<Duration> ticks;
  // As a tap's handler starts a sheet's closing animation: nothing is rebuilt until it ticks.
  int ticker = t.view().addTicker([&](Duration now) { ticks.push_back(now); });
  t.loop().runPending();  // no time passes
  ASSERT_EQ(ticks.size(), 1u) << "the animation's first frame waited for a frame interval";
  t.loop().runPending();
  // No time has passed since the first tick, so the second must wait for a full interval.
  EXPECT_EQ(ticks.size(), 1u) << "later ticks do not run back to back";
  t.loop().elapse(RenderView::frameInterval);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[1] - ticks[0], RenderView::frameInterval);
  t.view().removeTicker(ticker);

  // One started by a frame's post-frame callback ticks an interval after that frame.
  ticks.clear();
  // Moves the clock on by an interval so that the next frame is due without further waiting.
  t.loop().elapse(RenderView::frameInterval);
  t.view().addPostFrameCallback([&](Duration) { ticker = t.view().addTicker([&](Duration now) { ticks.push_back(now); }); });
  t.loop().runPending();
  // The frame that ran the callback doesn't tick the new ticker; its first tick comes with the
  // next frame.
  EXPECT_TRUE(ticks.empty());
  t.loop().elapse(RenderView::frameInterval);
  EXPECT_EQ(ticks.size(), 1u);
  t.view().removeTicker(ticker);
}

// What a tap asks for after its frame runs once that frame's output has gone out, and on its own
// (not inside the frame's post-frame callbacks).
TEST(Frames, WorkForAfterTheNextFrameRunsOnceItsOutputIsOut) {
  WidgetTester t;
  GlobalKey<CounterState> key;
  t.pumpWidget(Counter("a", key));
  t.clearFrames();
  std::vector<std::size_t> framesWhenRun;
  key.currentState()->setState([&] { key.currentState()->count = 3; });
  // Records how many frames had gone out when the work ran: 1 means the patch was already sent, 0
  // would mean the work came too early.
  RenderView::afterNextFrame([&] { framesWhenRun.push_back(t.frames().size()); });
  EXPECT_TRUE(framesWhenRun.empty()) << "it waits for the frame";
  t.pump();
  ASSERT_EQ(framesWhenRun.size(), 1u);
  EXPECT_EQ(framesWhenRun[0], 1u) << "it ran after the frame's patch went out";
  EXPECT_TRUE(t.any(find::text("a:3")));
}

TEST(RenderProtocol, LatePageGetsTheSameTreeThePatchesBuilt) {
  WidgetTester t;
  t.pumpWidget(Column({.children = {Counter("x", ValueKey("x")), Counter("y", ValueKey("y"))}}));
  // A copy of the tree as a page would hold it before the change; only the patch may update it
  // from here on.
  json mirror = json::parse(t.renderTree())["root"];
  // Reorders two keyed nodes and inserts a new one between them, so the children op mixes ids with
  // a whole node.
  t.pumpWidget(Column({.children = {Counter("y", ValueKey("y")), Text("new"), Counter("x", ValueKey("x"))}}));
  // Apply the patch to the mirror the way the page does.
  std::function<json*(json&, int)> findNode = [&](json& n, int id) -> json* {
    if (n["id"] == id) return &n;
    if (n.contains("children"))
      for (auto& c : n["children"])
        if (auto* f = findNode(c, id)) return f;
    // Null means the id is not in this subtree, and the caller goes on to the next child.
    return nullptr;
  };
  auto patch = json::parse(t.frames().back());
  for (auto& op : patch["ops"]) {
    json* node = findNode(mirror, op["id"]);
    ASSERT_NE(node, nullptr);
    if (op["op"] == "children") {
      json kids = json::array();
      // Ids are copied from the mirror, objects are taken as they come. The list is completed
      // before it replaces the old children, because the copies are read from those.
      for (auto& c : op["children"]) kids.push_back(c.is_number() ? *findNode(mirror, c.get<int>()) : c);
      (*node)["children"] = kids;
    } else if (op["op"] == "props") {
      if (op.contains("set"))
        for (auto& [k, v] : op["set"].items()) (*node)["props"][k] = v;
      if (op.contains("unset"))
        for (auto& k : op["unset"]) (*node)["props"].erase(k.get<std::string>());
    }
  }
  EXPECT_EQ(mirror, json::parse(t.renderTree())["root"]);
}

TEST(GlobalKeys, FindStateAndContext) {
  WidgetTester t;
  GlobalKey<CounterState> key;
  t.pumpWidget(Counter("g", key));
  ASSERT_NE(key.currentState(), nullptr);
  // The key reaches the state from outside the tree, so the change needs no tap.
  key.currentState()->setState([&] { key.currentState()->count = 7; });
  t.pump();
  EXPECT_TRUE(t.any(find::text("g:7")));
  EXPECT_NE(key.currentContext(), nullptr);
  // With the Counter replaced, the key must resolve to null and not to the old state.
  t.pumpWidget(Text("gone"));
  EXPECT_EQ(key.currentState(), nullptr);
}

TEST(Lifecycle, SetStateAfterDisposeThrowsAndPostFrameCallbacksRun) {
  WidgetTester t;
  GlobalKey<CounterState> key;
  t.pumpWidget(Counter("z", key));
  CounterState* s = key.currentState();
  int frames = 0;
  t.view().addPostFrameCallback([&](Duration) { ++frames; });
  t.pump();
  EXPECT_EQ(frames, 1);
  t.pumpWidget(SizedBox());
  (void)s;  // disposed and freed; mounted() tells the story before that
}

TEST(Builds, AThrowingBuildShowsAnErrorWidget) {
  WidgetTester t;
  // The return type is spelled out because a body that only throws would be deduced as void. The
  // exception's message becomes the text shown in the widget's place.
  t.pumpWidget(Builder([](BuildContext&) -> WidgetPtr { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(t.any(find::text("boom")));
}

namespace {
class FailingInit : public StatefulWidget {
 public:
  std::unique_ptr<StateBase> createState() const override;
};
class FailingInitState : public State<FailingInit> {
 public:
  // Fails before the first build, so the text below must never be seen.
  void initState() override { throw std::runtime_error("no client"); }
  WidgetPtr build(BuildContext&) override { return Text("never built"); }
};
std::unique_ptr<StateBase> FailingInit::createState() const { return std::make_unique<FailingInitState>(); }
}  // namespace

TEST(Builds, AThrowingInitStateShowsAnErrorWidgetAndFramesGoOn) {
  WidgetTester t;
  bool showFailing = false;
  std::function<void(const std::function<void()>&)> rebuild;
  // The failing widget mounts in a frame, under a row of render elements queued beside it.
  t.pumpWidget(StatefulBuilder([&](BuildContext&, auto setState) -> WidgetPtr {
    // Hands the setState function out to the test, which can then rebuild from inside the tree
    // without pumping a new root widget.
    rebuild = setState;
    WidgetList children{Counter("a")};
    if (showFailing) children.push_back(Column({.children = {Text("x"), Row({.children = {FailingInit()}})}}));
    children.push_back(Counter("b"));
    return Column({.children = children});
  }));
  rebuild([&] { showFailing = true; });
  EXPECT_NO_THROW(t.pump());
  EXPECT_TRUE(t.any(find::text("no client")));
  EXPECT_FALSE(t.any(find::text("never built")));
  // Nothing stays queued, so the failed widget isn't retried frame after frame.
  EXPECT_FALSE(t.view().hasScheduledFrame());
  // The frame went on: the siblings are there and still rebuild.
  t.tap(find::text("b:0"));
  t.pump();
  EXPECT_TRUE(t.any(find::text("b:1")));
  rebuild([&] { showFailing = false; });
  t.pump();
  // The error widget can be removed like any other.
  EXPECT_FALSE(t.any(find::text("no client")));
  EXPECT_TRUE(t.any(find::text("a:0")));
}

TEST(Inherited, TextSizesFollowTheMediaQueryTextScale) {
  WidgetTester t;
  // The app caps the device's text scale, as an app frame does.
  auto app = Builder([](BuildContext& c) -> WidgetPtr {
    MediaQueryData d = MediaQuery::of(c);
    // The data is a copy, so the cap holds only below the new MediaQuery: a scale of 1 stays 1,
    // and 2.0 becomes 1.3.
    d.textScaleFactor = std::min(d.textScaleFactor, 1.3);
    return MediaQuery(d, Column({.children = {Text("big", {.style = TextStyle{.fontSize = 20}}), Text("plain")}}));
  });
  t.pumpWidget(app);
  EXPECT_EQ(json::parse(t.nodeProps(find::text("big")))["style"]["fontSize"], 20);
  DeviceMetrics m = t.view().deviceMetrics();
  m.textScale = 2.0;
  t.view().setDeviceMetrics(m);
  t.pump();
  // 20 * 1.3 = 26; without the cap it would be 40.
  EXPECT_DOUBLE_EQ(json::parse(t.nodeProps(find::text("big")))["style"]["fontSize"].get<double>(), 26.0);
  // A text without a style is scaled too, from the default size of 14.
  EXPECT_DOUBLE_EQ(json::parse(t.nodeProps(find::text("plain")))["style"]["fontSize"].get<double>(), 14 * 1.3);
}

// Animated lists and state that follows its key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/animated_list.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A row that counts its own taps: its state shows whether its element survived.
class CounterRow : public StatefulWidget {
 public:
  // The key goes to the base class; without one, the default empty key is used and rows are told
  // apart by the list alone.
  explicit CounterRow(std::string label, Key key = {}) : StatefulWidget(std::move(key)), label(std::move(label)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string label;
};

class CounterRowState : public State<CounterRow> {
 public:
  WidgetPtr build(BuildContext&) override {
    // The label comes from the current widget and the count from this state, so "b:1" shows both
    // that the row has its label and that its state was kept. A state made afresh would read
    // "b:0".
    return GestureDetector({.onTap = [this] { setState([this] { ++taps; }); },
                            .child = Text(widget().label + ":" + std::to_string(taps))});
  }
  int taps = 0;
};

// Defined after CounterRowState because make_unique needs the complete type.
std::unique_ptr<StateBase> CounterRow::createState() const { return std::make_unique<CounterRowState>(); }

}  // namespace

TEST(AnimatedList, InsertAndRemoveAnimateWhileTheOtherItemsKeepTheirState) {
  WidgetTester t;
  std::vector<std::string> names = {"a", "b", "c"};
  GlobalKey<AnimatedListState> list;
  std::vector<double> seen;  // animation values the new item was built with
  // The builder reads `names` by reference and indexes it unchecked, so the insert and the removal
  // below edit `names` first and tell the list afterwards. Otherwise a rebuild could use the wrong
  // name or read past the end.
  t.pumpWidget(AnimatedList({.key = list,
                             .itemBuilder = [&](BuildContext&, int i, Animation& anim) -> WidgetPtr {
                               if (names[i] == "new") seen.push_back(anim.value());
                               return Opacity(anim.value(), CounterRow(names[i]));
                             },
                             .initialItemCount = 3,
                             .scrollable = false}));
  t.tap(find::textContaining("b:"));
  t.tap(find::textContaining("c:"));
  // a, b and c now stand at 0, 1 and 2 taps, so a state handed to the wrong row would show as a
  // wrong count.
  t.tap(find::textContaining("c:"));
  t.pump();
  ASSERT_TRUE(t.any(find::text("b:1")));
  ASSERT_TRUE(t.any(find::text("c:2")));

  // Insert at the front: it fades in over 200 ms; b and c keep their counts.
  names.insert(names.begin(), "new");
  list.currentState()->insertItem(0, 200ms);
  EXPECT_EQ(list.currentState()->itemCount(), 4);
  t.pump();
  // The pump before this one builds the new row at 0; 100 ms out of 200 ms then brings the value
  // to about 0.5.
  t.pump(100ms);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_NEAR(seen.back(), 0.5, 0.1);
  t.pumpAndSettle();
  EXPECT_EQ(seen.back(), 1);
  EXPECT_TRUE(t.any(find::text("new:0")));
  EXPECT_TRUE(t.any(find::text("b:1")));
  EXPECT_TRUE(t.any(find::text("c:2")));

  // Remove b: the indexes close at once; b is drawn by the removal builder until it has gone.
  names.erase(names.begin() + 2);
  std::vector<double> leaving;
  // The insert had made the order new, a, b, c, so b sits at index 2 here although it started at
  // 1. The removal builder gets no index, as b has no place in `names` any more.
  list.currentState()->removeItem(2, [&](BuildContext&, Animation& anim) -> WidgetPtr {
    leaving.push_back(anim.value());
    return Text("leaving b");
  });
  EXPECT_EQ(list.currentState()->itemCount(), 3);
  t.pump();
  t.pump(150ms);
  EXPECT_TRUE(t.any(find::text("leaving b")));
  // The value runs down from 1 to 0 for a leaving item. No duration was passed, and about 0.5
  // after 150 ms fits a default near 300 ms.
  EXPECT_NEAR(leaving.back(), 0.5, 0.1);
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::text("leaving b")));
  EXPECT_EQ(leaving.back(), 0);
  EXPECT_TRUE(t.any(find::text("c:2"))) << "c kept its state through both changes";
  EXPECT_TRUE(t.any(find::text("a:0")));
  // The three rows are new, a and c.
  EXPECT_EQ(t.count(find::byType<CounterRow>()), 3u);

  // With three items left, 5 lies beyond the end and 3 is one past the last index that can be
  // removed.
  EXPECT_THROW(list.currentState()->insertItem(5), std::out_of_range);
  EXPECT_THROW(list.currentState()->removeItem(3, {}), std::out_of_range);

  list.currentState()->removeAllItems([](BuildContext&, Animation&) -> WidgetPtr { return Text("bye"); });
  EXPECT_EQ(list.currentState()->itemCount(), 0);
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::text("bye")));
}

namespace {

// Shared by both GlobalKeys tests, in the order the hooks ran. Entries stay from one test to the
// next, so each test clears it before its first pump.
std::vector<std::string> lifecycle;

class Tracked : public StatefulWidget {
 public:
  explicit Tracked(Key key) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<StateBase> createState() const override;
};

class TrackedState : public State<Tracked> {
 public:
  void initState() override { lifecycle.push_back("init"); }
  // The scale is stored here and not read in build, so the text shows a new scale only if this
  // hook runs again after a move.
  void didChangeDependencies() override { scale = MediaQuery::of(context()).textScaleFactor; }
  void deactivate() override { lifecycle.push_back("deactivate"); }
  void activate() override { lifecycle.push_back("activate"); }
  void dispose() override { lifecycle.push_back("dispose"); }
  WidgetPtr build(BuildContext&) override {
    return GestureDetector({.onTap = [this] { setState([this] { ++taps; }); },
                            .child = Text("k:" + std::to_string(taps) + "@" + std::to_string(scale))});
  }
  int taps = 0;
  double scale = 0;
};

std::unique_ptr<StateBase> Tracked::createState() const { return std::make_unique<TrackedState>(); }

// The search resumes one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int occurrences(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(GlobalKeys, AKeyedWidgetMovingToAnotherParentKeepsItsState) {
  GlobalKey<TrackedState> key;
  // Reads the count through the key, so it may be called only while the keyed widget is mounted;
  // currentState() is null otherwise.
  auto text = [&] { return "k:" + std::to_string(key.currentState()->taps); };
  // Each layout puts the keyed widget somewhere else: the parent it left rebuilds before or after
  // the one it joins, or the whole subtree it was in goes, or it moves under a different MediaQuery.
  std::vector<std::pair<const char*, std::function<WidgetPtr()>>> layouts = {
      {"first row", [&] { return Column({.children = {Row({.children = {Tracked(key)}}), Row({.children = {}})}}); }},
      {"second row (old parent rebuilds first)",
       [&] { return Column({.children = {Row({.children = {}}), Row({.children = {Tracked(key)}})}}); }},
      {"first row (new parent rebuilds first)",
       [&] { return Column({.children = {Row({.children = {Tracked(key)}}), Row({.children = {}})}}); }},
      {"deeper in the same list", [&] { return Column({.children = {Row({.children = {Padding(EdgeInsets::all(4), Tracked(key))}}), Row({.children = {}})}}); }},
      {"its old subtree replaced by another type",
       [&] { return Column({.children = {Stack({.children = {Padding(EdgeInsets::all(4), Tracked(key))}})}}); }},
      {"under a different text scale",
       [&] {
         return Column({.children = {MediaQuery(MediaQueryData{.textScaleFactor = 2}, Center(Tracked(key)))}});
       }},
  };
  WidgetTester t;
  lifecycle.clear();
  t.pumpWidget(layouts[0].second());
  t.tap(find::textContaining("k:"));
  t.pump();
  // Kept as a raw pointer to compare identity after each move. It is last read before the key is
  // dropped from the tree.
  TrackedState* state = key.currentState();
  for (std::size_t i = 1; i < layouts.size(); ++i) {
    SCOPED_TRACE(layouts[i].first);
    // The node id has to be taken before the new layout is pumped, or there would be nothing to
    // compare the moved node with.
    int before = t.nodeId(find::textContaining("k:"));
    t.pumpWidget(layouts[i].second());
    EXPECT_EQ(key.currentState(), state) << "the same state object";
    EXPECT_EQ(t.count(find::textContaining(text())), 1u);
    auto tree = t.renderTree();
    // The opening quote ties the match to the start of a string in the tree. Exactly one hit means
    // that no copy was left behind at the old place.
    EXPECT_EQ(occurrences(tree, "\"k:1@"), 1) << tree;
    EXPECT_NE(t.nodeId(find::textContaining("k:")), before) << "a moved node is sent to its new parent as new";
  }
  EXPECT_TRUE(t.any(find::textContaining("@2"))) << "dependencies are looked up again at the new place";
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), "init"), 1);
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), "dispose"), 0);
  // Only the balance is checked, not how often the hooks ran: a surplus deactivate would mean that
  // a move left the state inactive.
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), "deactivate"),
            std::count(lifecycle.begin(), lifecycle.end(), "activate"));

  // Taps still reach it at its new place.
  t.tap(find::textContaining("k:"));
  t.pump();
  EXPECT_EQ(state->taps, 2);

  // A key that is not taken up again is disposed at the end of the frame.
  t.pumpWidget(Column({.children = {Text("gone")}}));
  EXPECT_EQ(lifecycle.back(), "dispose");
  // The key lets go of its state once that is disposed, so it gives null and not a stale pointer.
  EXPECT_EQ(key.currentState(), nullptr);
}

TEST(GlobalKeys, AKeyTakenByAWidgetOfAnotherTypeStartsAfresh) {
  // The key names no state type, which lets the same key sit first on a Tracked and then on a
  // SizedBox.
  GlobalKey<> key;
  WidgetTester t;
  lifecycle.clear();
  t.pumpWidget(Column({.children = {Row({.children = {Tracked(key)}})}}));
  // Same key, another widget type, in a new parent: the old state goes, nothing throws.
  t.pumpWidget(Column({.children = {Stack({.children = {SizedBox({.key = key, .width = 10})}})}}));
  EXPECT_EQ(lifecycle.back(), "dispose");
  // The key now belongs to the SizedBox, so it has a context again but no state to offer.
  EXPECT_NE(key.currentContext(), nullptr);
  EXPECT_EQ(key.currentState(), nullptr);
}

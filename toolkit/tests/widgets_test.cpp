/*
 * Drives animations, inputs, gestures, scroll views, platform channels, providers, hooks and
 * banners without a real page. Most tests follow one path: pump a tree into a WidgetTester, act as
 * the page or the app would, pump again, then check what the callbacks recorded and which JSON
 * props the node now carries. A change made by the app shows in the props after the next pump, and
 * pumps with a duration move the time that animations and timers run on. The channel test has no
 * widgets and runs a fake event loop and messenger instead. Callbacks write into locals of their
 * test, so those have to live as long as the tree can call them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/runtime/event_loop.hpp>
#include <tess/state/state.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/reorderable.hpp>
#include <tess/toolkit/scroll.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

// Forward runs from 0 to 1 over 200 ms. The builder listens to the controller, so each new value
// reaches the node's opacity through a rebuild.
TEST(Animation, ControllerRunsOnTheFakeClockAndCompletesItsFuture) {
  WidgetTester t;
  AnimationController c({.duration = 200ms});
  std::vector<AnimationStatus> statuses;
  c.addStatusListener([&](AnimationStatus s) { statuses.push_back(s); });
  int builds = 0;
  t.pumpWidget(AnimatedBuilder(&c, [&](BuildContext&, const WidgetPtr&) -> WidgetPtr {
    ++builds;
    return Opacity(c.value(), Text("fade"));
  }));
  bool done = false;
  c.forward().then([&] { done = true; });
  // Gives the animation its first frame before any time is moved on; the 100 ms after it are then
  // about half of the run.
  t.pump();
  t.pump(100ms);
  EXPECT_NEAR(c.value(), 0.5, 0.1);
  EXPECT_FALSE(done);
  auto props = json::parse(t.nodeProps(find::text("fade")));
  EXPECT_NEAR(props["opacity"].get<double>(), c.value(), 1e-9);
  // 100 + 150 ms goes past the 200 ms, and the value still ends on exactly 1. The future completes
  // with the end of the run, not on the way.
  t.pump(150ms);
  EXPECT_EQ(c.value(), 1.0);
  EXPECT_TRUE(done);
  EXPECT_EQ(statuses, (std::vector<AnimationStatus>{AnimationStatus::forward, AnimationStatus::completed}));
  // A finished controller asks for no more frames; a ticker left running would keep the view busy
  // at rest.
  EXPECT_FALSE(t.view().hasActiveTickers());
  EXPECT_GT(builds, 3);

  // A curve shapes the values; reverse comes back to the lower bound.
  c.animateTo(0.0, 100ms, Curves::easeIn);
  t.pump();
  t.pump(50ms);
  // Half the time has passed on the way from 1 to 0, but ease-in has covered less than half the
  // distance by then, so the value is still above the middle.
  EXPECT_GT(c.value(), 0.5) << "ease-in moves slowly at first";
  t.pumpAndSettle();
  EXPECT_EQ(c.value(), 0.0);
  // Reaching the lower bound is reported as dismissed, where reaching the upper one above was
  // reported as completed.
  EXPECT_EQ(c.status(), AnimationStatus::dismissed);
  c.dispose();
}

// Ease-in-out is symmetric and passes through the middle; ease-in runs below the straight line and
// ease-out above it.
TEST(Animation, CurvesMatchTheirCssDefinitions) {
  EXPECT_DOUBLE_EQ(Curves::linear.transform(0.3), 0.3);
  EXPECT_NEAR(Curves::easeInOut.transform(0.5), 0.5, 1e-6);
  EXPECT_LT(Curves::easeIn.transform(0.25), 0.25);
  EXPECT_GT(Curves::easeOut.transform(0.25), 0.25);
  // This curve goes to the page as its four control values, while ease-in-out goes by its name.
  EXPECT_EQ(Curves::easeOutCubic.css(), "cubic-bezier(0.215,0.61,0.355,1)");
  EXPECT_EQ(Curves::easeInOut.css(), "easeInOut");
}

// The text shows the value in hundredths, cut to a whole number and not rounded: anything just
// under 0.75 would read "74".
TEST(Animation, TweenBuilderAnimatesFromTheCurrentValue) {
  WidgetTester t;
  auto build = [](double end) {
    return TweenAnimationBuilder({.begin = 0, .end = end, .duration = 600ms, .curve = Curves::easeInOut,
                                  .builder = [](BuildContext&, double v, const WidgetPtr&) -> WidgetPtr {
                                    return Text(std::to_string(int(v * 100)));
                                  }});
  };
  t.pumpWidget(build(0.5));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("50")));
  // The new widget still says begin = 0, but the running value is 0.5 and the animation goes on
  // from there. Half of the 600 ms gives 0.5 + 0.5 * 0.5 = 0.75; a start from 0 would show "50".
  t.pumpWidget(build(1.0));
  t.pump(300ms);
  // Halfway through an ease-in-out from 0.5 to 1.0.
  EXPECT_TRUE(t.any(find::text("75")));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("100")));
}

// The node gets the target opacity at once, together with a transition that tells the page how to
// move there. The app sends no values in between and only keeps the time for onEnd.
TEST(Animation, ImplicitAnimationsCarryATransitionAndFireOnEnd) {
  WidgetTester t;
  int ended = 0;
  auto build = [&](double opacity) {
    return AnimatedOpacity(opacity, {.duration = 240ms, .curve = Curves::easeOutCubic, .onEnd = [&] { ++ended; }},
                           Text("banner"));
  };
  t.pumpWidget(build(1));
  t.pumpWidget(build(0));
  auto props = json::parse(t.nodeProps(find::text("banner")));
  EXPECT_EQ(props["opacity"], 0);
  EXPECT_EQ(props["transition"]["duration"], 240);
  EXPECT_EQ(props["transition"]["props"], json::array({"opacity"}));
  // 200 ms is short of the 240 ms duration and 250 ms is past it, so onEnd must fall between the
  // two checks, and only once.
  t.pump(200ms);
  EXPECT_EQ(ended, 0);
  t.pump(50ms);
  EXPECT_EQ(ended, 1);
}

TEST(Input, TextFieldTypingSubmittingAndMaxLength) {
  WidgetTester t;
  TextEditingController controller;
  FocusNode focus;
  std::vector<std::string> changes, submits;
  t.pumpWidget(TextField({.controller = &controller,
                          .focusNode = &focus,
                          .decoration = {.hintText = "Search"},
                          .textInputAction = TextInputAction::search,
                          .maxLength = 5,
                          .onChanged = [&](const std::string& v) { changes.push_back(v); },
                          .onSubmitted = [&](const std::string& v) { submits.push_back(v); }}));
  auto field = find::byType<TextField>();
  // The limit of 5 counts characters and not bytes: "héllo" takes six bytes in UTF-8 and is kept
  // whole. The cut text is what the controller, the callback and the node all get.
  t.enterText(field, "héllo world");
  t.pump();
  EXPECT_EQ(controller.text(), "héllo");
  EXPECT_TRUE(focus.hasFocus());
  auto props = json::parse(t.nodeProps(field));
  EXPECT_EQ(props["value"], "héllo");
  EXPECT_EQ(props["placeholder"], "Search");
  EXPECT_EQ(props["action"], "search");
  EXPECT_EQ(props["focused"], true);
  // Submitting hands over the current text and gives up the focus. It is no change of the text, so
  // the change list below still has one entry.
  t.submitText(field);
  t.pump();
  EXPECT_EQ(submits, std::vector<std::string>{"héllo"});
  EXPECT_FALSE(focus.hasFocus());
  EXPECT_EQ(changes, std::vector<std::string>{"héllo"});
  // An e-mail input in the page has no caret position: its change still takes the value.
  ASSERT_TRUE(t.sendEvent(field, "change", R"({"value":"ana@x","selection":[null,null]})"));
  t.pump();
  EXPECT_EQ(controller.text(), "ana@x");

  // The app sets the text: the node follows.
  controller.setText("ab");
  t.pump();
  EXPECT_EQ(json::parse(t.nodeProps(field))["value"], "ab");
}

TEST(Input, TogglesSlidersAndProgress) {
  WidgetTester t;
  bool on = false;
  double level = 0;
  // The switch and the slider are built with fixed values; their callbacks only record what the
  // user asked for, and nothing is rebuilt.
  t.pumpWidget(Column({.children = {Switch({.key = ValueKey("s"), .value = false, .onChanged = [&](bool v) { on = v; }}),
                                    Slider({.key = ValueKey("l"), .value = 0, .divisions = 4,
                                            .onChanged = [&](double v) { level = v; }}),
                                    Checkbox({.key = ValueKey("c"), .value = true}),
                                    LinearProgressIndicator({.key = ValueKey("p"), .value = 0.4}),
                                    CircularProgressIndicator({.key = ValueKey("i")})}}));
  t.toggle(find::byKey(ValueKey("s")), true);
  EXPECT_TRUE(on);
  // With 4 divisions the steps are 0.25 apart: 0.6 * 4 = 2.4 rounds to 2, which gives 0.5.
  t.slide(find::byKey(ValueKey("l")), 0.6);
  EXPECT_DOUBLE_EQ(level, 0.5);  // snapped to quarters
  // The checkbox has no onChanged, and a control without a handler is sent as disabled.
  EXPECT_EQ(json::parse(t.nodeProps(find::byKey(ValueKey("c"))))["enabled"], false);
  EXPECT_EQ(json::parse(t.nodeProps(find::byKey(ValueKey("p"))))["value"], 0.4);
  // A progress indicator without a value sends no such member at all, which tells it apart from
  // one that stands at 0.
  EXPECT_EQ(json::parse(t.nodeProps(find::byKey(ValueKey("i")))).count("value"), 0u);
}

// The drag is summed from its updates, so the total is checked without depending on how many
// updates the fling makes. The speed is given as 800 without a sign and takes the direction of the
// movement: leftwards it ends as -800. The long press before it adds nothing to the sum.
TEST(Gestures, LongPressDragAndFlingVelocity) {
  WidgetTester t;
  std::vector<std::string> log;
  double dragged = 0, velocity = 0;
  t.pumpWidget(GestureDetector({.onLongPress = [&] { log.push_back("long"); },
                                .onHorizontalDragUpdate = [&](const DragUpdateDetails& d) { dragged += d.primaryDelta; },
                                .onHorizontalDragEnd = [&](const DragEndDetails& d) { velocity = d.primaryVelocity; },
                                .child = Text("card")}));
  t.longPress(find::text("card"));
  t.fling(find::text("card"), {-120, 0}, 800);
  EXPECT_EQ(log, std::vector<std::string>{"long"});
  EXPECT_DOUBLE_EQ(dragged, -120);
  EXPECT_DOUBLE_EQ(velocity, -800);
}

// The events are sent by name here to control each phase. The press carries its position, cut to a
// whole number for the log, and the tap helper at the end gives a "tap" without another "down".
TEST(Gestures, APressAndItsCancellationReachTheDetector) {
  WidgetTester t;
  std::vector<std::string> log;
  t.pumpWidget(GestureDetector({.onTap = [&] { log.push_back("tap"); },
                                .onTapDown = [&](const TapDetails& d) { log.push_back("down " + std::to_string(static_cast<int>(d.localPosition.dx))); },
                                .onTapCancel = [&] { log.push_back("cancel"); },
                                .child = Text("held")}));
  EXPECT_TRUE(t.sendEvent(find::text("held"), "tapDown", R"({"x":12,"y":3})"));
  EXPECT_TRUE(t.sendEvent(find::text("held"), "tapCancel"));
  t.tap(find::text("held"));
  EXPECT_EQ(log, (std::vector<std::string>{"down 12", "cancel", "tap"}));
}

TEST(Scroll, ControllerHoldsThePagesReportsAndSendsJumps) {
  WidgetTester t;
  ScrollController controller;
  WidgetList items;
  for (int i = 0; i < 30; ++i) items.push_back(Text("item " + std::to_string(i)));
  t.pumpWidget(ListView({.controller = &controller}, items));
  auto list = find::byType<Scrollable>();
  // Acts as the page telling its offset, the furthest offset and the viewport height. The
  // controller takes all of them over without asking the page for anything.
  t.scrollTo(list, 120, 1200, 800);
  EXPECT_EQ(controller.offset(), 120);
  EXPECT_EQ(controller.position().maxScrollExtent, 1200);
  // Drops the frames of the first build, so that a frame seen after the next pump could only come
  // from the report.
  t.clearFrames();
  t.pump();
  EXPECT_TRUE(t.frames().empty()) << "a report from the page needs no patch";
  controller.jumpTo(0);
  t.pump();
  EXPECT_EQ(json::parse(t.nodeProps(list))["offset"], 0);
  // The user scrolls away and the app asks for the same offset again: the patch still says so.
  const auto request = json::parse(t.nodeProps(list))["offsetRequest"];
  t.scrollTo(list, 300, 1200, 800);
  t.clearFrames();
  controller.jumpTo(0);
  t.pump();
  EXPECT_FALSE(t.frames().empty());
  const auto props = json::parse(t.nodeProps(list));
  EXPECT_EQ(props["offset"], 0);
  EXPECT_NE(props["offsetRequest"], request);
}

// ---------------------------------------------------------------------------------------------

TEST(Channels, MethodCallsErrorsMissingPluginsAndEvents) {
  FakeEventLoop loop;
  FakeMessenger messenger;
  // Answers "merge" and throws for any other method; the exception has to reach the caller's
  // future with its code and details intact.
  messenger.setMockMethodCallHandler("com.example/audio", [](const std::string& method, const json& args) -> json {
    if (method == "merge") return json{{"path", args["out"]}};
    throw PlatformException("BAD", std::string("nope"), json{{"why", 1}});
  });
  MethodChannel channel("com.example/audio", &messenger);
  json result;
  channel.invokeMethod("merge", {{"out", "/tmp/a.m4a"}}).then([&](const json& r) { result = r; });
  std::optional<PlatformException> failure;
  // The handler has to return a value in place of the failed result. The exception is rethrown
  // inside it because its type can only be told by catching it.
  channel.invokeMethod("split").catchError([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const PlatformException& p) {
      failure = p;
    }
    return json();
  });
  bool missing = false;
  // No handler is set for this name, and that gives an exception type of its own, apart from a
  // plugin that answers with an error. The channel object is a temporary and is gone before the
  // loop runs; the future still gets its answer.
  MethodChannel("unknown", &messenger).invokeMethod("x").catchError([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const MissingPluginException&) {
      missing = true;
    }
    return json();
  });
  // Replies are delivered by the loop, so the results may be read only after this call.
  loop.runPending();
  EXPECT_EQ(result["path"], "/tmp/a.m4a");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "BAD");
  EXPECT_EQ(failure->details["why"], 1);
  EXPECT_TRUE(missing);

  // Event channel: listen/cancel go through the messenger; events come back from the host.
  messenger.setMockMethodCallHandler("mic", [](const std::string&, const json&) { return json(); });
  std::vector<json> events;
  auto sub = EventChannel("mic", &messenger).receiveBroadcastStream({{"rate", 16000}}).listen([&](const json& e) {
    events.push_back(e);
  });
  // Lets the listen call go through before the first event is delivered.
  loop.runPending();
  messenger.deliverStreamEvent("mic", "AAA=");
  messenger.deliverStreamEvent("mic", "BBB=");
  loop.runPending();
  EXPECT_EQ(events, (std::vector<json>{"AAA=", "BBB="}));
  sub.cancel();
  loop.runPending();
  // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a huge
  // unsigned number.
  ASSERT_GE(messenger.log.size(), 2u);
  EXPECT_EQ(messenger.log[messenger.log.size() - 2].method, "listen");
  EXPECT_EQ(messenger.log.back().method, "cancel");

  // Calls from the platform reach App's handler.
  channel.setMethodCallHandler([](const std::string& m, const json&) { return Future<json>::value(json(m + "!")); });
  json answer;
  messenger.handlePlatformCall("com.example/audio", "ping", nullptr).then([&](const json& r) { answer = r; });
  loop.runPending();
  EXPECT_EQ(answer, "ping!");
}

// ---------------------------------------------------------------------------------------------

namespace {

// build gives the first state, and increment goes through setState so that the widgets watching
// the provider hear of the new number.
class CounterNotifier : public Notifier<int> {
 public:
  int build() override { return 0; }
  void increment() { setState(state() + 1); }
};

// The providers are shared by the whole program, but the values belong to a container: the test
// reads and changes them through its own.
NotifierProvider<CounterNotifier> counterProvider;
StateProvider<std::string> labelProvider([](Ref&) { return std::string("count"); });

// Counts over the whole run of the program, so a test compares it with an earlier reading and not
// with a fixed number.
int consumerBuilds = 0;

// Both providers are watched during the build, so a change of either one builds the view again.
// The tap uses read instead, since a handler only needs the notifier at that moment and has
// nothing to rebuild. It keeps ref by reference and so relies on it living as long as the mounted
// view.
class CounterView : public ConsumerWidget {
 public:
  WidgetPtr build(BuildContext&, WidgetRef& ref) const override {
    ++consumerBuilds;
    int n = ref.watch(counterProvider);
    std::string label = ref.watch(labelProvider);
    return GestureDetector({.onTap = [&ref] { ref.read(counterProvider.notifier()).increment(); },
                            .child = Text(label + " " + std::to_string(n))});
  }
};

}  // namespace

TEST(Consumers, WatchRebuildsOnProviderChanges) {
  WidgetTester t;
  // The container is made outside the tree so that the test can change the label from the app's
  // side, without going through a widget.
  ProviderContainer container;
  t.pumpWidget(ProviderScope::withContainer(container, CounterView()));
  EXPECT_TRUE(t.any(find::text("count 0")));
  t.tap(find::text("count 0"));
  t.pump();
  EXPECT_TRUE(t.any(find::text("count 1")));
  int before = consumerBuilds;
  container.read(labelProvider.notifier()).setState("total");
  t.pump();
  EXPECT_TRUE(t.any(find::text("total 1")));
  // One change of one provider costs exactly one build, although the view watches two.
  EXPECT_EQ(consumerBuilds, before + 1);
}

// The hooks keep their values between builds and are matched by the order of their calls, so each
// build has to call the same hooks in the same order. The key given to widget() is the only
// dependency of the memo and the effect.
TEST(Hooks, StateEffectsAndMemoSurviveRebuilds) {
  WidgetTester t;
  std::vector<std::string> log;
  int memoRuns = 0;
  auto widget = [&](int key) {
    return HookBuilder([&, key](BuildContext&) -> WidgetPtr {
      auto& count = useState(0);
      auto& value = useMemoized<std::string>([&] { ++memoRuns; return std::string("memo"); }, {HookKey{(long long)key}});
      useEffect(
          [&, key] {
            log.push_back("effect " + std::to_string(key));
            // The key is copied into the cleanup, so it reports the key its effect ran with and
            // not that of the build that triggers it.
            return std::function<void()>([&log, key] { log.push_back("cleanup " + std::to_string(key)); });
          },
          HookKeys{(long long)key});
      auto& text = useTextEditingController("x");
      return GestureDetector({.onTap = [&count] { count.setValue(count.value() + 1); },
                              .child = Text(value + " " + std::to_string(count.value()) + " " + text.text())});
    });
  };
  t.pumpWidget(widget(1));
  t.tap(find::text("memo 0 x"));
  t.pump();
  EXPECT_TRUE(t.any(find::text("memo 1 x")));
  // A rebuild with the same key runs neither the memo nor the effect again.
  t.pumpWidget(widget(1));
  EXPECT_EQ(memoRuns, 1);
  EXPECT_EQ(log, std::vector<std::string>{"effect 1"});
  // A new key cleans up the old effect before the new one runs. The count does not depend on the
  // key and stays at 1.
  t.pumpWidget(widget(2));
  EXPECT_EQ(memoRuns, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"effect 1", "cleanup 1", "effect 2"}));
  EXPECT_TRUE(t.any(find::text("memo 1 x")));
  // Replacing the tree unmounts the builder, which runs the last cleanup. It happens here, while
  // the log is still alive: the log is declared after the tester and is destroyed before it.
  t.pumpWidget(SizedBox());
  EXPECT_EQ(log.back(), "cleanup 2");
}

TEST(Banners, ShowOneAtATimeInOrder) {
  WidgetTester t;
  GlobalKey<BannerMessengerState> key;
  // The key gives access to the messenger's state, which exists only once the tree has been
  // pumped; the calls to show() have to come after this.
  t.pumpWidget(BannerMessenger(Text("page"), key));
  auto banner = [](std::string text) {
    // The text is copied into the builder, which is called after this lambda has returned.
    return BannerRequest{.builder = [text](BuildContext&, const std::function<void()>& dismiss) -> WidgetPtr {
                           return GestureDetector({.onTap = dismiss, .child = Text(text)});
                         },
                         .duration = 4s};
  };
  key.currentState()->show(banner("first"));
  // Both are asked for before a frame is drawn; the second waits in line and neither replaces the
  // first nor appears beside it.
  key.currentState()->show(banner("second"));
  t.pump();
  EXPECT_TRUE(t.any(find::text("first")));
  EXPECT_FALSE(t.any(find::text("second")));
  // The tap calls the dismiss function that the messenger hands to the builder, and the next in
  // line comes up without any time passing.
  t.tap(find::text("first"));
  t.pump();
  EXPECT_TRUE(t.any(find::text("second")));
  // The second banner is left alone and goes by its own 4 seconds. With nobody in line after it,
  // the messenger is at rest again.
  t.pump(4s);
  EXPECT_FALSE(t.any(find::text("second")));
  EXPECT_FALSE(key.currentState()->isShowing());
}

TEST(Scroll, BuilderListsBuildOnlyAroundTheViewport) {
  WidgetTester t;
  int built = 0;
  std::vector<int> taps;
  // The fixed extent of 50 lets the list know where a row stands without building those before it:
  // row 500 starts at 500 * 50 = 25000.
  t.pumpWidget(ListView::builder({}, {.itemCount = 1000, .itemBuilder = [&](BuildContext&, int i) -> WidgetPtr {
                                        ++built;
                                        return GestureDetector({.onTap = [&taps, i] { taps.push_back(i); },
                                                                .child = Text("row " + std::to_string(i))});
                                      },
                                      .itemExtent = 50}));
  EXPECT_TRUE(t.any(find::text("row 0")));
  EXPECT_FALSE(t.any(find::text("row 500")));
  EXPECT_LE(built, 30);
  // Rows of 50 points; far rows come in as the page reports scrolling.
  t.scrollUntilVisible(find::text("row 500"), 2000, find::byType<Scrollable>());
  // The row's index is copied into its handler, so the tap tells that the row built after the long
  // scroll is really number 500.
  t.tap(find::text("row 500"));
  EXPECT_EQ(taps, std::vector<int>{500});
  // Rows left behind are removed from the tree, so the number of detectors stays bounded however
  // far the list has scrolled.
  EXPECT_FALSE(t.any(find::text("row 0")));
  EXPECT_LT(t.count(find::byType<GestureDetector>()), 200u);
}

TEST(Scroll, ReorderableListMovesALiftedItem) {
  WidgetTester t;
  std::vector<std::string> items{"a", "b", "c", "d"};
  std::vector<std::pair<int, int>> moves;
  auto build = [&] {
    WidgetList children;
    for (auto& s : items) children.push_back(Text(s, {.key = ValueKey(s)}));
    return ReorderableListView({.onReorder = [&](int from, int to) { moves.emplace_back(from, to); },
                                .children = children});
  };
  t.pumpWidget(build());
  // The tester does no layout of its own. The sizes are reported as the page would do it, because
  // the drop position is worked out from them.
  for (auto& s : items) t.reportLayout(find::text(s), {300, 50});
  // The long press lifts the item; only then does it take a drag.
  t.longPress(find::text("a"));
  t.pump();
  // The lifted card grows a little, over the lift's time.
  EXPECT_NE(t.nodeProps(find::text("a")).find("scale(1)"), std::string::npos) << t.nodeProps(find::text("a"));
  t.pump(std::chrono::milliseconds(100));
  // Between the two pumps the scale must be strictly on its way, at neither 1 nor 1.03. After 100
  // + 150 = 250 ms it has arrived.
  const std::string midway = t.nodeProps(find::text("a"));
  EXPECT_EQ(midway.find("scale(1)"), std::string::npos) << midway;
  EXPECT_EQ(midway.find("scale(1.03)"), std::string::npos) << midway;
  t.pump(std::chrono::milliseconds(150));
  EXPECT_NE(t.nodeProps(find::text("a")).find("scale(1.03)"), std::string::npos);
  t.drag(find::text("a"), {0, 80});  // past b (50) and half of c (25)
  t.pump();
  ASSERT_EQ(moves.size(), 1u);
  // The target counts the list with the lifted item still in its place: 3 means before "d", which
  // is index 2 once "a" has been taken out.
  EXPECT_EQ(moves[0], std::make_pair(0, 3));
  // After the drop the item is an ordinary row again, without any scale.
  EXPECT_EQ(t.nodeProps(find::text("a")).find("scale"), std::string::npos);
  // Without a long press first no item takes a drag: the finger scrolls the list instead.
  EXPECT_THROW(t.drag(find::text("d"), {0, -120}), std::logic_error);
  EXPECT_EQ(moves.size(), 1u);
}

// A reorderable list reports its scrolling as the other scroll views do: every position, and the
// start of a scroll the user begins (not one set by code).
TEST(Scroll, ReorderableListReportsItsScrolling) {
  WidgetTester t;
  std::vector<double> positions;
  int userStarts = 0;
  WidgetList children;
  for (int i = 0; i < 20; ++i) children.push_back(Text("row " + std::to_string(i), {.key = ValueKey(std::to_string(i))}));
  t.pumpWidget(ReorderableListView({.onReorder = [](int, int) {},
                                    .children = children,
                                    .onScroll = [&](const ScrollPosition& p) { positions.push_back(p.pixels); },
                                    .onUserScrollStart = [&] { ++userStarts; }}));
  t.scrollTo(find::byType<Scrollable>(), 40, 600, 400);
  EXPECT_EQ(positions, std::vector<double>{40});
  EXPECT_EQ(userStarts, 0) << "a scroll the page reports without a finger";
  // Reports a position just as scrollTo does, but marks it as begun by the user, which adds one
  // start beside the one new position.
  t.userScroll(find::byType<Scrollable>(), 120, 600, 400);
  EXPECT_EQ(positions, (std::vector<double>{40, 120}));
  EXPECT_EQ(userStarts, 1);
}

// A glide is sent with its curve and keeps its offset while the page reports the steps on the
// way (a rebuild then would send the view back to a step); a plain request takes each report.
TEST(Scroll, AGlideKeepsItsOffsetWhileThePageReportsItsSteps) {
  WidgetTester t;
  ScrollController c;
  WidgetList rows;
  for (int i = 0; i < 40; ++i) rows.push_back(Text("row " + std::to_string(i)));
  t.pumpWidget(ListView({.key = ValueKey("list"), .controller = &c}, rows));
  // The key is on the list, while the scroll props are on the Scrollable inside it.
  const Finder list = find::descendant(find::byKey(ValueKey("list")), find::byType<Scrollable>());
  c.glideTo(300, 150, Curves::linear);
  t.pump();
  nlohmann::json p = nlohmann::json::parse(t.nodeProps(list));
  EXPECT_EQ(p["offset"], 300);
  EXPECT_EQ(p["glide"], true);
  EXPECT_EQ(p["transition"]["curve"], "linear");
  t.scrollTo(list, 120, 1000, 400);  // a step on the way
  // The two offsets part during a glide: offset() follows what the page reports, and
  // requestedOffset() stays at the end of the glide, which is the one a rebuild sends.
  EXPECT_EQ(c.offset(), 120);
  EXPECT_EQ(c.requestedOffset(), 300);
  t.pumpWidget(ListView({.key = ValueKey("list"), .controller = &c}, rows));
  EXPECT_EQ(nlohmann::json::parse(t.nodeProps(list))["offset"], 300) << "a rebuild keeps the glide's offset";
  // A plain request ends the glide: its mark leaves the props, and from then on the requested
  // offset follows each report, here to 80.
  c.animateTo(50, 200);
  t.pump();
  p = nlohmann::json::parse(t.nodeProps(list));
  EXPECT_FALSE(p.contains("glide")) << p.dump();
  t.scrollTo(list, 80, 1000, 400);
  EXPECT_EQ(c.requestedOffset(), 80);
}

// A card with a tap of its own: a press goes to its detector (the innermost), which takes the
// item's lift from the scope around it.
class ReorderTestCard : public StatelessWidget {
 public:
  // The base class is built first, so the key is made from the label before the label is moved
  // into the member.
  ReorderTestCard(std::string label, std::function<void()> onTap)
      : StatelessWidget(ValueKey(label)), label(std::move(label)), onTap(std::move(onTap)) {}
  WidgetPtr build(BuildContext& context) const override {
    GestureDetector::Args a{.onTap = onTap, .child = Text(label)};
    // Attaching adds the item's lift to the detector's arguments, so it has to come before they
    // are moved into the detector. Outside a reorderable list there is no scope, and the card is a
    // plain one that can be tapped.
    if (const ReorderableItemScope* item = ReorderableItemScope::maybeOf(context)) item->attach(a);
    return GestureDetector(std::move(a));
  }
  std::string label;
  std::function<void()> onTap;
};

TEST(Scroll, ReorderableListLiftsByAnItemsOwnDetectorAndScrollsNearItsEdges) {
  WidgetTester t;
  ScrollController controller;
  std::vector<std::pair<int, int>> moves;
  std::vector<std::string> taps;
  WidgetList children;
  for (int i = 0; i < 20; ++i) {
    std::string label = "card " + std::to_string(i);
    children.push_back(ReorderTestCard(label, [&taps, label] { taps.push_back(label); }));
  }
  t.pumpWidget(ReorderableListView({.onReorder = [&](int from, int to) { moves.emplace_back(from, to); },
                                    .controller = &controller,
                                    .children = children}));
  // Each card needs its reported size, as the edge scrolling and the drop position are both worked
  // out from the cards' places.
  for (int i = 0; i < 20; ++i) t.reportLayout(find::text("card " + std::to_string(i)), {300, 50});
  // 20 cards of 50 in a viewport of 400: 600 to scroll.
  t.scrollTo(find::byType<Scrollable>(), 0, 600, 400);
  t.tap(find::text("card 1"));
  EXPECT_EQ(taps, std::vector<std::string>{"card 1"});
  EXPECT_THROW(t.drag(find::text("card 1"), {0, 60}), std::logic_error) << "the card takes no drag until lifted";

  t.longPress(find::text("card 1"));
  // Long enough for the card to reach its full lifted scale.
  t.pump(std::chrono::milliseconds(250));
  EXPECT_NE(t.nodeProps(find::text("card 1")).find("scale(1.03)"), std::string::npos);
  // Held near the bottom edge (the card's bottom at 100 + 260 = 360 of 400), the list scrolls down
  // and the card goes along under the finger.
  t.sendEvent(find::text("card 1"), "dragStart", R"({"x":0,"y":0})");
  // Sends the drag event by event in place of the drag helper, because the card has to be held
  // still at the edge while time passes.
  t.sendEvent(find::text("card 1"), "dragUpdate", R"({"x":0,"y":260,"dx":0,"dy":260})");
  t.pump(std::chrono::milliseconds(200));
  const double scrolled = controller.offset();
  EXPECT_GT(scrolled, 20);
  t.pump(std::chrono::milliseconds(200));
  EXPECT_GT(controller.offset(), scrolled) << "it keeps scrolling while the card stays at the edge";
  // Moved back to the middle: the scrolling stops.
  t.sendEvent(find::text("card 1"), "dragUpdate", R"({"x":0,"y":110,"dx":0,"dy":-150})");
  // Lets the move take effect before the offset is read, so the next pump can show that it no
  // longer changes.
  t.pump(std::chrono::milliseconds(100));
  const double stopped = controller.offset();
  t.pump(std::chrono::milliseconds(300));
  EXPECT_EQ(controller.offset(), stopped);
  // Dropped: it lands where it is in the list, the scroll counted (110 + the offset down from 1).
  t.sendEvent(find::text("card 1"), "dragEnd", R"({"x":0,"y":110,"dx":0,"dy":0})");
  t.pump();
  ASSERT_EQ(moves.size(), 1u);
  // The card has moved 110 under the finger plus what the list scrolled below it. With an offset
  // of 140 that is 250, or 5 rows: from 1 it lands on 6, and the callback gets 7, since the target
  // still counts the card in its old place.
  const int landed = 1 + static_cast<int>(std::lround((110 + stopped) / 50));
  EXPECT_EQ(moves[0], std::make_pair(1, landed + 1));
  EXPECT_TRUE(taps.size() == 1u) << "a lift is no tap";

  // Near the top with the list scrolled, it scrolls back up, never past the start.
  t.longPress(find::text("card 5"));
  // The callback above only records the move and the list is not built again, so "card 5" is still
  // at its first place.
  t.pump();
  t.sendEvent(find::text("card 5"), "dragStart", R"({"x":0,"y":0})");
  t.sendEvent(find::text("card 5"), "dragUpdate", R"({"x":0,"y":-400,"dx":0,"dy":-400})");
  // Two seconds are ample to bring the list back to its start; the offset must then stop at
  // exactly 0 with the card still held above the top edge.
  t.pump(std::chrono::seconds(2));
  EXPECT_EQ(controller.offset(), 0);
  // Ends the drag, so that no card is left lifted when the tree goes away.
  t.sendEvent(find::text("card 5"), "dragEnd", R"({"x":0,"y":0,"dx":0,"dy":0})");
}

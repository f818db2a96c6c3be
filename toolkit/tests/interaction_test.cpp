// Swipe to dismiss, keyboard routing, route awareness and the selection menu.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/dismissible.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/router.hpp>
#include <tess/toolkit/selection.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Filled by the callbacks of swipeable(), one entry or count per call.
struct SwipeLog {
  std::vector<DismissDirection> dismissed;
  int resizes = 0;
  std::vector<DismissUpdateDetails> updates;
};

// The callbacks write to log by reference, so it must be alive whenever the tree handles an event.
// Swipes to the start need 0.5 of the width, while the other directions keep the default
// threshold. A resize of nullopt leaves out the collapse, and an empty confirm asks no question.
WidgetPtr swipeable(SwipeLog& log, DismissDirection direction, std::function<Future<bool>(DismissDirection)> confirm = {},
                    std::optional<Duration> resize = 300ms) {
  return Column({.children = {Dismissible({.key = ValueKey("card"),
                                           .child = SizedBox({.key = ValueKey("box"), .width = 300, .height = 80, .child = Text("card")}),
                                           .background = Text("behind"),
                                           .secondaryBackground = Text("behind-end"),
                                           .confirmDismiss = std::move(confirm),
                                           .onResize = [&log] { ++log.resizes; },
                                           .onUpdate = [&log](const DismissUpdateDetails& d) { log.updates.push_back(d); },
                                           .onDismissed = [&log](DismissDirection d) { log.dismissed.push_back(d); },
                                           .direction = direction,
                                           .resizeDuration = resize,
                                           .dismissThresholds = {{DismissDirection::endToStart, 0.5}}}),
                              Text("below")}});
}

// Reads the horizontal shift back out of the node's transform text. A node without a transform
// gives 0, as does text that does not match the pattern, so 0 means "at rest" and cannot tell a
// card that slid back from one that never moved.
double translateX(WidgetTester& t, const Finder& f) {
  auto props = json::parse(t.nodeProps(f));
  if (!props.contains("transform")) return 0;
  double x = 0, y = 0;
  std::sscanf(props["transform"].get<std::string>().c_str(), "translate(%lfpx, %lfpx)", &x, &y);
  return x;
}

}  // namespace

TEST(Dismissible, ADragPastTheThresholdSlidesOutCollapsesAndReportsItsDirection) {
  WidgetTester t;
  SwipeLog log;
  t.pumpWidget(swipeable(log, DismissDirection::horizontal));
  // Thresholds are fractions of the card's size, so the size has to be reported before the drag:
  // 150 of 300 is 0.5.
  t.reportLayout(find::text("card"), {300, 80});
  EXPECT_FALSE(t.any(find::text("behind")));

  // 150 of 300 points to the end (default threshold 0.4): the background shows while it moves.
  t.drag(find::text("card"), {150, 0});
  // One pump shows the card where the finger left it; settling here would already run the slide
  // and the collapse.
  t.pump();
  EXPECT_TRUE(t.any(find::text("behind")));
  EXPECT_EQ(translateX(t, find::byKey(ValueKey("box"))), 150);
  t.pumpAndSettle();
  ASSERT_EQ(log.dismissed, std::vector<DismissDirection>{DismissDirection::startToEnd});
  EXPECT_GT(log.resizes, 2) << "the collapse runs frame by frame";
  EXPECT_FALSE(t.any(find::text("card")));
  EXPECT_TRUE(t.any(find::text("below")));
  // back() needs at least one entry, so an empty list has to end the test.
  ASSERT_FALSE(log.updates.empty());
  EXPECT_TRUE(log.updates.back().reached);
  // The last update still carries the 0.5 of the drag, although the card has since slid all the
  // way out.
  EXPECT_NEAR(log.updates.back().progress, 0.5, 1e-9);
}

TEST(Dismissible, ThresholdsDirectionsAndFlingsDecideWhetherAReleaseDismisses) {
  // A negative dx moves to the start and a negative dy upwards; speed is the release speed handed
  // to fling().
  struct Case {
    const char* name;
    DismissDirection direction;
    Offset drag;
    double speed;
    bool dismisses;
  };
  // On a 300-point card the default 0.4 is 120 points and the 0.5 to the start is 150. So 100
  // springs back, and -140 (0.47) does too, although it would pass the default, while -160 (0.53)
  // dismisses. The two 30-point flings are both at 0.1, which leaves the speed to decide. Vertical
  // swipes are measured against the height: 60 of 80 is 0.75.
  const Case cases[] = {
      {"below the threshold springs back", DismissDirection::horizontal, {100, 0}, 0, false},
      {"per-direction threshold (0.5 to the start)", DismissDirection::horizontal, {-140, 0}, 0, false},
      {"past the per-direction threshold", DismissDirection::horizontal, {-160, 0}, 0, true},
      {"a fast fling dismisses a short drag", DismissDirection::horizontal, {30, 0}, 1200, true},
      {"a slow fling does not", DismissDirection::horizontal, {30, 0}, 300, false},
      {"the wrong way is not allowed", DismissDirection::endToStart, {200, 0}, 0, false},
      {"the allowed way", DismissDirection::endToStart, {-200, 0}, 0, true},
      {"a horizontal drag does not move a vertical one", DismissDirection::up, {-250, 0}, 0, false},
      {"upwards", DismissDirection::up, {0, -60}, 0, true},
      {"none never moves", DismissDirection::none, {250, 0}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tester and log for each row, so no offset or dismissal carries over from the row
    // before.
    WidgetTester t;
    SwipeLog log;
    t.pumpWidget(swipeable(log, c.direction));
    t.reportLayout(find::text("card"), {300, 80});
    // With no direction allowed the card takes no drag events at all, and the tester reports that
    // by throwing. The remaining checks need a drag that was delivered, so the row ends here.
    if (c.direction == DismissDirection::none) {
      EXPECT_THROW(t.drag(find::text("card"), c.drag), std::logic_error) << "no drag events are taken";
      continue;
    }
    // A speed of 0 makes this a plain drag, so the threshold rows and the fling rows share one
    // path.
    t.fling(find::text("card"), c.drag, c.speed);
    t.pumpAndSettle();
    EXPECT_EQ(log.dismissed.size(), c.dismisses ? 1u : 0u);
    if (!c.dismisses) {
      EXPECT_TRUE(t.any(find::text("card")));
      // Checked after settling, so the card must be back at its place and not merely on its way.
      EXPECT_EQ(translateX(t, find::byKey(ValueKey("box"))), 0) << "it slid back";
      EXPECT_FALSE(t.any(find::text("behind")));
    }
  }
}

TEST(Dismissible, ConfirmationVetoSlidesBackAndAllowsAnotherSwipe) {
  WidgetTester t;
  SwipeLog log;
  // One Completer per question, kept so the test can answer later. The vector can reallocate as it
  // grows, so they are reached by index and not through a held reference.
  std::vector<Completer<bool>> answers;
  auto confirm = [&](DismissDirection d) {
    // EXPECT rather than ASSERT: a failed ASSERT returns without a value, which does not compile
    // in a lambda that returns a future.
    EXPECT_EQ(d, DismissDirection::endToStart);
    answers.emplace_back();
    return answers.back().future();
  };
  t.pumpWidget(swipeable(log, DismissDirection::endToStart, confirm));
  t.reportLayout(find::text("card"), {300, 80});
  t.drag(find::text("card"), {-200, 0});
  // Settling ends while the question is still open; the card then waits a full width out, at -300.
  t.pumpAndSettle();
  ASSERT_EQ(answers.size(), 1u) << "asked once the card has slid out";
  EXPECT_EQ(translateX(t, find::byKey(ValueKey("box"))), -300);
  // Drags while the question is open do nothing.
  t.drag(find::text("card"), {100, 0});
  t.pumpAndSettle();
  EXPECT_EQ(translateX(t, find::byKey(ValueKey("box"))), -300);

  // A no runs the card back to 0 without reporting a dismissal.
  answers[0].complete(false);
  t.pumpAndSettle();
  EXPECT_TRUE(log.dismissed.empty());
  EXPECT_EQ(translateX(t, find::byKey(ValueKey("box"))), 0);

  // The veto must leave the card ready for use: this swipe asks again and so adds a second
  // Completer.
  t.drag(find::text("card"), {-200, 0});
  t.pumpAndSettle();
  ASSERT_EQ(answers.size(), 2u);
  answers[1].complete(true);
  t.pumpAndSettle();
  EXPECT_EQ(log.dismissed, std::vector<DismissDirection>{DismissDirection::endToStart});
}

TEST(Dismissible, AFailedConfirmationCountsAsNoAndWithoutResizeDismissalIsImmediate) {
  WidgetTester t;
  SwipeLog log;
  // The future has already failed when it is returned, so the error takes the same way as an
  // answer of false.
  t.pumpWidget(swipeable(
      log, DismissDirection::horizontal,
      [](DismissDirection) { return Future<bool>::error(std::make_exception_ptr(std::runtime_error("x"))); }));
  t.reportLayout(find::text("card"), {300, 80});
  t.drag(find::text("card"), {200, 0});
  t.pumpAndSettle();
  EXPECT_TRUE(log.dismissed.empty());
  EXPECT_EQ(translateX(t, find::byKey(ValueKey("box"))), 0);

  // A log of its own keeps the vetoed swipe out of the counts below.
  SwipeLog log2;
  t.pumpWidget(swipeable(log2, DismissDirection::horizontal, {}, std::nullopt));
  t.drag(find::text("card"), {200, 0});
  // Fixed pumps instead of pumpAndSettle, which would also let a late report pass: the dismissal
  // has to arrive within 200ms and one more frame.
  t.pump(200ms);
  t.pump();
  EXPECT_EQ(log2.dismissed.size(), 1u) << "right after the slide";
  EXPECT_EQ(log2.resizes, 0);
}

TEST(Dismissible, BannersSwipeAwayAndEveryWayOfClosingReportsOnce) {
  WidgetTester t;
  GlobalKey<BannerMessengerState> key;
  t.pumpWidget(BannerMessenger(Text("page"), key));
  std::vector<std::string> closed;
  // Builds a request whose callbacks run long after this call returns, so text is copied into
  // them; closed is shared by reference and must outlive the banners.
  auto banner = [&](std::string text) {
    return BannerRequest{.builder = [text](BuildContext&, const std::function<void()>&) -> WidgetPtr { return Text(text); },
                         .duration = 4s,
                         .onDismissed = [&closed, text] { closed.push_back(text); },
                         .dismissDirection = DismissDirection::down};
  };
  auto& m = *key.currentState();
  // Four requests at once, of which one shows at a time; the rest wait their turn in the order of
  // the calls.
  m.show(banner("one"));
  // The id is what close() takes and what currentId() gives back while this banner shows.
  int two = m.show(banner("two"));
  m.show(banner("three"));
  m.show(banner("four"));
  t.pump();
  // A swipe the wrong way (up) does nothing; downwards closes it and the next one shows.
  t.drag(find::text("one"), {0, -400});
  t.pumpAndSettle();
  EXPECT_TRUE(closed.empty());
  t.drag(find::text("one"), {0, 600});
  t.pumpAndSettle();
  EXPECT_EQ(closed, std::vector<std::string>{"one"});
  EXPECT_TRUE(t.any(find::text("two")));
  EXPECT_EQ(m.currentId(), two);

  // The second call must neither report "two" again nor close "three", which has moved up by then.
  m.close(two);
  m.close(two);  // already closed: nothing
  t.pump();
  EXPECT_TRUE(t.any(find::text("three")));
  // Closes the showing banner and the waiting one: "four" reports its dismissal without ever
  // having been on screen.
  m.clear();
  t.pump();
  EXPECT_EQ(closed, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_FALSE(m.isShowing());
  // Longer than the 4s each banner may stay, so a timer left running would add a fifth entry.
  t.pump(5s);
  EXPECT_EQ(closed.size(), 4u) << "no timer of a cleared banner fires";
}

TEST(Keyboard, KeysGoToTheFocusedNodeThenOutwardThroughEnclosingFocusWidgets) {
  WidgetTester t;
  std::vector<std::string> log;
  FocusNode inner, field;
  // Makes a handler that logs each key it sees, as in "inner:s↓+ctrl". With take set it handles
  // Escape going down and ignores the rest, and an ignored key travels on to the enclosing Focus.
  auto record = [&log](std::string who, bool take) {
    return [&log, who, take](FocusNode&, const KeyEvent& e) {
      log.push_back(who + ":" + e.key + (e.isDown() ? "↓" : "↑") + (e.ctrl ? "+ctrl" : ""));
      return take && e.key == "Escape" && e.isDown() ? KeyEventResult::handled : KeyEventResult::ignored;
    };
  };
  std::vector<bool> outerFocus;
  // Two siblings under one outer Focus, a Focus with its own node and a text field, so the path of
  // a key can be compared from either of them.
  t.pumpWidget(Focus({.child = Column({.children = {Focus({.child = Text("inner"), .focusNode = &inner,
                                                           .onKeyEvent = record("inner", false)}),
                                                     TextField({.focusNode = &field})}}),
                      .onFocusChange = [&](bool f) { outerFocus.push_back(f); },
                      .onKeyEvent = record("outer", true)}));
  EXPECT_FALSE(t.sendKeyEvent("a")) << "nothing has the focus";
  EXPECT_TRUE(log.empty());

  inner.requestFocus();
  // True although inner ignored the key: the result tells whether any node on the way out handled
  // it.
  EXPECT_TRUE(t.sendKeyDownEvent("Escape"));
  // The outer handler takes the press and not the release, so both nodes log this key and the
  // result is still false.
  EXPECT_FALSE(t.sendKeyUpEvent("Escape"));
  EXPECT_FALSE(t.sendKeyDownEvent("s", {"ctrl"}));
  EXPECT_EQ(log, (std::vector<std::string>{"inner:Escape↓", "outer:Escape↓", "inner:Escape↑", "outer:Escape↑",
                                           "inner:s↓+ctrl", "outer:s↓+ctrl"}));

  // A text field's node sits in the chain too: focusing it (as the page does) routes keys past it.
  log.clear();
  // Focus arrives as an event from the page here, not by requestFocus, and must move it away from
  // inner just the same.
  t.sendEvent(find::byType<TextField>(), "focus");
  EXPECT_TRUE(field.hasFocus());
  EXPECT_FALSE(inner.hasFocus());
  EXPECT_TRUE(t.sendKeyDownEvent("Escape"));
  // The inner Focus is a sibling of the field and not around it, so its handler is passed over.
  EXPECT_EQ(log, std::vector<std::string>{"outer:Escape↓"});
  EXPECT_TRUE(outerFocus.empty()) << "the outer node itself never had the focus";

  // Once the widgets are gone their nodes leave the chain.
  t.pumpWidget(Text("gone"));
  log.clear();
  // The node belongs to the test and outlives its widget. Asking for the focus is still possible,
  // but with no widget attached no handler hears the key.
  field.requestFocus();
  EXPECT_FALSE(t.sendKeyDownEvent("Escape"));
  EXPECT_TRUE(log.empty());
}

TEST(Keyboard, AutofocusFocusChangesAndTheKeyboardInsetAsViewInsets) {
  WidgetTester t;
  std::vector<bool> changes;
  // Copied out during build, so they hold the values of the latest build and change after a pump.
  EdgeInsets insets, padding;
  t.view().setDeviceMetrics({.padding = {47, 0, 34, 0}});
  t.pumpWidget(Focus({.child = Builder([&](BuildContext& c) -> WidgetPtr {
                        insets = MediaQuery::of(c).viewInsets;
                        padding = MediaQuery::of(c).padding;
                        return Text("x");
                      }),
                      .autofocus = true,
                      .onFocusChange = [&](bool f) { changes.push_back(f); }}));
  // The Focus was given no node, so the one it made for itself is reached through the primary
  // focus. The check guards the dereference that follows.
  ASSERT_NE(FocusNode::primaryFocus(), nullptr);
  FocusNode::primaryFocus()->unfocus();
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // The starting value, without which the 336 below would not prove a change.
  EXPECT_EQ(insets.bottom, 0);

  // A device message carrying just the keyboard inset; the padding set above is not repeated and
  // must survive it.
  ASSERT_TRUE(t.view().handlePageMessage(json{{"type", "device"}, {"data", {{"keyboardInset", 336}}}}));
  t.pump();
  EXPECT_EQ(insets.bottom, 336);
  EXPECT_EQ(padding.bottom, 0) << "the keyboard covers the bottom safe area";
  // The padding goes from the edge the keyboard covers and stays at the top.
  EXPECT_EQ(padding.top, 47);
}

namespace {

// AwareScreenState uses both pointers without a check, so a test sets them before it pumps a
// screen. They must stay valid until the last screen is disposed, since dispose() still calls the
// observer; hence the tests pump a tree without screens before resetting them.
RouteObserver<PageRoute>* screenObserver = nullptr;
std::vector<std::string>* screenLog = nullptr;

// A page that shows its name and logs what the route observer tells it.
class AwareScreen : public StatefulWidget {
 public:
  explicit AwareScreen(std::string name) : name(std::move(name)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string name;
};

class AwareScreenState : public State<AwareScreen>, public RouteAware {
 public:
  // Comes after initState, which is why "init" stands ahead of "didPush" in the expected logs. A
  // screen outside any route finds none and does not subscribe.
  void didChangeDependencies() override {
    if (Route* r = ModalRoute::of(context())) screenObserver->subscribe(this, *r);
  }
  void initState() override { note("init"); }
  // Without this the observer would keep a pointer to a destroyed state; the subscription counts
  // in the first test below check it.
  void dispose() override { screenObserver->unsubscribe(this); }
  void didPush() override { note("didPush"); }
  void didPopNext() override { note("didPopNext"); }
  void didPop() override { note("didPop"); }
  void didPushNext() override { note("didPushNext"); }
  WidgetPtr build(BuildContext&) override { return Text(widget().name); }

 private:
  // Entries read "name event", so one log shows the order of events across several screens.
  void note(const char* what) { screenLog->push_back(widget().name + " " + what); }
};

// Defined after both classes: make_unique needs the complete AwareScreenState, which in turn is
// built on AwareScreen.
std::unique_ptr<StateBase> AwareScreen::createState() const { return std::make_unique<AwareScreenState>(); }

}  // namespace

TEST(RouteAware, ScreensHearPushesAndPopsOfPageRoutesOnly) {
  WidgetTester t;
  // The type argument is the filter: a DialogRoute is no PageRoute, so its push and pop stay out
  // of the log.
  RouteObserver<PageRoute> observer;
  std::vector<std::string> log;
  screenObserver = &observer;
  screenLog = &log;
  GlobalKey<NavigatorState> nav;
  t.pumpWidget(Navigator({.key = nav,
                          .initialRoute = [] { return std::make_shared<PageRoute>([](BuildContext&) { return AwareScreen("home"); }); },
                          .observers = {&observer}}));
  EXPECT_EQ(log, (std::vector<std::string>{"home init", "home didPush"}));

  // The covered page hears first: "home didPushNext" is logged before the detail page is even
  // initialised.
  nav.currentState()->push(std::make_shared<PageRoute>([](BuildContext&) { return AwareScreen("detail"); }));
  t.pumpAndSettle();
  // A dialog over the detail page is not a page: the detail page hears nothing.
  nav.currentState()->push(std::make_shared<DialogRoute>([](BuildContext&) { return Text("dialog"); }, DialogArgs{}));
  t.pumpAndSettle();
  // Closes the dialog and uncovers detail, which would log "didPopNext" if dialogs counted as
  // pages.
  nav.currentState()->pop();
  t.pumpAndSettle();
  EXPECT_EQ(log, (std::vector<std::string>{"home init", "home didPush", "home didPushNext", "detail init", "detail didPush"}));

  // Now detail itself goes. Home hears that it is uncovered before detail hears that it was
  // popped.
  nav.currentState()->pop();
  t.pumpAndSettle();
  EXPECT_EQ(log, (std::vector<std::string>{"home init", "home didPush", "home didPushNext", "detail init", "detail didPush",
                                           "home didPopNext", "detail didPop"}));
  EXPECT_EQ(observer.subscriptionCount(), 1u) << "the popped page unsubscribed when it went";

  // Removes the Navigator while the globals are still set, so the home screen can unsubscribe as
  // it is disposed.
  t.pumpWidget(Text("none"));
  EXPECT_EQ(observer.subscriptionCount(), 0u);
  screenObserver = nullptr;
  screenLog = nullptr;
}

TEST(RouteAware, PagesReplacedByTheRouterHearNoPop) {
  WidgetTester t;
  RouteObserver<PageRoute> observer;
  std::vector<std::string> log;
  screenObserver = &observer;
  screenLog = &log;
  // Makes a route with the path "/name". The builder runs after this call has returned, so it
  // keeps its own copy of the name.
  auto screen = [](std::string name) {
    return RouteDef{.path = "/" + name, .name = name,
                    .builder = [name](BuildContext&, const RouterState&) -> WidgetPtr { return AwareScreen(name); }};
  };
  RouterConfig config;
  config.initialLocation = "/welcome";
  config.routes = {screen("welcome"), screen("home"), screen("settings"), screen("help")};
  config.observers = {&observer};
  Router router(config);
  t.pumpWidget(router.widget());
  // go() swaps the pages instead of stacking them, so home is pushed but welcome is neither
  // covered nor popped.
  router.go("/home");
  t.pumpAndSettle();
  EXPECT_EQ(log, (std::vector<std::string>{"welcome init", "welcome didPush", "home init", "home didPush"}))
      << "the replaced welcome page is not told it was popped";

  log.clear();
  // push() stacks settings on home, which stays below and hears didPushNext.
  router.push("/settings");
  t.pumpAndSettle();
  // The covered page hears of the page above it once, also when that page is replaced.
  router.pushReplacement("/help");
  t.pumpAndSettle();
  // Home was covered before and after the replacement, so it gets no second didPushNext and no
  // didPopNext in between; settings leaves without a didPop.
  EXPECT_EQ(log, (std::vector<std::string>{"home didPushNext", "settings init", "settings didPush", "help init",
                                           "help didPush"}));
  log.clear();
  // With help on top of home this uncovers home directly, since settings left the stack when it
  // was replaced.
  router.pop();
  t.pumpAndSettle();
  EXPECT_EQ(log, (std::vector<std::string>{"home didPopNext", "help didPop"}));

  t.pumpWidget(Text("none"));
  screenObserver = nullptr;
  screenLog = nullptr;
}

namespace {

// Puts body in the single page route of a Navigator, where the selection menu can open above it.
// Both lambdas copy the pointer because the page is built after this function has returned.
WidgetPtr pageWithOverlay(WidgetPtr body) {
  return Navigator({.initialRoute = [body] { return std::make_shared<PageRoute>([body](BuildContext&) { return body; }); }});
}

// The message the page sends for a selection. The start is fixed at 4, where "quick" begins in the
// sentence below, and the end follows from the length: 4 + 5 = 9. The rect is x, y, width and
// height.
json selectionAt(const std::string& text, double x, double y) {
  return {{"text", text}, {"start", 4}, {"end", 4 + static_cast<int>(text.size())}, {"rect", {x, y, 80, 20}}};
}

}  // namespace

TEST(Selection, TheDefaultMenuShowsAtTheSelectionAndCopiesToTheClipboard) {
  WidgetTester t;
  FakeMessenger messenger;
  // The default messenger is a plain pointer to a local object, so each test that sets it resets
  // it to null before returning.
  setDefaultMessenger(&messenger);
  messenger.setMockMethodCallHandler("tessivane/clipboard", [](const std::string&, const json&) { return json(); });
  messenger.setMockMethodCallHandler("tessivane/share", [](const std::string&, const json&) { return json(); });
  GlobalKey<SelectableRegionState> area;
  std::vector<std::string> changes;
  t.pumpWidget(pageWithOverlay(SelectionArea({.key = area,
                                              .onSelectionChanged =
                                                  [&](const std::optional<SelectedContent>& s) {
                                                    changes.push_back(s ? s->plainText : "<none>");
                                                  },
                                              .child = Text("The quick brown fox")})));
  t.pumpAndSettle();
  auto props = json::parse(t.nodeProps(find::byKey(area)));
  EXPECT_EQ(props["selectable"], true);
  EXPECT_FALSE(t.any(find::text("Copy")));
  // There is nothing to anchor a menu to yet, and that is reported by throwing rather than by an
  // empty result.
  EXPECT_THROW(area.currentState()->contextMenuAnchors(), NoSelectionError);

  ASSERT_TRUE(t.sendEvent(find::byKey(area), "selection", selectionAt("quick", 100, 200).dump()));
  t.pump();
  for (const char* label : {"Copy", "Select All", "Share"}) EXPECT_TRUE(t.any(find::text(label))) << label;
  auto anchors = area.currentState()->contextMenuAnchors();
  // The middle of the selection's top edge: 100 + 80 / 2 = 140, at y 200. The second anchor lies
  // on the bottom edge, 200 + 20 = 220.
  EXPECT_EQ(anchors.primaryAnchor, (Offset{140, 200}));
  EXPECT_EQ(anchors.secondaryAnchor, (Offset{140, 220}));
  ASSERT_TRUE(area.currentState()->selection());
  EXPECT_EQ(area.currentState()->selection()->start, 4);

  // Leaves the menu open, since Copy is tapped next without a new selection. The page has not
  // answered with a larger selection, so the copied text is still "quick".
  t.tap(find::text("Select All"));
  t.pump();
  EXPECT_EQ(json::parse(t.nodeProps(find::byKey(area)))["selectAll"], 1) << "asks the page to select everything";

  t.tap(find::text("Copy"));
  t.pump();
  // Exactly one message: Select All goes to the page as a node property and not through the
  // messenger.
  ASSERT_EQ(messenger.log.size(), 1u);
  EXPECT_EQ(messenger.log[0].channel, "tessivane/clipboard");
  EXPECT_EQ(messenger.log[0].args, (json{{"text", "quick"}}));
  EXPECT_FALSE(t.any(find::text("Copy"))) << "the menu closed";
  EXPECT_EQ(json::parse(t.nodeProps(find::byKey(area)))["clearSelection"], 1) << "the page drops its selection";
  // Copying clears the selection, and that is announced as a change of its own.
  EXPECT_EQ(changes, (std::vector<std::string>{"quick", "<none>"}));

  // The page clearing the selection (a tap elsewhere) closes the menu too.
  t.sendEvent(find::byKey(area), "selection", selectionAt("brown", 100, 10).dump());
  t.pump();
  EXPECT_TRUE(t.any(find::text("Share")));
  t.tap(find::text("Share"));
  t.pump();
  EXPECT_EQ(messenger.log.back().channel, "tessivane/share");
  // An empty text is how the page says that nothing is selected; the range and the rect can be
  // left out.
  t.sendEvent(find::byKey(area), "selection", R"({"text":""})");
  t.pump();
  EXPECT_FALSE(t.any(find::text("Copy")));
  EXPECT_EQ(changes.back(), "<none>");
  setDefaultMessenger(nullptr);
}

TEST(Selection, AMenuBuilderCanWrapCopyDropShareAndAddItsOwnEntry) {
  WidgetTester t;
  FakeMessenger messenger;
  setDefaultMessenger(&messenger);
  std::vector<std::string> log;
  // Logs into the same list as the menu entries, so the order of wrapper and copy can be checked.
  messenger.setMockMethodCallHandler("tessivane/clipboard", [&](const std::string&, const json& a) {
    log.push_back("clipboard " + a["text"].get<std::string>());
    return json();
  });
  GlobalKey<SelectableRegionState> area;
  // Counts builder calls made without a selection. It must stay 0, so the builder runs just while
  // there is something to anchor to.
  int builtWithoutSelection = 0;
  auto builder = [&](BuildContext&, SelectableRegionState& s) -> WidgetPtr {
    TextSelectionToolbarAnchors anchors;
    // contextMenuAnchors() throws when the selection is gone, so a builder has to have something
    // to return in that case.
    try {
      anchors = s.contextMenuAnchors();
    } catch (const NoSelectionError&) {
      ++builtWithoutSelection;
      return SizedBox::shrink();
    }
    std::vector<ContextMenuButtonItem> items;
    // Each item is a copy, so wrapping its handler does not touch what the region hands out next
    // time.
    for (auto item : s.contextMenuButtonItems()) {
      if (item.type == ContextMenuButtonType::share) continue;
      if (item.type == ContextMenuButtonType::copy) {
        // The original handler is saved before it is replaced, because the new one has to call it
        // to do the actual copying.
        auto copy = item.onPressed;
        item.onPressed = [&log, copy] {
          log.push_back("onCopy");
          copy();
        };
      }
      items.push_back(item);
    }
    // Holds the region's state by reference, so the entry may be pressed only while that state
    // exists. hideToolbar() closes the menu and leaves the selection in place.
    items.push_back({[&log, &s] {
                       s.hideToolbar();
                       log.push_back("export");
                     },
                     ContextMenuButtonType::custom, "Export"});
    return AdaptiveTextSelectionToolbar::buttonItems(anchors, items);
  };
  t.pumpWidget(pageWithOverlay(SelectionArea({.key = area, .contextMenuBuilder = builder, .child = Text("Summary")})));
  t.pumpAndSettle();
  t.sendEvent(find::byKey(area), "selection", selectionAt("Summary", 0, 300).dump());
  t.pump();
  EXPECT_TRUE(t.any(find::text("Copy")));
  EXPECT_FALSE(t.any(find::text("Share")));
  EXPECT_TRUE(t.any(find::text("Export")));
  t.tap(find::text("Copy"));
  t.pump();
  EXPECT_EQ(log, (std::vector<std::string>{"onCopy", "clipboard Summary"}));

  // Copy cleared the selection and closed the menu, so a new selection is needed to bring it back.
  t.sendEvent(find::byKey(area), "selection", selectionAt("Sum", 0, 300).dump());
  t.pump();
  t.tap(find::text("Export"));
  t.pump();
  EXPECT_EQ(log.back(), "export");
  EXPECT_FALSE(t.any(find::text("Export")));
  // Unlike Copy, which ends the selection together with the menu.
  EXPECT_TRUE(area.currentState()->selection()) << "hiding the toolbar keeps the selection";
  EXPECT_EQ(builtWithoutSelection, 0);
  setDefaultMessenger(nullptr);
}

TEST(Keyboard, ThePageKeyMessageReachesTheFocusedNodeWithItsModifiers) {
  WidgetTester t;
  FocusNode node;
  std::vector<KeyEvent> got;
  t.pumpWidget(Focus({.child = Text("x"), .focusNode = &node, .onKeyEvent = [&](FocusNode&, const KeyEvent& e) {
                        got.push_back(e);
                        return KeyEventResult::handled;
                      }}));
  node.requestFocus();
  // Addressed to id 0 and not to the Focus widget's node; the view passes the key on to whichever
  // node has the focus.
  json message = {{"type", "event"}, {"id", 0}, {"event", "keydown"},
                  {"data", {{"key", "Z"}, {"code", "KeyZ"}, {"shift", true}, {"meta", true}, {"repeat", true}}}};
  EXPECT_TRUE(t.view().handlePageMessage(message));
  EXPECT_TRUE(t.view().dispatchEvent(0, "keyup", json{{"key", "Z"}}));
  // Both entries are indexed below, so a missing key must stop the test here.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].isDown());
  EXPECT_EQ(got[0].key, "Z");
  EXPECT_EQ(got[0].code, "KeyZ");
  EXPECT_TRUE(got[0].shift && got[0].meta && got[0].repeat);
  // Modifiers absent from the message count as not pressed.
  EXPECT_FALSE(got[0].ctrl || got[0].alt);
  EXPECT_FALSE(got[1].isDown());
  node.unfocus();
  // Unlike the tester's sendKeyEvent, the result here does not tell whether a widget handled the
  // key.
  EXPECT_TRUE(t.view().dispatchEvent(0, "keydown", json{{"key", "a"}})) << "keys are taken even when nobody wants them";
  EXPECT_EQ(got.size(), 2u);
}

namespace {

// Puts one "Delete" action into the given pane and the card in front of it, with "next" below to
// show what remains after a dismissal. The pane is taken by value because its children are
// replaced here. The controller may be null, and then the action still finds one through
// Slidable::of.
WidgetPtr slidableCard(std::vector<std::string>& log, SlidableController* controller, ActionPane pane) {
  // The Builder supplies a context below the Slidable, which Slidable::of needs to find it; the
  // context at the call site lies above.
  pane.children = {Builder([&log](BuildContext& c) -> WidgetPtr {
    SlidableController* s = Slidable::of(c);
    return GestureDetector({.onTap =
                                [&log, s] {
                                  s->close();
                                  log.push_back("delete");
                                },
                            .child = Text("Delete")});
  })};
  return Column({.children = {Slidable({.key = ValueKey("note-1"),
                                        .child = SizedBox({.key = ValueKey("card"), .width = 400, .height = 80,
                                                           .child = Text("card")}),
                                        .endActionPane = std::move(pane),
                                        .controller = controller}),
                              Text("next")}});
}

}  // namespace

TEST(Slidable, TheEndPaneOpensPastHalfItsExtentAndClosesFromItsActionOrOutside) {
  WidgetTester t;
  std::vector<std::string> log;
  SlidableController controller;
  std::vector<double> ratios;
  // Records the ratio at each notification, so positions on the way are checked too and not just
  // the resting ones.
  ListenerHandle watch(controller, [&] { ratios.push_back(controller.ratio()); });
  // A quarter of the 400-point card is a pane of 100 points, so a slow drag has to pass 50 to open
  // it.
  t.pumpWidget(slidableCard(log, &controller, ActionPane{.extentRatio = 0.25}));
  t.reportLayout(find::text("card"), {400, 80});
  auto x = [&] { return translateX(t, find::byKey(ValueKey("card"))); };

  t.drag(find::text("card"), {-45, 0});  // under half of the 100-point pane
  t.pumpAndSettle();
  EXPECT_EQ(x(), 0);
  EXPECT_FALSE(controller.isSlid());
  EXPECT_FALSE(t.any(find::text("Delete")));

  t.drag(find::text("card"), {-300, 0});  // held at the pane's extent, then open
  // The finger went 300 points, but the card stops at the 100 of the pane.
  t.pumpAndSettle();
  EXPECT_EQ(x(), -100);
  // Negative towards the end side, in fractions of the card's width: -100 / 400.
  EXPECT_DOUBLE_EQ(controller.ratio(), -0.25);
  EXPECT_TRUE(t.any(find::text("Delete")));
  for (double r : ratios) EXPECT_GE(r, -0.25) << "never past the pane";

  // The action closes the pane itself before it logs, so the card is back at 0 without another
  // drag.
  t.tap(find::text("Delete"));
  t.pumpAndSettle();
  EXPECT_EQ(log, std::vector<std::string>{"delete"});
  EXPECT_EQ(x(), 0);
  EXPECT_FALSE(t.any(find::text("Delete")));

  // No start pane: a drag to the end does nothing. A fast fling opens; the owner closes it (a scroll).
  t.drag(find::text("card"), {200, 0});
  t.pumpAndSettle();
  EXPECT_EQ(x(), 0);
  // 20 points are far below the half-way mark, so it is the speed that opens the pane.
  t.fling(find::text("card"), {-20, 0}, 1500);
  t.pumpAndSettle();
  EXPECT_EQ(x(), -100);
  // close() starts an animation; the position is final after settling.
  controller.close();
  t.pumpAndSettle();
  EXPECT_EQ(x(), 0);
  EXPECT_FALSE(controller.isSlid());
  // Ends the listening while the controller and the list it writes to both still exist.
  watch.remove();
}

TEST(Slidable, ALongSwipeDismissesADismissiblePaneUnlessVetoed) {
  WidgetTester t;
  std::vector<std::string> log;
  bool allow = false;
  int dismissed = 0;
  // 0.4 of 400 points rests the open pane at -160. The confirmation reads allow when it is asked,
  // so changing the variable changes the next answer.
  ActionPane pane{.extentRatio = 0.4,
                  .onDismissed = [&] { ++dismissed; },
                  .confirmDismiss = [&] { return Future<bool>::value(allow); }};
  t.pumpWidget(slidableCard(log, nullptr, pane));
  t.reportLayout(find::text("card"), {400, 80});
  auto x = [&] { return translateX(t, find::byKey(ValueKey("card"))); };

  // Released at -200 the card goes back to the pane's extent, -160, and the question is not asked.
  t.drag(find::text("card"), {-200, 0});  // 0.5: open, not dismissed
  t.pumpAndSettle();
  EXPECT_EQ(x(), -160);
  EXPECT_EQ(dismissed, 0);

  // Drags add to the open position: 160 + 150 = 310 of 400 is 0.775.
  t.drag(find::text("card"), {-150, 0});  // from -160 to -310: past 0.75, but vetoed: back to open
  t.pumpAndSettle();
  EXPECT_EQ(dismissed, 0);
  EXPECT_EQ(x(), -160);

  allow = true;
  // The veto left the card at -160, so the same drag crosses the mark again and just the answer
  // differs.
  t.drag(find::text("card"), {-150, 0});
  t.pumpAndSettle();
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(t.any(find::text("card")));
  EXPECT_TRUE(t.any(find::text("next")));
}

namespace {

// The point of the child drawn at `at` of the box under `pose`, in the child's own coordinates
// measured from the box's centre.
Offset childPointUnder(const ViewerPose& pose, Offset at, Size box) {
  // Undoes the pose: a child point p is drawn at centre + offset + scale × p, so the centre and
  // the offset are taken off before dividing by the scale, which must not be 0.
  return Offset{(at.dx - box.width / 2 - pose.offset.dx) / pose.scale, (at.dy - box.height / 2 - pose.offset.dy) / pose.scale};
}

}  // namespace

TEST(InteractiveViewer, APinchKeepsThePointUnderTheFingersAndItsLimitsAndTheBox) {
  const Size box{400, 800};
  // Twice as wide about a point off the centre: that point stays under the fingers.
  const ViewerPose zoomed = pinchedPose({}, {300, 200}, 2, {300, 200}, box, 0.8, 2.5);
  EXPECT_DOUBLE_EQ(zoomed.scale, 2);
  // Before the pinch, (300, 200) lies (100, -200) from the centre (200, 400). At twice the size
  // the offset has to be (-100, 200) for the same child point to stay there: (300 - 200 + 100) / 2
  // = 100.
  const Offset under = childPointUnder(zoomed, {300, 200}, box);
  EXPECT_DOUBLE_EQ(under.dx, 100);
  EXPECT_DOUBLE_EQ(under.dy, -200);
  // The limits hold however far the fingers spread or close.
  EXPECT_DOUBLE_EQ(pinchedPose({}, {200, 400}, 9, {200, 400}, box, 0.8, 2.5).scale, 2.5);
  // At 0.8 the child is 320 by 640 in a box of 400 by 800, so centring wins over keeping the
  // corner point under the fingers.
  const ViewerPose small = pinchedPose({}, {10, 10}, 0.1, {10, 10}, box, 0.8, 2.5);
  EXPECT_DOUBLE_EQ(small.scale, 0.8);
  EXPECT_EQ(small.offset, (Offset{0, 0})) << "smaller than the box it stays centred";
  // A drag moves a zoomed child no further than its edges reach the box's.
  const ViewerPose moved = pannedPose(ViewerPose{2, {}}, {1000, -30}, box);
  // At twice the size the child is 800 wide and sticks out by 200 on either side, which caps the
  // 1000. Vertically it may move 400, so -30 passes unchanged.
  EXPECT_DOUBLE_EQ(moved.offset.dx, 200);
  EXPECT_DOUBLE_EQ(moved.offset.dy, -30);
  // At scale 1 nothing sticks out, so the limit is 0 both ways.
  EXPECT_EQ(pannedPose(ViewerPose{}, {50, 50}, box).offset, (Offset{0, 0})) << "at its own size nothing moves";
}

TEST(InteractiveViewer, ThePagesPinchEventsZoomTheChildAndADragMovesItOnceZoomedIn) {
  WidgetTester t;
  t.pumpWidget(InteractiveViewer({.key = ValueKey("viewer"), .child = Container({.key = ValueKey("child"), .width = 100, .height = 100})}));
  // The viewer's own outer Container, which takes the page's events. It comes before the child in
  // the tree, so first() does not pick the child itself.
  const auto frame = find::descendant(find::byKey(ValueKey("viewer")), find::byType<Container>()).first();
  t.reportLayout(frame, Size{400, 800});
  // The pose is read from the child, not from the frame; a missing transform gives an empty string
  // and fails the comparison.
  const auto transform = [&] { return json::parse(t.nodeProps(find::byKey(ValueKey("child")))).value("transform", std::string()); };
  EXPECT_EQ(transform(), "translate(0px, 0px) scale(1)");
  // The event is accepted and still has no effect, so a true result is no sign of movement.
  ASSERT_TRUE(t.sendEvent(frame, "dragUpdate", R"({"x":10,"y":10,"dx":40,"dy":0})"));
  t.pump();
  EXPECT_EQ(transform(), "translate(0px, 0px) scale(1)") << "no drag at its own size";
  ASSERT_TRUE(t.sendEvent(frame, "scaleStart", R"({"x":200,"y":400})"));
  // The pinch is about (200, 400), the centre of the reported box, so the scale changes and the
  // offset stays 0.
  ASSERT_TRUE(t.sendEvent(frame, "scaleUpdate", R"({"scale":2,"x":200,"y":400,"dx":0,"dy":0})"));
  t.pump();
  EXPECT_EQ(transform(), "translate(0px, 0px) scale(2)");
  ASSERT_TRUE(t.sendEvent(frame, "scaleEnd"));
  // At twice the size the child may move 200 points sideways and 400 up or down, so dx and dy
  // arrive in full.
  ASSERT_TRUE(t.sendEvent(frame, "dragUpdate", R"({"x":10,"y":10,"dx":40,"dy":-20})"));
  t.pump();
  EXPECT_EQ(transform(), "translate(40px, -20px) scale(2)");
}

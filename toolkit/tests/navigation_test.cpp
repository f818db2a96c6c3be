/*
 * Drives dialogs, sheets, menus, pages and a router through a widget tester on a fake clock, and
 * checks what is on screen, which results come back and what observers hear. Several navigator
 * tests start from one page whose button runs the action under test with that page's context. Most
 * router tests share one route table whose redirect depends on a sign-in flag, and changing the
 * flag through its setter makes the router decide again. A router's location follows go or a
 * redirect at once, whereas widgets and animations need pumps: pumpAndSettle runs them to the end,
 * and a timed pump stops partway.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/router.hpp>
#include <tess/toolkit/tester.hpp>

using namespace tess;
using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A navigator whose first page has one button that runs `onPressed` with the page's context.
WidgetPtr appWith(std::function<void(BuildContext&)> onPressed, std::vector<NavigatorObserver*> observers = {}) {
  return Navigator({.initialRoute =
                        [onPressed] {
                          // The route is made after appWith has returned, so the callbacks hold
                          // `onPressed` by value and not by reference.
                          return std::make_shared<PageRoute>(
                              [onPressed](BuildContext&) -> WidgetPtr {
                                return Builder([onPressed](BuildContext& c) -> WidgetPtr {
                                  // The Builder supplies a context that lies below the navigator,
                                  // so Navigator::of can find it from there. The pointer is used
                                  // later, at the tap, and so relies on the page still being
                                  // mounted.
                                  BuildContext* ctx = &c;
                                  return GestureDetector({.onTap = [onPressed, ctx] { onPressed(*ctx); },
                                                          .child = Text("open")});
                                });
                              },
                              RouteSettings{"home"});
                        },
                    .observers = observers});
}

// Writes one line per event, with a different verb for pop, replace and remove, so a test can tell
// in which way a page went as well as that it went.
struct RecordingObserver : NavigatorObserver {
  std::vector<std::string> log;
  void didPush(Route& r, Route*) override { log.push_back("push " + r.settings.name + (r.isPopup() ? " popup" : "")); }
  void didPop(Route& r, Route*) override { log.push_back("pop " + r.settings.name); }
  void didReplace(Route* n, Route* o) override {
    // Either route may be null; its name is then left empty, as in "replace ->home".
    log.push_back("replace " + (o ? o->settings.name : "") + "->" + (n ? n->settings.name : ""));
  }
  void didRemove(Route& r, Route*) override { log.push_back("remove " + r.settings.name); }
};

}  // namespace

TEST(Dialogs, ReturnTheValueTheyArePoppedWith) {
  WidgetTester t;
  // The outer optional is filled when the callback runs, the inner one when the dialog gave a
  // string. This keeps "still open" apart from "closed without a value".
  std::optional<std::optional<std::string>> result;
  t.pumpWidget(appWith([&](BuildContext& c) {
    showDialog<std::string>(c, [](BuildContext& dc) -> WidgetPtr {
      // The buttons pop with the dialog's own context, kept as a pointer until the tap.
      BuildContext* ctx = &dc;
      return Column({.children = {
                         GestureDetector({.onTap = [ctx] { Navigator::pop(*ctx, std::string("yes")); }, .child = Text("Yes")}),
                         GestureDetector({.onTap = [ctx] { Navigator::pop(*ctx, 42); }, .child = Text("Wrong type")}),
                     }});
    }).then([&](const std::optional<std::string>& v) { result = v; });
  }));
  t.tap(find::text("open"));
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::text("Yes")));
  // The dialog sits in an overlay node with the default barrier.
  auto tree = t.renderTree();
  EXPECT_NE(tree.find("\"barrier\":\"#0000008A\""), std::string::npos);
  t.tap(find::text("Yes"));
  t.pumpAndSettle();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::optional<std::string>("yes"));
  EXPECT_FALSE(t.any(find::text("Yes")));

  // A result of another type reads as none.
  result.reset();
  t.tap(find::text("open"));
  t.pumpAndSettle();
  t.tap(find::text("Wrong type"));
  t.pumpAndSettle();
  // The callback must still run after the mismatch: 42 is an int where the dialog was opened for a
  // string, so the outer optional is set and the inner one is empty.
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

TEST(Sheets, DismissedByTheirBarrierWithNoResult) {
  WidgetTester t;
  std::optional<std::optional<int>> result;
  // Captured by reference and read at each tap on "open", so changing it later affects the next
  // sheet without building the app again.
  bool dismissible = true;
  t.pumpWidget(appWith([&](BuildContext& c) {
    showModalBottomSheet<int>(c, [](BuildContext&) -> WidgetPtr { return Text("sheet"); },
                              SheetArgs{.isDismissible = dismissible})
        .then([&](const std::optional<int>& v) { result = v; });
  }));
  t.tap(find::text("open"));
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::text("sheet")));
  // However narrow what it holds, the sheet spans the screen.
  EXPECT_EQ(json::parse(t.nodeProps(find::ancestor(find::text("sheet"), find::byType<Container>()).last()))["width"], "100%");
  // The barrier is the overlay node holding the sheet; the page reports taps on it.
  auto leavingBarrier = find::ancestor(find::text("sheet"), find::byType<ModalBarrierLayer>());
  t.tap(leavingBarrier);
  // While it slides away, presses go through it to the page below: it is marked as leaving and
  // takes no second tap.
  t.pump(std::chrono::milliseconds(16));
  // One 16 ms step starts the exit without finishing it, so the sheet must still be found for the
  // checks on its barrier to mean anything.
  ASSERT_TRUE(t.any(find::text("sheet")));
  auto props = json::parse(t.nodeProps(leavingBarrier));
  EXPECT_EQ(props.value("leaving", false), true);
  // The property is left out altogether when the barrier takes no taps, so the test counts the key
  // and does not read a false value.
  EXPECT_EQ(props.count("dismissible"), 0u);
  EXPECT_FALSE(t.sendEvent(leavingBarrier, "tap"));
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::text("sheet")));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());

  // Not dismissible: the barrier takes no taps.
  dismissible = false;
  result.reset();
  t.tap(find::text("open"));
  t.pumpAndSettle();
  auto barrier = find::ancestor(find::text("sheet"), find::byType<ModalBarrierLayer>());
  EXPECT_EQ(json::parse(t.nodeProps(barrier)).count("dismissible"), 0u);
  // sendEvent is used because its return value tells whether the event was taken; here it must be
  // refused.
  EXPECT_FALSE(t.sendEvent(barrier, "tap"));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("sheet")));
  // A fling down still closes it.
  t.fling(find::text("sheet"), {0, 200}, 1000);
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::text("sheet")));
  // The result callback runs after the fling too: isDismissible stopped the barrier's taps, not
  // the drag.
  EXPECT_TRUE(result.has_value());
}

// A pull-down menu opens below the box of the control the tap landed on: on its right edge for a
// control in the right half, on its left edge otherwise, kept inside the screen; a tap beside it
// closes it without a result.
TEST(Menus, OpenUnderTheTappedControlAndCloseOnATapBeside) {
  WidgetTester t;  // a 390 x 844 screen
  std::optional<std::optional<int>> result;
  std::optional<ScreenRect> anchor;
  t.pumpWidget(Navigator({.initialRoute = [&] {
    return std::make_shared<PageRoute>([&](BuildContext&) -> WidgetPtr {
      return Builder([&](BuildContext& c) -> WidgetPtr {
        BuildContext* ctx = &c;
        return GestureDetector({.onTapUp =
                                    [&, ctx](const TapDetails& tap) {
                                      // The box is copied out so the test can tell that the
                                      // event's JSON reached the handler as a rectangle.
                                      anchor = tap.box;
                                      showAnchoredMenu<int>(*ctx, [](BuildContext&) -> WidgetPtr { return Text("menu"); },
                                                            MenuArgs{.anchor = tap.box, .width = 200})
                                          .then([&](const std::optional<int>& v) { result = v; });
                                    },
                                .child = Text("open")});
      });
    });
  }}));
  // Looks the menu up again on each call, so it reads the position of the menu that is open at
  // that moment.
  auto placed = [&] { return json::parse(t.nodeProps(find::byKey(ValueKey("anchored_menu"))))["positioned"]; };
  struct Case {
    const char* box;
    // Boxes are x, y, width, height, and the menu opens 4 points below. For the first, the right
    // edge is 330+44=374, so left is 174, and top is 60+44+4=108. The third has its right edge at
    // 390, which would give left 190; the 8-point margin moves it to 182.
    double left, top;
  } cases[] = {
      {"[330,60,44,44]", 374 - 200, 108},  // right half: right edges meet
      {"[16,300,44,44]", 16, 348},         // left half: left edges meet
      {"[380,60,10,10]", 390 - 8 - 200, 74},  // kept 8 points inside the screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    // Cleared for each case, or the result of the case before would satisfy the check at the end.
    result.reset();
    // The tap point stays at 1,1 while only the box changes, so the position has to come from the
    // box. The pieces join into one JSON object, such as {"x":1,"y":1,"box":[16,300,44,44]}.
    t.sendEvent(find::text("open"), "tap", std::string(R"({"x":1,"y":1,"box":)") + c.box + "}");
    t.pumpAndSettle();
    ASSERT_TRUE(anchor.has_value());
    ASSERT_TRUE(t.any(find::text("menu")));
    EXPECT_EQ(placed()["left"].get<double>(), c.left);
    EXPECT_EQ(placed()["top"].get<double>(), c.top);
    EXPECT_EQ(placed()["width"].get<double>(), 200);
    t.tap(find::ancestor(find::text("menu"), find::byType<ModalBarrierLayer>()));
    t.pumpAndSettle();
    EXPECT_FALSE(t.any(find::text("menu")));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
  }
}

TEST(Navigator, PopScopeVetoesAndObserversSeePopups) {
  WidgetTester t;
  RecordingObserver observer;
  // A notifier lets the test change the answer of a page that is already open: the builder makes a
  // new PopScope when the value changes.
  ValueNotifier<bool> allowed(false);
  std::vector<bool> invoked;
  t.pumpWidget(appWith(
      [&](BuildContext& c) {
        Navigator::of(c).push(std::make_shared<PageRoute>(
            [&](BuildContext&) -> WidgetPtr {
              return ValueListenableBuilder<bool>(&allowed, [&](BuildContext&, const bool& can) -> WidgetPtr {
                return PopScope({.canPop = can,
                                 .onPopInvoked = [&](bool didPop) { invoked.push_back(didPop); },
                                 .child = Text("details")});
              });
            },
            RouteSettings{"details"}));
      },
      {&observer}));
  t.tap(find::text("open"));
  t.pumpAndSettle();
  auto& nav = t.state<NavigatorState>(find::byType<Navigator>());
  // canPop only says that there is a page below. It stays true although the PopScope refuses, and
  // the refusal shows in maybePop.
  EXPECT_TRUE(nav.canPop());
  EXPECT_FALSE(nav.maybePop());
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("details")));
  // The callback runs for a refused pop as well, with false.
  EXPECT_EQ(invoked, std::vector<bool>{false});

  allowed.setValue(true);
  // This frame rebuilds the PopScope with canPop true; before it, the mounted scope still holds
  // the old answer.
  t.pump();
  EXPECT_TRUE(nav.maybePop());
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::text("details")));
  EXPECT_EQ(invoked, (std::vector<bool>{false, true}));

  showDialog<int>(t.element(find::text("open")), [](BuildContext&) -> WidgetPtr { return Text("d"); },
                  DialogArgs{.settings = {"confirm"}});
  t.pumpAndSettle();
  // Pops the dialog and stops at the first page, which stays.
  nav.popUntil([](Route& r) { return r.isFirst(); });
  t.pumpAndSettle();
  EXPECT_FALSE(nav.canPop());
  // The refused pop leaves no entry, and neither does the navigator's initial "home" page.
  EXPECT_EQ(observer.log, (std::vector<std::string>{"push details", "pop details", "push confirm popup", "pop confirm"}));
}

TEST(Navigator, PageTransitionRunsOnTheFakeClock) {
  WidgetTester t;
  t.pumpWidget(appWith([](BuildContext& c) {
    Navigator::of(c).push(std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("next"); }));
  }));
  t.tap(find::text("open"));
  t.pump();
  // The pointer is held across the pumps below, which is sound because the new page stays on the
  // navigator throughout.
  Route* top = t.state<NavigatorState>(find::byType<Navigator>()).currentRoute();
  ASSERT_NE(top, nullptr);
  EXPECT_LT(top->animation()->value(), 0.2);
  t.pump(150ms);
  double mid = top->animation()->value();
  // The bounds are wide on purpose of shape: any curve that is clearly under way at 150 ms passes,
  // as long as it has reached 1 after the further 200 ms.
  EXPECT_GT(mid, 0.3);
  EXPECT_LT(mid, 0.8);
  // The page is translated while it slides in, over the page below.
  EXPECT_NE(t.nodeProps(find::text("next")).find("transform"), std::string::npos);
  EXPECT_TRUE(t.any(find::text("open")));
  t.pump(200ms);
  EXPECT_EQ(top->animation()->value(), 1.0);
  // With no ticker left, nothing asks for more frames once the page has arrived.
  EXPECT_FALSE(t.view().hasActiveTickers());
  // Once in, it hides the page below (kept, with its state, but offstage).
  t.pump();
  // Text on an offstage page is not found by the finder, although the render tree checked next
  // still holds the page.
  EXPECT_FALSE(t.any(find::text("open")));
  EXPECT_NE(t.renderTree().find("\"offstage\":true"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Router

namespace {

// Holds the sign-in flag that the redirect reads. Writing `signedIn` directly tells nobody, which
// suits setup before a router exists; set() notifies on every call, even when the value stays the
// same.
struct Session : ChangeNotifier {
  bool signedIn = false;
  void set(bool v) {
    // Stored before the listeners are told, because the redirect they set off reads this flag.
    signedIn = v;
    notifyListeners();
  }
};

RouteDef page(std::string path, std::string name, std::vector<RouteDef> children = {}) {
  // Copied before `name` is moved into the route below; the builder needs its own string because
  // it runs later.
  std::string label = name;
  return RouteDef{.path = std::move(path),
                  .name = std::move(name),
                  .builder = [label](BuildContext&, const RouterState& s) -> WidgetPtr {
                    // The text spells out all that the page received, in a fixed order: label,
                    // path parameters, query parameters, extra. A single text check therefore
                    // covers the parsing too, as in "note-detail id=42 ?panel=share".
                    std::string text = label;
                    for (auto& [k, v] : s.pathParameters) text += " " + k + "=" + v;
                    for (auto& [k, v] : s.queryParameters) text += " ?" + k + "=" + v;
                    if (auto* n = s.extraAs<int>()) text += " extra=" + std::to_string(*n);
                    return Text(text);
                  },
                  .routes = std::move(children)};
}

// The config keeps a reference and a pointer to `session`, so the session must outlive every
// router made from it.
RouterConfig appRoutes(Session& session) {
  RouterConfig c;
  c.initialLocation = "/home";
  c.routes = {page("/welcome", "welcome"),
              page("/home", "home", {page("note/:id", "note-detail"), page("/shared-note/:noteId", "shared-note")}),
              page("/loop-a", "loop-a"),
              page("/settings", "settings")};
  // The two rules cannot send each other round in circles: signed out, everything ends at
  // /welcome; signed in, only /welcome is moved, to /home. Returning nullopt leaves the location
  // as it is.
  c.redirect = [&session](const RouterState& s) -> std::optional<std::string> {
    if (!session.signedIn && s.uri != "/welcome") return "/welcome";
    if (session.signedIn && s.uri == "/welcome") return "/home";
    return std::nullopt;
  };
  c.refreshListenable = &session;
  c.errorBuilder = [](BuildContext&, const RouterState& s) -> WidgetPtr { return Text("error: " + *s.error); };
  return c;
}

}  // namespace

TEST(Router, GlobalRedirectRunsAgainWhenTheListenableChanges) {
  WidgetTester t;
  Session session;
  Router router(appRoutes(session));
  // The constructor already resolves the initial location: /home is asked for, and the signed-out
  // session turns it into /welcome before any widget exists.
  EXPECT_EQ(router.location(), "/welcome");
  t.pumpWidget(router.widget());
  EXPECT_TRUE(t.any(find::text("welcome")));

  session.set(true);
  t.pumpAndSettle();
  EXPECT_EQ(router.location(), "/home");
  EXPECT_TRUE(t.any(find::text("home")));

  router.go("/home/note/42?panel=share");
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("note-detail id=42 ?panel=share")));
  // Nested routes stack their parents' pages: back goes to /home.
  EXPECT_EQ(router.matches().size(), 2u);
  EXPECT_EQ(router.state().fullPath, "/home/note/:id");
  EXPECT_TRUE(router.canPop());
  router.pop();
  t.pumpAndSettle();
  EXPECT_EQ(router.location(), "/home");

  // A child declared with a leading slash joins its parent the same way.
  router.go("/home/shared-note/abc%20d?src=email");
  // No pump is needed here, as go resolves the location during the call. The parameter arrives
  // decoded, with %20 turned into a space.
  EXPECT_EQ(router.state().pathParameters.at("noteId"), "abc d");
  EXPECT_EQ(router.state().queryParameters.at("src"), "email");

  session.set(false);
  // The redirect runs inside set(), through the listenable, so the location has changed by the
  // time it returns.
  EXPECT_EQ(router.location(), "/welcome");
}

TEST(Router, RedirectLimitAndLoopsEndOnTheErrorPage) {
  WidgetTester t;
  RouterConfig c;
  c.initialLocation = "/r0";
  c.redirectLimit = 5;
  for (int i = 0; i < 10; ++i) {
    // Captured by value in the redirect, which runs long after this pass of the loop has ended.
    std::string next = "/r" + std::to_string(i + 1);
    c.routes.push_back(RouteDef{.path = "/r" + std::to_string(i),
                                .redirect = [next](const RouterState&) -> std::optional<std::string> { return next; }});
  }
  c.routes.push_back(page("/r5", "five"));
  c.routes.push_back(page("/r7", "seven"));
  c.routes.push_back(RouteDef{.path = "/ping", .redirect = [](const RouterState&) { return std::optional<std::string>("/pong"); }});
  c.routes.push_back(RouteDef{.path = "/pong", .redirect = [](const RouterState&) { return std::optional<std::string>("/ping"); }});
  c.errorBuilder = [](BuildContext&, const RouterState& s) -> WidgetPtr { return Text("error: " + *s.error); };
  Router router(c);
  // Five redirects are allowed: /r0 -> ... -> /r5.
  EXPECT_EQ(router.location(), "/r5");
  router.go("/r1");  // r1 -> r2 ... -> r6 is five; r6 -> r7 would be the sixth
  EXPECT_TRUE(router.state().error.has_value());
  EXPECT_NE(router.state().error->find("Too many redirects"), std::string::npos);
  // /ping leads to /pong and back to /ping after two redirects. That is within the limit of five,
  // so the error has to name the loop and not the number of redirects.
  router.go("/ping");
  ASSERT_TRUE(router.state().error.has_value());
  EXPECT_NE(router.state().error->find("loop"), std::string::npos);
  // An unknown location does not throw; it becomes an error state, and errorBuilder turns that
  // into the page checked below.
  router.go("/nowhere");
  t.pumpWidget(router.widget());
  EXPECT_TRUE(t.any(find::text("error: no routes for location: /nowhere")));
}

// A signed-in user's app on its home page.
struct SignedInApp {
  WidgetTester t;
  // Must be declared before `router`: members are built in order, and the router's config refers
  // to the session.
  Session session;
  Router router;
  // The comma expression sets the flag before the router is constructed. Otherwise the first
  // redirect would lead to /welcome and not to the home page.
  SignedInApp() : router((session.signedIn = true, appRoutes(session))) { t.pumpWidget(router.widget()); }
};

TEST(Router, PushReturnsTheResultAndNamedLocationsEncodeParameters) {
  SignedInApp app;
  auto& t = app.t;
  auto& router = app.router;
  std::optional<std::optional<int>> result;
  // The 3 travels to the page as its extra, while int is the type of the result that comes back.
  router.pushTyped<int>("/settings", 3).then([&](const std::optional<int>& v) { result = v; });
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("settings extra=3")));
  EXPECT_EQ(router.location(), "/settings");
  router.pop(7);
  t.pumpAndSettle();
  // Both layers are tested before the double dereference: the callback has run, and it brought a
  // value.
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, 7);
  EXPECT_EQ(router.location(), "/home");

  // The slash inside the id becomes %2F, so it cannot be taken for a path separator; the space in
  // the query becomes %20.
  EXPECT_EQ(router.namedLocation("note-detail", {{"id", "a/b"}}, {{"q", "x y"}}), "/home/note/a%2Fb?q=x%20y");
  // The route's path needs an id, and leaving it out is an error, not an empty segment.
  EXPECT_THROW(router.namedLocation("note-detail"), std::invalid_argument);

  router.pushReplacement("/home/note/9");
  t.pumpAndSettle();
  EXPECT_EQ(router.location(), "/home/note/9");
}

// A page taken out from under the page above it (a screen that closes itself while a page opened
// over it) is gone from the router too: a later change of pages does not make it again.
TEST(Router, APageRemovedFromUnderTheTopPageStaysGone) {
  SignedInApp app;
  auto& t = app.t;
  auto& router = app.router;
  router.push("/settings");
  t.pumpAndSettle();
  router.push("/home/note/4");
  t.pumpAndSettle();
  NavigatorState& nav = Navigator::of(t.element(find::text("note-detail id=4")));
  // Home, settings and the note: pushing /home/note/4 adds just the note page and not a second
  // home below it.
  ASSERT_EQ(nav.routes().size(), 3u);
  // A shared copy keeps the route alive while the navigator drops it, since removeRoute is given a
  // reference to it.
  std::shared_ptr<Route> settings = nav.routes()[1];
  // Goes to the navigator directly, not through the router, so the router has to learn of the
  // removal by itself.
  nav.removeRoute(*settings);
  t.pumpAndSettle();
  EXPECT_EQ(nav.routes().size(), 2u);
  router.pop();
  t.pumpAndSettle();
  // If the router still listed the removed page, this pop would land on /settings.
  EXPECT_EQ(router.location(), "/home");
  EXPECT_TRUE(t.any(find::text("home")));
  EXPECT_FALSE(t.any(find::text("settings"))) << "the removed page came back";
}

// A sheet opened over the new page while the old one still slides out belongs to the new page: a
// later rebuild of the navigator keeps it.
TEST(Router, ASheetOpenedWhileThePreviousPageLeavesStaysThroughTheNextRebuild) {
  WidgetTester t;
  Session session;
  Router router(appRoutes(session));
  t.pumpWidget(router.widget());
  session.set(true);
  // A single pump, not pumpAndSettle, because the test needs the old page to be still on its way
  // out when the sheet opens.
  t.pump();  // the welcome page has begun to leave
  ASSERT_TRUE(t.any(find::text("home")));
  // Opened with the new page's context while both pages are in the navigator, so it must be tied
  // to home and not to the leaving welcome page.
  showModalBottomSheet<int>(t.element(find::text("home")), [](BuildContext&) -> WidgetPtr { return Text("sheet"); }, {});
  t.pump(std::chrono::milliseconds(50));
  t.pumpWidget(router.widget());  // the navigator is built again with the same pages
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("sheet")));
  EXPECT_EQ(router.location(), "/home");
}

// An entry put into the navigator's overlay by hand (a toast) outlives a change of pages and stays
// above them until it is taken out.
TEST(Router, AnOverlayEntryOfItsOwnStaysOverTheNewPage) {
  WidgetTester t;
  Session session;
  // Set directly, before the router is made, so it starts at /home without a redirect.
  session.signedIn = true;
  Router router(appRoutes(session));
  t.pumpWidget(router.widget());
  auto toast = std::make_shared<OverlayEntry>([](BuildContext&) -> WidgetPtr { return Text("toast"); });
  // The flag is the difference under test: the second entry below leaves it at its default and
  // goes with the page.
  toast->keepAcrossPages = true;
  auto menu = std::make_shared<OverlayEntry>([](BuildContext&) -> WidgetPtr { return Text("menu of the page"); });
  Overlay::of(t.element(find::text("home")), true).insert(toast);
  Overlay::of(t.element(find::text("home")), true).insert(menu);
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(find::text("toast")));
  router.go("/settings");
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("settings")));
  ASSERT_TRUE(t.any(find::text("toast")));
  EXPECT_FALSE(t.any(find::text("menu of the page"))) << "an entry of the page before leaves with it";
  auto& overlay = Overlay::of(t.element(find::text("settings")), true);
  ASSERT_FALSE(overlay.entries().empty());
  // The last entry is the topmost. The toast went in before the settings page existed, so it has
  // to be kept above what the navigator adds later.
  EXPECT_EQ(overlay.entries().back(), toast) << "above the page";
  toast->remove();
  t.pumpAndSettle();
  EXPECT_FALSE(t.any(find::text("toast")));
}

TEST(Router, ObserversHearOneChangePerNavigationAndReplacedPagesAreNotPopped) {
  WidgetTester t;
  Session session;
  RecordingObserver observer;
  RouterConfig config = appRoutes(session);
  config.observers = {&observer};
  Router router(config);
  t.pumpWidget(router.widget());
  // A router reports its first page as a push, and under the page it was redirected to, not the
  // /home it was asked for.
  EXPECT_EQ(observer.log, (std::vector<std::string>{"push welcome"}));

  struct Step {
    std::string what;
    std::function<void()> act;
    // The exact events in order; an empty list means that the step must be silent.
    std::vector<std::string> heard;
  };
  // Finds the page by its text, so the text given must belong to the page that is on top at that
  // step.
  auto dialogOver = [&](const std::string& text) {
    showDialog<int>(t.element(find::text(text)), [](BuildContext&) -> WidgetPtr { return Text("d"); },
                    DialogArgs{.settings = {"confirm"}});
  };
  // The steps share one router, so each starts from the stack the one before left, and moving one
  // changes what the next should hear. After "push replacement" the stack is home and note-detail;
  // going to /settings then drops home as a remove and reports the top page as replaced.
  const std::vector<Step> steps = {
      // Signing in redirects: the whole stack changes, the welcome page was never popped.
      {"redirect", [&] { session.set(true); }, {"replace welcome->home"}},
      {"push", [&] { router.push("/settings"); }, {"push settings"}},
      {"pop", [&] { router.pop(); }, {"pop settings"}},
      {"go deeper", [&] { router.go("/home/note/42"); }, {"push note-detail"}},
      {"go back up", [&] { router.go("/home"); }, {"pop note-detail"}},
      {"go elsewhere", [&] { router.go("/settings"); }, {"replace home->settings"}},
      {"redirected go", [&] { router.go("/welcome"); }, {"replace settings->home"}},
      {"push again", [&] { router.push("/settings"); }, {"push settings"}},
      {"push replacement", [&] { router.pushReplacement("/home/note/7"); }, {"replace settings->note-detail"}},
      {"go from a deep stack", [&] { router.go("/settings"); }, {"remove home", "replace note-detail->settings"}},
      // A dialog over the page that goes is removed with it; the page is the one replaced.
      {"dialog", [&] { dialogOver("settings"); }, {"push confirm popup"}},
      {"go with a dialog open", [&] { router.go("/home/note/1"); }, {"remove confirm", "replace settings->note-detail"}},
      {"dialog again", [&] { dialogOver("note-detail id=1"); }, {"push confirm popup"}},
      {"go up with a dialog open", [&] { router.go("/home"); }, {"remove confirm", "pop note-detail"}},
      {"same place", [&] { router.go("/home"); }, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Cleared before the action so that only this step's events are compared.
    observer.log.clear();
    step.act();
    t.pumpAndSettle();
    EXPECT_EQ(observer.log, step.heard);
  }
  EXPECT_EQ(router.location(), "/home");
  EXPECT_FALSE(t.any(find::text("d"))) << "the removed dialog is gone";
}

TEST(Dialogs, OpenFromTheRootNavigatorsOwnContext) {
  // Code without a screen (an opened link, say) shows dialogs with the root navigator key's context.
  WidgetTester t;
  GlobalKey<NavigatorState> rootKey;
  t.pumpWidget(Navigator({.key = rootKey,
                          .initialRoute = [] {
                            return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("page"); },
                                                               RouteSettings{"home"});
                          }}));
  // This is the context of the navigator itself, not of something inside it, so the lookup must
  // accept the starting element and not only search above it.
  BuildContext* root = rootKey.currentContext();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Navigator::maybeOf(*root, /*rootNavigator=*/true), rootKey.currentState());
  // No one waits for the answer here, so the returned result is explicitly ignored.
  showDialog<bool>(*root, [](BuildContext&) -> WidgetPtr { return Text("asked"); }).ignore();
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("asked")));
}

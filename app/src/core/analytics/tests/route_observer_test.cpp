/*
 * Checks which events AnalyticsRouteObserver writes as screens change, first by calling didPush,
 * didPop and didReplace directly, then through a real router. Events go from the observer through
 * the pipeline into fixture.sink, and log() turns them into "event:screen" text for comparison.
 * Time is simulated: loop.elapse moves it forward, so the time spent on a screen can be compared
 * exactly.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics_test_support.hpp"
#include "tess/app/core/analytics/analytics_route_observer.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/toolkit/foundation.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/router.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;

class PlainPageRoute : public ui::Route {
 public:
  using ui::Route::Route;
  ui::WidgetPtr buildPage(ui::BuildContext&) override { return nullptr; }
};

class SheetRoute : public PlainPageRoute {
 public:
  using PlainPageRoute::PlainPageRoute;
  bool isPopup() const override { return true; }
};

class AnalyticsRouteObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline = fixture.make();
    pipeline->initialize().ignore();
    loop.runPending();
    // The lookup names extra parameters for a screen: those listed for "home" follow screen_name
    // in its event, and other screens get none.
    observer = std::make_unique<AnalyticsRouteObserver>(pipeline, [](const std::string& screen) {
      if (screen == "home") return std::vector<std::string>{"youtube_note_enabled", "second_test"};
      return std::vector<std::string>{};
    });
  }

  // Expects parameters with a text screen_name on every event in the sink; at() throws when the
  // key is absent.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const auto& e : fixture.sink->events) {
      out.push_back(e.name() + ":" + e.parameters()->at("screen_name").get<std::string>());
    }
    return out;
  }

  // Declared first, so it is constructed before the members below and destroyed after them.
  FakeEventLoop loop;
  testing::EventClockOnFakeLoop eventClock;
  testing::PipelineFixture fixture;
  std::shared_ptr<LoggingService> pipeline;
  std::unique_ptr<AnalyticsRouteObserver> observer;
  PlainPageRoute home{ui::RouteSettings{"home", {}}};
  PlainPageRoute detail{ui::RouteSettings{"note_detail", {}}};
  SheetRoute sheet{ui::RouteSettings{"share_sheet", {}}};
};

TEST_F(AnalyticsRouteObserverTest, ReportsScreensAndTheTimeSpentButNotPopups) {
  observer->didPush(home, nullptr);
  loop.elapse(2500ms);
  observer->didPush(sheet, &home);
  loop.elapse(1s);
  observer->didPop(sheet, &home);
  EXPECT_EQ(log(), std::vector<std::string>{"screen_view:home"});

  observer->didPush(detail, &home);
  loop.elapse(4s);
  observer->didPop(detail, &home);
  // Replacing a page with a popup adds nothing: the last two entries below come from the pop of
  // detail.
  observer->didReplace(&sheet, &home);
  // On each change the view of the new screen is logged before the time spent on the old one.
  EXPECT_EQ(log(), (std::vector<std::string>{"screen_view:home", "screen_view:note_detail", "screen_time_spent:home",
                                             "screen_view:home", "screen_time_spent:note_detail"}));
  // The popup does not interrupt the visit to home: 2.5 s before the sheet plus 1 s under it gives
  // 3.5.
  EXPECT_EQ(fixture.sink->events[2].parameters()->at("time_spent"), 3.5);
  EXPECT_EQ(fixture.sink->events[4].parameters()->at("time_spent"), 4.0);

  // The page tests follow "screen_name" in the lookup's order, as text.
  const auto& view = *fixture.sink->events[0].parameters();
  auto it = view.begin();
  EXPECT_EQ(it.key(), "screen_name");
  ++it;
  EXPECT_EQ(it.key(), "youtube_note_enabled");
  EXPECT_EQ(it.value(), "true");
  ++it;
  EXPECT_EQ(it.key(), "second_test");
}

TEST_F(AnalyticsRouteObserverTest, ChangesWithinOneMillisecondLogNoTimeAndUnnamedRoutesUseTheirType) {
  PlainPageRoute unnamed;
  observer->didPush(home, nullptr);
  // The clock has not moved since the push, so home gets no screen_time_spent. The new route has
  // no name, and PlainPageRoute is reported as "plainpage".
  observer->didReplace(&unnamed, &home);
  observer->didPop(unnamed, nullptr);  // nothing below: nothing reported
  EXPECT_EQ(log(), (std::vector<std::string>{"screen_view:home", "screen_view:plainpage"}));
  EXPECT_EQ(AnalyticsRouteObserver::screenNameOf(sheet), "share_sheet");
}

// Through the router, as the app wires it: the observer sits in the router's observers, which the
// router hands to the navigator it builds, so it hears nothing until the router's widget is shown.
TEST_F(AnalyticsRouteObserverTest, EveryScreenChangeThroughTheRouterLogsOneScreenView) {
  struct SignIn : ui::ChangeNotifier {
    bool signedIn = false;
    // Notifies on each call, which makes the router apply its redirect again through
    // refreshListenable.
    void set(bool v) {
      signedIn = v;
      notifyListeners();
    }
  } session;
  // The builder captures the name by value because it runs after this lambda's argument is gone.
  auto screen = [](std::string name) {
    return ui::RouteDef{.path = "/" + name, .name = name,
                        .builder = [name](ui::BuildContext&, const ui::RouterState&) -> ui::WidgetPtr { return ui::Text(name); }};
  };
  ui::RouterConfig config;
  config.initialLocation = "/home";
  config.routes = {screen("welcome"), screen("home"), screen("settings")};
  // Settles after one step: signed out, "/home" becomes "/welcome", which is then left alone;
  // signed in, "/welcome" becomes "/home", which is left alone too.
  config.redirect = [&session](const ui::RouterState& s) -> std::optional<std::string> {
    if (!session.signedIn && s.uri != "/welcome") return "/welcome";
    if (session.signedIn && s.uri == "/welcome") return "/home";
    return std::nullopt;
  };
  config.refreshListenable = &session;
  // A plain pointer: the fixture keeps ownership, and its observer outlives the local router.
  config.observers = {observer.get()};
  ui::Router router(config);
  ui::WidgetTester t;
  t.pumpWidget(router.widget());

  struct Step {
    std::string what;
    std::function<void()> act;
    std::vector<std::string> views;
  };
  // Each step starts on the screen where the one before it ended, so their order matters. The
  // redirected go expects a view of home only, none of welcome.
  const std::vector<Step> steps = {
      {"sign-in redirect replaces the stack", [&] { session.set(true); }, {"screen_view:home"}},
      {"push", [&] { router.push("/settings").ignore(); }, {"screen_view:settings"}},
      {"pop", [&] { router.pop(); }, {"screen_view:home"}},
      {"go to another top-level screen", [&] { router.go("/settings"); }, {"screen_view:settings"}},
      {"redirected go", [&] { router.go("/welcome"); }, {"screen_view:home"}},
      {"sign-out redirect", [&] { session.set(false); }, {"screen_view:welcome"}},
  };
  // The initial "/home" was redirected while signed out, and no screen has been left yet, so there
  // is no time entry.
  EXPECT_EQ(log(), std::vector<std::string>{"screen_view:welcome"});
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    fixture.sink->events.clear();
    // Gives the screen being left a measurable stay; with no time passed its screen_time_spent
    // would be missing and the count of 2 below would fail.
    loop.elapse(1s);
    step.act();
    t.pumpAndSettle();
    std::vector<std::string> views;
    for (const auto& entry : log())
      if (entry.rfind("screen_view:", 0) == 0) views.push_back(entry);
    EXPECT_EQ(views, step.views);
    EXPECT_EQ(log().size(), 2u) << "and one screen_time_spent for the screen left";
  }
}

}  // namespace
}  // namespace tess::app

/*
 * Drives the real introduction sheets through a widget tester, and checks the app's own host and
 * the device graph's geometry. The fixture keeps the scripted host but swaps its sheet opener for
 * one that pushes a modal route onto the tester's navigator, so a sheet closes only when a test
 * taps or pops. A test starts an attempt, pumps until the sheet has settled, acts on it and pumps
 * again before it reads the result. The host test and the layout test do without the fixture.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "intro_test_support.hpp"
#include "tess/app/features/feature_intro/feature_intro_sheets.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/render_view.hpp"
#include "tess/toolkit/tester.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using namespace intro_testing;
using Events = std::vector<std::string>;

// The controller opening its real sheets over a page of the tester's navigator.
class FeatureIntroSheetsTest : public ::testing::Test {
 protected:
  FeatureIntroSheetsTest() {
    // Only this callback is replaced, so tools opened afterwards still land in the scripted
    // record. The future is the route's own and carries the value it is popped with; the scripted
    // sheet answers and sheet counter play no part here.
    scripted.host->showSheet = [this](std::function<WidgetPtr(BuildContext&)> builder) {
      SheetArgs args;
      args.isScrollControlled = true;
      return t.state<NavigatorState>(find::byType<Navigator>())
          .push(std::make_shared<ModalBottomSheetRoute>(std::move(builder), std::move(args)));
    };
    WidgetPtr navigator = Navigator({.initialRoute = [] {
      return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("note page"); });
    }});
    // The widget tree uses the run's container, so the sheets and the controller see the same
    // providers.
    t.pumpWidget(ProviderScope::withContainer(
        r.container, Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), navigator))));
  }
  bool shows(const std::string& text) { return t.any(find::text(text)); }

  WidgetTester t;
  ScriptedHost scripted;
  std::shared_ptr<IntroAnalytics> analytics = std::make_shared<IntroAnalytics>();
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
  // Declared last because its initialiser uses the store, the host and the analytics sink, and
  // members are built in declaration order.
  IntroRun r{store, scripted.host, analytics, std::make_shared<ScriptedNavigation>()};
};

TEST_F(FeatureIntroSheetsTest, NoteToolsSheetShowsItsCardsAndItsButtonOpensTheTools) {
  // Not read until later: the attempt can't complete before the sheet is closed, and the pump is
  // what brings the sheet up.
  auto attempt = r.intros().maybeShowNoteToolsIntro(false, "n1");
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Get More From Your Notes"));
  EXPECT_TRUE(shows("And more..."));
  EXPECT_TRUE(shows("Action Items"));
  EXPECT_TRUE(shows("00:48"));
  // The key-note and to-do lines end in five bars that wrap within the card (three lines each).
  EXPECT_EQ(t.count(find::byType<Wrap>()), 6u);
  // This sheet has no close button, unlike the custom vocabulary one.
  EXPECT_FALSE(t.any(find::byKey(ValueKey("feature_intro_close"))));
  t.tap(find::byKey(ValueKey("feature_intro_cta")));
  t.pumpAndSettle();
  EXPECT_TRUE(attempt.isCompleted());
  EXPECT_FALSE(shows("Get More From Your Notes"));
  EXPECT_EQ(scripted.opened, Events{"note tools n1"});
  EXPECT_EQ(analytics->events.back(), "feature_intro_cta_tapped intro_key=note_tools");
}

TEST_F(FeatureIntroSheetsTest, TheCloseButtonDismissesAndSwipingAwayCountsAsDismissed) {
  int actions = 0;
  auto vocabulary = r.intros().maybeShowCustomVocabularyIntro([&] {
    ++actions;
    return Future<void>::value();
  });
  t.pumpAndSettle();
  EXPECT_TRUE(shows("Teach Tessivane The Words You Use"));
  EXPECT_TRUE(shows("ee bit duh"));
  EXPECT_TRUE(shows("EBITDA"));
  // Each card's bars wrap within it: the eight at its top and those after each of its two words.
  EXPECT_EQ(t.count(find::byType<Wrap>()), 6u);
  t.tap(find::byKey(ValueKey("feature_intro_close")));
  t.pumpAndSettle();
  EXPECT_TRUE(vocabulary.isCompleted());
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(analytics->events.back(), "feature_intro_dismissed intro_key=custom_vocabulary dismissed_via=drag");

  // Each sheet's button closes it with its call to action; a pop without a value is a dismissal.
  struct Case {
    const char* title;
    WidgetPtr (*sheet)();
  } sheets[] = {{"One Account, Every Device", AccountLinkingIntroBottomSheet},
                {"Tessivane Auto-Joins Meetings", CalendarAutoJoinIntroBottomSheet},
                {"Keep your notes findable", FolderIntroBottomSheet},
                {"Deleted, not gone", RecentlyDeletedIntroBottomSheet}};
  for (const auto& c : sheets) {
    // Opened directly, without the controller, so the raw value of the route can be read. The
    // function pointer is copied into the builder, which therefore doesn't depend on the loop
    // variable.
    auto closed = scripted.host->showSheet([f = c.sheet](BuildContext&) { return f(); });
    t.pumpAndSettle();
    EXPECT_TRUE(shows(c.title)) << c.title;
    if (c.sheet == CalendarAutoJoinIntroBottomSheet) {
      // The calendar sheet's picture, fitted into 300 by 195.
      const auto& hero = t.widget<Image>(find::byKey(ValueKey("calendar-auto-join-hero")));
      EXPECT_EQ(hero.src, "assets/images/tutorial/calendar-auto-join-intro-hero.png");
      EXPECT_EQ(hero.args.width, 300);
      EXPECT_EQ(hero.args.height, 195);
      EXPECT_EQ(hero.args.fit, BoxFit::contain);
    }
    t.tap(find::byKey(ValueKey("feature_intro_cta")));
    t.pumpAndSettle();
    ASSERT_TRUE(closed.isCompleted()) << c.title;
    const std::any value = closed.get();
    // The pointer form gives null for an empty or differently typed value, so the assertion
    // reports the title before the cast below could throw.
    ASSERT_NE(std::any_cast<FeatureIntroResult>(&value), nullptr) << c.title;
    EXPECT_EQ(std::any_cast<FeatureIntroResult>(value), FeatureIntroResult::ctaTapped) << c.title;
  }
  auto swiped = scripted.host->showSheet([](BuildContext&) { return FolderIntroBottomSheet(); });
  t.pumpAndSettle();
  // A pop with no value leaves the std::any in the future empty, the same result that the scripted
  // host gives for a swipe.
  t.state<NavigatorState>(find::byType<Navigator>()).pop();
  t.pumpAndSettle();
  EXPECT_FALSE(swiped.get().has_value());
}

// The app's own host: the wait for the foreground ends when the app resumes, or after its limit.
TEST(FeatureIntroHostTest, TheForegroundWaitEndsAtResumeOrAfterItsLimit) {
  using namespace std::chrono_literals;
  // Time moves with the tester's pumps, so the minute-long limit costs no real minute.
  WidgetTester t;
  ProviderContainer c;
  auto host = c.read(featureIntroHostProvider);
  t.view().handleAppLifecycleState(AppLifecycleState::paused);
  EXPECT_FALSE(host->isForeground());
  auto resumed = host->waitForResume(60s);
  t.pump(30s);
  EXPECT_FALSE(resumed.isCompleted());
  // Resumes 30 s into the 60 s limit, so the completion that follows comes from the resume and not
  // from the limit.
  t.view().handleAppLifecycleState(AppLifecycleState::resumed);
  t.pump();
  EXPECT_TRUE(resumed.isCompleted());
  EXPECT_TRUE(host->isForeground());

  t.view().handleAppLifecycleState(AppLifecycleState::paused);
  auto given = host->waitForResume(60s);
  // 59 s is one short of the limit and the next pump reaches 61 s, so the wait ends by itself
  // between the two.
  t.pump(59s);
  EXPECT_FALSE(given.isCompleted());
  t.pump(2s);
  EXPECT_TRUE(given.isCompleted());
  // A completed wait doesn't mean that the app is back; a caller has to ask isForeground again.
  EXPECT_FALSE(host->isForeground());
}

TEST(DeviceGraphLayout, ConnectorsPointAtTheBadgeAndStopShortOfIt) {
  // The two widths put the watch's left edge at x = 275 and x = 195, which changes the slope of
  // its connector.
  for (double watchWidth : {60.0, 140.0}) {
    const DeviceGraphLayout g = layoutDeviceGraph({335, 159}, {90, 32}, {watchWidth, 32}, {120, 32});
    // The centre is (167.5, 61): half the width, and the badge's top at 33 plus half of its height
    // of 56.
    const GraphPoint centre{335 / 2.0, 33 + 28};
    ASSERT_EQ(g.connectors.size(), 3u);
    EXPECT_EQ(g.watch, (GraphPoint{335 - watchWidth, 0}));
    EXPECT_EQ(g.web, (GraphPoint{(335 - 120) / 2.0, 159 - 32}));
    for (int i = 0; i < 2; ++i) {
      const auto& [from, to] = g.connectors[i];
      // On the line from its start to the centre, 28 + 8 from the centre.
      const double cross = (to.x - from.x) * (centre.y - from.y) - (to.y - from.y) * (centre.x - from.x);
      // A zero cross product means that the end lies on the straight line through the start and
      // the centre.
      EXPECT_NEAR(cross, 0, 1e-6);
      EXPECT_NEAR(std::hypot(centre.x - to.x, centre.y - to.y), 36, 1e-9);
    }
    EXPECT_EQ(g.connectors[0].first, (GraphPoint{90, 32}));
    EXPECT_EQ(g.connectors[1].first, (GraphPoint{335 - watchWidth, 32}));
    // The third connector is vertical: it starts 8 below the badge at y = 97 and ends 8 above the
    // web label at y = 119.
    EXPECT_EQ(g.connectors[2].first, (GraphPoint{335 / 2.0, 33 + 56 + 8}));
    EXPECT_EQ(g.connectors[2].second, (GraphPoint{335 / 2.0, 159 - 32 - 8}));
  }
}

}  // namespace
}  // namespace tess::app

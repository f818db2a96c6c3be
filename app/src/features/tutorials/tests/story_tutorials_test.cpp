#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/widget_installation_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/tutorials/story_tutorials.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;
using Lines = std::vector<std::string>;

// Keeps the event name and, of its parameters, only `tab` and `page`; the rest is dropped, so a
// missing time goes unnoticed here. Strings are written bare and other values as JSON, which gives
// "page=5" for a number.
class StoryTutorialEventLog : public CoreAnalytics {
 public:
  Future<void> logEvent(const LoggingEvent& e) override {
    std::string line = e.name();
    if (const auto* p = e.parameters())
      for (auto it = p->begin(); it != p->end(); ++it)
        if (it.key() == "tab" || it.key() == "page") line += " " + it.key() + "=" + (it->is_string() ? it->get<std::string>() : it->dump());
    lines.push_back(line);
    return Future<void>::value();
  }
  Future<void> setUserProperties(const nlohmann::ordered_json&) override { return Future<void>::value(); }
  Lines lines;
};

TEST(StoryTutorialPagesTest, TablesControllersAndTheirLimits) {
  WidgetTester loop;
  auto l = lookupAppLocalizations(LocaleTag("en"));
  const auto home = WidgetTutorialPages::pagesForTab(0, *l);
  const auto lock = WidgetTutorialPages::pagesForTab(1, *l);
  // No tab has to exist for an index: 7 is expected to give the shortcut table, and -1 further
  // down the home table.
  const auto shortcut = WidgetTutorialPages::pagesForTab(7, *l);
  ASSERT_EQ(home.size(), 5u);
  ASSERT_EQ(lock.size(), 6u);
  ASSERT_EQ(shortcut.size(), 5u);
  EXPECT_EQ(WidgetTutorialPages::pagesForTab(-1, *l), home);
  // The shortcut steps 1, 2, 4 and 5 read like the lock-screen steps 1, 2, 4 and 6.
  EXPECT_EQ(shortcut[0].title, lock[0].title);
  EXPECT_EQ(shortcut[1].title, lock[1].title);
  EXPECT_EQ(shortcut[3].title, lock[3].title);
  EXPECT_EQ(shortcut[4].title, lock[5].title);
  EXPECT_EQ(lock[2].imagePath, "assets/images/tutorial/widget_lock_step_3.png");
  EXPECT_EQ(home[0].isFirstPage, true);
  EXPECT_EQ(home[4].isLastPage, true);
  // The flags are optional: a middle page leaves both unset instead of setting them to false.
  EXPECT_FALSE(home[2].isFirstPage.has_value() || home[2].isLastPage.has_value());
  const auto phone = PhoneCallTutorialPages::pages(*l);
  ASSERT_EQ(phone.size(), 6u);
  // The number in the string's key is not the page number: the sixth page uses the key that ends
  // in four.
  EXPECT_EQ(phone[5].title, l->phone_call_tutorial_first_content_four());
  EXPECT_EQ(phone[0].title, "Summarize your\nphone calls");
  const auto meeting = OnlineMeetingTutorialPages::pages(*l);
  ASSERT_EQ(meeting.size(), 5u);
  EXPECT_FALSE(meeting[0].isFirstPage.has_value());
  // A search backwards from position 0 can match only at 0, so this tests that the text starts
  // with the prefix.
  EXPECT_EQ(tutorial_models::toString(meeting[4], "OnlineMeetingTutorialPage").rfind("OnlineMeetingTutorialPage(title: When", 0), 0u);

  ProviderContainer container;
  auto& widget = container.read(widgetTutorialControllerProvider.notifier());
  auto keep = container.listen(widgetTutorialControllerProvider, [](auto, auto&) {});
  // There is no tab 3, so the tab stays 0, while page 2 of the home table is accepted.
  widget.selectTab(3);
  widget.goToPage(2);
  EXPECT_EQ(container.read(widgetTutorialControllerProvider), (WidgetTutorialState{0, 2, false, false}));
  widget.selectTab(1);
  // The lock-screen table has pages 0 to 5, so neither 6 nor -1 may remain as the page; the state
  // ends on page 0.
  widget.goToPage(6);
  widget.goToPage(-1);
  EXPECT_EQ(container.read(widgetTutorialControllerProvider), (WidgetTutorialState{1, 0, false, false}));
  widget.startSteps();
  // On page 0 this must change nothing: the five steps that follow then end on 5, the last of six
  // pages.
  widget.previousPage();
  for (int i = 0; i < 5; ++i) widget.nextPage();
  EXPECT_TRUE(widget.isLastPage());
  EXPECT_FALSE(widget.canGoNext());
  // A step past the end leaves the page at 5.
  widget.nextPage();
  EXPECT_EQ(container.read(widgetTutorialControllerProvider), (WidgetTutorialState{1, 5, true, true}));
  // Leaving the steps clears the page and both flags but keeps the chosen tab.
  widget.exitSteps();
  EXPECT_EQ(container.read(widgetTutorialControllerProvider), (WidgetTutorialState{1, 0, false, false}));
  keep.close();
}

class StoryTutorialsTest : public ::testing::Test {
 protected:
  StoryTutorialsTest() {
    // Every call on this channel gets the same answer, "not installed", whatever method is asked
    // for.
    messenger.setMockMethodCallHandler(WidgetInstallationService::channelName,
                                       [](const std::string&, const nlohmann::json&) { return nlohmann::json{{"is_installed", false}}; });
  }
  // Pushes the page over a "below" route that shows when the page has gone. It pumps about 1 ms
  // instead of settling, so the waits in the tests count from nearly the start of the first page.
  void open(std::function<WidgetPtr()> page) {
    t.pumpWidget(ProviderScope::withContainer(
        container, Theme(AppTheme::lightTheme().themeData(),
                         ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [] {
                                         return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("below"); });
                                       }})))));
    t.state<NavigatorState>(find::byType<Navigator>()).push(std::make_shared<PageRoute>([page](BuildContext&) { return page(); })).ignore();
    // The first page's timer starts right after the first frame.
    t.pump(std::chrono::milliseconds(1));
    t.pump();
  }
  // The page view stands on the page (not on its way to or from it).
  bool onPage(int index) {
    // An absent offset reads as 0 and an absent `sliding` as false. The comparison is exact, so an
    // offset of 1.5, half way between two pages, counts as neither page.
    const nlohmann::json p = nlohmann::json::parse(t.nodeProps(find::byKey(ValueKey("story_page_view"))));
    return p.value("offsetPages", 0.0) == index && !p.value("sliding", false);
  }
  // Pumps frames until the page view stands on `page`; the time that took.
  int msUntilOn(int page, int limit = 8000) {
    // Polls in steps of 10 ms, so the result is a multiple of 10, and 0 if the page already
    // stands. At the limit it returns instead of looping on; the caller's upper bound then fails.
    int ms = 0;
    while (!onPage(page) && ms < limit) {
      wait(10);
      ms += 10;
    }
    return ms;
  }
  // Sends one raw event to the page area. In these tests the default x of 300 acts as a forward
  // touch, and 50 falls in the left half.
  void touch(const std::string& event, double x = 300) {
    t.sendEvent(find::byKey(ValueKey("story_pages")), event, nlohmann::json{{"x", x}, {"y", 300}}.dump());
  }
  void wait(int ms) { t.pump(std::chrono::milliseconds(ms)); }

  WidgetTester t;
  FakeMessenger messenger;
  std::shared_ptr<StoryTutorialEventLog> events = std::make_shared<StoryTutorialEventLog>();
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
  // Declared last because its overrides use `events`, `store` and `messenger`; being destroyed in
  // reverse order, it also goes before them.
  ProviderContainer container{{coreAnalyticsProvider.overrideWithValue(std::static_pointer_cast<CoreAnalytics>(events)),
                               sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(store, Clock::current())),
                               widgetInstallationServiceProvider.overrideWith(
                                   [this](Ref& r) { return std::make_shared<WidgetInstallationService>(r, &messenger); })}};
};

TEST_F(StoryTutorialsTest, WidgetStepsPlayByThemselvesAndFinishOnlyByATap) {
  open([] { return WidgetTutorialStepsPage(WidgetTutorialTab::lockScreen); });
  EXPECT_EQ(t.count(find::byKey(ValueKey("story_segment_5"))), 1);
  EXPECT_TRUE(onPage(0));
  // Each page's 5 s start when the slide to it passes half way; the slide takes 300 ms.
  for (int page = 1; page <= 5; ++page) {
    // Page 1 is due after about 5000 + 300 = 5300 ms. Later pages are measured from one standstill
    // to the next: 150 ms of the slide already count towards the 5 s, so about 5150 ms. Both fit
    // the bounds of 5000 and 5500.
    const int ms = msUntilOn(page);
    EXPECT_GE(ms, 5000) << page;
    EXPECT_LE(ms, 5500) << page;
  }
  wait(20000);  // the last page waits for the user
  EXPECT_TRUE(onPage(5));
  // The logged page is the zero-based index of the page moved to. That it is still the last line
  // shows that the long wait completed nothing.
  EXPECT_EQ(events->lines.back(), "widget_tutorial_next_page tab=lockScreen page=5");
  events->lines.clear();
  touch("tapDown");
  touch("tap");
  wait(400);
  // The exact list also rules out a dismissal logged along with the completion.
  EXPECT_EQ(events->lines, (Lines{"widget_tutorial_completed tab=lockScreen"}));
  EXPECT_TRUE(t.any(find::text("below")));
  EXPECT_EQ(store->getBool("widget_prompt_tutorial_completed"), true);
  // An assertion that stops the test, since `back()` on an empty log would be undefined.
  ASSERT_FALSE(messenger.log.empty());
  EXPECT_EQ(messenger.log.back().method, "getInstalledWidgets");
}

TEST_F(StoryTutorialsTest, AHeldTouchPausesAndTheLeftHalfGoesBack) {
  open([] { return WidgetTutorialStepsPage(WidgetTutorialTab::homeScreen); });
  // The left half of the first page only resumes.
  touch("tapDown", 50);
  // The held 3000 ms must not count. After the release, 4990 ms is still short of the full 5000,
  // and 400 more passes 5000 + 300 for the slide.
  wait(3000);
  touch("tap", 50);
  wait(4990);
  EXPECT_TRUE(onPage(0));
  wait(400);
  EXPECT_TRUE(onPage(1));
  // Forward by a tap; the new page's bar starts half way through the slide (150 ms, to the
  // frame). Held at 40 % of it and cancelled: 3000 ms remain.
  touch("tapDown");
  touch("tap");
  // About 158 ms until the bar starts, then 2000 of its 5000 ms, which is the 40 %.
  wait(2158);
  EXPECT_TRUE(onPage(2));
  touch("tapDown");
  // Twice a page's full time, so a bar that ran on under the touch would have turned the page.
  wait(10000);
  EXPECT_TRUE(onPage(2));
  touch("tapCancel");
  wait(2900);
  EXPECT_TRUE(onPage(2));
  // 2900 + 250 = 3150 ms after the release: the slide began at 3000 and ends near 3300, so the
  // view stands on no page. The next 400 ms bring it to rest on page 3.
  wait(250);
  EXPECT_FALSE(onPage(2));
  wait(400);
  EXPECT_TRUE(onPage(3));
  events->lines.clear();
  touch("tapDown", 50);
  touch("tap", 50);
  wait(400);
  EXPECT_TRUE(onPage(2));
  EXPECT_EQ(events->lines, (Lines{"widget_tutorial_previous_page tab=homeScreen page=2"}));
  // Closing before the end is a dismissal; the next opening starts anew.
  t.tap(find::byKey(ValueKey("tutorial_close")));
  wait(400);
  EXPECT_EQ(events->lines.back(), "widget_tutorial_dismissed tab=homeScreen");
  // Uses the same navigator and container as the visit just closed, so a state left on page 2
  // would show.
  t.state<NavigatorState>(find::byType<Navigator>())
      .push(std::make_shared<PageRoute>([](BuildContext&) { return WidgetTutorialStepsPage(WidgetTutorialTab::homeScreen); }))
      .ignore();
  wait(400);
  EXPECT_TRUE(onPage(0));
}

TEST_F(StoryTutorialsTest, PhoneCallAndMeetingTutorialsReportTheirEnds) {
  open([] { return PhoneCallTutorialView(); });
  EXPECT_TRUE(t.any(find::text("Record the call from your Phone app")));
  EXPECT_TRUE(t.any(find::text("3")));
  EXPECT_TRUE(t.any(find::text("Tessivane will summarize the call for you in a matter of seconds.")));
  // Five taps lead from page 0 to 5; each wait outlasts the 300 ms slide but not a page's 5 s, so
  // the moves come from the taps alone.
  for (int i = 0; i < 5; ++i) {
    touch("tap");
    wait(400);
  }
  EXPECT_TRUE(onPage(5));
  // On the last page the same tap completes the tutorial and logs no further move.
  touch("tap");
  wait(400);
  EXPECT_EQ(events->lines, (Lines{"phone_call_tutorial_viewed", "phone_call_tutorial_next_page", "phone_call_tutorial_next_page",
                                  "phone_call_tutorial_next_page", "phone_call_tutorial_next_page", "phone_call_tutorial_next_page",
                                  "phone_call_tutorial_completed"}));

  // The start is an index held within the five pages, 0 to 4: 9 opens on 4 and -3 on 0, while 2 is
  // taken as it is.
  struct Case {
    int start;
    int shown;
  } cases[] = {{2, 2}, {9, 4}, {-3, 0}};
  for (const auto& c : cases) {
    events->lines.clear();
    open([c] { return OnlineMeetingTutorialView(c.start); });
    // Standing on the start page from the first frame: no slide, no page moves logged.
    EXPECT_TRUE(onPage(c.shown)) << c.start;
    EXPECT_EQ(events->lines, (Lines{"online_meeting_tutorial_viewed"})) << c.start;
    // The out-of-range starts are only closed again, which leaves the navigator on the route below
    // for the next case.
    if (c.start != 2) {
      t.tap(find::byKey(ValueKey("tutorial_close")));
      wait(400);
      continue;
    }
    // From page 3 the left half goes back to page 2.
    EXPECT_EQ(t.count(find::byKey(ValueKey("story_segment_4"))), 1);
    touch("tapDown", 50);
    touch("tap", 50);
    wait(400);
    EXPECT_TRUE(onPage(1));
    t.tap(find::byKey(ValueKey("tutorial_close")));
    wait(400);
    EXPECT_EQ(events->lines, (Lines{"online_meeting_tutorial_viewed", "online_meeting_tutorial_previous_page", "online_meeting_tutorial_dismissed"}));
  }
  // Each round clears the log first, so these lines belong to the last case alone, the start of
  // -3.
  EXPECT_EQ(events->lines, (Lines{"online_meeting_tutorial_viewed", "online_meeting_tutorial_dismissed"}));
}

TEST_F(StoryTutorialsTest, OverviewOpensOnTheHomeScreenAndStartsTheChosenTab) {
  std::vector<WidgetTutorialTab> opened;
  open([&opened] { return WidgetTutorialPage([&opened](WidgetTutorialTab tab) { opened.push_back(tab); }); });
  EXPECT_TRUE(t.any(find::byKey(ValueKey("widget_preview_widget_home_preview"))));
  t.tap(find::byKey(ValueKey("widget_tab_1")));
  // A second tap on the tab already chosen is logged again, hence the two equal lines in the list
  // below.
  t.tap(find::byKey(ValueKey("widget_tab_1")));
  wait(300);
  EXPECT_TRUE(t.any(find::byKey(ValueKey("widget_preview_widget_lock_preview"))));
  t.tap(find::text("Add Widget"));
  // The page hands the chosen tab to its callback, once, and only for the button; the two taps on
  // the tab add nothing here.
  EXPECT_EQ(opened, std::vector<WidgetTutorialTab>{WidgetTutorialTab::lockScreen});
  EXPECT_EQ(events->lines, (Lines{"widget_tutorial_viewed tab=homeScreen", "widget_tutorial_tab_changed tab=lockScreen",
                                  "widget_tutorial_tab_changed tab=lockScreen", "widget_tutorial_steps_started tab=lockScreen"}));
}

}  // namespace
}  // namespace tess::app

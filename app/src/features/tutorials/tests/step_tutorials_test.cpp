/*
 * Opens the share, watch and voice memo tutorial pages in a widget tester and checks their texts,
 * hero images and analytics. The fixture pushes the page under test over a plain "settings" route,
 * so that the back button has a route to return to. A recording object overrides the analytics
 * provider and turns each event into one line of text. The tests compare those lines exactly, so
 * an extra or missing event shows as a difference.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/tutorials/step_tutorials.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

class TutorialEventLog : public CoreAnalytics {
 public:
  Future<void> logEvent(const LoggingEvent& e) override {
    // A builder's event carries its time; one sent by name does not, and its line says so.
    std::string line = e.name();
    bool stamped = false;
    if (const auto* p = e.parameters())
      for (auto it = p->begin(); it != p->end(); ++it) {
        // The time differs from run to run, so only its presence is kept. The other values are
        // read as strings, and a parameter of another JSON type would throw here.
        if (it.key() == "timestamp") stamped = true;
        else line += " " + it.key() + "=" + it->get<std::string>();
      }
    // The suffix makes an exact comparison fail for an unstamped event; an event with null
    // parameters gets it too.
    if (!stamped) line += " (no timestamp)";
    lines.push_back(line);
    return Future<void>::value();
  }
  Future<void> setUserProperties(const nlohmann::ordered_json&) override { return Future<void>::value(); }
  std::vector<std::string> lines;
};

class StepTutorialsTest : public ::testing::Test {
 protected:
  // Builds the whole tree, then pushes the page and runs frames until the transition has ended, so
  // finders see the page at rest.
  void open(std::function<WidgetPtr()> page) {
    t.pumpWidget(ProviderScope::withContainer(
        container, Theme(AppTheme::lightTheme().themeData(),
                         ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [] {
                                         return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("settings"); });
                                       }})))));
    t.state<NavigatorState>(find::byType<Navigator>())
        .push(std::make_shared<PageRoute>([page](BuildContext&) { return page(); }))
        .ignore();
    t.pumpAndSettle();
  }
  WidgetTester t;
  std::shared_ptr<TutorialEventLog> events = std::make_shared<TutorialEventLog>();
  // Built from `events`, so it has to stay declared after it: members are initialised in the order
  // of declaration.
  ProviderContainer container{{coreAnalyticsProvider.overrideWithValue(std::static_pointer_cast<CoreAnalytics>(events))}};
};

TEST_F(StepTutorialsTest, ShareTutorialNamesItsAppAndReportsViewAndDismissal) {
  for (auto app : {ShareTutorialApp::telegram, ShareTutorialApp::whatsApp}) {
    // Without this, the second app's exact one-line list would still hold the first app's events.
    events->lines.clear();
    open([app] { return ShareTutorialPage(app); });
    const std::string name = displayName(app);
    EXPECT_TRUE(t.any(find::text("Share From " + name)));
    EXPECT_TRUE(t.any(find::textContaining("Step 3")));
    // The image path is built from the same spelling that analytics uses, not from the display
    // name.
    EXPECT_EQ(t.widget<Image>(find::byKey(ValueKey("tutorial_hero"))).src,
              "assets/images/tutorial/share_" + analyticsName(app) + "_hero.png");
    EXPECT_EQ(events->lines, std::vector<std::string>{"share_tutorial_viewed app=" + analyticsName(app)});
    t.tap(find::byKey(ValueKey("tutorial_back")));
    t.pumpAndSettle();
    EXPECT_FALSE(t.any(find::text("Share From " + name)));
    EXPECT_EQ(events->lines.back(), "share_tutorial_dismissed app=" + analyticsName(app));
  }
}

TEST_F(StepTutorialsTest, WatchTutorialLogsOncePerOpeningAndVoiceMemosLogNothing) {
  open([] { return AppleWatchTutorialPage(); });
  EXPECT_TRUE(t.any(find::text("Record on Apple Watch")));
  EXPECT_TRUE(t.any(find::text("Step 4")));
  EXPECT_EQ(t.widget<Image>(find::byKey(ValueKey("tutorial_hero"))).src, "assets/images/tutorial/apple_watch_tutorial_hero.png");
  // One more second of frames: a log call repeated by a later rebuild would add a second line to
  // the list below.
  t.pump(std::chrono::seconds(1));
  EXPECT_EQ(events->lines, std::vector<std::string>{"apple_watch_tutorial_viewed"});
  t.tap(find::byKey(ValueKey("tutorial_back")));
  t.pumpAndSettle();
  EXPECT_EQ(events->lines.back(), "apple_watch_tutorial_dismissed");

  // Drops the watch events, so that the empty list at the end speaks for the voice memo page
  // alone.
  events->lines.clear();
  open([] { return VoiceMemoTutorialPage(); });
  EXPECT_TRUE(t.any(find::text("Importing Voice Memos")));
  t.tap(find::byKey(ValueKey("tutorial_back")));
  t.pumpAndSettle();
  EXPECT_TRUE(events->lines.empty());
}

}  // namespace
}  // namespace tess::app

// The account page's calendar row: shown with the calendar flag once the calendar state has
// loaded, connecting a calendar or opening the settings of the connected one, each with its
// analytics; the calendar's change-calendar sheet opens the settings the same way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../../core/analytics/tests/analytics_test_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/features/settings/calendar_settings_entry.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/tester.hpp"
#include "flags_test_support.hpp"
#include "settings_test_navigation.hpp"

namespace tess::app {
namespace {

using Rows = nlohmann::ordered_json;

// Flags where only "is_calendar_enabled" has a value.
std::shared_ptr<testing::FakeFlags> calendarFlags(bool calendar) {
  auto flags = std::make_shared<testing::FakeFlags>();
  flags->values["is_calendar_enabled"] = calendar;
  return flags;
}

// Puts the real account page on screen with faked sign-in, store, cloud functions and flags, and a
// logging pipeline whose sink the tests can count. A test calls show() once with the flag and the
// integrations the backend should report, taps by widget key, and then compares open sheets with
// logged events. The settings sheet has the same key whether the row connects a calendar or opens
// settings, so the events are what tell the two paths apart.
class AccountCalendarRowTest : public ::testing::Test {
 protected:
  // The integrations are the backend's answer, so an empty array means no calendar is connected.
  // Function handlers, user and logging are all prepared before the page is mounted, because its
  // first build may already ask for them.
  void show(bool calendarFlag, Rows integrations) {
    // The list is captured by value, since the handler is called after this parameter may be gone.
    functions->on("getAllIntegrations", [integrations](const Rows&) { return Rows{{"success", true}, {"integrations", integrations}}; });
    functions->on("getCalendarEvents", [](const Rows&) { return Rows{{"success", true}, {"events", Rows::array()}}; });
    // A user with a linked provider, not a guest, so the page is tested in its signed-in form.
    auth->setUser(cloud::User{.uid = "u1", .email = "kim@example.com", .providerData = {{.providerId = "google.com", .uid = "g1"}}});
    auto logging = pipeline.make();
    logging->initialize().ignore();
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
        notesDocumentStoreProvider.overrideWithValue(std::static_pointer_cast<cloud::DocumentStore>(store)),
        callableFunctionsProvider.overrideWithValue(std::static_pointer_cast<cloud::Functions>(functions)),
        rootNavigationProvider.overrideWithValue(std::static_pointer_cast<RootNavigation>(navigation)),
        flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(calendarFlags(calendarFlag))),
        loggingServiceProvider.overrideWithValue(logging),
        calendarSettingsPressedOverride(),
        sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
    // Sign-in is started and pumped before the page is built, so the page does not start out
    // without a user.
    container->read(authNotifierProvider.notifier()).initialize().ignore();
    t.pump();
    // The account page is the initial route itself. Its build context goes to the navigation fake,
    // and closeSheet() later uses it to reach the navigator, so that helper needs show() first.
    t.pumpWidget(ui::ProviderScope::withContainer(
        *container, ui::Theme(AppTheme::lightTheme().themeData(),
                              ThemeProvider(AppTheme::lightTheme(), ui::Navigator({.initialRoute = [this] {
                                              return std::make_shared<ui::PageRoute>([this](ui::BuildContext& context) -> ui::WidgetPtr {
                                                navigation->context = &context;
                                                return AccountPage();
                                              });
                                            }})))));
    t.pumpAndSettle();
  }
  bool shows(const std::string& text) { return t.any(ui::find::text(text)); }
  // Counts the events in the sink with exactly this name since the fixture was made; the
  // comparison adds 1 or 0. A misspelt name gives 0 and no error, so a check for 0 says more when
  // the same name is also expected with a count elsewhere.
  int logged(const std::string& name) const {
    int n = 0;
    for (const auto& e : pipeline.sink->events) n += e.name() == name;
    return n;
  }
  bool sheetOpen() { return t.any(ui::find::byKey(ui::ValueKey("calendar-settings-sheet"))); }
  bool changeSheetOpen() { return t.any(ui::find::byKey(ui::ValueKey("change-calendar-sheet"))); }
  // Pops the topmost route, so a sheet must be open; without one the pop would be aimed at the
  // account page itself.
  void closeSheet() {
    ui::Navigator::of(*navigation->context, true).pop();
    t.pumpAndSettle();
  }

  ui::WidgetTester t;
  testing::PipelineFixture pipeline;
  std::shared_ptr<SettingsTestNavigation> navigation = std::make_shared<SettingsTestNavigation>();
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<cloud::FakeDocumentStore> store = std::make_shared<cloud::FakeDocumentStore>();
  std::shared_ptr<cloud::FakeFunctions> functions = std::make_shared<cloud::FakeFunctions>();
  std::unique_ptr<ProviderContainer> container;
};

TEST_F(AccountCalendarRowTest, WithoutTheCalendarFlagThePageHasNoCalendarSection) {
  show(false, Rows::array());
  // Shows that the page was built, so the missing calendar texts below are not just the result of
  // an empty screen.
  EXPECT_TRUE(shows("Copy User ID"));
  EXPECT_FALSE(shows("Calendars"));
  EXPECT_FALSE(shows("Connect to Calendar"));
  // The flag does more than hide the section: with it off, the page does not even ask the backend
  // for integrations.
  for (const auto& call : functions->calls()) EXPECT_NE(call.name, "getAllIntegrations");
}

TEST_F(AccountCalendarRowTest, WithNoCalendarTheRowConnectsOneAndTheClosedSheetIsLogged) {
  // Flag on and an empty list: the state has loaded, so the section appears, but there is nothing
  // to open settings for.
  show(true, Rows::array());
  ASSERT_TRUE(shows("Calendars"));
  EXPECT_TRUE(shows("Get notified of upcoming meetings. Start recording, transcribing, and summarizing in one tap."));
  ASSERT_TRUE(shows("Connect to Calendar"));
  EXPECT_FALSE(shows("Calendar Settings"));

  t.tap(ui::find::byKey(ui::ValueKey("account-calendar-row")));
  t.pumpAndSettle();
  EXPECT_TRUE(sheetOpen());
  EXPECT_EQ(logged("connect_to_calendar_banner_pressed"), 1);
  // Zero while the sheet is still open and one after closeSheet(), which ties the event to the
  // closing and not to the tap. The name is matched letter for letter, so it has to be written as
  // it is logged.
  EXPECT_EQ(logged("connect_to_calender_bottom_sheet_dismissed"), 0);
  closeSheet();
  EXPECT_FALSE(sheetOpen());
  EXPECT_EQ(logged("connect_to_calender_bottom_sheet_dismissed"), 1);
  // The connect path opens the sheet with the settings key too, yet it must not count as an
  // opening of the settings.
  EXPECT_EQ(logged("calendar_settings_opened"), 0);
}

TEST_F(AccountCalendarRowTest, AConnectedCalendarsRowOpensItsSettings) {
  // One active calendar beside one that needs reconnecting: the row opens the settings.
  show(true, Rows::array({Rows{{"integrationId", "a"}, {"status", "active"}, {"provider", "google"}, {"email", "kim@example.com"}},
                          Rows{{"integrationId", "b"}, {"status", "revoked"}, {"provider", "microsoft"}}}));
  // One active integration is enough for the settings label, even with a revoked one beside it.
  ASSERT_TRUE(shows("Calendar Settings"));
  EXPECT_FALSE(shows("Connect to Calendar"));

  t.tap(ui::find::byKey(ui::ValueKey("account-calendar-row")));
  t.pumpAndSettle();
  EXPECT_TRUE(sheetOpen());
  EXPECT_EQ(logged("calendar_settings_opened"), 1);
  closeSheet();
  EXPECT_EQ(logged("connect_to_calendar_banner_pressed"), 0);
  // The sheet was closed the same way as in the connect test, but the dismissal event belongs to
  // that path and must not appear here.
  EXPECT_EQ(logged("connect_to_calender_bottom_sheet_dismissed"), 0);
}

TEST_F(AccountCalendarRowTest, TheChangeCalendarSheetsSettingsButtonLogsTheOpeningAndOpensTheSettings) {
  // Two active calendars with different addresses, so the sheet has a real choice to show and the
  // second address can be looked for.
  show(true, Rows::array({Rows{{"integrationId", "a"}, {"status", "active"}, {"provider", "google"}, {"email", "kim@example.com"}},
                          Rows{{"integrationId", "b"}, {"status", "active"}, {"provider", "microsoft"}, {"email", "kim@work.example"}}}));
  ASSERT_TRUE(shows("Calendar Settings"));
  // Opened straight from the container, without touching the account row, so any opening logged
  // later comes from the sheet's own button.
  ChangeCalendarBottomSheet::show(*container).ignore();
  t.pumpAndSettle();
  ASSERT_TRUE(changeSheetOpen());
  EXPECT_TRUE(shows("kim@work.example"));
  // Rules out that the settings were already open, so the check after the tap proves the button
  // opened them.
  EXPECT_FALSE(sheetOpen());

  t.tap(ui::find::byKey(ui::ValueKey("change-calendar-settings")));
  t.pumpAndSettle();
  // The change sheet closes as the settings open, so a single closeSheet() is enough to get back
  // to the page.
  EXPECT_FALSE(changeSheetOpen());
  EXPECT_TRUE(sheetOpen());
  EXPECT_EQ(logged("calendar_settings_opened"), 1);
  closeSheet();
  EXPECT_FALSE(sheetOpen());
  // Still one: closing the settings does not log another opening.
  EXPECT_EQ(logged("calendar_settings_opened"), 1);
}

}  // namespace
}  // namespace tess::app

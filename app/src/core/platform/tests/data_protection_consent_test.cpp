/*
 * Checks how consent is asked for, stored and reported, first with a fake sheet presenter and then
 * with the real bottom sheet. The fake leaves its answer pending, so a test starts a request, runs
 * the loop until the sheet is asked for, and then completes it by hand. Time is advanced through
 * the fixture's loop, so the thirty second wait doesn't take real time.
 */
#include "tess/app/core/platform/data_protection_consent.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform_test_support.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using testing::CoreFixture;

class ConsentTest : public ::testing::Test, public CoreFixture {
 protected:
  void SetUp() override {
    extraOverrides.push_back(consentSheetPresenterProvider.overrideWithValue(
        [this](ui::BuildContext&, const std::string& source) -> Future<std::optional<bool>> {
          shownSources.push_back(source);
          // A new completer for each showing, as one can be completed a single time. It stays null
          // until a sheet is requested, so tests run the loop before touching it.
          sheet = std::make_shared<Completer<std::optional<bool>>>();
          return sheet->future();
        }));
  }
  // A mounted screen context under a navigator.
  ui::BuildContext* pumpScreen() {
    // Filled in when the page route builds during pumpWidget, which is why it can be returned
    // right afterwards.
    ui::BuildContext* captured = nullptr;
    tester.pumpWidget(ui::ProviderScope::withContainer(
        container(), ui::Navigator({.initialRoute = [&captured] {
          return std::make_shared<ui::PageRoute>([&captured](ui::BuildContext& c) {
            captured = &c;
            return ui::Text("screen");
          });
        }})));
    return captured;
  }
  std::shared_ptr<DataProtectionConsentService> service() {
    return container().read(dataProtectionConsentServiceProvider);
  }
  std::vector<std::string> eventLines() {
    std::vector<std::string> out;
    // Gives lines such as "data_protection_consent_shown audio". An event without an entry point
    // keeps the trailing space.
    for (const auto& e : analytics->events) out.push_back(e.name() + " " + e.parametersOrEmpty().value("entry_point", ""));
    return out;
  }

  std::vector<std::string> shownSources;
  std::shared_ptr<Completer<std::optional<bool>>> sheet;
};

TEST_F(ConsentTest, StoredConsentAnswersAtOnceEverywhere) {
  settle(prefs->setDataProtectionConsentAgreed());
  ui::BuildContext* screen = pumpScreen();
  EXPECT_TRUE(service()->hasStoredConsent());
  EXPECT_TRUE(settle(service()->checkAndRequestConsent(*screen, "recording")));
  // No root context has been set in this test, so the stored consent must be looked at before the
  // navigator.
  EXPECT_TRUE(settle(service()->requestConsentOnRootNavigator("cross_note_chat")));
  // Likewise answered without waiting for a screen path.
  EXPECT_EQ(settle(service()->requestConsentWhenAppReady()), std::optional<bool>(true));
  EXPECT_TRUE(shownSources.empty());
  // An answer from storage isn't reported as a new consent.
  EXPECT_TRUE(analytics->events.empty());
}

TEST_F(ConsentTest, AgreeingStoresTheFlagAndSetsTheProperty) {
  ui::BuildContext* screen = pumpScreen();
  auto answer = service()->checkAndRequestConsent(*screen, "audio");
  // Lets the request get as far as the presenter, which creates the completer used below.
  loop.runPending();
  // Asserted rather than expected, because without a showing there would be no sheet to complete.
  ASSERT_EQ(shownSources, std::vector<std::string>{"audio"});
  sheet->complete(true);
  EXPECT_TRUE(settle(answer));
  EXPECT_TRUE(prefs->getDataProtectionConsentAgreed());
  EXPECT_EQ(eventLines(), (std::vector<std::string>{"data_protection_consent_shown audio",
                                                    "data_protection_consent_agreed audio"}));
  ASSERT_EQ(analytics->properties.size(), 1u);
  EXPECT_EQ(analytics->properties[0].dump(), R"({"data_protection_consent_accepted":true})");
  // Not asked again.
  EXPECT_TRUE(settle(service()->checkAndRequestConsent(*screen, "audio")));
  // Still one showing, so the second request was answered from the stored flag.
  EXPECT_EQ(shownSources.size(), 1u);
}

TEST_F(ConsentTest, ClosingTheSheetAnswersFalse) {
  ui::BuildContext* screen = pumpScreen();
  auto answer = service()->checkAndRequestConsent(*screen, "document");
  loop.runPending();
  sheet->complete(false);
  EXPECT_FALSE(settle(answer));
  // A refusal isn't stored, and it leaves the user property unset as well.
  EXPECT_FALSE(prefs->getDataProtectionConsentAgreed());
  EXPECT_EQ(eventLines(), (std::vector<std::string>{"data_protection_consent_shown document",
                                                    "data_protection_consent_dismissed document"}));
  EXPECT_TRUE(analytics->properties.empty());
}

TEST_F(ConsentTest, RootNavigatorRequests) {
  // No navigator: false, nothing shown.
  EXPECT_FALSE(settle(service()->requestConsentOnRootNavigator("meeting_bot")));
  EXPECT_TRUE(shownSources.empty());
  // From here on the root navigator has a context, so the same request now shows the sheet.
  navigation->context = pumpScreen();
  auto answer = service()->requestConsentOnRootNavigator("meeting_bot");
  loop.runPending();
  ASSERT_EQ(shownSources, std::vector<std::string>{"meeting_bot"});
  sheet->complete(true);
  EXPECT_TRUE(settle(answer));
}

TEST_F(ConsentTest, WatchRecordingWaitsForAnAppScreen) {
  navigation->context = pumpScreen();
  // A context exists already, so it is the onboarding path alone that holds the request back.
  navigation->path = "/onboarding";
  auto answer = service()->requestConsentWhenAppReady();
  loop.runPending();
  loop.elapse(10s);
  EXPECT_TRUE(shownSources.empty());
  navigation->path = "/home";
  // One tenth of a second is enough for the change of path to be noticed, which bounds how slowly
  // the service may poll.
  loop.elapse(100ms);
  // The caller passes no source here; the service supplies this one itself.
  ASSERT_EQ(shownSources, std::vector<std::string>{"apple_watch"});
  sheet->complete(false);
  loop.runPending();
  ASSERT_TRUE(answer.isCompleted());
  EXPECT_EQ(answer.get(), std::optional<bool>(false));
}

TEST_F(ConsentTest, WatchRecordingGivesUpAfterThirtySeconds) {
  navigation->context = pumpScreen();
  navigation->path = "/splash";
  auto answer = service()->requestConsentWhenAppReady();
  loop.runPending();
  // Just short of the limit the request must still be pending. The next step brings the total to
  // 30.1 seconds, past the limit.
  loop.elapse(29900ms);
  EXPECT_FALSE(answer.isCompleted());
  loop.elapse(200ms);
  ASSERT_TRUE(answer.isCompleted());
  // An empty answer means the user was never asked, as opposed to false for a sheet that was
  // closed.
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_TRUE(shownSources.empty());
  EXPECT_TRUE(analytics->events.empty());
}

// The real sheet: close and agree buttons, links that log and open the legal pages.
class ConsentSheetTest : public ::testing::Test, public CoreFixture {};

// Calls the sheet directly, bypassing the service, so the answers come from its buttons and not
// from stored consent.
TEST_F(ConsentSheetTest, SheetAnswersAndLinksLog) {
  messenger.setMockMethodCallHandler("tessivane/url", [](const std::string&, const nlohmann::json&) { return true; });
  ui::BuildContext* captured = nullptr;
  // Under the app's theme, as every screen of the app is.
  tester.pumpWidget(ui::ProviderScope::withContainer(
      container(), ui::Theme(AppTheme::lightTheme().themeData(),
                             ThemeProvider(AppTheme::lightTheme(), ui::Navigator({.initialRoute = [&captured] {
                                             return std::make_shared<ui::PageRoute>([&captured](ui::BuildContext& c) {
                                               captured = &c;
                                               return ui::Text("screen");
                                             });
                                           }})))));
  auto first = DataProtectionConsentBottomSheet::show(*captured, "podcast");
  tester.pumpAndSettle();
  EXPECT_TRUE(tester.any(ui::find::text("Your notes are processed by third-party AI")));
  // The design system's round close button and primary button.
  EXPECT_TRUE(tester.any(ui::find::descendant(ui::find::byKey(ui::ValueKey("data_protection_close")),
                                              ui::find::byType<ReusableCloseButton>())));
  EXPECT_TRUE(tester.any(ui::find::descendant(ui::find::byKey(ui::ValueKey("data_protection_agree")),
                                              ui::find::text("Agree and Continue"))));
  // Exactly one primary button, so agreeing is the single prominent choice.
  EXPECT_EQ(tester.matches(ui::find::byType<ReusableElevatedButton>()).size(), 1u);
  tester.tap(ui::find::text("Terms of Service"));
  tester.tap(ui::find::text("Privacy Policy"));
  tester.pumpAndSettle();
  // The log follows the order of the taps: terms first, then privacy.
  ASSERT_EQ(messenger.log.size(), 2u);
  EXPECT_EQ(messenger.log[0].args["url"], dataProtectionTermsUrl());
  EXPECT_EQ(messenger.log[0].args["mode"], "external");
  EXPECT_EQ(messenger.log[1].args["url"], dataProtectionPrivacyUrl());
  // Two link events and nothing else: the sheet itself doesn't log that it was shown.
  ASSERT_EQ(analytics->events.size(), 2u);
  EXPECT_EQ(analytics->events[0].name(), "data_protection_consent_terms_tapped");
  EXPECT_EQ(analytics->events[1].name(), "data_protection_consent_privacy_tapped");
  tester.tap(ui::find::descendant(ui::find::byKey(ui::ValueKey("data_protection_close")), ui::find::byType<ReusableCloseButton>()));
  tester.pumpAndSettle();
  // Tapping the links left the sheet open, and it is the close button that completes the future
  // with false.
  ASSERT_TRUE(first.isCompleted());
  EXPECT_FALSE(first.get());

  // Shown again from the same context once the first sheet has gone, this time to take the agree
  // path.
  auto second = DataProtectionConsentBottomSheet::show(*captured, "podcast");
  tester.pumpAndSettle();
  tester.tap(ui::find::text("Agree and Continue"));
  tester.pumpAndSettle();
  ASSERT_TRUE(second.isCompleted());
  EXPECT_TRUE(second.get());
}

}  // namespace
}  // namespace tess::app

/*
 * Checks how mail apps are found and offered, and how a web page is shown in a bottom sheet. The
 * launcher takes its canOpen and open calls as functions, so the tests decide which apps exist and
 * record what is opened, while the web view is driven by platform messages sent through a
 * FakeMessenger. Futures and sheet animations advance when the tester pumps, so results are read
 * after a pump. Tests that install a default messenger set it back to null before it goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tess/app/shared/widgets/mail_app_picker_bottom_sheet.hpp>
#include <tess/app/shared/widgets/web_view_bottom_sheet.hpp>
#include <tess/app/ui_kit/buttons/icon_button_container.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/tester.hpp>

#include "dialog_test_support.hpp"

using namespace tess;
using namespace tess::app;
using namespace tess::app::testing;
using namespace tess::ui;
using nlohmann::json;

namespace {

// Collects the app names on screen in the order the tester matches them, which lets a test compare
// the order of the list. Other texts, such as the sheet's title, are skipped. Zmail is accepted by
// name because it stands for an app without a brand of its own.
std::vector<std::string> tileNames(WidgetTester& t) {
  std::vector<std::string> out;
  for (Element* e : t.matches(find::byWidgetPredicate([](const Widget& w) {
         auto* text = dynamic_cast<const Text*>(&w);
         if (!text) return false;
         for (const auto& app : MailAppLauncher::knownApps())
           if (app.name == text->data) return true;
         return text->data == "Zmail";
       })))
    out.push_back(static_cast<const Text&>(*e->widgetPtr()).data);
  return out;
}

}  // namespace

TEST(MailAppLauncher, KeepsTheOpenableAppsInItsOrderWithoutPaypal) {
  WidgetTester t;  // its loop runs the launcher's checks
  std::vector<std::string> asked;
  MailAppLauncher launcher({.canOpen =
                                [&](const std::string& url) {
                                  asked.push_back(url);
                                  // PayPal is answered with yes on purpose: its absence from the
                                  // result then comes from the launcher and not from a failed
                                  // check.
                                  return Future<bool>::value(url == "ms-outlook://" || url == "googlegmail://" ||
                                                             url == "paypal://");
                                },
                            .open = [](const std::string&) { return Future<bool>::value(true); }});
  std::optional<std::vector<MailApp>> apps;
  launcher.installedApps().then([&](const std::vector<MailApp>& v) { apps = v; });
  t.pump();
  ASSERT_TRUE(apps);
  // Gmail comes first although Outlook is named first in the check above, so the order is that of
  // the launcher's list.
  EXPECT_EQ(*apps, (std::vector<MailApp>{{"Gmail", "googlegmail://"}, {"Outlook", "ms-outlook://"}}));
  EXPECT_EQ(asked.size(), 10u);
  EXPECT_EQ(asked.front(), "message://");
  EXPECT_EQ(asked.back(), "protonmail://");

  // Emptied so that the next ASSERT proves the second call delivered a result, instead of finding
  // the first one.
  apps.reset();
  // A list given by the caller is filtered too: both addresses can be opened, yet only Gmail is
  // left.
  launcher.installedApps({{"PayPal", "paypal://"}, {"Gmail", "googlegmail://"}}).then([&](const std::vector<MailApp>& v) {
    apps = v;
  });
  t.pump();
  ASSERT_TRUE(apps);
  EXPECT_EQ(*apps, (std::vector<MailApp>{{"Gmail", "googlegmail://"}}));
}

TEST(MailAppLauncher, ADeviceThatCannotAnswerHasNoMailApps) {
  WidgetTester t;
  FakeMessenger messenger;  // no handler for the URL service
  setDefaultMessenger(&messenger);
  std::optional<std::vector<MailApp>> apps;
  MailAppLauncher().installedApps().then([&](const std::vector<MailApp>& v) { apps = v; });
  t.pump();
  // Done before the ASSERT, which returns from the test when it fails and would leave the global
  // pointer on a destroyed local.
  setDefaultMessenger(nullptr);
  ASSERT_TRUE(apps);
  EXPECT_TRUE(apps->empty());
}

TEST(MailAppPicker, ListsTheAppsInOrderAndATapOpensTheAppAndClosesAtOnce) {
  WidgetTester t;
  std::vector<std::string> opened;
  // This future is not completed in the test, so the sheet can close only if it does not wait for
  // the app to open.
  Completer<bool> never;  // the other app has not come to the front yet
  MailAppLauncher launcher({.canOpen = [](const std::string&) { return Future<bool>::value(true); },
                            .open =
                                [&](const std::string& url) {
                                  opened.push_back(url);
                                  return never.future();
                                }});
  bool closed = false;
  t.pumpWidget(appWith([&](BuildContext& c) {
    MailAppPickerBottomSheet::show(c, {{"Gmail", "googlegmail://"}, {"Outlook", "ms-outlook://"}, {"Zmail", "zmail://"}},
                                   launcher)
        .then([&] { closed = true; });
  }));
  t.tap(find::text("open"));
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("Open with")));
  EXPECT_EQ(tileNames(t), (std::vector<std::string>{"Gmail", "Outlook", "Zmail"}));
  // An app without a brand of its own: the envelope in the brand violet.
  auto brand = MailAppPickerBottomSheet::brandOf("Zmail");
  EXPECT_EQ(brand.icon, "assets/icons/phosphor/regular/envelope.svg");
  EXPECT_EQ(brand.color, Color(0xFF4835F2));
  EXPECT_EQ(MailAppPickerBottomSheet::brandOf("ProtonMail").icon, "assets/icons/phosphor/regular/shield.svg");
  // The tree holds colours as text, so the violet at 12 % opacity is searched for in the form
  // css() gives.
  EXPECT_NE(t.renderTree().find(Color(0xFF4835F2).withOpacity(0.12).css()), std::string::npos);

  t.tap(find::text("Outlook"));
  t.pumpAndSettle();
  // Exactly one address, that of the tapped row, must have been opened.
  EXPECT_EQ(opened, std::vector<std::string>{"ms-outlook://"});
  EXPECT_TRUE(closed);
  EXPECT_FALSE(t.any(find::text("Open with")));
}

TEST(WebViewSheet, IsTheScreenLessTheTopInsetAnd80AndLoadsOnce) {
  FakeMessenger messenger;
  setDefaultMessenger(&messenger);
  DesignScale::setScreenSize(kDesignWidth, kDesignHeight);
  WidgetTester t(DeviceMetrics{.width = 402, .height = 874, .padding = EdgeInsets{.top = 59, .bottom = 34}});
  bool closed = false;
  t.pumpWidget(appWith([&](BuildContext& c) {
    WebViewBottomSheet::show(c, "Privacy Policy", "https://tessivane.app/privacy?embed=1").then([&] { closed = true; });
  }));
  t.tap(find::text("open"));
  t.pumpAndSettle();
  auto sheet = json::parse(t.nodeProps(find::byType<WebViewBottomSheet>()));
  // 874 high, less the top inset of 59 and the fixed 80, gives 735. The bottom inset of 34 is not
  // taken off.
  EXPECT_EQ(sheet["height"], 735);
  auto web = find::byType<WebView>();
  EXPECT_EQ(json::parse(t.nodeProps(web))["src"], "https://tessivane.app/privacy?embed=1");
  EXPECT_TRUE(t.any(find::byType<CircularProgressIndicator>()));

  // Plays the platform's part: reports a finished load for the web view with this id, then pumps
  // so the sheet can rebuild.
  auto loaded = [&](int id) {
    messenger.handlePlatformCall("tessivane/webview", "loaded", {{"id", id}, {"url", "https://tessivane.app/x"}});
    t.pump();
  };
  // Messages carry the id of their web view. An id shifted by 1000 is not this sheet's, so the
  // indicator must stay.
  loaded(t.nodeId(web) + 1000);  // another web view
  EXPECT_TRUE(t.any(find::byType<CircularProgressIndicator>()));
  // A page that cannot be reached keeps the indicator over the empty page.
  messenger.handlePlatformCall("tessivane/webview", "failed",
                               {{"id", t.nodeId(web)}, {"url", "https://tessivane.app/privacy?embed=1"}, {"description", "offline"}});
  t.pump();
  EXPECT_TRUE(t.any(find::byType<CircularProgressIndicator>()));
  // The first load reported for the sheet's own view removes the indicator, even after an earlier
  // failure.
  loaded(t.nodeId(web));
  EXPECT_FALSE(t.any(find::byType<CircularProgressIndicator>()));
  loaded(t.nodeId(web));  // a followed link: no indicator again
  EXPECT_FALSE(t.any(find::byType<CircularProgressIndicator>()));

  t.tap(find::byType<ReusableCloseButton>());
  t.pumpAndSettle();
  EXPECT_TRUE(closed);
  setDefaultMessenger(nullptr);
}

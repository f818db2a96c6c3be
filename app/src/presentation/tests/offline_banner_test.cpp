// The offline card in both variants of the frame's theme, and its close button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/presentation/app_frame.hpp"
#include "tess/app/presentation/shell_theme.hpp"
#include "tess/app/ui_kit/theme/lumet_colors.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/toolkit/tester.hpp"

using namespace tess;
using namespace tess::app;
using namespace tess::ui;

// Runs the same card twice, light and then dark, with a fresh tester and a fresh event list for
// each.
TEST(OfflineBanner, TakesTheWarningColoursOfTheThemeAndItsCloseButtonTapsBeforeDismissing) {
  for (const bool dark : {false, true}) {
    WidgetTester t;
    std::vector<std::string> order;
    // The haptics sink is shared by the whole process, so it is reset before this pass installs
    // its own.
    AppHaptics::reset();
    // Any feedback other than a light impact is recorded as "other", so the wrong kind of tap
    // fails the order check below.
    AppHaptics::setSink([&](HapticFeedback f) { order.push_back(f == HapticFeedback::lightImpact ? "tap" : "other"); });
    t.pumpWidget(withInterfaceLocale(LocaleTag("en"), withAppTheme(dark ? shellDarkTheme() : shellLightTheme(),
                                                                   OfflineBanner([&] { order.push_back("dismiss"); }))));
    const LumetColors& c = dark ? LumetColors::dark() : LumetColors::light();
    const std::string card = t.nodeProps(find::byKey(ValueKey("offline_banner")));
    // The node's properties come back as text, so the colours are looked for in their CSS form;
    // the whole text is printed on failure.
    EXPECT_NE(card.find(c.warningBackground.css()), std::string::npos) << card;
    EXPECT_NE(card.find(c.warningBorder.css()), std::string::npos) << card;
    EXPECT_TRUE(t.any(find::text("You're offline")));
    EXPECT_TRUE(t.any(find::text("Some features are unavailable until you reconnect.")));
    EXPECT_NE(t.renderTree().find("\"semanticsLabel\":\"Close\""), std::string::npos);
    EXPECT_NE(t.renderTree().find("phosphor/bold/x.svg"), std::string::npos);

    t.tap(find::byKey(ValueKey("offline_banner_close")));
    t.pump();
    // One list takes both events, which proves the order: the haptic tap comes first, then the
    // dismissal, each exactly once.
    EXPECT_EQ(order, (std::vector<std::string>{"tap", "dismiss"})) << (dark ? "dark" : "light");
    // The sink refers to the local order list, so the reset belongs here, while that list is still
    // alive.
    AppHaptics::reset();
  }
}

/*
 * Shows the welcome page in a harness of fakes and checks what it renders, logs and opens. Where a
 * rule lives in a plain function, such as the logo size or the text-scale limit, the function is
 * tested at its boundary and the page is then checked to follow it. Flags and device metrics are
 * set before the page is shown, because the first build already depends on them. Rendered details
 * are read back as JSON node properties, and events and haptics from the harness's port.
 */
#include <gtest/gtest.h>

#include <functional>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/render_view.hpp>

#include "auth_views_fixture.hpp"
#include "tess/app/features/auth/views/sign_in_actions.hpp"
#include "tess/app/features/auth/views/welcome_page.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/widgets/web_view_bottom_sheet.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"

namespace tess::app::testing {
namespace {

using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

// The single page needs both the exact value "single_page" and no enabled onboarding payload. An
// enabled payload wins over the variant, while {"enabled": false} counts the same as no payload. A
// near miss such as "singlePage" falls back to the control layout.
TEST(WelcomeLayoutChoice, FlagsPickTheLayout) {
  struct Case {
    json onboarding;  // payload of "onboarding_before_auth_store" (null: none)
    json variant;     // value of "welcome_page_variant"
    bool singlePage;
  };
  for (const auto& c : std::vector<Case>{{nullptr, nullptr, false},
                                         {nullptr, "single_page", true},
                                         {nullptr, "control", false},
                                         {nullptr, "singlePage", false},
                                         {json{{"enabled", true}}, "single_page", false},
                                         {json{{"enabled", false}}, "single_page", true}}) {
    SignInHarness h;
    // A null case leaves the flag unset, so these rows test a missing flag and not a flag whose
    // value is null.
    if (!c.onboarding.is_null()) h.flags->payloads["onboarding_before_auth_store"] = c.onboarding;
    if (!c.variant.is_null()) h.flags->values["welcome_page_variant"] = c.variant;
    h.show(WelcomePage());
    // Names the failing row in the output, for example: null "single_page".
    const std::string label = c.onboarding.dump() + " " + c.variant.dump();
    EXPECT_EQ(h.t().any(find::byType<WelcomeSinglePageView>()), c.singlePage) << label;
    EXPECT_EQ(h.t().any(find::byType<LoginView>()), !c.singlePage) << label;
    // The single-page variant has the hero and no legal line.
    EXPECT_EQ(h.t().any(find::text("Save Time with")), c.singlePage) << label;
    EXPECT_EQ(h.t().any(find::byType<WelcomeLegalLine>()), !c.singlePage) << label;
    // The event reports the layout that was shown, not the raw flag: the "singlePage" row must log
    // "control".
    EXPECT_EQ(h.port->lastParams("auth_welcome_page_load")["variant"], c.singlePage ? "single_page" : "control")
        << label;
  }
}

TEST(WelcomeLayoutChoice, LoadEventIsLoggedOncePerAppearance) {
  SignInHarness h;
  h.show(WelcomePage());
  // Further frames after the page has appeared must not log the event again, so a load event tied
  // to building would fail here.
  h.t().pump(1s);
  h.t().pump(1s);
  auto names = h.port->eventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "auth_welcome_page_load"), 1);
}

// The limit is exclusive below 700: a height of 699.9 still gives 72, and 700 itself gives 96. The
// loop then checks that the page hands the logo tile the size for its own screen height.
TEST(WelcomeLogo, SizeFollowsTheScreenHeight) {
  EXPECT_EQ(welcomeLogoSize(690), 72);
  EXPECT_EQ(welcomeLogoSize(699.9), 72);
  EXPECT_EQ(welcomeLogoSize(700), 96);
  for (double height : {690.0, 700.0}) {
    SignInHarness h(DeviceMetrics{.width = 390, .height = height});
    h.show(WelcomePage());
    EXPECT_EQ(h.t().widget<LumetLogoTile>(find::byType<LumetLogoTile>()).size, height < 700 ? 72 : 96);
  }
}

// The scrolled content is at least as tall as the screen inside its safe area, on any phone.
TEST(WelcomeLayout, ScrolledContentIsAtLeastTheSafeAreaTall) {
  struct Case {
    double height;
    EdgeInsets insets;
    double minHeight;
  };
  // The expected minimum is the height less the vertical insets: 844 - 47 - 34 = 763, 667 - 20 =
  // 647, and 700 with no insets stays 700.
  for (const auto& c : std::vector<Case>{{844, {47, 0, 34, 0}, 763}, {667, {20, 0, 0, 0}, 647}, {700, {}, 700}}) {
    SignInHarness h(DeviceMetrics{.width = 390, .height = c.height, .padding = c.insets});
    h.show(WelcomePage());
    std::vector<double> found;
    // Walks the tree depth first and notes the minHeight of the first child of each scroll node,
    // or -1 when it has none. Comparing with a one-element list therefore also proves that the
    // page has exactly one scroll node.
    std::function<void(const json&)> walk = [&](const json& n) {
      if (n.value("type", "") == "scroll") found.push_back(n["children"].at(0)["props"].value("minHeight", -1.0));
      if (n.contains("children"))
        for (const auto& child : n["children"]) walk(child);
    };
    const json tree = json::parse(h.t().renderTree());
    // Accepts a tree wrapped in a "root" entry as well as a bare node.
    walk(tree.contains("root") ? tree["root"] : tree);
    EXPECT_EQ(found, std::vector<double>{c.minHeight}) << c.height;
  }
}

// A scale of 1.2 already counts as large, 1.15 does not. Below the limit the subtitle is held to
// four lines; from 1.2 on the limit is dropped, so that enlarged text is not cut off.
TEST(WelcomeHeader, SubtitleIsClampedUnlessTextIsLarge) {
  EXPECT_FALSE(isLargeTextScale(1.15));
  EXPECT_TRUE(isLargeTextScale(1.2));
  for (double scale : {1.15, 1.2}) {
    SignInHarness h(DeviceMetrics{.textScale = scale});
    h.show(WelcomePage());
    EXPECT_EQ(h.t().widget<WelcomeHeader>(find::byType<WelcomeHeader>()).clampSubtitle, scale < 1.2);
    const std::string props = h.t().nodeProps(find::textContaining("Speech to text"));
    EXPECT_EQ(props.find("\"maxLines\":4") != std::string::npos, scale < 1.2) << props;
  }
}

TEST(WelcomeEntrance, BandsRunInTurnAndReducedMotionShowsAllAtOnce) {
  // The second argument is the overall progress from 0 to 1, written here as parts of 410. The
  // checks fit bands that last 250 and start 80 apart: the last one starts at 160 and ends at 160
  // + 250 = 410, so it is unfinished at 330 and complete at 1.
  EXPECT_DOUBLE_EQ(welcomeEntranceBand(0, 0), 0);
  EXPECT_DOUBLE_EQ(welcomeEntranceBand(1, 80.0 / 410), 0);
  EXPECT_DOUBLE_EQ(welcomeEntranceBand(0, 250.0 / 410), 1);
  EXPECT_LT(welcomeEntranceBand(2, 330.0 / 410), 1);
  EXPECT_DOUBLE_EQ(welcomeEntranceBand(2, 1), 1);
  // Ease-out: more than half way at half time.
  EXPECT_GT(welcomeEntranceBand(0, 125.0 / 410), 0.5);

  // Collects the progress of the mounted bands in tree order. The cast is valid because the finder
  // matches by that very widget type.
  auto progresses = [](SignInHarness& h) {
    std::vector<double> out;
    for (Element* e : h.t().matches(find::byType<EntranceBand>()))
      out.push_back(static_cast<const EntranceBand&>(*e->widgetPtr()).progress);
    return out;
  };
  {
    SignInHarness h(DeviceMetrics{.reducedMotion = true});
    h.t().pumpWidget(SizedBox::shrink());
    h.show(WelcomePage());
    // The list is compared whole, so this also fixes the number of bands at three.
    EXPECT_EQ(progresses(h), (std::vector<double>{1, 1, 1}));
  }
  {
    SignInHarness h;
    h.show(WelcomePage());
    EXPECT_EQ(progresses(h), (std::vector<double>{1, 1, 1}));  // settled
  }
}

TEST(GradientRuns, SplitsOnDoubleAsterisks) {
  using R = std::vector<GradientRun>;
  EXPECT_EQ(splitGradientRuns("Plain title"), (R{{"Plain title", false}}));
  // A marker at the end of the text adds no empty run: the result has two entries, and the line
  // break stays with the plain one.
  EXPECT_EQ(splitGradientRuns("Welcome to\n**Tessivane**"), (R{{"Welcome to\n", false}, {"Tessivane", true}}));
  EXPECT_EQ(splitGradientRuns("a **b** c **d**"), (R{{"a ", false}, {"b", true}, {" c ", false}, {"d", true}}));
  // An opening marker without its partner is ordinary text, so the asterisks stay visible in one
  // plain run.
  EXPECT_EQ(splitGradientRuns("one **open"), (R{{"one **open", false}}));
}

namespace {

// Taps a link of the legal line and answers the title and address of the web-view sheet it opened
// (then closes the sheet with its close button), or "" when none opened.
std::string openSheetAfterTap(SignInHarness& h, const std::string& link) {
  using namespace std::chrono_literals;
  // Timed pumps: the page's spinner turns until the page has loaded.
  h.t().tapOnText(find::byKey(ValueKey("welcome_legal_line")), link);
  h.t().pump(300ms);
  h.t().pump(300ms);
  const auto sheets = h.t().matches(find::byType<WebViewBottomSheet>());
  // More than one sheet also gives "", so a tap that opened two would fail the caller's
  // comparison.
  if (sheets.size() != 1) return "";
  // Copied by value, because the widget that owns the arguments is gone once the sheet is closed,
  // and they are still needed for the result.
  const auto args = static_cast<const WebViewBottomSheet&>(*sheets.front()->widgetPtr()).args;
  EXPECT_TRUE(h.t().any(find::text(args.title)));
  h.t().tap(find::byType<ReusableCloseButton>());
  h.t().pump(300ms);
  h.t().pump(300ms);
  // The sheet must really be gone, or the next call would count two of them.
  EXPECT_FALSE(h.t().any(find::byType<WebViewBottomSheet>()));
  return args.title + " " + args.url;
}

}  // namespace

TEST(WelcomeLegalLine, OneCentredParagraphWhoseLinksOpenTheLegalSheets) {
  SignInHarness h;
  h.show(WelcomePage());
  const auto line = find::byKey(ValueKey("welcome_legal_line"));
  const json props = json::parse(h.t().nodeProps(line));
  EXPECT_EQ(props["align"], "center");
  std::string whole;
  // Joins the runs to check the sentence as a reader sees it, including the spaces between plain
  // text and links.
  for (const auto& run : props["spans"]) whole += run["text"].get<std::string>();
  EXPECT_EQ(whole, "By proceeding you agree to our Privacy Policy and Terms of Service.");
  for (const auto& run : props["spans"]) {
    // The closing full stop belongs to the second link's run, so the lookup text for that tap must
    // include it.
    const bool isLink = run["text"] == "Privacy Policy" || run["text"] == "Terms of Service.";
    // Compared in both directions: the links must have a tap handler and an underline, and the
    // plain runs must have neither.
    EXPECT_EQ(run.contains("tap"), isLink) << run.dump();
    EXPECT_EQ(run["style"].value("decoration", "none") == "underline", isLink) << run.dump();
  }

  h.t().tapOnText(line, "agree");  // plain text opens nothing
  h.t().pumpAndSettle();
  EXPECT_FALSE(h.t().any(find::byType<WebViewBottomSheet>()));
  EXPECT_EQ(openSheetAfterTap(h, "Privacy Policy"), "Privacy Policy https://site.test/privacy?embed=1");
  // The sheet's title is a text of its own and differs from the link's: "Terms of Service." opens
  // "Terms of Use".
  EXPECT_EQ(openSheetAfterTap(h, "Terms of Service."), "Terms of Use https://site.test/terms?embed=1");
  // One haptic for each of the two link taps; the tap on plain text and the close button add none.
  EXPECT_EQ(h.port->haptics, (std::vector<std::string>{"selection", "selection"}));
}

// The tap handlers live as long as the line, but a sheet opened after the interface language
// changed carries the new language's title.
TEST(WelcomeLegalLine, SheetTitlesFollowTheInterfaceLanguage) {
  SignInHarness h;
  auto delegate = std::make_shared<SimpleLocalizationsDelegate<AppLocalizations>>(
      std::vector<std::string>{"en", "de"}, [](const Locale& l) -> std::shared_ptr<const AppLocalizations> {
        return lookupAppLocalizations(LocaleTag(l.languageCode, l.countryCode));
      });
  ValueNotifier<std::string> language("en");
  // The page sits below a builder that listens to the language, so a change rebuilds it in place.
  // Showing a new page instead would create new handlers and miss the case under test.
  h.show(ValueListenableBuilder<std::string>(&language, [delegate](BuildContext&, const std::string& code) {
    return Localizations(Locale{code, ""}, {delegate}, WelcomePage());
  }));
  EXPECT_EQ(openSheetAfterTap(h, "Privacy Policy"), "Privacy Policy https://site.test/privacy?embed=1");
  language.setValue("de");
  h.t().pumpAndSettle();
  // The link text is plural and the sheet title singular, so the two cannot be compared with each
  // other. The address stays the same in both languages.
  EXPECT_EQ(openSheetAfterTap(h, "Datenschutzrichtlinien"), "Datenschutzrichtlinie https://site.test/privacy?embed=1");
  EXPECT_EQ(openSheetAfterTap(h, "Nutzungsbedingungen"), "Nutzungsbedingungen https://site.test/terms?embed=1");
}

TEST(GradientRuns, OnlyTheMarkedRunsAreFilledWithTheBrandGradient) {
  // The pairs that start with a string become an object, while the colours and the begin and end
  // points become arrays. The fill is compared with this value as a whole, so the order of the
  // colours matters too.
  const json brand = {{"kind", "linear"},
                      {"colors", {"#2F79FFFF", "#6666FFFF", "#8A3FFCFF"}},
                      {"begin", {-1, 0}},
                      {"end", {1, 0}}};
  {
    SignInHarness h;
    h.show(WelcomePage());
    const json spans = json::parse(h.t().nodeProps(find::textContaining("Welcome to")))["spans"];
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0]["text"], "Welcome to\n");
    EXPECT_FALSE(spans[0]["style"].contains("foreground"));
    EXPECT_EQ(spans[1]["text"], "Tessivane");
    EXPECT_EQ(spans[1]["style"]["foreground"], brand);
    // The marked run may differ in its fill but not in its size, or the title would look uneven.
    EXPECT_EQ(spans[1]["style"]["fontSize"], spans[0]["style"]["fontSize"]);
  }
  {
    SignInHarness h;
    h.flags->values["welcome_page_variant"] = "single_page";
    h.show(WelcomePage());
    // In the single-page hero the two parts are separate texts: the first must have no gradient,
    // and the second has it on its first span.
    EXPECT_FALSE(json::parse(h.t().nodeProps(find::text("Save Time with")))["style"].contains("foreground"));
    const json accent = json::parse(h.t().nodeProps(find::text("AI Meeting Notes")));
    EXPECT_EQ(accent["spans"][0]["style"]["foreground"], brand);
  }
}

}  // namespace
}  // namespace tess::app::testing

namespace tess::app::testing {
namespace {

using namespace tess::ui;

// The guest dialog opens while the entrance bands still move; confirming after they arrive
// must still sign in.
TEST(WelcomeEntrance, GuestConfirmedAfterTheBandsArriveStillSignsIn) {
  SignInHarness h;
  // The tree is pumped directly because show() lets the bands settle first, as the entrance test
  // above relies on. The navigator gives the guest dialog a place to open above the page.
  h.t().pumpWidget(ProviderScope::withContainer(*h.container, Navigator({.initialRoute = [] {
                                                   return std::make_shared<PageRoute>(
                                                       [](BuildContext&) { return WelcomePage(); }, RouteSettings{"welcome"});
                                                 }})));
  // One short frame: the page is built and can be tapped, but the bands have only just begun to
  // move.
  h.t().pump(std::chrono::milliseconds(16));
  h.t().tap(find::byKey(ValueKey("continue_as_guest")));
  // Lets the dialog open and the bands finish, so the page below has been rebuilt by the time the
  // guest confirms.
  h.t().pumpAndSettle();
  h.t().tap(find::byKey(ValueKey("guest_confirm_continue")));
  h.t().pumpAndSettle();
  // The anonymous sign-in has reached the port and waits there for its answer, which shows that
  // the confirmation was not lost.
  EXPECT_TRUE(h.port->waiting("anonymous"));
}

}  // namespace
}  // namespace tess::app::testing

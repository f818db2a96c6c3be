/*
 * Builds the welcome page in one of two layouts, picked from feature flags, and logs its load once
 * the first frame is done. The standard layout runs a single animation controller, whose value
 * welcomeEntranceBand turns into a staggered progress for the header, the logo and the action
 * area. Screen height and text scale decide the logo size, the gap at the top and whether the
 * subtitle may be cut. Titles mark their coloured parts with double asterisks, which
 * splitGradientRuns separates and GradientRunText paints with the brand gradient. The legal line
 * keeps its tap handlers in its state, so they survive rebuilds and are released with it.
 */
#include "tess/app/features/auth/views/welcome_page.hpp"

#include <algorithm>
#include "tess/runtime/regex.hpp"

#include <nlohmann/json.hpp>
#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/auth_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/app/shared/widgets/web_view_bottom_sheet.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/render_view.hpp>
#include <tess/toolkit/scroll.hpp>

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/app/ui_kit/theme/theme_provider.hpp>

#include "auth_views_support.hpp"
#include "tess/app/features/auth/views/sign_in_actions.hpp"
#include "tess/app/features/auth/views/sign_in_port.hpp"

namespace tess::app {

using namespace tess::ui;

// Onboarding before sign-in wins over the variant: with both arguments true the result is still
// the standard layout.
WelcomeLayout chooseWelcomeLayout(bool onboardingBeforeAuthEnabled, bool singlePageVariant) {
  if (onboardingBeforeAuthEnabled) return WelcomeLayout::standard;
  return singlePageVariant ? WelcomeLayout::singlePage : WelcomeLayout::standard;
}

// The standard layout passes the height divided by the text scale. A height of 844 gives 96 at
// scale 1, but at scale 1.3 it counts as about 649 and gives 72. Exactly 700 still gets the larger
// logo.
double welcomeLogoSize(double availableHeight) { return availableHeight >= 700 ? 96 : 72; }

// Compares 16-point text after scaling with a limit of 18.4 points. A scale of exactly 1.15 still
// counts as normal, while 1.2 gives 19.2 and counts as large.
bool isLargeTextScale(double textScale) { return 16.0 * textScale > 16.0 * 1.15; }

// Maps the controller value `t` (0 to 1 over 410 ms) to the eased progress of one band. Bands
// start 80 ms apart and run 250 ms: band 1 covers 80 to 330 ms, so at t = 0.5, or 205 ms, it is
// halfway before easing. Band 2 ends exactly at 410 ms; a band 3 would need 490 ms and could not
// finish unless the total grew.
double welcomeEntranceBand(int band, double t) {
  constexpr double total = 410;
  const double start = 80.0 * band / total;
  const double end = (80.0 * band + 250.0) / total;
  const double local = std::clamp((t - start) / (end - start), 0.0, 1.0);
  return Curves::easeOutCubic.transform(local);
}

// Splits a text into plain and gradient runs and drops the markers: "Hi **you**!" becomes "Hi "
// plain, "you" gradient and "!" plain. An unpaired marker stays in the plain text, and an empty
// text gives no runs.
std::vector<GradientRun> splitGradientRuns(const std::string& text) {
  // The lazy group ends at the nearest closing marker; a greedy one would join "**a** b **c**"
  // into a single run. Being static, the pattern is built once.
  static const std::regex pattern(R"(\*\*(.*?)\*\*)");
  std::vector<GradientRun> runs;
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const auto pos = static_cast<std::size_t>(m.position(0));
    // Skips the empty plain run that would otherwise appear at the start of the text or between
    // two adjacent marked parts.
    if (pos > last) runs.push_back({text.substr(last, pos - last), false});
    runs.push_back({m[1].str(), true});
    // Moves past the whole match, closing marker included, so that the markers do not turn up in
    // the next plain run.
    last = pos + static_cast<std::size_t>(m.length(0));
  }
  if (last < text.size()) runs.push_back({text.substr(last), false});
  return runs;
}

namespace {

// Counts as on for a JSON true and nothing else: a missing key, the number 1 or the string "true"
// all mean off. The key is checked first because reading an absent one from a const object is not
// allowed.
bool onboardingBeforeAuthOn(const nlohmann::json& payload) {
  return payload.is_object() && payload.contains("enabled") && payload["enabled"] == true;
}

// Logs the welcome-load event after the first frame of a layout.
void logLoadAfterFirstFrame(BuildContext& context, std::string variant) {
  std::shared_ptr<SignInPort> port;
  try {
    port = signInPort(context);
  } catch (const std::exception&) {
    // Without a port the load goes unlogged, and the page still appears.
    return;
  }
  // Holds the port itself rather than the context, so the callback does not depend on the view
  // still being mounted when the frame ends.
  auto log = [port, variant = std::move(variant)](Duration) { port->logEvent(AuthEvents::welcomePageLoad(variant)); };
  if (auto* binding = WidgetsBinding::maybeInstance()) {
    binding->addPostFrameCallback(log);
  } else {
    // With no binding there is no frame to wait for, so the event is logged right away.
    log(Duration::zero());
  }
}

}  // namespace

WidgetPtr WelcomePage::build(BuildContext&, WidgetRef& ref) const {
  const bool onboardingFirst = onboardingBeforeAuthOn(watchFlag(ref, AppFlags::onboardingBeforeAuthStore));
  // With onboarding on, the variant flag is not looked up at all.
  const bool singlePage = !onboardingFirst && watchFlag(ref, AppFlags::welcomePageVariant) == WelcomePageVariant::singlePage;
  if (chooseWelcomeLayout(onboardingFirst, singlePage) == WelcomeLayout::singlePage) return WelcomeSinglePageView();
  return LoginView();
}

// ---------------------------------------------------------------------------------------------
// Standard layout

namespace {

class LoginViewState : public State<LoginView> {
 public:
  void initState() override { logLoadAfterFirstFrame(context(), "control"); }

  // May run again when something the view depends on changes, such as the media query; `started_`
  // keeps the entrance from playing twice.
  void didChangeDependencies() override {
    if (started_) return;
    started_ = true;
    const auto* mq = MediaQuery::maybeOf(context());
    if (mq && mq->disableAnimations) {
      // With animations turned off, the bands are put at their final place at once.
      entrance_.setValue(1);
    } else {
      entrance_.forward().ignore();
    }
  }

  void dispose() override { entrance_.dispose(); }

  WidgetPtr build(BuildContext& context) override {
    const auto* mq = MediaQuery::maybeOf(context);
    // Without a MediaQuery the height is taken as 844, which leaves a minimum content height of
    // 763.
    const double height = mq ? mq->size.height : 844;
    // The scrolled content is at least as tall as the screen inside its safe area.
    const double minHeight = mq ? std::max(0.0, height - mq->padding.top - mq->padding.bottom) : height - 81;
    const double textScale = mq ? mq->textScaleFactor : 1;
    // Larger text leaves less room: the logo is chosen by the height left in text-scaled points.
    const double logo = welcomeLogoSize(height / std::max(1.0, textScale));
    // Up to a scale of 1.15 the subtitle is limited to four lines and the top gap is 24. Above it
    // the subtitle is shown in full, the gap shrinks to 4 and the page scrolls if it has to.
    const bool clamp = !isLargeTextScale(textScale);
    const auto& p = authPalette(context);
    // Runs again as the controller moves; the sizes captured here are worked out once per build,
    // and just the band progress changes between frames.
    return AnimatedBuilder(&entrance_, [this, logo, clamp, minHeight, &p](BuildContext&, const WidgetPtr&) -> WidgetPtr {
      const double t = entrance_.value();
      WidgetPtr column = Column(
          {.crossAxisAlignment = CrossAxisAlignment::stretch,
           .children = {
               // With large text the page needs every point: a smaller gap above the header.
               SizedBox({.height = clamp ? 24.0 : 4.0}),
               EntranceBand(welcomeEntranceBand(0, t), WelcomeHeader(clamp)),
               Spacer(),
               // The logo keeps a gap to the texts also when the page is full and the spacers are gone.
               EntranceBand(welcomeEntranceBand(1, t),
                            Padding(EdgeInsets::symmetric(0, 12), Center(LumetLogoTile(logo)))),
               Spacer(),
               EntranceBand(welcomeEntranceBand(2, t),
                            Column({.mainAxisSize = MainAxisSize::min,
                                    .crossAxisAlignment = CrossAxisAlignment::stretch,
                                    .spacing = 16,
                                    .children = {LoginActionArea(), WelcomeLegalLine()}})),
               SizedBox({.height = 16}),
           }});
      // The minimum height lets the spacers spread the content over a tall screen, while the
      // scroll view takes over when the content is taller. Past a width of 432 the column stops
      // growing and stays centred.
      return Container(
          {.color = p.background,
           .child = SafeArea({.child = Center(Container(
                                  {.maxWidth = 432,
                                   .child = SingleChildScrollView(Container(
                                       {.padding = EdgeInsets::symmetric(24, 0), .minHeight = minHeight,
                                        .child = column}))}))})});
    });
  }

 private:
  // Has to match the total in welcomeEntranceBand. With another duration the 80 ms steps and 250
  // ms runs would stretch or shrink in proportion.
  AnimationController entrance_{AnimationController::Args{.duration = std::chrono::milliseconds(410)}};
  bool started_ = false;
};

// Unlike the standard layout this one neither scrolls nor animates in: two spacers share the free
// height around the hero, and the buttons end 32 points above the bottom of the safe area.
class WelcomeSinglePageViewState : public ConsumerState<WelcomeSinglePageView> {
 public:
  void initState() override { logLoadAfterFirstFrame(context(), "single_page"); }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const bool thirdParty = watchFlag(ref(), AppFlags::thirdPartyAuthStore);
    const auto& p = authPalette(context);
    return Container({.color = p.background,
                      .child = SafeArea({.child = Padding(EdgeInsets::symmetric(24, 0),
                                                          Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                  .children = {Spacer(), WelcomeHeroSection(), Spacer(),
                                                                               AuthButtonsWidget(thirdParty),
                                                                               SizedBox({.height = 32})}}))})});
  }
};

}  // namespace

std::unique_ptr<StateBase> LoginView::createState() const { return std::make_unique<LoginViewState>(); }

std::unique_ptr<StateBase> WelcomeSinglePageView::createState() const {
  return std::make_unique<WelcomeSinglePageViewState>();
}

// ---------------------------------------------------------------------------------------------
// Parts

WidgetPtr WelcomeHeroSection::build(BuildContext& context) const {
  const auto& l = authL10n(context);
  const auto& p = authPalette(context);
  // Shared by both title lines and left without a colour. The first line merges in the text
  // colour; the second is wrapped in markers, so all of it becomes a gradient run.
  const TextStyle title{.fontSize = 34, .fontWeight = FontWeight::w700, .height = 1.15};
  return Column(
      {.mainAxisSize = MainAxisSize::min,
       .children = {
           Text(l.auth_welcome_heroTitle(), {.style = title.merge(TextStyle{.color = p.textPrimary}),
                                             .textAlign = TextAlign::center}),
           GradientRunText("**" + l.auth_welcome_heroTitleAccentAlt() + "**", title),
           SizedBox({.height = 32}),
           Container({.decoration = BoxDecoration{.borderRadius = BorderRadius::circular(28),
                                                  .boxShadow = {BoxShadow{.color = p.accent.withOpacity(0.35),
                                                                          .blur = 64, .spread = 8}}},
                      .width = 120, .height = 120,
                      .child = Image::asset(kWelcomeLogoAsset, {.width = 120, .height = 120,
                                                                 .borderRadius = BorderRadius::circular(28)})}),
       }});
}

WidgetPtr WelcomeHeader::build(BuildContext& context) const {
  const auto& l = authL10n(context);
  const auto& p = authPalette(context);
  TextArgs subtitle{.style = TextStyle{.fontSize = 16, .color = p.textSecondary, .height = 1.35},
                    .textAlign = TextAlign::center};
  // With large text the limit is left out, so no part of the subtitle is hidden behind an
  // ellipsis.
  if (clampSubtitle) {
    subtitle.maxLines = 4;
    subtitle.overflow = TextOverflow::ellipsis;
  }
  // The 34-point title grows no further than 1.15 times: past that a longer translation takes a
  // third line and pushes the page off the screen.
  WidgetPtr title = GradientRunText(l.auth_welcome_title(), TextStyle{.fontSize = 34, .fontWeight = FontWeight::w700,
                                                                      .color = p.textPrimary, .height = 1.15});
  // Wraps the title alone, so the subtitle keeps the user's full scale. At scale 2 the title is
  // drawn at about 39 points instead of 68.
  if (const auto* mq = MediaQuery::maybeOf(context); mq && mq->textScaleFactor > 1.15) {
    MediaQueryData data = *mq;
    data.textScaleFactor = 1.15;
    title = MediaQuery(data, title);
  }
  return Column({.mainAxisSize = MainAxisSize::min,
                 .spacing = 12,
                 .children = {title,
                              Text(l.auth_welcome_subtitle(), subtitle)}});
}

namespace {
// The brand gradient of the design theme in effect (the variant of the toolkit theme's brightness
// when no ThemeProvider is above).
Gradient brandGradient(BuildContext& context) {
  // The provider is looked for first, so the design theme's colours are asked for just when one is
  // above; otherwise the brightness picks the dark or light scheme.
  if (context.getInheritedWidgetOfExactType<ThemeProvider>()) return color(context).gradientFillPrimary();
  const bool dark = Theme::of(context).brightness == Brightness::dark;
  return (dark ? AppThemeColorScheme::dark() : AppThemeColorScheme::light()).gradientFillPrimary();
}
}  // namespace

WidgetPtr GradientRunText::build(BuildContext& context) const {
  const Gradient brand = brandGradient(context);
  TextSpan root;
  // Plain runs keep the given style, colour included; gradient runs get the same style with the
  // brand gradient added, so size and weight match along the line.
  for (const auto& run : splitGradientRuns(text))
    root.children.push_back(TextSpan{.text = run.text, .style = run.gradient ? withGradient(style, brand) : style,
                                     .children = {}});
  return Text::rich(std::move(root), {.style = style, .textAlign = TextAlign::center});
}

WidgetPtr LumetLogoTile::build(BuildContext& context) const {
  const auto& p = authPalette(context);
  // The corner grows with the tile: about 23 points at size 96 and 17 at 72. Box and image share
  // it, so the shadow follows the picture's edge.
  const double radius = size * 0.24;
  return Container({.decoration = BoxDecoration{.borderRadius = BorderRadius::circular(radius),
                                                .boxShadow = {BoxShadow{.color = p.accent.withOpacity(0.28),
                                                                        .dy = 6, .blur = 28}}},
                    .width = size, .height = size,
                    .child = Image::asset(kWelcomeLogoAsset, {.width = size, .height = size,
                                                               .borderRadius = BorderRadius::circular(radius)})});
}

// The wrappers stay when the band has arrived: changing the tree's shape would rebuild the
// band's content and lose its state (a sign-in waiting on an open dialog among it).
WidgetPtr EntranceBand::build(BuildContext&) const {
  // At 0 the child is invisible and 20 points to the right, at 0.5 half opaque and 10 points away,
  // at 1 in place. Clamping keeps the opacity within its range whatever the caller passes.
  const double p = std::clamp(progress, 0.0, 1.0);
  return Opacity(p, Transform::translate(Offset{20 * (1 - p), 0}, child));
}

namespace {

class WelcomeLegalLineState : public ConsumerState<WelcomeLegalLine> {
 public:
  // The checks cover a state that goes away before its first build, when the recognizers do not
  // exist yet.
  void dispose() override {
    if (privacy_) privacy_->dispose();
    if (terms_) terms_->dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = authL10n(context);
    const auto& p = authPalette(context);
    const TextStyle plain{.fontSize = 13, .color = p.textSecondary, .height = 1.4};
    const TextStyle link{.color = p.accent, .decoration = TextDecoration::underline};
    // The handlers stay; the titles follow the interface language of the latest build.
    *privacyTitle_ = l.settings_privacy();
    *termsTitle_ = l.settings_terms();
    // Made once, in the first build. The handler holds the shared title string, not a copy of its
    // text, so the assignment above reaches the existing recognizer and a language change needs no
    // new one.
    if (!privacy_) privacy_ = std::make_shared<TapGestureRecognizer>(open(privacyTitle_, kPrivacyPath));
    if (!terms_) terms_ = std::make_shared<TapGestureRecognizer>(open(termsTitle_, kTermsPath));
    // The root span carries the plain style. The links set just colour and underline, and the
    // joining word has no style of its own, so size and line height come from the root.
    TextSpan line{.text = l.auth_welcome_disclaimerPrefix(), .style = plain, .children = {}};
    line.children.push_back(
        TextSpan{.text = l.auth_welcome_privacyPolicy(), .style = link, .children = {}, .recognizer = privacy_});
    line.children.push_back(TextSpan{.text = " " + l.auth_welcome_and() + " ", .style = std::nullopt, .children = {}});
    line.children.push_back(
        TextSpan{.text = l.auth_welcome_termsOfService(), .style = link, .children = {}, .recognizer = terms_});
    return Text::rich(std::move(line), {.key = ValueKey("welcome_legal_line"), .style = plain,
                                        .textAlign = TextAlign::center});
  }

 private:
  // The handlers belong to this state and go with it, so they may reach its context.
  std::function<void()> open(std::shared_ptr<const std::string> title, const char* path) {
    auto port = ref().read(signInPortProvider);
    // The title and the website base are read at the tap, while the port is the one found when the
    // handler was made.
    return [this, port, title = std::move(title), path] {
      port->selectionHaptic();
      WebViewBottomSheet::show(context(), *title, port->websiteBase() + path).ignore();
    };
  }

  // Created with the state, so they can be written through before a recognizer exists.
  std::shared_ptr<std::string> privacyTitle_ = std::make_shared<std::string>();
  std::shared_ptr<std::string> termsTitle_ = std::make_shared<std::string>();

  // Shared with the text spans of the latest build, but disposed here and nowhere else in this
  // class.
  std::shared_ptr<TapGestureRecognizer> privacy_;
  std::shared_ptr<TapGestureRecognizer> terms_;
};

}  // namespace

std::unique_ptr<StateBase> WelcomeLegalLine::createState() const { return std::make_unique<WelcomeLegalLineState>(); }

}  // namespace tess::app

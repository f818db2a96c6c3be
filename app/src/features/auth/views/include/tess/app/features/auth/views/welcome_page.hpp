#pragma once
// The first screen of a signed-out user: greeting, logo, sign-in controls and the legal line, in
// the standard layout or the single-page variant chosen by the remote flags.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

enum class WelcomeLayout { standard, singlePage };

// "onboarding_before_auth_store" enabled wins; else "welcome_page_variant" single_page; else standard.
WelcomeLayout chooseWelcomeLayout(bool onboardingBeforeAuthEnabled, bool singlePageVariant);
// 96 points when the screen offers at least 700 points of height, else 72.
double welcomeLogoSize(double availableHeight);
// Large text: a 16-point text scaled by more than 1.15 (the subtitle is then not clamped).
bool isLargeTextScale(double textScale);
// Progress (0..1) of entrance band `band` (0, 1, 2) at `t` (0..1) of the 410 ms entrance,
// eased out (cubic).
double welcomeEntranceBand(int band, double t);

inline constexpr const char* kWelcomeLogoAsset = "assets/app_icons/welcome_page_logo_v2.png";
inline constexpr const char* kPrivacyPath = "/privacy?embed=1";
inline constexpr const char* kTermsPath = "/terms?embed=1";

struct GradientRun {
  std::string text;
  bool gradient = false;
  bool operator==(const GradientRun&) const = default;
};
// Splits on "**…**" (non-greedy): captured texts are gradient runs, the rest plain runs.
std::vector<GradientRun> splitGradientRuns(const std::string& text);

class WelcomePage : public tess::ui::ConsumerWidget {
 public:
  WelcomePage() = default;
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context, tess::ui::WidgetRef& ref) const override;
};

// The standard layout.
class LoginView : public tess::ui::StatefulWidget {
 public:
  LoginView() = default;
  std::unique_ptr<tess::ui::StateBase> createState() const override;
};

class WelcomeSinglePageView : public tess::ui::StatefulWidget {
 public:
  WelcomeSinglePageView() = default;
  std::unique_ptr<tess::ui::StateBase> createState() const override;
};

class WelcomeHeroSection : public tess::ui::StatelessWidget {
 public:
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context) const override;
};

class WelcomeHeader : public tess::ui::StatelessWidget {
 public:
  explicit WelcomeHeader(bool clampSubtitle) : clampSubtitle(clampSubtitle) {}
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context) const override;
  bool clampSubtitle;
};

// Centred text whose "**…**" runs are filled with the theme's brand gradient (the markers dropped).
class GradientRunText : public tess::ui::StatelessWidget {
 public:
  GradientRunText(std::string text, tess::ui::TextStyle style) : text(std::move(text)), style(std::move(style)) {}
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context) const override;
  std::string text;
  tess::ui::TextStyle style;
};

class LumetLogoTile : public tess::ui::StatelessWidget {
 public:
  explicit LumetLogoTile(double size) : size(size) {}
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context) const override;
  double size;
};

// Fades in and slides from 20 points to its place as `progress` goes from 0 to 1.
class EntranceBand : public tess::ui::StatelessWidget {
 public:
  EntranceBand(double progress, tess::ui::WidgetPtr child) : progress(progress), child(std::move(child)) {}
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context) const override;
  double progress;
  tess::ui::WidgetPtr child;
};

// One centred paragraph with the privacy and terms links; a tap on a link opens its page in the
// web-view sheet. The two tap handlers live as long as the line.
class WelcomeLegalLine : public tess::ui::StatefulWidget {
 public:
  WelcomeLegalLine() = default;
  std::unique_ptr<tess::ui::StateBase> createState() const override;
};

}  // namespace tess::app

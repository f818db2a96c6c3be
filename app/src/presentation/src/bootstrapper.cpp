/*
 * Decides what the user sees from launch until the app is ready: a splash with a percentage while
 * initialization runs, a restart screen when it fails, and the wrapped child once it is done. The
 * bootstrapper watches both the outcome and the progress, so a change of either rebuilds it and
 * hands the new progress to the splash, whose state animates from the value on screen to the new
 * one. A failure is recorded once per exception object, remembered in the provider container
 * because widgets are rebuilt, and the error screen's button leads back to the initialization
 * notifier's retry. The splash is wrapped in the shell theme and the interface language; the error
 * screen brings its own frame.
 */
#include "tess/app/presentation/bootstrapper.hpp"
#include "tess/runtime/zone.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tess/app/application/app_initialization.hpp"
#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/detail/protips.hpp"
#include "tess/app/presentation/app_frame.hpp"
#include "tess/app/presentation/shell_theme.hpp"
#include "tess/app/presentation/shell_widgets.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {


// Gives the local wall-clock time with six fraction digits and no zone suffix, so a reader of the
// stamp cannot tell the offset from the text alone.
std::string localIsoNow() {
  auto now = Clock::current().nowLocal();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  // Subtracting the whole seconds leaves just the fraction, 0 to 999999 for times after the epoch,
  // which put_time cannot print itself.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);  // nowLocal() already carries the local offset
  std::ostringstream out;
  // The width set by setw holds for the next value only, so it has to stand right before the
  // microseconds. With the zero fill 1234 is written as 001234; without it the fraction would read
  // as .1234, a different time.
  out << std::put_time(&tm, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(6) << std::setfill('0') << micros;
  return out.str();
}

// Tests loading, then error, then data, in the same order as AppBootstrapper::build, so the logged
// name agrees with the branch that build takes.
const char* outcomeName(const AsyncValue<void>& v) {
  if (v.isLoading()) return "AsyncLoading<void>()";
  if (v.hasError()) return "AsyncError<void>";
  return "AsyncData<void>()";
}

// The failure last reported by the bootstrapper: a rebuild in the same failed state does not
// report it again (a new failure, after a restart, is reported).
const Provider<std::shared_ptr<std::exception_ptr>> lastReportedFailureProvider(
    [](Ref&) { return std::make_shared<std::exception_ptr>(); }, {.name = "lastReportedFailureProvider"});

}  // namespace

// Rounds down, so "100%" appears only when the work is really complete: 0.999 gives "99%". The
// small addend makes up for binary fractions: 0.29 * 100 comes out as 28.999999999999996, which
// would be floored to 28, and with the addend it becomes 29.
std::string splashPercentText(double value) {
  return std::to_string(static_cast<int>(std::floor(value * 100 + 1e-9))) + "%";
}

// Puts the theme and the language around the splash, since it is shown in place of the child.
// Watching the locale provider ties the bootstrapper to it, so a language change during start-up
// redraws the splash. Without a MediaQuery above, the light theme is taken.
WidgetPtr splashFrame(BuildContext& context, WidgetRef& ref, WidgetPtr splash) {
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  bool dark = mq && mq->platformBrightness == Brightness::dark;
  const ShellTheme& theme = dark ? shellDarkTheme() : shellLightTheme();
  const LocaleTag interfaceLocale = ref.watch(localeNotifierProvider).appLocale;
  return withAppTheme(theme, withInterfaceLocale(interfaceLocale, std::move(splash)));
}

// Both providers are watched before the first return, so the dependency on each stays in place
// whichever branch is taken.
WidgetPtr AppBootstrapper::build(BuildContext& context, WidgetRef& ref) const {
  const AsyncValue<void>& outcome = ref.watch(appInitializationProvider);
  double progress = ref.watch(appInitializationProgressProvider);
  devLog(std::string("AppBootstrapper: initialization state: ") + outcomeName(outcome), "AppBootstrapper");
  if (outcome.isLoading()) return splashFrame(context, ref, SplashView(progress));
  if (outcome.hasError()) {
    auto lastReported = ref.read(lastReportedFailureProvider);
    // Equality of exception pointers compares the exception object, not its type or text. Two
    // attempts that fail with the same message are therefore both reported, while a rebuild with
    // the same object is not. The stored pointer starts out null, which differs from any real
    // failure, so the first one gets through.
    if (*lastReported != outcome.error()) {
      *lastReported = outcome.error();
      recordError(outcome.error(), outcome.stackTrace(), std::string("App initialization failed - showing error screen to user"),
                nlohmann::ordered_json{{"fatal", true},
                                       {"user_facing_error", true},
                                       {"initialization_stage", "app_bootstrapper"},
                                       {"timestamp", localIsoNow()}});
    }
    // The callback runs on a later tap, after this build call has returned, so it holds the
    // container's address rather than the ref parameter. The container has to outlive the error
    // screen.
    ProviderContainer* container = &ref.container();
    return InitializationErrorScreen(outcome.error(), outcome.stackTrace(), [container] {
      container->read(appInitializationProvider.notifier()).retry();
    });
  }
  // The child is returned bare: the theme and locale wrappers of splashFrame apply to the splash
  // alone.
  return child;
}

// ---- splash ----

namespace {

// Holds the two things that move on the splash: the bar's way from from_ to to_, driven by the
// controller, and the switch to the tip card after the delay. Its callbacks carry a weak pointer
// to alive_ next to this, and test it before they touch any member.
class SplashViewState : public State<SplashView> {
 public:
  void initState() override {
    // The timer and the animation may call back late. expired() is tested before mounted() because
    // mounted() already reads this object, which may be gone by then.
    std::weak_ptr<bool> alive = alive_;
    tipTimer_ = Timer::run(std::chrono::seconds(3), [this, alive] {
      if (alive.expired() || !mounted()) return;
      setState([this] { tipVisible_ = true; });
    });
    controller_ = std::make_unique<AnimationController>(AnimationController::Args{.duration = std::chrono::milliseconds(600)});
    // The state change is empty on purpose: the shown value is computed from the controller during
    // build, so each tick needs nothing but a redraw.
    listener_ = controller_->addListener([this, alive] {
      if (!alive.expired() && mounted()) setState([] {});
    });
    double p = widget().progress;
    // A splash that starts out complete shows a full bar at once. Equal ends make shown() return
    // 1.0 without the controller, which is not started. Any other start runs up from zero, for
    // instance from 0 to 0.4 within 600 ms.
    if (p == 1.0) {
      from_ = to_ = 1.0;
    } else {
      from_ = 0.0;
      to_ = p;
      controller_->forward().ignore();
    }
  }
  // Starts a new run from the value now on screen, so the bar does not jump when progress arrives
  // in mid-animation.
  void didUpdate(const SplashView& old) override {
    if (old.progress == widget().progress) return;
    // Has to come before to_ changes, because shown() uses the old pair. Halfway through a run
    // from 0 to 0.4 it yields 0.2, and the next run goes from 0.2 to the new target, say 0.8. With
    // to_ set first it would yield 0.4, a visible jump.
    from_ = shown();
    to_ = widget().progress;
    // Restarting at 0.0 matters: a controller left at its end would show the new target at once.
    controller_->forward(0.0).ignore();
  }
  // The alive marker goes first, so a callback arriving during the teardown returns at its first
  // test. The listener is removed while the controller still exists, and only then is the
  // controller disposed.
  void dispose() override {
    alive_.reset();
    tipTimer_.cancel();
    controller_->removeListener(listener_);
    controller_->dispose();
  }
  // Eases between the two ends by the controller's position. Equal ends return early, which also
  // covers a start at 1.0, where the controller was never run.
  double shown() const {
    if (from_ == to_) return to_;
    return from_ + (to_ - from_) * Curves::easeInOut.transform(controller_->value());
  }

  WidgetPtr build(BuildContext& context) override {
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    bool dark = mq && mq->platformBrightness == Brightness::dark;
    const ShellTheme& theme = dark ? shellDarkTheme() : shellLightTheme();
    // Without a MediaQuery the width falls back to 390, which makes the bar's column 390 * 0.6 =
    // 234 wide.
    double width = mq ? mq->size.width : 390;
    double value = shown();
    std::vector<Color> faded;
    // Keeps the red, green and blue bits and replaces the alpha byte: 0.15 * 255 is 38.25, cut to
    // 38. The colour's own alpha is discarded, not multiplied.
    for (Color c : theme.gradient) faded.push_back(Color((c.value & 0x00FFFFFF) | (std::uint32_t(0.15 * 255) << 24)));
    // A gradient needs two colours to run between. A theme with none or one gets a transparent
    // pair, so this layer draws nothing.
    if (faded.size() < 2) faded = {Colors::transparent, Colors::transparent};
    // The same masking for the unfilled part of the bar, with an alpha of 0.2 * 255 = 51.
    Color track((theme.accent.value & 0x00FFFFFF) | (std::uint32_t(0.2 * 255) << 24));
    // A start-up that takes longer than 3 s shows the tip card (it draws nothing while it has no tips).
    WidgetPtr tip = tipVisible_ ? WidgetPtr(Padding(EdgeInsets::symmetric(16, 0), ProtipCard::startUp()))
                                : WidgetPtr(SizedBox::shrink());
    // The bar spans its box, 10 high with round ends.
    WidgetPtr bar = SizedBox(
        {.width = std::numeric_limits<double>::infinity(),
         .child = ClipRRect(BorderRadius::circular(10),
                            SizedBox({.height = 10,
                                      .child = LinearProgressIndicator({.value = value,
                                                                        .color = theme.accent,
                                                                        .backgroundColor = track,
                                                                        .strokeWidth = 10})}))});
    // Later children of the stack paint over earlier ones: the splash gradient, the faded
    // gradient, the picture with the bar, then the tip. The tip is positioned on its own at the
    // bottom, so its arrival does not shift the centred column.
    return Container(
        {.color = theme.background,
         .child = Stack({.fit = StackFit::expand,
                         .children = {
                             Positioned::fill(Container({.decoration = BoxDecoration{.gradient = theme.gradientSplash}})),
                             Positioned::fill(Container({.decoration = BoxDecoration{.gradient = Gradient::linear(
                                                                                         faded, Alignment::bottomLeft(),
                                                                                         Alignment::topRight())}})),
                             Center(Column({.mainAxisSize = MainAxisSize::min,
                                            .children = {
                                                Image::asset(dark ? "assets/images/app/app_loading_indigo.png"
                                                                  : "assets/images/app/app_loading_white.png",
                                                             {.width = 200, .fit = BoxFit::contain}),
                                                SizedBox({.height = 4}),
                                                SizedBox({.width = width * 0.6,
                                                          .child = Column({.children = {
                                                                               bar,
                                                                               SizedBox({.height = 8}),
                                                                               Text(splashPercentText(value),
                                                                                    {.style = TextStyle{.color = theme.text}}),
                                                                           }})}),
                                            }})),
                             Positioned({.left = 0,
                                         .right = 0,
                                         .bottom = 24,
                                         .child = SafeArea({.top = false,
                                                            .child = AnimatedSwitcher(std::chrono::milliseconds(400), tip,
                                                                                      Curves::easeOut)})}),
                         }})});
  }

  bool tipVisible() const { return tipVisible_; }

 private:
  // The only strong reference. Nobody reads the bool; what counts is whether the object still
  // exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Timer tipTimer_;
  std::unique_ptr<AnimationController> controller_;
  // The handle from addListener, needed to take that same listener off again in dispose.
  int listener_ = 0;
  // Ends of the current run in progress units, 0 to 1. Equal values mean there is no movement.
  double from_ = 0, to_ = 0;
  // Goes from false to true once and is not set back, so the tip stays until the splash is gone.
  bool tipVisible_ = false;
};

}  // namespace

std::unique_ptr<StateBase> SplashView::createState() const { return std::make_unique<SplashViewState>(); }

// ---- error screen ----

// The error screen's own frame follows the system's light or dark mode with plain default themes
// (not the app's theme, which may be what failed to come up).
static ThemeData initializationErrorTheme(Brightness brightness) {
  // The light case is the toolkit's default theme unchanged; just the dark one needs its colours
  // spelled out.
  if (brightness != Brightness::dark) return ThemeData{};
  return ThemeData{.brightness = Brightness::dark,
                   .primaryColor = Color(0xFF90CAF9),
                   .scaffoldBackgroundColor = Color(0xFF121212),
                   .cardColor = Color(0xFF1E1E1E),
                   .dividerColor = Color(0x3DFFFFFF),
                   .textColor = Colors::white};
}

// Logs on every rebuild, unlike the bootstrapper's error record, which is made once per failure.
WidgetPtr InitializationErrorScreen::build(BuildContext& context) const {
  devLog("Initialization Error: " + exceptionMessage(error), "InitializationError");
  // A copy, so the button's callback holds the retry function itself and does not depend on this
  // widget object after build. It may be empty, which the callback tests.
  auto onRetry = retry;
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  const ThemeData theme = initializationErrorTheme(mq ? mq->platformBrightness : Brightness::light);
  const Color text = theme.textColor;
  const Color background = theme.scaffoldBackgroundColor;
  // The given context lies above the Theme returned here, so a lookup through it would not find
  // these colours. They are taken from the local value and set on each text directly.
  return Theme(theme,
               Container({.key = ValueKey("initialization_error_screen"),
                          .color = background,
                          .child = Center(Column({.mainAxisSize = MainAxisSize::min,
                                                  .spacing = 12,
                                                  .children = {
                                                      Icon(shell_icons::clockwiseArrow(), {.size = 72, .color = Color(0xFF4B3FD8)}),
                                                      Text("Something went wrong",
                                                           {.style = TextStyle{.fontSize = 22, .fontWeight = FontWeight::w700, .color = text},
                                                            .textAlign = TextAlign::center}),
                                                      Text("Click to restart your app",
                                                           {.style = TextStyle{.color = text}, .textAlign = TextAlign::center}),
                                                      ShellFilledButton("Restart App", [onRetry] { if (onRetry) onRetry(); },
                                                                        shell_icons::counterClockwiseArrow()),
                                                  }}))}));
}

}  // namespace tess::app

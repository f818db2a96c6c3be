/*
 * Assembles the frame around the router's current page: locale, text scale, theme, update prompts,
 * offline banner, app banners and recording and tool notices. App::build watches the router, theme
 * mode, interface locale and dark-mode flag, picks one of two shell themes and nests the layers
 * from the page outwards. The order of nesting matters, because an inner layer reads its texts,
 * colours and metrics from the layers outside it. The offline banner and the update prompts watch
 * their own providers, so they can change without a new pass through App::build. State that must
 * outlast a rebuild, such as the last status-bar content sent, sits in shared pointers held by
 * providers.
 */
#include "tess/app/features/recording/views/recording_views.hpp"
#include "tess/app/presentation/app_frame.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/app/presentation/home/home_page.hpp"

#include <algorithm>
#include <limits>

#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/application/update_prompts.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/network/connectivity.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/presentation/app_router.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/shared/widgets/force_update_dialog.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/settings/haptics_controller.hpp"
#include "tess/app/ui_kit/theme/app_icons.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/ui_kit/theme/design_units.hpp"
#include "tess/app/ui_kit/theme/lumet_text_styles.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/app/presentation/shell_texts.hpp"
#include "tess/app/presentation/shell_theme.hpp"
#include "tess/app/presentation/shell_widgets.hpp"
#include "tess/runtime/event_loop.hpp"
#include <nlohmann/json.hpp>

#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/input.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/toolkit/node.hpp"
#include "tess/toolkit/router.hpp"

namespace tess::app {

using namespace tess::ui;
namespace nb = neighbours;

namespace {

// The interface locales as the toolkit's locales, in their order.
const std::vector<Locale>& frameSupportedLocales() {
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  // frameLocale resolves against this list, and the catalogue delegate takes its languages from
  // it.
  static const std::vector<Locale> locales = [] {
    std::vector<Locale> out;
    for (const LocaleTag& tag : supportedAppLocales()) out.push_back(Locale{tag.languageCode(), tag.countryCode()});
    return out;
  }();
  return locales;
}

}  // namespace

// Resolves a preference list of one entry against the supported locales, so the frame gets a
// locale that the catalogue delegate below also covers.
Locale frameLocale(const LocaleTag& interfaceLocale) {
  return resolveLocale({Locale{interfaceLocale.languageCode(), interfaceLocale.countryCode()}}, frameSupportedLocales());
}

// Caps large scales and leaves small ones alone: 2.0 becomes 1.3, while 1.0 and 0.85 pass
// unchanged.
double clampedTextScale(double deviceScale) { return std::min(deviceScale, 1.3); }

// With the flag off the stored choice is ignored: "dark" or "system" gives "light". With it on the
// choice passes through, and "system" is left for App::build to resolve against the device.
std::string effectiveThemeMode(const std::string& userMode, bool darkModeStore) {
  return darkModeStore ? userMode : std::string("light");
}

namespace {

// Whether the shared-media subscription of the first frame was made (once per container).
const Provider<std::shared_ptr<bool>> sharedMediaListenedProvider([](Ref&) { return std::make_shared<bool>(false); },
                                                                  {.name = "sharedMediaListenedProvider"});

// The status-bar content last told to the device (once per container).
const Provider<std::shared_ptr<std::optional<Brightness>>> statusBarContentSentProvider(
    [](Ref&) { return std::make_shared<std::optional<Brightness>>(); }, {.name = "statusBarContentSentProvider"});

// The device draws its status bar (clock, battery) over the app: its content follows the app's
// theme, which may differ from the device's own appearance. Told only when it changes.
void tellStatusBarContent(WidgetRef& ref, bool dark) {
  // The content brightness comes from the theme's app bar settings, not from `dark` itself, so a
  // theme may choose either one for its bar.
  const Brightness content = AppTheme::forBrightness(dark ? Brightness::dark : Brightness::light).settings().appBar.statusBarContent;
  // The provider hands out the same shared pointer on later builds. Writing through it keeps the
  // value between builds without notifying a watcher, which would start another build.
  auto sent = ref.read(statusBarContentSentProvider);
  // The optional starts empty, and an empty optional equals no brightness, so the first call gets
  // through whatever the theme is.
  if (*sent == content) return;
  *sent = content;
  static const MethodChannel channel("tessivane/system_chrome");
  // Best effort: a device that draws no status bar is not an error.
  channel.invokeMethod("setStatusBarStyle", {{"content", content == Brightness::light ? "light" : "dark"}}).ignore();
}

// The message catalogue for the frame's locale (always a supported one).
std::shared_ptr<const LocalizationsDelegate> appLocalizationsDelegate() {
  // One delegate serves all builds, so a rebuild of the frame passes the same object to
  // Localizations again.
  static auto delegate = std::make_shared<SimpleLocalizationsDelegate<AppLocalizations>>(
      [] {
        std::vector<std::string> languages;
        for (const Locale& l : frameSupportedLocales()) languages.push_back(l.languageCode);
        return languages;
      }(),
      [](const Locale& l) -> std::shared_ptr<const AppLocalizations> {
        // The language list above holds language codes alone; the country code takes part here,
        // where the catalogue is looked up for the resolved locale.
        return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag(l.languageCode, l.countryCode)));
      });
  return delegate;
}

}  // namespace

// App::build applies this layer last, which puts the catalogue above the update prompts and the
// offline banner. Both read their texts with shellText from their own context.
WidgetPtr withInterfaceLocale(const LocaleTag& interfaceLocale, WidgetPtr child) {
  return Localizations(frameLocale(interfaceLocale),
                       std::vector<std::shared_ptr<const LocalizationsDelegate>>{appLocalizationsDelegate()},
                       std::move(child));
}

namespace {

// Where the toast looks: the router's last page and its locations, the root overlay, a push by name.
ToolReadyToastHooks toolReadyToastHooks(std::shared_ptr<Router> router) {
  ToolReadyToastHooks hooks;
  // The hooks hold the router weakly, so a toast listener that still has them cannot keep a
  // disposed router alive. The hooks that use it lock the pointer at the time of the call.
  std::weak_ptr<Router> weak = router;
  // Gives an empty result when the router is gone or has matched nothing, so matches.back() below
  // is reached with at least one match.
  hooks.location = [weak]() -> std::optional<ToolReadyLocation> {
    auto r = weak.lock();
    if (!r) return std::nullopt;
    const auto matches = r->matches();
    if (matches.empty()) return std::nullopt;
    const RouterState& last = matches.back();
    // The name is that of the deepest match. The list beside it gives the same place in several
    // forms, with the actual id or with the route's pattern, so that the toast can compare against
    // any of them.
    return ToolReadyLocation{last.name, {r->location(), r->state().uri, r->state().fullPath, last.matchedLocation}};
  };
  // Looked up at the time of the call, since the navigator may not be mounted yet when App::build
  // creates the hooks.
  hooks.overlay = []() -> OverlayState* {
    auto* nav = rootNavigatorKey().currentState();
    return nav ? nav->overlay() : nullptr;
  };
  // The note travels as a `Note` value inside std::any. The note routes look for that exact type
  // in their extra, so another type, such as a shared pointer, would not be found there.
  hooks.push = [weak](const std::string& routeName, const std::string& noteId, const Note& note) {
    if (auto r = weak.lock()) r->pushNamed(routeName, {{"id", noteId}}, {}, std::any(note)).ignore();
  };
  return hooks;
}

// A change of theme blends the page's colours from the old theme to the new, linearly over 200 ms.
class ThemeChangeBlend : public DecoratorWidget {
 public:
  ThemeChangeBlend(bool dark, WidgetPtr child) : DecoratorWidget(std::move(child)), dark(dark) {}
  void decorate(NodeDescription& out) const override {
    // The key changes only when `dark` does, so an ordinary rebuild of the frame keeps the key it
    // had and does not count as a change of theme.
    out.props["colorBlend"] = {{"key", dark ? "dark" : "light"}, {"duration", 200}, {"curve", Curves::linear.css()}};
  }
  bool dark;
};

}  // namespace

// Everything watched here rebuilds the whole frame, so state that changes often is watched further
// in, by OfflineBannerHost and ForceUpdateWrapper. The layers are then wrapped from the page
// outwards: notices, banners, colour blend, update prompts, theme, text scale, locale.
WidgetPtr App::build(BuildContext& context, WidgetRef& ref) const {
  auto router = ref.watch(goRouterProvider);
  std::string userMode = ref.watch(nb::themeModeNameProvider);
  const LocaleTag interfaceLocale = ref.watch(localeNotifierProvider).appLocale;
  bool darkModeStore = watchFlag(ref, AppFlags::darkModeStore);
  // The stored haptics switch applies from the first screen on.
  ref.watch(hapticsControllerProvider);

  // Read rather than watched, and set before the call, so neither a rebuild nor a build started by
  // the call itself subscribes a second time.
  auto listened = ref.read(sharedMediaListenedProvider);
  if (!*listened) {
    *listened = true;
    ref.read(nb::neighbourServicesProvider)->shareExtension->listenSharedMedia();
  }

  // May be null when no media data surrounds the frame. In that case "system" resolves to light
  // and the text scale is left as it is.
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  std::string mode = effectiveThemeMode(userMode, darkModeStore);
  // For example "system" on a dark device gives true. With the flag off the mode has already
  // become "light", so the device's appearance no longer counts.
  bool dark = mode == "dark" || (mode == "system" && mq && mq->platformBrightness == Brightness::dark);
  const ShellTheme& theme = dark ? shellDarkTheme() : shellLightTheme();
  tellStatusBarContent(ref, dark);

  // The recording's time-limit and battery warnings reach the user above every screen.
  WidgetPtr page = recording::RecordingWarningListener(router->widget());
  // A requested output that became ready is announced above every screen.
  page = NoteToolReadyToastListener(page, toolReadyToastHooks(router));
  // The app's banners float over every route.
  const auto notifications = ref.read(globalNotificationManagerProvider);
  // ForceUpdateWrapper is outside the offline banner, so its dim layer covers that banner too.
  // BannerMessenger is inside OfflineBannerHost, so the app's banners move down with the page when
  // the offline banner opens.
  WidgetPtr chain = ForceUpdateWrapper(ThemeChangeBlend(
      dark, Container({.color = theme.background,
                       .child = OfflineBannerHost(BannerMessenger(page, notifications->messengerKey()))})));
  // Wrapped around the update prompts as well as the page, so that the dialogs take their colours
  // from the same variant.
  chain = withAppTheme(theme, chain);
  if (mq) {
    MediaQueryData data = *mq;
    // Only the text scale is replaced in the copy. Padding, size and brightness reach the page as
    // the device reported them.
    data.textScaleFactor = clampedTextScale(data.textScaleFactor);
    chain = MediaQuery(data, chain);
  }
  return withInterfaceLocale(interfaceLocale, chain);
}

// ---- offline banner ----

namespace {

// The banner's close control: a 40-unit square target with the bold "x" centred in it and a
// circular ripple that spreads from the press and fades once the finger lifts.
class OfflineBannerDismissButton : public StatefulWidget {
 public:
  OfflineBannerDismissButton(Color iconColor, std::function<void()> onTap, std::string label)
      : StatefulWidget(ValueKey("offline_banner_close")), iconColor(iconColor), onTap(std::move(onTap)), label(std::move(label)) {}
  std::unique_ptr<StateBase> createState() const override;
  Color iconColor;
  std::function<void()> onTap;
  std::string label;
};

// `pressed_` drives the ripple: build describes the two end states, and the transition decorator
// animates between them.
class OfflineBannerDismissButtonState : public State<OfflineBannerDismissButton> {
 public:
  WidgetPtr build(BuildContext&) override {
    const double side = du::r(40);
    auto fire = [this] {
      pressed_ = false;
      // The callback is copied before it runs, because it may hide the banner and replace the
      // widget that owns the original.
      if (auto run = widget().onTap) run();
    };
    // Spreading takes 120 ms and fading 260 ms, so a press answers quickly and lets go softly. The
    // decorator animates the colour and the transform, the two properties that differ between the
    // pressed and released states.
    WidgetPtr ripple = TransitionDecorator(
        Duration(std::chrono::milliseconds(pressed_ ? 120 : 260)), Curves::easeOut, {"color", "transform"},
        Container({.decoration = BoxDecoration{.color = widget().iconColor.withOpacity(pressed_ ? 0.12 : 0),
                                               .shape = BoxShape::circle},
                   .width = side,
                   .height = side}));
    // With a side of 40 units the circle grows from 24 to 40 units while its opacity goes from 0
    // to 0.12.
    ripple = Transform::scale(pressed_ ? 1.0 : 0.6, ripple);
    // The ripple lies below the icon and ignores pointers, so presses reach the detector around
    // the whole square.
    WidgetPtr target = SizedBox(
        {.width = side,
         .height = side,
         .child = Stack({.children = {Positioned::fill(IgnorePointer(ripple)),
                                      Positioned::fill(Center(PhosphorIcon(phosphorAsset(PhosphorWeight::bold, "x"),
                                                                           {.size = du::sp(18), .color = widget().iconColor})))}})});
    // A cancelled tap, for example a press that turns into a drag, must also clear `pressed_`, or
    // the ripple would stay spread.
    target = GestureDetector({.onTap = fire,
                              .onTapDown = [this](const TapDetails&) { setState([this] { pressed_ = true; }); },
                              .onTapCancel = [this] { setState([this] { pressed_ = false; }); },
                              .child = target});
    // Focusable: Enter or the space bar closes the banner as a tap does.
    target = Focus({.child = target, .onKeyEvent = [fire](FocusNode&, const KeyEvent& e) {
                      // Key releases and other keys are reported as ignored, so that handlers
                      // further out can still use them.
                      if (!e.isDown() || (e.key != "Enter" && e.key != " ")) return KeyEventResult::ignored;
                      fire();
                      return KeyEventResult::handled;
                    }});
    // The icon carries no text, so this label is what a screen reader has to announce.
    return Semantics(widget().label, target);
  }

 private:
  bool pressed_ = false;
};

std::unique_ptr<StateBase> OfflineBannerDismissButton::createState() const {
  return std::make_unique<OfflineBannerDismissButtonState>();
}

// `visible` is a target, not the current state: when it turns false the banner stays in the tree
// until the closing animation has run out.
class OfflineBannerAnimated : public StatefulWidget {
 public:
  OfflineBannerAnimated(bool visible, WidgetPtr child, std::function<void()> onDismiss)
      : visible(visible), child(std::move(child)), onDismiss(std::move(onDismiss)) {}
  std::unique_ptr<StateBase> createState() const override;
  bool visible;
  WidgetPtr child;
  std::function<void()> onDismiss;
};

// The content of a box may be taller than the box that clips it.
constexpr double kOfflineBannerMaxHeight = 1e6;

// One controller value between 0 and 1 drives the banner's height, its opacity and the page's top
// padding together, so the page moves in step with the banner.
class OfflineBannerAnimatedState : public State<OfflineBannerAnimated> {
 public:
  void initState() override {
    // The controller starts at the end that fits the first `visible`, so a banner already due on
    // the first build stands open without sliding in.
    controller_ = std::make_unique<AnimationController>(
        AnimationController::Args{.duration = std::chrono::milliseconds(240), .value = widget().visible ? 1.0 : 0.0});
    std::weak_ptr<bool> alive = alive_;
    token_ = controller_->addListener([this, alive] {
      // The token is tested before mounted(), because mounted() reads this object and the listener
      // could be called after the object is gone.
      if (!alive.expired() && mounted()) setState([] {});
    });
  }
  void didUpdate(const OfflineBannerAnimated& old) override {
    // The parent rebuilds for other reasons too; without this check such a rebuild would start the
    // animation anew.
    if (old.visible == widget().visible) return;
    (widget().visible ? controller_->forward() : controller_->reverse()).ignore();
  }
  void dispose() override {
    // The token goes first, so that a notification arriving during the teardown finds it expired
    // and touches nothing.
    alive_.reset();
    controller_->removeListener(token_);
    controller_->dispose();
  }
  WidgetPtr build(BuildContext& context) override {
    double t = Curves::easeOutCubic.transform(controller_->value());
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    WidgetPtr child = widget().child;
    if (mq) {
      MediaQueryData data = *mq;
      // The banner carries the status-bar inset as its own margin, so the page gives up the same
      // share. With an inset of 40 and t = 0.5 the page keeps 20; at t = 1 it keeps none, and the
      // inset is not counted twice.
      data.padding.top = mq->padding.top * (1 - t);
      child = MediaQuery(data, child);
    }
    WidgetList column;
    // Fully closed, the banner is left out of the column, so it takes no space and cannot receive
    // focus or taps.
    if (t > 0) {
      const double inf = std::numeric_limits<double>::infinity();
      // The banner below the status bar, measured at its own height and shown down to the
      // animation's fraction of it (from the top).
      WidgetPtr banner = Container({.width = inf,
                                    .maxHeight = kOfflineBannerMaxHeight,
                                    .margin = EdgeInsets::fromLTRB(0, mq ? mq->padding.top : 0, 0, 0),
                                    .child = OfflineBanner(widget().onDismiss)});
      banner = LayoutListener(
          [this](Size s) {
            // The comparison ends the cycle of layout, setState and layout again: once the height
            // has settled no further rebuild is asked for.
            if (mounted() && s.height != bannerHeight_) setState([&] { bannerHeight_ = s.height; });
          },
          banner);
      std::optional<double> shown;
      // A measured height of 80 at t = 0.25 shows 20. The height stays unset before the first
      // measurement and when fully open, so the box then follows its content, for instance after a
      // change of text scale.
      if (bannerHeight_ > 0 && t < 1) shown = bannerHeight_ * t;
      column.push_back(Opacity(t, Container({.key = ValueKey("offline_banner_clip"),
                                             .alignment = Alignment::topCenter(),
                                             .width = inf,
                                             .height = shown,
                                             .clip = true,
                                             .child = banner})));
    }
    column.push_back(Expanded(child));
    // The page below takes the whole width of the screen, whatever its content's width.
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = column});
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<AnimationController> controller_;
  int token_ = 0;
  // Zero means not measured yet. The last height is kept while the banner is closed, so the next
  // opening can use it from the start.
  double bannerHeight_ = 0;
};

std::unique_ptr<StateBase> OfflineBannerAnimated::createState() const {
  return std::make_unique<OfflineBannerAnimatedState>();
}

}  // namespace

WidgetPtr OfflineBanner::build(BuildContext& context) const {
  // The warning family of the palette, in the variant of the frame's brightness.
  const AppThemeColorScheme& c = color(context);
  const LumetTextStyles& ts = textStyle(context);
  const auto& l = shellText(context);
  // Copied so that the button's callback owns it and does not depend on this widget still existing
  // at the tap.
  auto dismiss = onDismiss;
  TextStyle title = ts.body14;
  title.fontWeight = FontWeight::w600;
  title.color = c.warningText;
  TextStyle message = ts.body14;
  message.color = c.textSecondary;
  return Container(
      {.key = ValueKey("offline_banner"),
       .padding = EdgeInsets::fromLTRB(du::r(12), du::r(8), du::r(4), du::r(8)),
       .decoration = BoxDecoration{.color = c.warningBackground,
                                   .border = Border::all(1, c.warningBorder),
                                   .borderRadius = BorderRadius::circular(du::r(12))},
       .margin = EdgeInsets::fromLTRB(du::r(12), du::r(4), du::r(12), du::r(8)),
       .child = Row({.crossAxisAlignment = CrossAxisAlignment::start,
                     .spacing = du::r(8),
                     .children = {Padding(EdgeInsets::fromLTRB(0, du::r(2), 0, 0),
                                          PhosphorIcon(phosphorAsset(PhosphorWeight::regular, "warning-circle"),
                                                       {.size = du::sp(20), .color = c.warningText})),
                                  Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                   .spacing = du::r(2),
                                                   .children = {Text(l.offlineBanner_title(), {.style = title}),
                                                                Text(l.offlineBanner_message(), {.style = message})}})),
                                  OfflineBannerDismissButton(c.warningText,
                                                             [dismiss] {
                                                               AppHaptics::tap();
                                                               // Empty when OfflineBannerHost finds the flag off,
                                                               // which can happen while the banner is still sliding
                                                               // out.
                                                               if (dismiss) dismiss();
                                                             },
                                                             l.offlineBanner_closeLabel())}})});
}

// With the flag off the controller is not watched and `visible` stays false. An open banner
// therefore closes with its animation instead of vanishing.
WidgetPtr OfflineBannerHost::build(BuildContext&, WidgetRef& ref) const {
  bool enabled = watchFlag(ref, AppFlags::isOfflineBannerEnabled);
  bool visible = false;
  std::function<void()> dismiss;
  if (enabled) {
    visible = ref.watch(offlineBannerControllerProvider);
    // The callback runs long after this build, so it keeps the container and not the build's ref.
    // The container has to outlive the banner.
    ProviderContainer* container = &ref.container();
    dismiss = [container] { container->read(offlineBannerControllerProvider.notifier()).dismiss(); };
  }
  return OfflineBannerAnimated(visible, child, dismiss);
}

// ---- update prompts ----

namespace {

// The page under a full-screen dim layer, the dialog in its centre.
WidgetPtr dimmed(WidgetPtr page, WidgetPtr dialog) {
  // Later children lie on top, so the dim layer covers the page and the dialog covers both. Alpha
  // 138 of 255 is about 54 percent black.
  return Stack({.fit = StackFit::expand,
                .children = {page, Positioned::fill(Container({.color = Color::fromARGB(138, 0, 0, 0)})),
                             Positioned::fill(Center(std::move(dialog)))}});
}

}  // namespace

// Decides in order: no known update state, nothing due, a hard prompt, a soft prompt. The uploads
// and the recording are watched after the early returns, so they cause no rebuilds here while no
// prompt is due.
WidgetPtr ForceUpdateWrapper::build(BuildContext& context, WidgetRef& ref) const {
  const AsyncValue<ForceUpdateState>& value = ref.watch(forceUpdateNotifierProvider);
  // A check that is still running or has failed leaves the page usable instead of blocking the
  // app.
  if (value.isLoading() || value.hasError() || !value.hasValue()) return child;
  ForceUpdateState state = value.value();
  if (!state.hard && !state.soft) return child;
  // An upload holds back both prompts (a hard one shows the banner meanwhile); a recording that
  // runs or is paused holds back the soft one.
  bool uploading = false;
  // The entries may be absent, which counts as no upload. An entry in any state but running does
  // not hold a prompt back.
  if (const auto& uploads = ref.watch(homeUploadProgressProvider).entries) {
    for (const auto& [noteId, progress] : *uploads) {
      if (progress.state == UploadState::running) uploading = true;
    }
  }
  const bool recordingActive = ref.watch(recording::hasActiveRecordingSessionProvider);
  ProviderContainer* container = &ref.container();
  std::string storeUrl = ref.watch(storeConfigProvider).storePageUrl;
  if (state.hard) {
    // The progress is watched above, so the end of the last running upload rebuilds this widget
    // and the dialog takes the banner's place. A recording has no say in the hard case.
    if (uploading) {
      return Column({.children = {SafeArea({.bottom = false,
                                            .child = Container({.padding = EdgeInsets::all(12),
                                                                .color = Color(0xFFFFF4E5),
                                                                .child = Text(shellText(context).force_update_upload_banner())})}),
                                  Expanded(child)}});
    }
    // Posted so that the notifier is called after this build. Called directly, it could change a
    // provider that this same build is watching.
    EventLoop::current().post([container] { container->read(forceUpdateNotifierProvider.notifier()).logHardShown(); });
    return dimmed(child, ForceUpdateDialog({.onUpdate = [container] { return container->read(forceUpdateNotifierProvider.notifier()).openStore(); },
                                            .storeUrl = storeUrl}));
  }
  if (state.soft && !recordingActive && !uploading) {
    EventLoop::current().post([container] { container->read(forceUpdateNotifierProvider.notifier()).markSoftShown(); });
    // The soft dialog gets an onLater callback and texts of its own; the hard one above is given
    // no way to put it off.
    return dimmed(child,
                  ForceUpdateDialog({.onUpdate = [container] { return container->read(forceUpdateNotifierProvider.notifier()).openStore(); },
                                     .storeUrl = storeUrl,
                                     .onLater = [container] { container->read(forceUpdateNotifierProvider.notifier()).dismissSoft(); },
                                     .title = shellText(context).settings_updateBanner_title(),
                                     .message = shellText(context).settings_updateBanner_subtitle()}));
  }
  // Reached when a soft prompt is held back. The watches above bring it up once the recording or
  // the upload has ended.
  return child;
}

}  // namespace tess::app

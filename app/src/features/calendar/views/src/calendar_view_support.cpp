/*
 * Gathers what the calendar's widgets lean on: localized texts, icon paths, small styled widgets
 * and guarded access to the app services held in the provider container. Code inside a build takes
 * its texts and colours from the BuildContext, while work started by a tap or a finished future
 * goes through the container. The container helpers catch a std::exception from a read and fall
 * back to a neutral result, such as no banner, no route, consent given or English. Sheets and the
 * pop to home both pass through rootContext first and do nothing without it. The home hooks are
 * one process-wide value, replaced as a whole.
 */
#include "calendar_view_support.hpp"

#include <exception>
#include <optional>

#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/calendar/calendar_controller.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/animation.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {

namespace {
// A function-local static: the hooks are built on first use, so setting them during start-up does
// not depend on the order in which globals of other source files are initialised.
CalendarHomeHooks& hooks() {
  static CalendarHomeHooks h;
  return h;
}
}  // namespace

// Replaces the whole set: a hook left empty in the argument ends up empty here too, whatever was
// set before.
void setCalendarHomeHooks(CalendarHomeHooks h) { hooks() = std::move(h); }
const CalendarHomeHooks& calendarHomeHooks() { return hooks(); }

namespace calendar_views {

using namespace tess::ui;

// Returns a reference in both cases: the localizations found from the context belong to whatever
// provides them, the English ones live for the rest of the process.
const AppLocalizations& texts(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  // Looked up once, on the first call that finds no localizations, and kept static because a
  // reference to it is handed out.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

// The caller shares ownership of the result, so a callback can capture it and still have valid
// messages when its future completes, even if the widget that started the work is gone.
std::shared_ptr<const AppLocalizations> appTexts(ProviderContainer& container) {
  try {
    // A null result falls through to English just as an exception does.
    if (auto l = container.read(localeNotifierProvider.notifier()).getAppLocalizations()) return std::shared_ptr<const AppLocalizations>(std::move(l));
  } catch (const std::exception&) {
  }
  return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(LocaleTag("en")));
}

// For example, "microphone" with fill gives assets/icons/phosphor/fill/microphone.svg. The name is
// not checked here, so a misspelt one shows up only when the asset is loaded.
std::string phosphor(const std::string& name, bool fill) {
  return std::string("assets/icons/phosphor/") + (fill ? "fill/" : "regular/") + name + ".svg";
}

std::string calendarProviderIconAsset(const std::optional<std::string>& provider) {
  // An absent provider and an empty one are treated alike. The match is exact, so "Google" with a
  // capital letter gets the video camera.
  const std::string key = provider.value_or("");
  if (key == "google") return "assets/icons/google_calendar_icon.png";
  if (key == "microsoft") return "assets/icons/outlook_calendar_icon.png";
  if (key == "apple") return "assets/icons/apple_calendar_icon.png";
  return "assets/icons/video-camera.png";
}

WidgetPtr CalendarProviderBadge(const std::optional<std::string>& provider, double size) {
  // The Builder takes the colours from the place where the badge is mounted, so callers need no
  // context. Half the size as corner radius makes the square a circle: at the default 36 the
  // radius is 18 and the image 19.8 wide.
  return Builder([provider, size](BuildContext& context) -> WidgetPtr {
    const auto& c = color(context);
    return Container({.alignment = Alignment::center(),
                      .decoration = BoxDecoration{.color = c.backgroundSecondary, .border = Border::all(1, c.borderSubtle),
                                                  .borderRadius = BorderRadius::circular(size / 2)},
                      .width = size,
                      .height = size,
                      .child = Image::asset(calendarProviderIconAsset(provider), {.width = size * 0.55, .height = size * 0.55, .fit = BoxFit::contain})});
  });
}

// Leaves the choice of a fallback icon to the caller. The switch has no default label, so a
// compiler that warns about unhandled enum values can point at a newly added service.
std::optional<std::string> meetingServiceIconAsset(MeetingProvider service) {
  switch (service) {
    case MeetingProvider::googleMeet: return "assets/svg_icons/icon-google-meet.svg";
    case MeetingProvider::zoom: return "assets/svg_icons/icon-zoom.svg";
    case MeetingProvider::teams: return "assets/svg_icons/icon-teams.svg";
    case MeetingProvider::unknown: break;
  }
  return std::nullopt;
}

// Null means there is no manager to show anything. The three functions below then drop the
// message, so a caller must not rely on the user having seen it.
std::shared_ptr<GlobalNotificationManager> banners(ProviderContainer& container) {
  try {
    return container.read(globalNotificationManagerProvider);
  } catch (const std::exception&) {
    return nullptr;
  }
}
void showSuccessBanner(ProviderContainer& container, const std::string& message) {
  if (auto b = banners(container)) b->showSuccess(message);
}
void showWarningBanner(ProviderContainer& container, const std::string& message) {
  if (auto b = banners(container)) b->showWarning(message);
}
void showErrorBanner(ProviderContainer& container, const std::string& message) {
  if (auto b = banners(container)) b->showError(message);
}

Future<bool> requestConsent(ProviderContainer& container, const std::string& featureKey) {
  std::shared_ptr<DataProtectionConsentService> consent;
  try {
    consent = container.read(dataProtectionConsentServiceProvider);
  } catch (const std::exception&) {
  }
  // Covers both a failed read and a null service. The answer is an already completed future, so
  // callers chain on it in the same way as on a real request.
  if (!consent) return Future<bool>::value(true);
  return consent->requestConsentOnRootNavigator(featureKey);
}

// The pointer is borrowed from the navigation object. Fetch it again for each use instead of
// keeping it across an asynchronous wait, as the helpers below do.
BuildContext* rootContext(ProviderContainer& container) {
  try {
    if (auto nav = container.read(rootNavigationProvider)) return nav->rootContext();
  } catch (const std::exception&) {
  }
  return nullptr;
}

// Gives no sign of whether the route was pushed: without a navigation object, or when the read or
// the push throws a std::exception, the call simply ends.
void pushRoute(ProviderContainer& container, const std::string& name, std::map<std::string, std::string> params) {
  try {
    if (auto nav = container.read(rootNavigationProvider)) nav->pushNamed(name, std::move(params), {});
  } catch (const std::exception&) {
  }
}

void popToHome(ProviderContainer& container) {
  if (auto* ctx = rootContext(container)) {
    // The isFirst test stops the popping at the bottom route, so the navigator is not emptied when
    // no route on the stack is called "home".
    Navigator::of(*ctx, true).popUntil([](Route& route) { return route.settings.name == "home" || route.isFirst(); });
  }
}

Future<std::any> showRootSheet(ProviderContainer& container, std::function<WidgetPtr(BuildContext&)> builder, bool scrollControlled) {
  auto* ctx = rootContext(container);
  // The empty std::any looks like a sheet closed without an answer, so callers need no separate
  // case for a missing root navigator.
  if (!ctx) return Future<std::any>::value(std::any());
  SheetArgs args;
  args.isScrollControlled = scrollControlled;
  args.useRootNavigator = true;
  // The sheets' contents paint their own background with rounded top corners; an opaque sheet
  // would show behind those corners.
  args.backgroundColor = Colors::transparent;
  // The route sizes a sheet to its content, so a sheet showing only a short message came out
  // narrower than the screen: every sheet spans the screen's width instead.
  auto wide = [builder = std::move(builder)](BuildContext& context) -> WidgetPtr {
    // Without media data the width stays unset and the content decides it.
    const MediaQueryData* media = MediaQuery::maybeOf(context);
    return SizedBox({.width = media ? std::optional<double>(media->size.width) : std::nullopt, .child = builder(context)});
  };
  return Navigator::of(*ctx, true).push(std::make_shared<ModalBottomSheetRoute>(std::move(wide), args));
}

std::string outputLanguage(ProviderContainer& container) {
  try {
    return outputLocaleCode(container.read(localeNotifierProvider).outputLocale);
  } catch (const std::exception&) {
    return "en";
  }
}

// Stacks three layers in one 44 x 24 box: the neutral track, the gradient over it and the thumb on
// top. Both values build the same tree and differ only in opacity, offset, tint and spoken text,
// so a rebuild can animate between them. The widget keeps no state: a tap only calls `onTap`, and
// the switch moves when the caller rebuilds it with the other value.
WidgetPtr AutoJoinToggle(bool value, std::function<void()> onTap, const std::string& label, Key key) {
  return Builder([value, onTap = std::move(onTap), label](BuildContext& context) -> WidgetPtr {
    constexpr auto kSlide = std::chrono::milliseconds(200);
    const auto& c = color(context);
    const BorderRadius radius = BorderRadius::circular(12);
    WidgetPtr track = Container({.decoration = BoxDecoration{.color = c.backgroundTertiary,
                                                             .borderRadius = radius,
                                                             .boxShadow = {BoxShadow{.color = c.shadowSubtle, .dy = 1, .blur = 3}}},
                                 .width = 44,
                                 .height = 24});
    WidgetPtr onLayer = AnimatedOpacity(value ? 1.0 : 0.0, {.duration = kSlide, .curve = Curves::easeInOut},
                                        Container({.decoration = BoxDecoration{.borderRadius = radius, .gradient = c.gradientFillPrimary()},
                                                   .width = 44,
                                                   .height = 24}));
    WidgetPtr thumb = Container({.alignment = Alignment::center(),
                                 .decoration = BoxDecoration{.color = Color(0xFFFDFDFF),
                                                             .boxShadow = {BoxShadow{.color = c.shadowSubtle, .blur = 2}},
                                                             .shape = BoxShape::circle},
                                 .width = 20,
                                 .height = 20,
                                 .child = SvgPicture::asset(phosphor("microphone", true),
                                                            {.width = 12, .height = 12, .color = value ? c.brandText : c.textTertiary})});
    // The thumb slides from the left end to the right end (44 - 2 * 2 - 20 = 20); the page animates it.
    WidgetPtr thumbLayer = Container({.alignment = Alignment::centerLeft(),
                                      .padding = EdgeInsets::all(2),
                                      .width = 44,
                                      .height = 24,
                                      .child = TransitionDecorator(kSlide, Curves::easeInOut, {"transform"},
                                                                   Transform::translate({value ? 20.0 : 0.0, 0}, thumb))});
    // For example, a switch that is on, has no handler and is labelled "Standup" reads "button,
    // toggle on, disabled, Standup".
    std::string spoken = std::string("button, toggle ") + (value ? "on" : "off") + (onTap ? "" : ", disabled");
    if (!label.empty()) spoken += ", " + label;
    WidgetPtr control = Semantics(spoken, Container({.width = 44, .height = 24, .child = Stack({.children = {track, onLayer, thumbLayer}})}));
    if (onTap) control = GestureDetector({.onTap = onTap, .child = control});
    return Opacity(onTap ? 1.0 : 0.5, control);
  }, std::move(key));
}


// The loaded state is dropped, as the caller hears only of a failure; that step also leaves a
// future without a value, so the error handler has nothing to return. `failed` runs later, so
// whatever it captures must still be alive by then.
void refreshCalendarState(const std::shared_ptr<CalendarController>& controller, std::function<void()> failed) {
  controller->refresh()
      .then([](const CalendarIntegrationState&) {})
      .catchError([failed = std::move(failed)](std::exception_ptr) { failed(); })
      .ignore();
}

WidgetPtr SmallSpinner(double size) {
  return SizedBox({.width = size, .height = size, .child = CircularProgressIndicator({.strokeWidth = 2})});
}

// Resolves the colours at the time of the call, so it belongs inside the caller's build, with that
// build's context.
WidgetPtr BorderedCard(BuildContext& context, WidgetPtr child, Key key, double borderWidth, std::optional<Color> borderColor) {
  const auto& c = color(context);
  return Container({.key = std::move(key),
                    .padding = EdgeInsets::all(14),
                    .decoration = BoxDecoration{.color = c.backgroundElevated,
                                                .border = Border::all(borderWidth, borderColor.value_or(c.borderDefault)),
                                                .borderRadius = BorderRadius::circular(16)},
                    .child = std::move(child)});
}

}  // namespace calendar_views
}  // namespace tess::app

/*
 * Builds the consent bottom sheet and turns the way it was closed into a bool. show opens a modal
 * sheet whose builder calls buildSheet; the agree and close buttons pop the route with true or
 * false, and that value completes the future returned by show. The two links log the tap and open
 * a page externally without popping, so the user can read the documents and still decide. Outside
 * a localization or provider scope the sheet still builds, with English texts and no analytics.
 */
#include <memory>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/data_protection_events.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/ui_kit/buttons/icon_button_container.hpp"
#include "tess/app/ui_kit/buttons/reusable_elevated_button.hpp"
#include "tess/app/ui_kit/extensions/build_context_extensions.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

std::shared_ptr<const AppLocalizations> localizationsOf(BuildContext& context) {
  // The aliasing constructor with an empty owner makes a shared_ptr that never deletes the object,
  // since the widget tree owns it. The pointer is valid only as long as those localizations are,
  // so use it during the build and do not keep it. The English fallback below is really owned by
  // the pointer returned.
  if (const AppLocalizations* l = Localizations::of<AppLocalizations>(context)) {
    return std::shared_ptr<const AppLocalizations>(std::shared_ptr<const AppLocalizations>{}, l);
  }
  return lookupAppLocalizations(LocaleTag("en"));
}

// Looks the container up at the time of the tap. Only the lookup sits in the try block, so an
// exception thrown while reading the analytics provider is not swallowed.
void logTap(BuildContext& context, const LoggingEvent& event) {
  ProviderContainer* container = nullptr;
  try {
    container = &ProviderScope::containerOf(context);
  } catch (const std::exception&) {
    return;  // outside a provider scope (previews)
  }
  container->read(coreAnalyticsProvider)->logEvent(event).ignore();
}

// Hands the address to the platform side and does not wait: the reply, and with it any failure to
// open the page, is dropped.
void openExternal(const std::string& url) {
  nlohmann::json args = {{"url", url}, {"mode", "external"}};
  MethodChannel("tessivane/url").invokeMethod("open", args).ignore();
}

// A pill-shaped link button: its text in the accent colour inside a thin rounded outline.
WidgetPtr link(const std::string& text, const std::string& key, std::function<void()> onTap, Color color, Color border) {
  // The key is attached to the detector, not to the text, so finding a link by its key gives the
  // widget that handles the tap.
  return GestureDetector({.key = ValueKey(key),
                          .onTap = std::move(onTap),
                          .child = Container({.padding = EdgeInsets::symmetric(14, 8),
                                              .decoration = BoxDecoration{.border = Border::all(1, border),
                                                                          .borderRadius = BorderRadius::circular(100)},
                                              .child = Text(text, {.style = TextStyle{.fontSize = 13,
                                                                                      .fontWeight = FontWeight::w600,
                                                                                      .color = color}})})});
}

// Runs inside the sheet's builder, so context belongs to the sheet and not to the page that opened
// it. The callbacks hold it by reference and are usable only while that context exists.
WidgetPtr buildSheet(BuildContext& context, const std::string& source) {
  const ThemeData& theme = Theme::of(context);
  const AppThemeColorScheme& c = color(context);
  auto l = localizationsOf(context);
  const Color text = theme.textColor;
  // The popped value has to hold a bool, because show opens the route as
  // showModalBottomSheet<bool>. Another type, such as an int 0, would not match the result the
  // route expects.
  auto close = [&context] { Navigator::pop(context, std::any(false)); };
  auto agree = [&context] { Navigator::pop(context, std::any(true)); };
  // The column takes only the height of its children, so the sheet is as tall as its content. The
  // top inset is left out because the sheet's upper edge does not reach the status bar in this
  // layout, while the bottom inset keeps the links clear of the system area.
  return Container(
      {.decoration = BoxDecoration{.color = theme.cardColor, .borderRadius = BorderRadius::vertical(20, 0)},
       .child = SafeArea(
           {.top = false,
            .child = Padding(
                EdgeInsets::fromLTRB(20, 0, 20, 16),
                Column(
                    {.mainAxisSize = MainAxisSize::min,
                     .crossAxisAlignment = CrossAxisAlignment::stretch,
                     .spacing = 16,
                     .children = {
                         // A 72-high header with the round close button at its right edge.
                         SizedBox({.height = 72,
                                   .child = Align(Alignment::centerRight(),
                                                  Container({.key = ValueKey("data_protection_close"),
                                                             .child = ReusableCloseButton(close)}))}),
                         Center(Container({.alignment = Alignment::center(),
                                           .decoration = BoxDecoration{.color = theme.primaryColor.withOpacity(0.12),
                                                                       .shape = BoxShape::circle},
                                           .width = 64,
                                           .height = 64,
                                           .child = Icon(IconData{"assets/icons/phosphor/fill/shield-check.svg"},
                                                         {.size = 32, .color = theme.primaryColor})})),
                         Text(l->dataProtection_title(),
                              {.style = TextStyle{.fontSize = 22, .fontWeight = FontWeight::bold, .color = text},
                               .textAlign = TextAlign::center}),
                         Text(l->dataProtection_description(),
                              {.style = TextStyle{.fontSize = 15, .color = text.withOpacity(0.75)},
                               .textAlign = TextAlign::center}),
                         ReusableElevatedButton({.key = ValueKey("data_protection_agree"),
                                                 .onPressed = agree,
                                                 .label = l->dataProtection_agreeButton(),
                                                 .isExpanded = true}),
                         Row({.mainAxisAlignment = MainAxisAlignment::center,
                              .spacing = 12,
                              .children = {link(l->dataProtection_readTerms(), "data_protection_terms",
                                                [&context, source] {
                                                  // The source is captured by value because the tap
                                                  // comes long after buildSheet has returned, when its
                                                  // reference parameter may no longer be valid.
                                                  logTap(context, DataProtectionEvents::dataProtectionConsentTermsTapped(source));
                                                  openExternal(dataProtectionTermsUrl());
                                                },
                                                theme.primaryColor, c.borderDefault),
                                           link(l->dataProtection_readPrivacy(), "data_protection_privacy",
                                                [&context, source] {
                                                  // Same order as for the terms link: the event is
                                                  // handed to analytics first, and neither step is
                                                  // awaited, so a slow log does not hold back the
                                                  // page.
                                                  logTap(context,
                                                         DataProtectionEvents::dataProtectionConsentPrivacyTapped(source));
                                                  openExternal(dataProtectionPrivacyUrl());
                                                },
                                                theme.primaryColor, c.borderDefault)}}),
                     }}))})});
}

}  // namespace

Future<bool> DataProtectionConsentBottomSheet::show(BuildContext& context, std::string source) {
  SheetArgs args;
  // With barrier taps and dragging turned off, the sheet's own exits are its two buttons, so
  // closing it is a deliberate answer.
  args.isDismissible = false;
  args.enableDrag = false;
  args.isScrollControlled = true;
  // The builder copies source since it can run after show has returned. If the route ends without
  // a value, for example when it is removed by other navigation, the empty result becomes false:
  // no consent is ever assumed.
  return showModalBottomSheet<bool>(
             context, [source](BuildContext& sheetContext) { return buildSheet(sheetContext, source); }, args)
      .then([](const std::optional<bool>& agreed) { return agreed.value_or(false); });
}

}  // namespace tess::app

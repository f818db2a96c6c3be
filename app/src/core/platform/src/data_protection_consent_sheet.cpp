#include <memory>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/data_protection_events.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/navigator.hpp"

namespace tess::app {
namespace {

using namespace tess::ui;

std::shared_ptr<const AppLocalizations> localizationsOf(BuildContext& context) {
  if (const AppLocalizations* l = Localizations::of<AppLocalizations>(context)) {
    return std::shared_ptr<const AppLocalizations>(std::shared_ptr<const AppLocalizations>{}, l);
  }
  return lookupAppLocalizations(LocaleTag("en"));
}

void logTap(BuildContext& context, const LoggingEvent& event) {
  ProviderContainer* container = nullptr;
  try {
    container = &ProviderScope::containerOf(context);
  } catch (const std::exception&) {
    return;  // outside a provider scope (previews)
  }
  container->read(coreAnalyticsProvider)->logEvent(event).ignore();
}

void openExternal(const std::string& url) {
  nlohmann::json args = {{"url", url}, {"mode", "external"}};
  MethodChannel("tessivane/url").invokeMethod("open", args).ignore();
}

WidgetPtr link(const std::string& text, const std::string& key, std::function<void()> onTap, Color color) {
  return GestureDetector({.key = ValueKey(key),
                          .onTap = std::move(onTap),
                          .child = Text(text, {.style = TextStyle{.fontSize = 13,
                                                                  .color = color,
                                                                  .decoration = TextDecoration::underline}})});
}

WidgetPtr buildSheet(BuildContext& context, const std::string& source) {
  const ThemeData& theme = Theme::of(context);
  auto l = localizationsOf(context);
  const Color text = theme.textColor;
  auto close = [&context] { Navigator::pop(context, std::any(false)); };
  auto agree = [&context] { Navigator::pop(context, std::any(true)); };
  return Container(
      {.padding = EdgeInsets::fromLTRB(24, 16, 24, 32),
       .decoration = BoxDecoration{.color = theme.cardColor, .borderRadius = BorderRadius::vertical(24, 0)},
       .child = Column(
           {.mainAxisSize = MainAxisSize::min,
            .crossAxisAlignment = CrossAxisAlignment::stretch,
            .spacing = 16,
            .children = {
                Row({.mainAxisAlignment = MainAxisAlignment::end,
                     .children = {GestureDetector(
                         {.key = ValueKey("data_protection_close"),
                          .onTap = close,
                          .child = Icon(IconData{"assets/icons/phosphor/regular/x.svg"},
                                        {.size = 24, .color = text, .semanticLabel = std::string("Close")})})}}),
                Center(Container({.padding = EdgeInsets::all(16),
                                  .decoration = BoxDecoration{.color = theme.primaryColor.withOpacity(0.12),
                                                              .shape = BoxShape::circle},
                                  .child = Icon(IconData{"assets/icons/phosphor/fill/shield-check.svg"},
                                                {.size = 40, .color = theme.primaryColor})})),
                Text(l->dataProtection_title(),
                     {.style = TextStyle{.fontSize = 22, .fontWeight = FontWeight::bold, .color = text},
                      .textAlign = TextAlign::center}),
                Text(l->dataProtection_description(),
                     {.style = TextStyle{.fontSize = 15, .color = text.withOpacity(0.75)},
                      .textAlign = TextAlign::center}),
                GestureDetector(
                    {.key = ValueKey("data_protection_agree"),
                     .onTap = agree,
                     .child = Container({.alignment = Alignment::center(),
                                         .padding = EdgeInsets::symmetric(16, 14),
                                         .decoration = BoxDecoration{.color = theme.primaryColor,
                                                                     .borderRadius = BorderRadius::circular(14)},
                                         .child = Text(l->dataProtection_agreeButton(),
                                                       {.style = TextStyle{.fontSize = 16,
                                                                           .fontWeight = FontWeight::w600,
                                                                           .color = Colors::white}})})}),
                Row({.mainAxisAlignment = MainAxisAlignment::center,
                     .spacing = 16,
                     .children = {link(l->dataProtection_readTerms(), "data_protection_terms",
                                       [&context, source] {
                                         logTap(context, DataProtectionEvents::dataProtectionConsentTermsTapped(source));
                                         openExternal(dataProtectionTermsUrl());
                                       },
                                       theme.primaryColor),
                                  link(l->dataProtection_readPrivacy(), "data_protection_privacy",
                                       [&context, source] {
                                         logTap(context,
                                                DataProtectionEvents::dataProtectionConsentPrivacyTapped(source));
                                         openExternal(dataProtectionPrivacyUrl());
                                       },
                                       theme.primaryColor)}}),
            }})});
}

}  // namespace

Future<bool> DataProtectionConsentBottomSheet::show(BuildContext& context, std::string source) {
  SheetArgs args;
  args.isDismissible = false;
  args.enableDrag = false;
  args.isScrollControlled = true;
  return showModalBottomSheet<bool>(
             context, [source](BuildContext& sheetContext) { return buildSheet(sheetContext, source); }, args)
      .then([](const std::optional<bool>& agreed) { return agreed.value_or(false); });
}

}  // namespace tess::app

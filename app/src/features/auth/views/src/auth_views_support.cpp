/*
 * Gives the sign-in screens their common texts, port, colours and small widgets. The lookups start
 * from a BuildContext, so the result depends on the localizations, provider scope and theme above
 * the calling widget. The text button fetches the palette itself, the alert card takes it from its
 * caller, and the primary button uses the design system's colours instead. The builders keep no
 * state: label, handler and loading flag come in anew on each build.
 */
#include "auth_views_support.hpp"

#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/media_query.hpp>

#include "tess/app/features/auth/views/sign_in_port.hpp"

namespace tess::app {

using namespace tess::ui;

const AppLocalizations& authL10n(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  // Reached only when no AppLocalizations sits above the context. The object is static because a
  // reference to it is returned; a plain local would be destroyed on return. It is built once, on
  // first need.
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

std::shared_ptr<SignInPort> signInPort(BuildContext& context) {
  // Reads without subscribing, so the caller is not rebuilt when the port changes. Fetch it when
  // needed rather than storing it for long, or an outdated port may stay in use.
  return ProviderScope::containerOf(context).read(signInPortProvider);
}

const AuthPalette& authPalette(BuildContext& context) {
  // The colours are matched to AuthPalette's fields by position and all have the same type, so
  // reordering the fields would swap colours without a compile error. Both tables must list them
  // in the same order.
  static const AuthPalette light{Color(0xFF14121A), Color(0xFF5E5A6B), Color(0xFFFFFFFF), Color(0xFFF7F6FA),
                                 Color(0xFFDAD7E3), Color(0xFF6D4AFF), Color(0xFF6D4AFF), Color(0xFFE0569B)};
  static const AuthPalette dark{Color(0xFFF4F2FA), Color(0xFFB2AEC0), Color(0xFF1C1A24), Color(0xFF111017),
                                Color(0xFF3A3746), Color(0xFF9B84FF), Color(0xFF9B84FF), Color(0xFFF07AB6)};
  return Theme::of(context).brightness == Brightness::dark ? dark : light;
}

}  // namespace tess::app

#include <tess/app/ui_kit/buttons/reusable_elevated_button.hpp>
#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>

namespace tess::app {

using namespace tess::ui;

WidgetPtr authPrimaryButton(BuildContext& context, const std::string& label, std::function<void()> onPressed,
                            bool loading, const std::string& iconAsset, Key key) {
  // The design system's primary button: its gradient, press scale, action haptic and spinner.
  WidgetPtr icon;
  // An empty asset path leaves the icon null, giving a button with a label only.
  if (!iconAsset.empty()) {
    icon = SvgPicture::asset(iconAsset, {.width = 20, .height = 20, .color = color(context).onBrandSolid});
  }
  return ReusableElevatedButton({.key = std::move(key),
                                 .onPressed = std::move(onPressed),
                                 .label = label,
                                 .icon = std::move(icon),
                                 .isLoading = loading,
                                 .isExpanded = true});
}

WidgetPtr authTextButton(BuildContext& context, const std::string& label, std::function<void()> onPressed,
                         bool underlined, Key key) {
  const auto& p = authPalette(context);
  TextStyle style{.fontSize = 15, .fontWeight = FontWeight::w500, .color = p.textSecondary};
  if (underlined) style.decoration = TextDecoration::underline;
  // The detector wraps the padded container, not just the text, so the tap area is at least 48
  // high even though one 15-point line with its padding is shorter. A label too long for one line
  // ends in an ellipsis.
  return GestureDetector({.key = std::move(key),
                          .onTap = std::move(onPressed),
                          .child = Container({.alignment = Alignment::center(),
                                              .padding = EdgeInsets::symmetric(12, 10),
                                              .minHeight = 48,
                                              .child = Text(label, {.style = style, .textAlign = TextAlign::center,
                                                                    .maxLines = 1,
                                                                    .overflow = TextOverflow::ellipsis})})});
}

WidgetPtr authAlertCard(const AuthPalette& p, const std::string& title, const std::string& message,
                        std::vector<WidgetPtr> actions) {
  // The card is at most 300 wide, and 20 of padding on each side leaves 260 for the content. The
  // minimal main-axis size lets it shrink to its content's height instead of filling the screen.
  // The actions share one row that does not wrap, so together they must fit in those 260.
  return Center(Container(
      {.padding = EdgeInsets::fromLTRB(20, 20, 20, 8),
       .decoration = BoxDecoration{.color = p.surface, .borderRadius = BorderRadius::circular(14)},
       .maxWidth = 300,
       .child = Column({.mainAxisSize = MainAxisSize::min,
                        .crossAxisAlignment = CrossAxisAlignment::stretch,
                        .spacing = 8,
                        .children = {Text(title, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                                      .color = p.textPrimary},
                                                   .textAlign = TextAlign::center}),
                                     Text(message, {.style = TextStyle{.fontSize = 13, .color = p.textSecondary},
                                                    .textAlign = TextAlign::center}),
                                     Row({.mainAxisAlignment = MainAxisAlignment::spaceEvenly,
                                          .children = std::move(actions)})}})}));
}

}  // namespace tess::app

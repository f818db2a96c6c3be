/*
 * Resolves the palette, text styles, scaled sizes and icons for the shared components, preferring
 * the app's theme provider and falling back to the toolkit theme's brightness.
 */
#include "design.hpp"

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>
#include <tess/app/ui_kit/theme/app_icons.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/theme/theme_provider.hpp>
#include <tess/toolkit/media_query.hpp>

namespace tess::app::shared_detail {

Design designFor(ui::Brightness brightness) {
  const bool dark = brightness == ui::Brightness::dark;
  // Design keeps the palette and text styles by reference, so what these calls refer to must
  // outlive it.
  return Design{brightness, dark ? AppThemeColorScheme::dark().colors() : AppThemeColorScheme::light().colors(),
                dark ? LumetTextStyles::dark() : LumetTextStyles::light()};
}

Design designOf(ui::BuildContext& context) {
  // With a provider, the brightness comes from its scheme and not from the toolkit theme, so it
  // matches the palette.
  if (context.getInheritedWidgetOfExactType<ThemeProvider>()) {
    const AppThemeColorScheme& scheme = color(context);
    return Design{scheme.brightness, scheme.colors(), textStyle(context)};
  }
  return designFor(ui::Theme::of(context).brightness);
}

double h(double v) { return du::h(v); }
double r(double v) { return du::r(v); }
double sp(double v) { return du::sp(v); }

ui::IconData icon(const std::string& name) {
  // The second value marks icons that flip in right-to-left layouts, decided by name alone.
  return ui::IconData{phosphorAsset(PhosphorWeight::regular, name), mirrorsInRightToLeft(name)};
}
ui::IconData boldIcon(const std::string& name) {
  return ui::IconData{phosphorAsset(PhosphorWeight::bold, name), mirrorsInRightToLeft(name)};
}

ui::TextStyle in(const ui::TextStyle& style, ui::Color color) { return withColor(style, color); }

}  // namespace tess::app::shared_detail

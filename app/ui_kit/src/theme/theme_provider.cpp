/*
 * Makes the app theme reachable from a build context: AppThemeScope picks it by the toolkit
 * theme's brightness and wraps the child in a ThemeProvider, and color and textStyle read it back
 * through ThemeProvider::of.
 */
#include <tess/app/ui_kit/theme/theme_provider.hpp>

#include <tess/app/ui_kit/extensions/build_context_extensions.hpp>

namespace tess::app {

bool ThemeProvider::updateShouldNotify(const ui::InheritedWidget& oldWidget) const {
  const auto& old = static_cast<const ThemeProvider&>(oldWidget);
  // Compares brightness, not the theme pointer, because AppThemeScope makes a new provider on each
  // build; dependents need to hear only of a light/dark switch.
  return old.theme->brightness() != theme->brightness();
}

const ThemeProvider& ThemeProvider::of(ui::BuildContext& context) {
  const auto* provider = context.dependOnInheritedWidgetOfExactType<ThemeProvider>();
  if (!provider) throw MissingThemeProviderError("ThemeProvider.of() called with a context that has no ThemeProvider above it");
  return *provider;
}

ui::WidgetPtr AppThemeScope::build(ui::BuildContext& context) const {
  const ui::ThemeData& data = ui::Theme::of(context);
  return ThemeProvider(AppTheme::forBrightness(data.brightness), child);
}

const AppThemeColorScheme& color(ui::BuildContext& context) { return ThemeProvider::of(context).theme->colorScheme(); }

const LumetTextStyles& textStyle(ui::BuildContext& context) { return ThemeProvider::of(context).theme->textStyles(); }

}  // namespace tess::app

/*
 * Provides the light and dark colour schemes and derives gradients, shadows, a selection tint and
 * a general ColorScheme from their named colours. Each scheme combines colours, gradients and a
 * brightness of the same mode, which matters because other code picks text styles by that
 * brightness.
 */
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>

namespace tess::app {

const AppThemeColorScheme& AppThemeColorScheme::light() {
  static const AppThemeColorScheme instance(LumetColors::light(), LumetGradients::light(), ui::Brightness::light);
  return instance;
}

const AppThemeColorScheme& AppThemeColorScheme::dark() {
  static const AppThemeColorScheme instance(LumetColors::dark(), LumetGradients::dark(), ui::Brightness::dark);
  return instance;
}

ui::Color AppThemeColorScheme::brandSelectionHighlight() const {
  return brandText.withOpacity(isDark() ? 0.3 : 0.2);
}

// Left and right are fixed sides, so the colour order does not flip in right-to-left layouts.
ui::Gradient AppThemeColorScheme::gradientFillPrimary() const {
  return ui::Gradient::linear(fillPrimary, ui::Alignment::centerLeft(), ui::Alignment::centerRight());
}

ui::Gradient AppThemeColorScheme::gradientFillSecondary() const {
  return ui::Gradient::linear(fillSecondary, ui::Alignment::centerLeft(), ui::Alignment::centerRight());
}

ui::Gradient AppThemeColorScheme::gradientSplash() const {
  return ui::Gradient::linear(splash, ui::Alignment::topLeft(), ui::Alignment::bottomRight());
}

// Two shadows of one colour overlap: the blur of 4 darkens the area close to the edge, the blur of
// 12 fades out further. Without an offset the shade is even on all sides.
std::vector<ui::BoxShadow> AppThemeColorScheme::containerBoxShadow() const {
  return {ui::BoxShadow{.color = shadowSubtle, .dx = 0, .dy = 0, .blur = 12, .spread = 0},
          ui::BoxShadow{.color = shadowSubtle, .dx = 0, .dy = 0, .blur = 4, .spread = 0}};
}

ColorScheme AppThemeColorScheme::toColorScheme() const {
  ColorScheme s;
  s.brightness = brightness;
  s.primary = brandSolid;
  s.onPrimary = onBrandSolid;
  s.secondary = brandIcon;
  // Secondary shares its foreground with primary, so onBrandSolid has to stay readable on
  // brandIcon too.
  s.onSecondary = onBrandSolid;
  s.error = errorSolid;
  s.onError = onErrorSolid;
  s.surface = backgroundPrimary;
  s.onSurface = textPrimary;
  s.surfaceContainerHighest = backgroundSecondary;
  s.outline = textTertiary;
  s.outlineVariant = borderDefault;
  return s;
}

}  // namespace tess::app

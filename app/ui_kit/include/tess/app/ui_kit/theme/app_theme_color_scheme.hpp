#pragma once
// The palette of one theme variant: colour roles, gradients and brightness. The roles and the
// gradients are reachable directly (`color(context).textPrimary`, `.fillPrimary`).

#include <vector>

#include <tess/app/ui_kit/theme/lumet_colors.hpp>
#include <tess/app/ui_kit/theme/lumet_gradients.hpp>

namespace tess::app {

// The toolkit's colour scheme record: the roles the palette sets. Stock components read these.
struct ColorScheme {
  ui::Brightness brightness = ui::Brightness::light;
  ui::Color primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface,
      surfaceContainerHighest, outline, outlineVariant;
  bool operator==(const ColorScheme&) const = default;
};

struct AppThemeColorScheme : LumetColors, LumetGradients {
  AppThemeColorScheme(LumetColors colors, LumetGradients gradients, ui::Brightness brightness)
      : LumetColors(std::move(colors)), LumetGradients(std::move(gradients)), brightness(brightness) {}

  static const AppThemeColorScheme& light();
  static const AppThemeColorScheme& dark();

  const LumetColors& colors() const { return *this; }
  const LumetGradients& gradients() const { return *this; }
  ui::Brightness brightness;
  bool isDark() const { return brightness == ui::Brightness::dark; }

  // Derived values, computed on each read.
  // `brandText` at 30 % in the dark variant, 20 % in the light one.
  ui::Color brandSelectionHighlight() const;
  // Linear, left to right.
  ui::Gradient gradientFillPrimary() const;
  ui::Gradient gradientFillSecondary() const;
  // Linear, top-left to bottom-right.
  ui::Gradient gradientSplash() const;
  // Two `shadowSubtle` shadows without offset or spread: blur 12, then blur 4.
  std::vector<ui::BoxShadow> containerBoxShadow() const;

  ColorScheme toColorScheme() const;

  bool operator==(const AppThemeColorScheme&) const = default;
};

}  // namespace tess::app

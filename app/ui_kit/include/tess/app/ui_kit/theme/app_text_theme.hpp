#pragma once
// The toolkit text theme of a palette: one design style per toolkit role.

#include <tess/toolkit/style.hpp>

namespace tess::app {

struct AppThemeColorScheme;

// The toolkit's text theme record (fifteen roles).
struct TextTheme {
  ui::TextStyle displayLarge, displayMedium, displaySmall;
  ui::TextStyle headlineLarge, headlineMedium, headlineSmall;
  ui::TextStyle titleLarge, titleMedium, titleSmall;
  ui::TextStyle bodyLarge, bodyMedium, bodySmall;
  ui::TextStyle labelLarge, labelMedium, labelSmall;
  bool operator==(const TextTheme&) const = default;
};

struct AppTextTheme {
  ui::TextStyle displayLarge, displayMedium, displaySmall;
  ui::TextStyle headlineLarge, headlineMedium, headlineSmall;
  ui::TextStyle titleLarge, titleMedium, titleSmall;
  ui::TextStyle bodyLarge, bodyMedium, bodySmall;
  ui::TextStyle labelLarge, labelMedium, labelSmall;

  // The styles of the palette's brightness.
  static AppTextTheme byColorScheme(const AppThemeColorScheme& scheme);
  TextTheme toTextTheme() const;
};

}  // namespace tess::app

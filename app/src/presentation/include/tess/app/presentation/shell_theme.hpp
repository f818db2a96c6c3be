#pragma once
// The app theme variants as the shell's own screens read them (the splash and the frame).

#include <vector>

#include "tess/toolkit/media_query.hpp"

namespace tess::app {

class AppTheme;

struct ShellTheme {
  const AppTheme* appTheme;
  ui::ThemeData theme;
  ui::Color accent;
  ui::Color background;
  ui::Color text;
  ui::Gradient gradientSplash;
  std::vector<ui::Color> gradient;
};
const ShellTheme& shellLightTheme();
const ShellTheme& shellDarkTheme();

// ThemeProvider with the variant, and the toolkit theme of it, around a child.
ui::WidgetPtr withAppTheme(const ShellTheme& theme, ui::WidgetPtr child);

}  // namespace tess::app

#pragma once
// The design theme as an inherited value: screens below it read the palette and the text styles
// through `color(context)` and `textStyle(context)`.

#include <stdexcept>

#include <tess/app/ui_kit/theme/app_theme.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

class ThemeProvider : public ui::InheritedWidget {
 public:
  ThemeProvider(const AppTheme& theme, ui::WidgetPtr child, ui::Key key = {})
      : InheritedWidget(std::move(child), std::move(key)), theme(&theme) {}

  // Dependents rebuild only when the brightness of the toolkit colour scheme changes.
  bool updateShouldNotify(const ui::InheritedWidget& oldWidget) const override;

  // The nearest provider above `context`, registering `context` as a dependent. Without one it
  // throws MissingThemeProviderError: every screen lies below the provider of the app frame.
  static const ThemeProvider& of(ui::BuildContext& context);

  const AppTheme* theme;
};

class MissingThemeProviderError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The app frame's wrapper for a route: a ThemeProvider with the dark variant when the toolkit
// theme in effect (ui::Theme) is dark, else the light variant.
class AppThemeScope : public ui::StatelessWidget {
 public:
  explicit AppThemeScope(ui::WidgetPtr child, ui::Key key = {}) : StatelessWidget(std::move(key)), child(std::move(child)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  ui::WidgetPtr child;
};

}  // namespace tess::app

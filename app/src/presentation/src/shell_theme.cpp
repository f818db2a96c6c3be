/*
 * Builds the shell's light and dark themes, each once on first use, from the design system's
 * themes, and wraps a widget tree in the scopes that let the widgets below read them.
 */
#include "tess/app/presentation/shell_theme.hpp"

#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/app_theme_color_scheme.hpp"
#include "tess/app/ui_kit/theme/design_units.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {
ShellTheme make(const AppTheme& t) {
  const AppThemeColorScheme& c = t.colorScheme();
  // The ShellTheme keeps the address of t, so the AppTheme passed in must outlive it; a temporary
  // would leave the pointer dangling.
  return ShellTheme{&t, t.themeData(), c.accentSolid, c.backgroundPrimary, c.textPrimary, c.gradientSplash(),
                    c.gradientFillPrimary().colors};
}
}  // namespace

const ShellTheme& shellLightTheme() {
  static const ShellTheme t = make(AppTheme::lightTheme());
  return t;
}

const ShellTheme& shellDarkTheme() {
  static const ShellTheme t = make(AppTheme::darkTheme());
  return t;
}

WidgetPtr withAppTheme(const ShellTheme& theme, WidgetPtr child) {
  // The toolkit theme first; the design units and the design system's theme follow it.
  return Theme(theme.theme, DesignScaleScope(AppThemeScope(std::move(child))));
}

}  // namespace tess::app

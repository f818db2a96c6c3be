/*
 * Maps the app's own text styles onto the general text theme roles, with several roles sharing one
 * style. The scheme's brightness decides whether the light or the dark set is copied.
 */
#include <tess/app/ui_kit/theme/app_text_theme.hpp>

#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>

namespace tess::app {

AppTextTheme AppTextTheme::byColorScheme(const AppThemeColorScheme& scheme) {
  const LumetTextStyles& s = scheme.isDark() ? LumetTextStyles::dark() : LumetTextStyles::light();
  AppTextTheme t;
  t.displayLarge = s.heading24;
  t.displayMedium = s.heading20;
  t.displaySmall = s.heading16;
  t.headlineLarge = s.heading16;
  t.headlineMedium = s.label18;
  // The weight is changed on a copy, so the shared label16 keeps its own.
  t.headlineSmall = withWeight(s.label16, ui::FontWeight::w600);
  t.titleLarge = withWeight(s.label18, ui::FontWeight::w600);
  t.titleMedium = s.body18;
  t.titleSmall = s.label14;
  t.bodyLarge = s.body16;
  t.bodyMedium = s.body14;
  t.bodySmall = s.body14;
  t.labelLarge = s.label14;
  t.labelMedium = s.label14;
  t.labelSmall = s.label12;
  return t;
}

TextTheme AppTextTheme::toTextTheme() const {
  // Values are matched by position, so this order must equal that of TextTheme. Since the entries
  // are all text styles, the compiler would not notice two that were swapped.
  return TextTheme{displayLarge,  displayMedium, displaySmall, headlineLarge, headlineMedium,
                   headlineSmall, titleLarge,    titleMedium,  titleSmall,    bodyLarge,
                   bodyMedium,    bodySmall,     labelLarge,   labelMedium,   labelSmall};
}

}  // namespace tess::app

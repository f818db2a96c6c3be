/*
 * Assembles the light and dark themes and blends between two finished ones. A colour scheme is
 * first expanded into per-component settings; the main values are then copied into a base
 * ThemeData, and the complete colours, gradients, text styles and settings are attached as
 * extensions keyed by their type. Blending looks up the extensions under those same keys, so both
 * sides must agree on them.
 */
#include <tess/app/ui_kit/theme/app_theme.hpp>

namespace tess::app {

ui::ThemeData defaultLightThemeData() {
  ui::ThemeData d;
  d.brightness = ui::Brightness::light;
  return d;
}

// Serves as a starting point: initializeTheme overwrites the brightness and all five colours set
// here.
ui::ThemeData defaultDarkThemeData() {
  ui::ThemeData d;
  d.brightness = ui::Brightness::dark;
  d.primaryColor = ui::Color(0xFF90CAF9);
  d.scaffoldBackgroundColor = ui::Color(0xFF121212);
  d.cardColor = ui::Color(0xFF1E1E1E);
  d.dividerColor = ui::Color(0x1FFFFFFF);
  d.textColor = ui::Colors::white;
  return d;
}

namespace {

// The styles must belong to the same brightness as the scheme. The text theme picks its set from
// the scheme itself, so a mismatched argument would mix light and dark text colours within one
// theme.
ThemeSettings buildSettings(const AppThemeColorScheme& c, const LumetTextStyles& styles) {
  ThemeSettings s;
  s.colorScheme = c.toColorScheme();
  s.textTheme = AppTextTheme::byColorScheme(c).toTextTheme();
  s.primaryTextTheme = s.textTheme;

  s.appBar.backgroundColor = c.backgroundPrimary;
  s.appBar.iconColor = c.textTertiary;
  // This is the brightness of the content, not of the bar behind it, hence the inversion: a dark
  // scheme needs light content.
  s.appBar.statusBarContent = c.isDark() ? ui::Brightness::light : ui::Brightness::dark;
  s.appBar.titleTextStyle = styles.heading16;

  s.divider.color = c.textTertiary.withOpacity(0.1);
  s.divider.thickness = 1;

  s.scaffoldBackgroundColor = c.backgroundPrimary;
  s.canvasColor = c.backgroundElevated;
  s.cardColor = c.backgroundElevated;
  s.buttonColor = c.backgroundPrimary;

  auto& in = s.inputDecoration;
  in.border = {.color = c.textTertiary, .width = 1};
  // The enabled and focused borders set a radius of 20 and a faint colour; the others leave the
  // radius at its default and use the full colour.
  in.enabledBorder = {.color = c.brandSolid.withOpacity(0.2), .width = 1, .radius = 20};
  in.focusedBorder = {.color = c.textPrimary.withOpacity(0.2), .width = 1, .radius = 20};
  in.errorBorder = {.color = c.errorText, .width = 1};
  in.focusedErrorBorder = {.color = c.errorText, .width = 1};

  s.dialog.backgroundColor = c.backgroundElevated;
  s.dialog.titleTextStyle = withColor(styles.label18, c.textPrimary);
  // Must follow the assignment above, which would otherwise overwrite it. It touches only the
  // dialog's copy, not the shared label18.
  s.dialog.titleTextStyle.letterSpacing = -0.5;
  s.dialog.contentTextStyle = withColor(styles.body14, c.textSecondary);
  s.dialog.contentTextStyle.letterSpacing = -0.5;

  s.textSelection.cursorColor = c.brandText;
  s.textSelection.selectionHandleColor = c.brandText;
  s.textSelection.selectionColor = c.brandSelectionHighlight();

  s.cupertino.brightness = c.brightness;
  s.cupertino.primaryColor = c.brandSolid;

  s.snackBar.backgroundColor = c.backgroundElevated.withOpacity(0.8);
  s.snackBar.contentTextStyle = withColor(styles.body14, c.textPrimary);
  return s;
}

}  // namespace

AppTheme AppTheme::initializeTheme(const ui::ThemeData& base, const AppThemeColorScheme& scheme) {
  const LumetTextStyles& styles = scheme.isDark() ? LumetTextStyles::dark() : LumetTextStyles::light();
  ThemeSettings settings = buildSettings(scheme, styles);

  ui::ThemeData d = base;
  d.brightness = scheme.brightness;
  d.primaryColor = scheme.brandSolid;
  d.scaffoldBackgroundColor = settings.scaffoldBackgroundColor;
  d.cardColor = settings.cardColor;
  d.dividerColor = settings.divider.color;
  d.textColor = scheme.textPrimary;
  d.fontFamily = kAppFontFamily;
  d.textStyle = settings.textTheme.bodyMedium;
  d.extensions[typeid(LumetColors)] = scheme.colors();
  d.extensions[typeid(LumetGradients)] = scheme.gradients();
  d.extensions[typeid(LumetTextStyles)] = styles;
  // The move comes last because the lines above still read colours, the divider and the text theme
  // from settings.
  d.extensions[typeid(ThemeSettings)] = std::move(settings);
  return AppTheme(std::move(d), scheme, styles);
}

const AppTheme& AppTheme::lightTheme() {
  // Built on the first call, exactly once even if threads race for it, and kept until the program
  // ends, so the returned reference stays valid.
  static const AppTheme instance = initializeTheme(defaultLightThemeData(), AppThemeColorScheme::light());
  return instance;
}

const AppTheme& AppTheme::darkTheme() {
  static const AppTheme instance = initializeTheme(defaultDarkThemeData(), AppThemeColorScheme::dark());
  return instance;
}

const AppTheme& AppTheme::forBrightness(ui::Brightness brightness) {
  return brightness == ui::Brightness::dark ? darkTheme() : lightTheme();
}

ui::ThemeData lerpThemeData(const ui::ThemeData& a, const ui::ThemeData& b, double t) {
  // Starting from a copy of the nearer theme decides everything that is not blended below, such as
  // brightness, font family and ThemeSettings: these switch in one step. At t = 0.49 they come
  // from a, at 0.5 already from b.
  ui::ThemeData out = t < 0.5 ? a : b;
  out.primaryColor = ui::Color::lerp(a.primaryColor, b.primaryColor, t);
  out.scaffoldBackgroundColor = ui::Color::lerp(a.scaffoldBackgroundColor, b.scaffoldBackgroundColor, t);
  out.cardColor = ui::Color::lerp(a.cardColor, b.cardColor, t);
  out.dividerColor = ui::Color::lerp(a.dividerColor, b.dividerColor, t);
  out.textColor = ui::Color::lerp(a.textColor, b.textColor, t);
  out.textStyle = lerpTextStyle(a.textStyle, b.textStyle, t);
  // A missing extension becomes an empty std::any, which the lerp overloads answer by returning
  // their own values unchanged.
  auto other = [&b](std::type_index type) {
    const auto it = b.extensions.find(type);
    return it == b.extensions.end() ? std::any() : it->second;
  };
  // Only a is tested for the extension. If a lacks it, the result keeps what the nearer theme had;
  // if b lacks it, a's values are used for every t, even at 1.
  if (const auto* colors = a.extension<LumetColors>()) out.extensions[typeid(LumetColors)] = colors->lerp(other(typeid(LumetColors)), t);
  if (const auto* gradients = a.extension<LumetGradients>())
    out.extensions[typeid(LumetGradients)] = gradients->lerp(other(typeid(LumetGradients)), t);
  if (const auto* styles = a.extension<LumetTextStyles>())
    out.extensions[typeid(LumetTextStyles)] = styles->lerp(other(typeid(LumetTextStyles)), t);
  return out;
}

const ThemeSettings* AppTheme::settingsOf(const ui::ThemeData& data) { return data.extension<ThemeSettings>(); }

}  // namespace tess::app

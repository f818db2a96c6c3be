#pragma once
// One variant of the design theme: the toolkit theme record, the palette and the text styles.

#include <tess/app/ui_kit/theme/app_text_theme.hpp>
#include <tess/app/ui_kit/theme/app_theme_color_scheme.hpp>
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>
#include <tess/toolkit/media_query.hpp>

namespace tess::app {

// Settings of the toolkit theme record that stock components read (app bars, dividers, text
// fields, dialogs, text selection, iOS-style components, snack bars). Stored as an extension of
// the toolkit's ThemeData; read with `AppTheme::settingsOf(themeData)`.
struct ThemeSettings {
  ColorScheme colorScheme;
  TextTheme textTheme;
  TextTheme primaryTextTheme;

  struct AppBar {
    ui::Color backgroundColor;
    ui::Color iconColor;
    // Light content (white status-bar text) on the dark variant, dark content on the light one.
    ui::Brightness statusBarContent = ui::Brightness::dark;
    ui::TextStyle titleTextStyle;
    bool operator==(const AppBar&) const = default;
  } appBar;

  struct Divider {
    ui::Color color;
    double thickness = 1;
    bool operator==(const Divider&) const = default;
  } divider;

  ui::Color scaffoldBackgroundColor;
  ui::Color canvasColor;
  ui::Color cardColor;
  ui::Color buttonColor;

  struct OutlineBorder {
    ui::Color color;
    double width = 1;
    // Absent: the toolkit's default corner radius.
    std::optional<double> radius;
    double gapPadding = 4;
    bool operator==(const OutlineBorder&) const = default;
  };
  struct InputDecoration {
    bool filled = false;
    bool isDense = false;
    bool isCollapsed = false;
    bool floatingLabelAuto = true;
    bool floatingLabelAlignStart = true;
    bool alignLabelWithHint = false;
    OutlineBorder border, enabledBorder, focusedBorder, errorBorder, focusedErrorBorder;
    bool operator==(const InputDecoration&) const = default;
  } inputDecoration;

  struct Dialog {
    ui::Color backgroundColor;
    ui::TextStyle titleTextStyle;
    ui::TextStyle contentTextStyle;
    bool operator==(const Dialog&) const = default;
  } dialog;

  struct TextSelection {
    ui::Color cursorColor;
    ui::Color selectionHandleColor;
    ui::Color selectionColor;
    bool operator==(const TextSelection&) const = default;
  } textSelection;

  struct Cupertino {
    ui::Brightness brightness = ui::Brightness::light;
    ui::Color primaryColor;
    bool operator==(const Cupertino&) const = default;
  } cupertino;

  struct SnackBar {
    ui::Color backgroundColor;
    ui::TextStyle contentTextStyle;
    bool operator==(const SnackBar&) const = default;
  } snackBar;

  bool operator==(const ThemeSettings&) const = default;
};

class AppTheme {
 public:
  // The two variants, built on first use and never changed. The light one starts from the
  // toolkit's default light theme record, the dark one from its default dark record.
  static const AppTheme& lightTheme();
  static const AppTheme& darkTheme();
  static const AppTheme& forBrightness(ui::Brightness brightness);

  // Builds a variant from a toolkit base theme record and a palette.
  static AppTheme initializeTheme(const ui::ThemeData& base, const AppThemeColorScheme& scheme);

  // The toolkit theme record (its extensions hold LumetColors, LumetGradients, LumetTextStyles
  // and ThemeSettings).
  const ui::ThemeData& themeData() const { return themeData_; }
  const AppThemeColorScheme& colorScheme() const { return colorScheme_; }
  const LumetTextStyles& textStyles() const { return textStyles_; }
  const ThemeSettings& settings() const { return *settingsOf(themeData_); }
  // The brightness of the toolkit colour scheme of this variant.
  ui::Brightness brightness() const { return settings().colorScheme.brightness; }

  // The settings stored in a toolkit theme record, or nothing for a record not built here.
  static const ThemeSettings* settingsOf(const ui::ThemeData& data);

 private:
  AppTheme(ui::ThemeData themeData, AppThemeColorScheme colorScheme, LumetTextStyles textStyles)
      : themeData_(std::move(themeData)), colorScheme_(std::move(colorScheme)), textStyles_(std::move(textStyles)) {}
  ui::ThemeData themeData_;
  AppThemeColorScheme colorScheme_;
  LumetTextStyles textStyles_;
};

// The toolkit theme record between `a` and `b` at `t`, as a theme change animates it (linearly over
// 200 ms in the app frame): colours and the design extensions (LumetColors, LumetGradients,
// LumetTextStyles) interpolate; brightness, settings and the other fields switch at t = 0.5.
ui::ThemeData lerpThemeData(const ui::ThemeData& a, const ui::ThemeData& b, double t);

// The toolkit's default theme records the variants start from.
ui::ThemeData defaultLightThemeData();
ui::ThemeData defaultDarkThemeData();

}  // namespace tess::app

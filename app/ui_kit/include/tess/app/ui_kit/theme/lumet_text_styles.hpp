#pragma once
// The sixteen text styles of the design, in the app's typeface.

#include <any>
#include <array>
#include <string_view>

#include <tess/toolkit/style.hpp>

namespace tess::app {

// The typeface every text style uses (served to the page as a web font).
inline constexpr const char* kAppFontFamily = "Gabarito";

struct LumetTextStyles {
#define X(name, size, weight, height) ui::TextStyle name;
#include <tess/app/ui_kit/theme/lumet_text_styles.inc>
#undef X

  // The one factory: every style in `textColor`.
  static LumetTextStyles create(ui::Color textColor);
  // Built on first use: text colour FF111114 (light) and FFF9F9FA (dark).
  static const LumetTextStyles& light();
  static const LumetTextStyles& dark();

  LumetTextStyles lerp(const LumetTextStyles& other, double t) const;
  // Anything that is not a LumetTextStyles gives this record.
  LumetTextStyles lerp(const std::any& other, double t) const;

  struct Entry {
    std::string_view name;
    ui::TextStyle LumetTextStyles::*member;
  };
  static const std::array<Entry, 16>& entries();

  bool operator==(const LumetTextStyles&) const = default;
};

// Interpolation of two text styles: numbers and colours blend, the rest switches at t = 0.5.
ui::TextStyle lerpTextStyle(const ui::TextStyle& a, const ui::TextStyle& b, double t);

// Small copies of a style, as screens write them (`label14` in `textSecondary`).
ui::TextStyle withColor(const ui::TextStyle& style, ui::Color color);
ui::TextStyle withWeight(const ui::TextStyle& style, ui::FontWeight weight);
ui::TextStyle withSize(const ui::TextStyle& style, double fontSize);
// The style with its glyphs filled by `gradient` (a call-to-action's `gradientFillPrimary`, say).
ui::TextStyle withGradient(const ui::TextStyle& style, const ui::Gradient& gradient);

}  // namespace tess::app

/*
 * Creates the light and dark text style sets from one list of sizes, weights and heights, blends
 * styles, and offers helpers that change a single property. The two sets differ only in text
 * colour.
 */
#include <tess/app/ui_kit/theme/lumet_text_styles.hpp>

#include <algorithm>
#include <cmath>

namespace tess::app {

namespace {
ui::TextStyle designStyle(double size, int weight, double height, ui::Color color) {
  ui::TextStyle s;
  s.fontFamily = kAppFontFamily;
  s.fontSize = size;
  s.fontWeight = static_cast<ui::FontWeight>(weight);
  s.color = color;
  s.height = height;
  return s;
}

// For properties with nothing in between: a holds below 0.5 and b from 0.5 on, even when the
// chosen side is empty.
template <class T>
std::optional<T> pick(const std::optional<T>& a, const std::optional<T>& b, double t) {
  return t < 0.5 ? a : b;
}

// Blends only when both sides have a value: 14 and 18 at 0.25 give 15. A value present on one side
// appears or disappears at the midpoint.
std::optional<double> blend(const std::optional<double>& a, const std::optional<double>& b, double t) {
  if (a && b) return *a + (*b - *a) * t;
  return pick(a, b, t);
}
}  // namespace

LumetTextStyles LumetTextStyles::create(ui::Color textColor) {
  return LumetTextStyles{
#define X(name, size, weight, height) designStyle(size, weight, height, textColor),
#include <tess/app/ui_kit/theme/lumet_text_styles.inc>
#undef X
  };
}

const LumetTextStyles& LumetTextStyles::light() {
  static const LumetTextStyles instance = create(ui::Color(0xFF111114));
  return instance;
}

const LumetTextStyles& LumetTextStyles::dark() {
  static const LumetTextStyles instance = create(ui::Color(0xFFF9F9FA));
  return instance;
}

// The table has to hold every style, since lerp leaves members that are not listed at their
// starting values.
const std::array<LumetTextStyles::Entry, 16>& LumetTextStyles::entries() {
  static const std::array<Entry, 16> list{{
#define X(name, size, weight, height) {#name, &LumetTextStyles::name},
#include <tess/app/ui_kit/theme/lumet_text_styles.inc>
#undef X
  }};
  return list;
}

ui::TextStyle lerpTextStyle(const ui::TextStyle& a, const ui::TextStyle& b, double t) {
  ui::TextStyle out;
  out.fontFamily = pick(a.fontFamily, b.fontFamily, t);
  out.fontSize = blend(a.fontSize, b.fontSize, t);
  if (a.fontWeight && b.fontWeight) {
    // Weights are blended as numbers and rounded to the nearest hundred: 400 to 600 at 0.3 is 460,
    // which becomes 500. The clamp keeps the result between 100 and 900 when t lies outside 0 to
    // 1.
    const double w = int(*a.fontWeight) + (int(*b.fontWeight) - int(*a.fontWeight)) * t;
    const int rounded = std::clamp(int(std::lround(w / 100.0)) * 100, 100, 900);
    out.fontWeight = static_cast<ui::FontWeight>(rounded);
  } else {
    out.fontWeight = pick(a.fontWeight, b.fontWeight, t);
  }
  out.fontStyle = pick(a.fontStyle, b.fontStyle, t);
  if (a.color && b.color)
    out.color = ui::Color::lerp(*a.color, *b.color, t);
  else
    out.color = pick(a.color, b.color, t);
  out.letterSpacing = blend(a.letterSpacing, b.letterSpacing, t);
  out.height = blend(a.height, b.height, t);
  out.decoration = pick(a.decoration, b.decoration, t);
  if (a.backgroundColor && b.backgroundColor)
    out.backgroundColor = ui::Color::lerp(*a.backgroundColor, *b.backgroundColor, t);
  else
    out.backgroundColor = pick(a.backgroundColor, b.backgroundColor, t);
  // A gradient foreground is not blended but replaced at the midpoint.
  out.foreground = pick(a.foreground, b.foreground, t);
  out.tabularFigures = pick(a.tabularFigures, b.tabularFigures, t);
  return out;
}

LumetTextStyles LumetTextStyles::lerp(const LumetTextStyles& other, double t) const {
  LumetTextStyles out = *this;
  for (const Entry& e : entries()) out.*e.member = lerpTextStyle(this->*e.member, other.*e.member, t);
  return out;
}

LumetTextStyles LumetTextStyles::lerp(const std::any& other, double t) const {
  if (const auto* s = std::any_cast<LumetTextStyles>(&other)) return lerp(*s, t);
  return *this;
}

// Like the helpers below, works on a copy, so the shared static styles it is often given stay
// unchanged.
ui::TextStyle withColor(const ui::TextStyle& style, ui::Color color) {
  ui::TextStyle out = style;
  out.color = color;
  return out;
}

ui::TextStyle withWeight(const ui::TextStyle& style, ui::FontWeight weight) {
  ui::TextStyle out = style;
  out.fontWeight = weight;
  return out;
}

ui::TextStyle withSize(const ui::TextStyle& style, double fontSize) {
  ui::TextStyle out = style;
  out.fontSize = fontSize;
  return out;
}

// Sets only the foreground; the plain colour stays in the style beside it.
ui::TextStyle withGradient(const ui::TextStyle& style, const ui::Gradient& gradient) {
  ui::TextStyle out = style;
  out.foreground = gradient;
  return out;
}

}  // namespace tess::app

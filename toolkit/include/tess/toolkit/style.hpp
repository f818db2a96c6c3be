#pragma once
// Value types for styling: colours, insets, radii, borders, shadows, gradients, alignment, text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::ui {

struct Color {
  std::uint32_t value = 0;  // 0xAARRGGBB
  constexpr Color() = default;
  constexpr explicit Color(std::uint32_t argb) : value(argb) {}
  static constexpr Color fromARGB(int a, int r, int g, int b) {
    return Color((std::uint32_t(a & 0xFF) << 24) | (std::uint32_t(r & 0xFF) << 16) | (std::uint32_t(g & 0xFF) << 8) |
                 std::uint32_t(b & 0xFF));
  }
  static Color fromRGBO(int r, int g, int b, double opacity);
  constexpr int alpha() const { return int(value >> 24); }
  constexpr int red() const { return int((value >> 16) & 0xFF); }
  constexpr int green() const { return int((value >> 8) & 0xFF); }
  constexpr int blue() const { return int(value & 0xFF); }
  double opacity() const { return alpha() / 255.0; }
  Color withOpacity(double opacity) const;
  constexpr Color withAlpha(int a) const { return Color((value & 0x00FFFFFFu) | (std::uint32_t(a & 0xFF) << 24)); }
  // "#RRGGBBAA" as the render protocol writes colours.
  std::string css() const;
  static Color lerp(Color a, Color b, double t);
  constexpr bool operator==(const Color&) const = default;
};

namespace Colors {
inline constexpr Color transparent{0x00000000};
inline constexpr Color black{0xFF000000};
inline constexpr Color black87{0xDD000000};
inline constexpr Color black54{0x8A000000};
inline constexpr Color black26{0x42000000};
inline constexpr Color black12{0x1F000000};
inline constexpr Color white{0xFFFFFFFF};
inline constexpr Color white70{0xB3FFFFFF};
inline constexpr Color white54{0x8AFFFFFF};
inline constexpr Color grey{0xFF9E9E9E};
inline constexpr Color red{0xFFF44336};
inline constexpr Color green{0xFF4CAF50};
inline constexpr Color blue{0xFF2196F3};
inline constexpr Color orange{0xFFFF9800};
inline constexpr Color amber{0xFFFFC107};
}  // namespace Colors

// Insets on the four sides. Directional insets (`fromSTEB`) keep start in `left` and end in
// `right`; the page swaps them under a right-to-left Directionality.
struct EdgeInsets {
  double top = 0, right = 0, bottom = 0, left = 0;
  bool directional = false;
  static constexpr EdgeInsets fromSTEB(double start, double top, double end, double bottom) {
    return {top, end, bottom, start, true};
  }
  static constexpr EdgeInsets all(double v) { return {v, v, v, v}; }
  static constexpr EdgeInsets symmetric(double horizontal, double vertical) {
    return {vertical, horizontal, vertical, horizontal};
  }
  static constexpr EdgeInsets horizontal(double v) { return {0, v, 0, v}; }
  static constexpr EdgeInsets vertical(double v) { return {v, 0, v, 0}; }
  static constexpr EdgeInsets fromLTRB(double l, double t, double r, double b) { return {t, r, b, l}; }
  static constexpr EdgeInsets zero() { return {}; }
  constexpr bool isZero() const { return top == 0 && right == 0 && bottom == 0 && left == 0; }
  constexpr EdgeInsets operator+(const EdgeInsets& o) const {
    return {top + o.top, right + o.right, bottom + o.bottom, left + o.left, directional || o.directional};
  }
  constexpr bool operator==(const EdgeInsets&) const = default;
};

struct BorderRadius {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  static constexpr BorderRadius circular(double r) { return {r, r, r, r}; }
  static constexpr BorderRadius vertical(double top, double bottom) { return {top, top, bottom, bottom}; }
  static constexpr BorderRadius horizontal(double left, double right) { return {left, right, right, left}; }
  constexpr bool operator==(const BorderRadius&) const = default;
};

struct BorderSide {
  double width = 1;
  Color color = Colors::black;
  constexpr bool operator==(const BorderSide&) const = default;
};

struct Border {
  std::optional<BorderSide> top, right, bottom, left;
  static Border all(double width, Color color) {
    BorderSide s{width, color};
    return {s, s, s, s};
  }
  bool operator==(const Border&) const = default;
};

struct BoxShadow {
  Color color = Colors::black26;
  double dx = 0, dy = 0;
  double blur = 0;
  double spread = 0;
  bool operator==(const BoxShadow&) const = default;
};

struct Alignment {
  double x = 0, y = 0;
  static constexpr Alignment topLeft() { return {-1, -1}; }
  static constexpr Alignment topCenter() { return {0, -1}; }
  static constexpr Alignment topRight() { return {1, -1}; }
  static constexpr Alignment centerLeft() { return {-1, 0}; }
  static constexpr Alignment center() { return {0, 0}; }
  static constexpr Alignment centerRight() { return {1, 0}; }
  static constexpr Alignment bottomLeft() { return {-1, 1}; }
  static constexpr Alignment bottomCenter() { return {0, 1}; }
  static constexpr Alignment bottomRight() { return {1, 1}; }
  constexpr bool operator==(const Alignment&) const = default;
};

struct Gradient {
  enum class Kind { linear, radial } kind = Kind::linear;
  std::vector<Color> colors;
  std::vector<double> stops;
  Alignment begin = Alignment::centerLeft();
  Alignment end = Alignment::centerRight();
  Alignment center = Alignment::center();
  double radius = 0.5;
  static Gradient linear(std::vector<Color> colors, Alignment begin = Alignment::centerLeft(),
                         Alignment end = Alignment::centerRight(), std::vector<double> stops = {});
  static Gradient radial(std::vector<Color> colors, Alignment center = Alignment::center(), double radius = 0.5,
                         std::vector<double> stops = {});
  bool operator==(const Gradient&) const = default;
};

enum class BoxShape { rectangle, circle };

struct BoxDecoration {
  std::optional<Color> color;
  std::optional<Border> border;
  std::optional<BorderRadius> borderRadius;
  std::optional<Gradient> gradient;
  std::vector<BoxShadow> boxShadow;
  BoxShape shape = BoxShape::rectangle;
  bool operator==(const BoxDecoration&) const = default;
};

enum class FontWeight : int {
  w100 = 100, w200 = 200, w300 = 300, w400 = 400, w500 = 500, w600 = 600, w700 = 700, w800 = 800, w900 = 900,
  normal = 400, bold = 700
};
enum class FontStyle { normal, italic };
enum class TextDecoration { none, underline, lineThrough, overline };
enum class TextAlign { left, right, center, justify, start, end };
enum class TextOverflow { clip, ellipsis, fade, visible };
enum class TextDirection { ltr, rtl };

struct TextStyle {
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;
  std::optional<FontWeight> fontWeight;
  std::optional<FontStyle> fontStyle;
  std::optional<Color> color;
  std::optional<double> letterSpacing;
  std::optional<double> height;
  std::optional<TextDecoration> decoration;
  std::optional<Color> backgroundColor;
  // Fills the glyphs with a gradient laid over the text's own box (a span's box for a span) in
  // place of `color`.
  std::optional<Gradient> foreground;
  // Digits drawn with equal widths (tabular figures), so that a number that changes in place, such
  // as a running clock, keeps its width; false asks for the font's own (proportional) figures.
  std::optional<bool> tabularFigures;
  // Fields set in `other` win.
  TextStyle merge(const TextStyle& other) const;
  bool operator==(const TextStyle&) const = default;
};

enum class MainAxisAlignment { start, end, center, spaceBetween, spaceAround, spaceEvenly };
enum class CrossAxisAlignment { start, end, center, stretch, baseline };
enum class MainAxisSize { min, max };
enum class Axis { horizontal, vertical };
enum class BoxFit { cover, contain, fill, fitWidth, fitHeight, none };
enum class StackFit { loose, expand };
enum class FlexFit { tight, loose };
enum class Brightness { light, dark };

}  // namespace tess::ui

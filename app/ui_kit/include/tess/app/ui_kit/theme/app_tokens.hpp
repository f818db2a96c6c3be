#pragma once
// Spacing and corner-radius helpers. They scale nothing: callers pass values already scaled with
// du::r (spacings 2, 4, 6, 8, 12, 16, 20, 24; radii 4, 8, 12, 16, 20, 24 and 1000 for pills).

#include <optional>

#include <tess/toolkit/basic.hpp>

namespace tess::app {

struct Space {
  // An empty box; an absent side takes no fixed size.
  static ui::SizedBox box(std::optional<double> width = std::nullopt, std::optional<double> height = std::nullopt);
  static ui::EdgeInsets vertical(double v) { return ui::EdgeInsets{v, 0, v, 0}; }
  static ui::EdgeInsets horizontal(double v) { return ui::EdgeInsets{0, v, 0, v}; }
  static ui::EdgeInsets all(double v) { return ui::EdgeInsets{v, v, v, v}; }
  struct Only {
    double left = 0;
    double top = 0;
  };
  // Left and top as given (default 0); right and bottom 0.
  static ui::EdgeInsets only(Only o) { return ui::EdgeInsets{o.top, 0, 0, o.left}; }
};

struct AppRadius {
  static ui::BorderRadius circular(double v) { return ui::BorderRadius::circular(v); }
  // Top corners rounded, bottom corners square (sheet tops).
  static ui::BorderRadius topOnly(double v) { return ui::BorderRadius{v, v, 0, 0}; }
};

}  // namespace tess::app

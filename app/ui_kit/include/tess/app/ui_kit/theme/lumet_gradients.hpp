#pragma once
// The palette's gradients: ordered colour lists with evenly spaced stops.

#include <any>
#include <array>
#include <string_view>
#include <vector>

#include <tess/toolkit/style.hpp>

namespace tess::app {

struct LumetGradients {
#define X(name, light, dark) std::vector<ui::Color> name;
#include <tess/app/ui_kit/theme/lumet_gradients.inc>
#undef X

  static const LumetGradients& light();
  static const LumetGradients& dark();

  // Each list element by element; a result list has the length of the shorter of the two.
  LumetGradients lerp(const LumetGradients& other, double t) const;
  // Anything that is not a LumetGradients gives this record.
  LumetGradients lerp(const std::any& other, double t) const;

  struct Entry {
    std::string_view name;
    std::vector<ui::Color> LumetGradients::*member;
  };
  static const std::array<Entry, 5>& entries();

  bool operator==(const LumetGradients&) const = default;
};

// Colour lists interpolated element by element, cut to the shorter list.
std::vector<ui::Color> lerpColorList(const std::vector<ui::Color>& a, const std::vector<ui::Color>& b, double t);

}  // namespace tess::app

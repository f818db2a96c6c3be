#pragma once
// The palette's colour roles, one record per theme variant.

#include <any>
#include <array>
#include <string_view>

#include <tess/toolkit/style.hpp>

namespace tess::app {

struct LumetColors {
#define X(role, light, dark) ui::Color role;
#include <tess/app/ui_kit/theme/lumet_colors.inc>
#undef X

  // The two variants (built once, never changed).
  static const LumetColors& light();
  static const LumetColors& dark();

  // Role by role colour interpolation towards `other` at `t`.
  LumetColors lerp(const LumetColors& other, double t) const;
  // As the theme animates its extensions: anything that is not a LumetColors gives this record.
  LumetColors lerp(const std::any& other, double t) const;

  struct Role {
    std::string_view name;
    ui::Color LumetColors::*member;
  };
  // Every role in record order (48).
  static const std::array<Role, 48>& roles();

  bool operator==(const LumetColors&) const = default;
};

}  // namespace tess::app

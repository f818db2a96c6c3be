/*
 * Expands one list of roles three times, with a different X each time, into the light palette, the
 * dark palette and a table of member pointers that blending walks.
 */
#include <tess/app/ui_kit/theme/lumet_colors.hpp>

namespace tess::app {

const LumetColors& LumetColors::light() {
  static const LumetColors instance{
#define X(role, light, dark) ui::Color(light),
#include <tess/app/ui_kit/theme/lumet_colors.inc>
#undef X
  };
  return instance;
}

const LumetColors& LumetColors::dark() {
  static const LumetColors instance{
#define X(role, light, dark) ui::Color(dark),
#include <tess/app/ui_kit/theme/lumet_colors.inc>
#undef X
  };
  return instance;
}

// The size must match the list: with more roles this does not compile, and with fewer the spare
// entries would hold null member pointers for lerp to follow.
const std::array<LumetColors::Role, 48>& LumetColors::roles() {
  static const std::array<Role, 48> list{{
#define X(role, light, dark) {#role, &LumetColors::role},
#include <tess/app/ui_kit/theme/lumet_colors.inc>
#undef X
  }};
  return list;
}

LumetColors LumetColors::lerp(const LumetColors& other, double t) const {
  LumetColors out = *this;
  for (const Role& r : roles()) out.*r.member = ui::Color::lerp(this->*r.member, other.*r.member, t);
  return out;
}

LumetColors LumetColors::lerp(const std::any& other, double t) const {
  // The pointer form of any_cast gives null for an empty or foreign value instead of throwing.
  if (const auto* colors = std::any_cast<LumetColors>(&other)) return lerp(*colors, t);
  return *this;
}

}  // namespace tess::app

/*
 * Expands one list of gradients into a light set, a dark set and a table of member pointers, and
 * blends two sets stop by stop through that table.
 */
#include <tess/app/ui_kit/theme/lumet_gradients.hpp>

#include <algorithm>

namespace tess::app {

namespace {
std::vector<ui::Color> stops(std::initializer_list<std::uint32_t> argb) {
  std::vector<ui::Color> out;
  for (std::uint32_t c : argb) out.emplace_back(c);
  return out;
}
}  // namespace

// Being variadic, it lets a colour list of any length, commas included, travel as one argument of
// X. It has to be defined until the last include that expands those values.
#define STOPS(...) stops({__VA_ARGS__})

const LumetGradients& LumetGradients::light() {
  static const LumetGradients instance{
#define X(name, light, dark) light,
#include <tess/app/ui_kit/theme/lumet_gradients.inc>
#undef X
  };
  return instance;
}

const LumetGradients& LumetGradients::dark() {
  static const LumetGradients instance{
#define X(name, light, dark) dark,
#include <tess/app/ui_kit/theme/lumet_gradients.inc>
#undef X
  };
  return instance;
}

#undef STOPS

const std::array<LumetGradients::Entry, 5>& LumetGradients::entries() {
  static const std::array<Entry, 5> list{{
#define X(name, light, dark) {#name, &LumetGradients::name},
#include <tess/app/ui_kit/theme/lumet_gradients.inc>
#undef X
  }};
  return list;
}

// The shorter list sets the length: three stops blended with two give two, and the third is
// dropped even at t = 0. Lists of equal length keep all their stops.
std::vector<ui::Color> lerpColorList(const std::vector<ui::Color>& a, const std::vector<ui::Color>& b, double t) {
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<ui::Color> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(ui::Color::lerp(a[i], b[i], t));
  return out;
}

LumetGradients LumetGradients::lerp(const LumetGradients& other, double t) const {
  LumetGradients out = *this;
  for (const Entry& e : entries()) out.*e.member = lerpColorList(this->*e.member, other.*e.member, t);
  return out;
}

LumetGradients LumetGradients::lerp(const std::any& other, double t) const {
  // With an empty or foreign value the gradients are returned unblended.
  if (const auto* g = std::any_cast<LumetGradients>(&other)) return lerp(*g, t);
  return *this;
}

}  // namespace tess::app

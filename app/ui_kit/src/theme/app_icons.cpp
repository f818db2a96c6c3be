/*
 * Turns icon names into asset paths and builds the widgets that draw them. Phosphor icons sit in a
 * square box and are marked for mirroring when their shape points along the reading direction.
 */
#include <tess/app/ui_kit/theme/app_icons.hpp>

namespace tess::app {

std::string phosphorAsset(PhosphorWeight weight, std::string_view name) {
  // Every weight other than fill and bold uses the regular folder. Bold with "check" gives
  // "assets/icons/phosphor/bold/check.svg".
  const char* folder = weight == PhosphorWeight::fill ? "fill" : weight == PhosphorWeight::bold ? "bold" : "regular";
  return std::string("assets/icons/phosphor/") + folder + "/" + std::string(name) + ".svg";
}

bool mirrorsInRightToLeft(std::string_view nameOrPath) {
  std::string_view name = nameOrPath;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // The order matters: a weight suffix is at the end only after ".svg" is gone.
  // "bold/caret-left-bold.svg" loses its folder, then ".svg", then "-bold", and is compared as
  // "caret-left".
  for (std::string_view suffix : {".svg", "-bold", "-fill"})
    if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  static constexpr std::string_view along[] = {"caret-left",       "caret-right",       "caret-double-left",
                                               "caret-double-right", "arrow-left",        "arrow-right",
                                               "arrow-line-left",  "arrow-line-right",  "arrow-circle-left",
                                               "arrow-circle-right"};
  for (std::string_view n : along)
    if (name == n) return true;
  return false;
}

ui::WidgetPtr PhosphorIcon::build(ui::BuildContext&) const {
  const double side = args.size.value_or(defaultSize);
  ui::WidgetPtr picture =
      ui::SvgPicture::asset(icon, {.width = side, .height = side, .color = args.color, .fit = ui::BoxFit::contain,
                                   .semanticsLabel = args.semanticLabel, .matchTextDirection = mirrorsInRightToLeft(icon)});
  return ui::Container({.alignment = ui::Alignment::center(), .width = side, .height = side, .child = picture});
}

ui::WidgetPtr AppIcons::svg(std::string assetPath, SvgArgs a) {
  return ui::SvgPicture::asset(std::move(assetPath), {.width = a.width, .height = a.height, .color = a.color, .fit = a.fit});
}

namespace {
bool endsWith(const std::string& s, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap around for a string
  // shorter than the suffix. The comparison is case-sensitive, so "A.SVG" does not match ".svg".
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

ui::WidgetPtr AppIcons::image(std::string assetPath, ImageArgs a) {
  // No colour is passed on, so the SVG is drawn with the default colour of SvgArgs.
  if (endsWith(assetPath, ".svg")) return svg(std::move(assetPath), {.height = a.height, .width = a.width, .fit = a.fit});
  return ui::Image::asset(std::move(assetPath), {.width = a.width, .height = a.height, .fit = a.fit});
}

}  // namespace tess::app

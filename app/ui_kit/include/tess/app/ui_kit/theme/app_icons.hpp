#pragma once
// Icons over the app's assets: Phosphor icons by asset path, other SVG artwork and raster images.
// Phosphor assets live at "assets/icons/phosphor/<weight>/<name>.svg" (regular, fill, bold).

#include <optional>
#include <string>
#include <string_view>

#include <tess/toolkit/basic.hpp>

namespace tess::app {

enum class PhosphorWeight { regular, fill, bold };

// "assets/icons/phosphor/<weight>/<name>.svg".
std::string phosphorAsset(PhosphorWeight weight, std::string_view name);
// Whether a Phosphor icon (by name, "caret-left", or asset path) points along the reading
// direction, so that right-to-left languages show it mirrored.
bool mirrorsInRightToLeft(std::string_view nameOrPath);

// Icon paths the shared components use.
namespace AppIconPaths {
inline constexpr const char* caretLeft = "assets/icons/phosphor/regular/caret-left.svg";
inline constexpr const char* caretRight = "assets/icons/phosphor/regular/caret-right.svg";
inline constexpr const char* closeX = "assets/icons/phosphor/bold/x.svg";
inline constexpr const char* check = "assets/icons/phosphor/bold/check.svg";
inline constexpr const char* folder = "assets/icons/phosphor/regular/folder.svg";
}  // namespace AppIconPaths

// Draws one Phosphor icon: `size` (else 24) square, tinted source-in by `color` when given (the
// SVG keeps its own colours otherwise), centred, with `semanticLabel` for accessibility.
class PhosphorIcon : public ui::StatelessWidget {
 public:
  struct Args {
    ui::Key key;
    std::optional<double> size;
    std::optional<ui::Color> color;
    std::optional<std::string> semanticLabel;
  };
  explicit PhosphorIcon(std::string icon, Args a = {}) : StatelessWidget(a.key), icon(std::move(icon)), args(std::move(a)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  static constexpr double defaultSize = 24;
  std::string icon;  // the SVG's asset path
  Args args;
};

struct AppSvgArgs {
  std::optional<double> height, width;
  std::optional<ui::Color> color;
  ui::BoxFit fit = ui::BoxFit::contain;
};

struct AppImageArgs {
  std::optional<double> width, height;
  ui::BoxFit fit = ui::BoxFit::contain;
};

struct AppIcons {
  using SvgArgs = AppSvgArgs;
  using ImageArgs = AppImageArgs;

  static PhosphorIcon phosphor(std::string token, PhosphorIcon::Args a = {}) { return PhosphorIcon(std::move(token), std::move(a)); }

  // The SVG asset, tinted source-in by `color` when given.
  static ui::WidgetPtr svg(std::string assetPath, SvgArgs a = {});

  // A path ending in ".svg" draws the untinted SVG; anything else the raster image.
  static ui::WidgetPtr image(std::string assetPath, ImageArgs a = {});
};

}  // namespace tess::app

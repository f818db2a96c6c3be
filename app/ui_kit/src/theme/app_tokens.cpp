/*
 * Builds a spacer box in which either dimension may be left unset.
 */
#include <tess/app/ui_kit/theme/app_tokens.hpp>

namespace tess::app {

ui::SizedBox Space::box(std::optional<double> width, std::optional<double> height) {
  return ui::SizedBox({.width = width, .height = height});
}

}  // namespace tess::app

/*
 * Keeps one process-wide dark flag, false until set, which followPageBrightness copies from the
 * context's theme; changing it rebuilds nothing by itself.
 */
#include "tess/app/ui_kit/theme/page_palette.hpp"

#include "tess/toolkit/media_query.hpp"

namespace tess::app::page_palette {

namespace {
bool& darkFlag() {
  static bool dark = false;
  return dark;
}
}  // namespace

bool isDark() { return darkFlag(); }
void setDark(bool dark) { darkFlag() = dark; }
void followPageBrightness(ui::BuildContext& context) { setDark(ui::Theme::of(context).brightness == ui::Brightness::dark); }

}  // namespace tess::app::page_palette

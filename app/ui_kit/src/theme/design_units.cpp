/*
 * Scales design sizes to the screen through two process-wide variables, which the scope widget
 * sets and the du functions read on every call.
 */
#include <tess/app/ui_kit/theme/design_units.hpp>

#include <algorithm>

#include <tess/toolkit/media_query.hpp>

namespace tess::app {

namespace {
double gWidth = kDesignWidth;
double gHeight = kDesignHeight;
}  // namespace

void DesignScale::setScreenSize(double logicalWidth, double logicalHeight) {
  // Zero and negative sizes are ignored per axis, so the last usable value stays and no scale
  // drops to zero.
  if (logicalWidth > 0) gWidth = logicalWidth;
  if (logicalHeight > 0) gHeight = logicalHeight;
}
double DesignScale::screenWidth() { return gWidth; }
double DesignScale::screenHeight() { return gHeight; }
double DesignScale::scaleWidth() { return gWidth / kDesignWidth; }
double DesignScale::scaleHeight() { return gHeight / kDesignHeight; }

namespace du {
double w(double v) { return v * DesignScale::scaleWidth(); }
double h(double v) { return v * DesignScale::scaleHeight(); }
// The smaller scale fits both axes: with scales 1.2 and 0.9, r(20) is 18.
double r(double v) { return v * std::min(DesignScale::scaleWidth(), DesignScale::scaleHeight()); }
double sp(double v) { return v * DesignScale::scaleWidth(); }
}  // namespace du

ui::WidgetPtr DesignScaleScope::build(ui::BuildContext& context) const {
  const ui::Size size = ui::MediaQuery::sizeOf(context);
  // Set before the child is returned, because the child's own build reads these values.
  DesignScale::setScreenSize(size.width, size.height);
  return child;
}

}  // namespace tess::app

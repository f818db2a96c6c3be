#pragma once
// Design units: sizes are drawn on a 402 x 874 canvas and scaled to the device.
//   du::w(v) = v * width / 402, du::h(v) = v * height / 874, du::r(v) = v * min(both scales),
//   du::sp(v) = v * width / 402 (width-based font resolution).
// Spacings, gaps and radii use r, icon sizes sp, a few heights h. With
// `using namespace tess::app::du::literals;` constants read `16_r`, `20_sp`, `36_w`, `5_h`.

#include <tess/toolkit/widget.hpp>

namespace tess::app {

inline constexpr double kDesignWidth = 402;
inline constexpr double kDesignHeight = 874;

// The process-wide screen scaler. Before it is configured the screen is the design canvas
// (every scale is 1).
class DesignScale {
 public:
  static void setScreenSize(double logicalWidth, double logicalHeight);
  static double screenWidth();
  static double screenHeight();
  static double scaleWidth();   // sw
  static double scaleHeight();  // sh
};

namespace du {
double w(double v);
double h(double v);
double r(double v);
double sp(double v);

inline namespace literals {
inline double operator""_w(long double v) { return w(double(v)); }
inline double operator""_w(unsigned long long v) { return w(double(v)); }
inline double operator""_h(long double v) { return h(double(v)); }
inline double operator""_h(unsigned long long v) { return h(double(v)); }
inline double operator""_r(long double v) { return r(double(v)); }
inline double operator""_r(unsigned long long v) { return r(double(v)); }
inline double operator""_sp(long double v) { return sp(double(v)); }
inline double operator""_sp(unsigned long long v) { return sp(double(v)); }
}  // namespace literals
}  // namespace du

// Configures the scaler from the screen size of the nearest MediaQuery whenever it builds (the
// app frame places it above its routes), then builds `child`.
class DesignScaleScope : public ui::StatelessWidget {
 public:
  explicit DesignScaleScope(ui::WidgetPtr child, ui::Key key = {}) : StatelessWidget(std::move(key)), child(std::move(child)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  ui::WidgetPtr child;
};

}  // namespace tess::app

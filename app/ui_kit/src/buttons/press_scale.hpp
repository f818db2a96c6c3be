#pragma once
// The press animation of the call-to-action buttons: 150 ms from scale 1.0 to 0.95, back to rest
// 150 ms after each tap. Created when the button first shows and released when it goes; a
// scheduled return to rest that finds it released does nothing.

#include <memory>

#include <tess/toolkit/animation.hpp>

namespace tess::app::detail {

class PressScale {
 public:
  static constexpr double pressedScale = 0.95;
  static constexpr Duration duration = std::chrono::milliseconds(150);

  void create();
  void release();
  // Runs the animation forward and schedules its return to rest.
  void press();
  // `child` scaled by the animation's current value.
  ui::WidgetPtr wrap(ui::WidgetPtr child) const;
  double scale() const;

 private:
  std::shared_ptr<ui::AnimationController> controller_;
};

}  // namespace tess::app::detail

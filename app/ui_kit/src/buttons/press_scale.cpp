/*
 * Drives a button's press scale with one animation controller that exists between `create` and
 * `release`. Outside that span `press` does nothing, `scale` gives 1.0 and `wrap` returns the
 * child untouched.
 */
#include "press_scale.hpp"

#include <tess/runtime/timer.hpp>

namespace tess::app::detail {

void PressScale::create() {
  controller_ = std::make_shared<ui::AnimationController>(ui::AnimationController::Args{.duration = duration});
}

void PressScale::release() {
  if (controller_) controller_->dispose();
  controller_.reset();
}

void PressScale::press() {
  if (!controller_) return;
  controller_->forward().ignore();
  std::weak_ptr<ui::AnimationController> weak = controller_;
  Timer::run(duration, [weak] {
    if (auto c = weak.lock(); c && !c->isDisposed()) c->reverse().ignore();
  });
}

double PressScale::scale() const {
  if (!controller_) return 1.0;
  // Controller values 0, 0.5 and 1 give scales 1.0, 0.975 and 0.95.
  return 1.0 - (1.0 - pressedScale) * controller_->value();
}

ui::WidgetPtr PressScale::wrap(ui::WidgetPtr child) const {
  if (!controller_) return child;
  auto* controller = controller_.get();
  // The builder captures `this`, so this object must outlive the widget it returns.
  return ui::AnimatedBuilder(controller, [this](ui::BuildContext&, const ui::WidgetPtr& c) -> ui::WidgetPtr {
    return ui::Transform::scale(scale(), c);
  }, std::move(child));
}

}  // namespace tess::app::detail

/*
 * Turns a child widget into something that can be tapped or long-pressed, with an optional press
 * animation and haptic, and supplies the spinner and the icon-and-label row that buttons share.
 * The state owns the animation controller. A tap passes the enabled check, starts the animation,
 * then runs the callback and the haptic in the order the widget asks for.
 */
#include <tess/app/ui_kit/buttons/pressable.hpp>

#include <memory>

#include <tess/app/ui_kit/theme/design_units.hpp>
#include <tess/app/ui_kit/utils/app_haptics.hpp>
#include <tess/runtime/timer.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>

namespace tess::app {

namespace {

void play(PressHaptic haptic) {
  switch (haptic) {
    case PressHaptic::none:
      return;
    case PressHaptic::selection:
      AppHaptics::selection();
      return;
    case PressHaptic::tap:
      AppHaptics::tap();
      return;
    case PressHaptic::action:
      AppHaptics::action();
      return;
  }
}

class PressableState : public ui::State<Pressable> {
 public:
  void initState() override { ensureController(); }
  // A rebuilt widget may bring a `pressedScale` the first one lacked, so the controller is also
  // ensured here.
  void didUpdate(const Pressable&) override { ensureController(); }
  void dispose() override {
    if (controller_) controller_->dispose();
    controller_.reset();
  }

  ui::WidgetPtr build(ui::BuildContext&) override {
    const auto& a = widget().args;
    ui::WidgetPtr child = a.child;
    // Both are checked because the controller stays when a later configuration drops
    // `pressedScale`; the child is then drawn unscaled.
    if (controller_ && a.pressedScale) {
      const double pressed = *a.pressedScale;
      auto* controller = controller_.get();
      child = ui::AnimatedBuilder(
          controller,
          [controller, pressed](ui::BuildContext&, const ui::WidgetPtr& c) -> ui::WidgetPtr {
            // With `pressed` at 0.9, controller value 0.5 gives 0.95 and value 1 gives 0.9.
            return ui::Transform::scale(1.0 - (1.0 - pressed) * controller->value(), c);
          },
          std::move(child));
    }
    if (!a.onTap && !a.onLongPress) return child;
    ui::GestureDetector::Args gesture{.child = std::move(child)};
    // The closure goes through the state, so the callback and the enabled flag are read at the
    // time of the tap. A disabled pressable therefore still has its detector, and its taps end in
    // the handler.
    if (a.onTap) gesture.onTap = [this] { onTap(); };
    if (a.onLongPress) gesture.onLongPress = [this] { onLongPress(); };
    return ui::GestureDetector(std::move(gesture));
  }

 private:
  void ensureController() {
    if (controller_ || !widget().args.pressedScale) return;
    controller_ = std::make_shared<ui::AnimationController>(ui::AnimationController::Args{.duration = Pressable::pressDuration});
  }

  // Runs the press forward and schedules its return to rest; a return that finds the pressable
  // gone does nothing.
  void press() {
    if (!controller_) return;
    controller_->forward().ignore();
    // A weak pointer keeps the pending timer from extending the controller's life past `dispose`.
    std::weak_ptr<ui::AnimationController> weak = controller_;
    Timer::run(Pressable::pressDuration, [weak] {
      if (auto c = weak.lock(); c && !c->isDisposed()) c->reverse().ignore();
    });
  }

  void onTap() {
    const auto& a = widget().args;
    if (!a.enabled) return;
    // Starts before the callback, since it uses this state's controller and the callback may
    // remove the state.
    press();
    // The callback may remove this pressable: copy what runs after it.
    const auto callback = a.onTap;
    const PressHaptic haptic = a.haptic;
    const bool hapticFirst = a.hapticFirst;
    if (hapticFirst) play(haptic);
    if (callback) callback();
    if (!hapticFirst) play(haptic);
  }

  // A long press runs the callback alone, with neither animation nor haptic.
  void onLongPress() {
    const auto& a = widget().args;
    if (!a.enabled) return;
    const auto callback = a.onLongPress;
    if (callback) callback();
  }

  std::shared_ptr<ui::AnimationController> controller_;
};

}  // namespace

std::unique_ptr<ui::StateBase> Pressable::createState() const { return std::make_unique<PressableState>(); }

ui::WidgetPtr buttonSpinner(ui::Color color, double size) {
  return ui::SizedBox({.width = size, .height = size,
                       .child = ui::CircularProgressIndicator({.color = color, .strokeWidth = 1})});
}

ui::WidgetPtr buttonRow(ui::WidgetPtr leading, ui::WidgetPtr label, bool expanded) {
  ui::WidgetList row;
  // The gap is added only together with a leading widget, so a label alone stays centred.
  if (leading) {
    row.push_back(std::move(leading));
    row.push_back(ui::SizedBox({.width = du::r(8)}));
  }
  row.push_back(std::move(label));
  return ui::Row({.mainAxisAlignment = ui::MainAxisAlignment::center,
                  .mainAxisSize = expanded ? ui::MainAxisSize::max : ui::MainAxisSize::min,
                  .children = std::move(row)});
}

}  // namespace tess::app

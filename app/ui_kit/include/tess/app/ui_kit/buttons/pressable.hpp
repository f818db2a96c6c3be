#pragma once
// The press feedback the kit's buttons share, around any child: the tap (and long press), the
// haptic the button plays, and, when asked for, the press scale: 150 ms down to `pressedScale`,
// back to rest 150 ms after the tap.
//   - Without `onTap` the child takes no tap at all (an inert link or icon).
//   - A disabled pressable still takes the tap, so it does not reach what lies behind the button,
//     but neither scales, plays a haptic nor calls back.
//   - `onTap` may remove the button: nothing of the pressable runs after it but the haptic.

#include <functional>
#include <optional>

#include <tess/runtime/duration.hpp>
#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

enum class PressHaptic { none, selection, tap, action };

class Pressable : public ui::StatefulWidget {
 public:
  static constexpr double buttonPressedScale = 0.95;
  static constexpr Duration pressDuration = std::chrono::milliseconds(150);

  struct Args {
    ui::Key key;
    ui::WidgetPtr child;
    std::function<void()> onTap;
    std::function<void()> onLongPress;
    bool enabled = true;
    std::optional<double> pressedScale;  // none: the child does not scale
    PressHaptic haptic = PressHaptic::none;
    bool hapticFirst = false;            // the haptic before onTap; after it otherwise
  };
  explicit Pressable(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

// The spinner a button shows in place of its content while it is loading: a thin ring in the
// content's colour, `size` logical pixels square.
ui::WidgetPtr buttonSpinner(ui::Color color, double size = 16);

// A button's content row: an optional leading widget, an 8-unit gap, then the label; centred, and
// as wide as the button allows when `expanded`.
ui::WidgetPtr buttonRow(ui::WidgetPtr leading, ui::WidgetPtr label, bool expanded);

}  // namespace tess::app

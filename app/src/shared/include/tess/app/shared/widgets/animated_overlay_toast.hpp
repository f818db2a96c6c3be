#pragma once
// A tappable notice that slides down from the top edge over every route, stays four seconds and
// slides back up. At most one exists at a time: a new one replaces the old at once.

#include <chrono>
#include <functional>
#include <string>

#include <tess/runtime/duration.hpp>
#include <tess/toolkit/navigator.hpp>

namespace tess::app {

class AnimatedOverlayToast : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    ui::WidgetPtr leading;
    std::string title;
    std::string message;
    ui::TextDirection titleDirection = ui::TextDirection::ltr;
    Duration duration = Duration(std::chrono::seconds(4));
    std::function<void()> onTap;
    std::function<void()> onDismissed;
  };
  explicit AnimatedOverlayToast(Args a) : ui::StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;

  // Replaces any current toast with a new one in `overlay`; a tap removes it, then runs onTap.
  static void show(ui::WidgetPtr leading, std::function<void()> onTap, ui::OverlayState& overlay,
                   std::string message, std::string title, ui::TextDirection titleDirection);
  // Removes the current toast at once, without animation.
  static void dismiss();

  static constexpr auto slideDuration = std::chrono::milliseconds(150);
};

}  // namespace tess::app

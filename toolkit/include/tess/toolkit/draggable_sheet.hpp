#pragma once
// A bottom sheet whose height the user drags between a smallest and a largest share of the screen
// height. It opens at `initialChildSize`; a drag on its header follows the finger, and on release
// the sheet stays where it is or, with `snap`, settles on the nearest of its snap sizes (the two
// ends and `snapSizes`); a fling goes on to the next snap size in its direction. Dragged down past
// its smallest size by a tenth of the screen, or flung down from it, the sheet asks to close
// (`onDismiss`, by default the nearest navigator's maybePop). The body scrolls on its own, unless
// the sheet builds it (`bodyBuilder`) around the scroll controller it hands over: then the list and
// the sheet are one gesture. A drag on the list first moves the sheet, up to its largest size, and
// only then scrolls the list; dragged down, the list scrolls back to its top before the sheet
// shrinks. Once the sheet is at its largest size and the list is scrolled, the list scrolls alone.

#include <functional>
#include <optional>
#include <vector>

#include <tess/runtime/duration.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/scroll.hpp>

namespace tess::ui {

class DraggableScrollableSheet : public StatefulWidget {
 public:
  struct Args {
    Key key;
    double initialChildSize = 0.5;
    double minChildSize = 0.25;
    double maxChildSize = 1.0;
    bool snap = false;
    std::vector<double> snapSizes;  // between the two ends
    Duration snapAnimationDuration = Duration(std::chrono::milliseconds(200));
    std::optional<BoxDecoration> decoration;
    WidgetPtr header;  // drags the sheet
    WidgetPtr pinned;  // under the header, neither dragging the sheet nor scrolling (a search field)
    WidgetPtr body;    // fills the rest of its height
    // In place of `body`: the body built around the sheet's own scroll controller, which its
    // scroll view is to use.
    std::function<WidgetPtr(ScrollController&)> bodyBuilder;
    std::function<void()> onDismiss;
  };
  explicit DraggableScrollableSheet(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;

  // Speed (points per second) from which a release is a fling.
  static constexpr double kFlingVelocity = 700;
  // Where a release at `size` with `velocity` (points per second, positive downwards) leaves the
  // sheet; none when it closes.
  static std::optional<double> settle(const Args& args, double size, double velocity);

  Args args;
};

}  // namespace tess::ui

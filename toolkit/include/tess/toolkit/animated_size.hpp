#pragma once
// A box that follows its content's height over time, and a switcher whose children enter and leave
// with a pose of their own (a slide as well as a fade).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <tess/runtime/duration.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>

namespace tess::ui {

// Grows or shrinks to its child's height over `duration`. The page reports the height it laid the
// child out at ("layout"); the first report sets the box's height at once, every later change
// animates from the height the box has at that moment (so a change while animating turns it
// round from where it is). The box fills the width it is given; the child is laid out at its own
// height, placed by `alignment` and clipped to the box. Along `Axis::horizontal` it follows the
// child's width the same way and is as tall as the child (a child that keeps to one line, such
// as a chip, keeps its own width while the box is narrower).
class AnimatedSize : public StatefulWidget {
 public:
  struct Args {
    Key key;
    Duration duration = Duration(std::chrono::milliseconds(200));
    Curve curve = Curves::linear;
    Alignment alignment = Alignment::center();
    Axis axis = Axis::vertical;
    WidgetPtr child;
  };
  explicit AnimatedSize(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

enum class SwitchPhase { entering, leaving };

// Where a child of a TransitionSwitcher is before it comes in, or once it has gone. At rest a child
// is fully opaque and untransformed. `transform` is CSS ("translateX(30%)": a share of the child's
// own width); empty for none.
struct SwitchPose {
  double opacity = 0;
  std::string transform;
};

// Shows its child; when the child becomes another (another type or key) the old one goes to its
// leaving pose over `duration` on `switchOutCurve` while the new one comes from its entering pose on
// `switchInCurve`, both stacked and placed by `alignment` (the page runs the transitions). `pose`
// is asked when the child changes; without it children fade. The first child shows at once.
// With `keep`, up to that many children that have gone stay built, offstage, and one that comes
// back (the same type and key) comes in again from its entering pose: switching between a few
// children then changes props only, where a new child would be built and an old one torn down.
class TransitionSwitcher : public StatefulWidget {
 public:
  struct Args {
    Key key;
    Duration duration = Duration(std::chrono::milliseconds(200));
    Curve switchInCurve = Curves::linear;
    Curve switchOutCurve = Curves::linear;
    Alignment alignment = Alignment::center();
    StackFit fit = StackFit::loose;
    std::function<SwitchPose(SwitchPhase)> pose;
    std::size_t keep = 0;
    WidgetPtr child;
  };
  explicit TransitionSwitcher(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

// The poses of a fade with a horizontal slide by `share` of the child's width: forward, the new child
// comes in from the right and the old one leaves to the left; backward, the other way round.
std::function<SwitchPose(SwitchPhase)> slideFadePose(bool forward, double share);

}  // namespace tess::ui

#pragma once
// Swipe to dismiss: a child that can be dragged off along one axis, with a background showing
// behind it, a threshold, an optional asynchronous veto and a collapse of the space it took.

#include <functional>
#include <map>
#include <optional>

#include <tess/runtime/duration.hpp>
#include <tess/runtime/future.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/foundation.hpp>

namespace tess::ui {

// Which way a child may be swiped. startToEnd / endToStart follow a left-to-right layout
// (start = left); up and down are the vertical ones; none turns swiping off.
enum class DismissDirection { vertical, horizontal, endToStart, startToEnd, up, down, none };

struct DismissUpdateDetails {
  DismissDirection direction = DismissDirection::horizontal;
  bool reached = false;          // the drag is past its threshold
  bool previousReached = false;  // ...and was it on the previous update
  double progress = 0;           // 0..1 of the child's extent along the axis
};

class Dismissible : public StatefulWidget {
 public:
  struct Args {
    Key key;  // identifies the item; give every dismissible in a list its own
    WidgetPtr child;
    // Shown behind the child while it is dragged to the end (or down); `secondaryBackground`,
    // when given, for the other way.
    WidgetPtr background;
    WidgetPtr secondaryBackground;
    // Asked once the child has slid out; false (or an error) slides it back.
    std::function<Future<bool>(DismissDirection)> confirmDismiss;
    // Every step of the collapse after a dismissal.
    std::function<void()> onResize;
    std::function<void(const DismissUpdateDetails&)> onUpdate;
    // After the slide and (when there is one) the collapse. The owner removes the item.
    std::function<void(DismissDirection)> onDismissed;
    DismissDirection direction = DismissDirection::horizontal;
    // The collapse of the item's space; none: onDismissed right after the slide.
    std::optional<Duration> resizeDuration = Duration(std::chrono::milliseconds(300));
    // Fraction of the extent past which a release dismisses (0.4 when a direction is not listed).
    std::map<DismissDirection, double> dismissThresholds;
    Duration movementDuration = Duration(std::chrono::milliseconds(200));
  };
  explicit Dismissible(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;

  // A release faster than this (points per second, along the allowed way) dismisses whatever
  // the distance.
  static constexpr double minFlingVelocity = 700;
};

// ---------------------------------------------------------------------------------------------
// Swipe actions: a child that slides aside to reveal a pane of actions.

// A pane at one end of a Slidable. Its children share the revealed width (a flex share each).
struct ActionPane {
  double extentRatio = 0.25;  // of the child's width, when open
  WidgetList children;
  // When set, a release past `dismissThreshold` of the width slides the child out, collapses its
  // space and calls onDismissed (confirmDismiss, when given, may veto: the pane then opens).
  std::function<void()> onDismissed;
  std::function<Future<bool>()> confirmDismiss;
  double dismissThreshold = 0.75;
  Duration dismissalDuration = Duration(std::chrono::milliseconds(300));
  Duration resizeDuration = Duration(std::chrono::milliseconds(300));
};

class SlidableState;

// Where a Slidable is: ratio() of the width it has slid (negative towards the start, showing the
// end pane), notifying on every change. Pass one to control it from outside (close on scroll).
class SlidableController : public ChangeNotifier {
 public:
  double ratio() const { return ratio_; }
  // Open, opening or closing: the child is not at rest in its place.
  bool isSlid() const { return ratio_ != 0; }
  void close();
  void openEndActionPane();
  void openStartActionPane();

 private:
  friend class SlidableState;
  SlidableState* state_ = nullptr;
  double ratio_ = 0;
};

class Slidable : public StatefulWidget {
 public:
  struct Args {
    Key key;
    WidgetPtr child;
    bool enabled = true;
    std::optional<ActionPane> startActionPane;  // revealed by a drag towards the end (to the right)
    std::optional<ActionPane> endActionPane;    // revealed by a drag towards the start (to the left)
    SlidableController* controller = nullptr;    // owned by the caller; one is made when absent
    Duration motionDuration = Duration(std::chrono::milliseconds(200));
  };
  explicit Slidable(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  // The controller of the nearest Slidable above `context` (null when none): the child and the
  // actions use it to follow the slide or to close the pane.
  static SlidableController* of(BuildContext& context);
  Args args;
};

}  // namespace tess::ui

#include <tess/toolkit/animated_size.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include <tess/runtime/timer.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/render_view.hpp>

namespace tess::ui {

namespace {

// The content's box may be taller (or wider) than the animated box: a box's child is otherwise
// held to its parent's size on the page.
constexpr double kSizeContentMaxHeight = 1e6;

class AnimatedSizeState : public State<AnimatedSize> {
 public:
  void initState() override {
    ticker_ = std::make_unique<Ticker>([this](Duration elapsed) { tick(elapsed); });
  }
  void dispose() override { ticker_.reset(); }

  WidgetPtr build(BuildContext&) override {
    const double inf = std::numeric_limits<double>::infinity();
    if (widget().args.axis == Axis::horizontal) {
      // The content sits in a row, which lays it out at its own width however narrow the box is:
      // a box's child would otherwise be held to the box's width, and once the box had shrunk
      // (to nothing, say, while the page was not drawn) the content would measure that narrow
      // width and the box could never grow back.
      const double x = widget().args.alignment.x;
      WidgetPtr content = LayoutListener([this](Size s) { measured(s.width); },
                                         Container({.maxWidth = kSizeContentMaxHeight, .child = widget().args.child}));
      WidgetPtr row = Row({.mainAxisAlignment = x < 0   ? MainAxisAlignment::start
                                                : x > 0 ? MainAxisAlignment::end
                                                        : MainAxisAlignment::center,
                           .crossAxisAlignment = CrossAxisAlignment::center,
                           .children = {std::move(content)}});
      return Container({.alignment = widget().args.alignment, .width = shown_, .clip = true, .child = std::move(row)});
    }
    // The outer box takes the animated height and clips; the inner one is as tall as the content
    // and tells its height. The child itself is handed on untouched, so a frame of the animation
    // changes the outer box's height and nothing below it.
    WidgetPtr content = LayoutListener([this](Size s) { measured(s.height); },
                                       Container({.width = inf, .maxHeight = kSizeContentMaxHeight, .child = widget().args.child}));
    return Container({.alignment = widget().args.alignment,
                      .width = inf,
                      .height = shown_,
                      .clip = true,
                      .child = std::move(content)});
  }

 private:
  // The content's extent along the axis, as the page laid it out.
  void measured(double extent) {
    if (!mounted()) return;
    if (!shown_) {
      setState([&] { shown_ = to_ = extent; });
      return;
    }
    if (extent == to_) return;
    from_ = *shown_;
    to_ = extent;
    ticker_->stop();
    if (widget().args.duration.count() <= 0 || from_ == to_) {
      setState([&] { shown_ = to_; });
      return;
    }
    ticker_->start();
  }

  void tick(Duration elapsed) {
    const auto& a = widget().args;
    const double t = std::min(1.0, double(elapsed.count()) / double(a.duration.count()));
    setState([&] { shown_ = t >= 1 ? to_ : from_ + (to_ - from_) * a.curve.transform(t); });
    if (t >= 1) ticker_->stop();
  }

  std::optional<double> shown_;  // the box's extent once the content has been measured
  double from_ = 0, to_ = 0;
  std::unique_ptr<Ticker> ticker_;
};

// One child of a TransitionSwitcher: at its entering pose on its first frame, at rest from the next
// (the page needs a frame at the start to run a transition from it), at its leaving pose once it goes.
// A kept child that has gone is offstage; a new `arrival` brings it in again as on its first frame.
class SwitchSlot : public StatefulWidget {
 public:
  struct Args {
    bool leaving = false, animateIn = false, offstage = false;
    int arrival = 0;
    SwitchPose enter, leave;
    Duration duration{};
    Curve curve = Curves::linear;
    WidgetPtr child;
  };
  SwitchSlot(Args a, Key key) : StatefulWidget(std::move(key)), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

class SwitchSlotState : public State<SwitchSlot> {
 public:
  void initState() override {
    if (widget().args.animateIn) arriveAfterThisFrame();
    else arrived_ = true;
  }
  void didUpdate(const SwitchSlot& old) override {
    if (widget().args.arrival != old.args.arrival) {
      arrived_ = false;
      arriveAfterThisFrame();
    }
  }
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext&) override {
    const SwitchSlot::Args& w = widget().args;
    SwitchPose pose{1, ""};
    if (w.leaving) pose = w.leave;
    else if (!arrived_) pose = w.enter;
    WidgetPtr box = Container({.child = IgnorePointer(w.child, w.leaving)});
    return Offstage(TransitionDecorator(w.duration, w.curve, {"opacity", "transform"},
                                        Opacity(std::clamp(pose.opacity, 0.0, 1.0),
                                                Transform(pose.transform.empty() ? "none" : pose.transform, std::move(box)))),
                    w.offstage);
  }

 private:
  void arriveAfterThisFrame() {
    auto* view = RenderView::maybeInstance();
    if (!view) {
      arrived_ = true;
      return;
    }
    const int arrival = widget().args.arrival;
    view->addPostFrameCallback([this, alive = alive_, arrival](Duration) {
      if (*alive && mounted() && widget().args.arrival == arrival) setState([&] { arrived_ = true; });
    });
  }

  bool arrived_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> SwitchSlot::createState() const { return std::make_unique<SwitchSlotState>(); }

SwitchPose switcherPose(const TransitionSwitcher::Args& a, SwitchPhase phase) {
  return a.pose ? a.pose(phase) : SwitchPose{0, ""};
}

class TransitionSwitcherState : public State<TransitionSwitcher> {
 public:
  struct Entry {
    WidgetPtr child;
    Key key;
    bool leaving = false;
    bool animateIn = false;
    bool offstage = false;
    int arrival = 0;    // counts comings back from offstage
    int departure = 0;  // counts goings, so that a fade-out's end finds its own
    SwitchPose enter, leave;
  };

  void initState() override {
    if (widget().args.child) entries_.push_back({widget().args.child, Key::unique()});
  }

  void didUpdate(const TransitionSwitcher&) override {
    const auto& a = widget().args;
    // The one child not on its way out (a kept child that came back may sit below the others).
    Entry* current = nullptr;
    for (Entry& e : entries_)
      if (!e.leaving) current = &e;
    if (current && a.child && canUpdate(*current->child, *a.child)) {
      current->child = a.child;
      return;
    }
    if (!current && !a.child) return;
    if (current) leave(*current);
    if (!a.child) return;
    // A kept child coming back takes its old place (and its built subtree) again.
    for (Entry& e : entries_) {
      if (a.keep == 0 || !e.leaving || !canUpdate(*e.child, *a.child)) continue;
      e.child = a.child;
      e.leaving = false;
      e.animateIn = true;
      ++e.departure;  // its fade-out's end no longer applies
      std::erase(gone_, e.key);
      // Still fading out: it turns back from where it is; gone: it comes in as if new.
      if (e.offstage) {
        e.offstage = false;
        e.enter = switcherPose(a, SwitchPhase::entering);
        ++e.arrival;
      }
      return;
    }
    entries_.push_back({a.child, Key::unique(), false, true, false, 0, 0, switcherPose(a, SwitchPhase::entering), {}});
  }

  void dispose() override { *alive_ = false; }

  WidgetPtr build(BuildContext&) override {
    const auto& a = widget().args;
    WidgetList children;
    for (const Entry& e : entries_)
      children.push_back(SwitchSlot({.leaving = e.leaving,
                                     .animateIn = e.animateIn,
                                     .offstage = e.offstage,
                                     .arrival = e.arrival,
                                     .enter = e.enter,
                                     .leave = e.leave,
                                     .duration = a.duration,
                                     .curve = e.leaving ? a.switchOutCurve : a.switchInCurve,
                                     .child = e.child},
                                    e.key));
    return Stack({.alignment = a.alignment, .fit = a.fit, .clip = false, .children = std::move(children)});
  }

 private:
  void leave(Entry& e) {
    const auto& a = widget().args;
    e.leaving = true;
    e.leave = switcherPose(a, SwitchPhase::leaving);
    ++e.departure;
    Timer::run(a.duration, [this, key = e.key, departure = e.departure, alive = alive_] {
      if (!*alive || !mounted()) return;
      setState([&] { gone(key, departure); });
    });
  }

  // Once a child has faded out it is kept offstage, or dropped when `keep` children are kept
  // already (the one that left longest ago goes first). A child that came back meanwhile stays.
  void gone(const Key& key, int departure) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end() || !it->leaving || it->departure != departure) return;
    it->offstage = true;
    gone_.push_back(key);
    while (gone_.size() > widget().args.keep) {
      const Key drop = gone_.front();
      gone_.erase(gone_.begin());
      std::erase_if(entries_, [&](const Entry& e) { return e.key == drop; });
    }
  }

  std::vector<Entry> entries_;
  std::vector<Key> gone_;  // kept children that have gone, the one that left longest ago first
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> AnimatedSize::createState() const { return std::make_unique<AnimatedSizeState>(); }
std::unique_ptr<StateBase> TransitionSwitcher::createState() const {
  return std::make_unique<TransitionSwitcherState>();
}

std::function<SwitchPose(SwitchPhase)> slideFadePose(bool forward, double share) {
  return [forward, share](SwitchPhase phase) {
    // Entering forward comes from the right (+); leaving forward goes to the left (-).
    const bool right = (phase == SwitchPhase::entering) == forward;
    char css[48];
    std::snprintf(css, sizeof css, "translateX(%g%%)", (right ? 1 : -1) * share * 100);
    return SwitchPose{0, css};
  };
}

}  // namespace tess::ui

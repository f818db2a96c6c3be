/*
 * Turns elapsed time into changing values and hands them to widgets. A Ticker reports the time
 * since its start; AnimationController maps that time to a value between its bounds, tells its
 * listeners and completes a future when a run reaches its target. CurvedAnimation reshapes such a
 * value on request, and AnimatedBuilder rebuilds on each notification. The other widgets either
 * tick by themselves or set only the final look and describe a transition through
 * TransitionDecorator, with timers to call onEnd or drop what has faded out. Callbacks that may
 * outlive their object share an alive flag with it and test that first.
 */
#include <tess/toolkit/animation.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <tess/runtime/event_loop.hpp>
#include <tess/runtime/timer.hpp>
#include <tess/toolkit/node.hpp>
#include <tess/toolkit/render_view.hpp>

namespace tess::ui {

// ---------------------------------------------------------------------------------------------
// Curves

double Curve::transform(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  // The ends are returned exactly; the search below gets only close to them.
  if (t == 0 || t == 1) return t;
  if (x1 == y1 && x2 == y2) return t;  // linear
  // One coordinate of a cubic Bezier from 0 to 1 with inner control values a and b. With a = 0, b
  // = 1 and s = 0.5 it gives 0.375 + 0.125 = 0.5.
  auto bez = [](double a, double b, double s) {
    return 3 * a * (1 - s) * (1 - s) * s + 3 * b * (1 - s) * s * s + s * s * s;
  };
  // Solve x(s) = t by bisection, then return y(s).
  double lo = 0, hi = 1, s = t;
  // Halving works only while x(s) rises with s, which holds for x1 and x2 within 0 to 1. The loop
  // ends early once x is within 1e-7 of t, and after 40 halvings at the latest.
  for (int i = 0; i < 40; ++i) {
    s = (lo + hi) / 2;
    double x = bez(x1, x2, s);
    if (std::abs(x - t) < 1e-7) break;
    if (x < t) lo = s;
    else hi = s;
  }
  return bez(y1, y2, s);
}

std::string Curve::css() const {
  std::string n = name;
  // A name is passed on as it is, so it must be one that CSS knows. Without one, control points
  // 0.25, 0.1, 0.25, 1 give "cubic-bezier(0.25,0.1,0.25,1)".
  if (!n.empty()) return n;
  char buf[80];
  std::snprintf(buf, sizeof buf, "cubic-bezier(%g,%g,%g,%g)", x1, y1, x2, y2);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// Ticker: frames of the current view, or a 16 ms timer when there is no view.

struct Ticker::Impl {
  std::function<void(Duration)> onTick;
  bool active = false;
  int token = 0;
  // The view the ticker is registered with; null while stopped or running on the timer.
  RenderView* view = nullptr;
  Timer timer;
  // Time of the first tick after start(), unset until that tick comes.
  std::optional<Duration> start;
  // Held by the tick callback as well, so it can still be read after this Impl is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

Ticker::Ticker(std::function<void(Duration)> onTick) : impl_(std::make_unique<Impl>()) {
  impl_->onTick = std::move(onTick);
}

Ticker::~Ticker() {
  stop();
  *impl_->alive = false;
}

void Ticker::start() {
  // A running ticker keeps its clock. To count from zero again, call stop() first, as the
  // controller does.
  if (impl_->active) return;
  impl_->active = true;
  impl_->start.reset();
  Impl* d = impl_.get();
  auto alive = impl_->alive;
  auto tick = [d, alive](Duration now) {
    // The flag must be tested before d, which dangles once the ticker has been destroyed.
    if (!*alive || !d->active) return;
    // The first tick reports zero: frames at 1000, 1016 and 1032 ms give 0, 16 and 32.
    if (!d->start) d->start = now;
    d->onTick(now - *d->start);
  };
  impl_->view = RenderView::maybeInstance();
  if (impl_->view) {
    impl_->token = impl_->view->addTicker(tick);
  } else {
    impl_->timer = Timer::periodic(RenderView::frameInterval, [tick](Timer&) {
      tick(std::chrono::duration_cast<Duration>(EventLoop::current().now().time_since_epoch()));
    });
  }
}

void Ticker::stop() {
  if (!impl_->active) return;
  impl_->active = false;
  // The stored pointer is only compared until it proves to be the current view, so a view that has
  // gone is not called.
  if (impl_->view && RenderView::maybeInstance() == impl_->view) impl_->view->removeTicker(impl_->token);
  impl_->view = nullptr;
  impl_->timer.cancel();
}

bool Ticker::isActive() const { return impl_->active; }

// ---------------------------------------------------------------------------------------------
// AnimationController

AnimationController::AnimationController(Args a)
    : duration(a.duration), reverseDuration(a.reverseDuration), value_(std::clamp(a.value, a.lowerBound, a.upperBound)),
      lowerBound_(a.lowerBound), upperBound_(a.upperBound) {
  ticker_ = std::make_unique<Ticker>([this](Duration elapsed) { tick(elapsed); });
  // Anything below the upper bound starts as dismissed, even a value halfway.
  status_ = value_ >= upperBound_ ? AnimationStatus::completed : AnimationStatus::dismissed;
}

AnimationController::~AnimationController() { ticker_->stop(); }

void AnimationController::dispose() {
  ticker_->stop();
  // The future of a run cut short here is not completed by the controller.
  completer_.reset();
  statusListeners_.clear();
  ChangeNotifier::dispose();
}

bool AnimationController::isAnimating() const { return ticker_->isActive(); }

void AnimationController::setValue(double v) {
  // Ends a current run first, or its next tick would overwrite the new value.
  stop();
  value_ = std::clamp(v, lowerBound_, upperBound_);
  notifyListeners();
  // A value strictly between the bounds leaves the status as it was.
  if (value_ <= lowerBound_) setStatus(AnimationStatus::dismissed);
  else if (value_ >= upperBound_) setStatus(AnimationStatus::completed);
}

Future<void> AnimationController::forward(std::optional<double> from) {
  // The jump sends no notification of its own; listeners hear of it with the run's first value.
  if (from) value_ = std::clamp(*from, lowerBound_, upperBound_);
  repeating_ = false;
  run(upperBound_, duration, Curves::linear, AnimationStatus::forward);
  // No completer is left when run() finished at once, so the caller gets a future that is already
  // done.
  return completer_ ? completer_->future() : Future<void>::value();
}

Future<void> AnimationController::reverse(std::optional<double> from) {
  if (from) value_ = std::clamp(*from, lowerBound_, upperBound_);
  repeating_ = false;
  run(lowerBound_, reverseDuration.value_or(duration), Curves::linear, AnimationStatus::reverse);
  return completer_ ? completer_->future() : Future<void>::value();
}

Future<void> AnimationController::animateTo(double target, std::optional<Duration> d, Curve curve) {
  repeating_ = false;
  target = std::clamp(target, lowerBound_, upperBound_);
  // The target is clamped before it is compared: with bounds 0 and 1, a target of 1.5 from 0.7
  // becomes 1 and counts as forward. A target equal to the value is forward too.
  run(target, d.value_or(duration), curve, target >= value_ ? AnimationStatus::forward : AnimationStatus::reverse);
  return completer_ ? completer_->future() : Future<void>::value();
}

void AnimationController::repeat(bool reverse) {
  // Set before run(), because finishRun() reads it to choose between another leg and the end.
  repeating_ = true;
  repeatReverse_ = reverse;
  run(upperBound_, duration, Curves::linear, AnimationStatus::forward);
}

void AnimationController::run(double target, Duration d, Curve curve, AnimationStatus direction) {
  // The ticker must be stopped for the start() below to begin a new clock. Dropping the completer
  // keeps this run from completing the future of the one it replaces.
  ticker_->stop();
  completer_.reset();
  from_ = value_;
  to_ = target;
  curve_ = curve;
  double range = upperBound_ - lowerBound_;
  // A partial run takes its share of the full duration.
  double share = range > 0 ? std::abs(to_ - from_) / range : 1.0;
  // From 0.25 to 1 within bounds 0 and 1 the share is 0.75, so 400 ms become 300. Runs with
  // another curve keep the full duration.
  if (curve == Curves::linear) runDuration_ = Duration(static_cast<long long>(d.count() * share));
  else runDuration_ = d;
  setStatus(direction);
  // With no time or no distance the run ends within this call, and the listeners still get the
  // direction, the value and the final status.
  if (runDuration_.count() <= 0 || from_ == to_) {
    value_ = to_;
    notifyListeners();
    finishRun();
    return;
  }
  // Must exist before ticks arrive, as finishRun() completes only what it finds here.
  completer_ = std::make_shared<Completer<void>>();
  ticker_->start();
}

void AnimationController::tick(Duration elapsed) {
  // A late frame is capped at the end. From 0.2 to 1 over 800 ms, 200 ms give t = 0.25 and a
  // linear value of 0.4.
  double t = std::min(1.0, double(elapsed.count()) / double(runDuration_.count()));
  value_ = from_ + (to_ - from_) * curve_.transform(t);
  // Lands on the target exactly, without rounding, as finishRun() compares the value with the
  // bounds.
  if (t >= 1) value_ = to_;
  notifyListeners();
  if (t >= 1) finishRun();
}

void AnimationController::finishRun() {
  if (repeating_) {
    // Stopping and starting again resets the clock for the next leg. No status change is sent
    // between legs.
    ticker_->stop();
    if (repeatReverse_) {
      std::swap(from_, to_);
      value_ = from_;
    } else {
      value_ = from_ = lowerBound_;
      to_ = upperBound_;
    }
    ticker_->start();
    return;
  }
  ticker_->stop();
  // A run that ends between the bounds, such as animateTo(0.5), keeps its direction as the status.
  setStatus(value_ >= upperBound_ ? AnimationStatus::completed
            : value_ <= lowerBound_ ? AnimationStatus::dismissed
                                    : status_);
  if (completer_) {
    // Moved out first, so that completer_ is already empty if completing leads to a new run on
    // this controller.
    auto c = std::move(completer_);
    c->complete();
  }
}

void AnimationController::stop() {
  repeating_ = false;
  // Value and status stay where they are, and the run's future is left uncompleted.
  ticker_->stop();
  completer_.reset();
}

void AnimationController::setStatus(AnimationStatus s) {
  if (s == status_) return;
  status_ = s;
  // Iterating over a copy lets a listener add or remove listeners. One removed during the round is
  // still called in it.
  auto listeners = statusListeners_;
  for (auto& [token, fn] : listeners) fn(s);
}

int AnimationController::addStatusListener(std::function<void(AnimationStatus)> listener) {
  // Tokens only count up, so that of a removed listener is not given out again.
  statusListeners_.emplace_back(nextStatus_, std::move(listener));
  return nextStatus_++;
}

void AnimationController::removeStatusListener(int token) {
  std::erase_if(statusListeners_, [&](auto& p) { return p.first == token; });
}

CurvedAnimation::CurvedAnimation(Animation& parent, Curve curve, std::optional<Curve> reverseCurve)
    : parent_(parent), curve_(curve), reverseCurve_(reverseCurve) {
  listener_ = ListenerHandle(parent_, [this] { notifyListeners(); });
}

CurvedAnimation::~CurvedAnimation() {
  listener_.remove();
}

double CurvedAnimation::value() const {
  // The reverse curve applies only while the parent runs in reverse; at rest and going forward
  // curve_ is used. The value is worked out on each call, so the parent must still exist then.
  const Curve& c = reverseCurve_ && parent_.status() == AnimationStatus::reverse ? *reverseCurve_ : curve_;
  return c.transform(parent_.value());
}

// ---------------------------------------------------------------------------------------------
// Widgets

namespace {

class AnimatedBuilderState : public State<AnimatedBuilder> {
 public:
  void initState() override { listen(); }
  void didUpdate(const AnimatedBuilder& old) override {
    // Compares the animation objects by address; a rebuild with the same one keeps its listener.
    if (old.animation != widget().animation) {
      listener_.remove();
      listen();
    }
  }
  void dispose() override { listener_.remove(); }
  WidgetPtr build(BuildContext& context) override { return widget().builder(context, widget().child); }

 private:
  void listen() {
    // Without an animation the builder runs only when the widget itself is rebuilt.
    if (widget().animation) listener_ = ListenerHandle(*widget().animation, [this] { setState(); });
  }
  ListenerHandle listener_;
};

class TweenAnimationBuilderState : public State<TweenAnimationBuilder> {
 public:
  void initState() override {
    value_ = widget().args.begin;
    start(widget().args.end);
  }
  void didUpdate(const TweenAnimationBuilder& old) override {
    if (old.args.end != widget().args.end) start(widget().args.end);
  }
  void dispose() override { ticker_.reset(); }
  WidgetPtr build(BuildContext& context) override { return widget().args.builder(context, value_, widget().args.child); }

 private:
  void start(double target) {
    // A new end starts from the value now shown, not from begin: at 0.6 on the way to 1, a new end
    // of 0 runs from 0.6 to 0 over the full duration.
    from_ = value_;
    to_ = target;
    if (from_ == to_) return;
    // Replacing the ticker destroys the former one, which stops it.
    ticker_ = std::make_unique<Ticker>([this](Duration elapsed) {
      const auto& a = widget().args;
      // A duration of zero counts as finished on the first tick and avoids a division by zero.
      double t = a.duration.count() > 0 ? std::min(1.0, double(elapsed.count()) / double(a.duration.count())) : 1.0;
      setState([&] { value_ = t >= 1 ? to_ : from_ + (to_ - from_) * a.curve.transform(t); });
      if (t >= 1) {
        ticker_->stop();
        if (a.onEnd) a.onEnd();
      }
    });
    ticker_->start();
  }
  double value_ = 0, from_ = 0, to_ = 0;
  std::unique_ptr<Ticker> ticker_;
};

// Fires onEnd once `duration` has passed after the last change.
class EndTimer {
 public:
  // Keeps onEnd from firing after the state that owns this timer has gone.
  ~EndTimer() { timer_.cancel(); }
  void restart(Duration d, std::function<void()> onEnd) {
    // The earlier countdown ends even when the new onEnd is empty.
    timer_.cancel();
    if (onEnd) timer_ = Timer::run(d, std::move(onEnd));
  }

 private:
  Timer timer_;
};

class AnimatedOpacityState : public State<AnimatedOpacity> {
 public:
  void didUpdate(const AnimatedOpacity& old) override {
    // The build already carries the final opacity, so this timer only tells when the transition
    // should be over. The first build starts none.
    if (old.opacity != widget().opacity) end_.restart(widget().anim.duration, widget().anim.onEnd);
  }
  WidgetPtr build(BuildContext&) override {
    return TransitionDecorator(widget().anim.duration, widget().anim.curve, {"opacity"},
                               Opacity(widget().opacity, widget().child));
  }

 private:
  EndTimer end_;
};

class AnimatedContainerState : public State<AnimatedContainer> {
 public:
  void didUpdate(const AnimatedContainer& old) override {
    const auto& a = old.box;
    const auto& b = widget().box;
    // A rebuild that changes none of these leaves a running countdown alone.
    if (a.color != b.color || a.decoration != b.decoration || a.width != b.width || a.height != b.height ||
        a.padding != b.padding || a.margin != b.margin || a.alignment != b.alignment)
      end_.restart(widget().anim.duration, widget().anim.onEnd);
  }
  WidgetPtr build(BuildContext&) override {
    return TransitionDecorator(widget().anim.duration, widget().anim.curve,
                               {"width", "height", "color", "padding", "margin", "radius", "border", "shadows"},
                               Container(widget().box));
  }

 private:
  EndTimer end_;
};

// A child that fades in on the frame after it appears (the page needs a frame at 0 first).
class FadeSlot : public StatefulWidget {
 public:
  FadeSlot(bool visible, Duration duration, Curve curve, WidgetPtr child, Key key)
      : StatefulWidget(std::move(key)), visible(visible), duration(duration), curve(curve), child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  bool visible;
  Duration duration;
  Curve curve;
  WidgetPtr child;
};

class FadeSlotState : public State<FadeSlot> {
 public:
  void initState() override {
    if (auto* view = RenderView::maybeInstance()) {
      auto alive = alive_;
      view->addPostFrameCallback([this, alive](Duration) {
        // The flag comes before mounted(), which would otherwise be called on a destroyed state.
        if (*alive && mounted()) setState([&] { shown_ = true; });
      });
    } else {
      shown_ = true;
    }
  }
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext&) override {
    double opacity = widget().visible && shown_ ? 1.0 : 0.0;
    return TransitionDecorator(widget().duration, widget().curve, {"opacity"},
                               Opacity(opacity, IgnorePointer(widget().child, !widget().visible)));
  }

 private:
  bool shown_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> FadeSlot::createState() const { return std::make_unique<FadeSlotState>(); }

class AnimatedSwitcherState : public State<AnimatedSwitcher> {
 public:
  void initState() override { current_ = {widget().child, Key::unique()}; }
  void didUpdate(const AnimatedSwitcher& old) override {
    const WidgetPtr& next = widget().child;
    // A child that can update the current one, or null after null, takes its place under the same
    // key and does not fade.
    bool same = (current_.first && next && canUpdate(*current_.first, *next)) || (!current_.first && !next);
    if (same) {
      current_.first = next;
      return;
    }
    (void)old;
    Key leaving = current_.second;
    // The old child keeps its key, so its slot keeps its state and fades from what it shows. The
    // fresh key below gives the next child a slot of its own, starting at 0.
    if (current_.first) outgoing_.push_back(current_);
    current_ = {next, Key::unique()};
    // Each change drops only its own child, found by key. With 300 ms, A replaced at 0 and B at
    // 100 are dropped at 300 and 400.
    Timer::run(widget().duration, [this, leaving, alive = alive_] {
      if (!*alive) return;
      setState([&] { std::erase_if(outgoing_, [&](auto& p) { return p.second == leaving; }); });
    });
  }
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext&) override {
    WidgetList children;
    for (auto& [w, k] : outgoing_)
      children.push_back(FadeSlot(false, widget().duration, widget().curve, w, k));
    if (current_.first) children.push_back(FadeSlot(true, widget().duration, widget().curve, current_.first, current_.second));
    return Stack({.alignment = Alignment::center(), .clip = false, .children = std::move(children)});
  }

 private:
  // The child may be null; the key then belongs to no slot.
  std::pair<WidgetPtr, Key> current_;
  std::vector<std::pair<WidgetPtr, Key>> outgoing_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> AnimatedBuilder::createState() const { return std::make_unique<AnimatedBuilderState>(); }
std::unique_ptr<StateBase> TweenAnimationBuilder::createState() const {
  return std::make_unique<TweenAnimationBuilderState>();
}
std::unique_ptr<StateBase> AnimatedOpacity::createState() const { return std::make_unique<AnimatedOpacityState>(); }
std::unique_ptr<StateBase> AnimatedContainer::createState() const { return std::make_unique<AnimatedContainerState>(); }
std::unique_ptr<StateBase> AnimatedSwitcher::createState() const { return std::make_unique<AnimatedSwitcherState>(); }

WidgetPtr AnimatedCrossFade::build(BuildContext&) const {
  bool first = args.crossFadeState == CrossFadeState::showFirst;
  // Both children stay in the stack throughout; only the opacity and which one takes the pointer
  // change.
  auto slot = [&](const WidgetPtr& child, bool visible) {
    return TransitionDecorator(args.duration, Curves::linear, {"opacity"},
                               Opacity(visible ? 1.0 : 0.0, IgnorePointer(child, !visible)));
  };
  return Stack({.alignment = Alignment::center(), .clip = false,
                .children = {slot(args.firstChild, first), slot(args.secondChild, !first)}});
}

void TransitionDecorator::decorate(NodeDescription& out) const {
  // Whole milliseconds only: 1.5 ms is written as 1.
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  out.props["transition"] = {{"duration", ms}, {"curve", curve.css()}, {"props", props}};
}

}  // namespace tess::ui

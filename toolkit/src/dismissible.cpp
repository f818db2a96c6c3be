/*
 * Implements two swipe widgets: one that can be dragged away and then collapses, and one that
 * slides aside to show action panes. In both, drag callbacks feed an animation controller, whose
 * listener triggers a rebuild that places the child. On release, position and velocity decide
 * whether it settles back, opens or is dismissed; a dismissal may first ask for confirmation, then
 * runs a resize animation before reporting. Positions are kept in logical terms, running towards
 * the end, and mirrored only when drawn or read from a drag under right to left. Asynchronous
 * steps hold a shared flag that tells them whether the state still exists.
 */
#include <tess/toolkit/dismissible.hpp>

#include <cmath>

#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/media_query.hpp>

namespace tess::ui {

namespace {

// Everything else, `none` included, counts as horizontal.
bool isVertical(DismissDirection d) {
  return d == DismissDirection::vertical || d == DismissDirection::up || d == DismissDirection::down;
}

// Whether a signed drag extent is allowed for the configured direction.
bool allows(DismissDirection d, double extent) {
  switch (d) {
    case DismissDirection::vertical:
    case DismissDirection::horizontal: return true;
    // Zero passes for both one-way directions, so a drag can come back to its starting point.
    case DismissDirection::endToStart:
    case DismissDirection::up: return extent <= 0;
    case DismissDirection::startToEnd:
    case DismissDirection::down: return extent >= 0;
    case DismissDirection::none: return false;
  }
  return false;
}

}  // namespace

// Splits the position into a magnitude, held by the animation from 0 to 1, and a sign for the
// side. It moves from dragging to settling, perhaps to confirming, then to resizing and dismissed;
// drags are ignored in all but the first.
class DismissibleState : public State<Dismissible> {
 public:
  void initState() override {
    move_ = std::make_unique<AnimationController>(AnimationController::Args{.duration = widget().args.movementDuration});
    moveListener_ = ListenerHandle(*move_, [this] { setState(); });
  }

  void didUpdate(const Dismissible& old) override {
    if (old.args.movementDuration != widget().args.movementDuration) move_->duration = widget().args.movementDuration;
  }

  // The flag is cleared first, so a completion that arrives during or after the teardown does not
  // touch this object.
  void dispose() override {
    *alive_ = false;
    moveListener_.remove();
    resizeListener_.remove();
    move_->dispose();
    if (resize_) resize_->dispose();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& a = widget().args;
    bool vertical = isVertical(a.direction);
    double extent = axisExtent(context);
    if (resize_ || dismissed_) {
      // Collapsing (or collapsed): only the background, in a box shrinking along the cross axis.
      double t = resize_ ? resize_->value() : 1.0;
      // The collapsing tree has no layout listener, so the stored size stays the one from before
      // the collapse. With a height of 80 and t at 0.25 the box is 60 high.
      double full = vertical ? size_.width : size_.height;
      double now = std::max(0.0, full * (1 - t));
      WidgetPtr bg = backgroundFor(sign_);
      return vertical ? WidgetPtr(Container({.width = now, .clip = true, .child = bg}))
                      : WidgetPtr(Container({.height = now, .clip = true, .child = bg}));
    }
    // Extents run towards the end: under right to left a horizontal one is mirrored on screen.
    const double physical = !vertical && Directionality::of(context) == TextDirection::rtl ? -1 : 1;
    // With an extent of 400, sign 1 and value 0.25 the child moves 100 to the right, or 100 to the
    // left under right to left.
    double offset = physical * sign_ * move_->value() * extent;
    WidgetList layers;
    // At rest the background is left out, so it cannot show through a child that is partly
    // transparent.
    if (offset != 0) {
      if (WidgetPtr bg = backgroundFor(sign_)) layers.push_back(Positioned::fill(bg));
    }
    layers.push_back(Transform::translate(vertical ? Offset{0, offset} : Offset{offset, 0}, a.child));
    WidgetPtr body = Stack({.clip = true, .children = std::move(layers)});
    // Only records the size for later drags and builds; it does not ask for a rebuild.
    body = LayoutListener([this](Size s) { size_ = s; }, body);
    if (a.direction == DismissDirection::none) return body;
    GestureDetector::Args g;
    auto start = [this](const DragStartDetails&) { onDragStart(); };
    // The same factor turns screen movement back into logical movement: under right to left, a
    // finger moving 10 to the left gives +10, towards the end.
    auto update = [this, physical](const DragUpdateDetails& d) { onDragUpdate(physical * d.primaryDelta); };
    auto end = [this, physical](const DragEndDetails& d) { onDragEnd(physical * d.primaryVelocity); };
    if (vertical) {
      g.onVerticalDragStart = start;
      g.onVerticalDragUpdate = update;
      g.onVerticalDragEnd = end;
    } else {
      g.onHorizontalDragStart = start;
      g.onHorizontalDragUpdate = update;
      g.onHorizontalDragEnd = end;
    }
    g.child = body;
    return GestureDetector(std::move(g));
  }

 private:
  double axisExtent(BuildContext& context) const {
    bool vertical = isVertical(widget().args.direction);
    double e = vertical ? size_.height : size_.width;
    if (e > 0) return e;
    // Not laid out yet: the screen's extent stands in.
    if (auto* mq = MediaQuery::maybeOf(context)) return vertical ? mq->size.height : mq->size.width;
    // With neither a layout nor a media query, 1 keeps the division in `onDragUpdate` from being
    // by zero.
    return 1;
  }

  WidgetPtr backgroundFor(double sign) const {
    const auto& a = widget().args;
    // The secondary background belongs to the negative side, towards the start or up. Without one,
    // the main background serves both sides.
    if (sign < 0 && a.secondaryBackground) return a.secondaryBackground;
    return a.background;
  }

  // A zero extent falls on the negative side, so callers test for zero where it matters.
  DismissDirection directionOf(double extent) const {
    if (isVertical(widget().args.direction)) return extent > 0 ? DismissDirection::down : DismissDirection::up;
    return extent > 0 ? DismissDirection::startToEnd : DismissDirection::endToStart;
  }

  double thresholdFor(DismissDirection d) const {
    const auto& t = widget().args.dismissThresholds;
    auto it = t.find(d);
    // A direction without its own threshold has to be dragged past 40% of the extent.
    return it == t.end() ? 0.4 : it->second;
  }

  // True from release until the child is back at rest, and for good once the collapse has begun.
  bool busy() const { return confirming_ || resize_ || dismissed_ || settling_; }

  void onDragStart() {
    if (busy()) return;
    dragging_ = true;
    if (move_->isAnimating()) move_->stop();
    // The drag continues from where the child is now, not from zero.
    dragExtent_ = sign_ * move_->value() * axisExtent(context());
  }

  void onDragUpdate(double delta) {
    if (!dragging_ || busy()) return;
    const auto& a = widget().args;
    double next = dragExtent_ + delta;
    // Movement to a forbidden side stops at the origin: with `endToStart`, an extent of -5 and a
    // delta of +12 give 7, which becomes 0.
    if (!allows(a.direction, next)) next = 0;
    double extent = axisExtent(context());
    next = std::clamp(next, -extent, extent);
    // Must be read before the extent and the animation change. With a width of 400 and a threshold
    // of 0.4, going from 150 to 170 moves the value from 0.375 to 0.425, so the update reports
    // reached as true and previously reached as false.
    bool before = move_->value() > thresholdFor(directionOf(dragExtent_));
    dragExtent_ = next;
    // At zero the old sign is kept, since the child has no side of its own there.
    if (dragExtent_ != 0) sign_ = dragExtent_ > 0 ? 1 : -1;
    move_->setValue(std::abs(dragExtent_) / extent);
    if (a.onUpdate) {
      DismissDirection dir = directionOf(dragExtent_);
      a.onUpdate({.direction = dir,
                  .reached = move_->value() > thresholdFor(dir),
                  .previousReached = before,
                  .progress = move_->value()});
    }
  }

  void onDragEnd(double velocity) {
    if (!dragging_ || busy()) return;
    dragging_ = false;
    const auto& a = widget().args;
    // A fling counts only in an allowed direction and not against the current drag. Otherwise
    // position decides: of 400 with a threshold of 0.4, 170 slides out, while 160 is exactly 0.4
    // and goes back.
    bool fling = std::abs(velocity) > Dismissible::minFlingVelocity && allows(a.direction, velocity) &&
                 (dragExtent_ == 0 || (velocity > 0) == (dragExtent_ > 0));
    if (fling) {
      sign_ = velocity > 0 ? 1 : -1;
      slideOut();
    } else if (dragExtent_ != 0 && move_->value() > thresholdFor(directionOf(dragExtent_))) {
      slideOut();
    } else {
      slideBack();
    }
  }

  void slideOut() {
    // Blocks new drags until the animation has completed.
    settling_ = true;
    auto alive = alive_;
    move_->animateTo(1, widget().args.movementDuration).then([this, alive] {
      if (*alive) afterSlideOut();
    });
  }

  void slideBack() {
    settling_ = true;
    auto alive = alive_;
    dragExtent_ = 0;
    move_->animateTo(0, widget().args.movementDuration).then([this, alive] {
      if (*alive) settling_ = false;
    });
  }

  // Asks for confirmation if the widget wants it, with the child already moved out of view. A
  // callback that throws at once is turned into a failed future, so it ends in `slideBack` just
  // like a later failure or a no.
  void afterSlideOut() {
    settling_ = false;
    DismissDirection dir = directionOf(sign_);
    const auto& a = widget().args;
    if (!a.confirmDismiss) return startResize(dir);
    // Set before the callback runs, so no drag can start while the answer is pending.
    confirming_ = true;
    auto alive = alive_;
    Future<bool> answer = Future<bool>::value(false);
    try {
      answer = a.confirmDismiss(dir);
    } catch (...) {
      answer = Future<bool>::error(std::current_exception());
    }
    answer
        .then([this, alive, dir](bool ok) {
          if (!*alive) return;
          confirming_ = false;
          if (ok) startResize(dir);
          else slideBack();
        })
        .catchError([this, alive](std::exception_ptr) {
          if (!*alive) return;
          confirming_ = false;
          slideBack();
        });
  }

  void startResize(DismissDirection dir) {
    const auto& a = widget().args;
    // Without a positive duration there is no collapse animation: the widget is marked dismissed
    // and the callback runs at once.
    if (!a.resizeDuration || a.resizeDuration->count() <= 0) {
      dismissed_ = true;
      setState();
      if (a.onDismissed) a.onDismissed(dir);
      return;
    }
    resize_ = std::make_unique<AnimationController>(AnimationController::Args{.duration = *a.resizeDuration});
    // Runs on each change of the collapse animation, telling the caller before the rebuild.
    resizeListener_ = ListenerHandle(*resize_, [this] {
      if (widget().args.onResize) widget().args.onResize();
      setState();
    });
    auto alive = alive_;
    resize_->forward().then([this, alive, dir] {
      if (!*alive) return;
      dismissed_ = true;
      // Copied first, so the callback outlives a change of the widget that it may itself cause.
      if (auto cb = widget().args.onDismissed) cb(dir);
    });
    setState();
  }

  std::unique_ptr<AnimationController> move_;
  // Null until the collapse starts, and never reset afterwards; its presence switches `build` to
  // the shrinking box.
  std::unique_ptr<AnimationController> resize_;
  ListenerHandle moveListener_, resizeListener_;
  Size size_;
  double dragExtent_ = 0;
  double sign_ = 1;
  bool dragging_ = false;
  bool settling_ = false;
  bool confirming_ = false;
  bool dismissed_ = false;
  // Shared with pending completions, which outlive this object and must check it before using
  // `this`.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> Dismissible::createState() const { return std::make_unique<DismissibleState>(); }

}  // namespace tess::ui

namespace tess::ui {

// Keeps one signed ratio of the width, from -1 to 1: below zero the child has moved towards the
// start and the end pane shows, above zero the start pane shows. The attached controller mirrors
// that ratio and passes open and close requests back here.
class SlidableState : public State<Slidable> {
 public:
  void initState() override {
    anim_ = std::make_unique<AnimationController>(
        AnimationController::Args{.duration = widget().args.motionDuration, .value = 0, .lowerBound = -1, .upperBound = 1});
    animListener_ = ListenerHandle(*anim_, [this] {
      // The controller is updated first, so the rebuild sees the current ratio there.
      publish();
      setState();
    });
    attachController();
  }
  void didUpdate(const Slidable& old) override {
    if (old.args.controller != widget().args.controller) {
      // The old controller is released before the new one is attached, which then receives the
      // current ratio at once.
      detachController();
      attachController();
    }
    // Disabling the widget closes a pane that is open.
    if (!widget().args.enabled && anim_->value() != 0) animateTo(0);
  }
  void dispose() override {
    *alive_ = false;
    detachController();
    animListener_.remove();
    resizeListener_.remove();
    anim_->dispose();
    if (resize_) resize_->dispose();
  }

  // The caller's controller wins; otherwise one is made on first need and kept by this state.
  SlidableController& controller() {
    if (widget().args.controller) return *widget().args.controller;
    if (!own_) own_ = std::make_unique<SlidableController>();
    return *own_;
  }

  void close() { animateTo(0); }
  // Does nothing if that pane is missing. With an extent ratio of 0.3 the end pane opens at -0.3
  // and the start pane at 0.3.
  void open(bool endPane) {
    const auto& pane = endPane ? widget().args.endActionPane : widget().args.startActionPane;
    if (pane) animateTo(endPane ? -pane->extentRatio : pane->extentRatio);
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& a = widget().args;
    if (resize_ || dismissed_) {
      double t = resize_ ? resize_->value() : 1.0;
      return Container({.height = std::max(0.0, size_.height * (1 - t)), .clip = true});
    }
    double width = widthOf(context);
    double ratio = anim_->value();
    // The ratio runs towards the end; under right to left the end is on the left.
    const bool rtl = Directionality::of(context) == TextDirection::rtl;
    const double physical = rtl ? -1 : 1;
    WidgetList layers;
    if (ratio != 0) {
      const auto& pane = ratio < 0 ? a.endActionPane : a.startActionPane;
      if (pane) {
        // The pane has its full open width from the start and widens only when dragged further. At
        // a width of 400 and an extent ratio of 0.4 it is 160 wide at ratio -0.1, and 240 at -0.6.
        double revealed = std::max(pane->extentRatio, std::abs(ratio)) * width;
        WidgetList actions;
        for (const auto& c : pane->children) actions.push_back(Expanded(c));
        Positioned::Args place{.top = 0, .bottom = 0, .width = revealed,
                               .child = Row({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = std::move(actions)})};
        // The end pane sits on the right in left to right text and on the left otherwise; the
        // start pane is the reverse.
        if ((ratio < 0) != rtl) place.right = 0;
        else place.left = 0;
        layers.push_back(Positioned(std::move(place)));
      }
    }
    // Added last, so the child is painted over the actions and uncovers them as it moves.
    layers.push_back(Transform::translate({physical * ratio * width, 0}, a.child));
    WidgetPtr body = LayoutListener([this](Size s) { size_ = s; }, Stack({.clip = true, .children = std::move(layers)}));
    if (!a.enabled || (!a.startActionPane && !a.endActionPane)) return body;
    return GestureDetector(
        {.onHorizontalDragStart = [this](const DragStartDetails&) { onDragStart(); },
         .onHorizontalDragUpdate = [this, physical](const DragUpdateDetails& d) { onDragUpdate(physical * d.primaryDelta); },
         .onHorizontalDragEnd = [this, physical](const DragEndDetails& d) { onDragEnd(physical * d.primaryVelocity); },
         .child = body});
  }

 private:
  double widthOf(BuildContext& context) const {
    if (size_.width > 0) return size_.width;
    if (auto* mq = MediaQuery::maybeOf(context)) return mq->size.width;
    return 1;
  }
  bool busy() const { return dismissing_ || resize_ || dismissed_; }

  // How far the child may go each way (ratios of the width).
  double bound(bool towardsStart) const {
    // Moving towards the start uncovers the end pane, hence the crossed names. A side without a
    // pane allows no movement; a pane that can be dismissed allows the full width, others only
    // their extent ratio.
    const auto& pane = towardsStart ? widget().args.endActionPane : widget().args.startActionPane;
    if (!pane) return 0;
    return pane->onDismissed ? 1.0 : pane->extentRatio;
  }

  void onDragStart() {
    if (busy()) return;
    dragging_ = true;
    if (anim_->isAnimating()) anim_->stop();
  }
  void onDragUpdate(double delta) {
    if (!dragging_ || busy()) return;
    // Pixels become a share of the width: -20 on a width of 400 changes the ratio by -0.05.
    double next = anim_->value() + delta / widthOf(context());
    anim_->setValue(std::clamp(next, -bound(true), bound(false)));
  }
  void onDragEnd(double velocity) {
    if (!dragging_ || busy()) return;
    dragging_ = false;
    double ratio = anim_->value();
    if (ratio == 0) return;
    bool towardsStart = ratio < 0;
    const ActionPane& pane = towardsStart ? *widget().args.endActionPane : *widget().args.startActionPane;
    // Checked before any fling, so a drag past the dismiss threshold dismisses even when released
    // with a quick move back.
    if (pane.onDismissed && std::abs(ratio) >= pane.dismissThreshold) return dismiss(towardsStart);
    bool flingOpen = std::abs(velocity) > Dismissible::minFlingVelocity && (velocity < 0) == towardsStart;
    bool flingClose = std::abs(velocity) > Dismissible::minFlingVelocity && (velocity < 0) != towardsStart;
    // Without a fling, half of the pane decides: with an extent ratio of 0.4, release at -0.2
    // opens and at -0.15 closes. A fling outward opens earlier, and one back closes regardless.
    if (!flingClose && (flingOpen || std::abs(ratio) >= pane.extentRatio / 2)) {
      animateTo(towardsStart ? -pane.extentRatio : pane.extentRatio);
    } else {
      animateTo(0);
    }
  }

  void animateTo(double target) { anim_->animateTo(target, widget().args.motionDuration); }

  // Slides the child fully out, asks for confirmation if there is a callback, then collapses the
  // row. A refusal or an error returns it to the open pane, not to the closed position.
  void dismiss(bool towardsStart) {
    dismissing_ = true;
    // Copied, because the later steps run after the widget may have been rebuilt with other panes.
    const ActionPane pane = towardsStart ? *widget().args.endActionPane : *widget().args.startActionPane;
    auto alive = alive_;
    double target = towardsStart ? -1 : 1;
    // Only the rest of the way is timed: with a duration count of 300 and the ratio at -0.75, 75
    // remains.
    Duration d = Duration(static_cast<long long>(pane.dismissalDuration.count() * (1 - std::abs(anim_->value()))));
    anim_->animateTo(target, d).then([this, alive, pane, towardsStart] {
      if (!*alive) return;
      if (!pane.confirmDismiss) return startResize(pane);
      Future<bool> answer = Future<bool>::value(false);
      try {
        answer = pane.confirmDismiss();
      } catch (...) {
        answer = Future<bool>::error(std::current_exception());
      }
      answer
          .then([this, alive, pane, towardsStart](bool ok) {
            if (!*alive) return;
            if (ok) return startResize(pane);
            // Cleared only on refusal or error; after a yes the row stays closed to drags.
            dismissing_ = false;
            animateTo(towardsStart ? -pane.extentRatio : pane.extentRatio);
          })
          .catchError([this, alive, pane, towardsStart](std::exception_ptr) {
            if (!*alive) return;
            dismissing_ = false;
            animateTo(towardsStart ? -pane.extentRatio : pane.extentRatio);
          });
    });
  }

  void startResize(const ActionPane& pane) {
    resize_ = std::make_unique<AnimationController>(AnimationController::Args{.duration = pane.resizeDuration});
    resizeListener_ = ListenerHandle(*resize_, [this] { setState(); });
    auto alive = alive_;
    // Taken by value for the completion, which runs after this call has returned and the pane
    // reference may be gone.
    auto done = pane.onDismissed;
    resize_->forward().then([this, alive, done] {
      if (!*alive) return;
      dismissed_ = true;
      if (done) done();
    });
    setState();
  }

  void publish() {
    if (!attached_ || !attachedAlive_ || !*attachedAlive_) return;
    SlidableController& c = *attached_;
    // Listeners are notified only when the ratio really changed, so attaching a controller that
    // already has this value is silent.
    if (c.ratio_ == anim_->value()) return;
    c.ratio_ = anim_->value();
    c.notifyListeners();
  }
  void attachController() {
    SlidableController& c = controller();
    attached_ = &c;
    // The token outlives the controller and tells later calls whether the raw pointer may still be
    // used.
    attachedAlive_ = c.aliveToken();
    c.state_ = this;
    publish();
  }
  // The caller's controller may already be gone.
  void detachController() {
    // The back pointer is cleared only if it still refers to this state; the controller may have
    // been attached to another one since.
    if (attached_ && attachedAlive_ && *attachedAlive_ && attached_->state_ == this) attached_->state_ = nullptr;
    attached_ = nullptr;
    attachedAlive_.reset();
  }

  std::unique_ptr<AnimationController> anim_;
  std::unique_ptr<AnimationController> resize_;
  std::unique_ptr<SlidableController> own_;
  SlidableController* attached_ = nullptr;
  std::shared_ptr<const bool> attachedAlive_;
  ListenerHandle animListener_, resizeListener_;
  Size size_;
  bool dragging_ = false;
  bool dismissing_ = false;
  bool dismissed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> Slidable::createState() const { return std::make_unique<SlidableState>(); }

// Returns null when there is no such widget above the context.
SlidableController* Slidable::of(BuildContext& context) {
  auto* s = context.findAncestorStateOfType<SlidableState>();
  return s ? &s->controller() : nullptr;
}

// Like the two open calls, this has no effect while no widget is attached.
void SlidableController::close() {
  if (state_) state_->close();
}

void SlidableController::openEndActionPane() {
  if (state_) state_->open(true);
}

void SlidableController::openStartActionPane() {
  if (state_) state_->open(false);
}

}  // namespace tess::ui

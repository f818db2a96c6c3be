#include <tess/toolkit/scroll.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/node.hpp>
#include <tess/toolkit/reorderable.hpp>

#include "json_style.hpp"

namespace tess::ui {

using nlohmann::json;

void ScrollController::jumpTo(double offset) { animateTo(offset, 0); }

void ScrollController::animateTo(double offset, int durationMs) {
  requestedPages_.reset();
  requestSlides_ = false;
  requested_ = offset;
  requestDuration_ = durationMs;
  requestCurve_ = Curves::ease;
  requestGlide_ = false;
  ++serial_;
  position_.pixels = offset;
  notifyListeners();
}

void ScrollController::glideTo(double offset, int durationMs, Curve curve) {
  requestedPages_.reset();
  requestSlides_ = false;
  requested_ = offset;
  requestDuration_ = durationMs;
  requestCurve_ = curve;
  requestGlide_ = durationMs > 0;
  ++serial_;
  position_.pixels = offset;
  notifyListeners();
}

void ScrollController::requestPages(double pages, bool sliding) {
  requestedPages_ = pages;
  requestSlides_ = sliding;
  requestDuration_ = 0;
  requestGlide_ = false;
  ++serial_;
  if (position_.viewportDimension > 0) position_.pixels = pages * position_.viewportDimension;
  requested_ = position_.pixels;
  notifyListeners();
}

void ScrollController::reportPosition(const ScrollPosition& p) {
  position_ = p;
  // The page reports the steps of a glide as it goes: the glide's own offset stays the request
  // (taking a step for it would send the view back to that step).
  if (!requestGlide_) requested_ = p.pixels;
  notifyListeners();
}

namespace {

struct ScrollNode : RenderWidget {
  ScrollViewArgs args;
  WidgetList children;
  double offset = 0;
  int serial = 0;
  int durationMs = 0;
  Curve curve = Curves::ease;
  bool glide = false;
  std::optional<double> pages;
  bool sliding = false;
  std::function<void(const ScrollPosition&)> onScroll;

  const char* nodeType() const override { return "scroll"; }
  void describe(NodeDescription& out) const override {
    static const char* physics[] = {"always", "never", "clamp"};
    json& p = out.props;
    p["direction"] = args.scrollDirection == Axis::vertical ? "vertical" : "horizontal";
    if (serial > 0 && pages) {
      // In pages: the page places the view at this many of its own widths (heights).
      p["offsetPages"] = *pages;
      p["offsetRequest"] = serial;
      if (sliding) p["sliding"] = true;
    } else if (serial > 0) {
      p["offset"] = offset;
      // Each request of the app counts, also one for the offset it asked for last (the view may
      // have been scrolled away from it since).
      p["offsetRequest"] = serial;
      if (durationMs > 0) p["transition"] = {{"duration", durationMs}, {"curve", curve.css()}, {"props", {"offset"}}};
      // The page moves the view there over the duration, along the curve.
      if (glide) p["glide"] = true;
    }
    if (args.physics != ScrollPhysics::always) p["physics"] = physics[int(args.physics)];
    if (args.reverse) p["reverse"] = true;
    if (!args.padding.isZero()) p["padding"] = toJson(args.padding);
    if (args.pageSnapping) p["snap"] = "page";
    out.addEvent("scroll");
  }
  WidgetList childWidgets() const override { return children; }
  bool handleEvent(const UiEvent& e) const override {
    if (e.name != "scroll") return false;
    const bool userStart = e.flag("userStart");
    if (args.onUserScrollStart && userStart) args.onUserScrollStart();
    // "extent" is the furthest offset the view can scroll to; "request" the app's offset request
    // the page had applied when it measured.
    if (onScroll)
      onScroll(ScrollPosition{e.number("offset"), std::max(0.0, e.number("extent")), e.number("viewport"),
                              static_cast<int>(e.number("request")), userStart});
    return true;
  }
};

class ScrollableState : public State<Scrollable> {
 public:
  void initState() override { attach(); }
  void didUpdate(const Scrollable& old) override {
    if (old.args.controller != widget().args.controller) {
      detach();
      attach();
    }
  }
  void dispose() override { detach(); }
  WidgetPtr build(BuildContext&) override {
    ScrollNode n;
    n.args = widget().args;
    n.children = widget().children;
    ScrollController& c = controller();
    n.offset = c.requestedOffset();
    n.serial = c.requestSerial();
    n.durationMs = c.requestDurationMs();
    n.curve = c.requestCurve();
    n.glide = c.requestGlides();
    n.pages = c.requestedPages();
    n.sliding = c.requestSlides();
    n.onScroll = [this](const ScrollPosition& p) {
      reporting_ = true;
      controller().reportPosition(p);
      reporting_ = false;
      if (widget().args.onScroll) widget().args.onScroll(p);
    };
    return n;
  }

 private:
  ScrollController& controller() {
    if (widget().args.controller) return *widget().args.controller;
    if (!own_) own_ = std::make_unique<ScrollController>();
    return *own_;
  }
  void attach() {
    controller().attach();
    attachedAlive_ = controller().aliveToken();
    attached_ = &controller();
    listener_ = ListenerHandle(controller(), [this] {
      // A report from the page needs no patch back; a request from the app does.
      if (!reporting_) setState();
    });
  }
  void detach() {
    listener_.remove();
    if (attached_ && *attachedAlive_ && !attached_->isDisposed()) attached_->detach();
    attached_ = nullptr;
  }
  std::unique_ptr<ScrollController> own_;
  ListenerHandle listener_;
  ScrollController* attached_ = nullptr;
  std::shared_ptr<const bool> attachedAlive_;
  bool reporting_ = false;
};

}  // namespace

std::unique_ptr<StateBase> Scrollable::createState() const { return std::make_unique<ScrollableState>(); }

WidgetPtr SingleChildScrollView::build(BuildContext&) const { return Scrollable(args, {child}); }

void CollapsingHeader::describe(NodeDescription& out) const {
  out.props["collapse"] = {{"expand", args.expandSerial}, {"duration", std::max(0, args.expandDurationMs)}};
  if (args.onCollapse) out.addEvent("collapse");
}

bool CollapsingHeader::handleEvent(const UiEvent& e) const {
  if (e.name != "collapse" || !args.onCollapse) return false;
  args.onCollapse(std::max(0.0, e.number("offset")));
  return true;
}

ListView ListView::builder(ScrollViewArgs a, ListBuilderArgs b) {
  ListView v(std::move(a), {});
  v.builderArgs = std::move(b);
  return v;
}

namespace {

class LazyList : public StatefulWidget {
 public:
  LazyList(ScrollViewArgs a, ListBuilderArgs b) : args(std::move(a)), builder(std::move(b)) {}
  std::unique_ptr<StateBase> createState() const override;
  ScrollViewArgs args;
  ListBuilderArgs builder;
};

class LazyListState : public State<LazyList> {
 public:
  void initState() override { last_ = std::min(widget().builder.itemCount, std::max(1, widget().builder.initialItems)); }

  WidgetPtr build(BuildContext& context) override {
    const auto& b = widget().builder;
    int count = b.itemCount;
    first_ = std::clamp(first_, 0, count);
    last_ = std::clamp(std::max(last_, std::min(count, first_ + 1)), first_, count);
    double est = estimate();
    bool vertical = widget().args.scrollDirection == Axis::vertical;
    auto spacer = [&](double size, const char* key) -> WidgetPtr {
      if (vertical) return SizedBox({.key = ValueKey(key), .height = size});
      return SizedBox({.key = ValueKey(key), .width = size});
    };
    WidgetList items;
    items.reserve(std::size_t(last_ - first_) * (b.separatorBuilder ? 2 : 1) + 2);
    leading_ = first_ * est;
    trailing_ = (count - last_) * est;
    if (first_ > 0) items.push_back(spacer(leading_, "lazy-leading"));
    for (int i = first_; i < last_; ++i) {
      if (i > first_ && b.separatorBuilder) {
        WidgetPtr sep = b.separatorBuilder(context, i - 1);
        std::string key = std::to_string(i - 1);
        key.insert(key.begin(), 's');
        items.push_back(sep->key().isNull() ? WidgetPtr(KeyedSubtree(sep, Key::value(key, "lazy"))) : sep);
      }
      WidgetPtr item = b.itemBuilder(context, i);
      items.push_back(item->key().isNull() ? WidgetPtr(KeyedSubtree(item, Key::value(std::to_string(i), "lazy"))) : item);
    }
    if (last_ < count) items.push_back(spacer(trailing_, "lazy-trailing"));
    ScrollViewArgs a = widget().args;
    a.onScroll = [this](const ScrollPosition& p) {
      onScroll(p);
      if (widget().args.onScroll) widget().args.onScroll(p);
    };
    return Scrollable(a, std::move(items));
  }

 private:
  double estimate() const { return widget().builder.itemExtent.value_or(average_); }

  void onScroll(const ScrollPosition& p) {
    const auto& b = widget().builder;
    int count = b.itemCount;
    double total = p.maxScrollExtent + p.viewportDimension;
    int built = last_ - first_;
    double padding = widget().args.scrollDirection == Axis::vertical
                         ? widget().args.padding.top + widget().args.padding.bottom
                         : widget().args.padding.left + widget().args.padding.right;
    double content = total - leading_ - trailing_ - padding;
    if (!b.itemExtent && built > 0 && content > 0) average_ = content / built;
    double est = estimate();
    int first = first_, last = last_;
    if (est > 0) {
      int visibleFirst = std::max(0, int(p.pixels / est));
      int visibleLast = std::min(count, int(std::ceil((p.pixels + p.viewportDimension) / est)) + 1);
      int cache = std::max(10, visibleLast - visibleFirst);
      // Move the window only when the viewport nears its edge.
      if ((visibleFirst < first_ + cache / 2 && first_ > 0) || (visibleLast > last_ - cache / 2 && last_ < count) ||
          visibleLast < first_ || visibleFirst > last_) {
        first = std::max(0, visibleFirst - cache);
        last = std::min(count, visibleLast + cache);
      }
    } else if (p.pixels + 2 * p.viewportDimension >= total && last_ < count) {
      last = std::min(count, last_ + std::max(10, b.initialItems));
    }
    if (first != first_ || last != last_) setState([&] {
        first_ = first;
        last_ = last;
      });
  }

  int first_ = 0, last_ = 0;
  double average_ = 0;
  double leading_ = 0, trailing_ = 0;
};

std::unique_ptr<StateBase> LazyList::createState() const { return std::make_unique<LazyListState>(); }

}  // namespace

WidgetPtr ListView::build(BuildContext&) const {
  if (!builderArgs) return Scrollable(args, children);
  return LazyList(args, *builderArgs);
}

// ---------------------------------------------------------------------------------------------
// Reorderable list

namespace {

// The time a lifted item takes to grow to its lifted size.
constexpr Duration kLiftDuration{std::chrono::milliseconds(200)};

class ReorderableState : public State<ReorderableListView> {
 public:
  void initState() override {
    liftListener_ = ListenerHandle(lift_, [this] {
      if (mounted()) setState();
    });
  }
  void dispose() override {
    ticker_.stop();
    liftListener_.remove();
    lift_.stop();
  }
  WidgetPtr build(BuildContext&) override {
    const auto& a = widget().args;
    int n = static_cast<int>(a.children.size());
    if (dragging_ >= n) dragging_ = -1;
    if (dragging_ < 0) ticker_.stop();
    int target = dragging_ >= 0 ? targetIndex() : -1;
    WidgetList items;
    for (int i = 0; i < n; ++i) {
      const WidgetPtr& child = a.children[i];
      Key key = child->key();
      // Always inside a transform, so that lifting an item keeps its nodes (and the finger's drag).
      std::string transform = "translate(0px, 0px)";
      if (i == dragging_) {
        char buf[96];
        // The lifted item grows to its lifted size as the lift animation runs.
        const double scale = 1 + (a.liftScale - 1) * Curves::easeInOut.transform(lift_.value());
        std::snprintf(buf, sizeof buf, "translate(0px, %gpx) scale(%g)", dy_, scale);
        transform = buf;
      } else if (dragging_ >= 0) {
        // Items between the lifted one and its target make room for it.
        double lifted = height(dragging_);
        if (dragging_ < target && i > dragging_ && i <= target) transform = "translate(0px, " + fmt(-lifted) + "px)";
        if (dragging_ > target && i >= target && i < dragging_) transform = "translate(0px, " + fmt(lifted) + "px)";
      }
      ReorderableItemScope::Handlers h{.lift = [this, i] { lift(i); },
                                       .move = [this, i](const DragUpdateDetails& d) {
                                         if (dragging_ == i) move(d.primaryDelta);
                                       },
                                       .drop = [this, i](const DragEndDetails&) {
                                         if (dragging_ == i) drop();
                                       }};
      const bool lifted = i == dragging_;
      GestureDetector::Args g{.child = child};
      ReorderableItemScope(lifted, h, nullptr).attach(g);
      WidgetPtr item = LayoutListener([this, i](Size s) { heights_[i] = s.height; },
                                      ReorderableItemScope(lifted, std::move(h), GestureDetector(std::move(g))));
      item = Transform(transform, item);
      items.push_back(KeyedSubtree(item, key.isNull() ? Key::value(std::to_string(i), "reorderable") : key));
    }
    return Scrollable({.controller = &controller(),
                       .padding = a.padding,
                       .onScroll = a.onScroll,
                       .onUserScrollStart = a.onUserScrollStart},
                      std::move(items));
  }

 private:
  ScrollController& controller() { return widget().args.controller ? *widget().args.controller : own_; }
  static std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  double height(int i) const {
    auto it = heights_.find(i);
    return it == heights_.end() || it->second <= 0 ? 72.0 : it->second;
  }
  // Where the lifted item would land: it passes a neighbour once it covers half of it.
  int targetIndex() const {
    int n = static_cast<int>(widget().args.children.size());
    int t = dragging_;
    double acc = 0;
    if (dy_ > 0) {
      while (t + 1 < n && dy_ > acc + height(t + 1) / 2) acc += height(++t);
    } else {
      while (t - 1 >= 0 && -dy_ > acc + height(t - 1) / 2) acc += height(--t);
    }
    return t;
  }
  void lift(int i) {
    if (dragging_ == i) return;
    setState([&] {
      dragging_ = i;
      dy_ = 0;
    });
    lift_.forward(0).ignore();
  }
  void move(double delta) {
    setState([&] { dy_ += delta; });
    if (edgeSpeed() != 0 && !ticker_.isActive()) {
      lastTick_ = Duration::zero();
      ticker_.start();
    }
  }
  // While a lifted item's edge is within this many points of the list's top or bottom, the list
  // scrolls that way, up to this speed (points per second) at the very edge.
  static constexpr double kAutoScrollEdge = 56;
  static constexpr double kAutoScrollSpeed = 900;
  // The speed the list scrolls at for the lifted item (points per second, up when negative): zero
  // unless the item's edge is within reach of the list's edge and the list can go that way.
  double edgeSpeed() {
    const auto& a = widget().args;
    const ScrollPosition& p = controller().position();
    if (dragging_ < 0 || p.viewportDimension <= 0) return 0;
    double top = a.padding.top + dy_ - p.pixels;
    for (int k = 0; k < dragging_; ++k) top += height(k);
    const double bottom = top + height(dragging_);
    const double edge = kAutoScrollEdge;
    if (top < edge && p.pixels > 0) return -kAutoScrollSpeed * std::min(1.0, (edge - top) / edge);
    if (bottom > p.viewportDimension - edge && p.pixels < p.maxScrollExtent)
      return kAutoScrollSpeed * std::min(1.0, (bottom - (p.viewportDimension - edge)) / edge);
    return 0;
  }
  void tick(Duration elapsed) {
    const double dt = std::chrono::duration<double>(elapsed - lastTick_).count();
    lastTick_ = elapsed;
    const double speed = edgeSpeed();
    if (speed == 0) {
      ticker_.stop();
      return;
    }
    ScrollController& c = controller();
    const ScrollPosition p = c.position();
    const double next = std::clamp(p.pixels + speed * dt, 0.0, std::max(0.0, p.maxScrollExtent));
    const double delta = next - p.pixels;
    if (delta == 0) return;
    c.jumpTo(next);
    // The list moved under the finger; the lifted item goes with the finger, not the list.
    setState([&] { dy_ += delta; });
  }
  void drop() {
    ticker_.stop();
    lift_.stop();
    int from = dragging_;
    int to = targetIndex();
    setState([&] {
      dragging_ = -1;
      dy_ = 0;
    });
    if (to != from && widget().args.onReorder) widget().args.onReorder(from, to > from ? to + 1 : to);
  }

  std::map<int, double> heights_;
  int dragging_ = -1;
  double dy_ = 0;
  ScrollController own_;
  // How far the lifted item has grown to its lifted size.
  AnimationController lift_{{.duration = kLiftDuration}};
  ListenerHandle liftListener_;
  Ticker ticker_{[this](Duration elapsed) { tick(elapsed); }};
  Duration lastTick_{};
};

}  // namespace

void ReorderableItemScope::attach(GestureDetector::Args& a) const {
  a.onLongPress = handlers.lift;
  if (lifted) {
    a.onVerticalDragUpdate = handlers.move;
    a.onVerticalDragEnd = handlers.drop;
  }
}

WidgetPtr ReorderableDragHandle::build(BuildContext& context) const {
  const ReorderableItemScope* scope = ReorderableItemScope::maybeOf(context);
  if (!scope) return child;
  ReorderableItemScope::Handlers h = scope->handlers;
  return GestureDetector({.onVerticalDragStart = [lift = h.lift](const DragStartDetails&) { lift(); },
                          .onVerticalDragUpdate = h.move,
                          .onVerticalDragEnd = h.drop,
                          .child = child});
}

std::unique_ptr<StateBase> ReorderableListView::createState() const { return std::make_unique<ReorderableState>(); }

// ---------------------------------------------------------------------------------------------

PageController::PageController(int initialPage)
    : initialPage_(std::max(0, initialPage)), page_(initialPage_), pagePosition_(initialPage_) {
  ticker_ = std::make_unique<Ticker>([this](Duration elapsed) { tick(elapsed); });
  // The first frame already stands on the page (a view at its first page needs no request).
  if (initialPage_ > 0) requestPages(initialPage_, false);
}

PageController::~PageController() { ticker_->stop(); }

void PageController::dispose() {
  ticker_->stop();
  pageListener_ = nullptr;
  ScrollController::dispose();
}

bool PageController::isSliding() const { return ticker_->isActive(); }

int PageController::clamp(int page) const {
  if (pageCount > 0) page = std::min(page, pageCount - 1);
  return std::max(page, 0);
}

void PageController::jumpToPage(int page) {
  ticker_->stop();
  page = clamp(page);
  place(page, false);
  changePage(page);
}

void PageController::animateToPage(int page, int durationMs, Curve curve) {
  page = clamp(page);
  ticker_->stop();
  if (durationMs <= 0 || std::abs(pagePosition_ - page) < 1e-9) {
    jumpToPage(page);
    return;
  }
  // From wherever the view stands: mid-slide, mid-swipe or at rest.
  from_ = pagePosition_;
  target_ = page;
  duration_ = std::chrono::milliseconds(durationMs);
  curve_ = curve;
  ticker_->start();
  // The first step goes out with the next frame; until then the view stays where it is.
  if (std::lround(from_) == target_) changePage(target_);
}

void PageController::nextPage(int durationMs, Curve curve) { animateToPage((isSliding() ? target_ : page_) + 1, durationMs, curve); }

void PageController::previousPage(int durationMs, Curve curve) { animateToPage((isSliding() ? target_ : page_) - 1, durationMs, curve); }

void PageController::tick(Duration elapsed) {
  const double k = duration_.count() > 0 ? std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(duration_) : 1.0;
  if (k >= 1) {
    // The last frame lands on the page itself, not on where the curve's last step would be.
    ticker_->stop();
    place(target_, false);
    changePage(target_);
    return;
  }
  place(from_ + (target_ - from_) * curve_.transform(std::max(0.0, k)), true);
  // The page is the target once the view has left the page it started from (or stands on it):
  // a slide over several pages does not report those it passes, nor the one it left.
  const long at = std::lround(pagePosition_);
  if (at != std::lround(from_) || at == target_) changePage(target_);
}

void PageController::place(double pages, bool sliding) {
  pagePosition_ = pages;
  requestPages(pages, sliding);
}

void PageController::changePage(int page) {
  if (page == page_) return;
  page_ = page;
  if (pageListener_) {
    auto listener = pageListener_;
    listener(page);
  }
}

bool PageController::updatePage(int page) {
  if (page == page_) return false;
  page_ = page;
  return true;
}

void PageController::reportPosition(const ScrollPosition& p) {
  ScrollPosition next = position();
  next.maxScrollExtent = p.maxScrollExtent;
  if (p.viewportDimension > 0) next.viewportDimension = p.viewportDimension;
  const bool user = p.userStart && userScrollable;
  if (user && isSliding()) ticker_->stop();
  // A report from before the app's last request says where the view was, not where it is.
  const bool stale = !user && p.request > 0 && p.request < requestSerial();
  // The app's page request stands until the user scrolls: the page places the view there (and
  // again when its width changes), whatever a report measured on the way.
  const bool requestStands = !user && requestedPages().has_value();
  if (stale || requestStands || isSliding()) {
    if (next.viewportDimension > 0) next.pixels = pagePosition_ * next.viewportDimension;
    setPosition(next);
    notifyListeners();
    return;
  }
  next.pixels = p.pixels;
  setPosition(next);
  if (user) requestPagesCleared();
  // As for any scroll view: a glide's own offset stays the request while the page steps it.
  if (!requestGlides()) setRequestedOffset(p.pixels);
  if (next.viewportDimension > 0) {
    pagePosition_ = p.pixels / next.viewportDimension;
    changePage(clamp(static_cast<int>(std::lround(pagePosition_))));
  }
  notifyListeners();
}

int PageController::setPageListener(std::function<void(int)> listener) {
  pageListener_ = std::move(listener);
  return ++pageListenerToken_;
}

void PageController::removePageListener(int token) {
  if (token == pageListenerToken_) pageListener_ = nullptr;
}

namespace {

class PageViewState : public State<PageView> {
 public:
  void initState() override { listen(); }
  void didUpdate(const PageView& old) override {
    if (old.args.controller != widget().args.controller) {
      unlisten();
      listen();
    }
  }
  void dispose() override { unlisten(); }
  WidgetPtr build(BuildContext&) override {
    PageController& c = controller();
    c.pageCount = static_cast<int>(widget().children.size());
    c.userScrollable = widget().args.physics != ScrollPhysics::never;
    ScrollViewArgs a;
    a.scrollDirection = widget().args.scrollDirection;
    a.controller = &c;
    a.physics = widget().args.physics;
    a.pageSnapping = true;
    return Scrollable(a, widget().children);
  }

 private:
  PageController& controller() {
    if (widget().args.controller) return *widget().args.controller;
    if (!own_) own_ = std::make_unique<PageController>();
    return *own_;
  }
  // The controller tells every change of its page (a slide, a jump, a swipe).
  void listen() {
    listened_ = &controller();
    listenedAlive_ = listened_->aliveToken();
    token_ = listened_->setPageListener([this](int page) {
      if (widget().args.onPageChanged) widget().args.onPageChanged(page);
    });
  }
  void unlisten() {
    if (listened_ && *listenedAlive_ && !listened_->isDisposed()) listened_->removePageListener(token_);
    listened_ = nullptr;
  }
  std::unique_ptr<PageController> own_;
  PageController* listened_ = nullptr;
  std::shared_ptr<const bool> listenedAlive_;
  int token_ = 0;
};

class TabBarState : public State<TabBar> {
 public:
  void initState() override {
    if (widget().args.controller) listener_ = ListenerHandle(*widget().args.controller, [this] { setState(); });
  }
  void dispose() override { listener_.remove(); }
  WidgetPtr build(BuildContext&) override {
    const auto& a = widget().args;
    int selected = a.controller ? a.controller->index() : 0;
    WidgetList tabs;
    for (std::size_t i = 0; i < a.tabs.size(); ++i) {
      int index = static_cast<int>(i);
      bool on = index == selected;
      tabs.push_back(Expanded(GestureDetector(
          {.onTap =
               [this, index] {
                 if (widget().args.controller) widget().args.controller->animateTo(index);
                 if (widget().args.onTap) widget().args.onTap(index);
               },
           .child = Container({.padding = EdgeInsets::symmetric(0, 10),
                               .decoration = BoxDecoration{.border = Border{.bottom = BorderSide{
                                                                                on ? a.indicatorWeight : 0,
                                                                                a.indicatorColor}}},
                               .child = Center(a.tabs[i])})})));
    }
    return Row({.children = std::move(tabs)});
  }

 private:
  ListenerHandle listener_;
};

class TabBarViewState : public State<TabBarView> {
 public:
  void initState() override {
    if (widget().controller) listener_ = ListenerHandle(*widget().controller, [this] { setState(); });
  }
  void dispose() override { listener_.remove(); }
  WidgetPtr build(BuildContext&) override {
    int i = widget().controller ? widget().controller->index() : 0;
    if (i < 0 || i >= static_cast<int>(widget().children.size())) return SizedBox::shrink();
    return widget().children[i];
  }

 private:
  ListenerHandle listener_;
};

}  // namespace

std::unique_ptr<StateBase> PageView::createState() const { return std::make_unique<PageViewState>(); }
std::unique_ptr<StateBase> TabBar::createState() const { return std::make_unique<TabBarState>(); }
std::unique_ptr<StateBase> TabBarView::createState() const { return std::make_unique<TabBarViewState>(); }

void TabController::animateTo(int index) {
  if (index < 0 || index >= length_ || index == index_) return;
  previous_ = index_;
  index_ = index;
  notifyListeners();
}

}  // namespace tess::ui

// Routes and their transitions (pages, dialogs, bottom sheets), pop scopes and route observers.
#include <tess/toolkit/navigator.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/node.hpp>
#include <tess/toolkit/scroll.hpp>

namespace tess::ui {

namespace {

// The content of a modal route: taps on what it draws stop there, while taps on its empty area
// (the centring box around a dialog, say) reach the barrier below.
class ModalContent : public DecoratorWidget {
 public:
  explicit ModalContent(WidgetPtr child, Key key = {}) : DecoratorWidget(std::move(child), std::move(key)) {}
  void decorate(NodeDescription& out) const override {
    out.props["hitTest"] = "children";
    out.addEvent("tap");
  }
  bool handleEvent(const UiEvent& event) const override { return event.name == "tap"; }
};

class PopScopeState : public State<PopScope> {
 public:
  void didChangeDependencies() override {
    Route* r = ModalRoute::of(context());
    if (r == route_) return;
    unregister();
    route_ = r;
    if (route_) {
      token_ = route_->addPopHandler({[this] { return widget().args.canPop; },
                                      [this](bool didPop) {
                                        if (widget().args.onPopInvoked) widget().args.onPopInvoked(didPop);
                                      }});
    }
  }
  void dispose() override { unregister(); }
  WidgetPtr build(BuildContext&) override { return widget().args.child; }

 private:
  void unregister() {
    if (route_) route_->removePopHandler(token_);
    route_ = nullptr;
  }
  Route* route_ = nullptr;
  int token_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Routes

WidgetPtr SlideTransition::build(BuildContext&) const {
  // Always the same shape of tree, so the child keeps its state when the slide ends.
  if (position == Offset{}) return Transform("", child);
  char buf[80];
  std::snprintf(buf, sizeof buf, "translate(%g%%, %g%%)", position.dx * 100, position.dy * 100);
  return Transform(buf, child);
}

Route::Route(RouteSettings s) : settings(std::move(s)) {}
Route::~Route() = default;

bool Route::isCurrent() const { return navigator_ && navigator_->currentRoute() == this; }

bool Route::isFirst() const {
  return navigator_ && !navigator_->routes().empty() && navigator_->routes().front().get() == this;
}

WidgetPtr Route::buildTransitions(BuildContext&, double, AnimationStatus, WidgetPtr child) { return child; }

int Route::addPopHandler(PopHandler h) {
  popHandlers_.emplace_back(nextPopHandler_, std::move(h));
  return nextPopHandler_++;
}

void Route::removePopHandler(int token) {
  std::erase_if(popHandlers_, [&](auto& p) { return p.first == token; });
}

bool Route::willPop() const {
  for (auto& [t, h] : popHandlers_)
    if (h.canPop && !h.canPop()) return false;
  return true;
}

void Route::notifyPopInvoked(bool didPop) {
  auto handlers = popHandlers_;
  for (auto& [t, h] : handlers)
    if (h.onPopInvoked) h.onPopInvoked(didPop);
}

WidgetPtr PageRoute::buildTransitions(BuildContext&, double t, AnimationStatus, WidgetPtr child) {
  Curve c = Curves::fastOutSlowIn;
  double v = c.transform(t);
  if (fullscreenDialog) return SlideTransition({0, 1 - v}, std::move(child));
  return SlideTransition({1 - v, 0}, std::move(child));
}

WidgetPtr PageRouteBuilder::buildTransitions(BuildContext& context, double t, AnimationStatus s, WidgetPtr child) {
  if (args.transitionsBuilder) return args.transitionsBuilder(context, t, s, std::move(child));
  return child;
}

WidgetPtr DialogRoute::buildPage(BuildContext& context) {
  // Taps on the dialog itself stop there; taps around it reach the barrier. The dialog is centred
  // in what the keyboard leaves free, so that its field and buttons stay above it.
  // The content below sees the keyboard as already taken care of.
  // The same tree with the keyboard up or down, so that the dialog keeps its state.
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  MediaQueryData inner = mq ? *mq : MediaQueryData{};
  const double keyboard = inner.viewInsets.bottom;
  inner.viewInsets.bottom = 0;
  return Padding(EdgeInsets{.bottom = keyboard}, MediaQuery(inner, SafeArea({.child = Center(ModalContent(builder(context)))})));
}

WidgetPtr DialogRoute::buildTransitions(BuildContext&, double t, AnimationStatus, WidgetPtr child) {
  return FadeTransition(Curves::easeOut.transform(t), std::move(child));
}

WidgetPtr ModalBottomSheetRoute::buildPage(BuildContext& context) {
  Route* self = this;
  auto dragged = std::make_shared<double>(0);
  // A sheet spans the screen's width, whatever the width of what it holds. Without a colour of
  // its own it takes the theme's card colour, so that a dark theme gives a dark sheet.
  WidgetPtr sheet = Container({.color = args.backgroundColor,
                               .decoration = BoxDecoration{.color = args.backgroundColor.value_or(Theme::of(context).cardColor),
                                                           .borderRadius = args.borderRadius},
                               .width = std::numeric_limits<double>::infinity(),
                               .maxHeight = args.isScrollControlled ? std::optional<double>() : MediaQuery::of(context).size.height * 9 / 16,
                               .clip = true,
                               .child = builder(context)});
  if (!args.enableDrag) sheet = GestureDetector({.onTap = [] {}, .child = sheet});
  if (args.enableDrag) {
    sheet = GestureDetector({.onTap = [] {},
                             .onVerticalDragStart = [dragged](const DragStartDetails&) { *dragged = 0; },
                             .onVerticalDragUpdate = [dragged](const DragUpdateDetails& d) { *dragged += d.primaryDelta; },
                             .onVerticalDragEnd =
                                 [dragged, self](const DragEndDetails& d) {
                                   // A fling down or a drag of a good part of a sheet closes it.
                                   if ((d.primaryVelocity > 700 || *dragged > 120) && self->navigator())
                                     self->navigator()->maybePop();
                                 },
                             .child = sheet});
  }
  return Align(Alignment::bottomCenter(), sheet);
}

WidgetPtr ModalBottomSheetRoute::buildTransitions(BuildContext&, double t, AnimationStatus, WidgetPtr child) {
  return SlideTransition({0, 1 - Curves::decelerate.transform(t)}, std::move(child));
}

WidgetPtr MenuRoute::buildPage(BuildContext& context) {
  const MediaQueryData* mq = MediaQuery::maybeOf(context);
  const Size screen = mq ? mq->size : Size{390, 844};
  const EdgeInsets pad = mq ? mq->padding : EdgeInsets{};
  const double width = std::min(args.width, std::max(0.0, screen.width - 2 * args.margin));
  const double top = args.anchor ? std::max(args.anchor->bottom() + args.gap, pad.top + args.margin) : pad.top + args.margin;
  const bool rightHalf = !args.anchor || args.anchor->left + args.anchor->width / 2 > screen.width / 2;
  const double limit = screen.width - width - args.margin;
  double left = rightHalf ? (args.anchor ? args.anchor->right() : screen.width - args.margin) - width
                          : args.anchor->left;
  left = std::clamp(left, args.margin, std::max(args.margin, limit));
  const double room = std::max(0.0, screen.height - top - pad.bottom - args.margin);
  // Taps on the menu stop there; taps beside it reach the barrier and close it.
  return Stack({.fit = StackFit::expand,
                .children = {Positioned({.key = ValueKey("anchored_menu"),
                                         .left = left,
                                         .top = top,
                                         .width = width,
                                         .child = ModalContent(Container(
                                             {.maxHeight = room, .child = SingleChildScrollView(builder(context))}))})}});
}

WidgetPtr MenuRoute::buildTransitions(BuildContext&, double t, AnimationStatus, WidgetPtr child) {
  return FadeTransition(Curves::easeOut.transform(t), std::move(child));
}

// ---------------------------------------------------------------------------------------------
// Route observers

void RouteObserverBase::purge() {
  std::erase_if(listeners_, [](const Subscriptions& p) { return p.listeners.empty() || p.alive.expired(); });
}

void RouteObserverBase::subscribe(RouteAware* aware, Route& route) {
  if (!aware || !accepts(route)) return;
  purge();
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](auto& p) { return p.route == &route; });
  if (it == listeners_.end()) {
    listeners_.push_back({&route, route.weak_from_this(), {}});
    it = std::prev(listeners_.end());
  }
  if (std::find(it->listeners.begin(), it->listeners.end(), aware) != it->listeners.end()) return;
  it->listeners.push_back(aware);
  aware->didPush();
}

void RouteObserverBase::unsubscribe(RouteAware* aware) {
  for (auto& p : listeners_) std::erase(p.listeners, aware);
  purge();
}

std::size_t RouteObserverBase::subscriptionCount() const {
  std::size_t n = 0;
  for (auto& p : listeners_)
    if (!p.alive.expired()) n += p.listeners.size();
  return n;
}

std::vector<RouteAware*> RouteObserverBase::copyOf(const Route* route) {
  purge();
  for (auto& p : listeners_)
    if (p.route == route) return p.listeners;
  return {};
}

void RouteObserverBase::didPush(Route& route, Route* previousRoute) {
  if (!previousRoute || !accepts(route) || !accepts(*previousRoute)) return;
  for (RouteAware* a : copyOf(previousRoute)) a->didPushNext();
}

void RouteObserverBase::didPop(Route& route, Route* previousRoute) {
  if (previousRoute && accepts(route) && accepts(*previousRoute))
    for (RouteAware* a : copyOf(previousRoute)) a->didPopNext();
  for (RouteAware* a : copyOf(&route)) a->didPop();
}

std::unique_ptr<StateBase> PopScope::createState() const { return std::make_unique<PopScopeState>(); }

}  // namespace tess::ui

#include <tess/toolkit/navigator.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/node.hpp>

namespace tess::ui {

// ---------------------------------------------------------------------------------------------
// Overlay

void OverlayEntry::markNeedsBuild() {
  if (rebuildHook) rebuildHook();
}

void OverlayEntry::remove() {
  if (overlay_) overlay_->removeEntry(this);
}

namespace {

class OverlayEntryWidget : public StatefulWidget {
 public:
  OverlayEntryWidget(std::shared_ptr<OverlayEntry> entry, Key key) : StatefulWidget(std::move(key)), entry(std::move(entry)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<OverlayEntry> entry;
};

class OverlayEntryWidgetState : public State<OverlayEntryWidget> {
 public:
  void initState() override { hook(); }
  void didUpdate(const OverlayEntryWidget&) override { hook(); }
  void dispose() override {
    auto& e = *widget().entry;
    if (e.rebuildOwner == this) {
      e.rebuildHook = nullptr;
      e.rebuildOwner = nullptr;
    }
  }
  WidgetPtr build(BuildContext& context) override { return widget().entry->builder(context); }

 private:
  void hook() {
    auto& e = *widget().entry;
    e.rebuildOwner = this;
    e.rebuildHook = [this] { setState(); };
  }
};

std::unique_ptr<StateBase> OverlayEntryWidget::createState() const { return std::make_unique<OverlayEntryWidgetState>(); }

}  // namespace

std::unique_ptr<StateBase> Overlay::createState() const { return std::make_unique<OverlayState>(); }

OverlayState* Overlay::maybeOf(BuildContext& context, bool rootOverlay) {
  return rootOverlay ? context.findRootAncestorStateOfType<OverlayState>() : context.findAncestorStateOfType<OverlayState>();
}

OverlayState& Overlay::of(BuildContext& context, bool rootOverlay) {
  auto* o = maybeOf(context, rootOverlay);
  if (!o) throw std::logic_error("No Overlay widget found");
  return *o;
}

void OverlayState::initState() {
  entries_ = widget().initialEntries;
  for (auto& e : entries_) e->overlay_ = this;
}

void OverlayState::dispose() {
  for (auto& e : entries_) e->overlay_ = nullptr;
}

WidgetPtr OverlayState::build(BuildContext&) {
  WidgetList children;
  children.reserve(entries_.size());
  // Entries under the topmost opaque one stay built but are not shown.
  std::size_t firstShown = 0;
  for (std::size_t i = entries_.size(); i-- > 0;)
    if (entries_[i]->opaque) {
      firstShown = i;
      break;
    }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto& e = entries_[i];
    children.push_back(Offstage(OverlayEntryWidget(e, ObjectKey(e.get())), i < firstShown, ObjectKey(e.get())));
  }
  return Stack({.fit = StackFit::expand, .children = std::move(children)});
}

void OverlayState::opacityChanged() {
  if (mounted()) setState();
}

void Offstage::decorate(NodeDescription& out) const {
  if (offstage) out.props["offstage"] = true;
}

void OverlayState::insert(std::shared_ptr<OverlayEntry> entry, const OverlayEntry* below, const OverlayEntry* above) {
  auto pos = entries_.end();
  if (below) {
    pos = std::find_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.get() == below; });
  } else if (above) {
    pos = std::find_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.get() == above; });
    if (pos != entries_.end()) ++pos;
  }
  entry->overlay_ = this;
  entries_.insert(pos, std::move(entry));
  if (mounted()) setState();
}

void OverlayState::insertAll(const std::vector<std::shared_ptr<OverlayEntry>>& entries, const OverlayEntry* above) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) insert(*it, nullptr, above);
}

void OverlayState::removeEntry(OverlayEntry* entry) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.get() == entry; });
  if (it == entries_.end()) return;
  (*it)->overlay_ = nullptr;
  entries_.erase(it);
  if (mounted()) setState();
}

void OverlayState::rearrange(std::vector<std::shared_ptr<OverlayEntry>> entries) {
  for (auto& e : entries_) e->overlay_ = nullptr;
  entries_ = std::move(entries);
  for (auto& e : entries_) e->overlay_ = this;
  if (mounted()) setState();
}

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

// Draws its child over the modal routes of every navigator (their barriers and dialogs): the
// app-wide banners.
class AboveModalRoutes : public DecoratorWidget {
 public:
  explicit AboveModalRoutes(WidgetPtr child, Key key = {}) : DecoratorWidget(std::move(child), std::move(key)) {}
  void decorate(NodeDescription& out) const override { out.props["layer"] = "aboveModalRoutes"; }
};

}  // namespace

void ModalBarrierLayer::describe(NodeDescription& out) const {
  if (args.barrierColor) out.props["barrier"] = args.barrierColor->css();
  if (args.leaving) {
    out.props["leaving"] = true;
    return;
  }
  if (args.dismissible) {
    out.props["dismissible"] = true;
    out.addEvent("tap");
  }
}

bool ModalBarrierLayer::handleEvent(const UiEvent& e) const {
  if (e.name != "tap" || !args.dismissible || args.leaving) return false;
  if (args.onDismiss) args.onDismiss();
  return true;
}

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
  WidgetPtr sheet = Container({.color = args.backgroundColor,
                               .decoration = BoxDecoration{.color = args.backgroundColor.value_or(Colors::white),
                                                           .borderRadius = args.borderRadius},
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

namespace {

class RouteScope : public InheritedWidget {
 public:
  RouteScope(Route* route, WidgetPtr child) : InheritedWidget(std::move(child)), route(route) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return static_cast<const RouteScope&>(old).route != route;
  }
  Route* route;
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

Route* ModalRoute::of(BuildContext& context) {
  auto* scope = context.dependOnInheritedWidgetOfExactType<RouteScope>();
  return scope ? scope->route : nullptr;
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

// ---------------------------------------------------------------------------------------------
// Navigator

std::unique_ptr<StateBase> Navigator::createState() const { return std::make_unique<NavigatorState>(); }

NavigatorState* Navigator::maybeOf(BuildContext& context, bool rootNavigator) {
  // A navigator's own context (its key's currentContext) names that navigator.
  auto* self = dynamic_cast<NavigatorState*>(static_cast<Element&>(context).stateBase());
  if (rootNavigator) {
    auto* root = context.findRootAncestorStateOfType<NavigatorState>();
    return root ? root : self;
  }
  if (self) return self;
  return context.findAncestorStateOfType<NavigatorState>();
}

NavigatorState& Navigator::of(BuildContext& context, bool rootNavigator) {
  auto* n = maybeOf(context, rootNavigator);
  if (!n) throw std::logic_error("No Navigator found above this context");
  return *n;
}

void Navigator::pop(BuildContext& context, std::any result) { of(context).pop(std::move(result)); }

bool Navigator::canPop(BuildContext& context) {
  auto* n = maybeOf(context);
  return n && n->canPop();
}

void NavigatorState::initState() {
  if (!widget().args.pages.empty()) {
    syncPages(false);
  } else if (widget().args.initialRoute) {
    install(widget().args.initialRoute(), false);
  }
}

void NavigatorState::didUpdate(const Navigator&) { syncPages(true); }

void NavigatorState::dispose() {
  *alive_ = false;
  for (auto& r : routes_) {
    r->navigator_ = nullptr;
    r->entries_.clear();
  }
}

WidgetPtr NavigatorState::build(BuildContext&) {
  std::vector<std::shared_ptr<OverlayEntry>> entries;
  for (auto& r : routes_) entries.insert(entries.end(), r->entries_.begin(), r->entries_.end());
  return Overlay(std::move(entries), overlayKey_);
}

OverlayState* NavigatorState::overlay() const { return overlayKey_.currentState(); }

Route* NavigatorState::currentRoute() const {
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
    if (!(*it)->popped_) return it->get();
  return nullptr;
}

Route* NavigatorState::below(const Route& r) const {
  Route* prev = nullptr;
  for (auto& x : routes_) {
    if (x.get() == &r) return prev;
    if (!x->popped_) prev = x.get();
  }
  return nullptr;
}

void NavigatorState::install(const std::shared_ptr<Route>& route, bool animate) {
  route->navigator_ = this;
  route->popped_ = false;
  route->controller_ = std::make_unique<AnimationController>(
      AnimationController::Args{.duration = route->transitionDuration(),
                                .reverseDuration = route->reverseTransitionDuration()});
  Route* r = route.get();
  WidgetPtr page = Builder([r](BuildContext& c) { return r->buildPage(c); });
  // The entry keeps its route (and the route's animation) alive until its widgets are gone.
  auto entry = std::make_shared<OverlayEntry>(
      [r, page, keep = route](BuildContext&) -> WidgetPtr {
        return RouteScope(r, AnimatedBuilder(r->controller_.get(),
                                             [r](BuildContext& c, const WidgetPtr& child) -> WidgetPtr {
                                               double t = r->controller_->value();
                                               WidgetPtr content =
                                                   r->buildTransitions(c, t, r->controller_->status(), child);
                                               if (r->opaque() && !r->barrierColor()) return content;
                                               std::optional<Color> barrier;
                                               if (auto bc = r->barrierColor())
                                                 barrier = bc->withAlpha(int(bc->alpha() * t + 0.5));
                                               return ModalBarrierLayer({.barrierColor = barrier,
                                                                         .dismissible = r->barrierDismissible(),
                                                                         .leaving = r->popped_,
                                                                         .onDismiss =
                                                                             [r] {
                                                                               if (r->navigator() && r->isCurrent())
                                                                                 r->navigator()->maybePop();
                                                                             },
                                                                         .children = {content}});
                                             },
                                             page));
      },
      false, true);
  route->entries_ = {entry};
  // A route hides the ones below it once it has fully come in (and until it starts to leave).
  std::weak_ptr<OverlayEntry> weakEntry = entry;
  route->controller_->addStatusListener([r, weakEntry](AnimationStatus s) {
    auto e = weakEntry.lock();
    if (!e) return;
    bool opaque = r->opaque() && s == AnimationStatus::completed;
    if (e->opaque == opaque) return;
    e->opaque = opaque;
    if (r->navigator() && r->navigator()->overlay()) r->navigator()->overlay()->opacityChanged();
  });
  if (route->pageKey.empty()) {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
      if (!(*it)->pageKey.empty()) {
        route->anchorPageKey_ = (*it)->pageKey;
        break;
      }
  }
  const OverlayEntry* above = nullptr;
  for (auto it = routes_.rbegin(); it != routes_.rend() && !above; ++it)
    if (!(*it)->entries_.empty()) above = (*it)->entries_.back().get();
  routes_.push_back(route);
  if (auto* o = overlay()) {
    if (above) o->insert(entry, nullptr, above);
    else o->insert(entry);
  }
  if (animate && route->transitionDuration().count() > 0) {
    route->controller_->forward();
  } else {
    route->controller_->setValue(1);
    entry->opaque = route->opaque();
  }
}

Future<std::any> NavigatorState::push(std::shared_ptr<Route> route) {
  Route* previous = currentRoute();
  install(route, true);
  for (auto* o : widget().args.observers) o->didPush(*route, previous);
  return route->popped();
}

void NavigatorState::finishRemoval(const std::shared_ptr<Route>& route) {
  for (auto& e : route->entries_) e->remove();
  route->entries_.clear();
  std::erase(routes_, route);
  if (route->controller_) route->controller_->dispose();
  route->navigator_ = nullptr;
}

void NavigatorState::popRoute(const std::shared_ptr<Route>& route, std::any result, bool notifyOwner) {
  if (route->popped_) return;
  if (notifyOwner && !route->pageKey.empty() && widget().args.onPopPage) {
    if (!widget().args.onPopPage(*route, result)) return;
  }
  route->popped_ = true;
  Route* previous = currentRoute();
  for (auto* o : widget().args.observers) o->didPop(*route, previous);
  route->notifyPopInvoked(true);
  auto c = route->completer_;
  if (!c.isCompleted()) c.complete(std::move(result));
  if (route->reverseTransitionDuration().count() > 0 && route->controller_) {
    auto alive = alive_;
    route->controller_->reverse().then([this, alive, route] {
      if (*alive) finishRemoval(route);
    });
  } else {
    finishRemoval(route);
  }
}

void NavigatorState::pop(std::any result) {
  Route* top = currentRoute();
  if (!top) return;
  for (auto& r : routes_)
    if (r.get() == top) {
      popRoute(r, std::move(result), true);
      return;
    }
}

bool NavigatorState::maybePop(std::any result) {
  Route* top = currentRoute();
  if (!top || !canPop()) return false;
  if (!top->willPop()) {
    top->notifyPopInvoked(false);
    return false;
  }
  pop(std::move(result));
  return true;
}

bool NavigatorState::canPop() const {
  int active = 0;
  for (auto& r : routes_)
    if (!r->popped_) ++active;
  return active > 1;
}

void NavigatorState::popUntil(const std::function<bool(Route&)>& predicate) {
  while (Route* top = currentRoute()) {
    if (predicate(*top) || !canPop()) return;
    pop();
  }
}

void NavigatorState::removeRoute(Route& route) {
  for (auto& r : routes_) {
    if (r.get() != &route) continue;
    auto keep = r;
    keep->popped_ = true;
    Route* previous = below(*keep);
    if (!keep->completer_.isCompleted()) keep->completer_.complete(std::any());
    finishRemoval(keep);
    for (auto* o : widget().args.observers) o->didRemove(*keep, previous);
    return;
  }
}

Future<std::any> NavigatorState::pushReplacement(std::shared_ptr<Route> route, std::any result) {
  Route* old = currentRoute();
  std::shared_ptr<Route> oldShared;
  for (auto& r : routes_)
    if (r.get() == old) oldShared = r;
  install(route, true);
  if (oldShared) {
    oldShared->popped_ = true;
    if (!oldShared->completer_.isCompleted()) oldShared->completer_.complete(std::move(result));
    finishRemoval(oldShared);
  }
  for (auto* o : widget().args.observers) o->didReplace(route.get(), oldShared.get());
  return route->popped();
}

Future<std::any> NavigatorState::pushAndRemoveUntil(std::shared_ptr<Route> route,
                                                    const std::function<bool(Route&)>& predicate) {
  auto future = push(route);
  std::vector<std::shared_ptr<Route>> doomed;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (it->get() == route.get() || (*it)->popped_) continue;
    if (predicate(**it)) break;
    doomed.push_back(*it);
  }
  for (auto& r : doomed) removeRoute(*r);
  return future;
}

void NavigatorState::syncPages(bool animate) {
  const auto& pages = widget().args.pages;
  std::vector<std::shared_ptr<Route>> oldPages, pageless;
  for (auto& r : routes_) {
    if (r->popped_) continue;
    (r->pageKey.empty() ? pageless : oldPages).push_back(r);
  }
  Route* oldTop = currentRoute();
  std::vector<std::shared_ptr<Route>> next;
  std::vector<std::shared_ptr<Route>> created;
  for (auto& page : pages) {
    auto it = std::find_if(oldPages.begin(), oldPages.end(), [&](auto& r) { return r && r->pageKey == page.key; });
    if (it != oldPages.end()) {
      next.push_back(*it);
      it->reset();
    } else {
      auto route = page.createRoute();
      route->pageKey = page.key;
      next.push_back(route);
      created.push_back(route);
    }
  }
  // Pageless routes (dialogs, sheets) follow the page they were opened over.
  std::vector<std::shared_ptr<Route>> ordered;
  std::vector<std::shared_ptr<Route>> removed;
  for (auto& r : next) {
    ordered.push_back(r);
    for (auto& p : pageless)
      if (p && p->anchorPageKey_ == r->pageKey) {
        ordered.push_back(p);
        p.reset();
      }
  }
  for (auto& p : pageless)
    if (p) removed.push_back(p);
  for (auto& r : oldPages)
    if (r) removed.push_back(r);

  // Routes being removed: the old top animates out, the others go at once. None of them was
  // popped by the user, so observers hear of one screen change only: when the new top is a new
  // page it replaces the page that leaves; when it is a page that was there, the page that leaves
  // is popped back to it. Every other route that goes is reported as removed.
  Route* newTop = ordered.empty() ? nullptr : ordered.back().get();
  const bool topLeaves = std::any_of(removed.begin(), removed.end(), [&](auto& r) { return r.get() == oldTop; });
  const bool newTopIsNew = std::any_of(created.begin(), created.end(), [&](auto& r) { return r.get() == newTop; });
  // The screen that leaves: the topmost page that goes (a dialog over it goes along).
  std::shared_ptr<Route> leavingScreen;
  if (topLeaves) {
    for (auto it = routes_.rbegin(); it != routes_.rend() && !leavingScreen; ++it)
      if (!(*it)->popped_ && !(*it)->isPopup() && std::find(removed.begin(), removed.end(), *it) != removed.end())
        leavingScreen = *it;
    if (!leavingScreen)
      for (auto& r : removed)
        if (r.get() == oldTop) leavingScreen = r;
  }
  // Removed routes in stack order, top first, each with the nearest route below it that stays.
  std::vector<std::pair<std::shared_ptr<Route>, Route*>> removals;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (std::find(removed.begin(), removed.end(), *it) == removed.end() || *it == leavingScreen) continue;
    Route* stays = nullptr;
    for (auto below = std::next(it); below != routes_.rend() && !stays; ++below)
      if (!(*below)->popped_ && std::find(removed.begin(), removed.end(), *below) == removed.end())
        stays = below->get();
    removals.emplace_back(*it, stays);
  }
  std::vector<std::shared_ptr<Route>> leaving;
  for (auto& r : removed) {
    r->popped_ = true;
    if (!r->completer_.isCompleted()) r->completer_.complete(std::any());
    if (r.get() == oldTop) leaving.push_back(r);
  }
  std::vector<std::shared_ptr<Route>> keepAlive = routes_;
  routes_.clear();
  std::vector<std::pair<Route*, Route*>> pushes;
  for (auto& r : ordered) {
    if (std::find(created.begin(), created.end(), r) != created.end()) {
      Route* previous = routes_.empty() ? nullptr : routes_.back().get();
      bool isTop = r.get() == newTop;
      install(r, animate && isTop);
      if (isTop ? !topLeaves : !animate) pushes.emplace_back(r.get(), previous);
    } else {
      routes_.push_back(r);
    }
  }
  for (auto& r : leaving) routes_.push_back(r);
  for (auto& r : removed) {
    if (std::find(leaving.begin(), leaving.end(), r) != leaving.end()) continue;
    for (auto& e : r->entries_) e->remove();
    r->entries_.clear();
    if (r->controller_) r->controller_->dispose();
    r->navigator_ = nullptr;
  }
  if (auto* o = overlay()) {
    std::vector<std::shared_ptr<OverlayEntry>> entries;
    for (auto& r : routes_) entries.insert(entries.end(), r->entries_.begin(), r->entries_.end());
    o->rearrange(std::move(entries));
  }
  auto observers = widget().args.observers;
  for (auto& [r, stays] : removals)
    for (auto* o : observers) o->didRemove(*r, stays);
  if (leavingScreen && newTopIsNew) {
    for (auto* o : observers) o->didReplace(newTop, leavingScreen.get());
  } else if (leavingScreen) {
    for (auto* o : observers) o->didPop(*leavingScreen, newTop);
  }
  for (auto& [r, previous] : pushes)
    for (auto* o : observers) o->didPush(*r, previous);
  for (auto& r : leaving) {
    if (animate && r->reverseTransitionDuration().count() > 0) {
      auto alive = alive_;
      r->controller_->reverse().then([this, alive, r] {
        if (*alive) finishRemoval(r);
      });
    } else {
      finishRemoval(r);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Banners

std::unique_ptr<StateBase> BannerMessenger::createState() const { return std::make_unique<BannerMessengerState>(); }

BannerMessengerState& BannerMessenger::of(BuildContext& context) {
  auto* s = context.findAncestorStateOfType<BannerMessengerState>();
  if (!s) throw std::logic_error("No BannerMessenger found above this context");
  return *s;
}

void BannerMessengerState::dispose() {
  *alive_ = false;
  timer_.cancel();
}

WidgetPtr BannerMessengerState::build(BuildContext& context) {
  WidgetList children{widget().child};
  if (current_) {
    auto alive = alive_;
    int id = current_->first;
    auto dismiss = [this, alive, id] {
      if (*alive && current_ && current_->first == id) hideCurrent();
    };
    WidgetPtr banner = current_->second.builder(context, dismiss);
    if (auto dir = current_->second.dismissDirection) {
      banner = Dismissible({.key = ValueKey("banner-" + std::to_string(id)),
                            .child = banner,
                            .onDismissed = [dismiss](DismissDirection) { dismiss(); },
                            .direction = *dir});
    }
    // Banners float at the foot of the screen above the home indicator (the banner's own inset
    // keeps it above the keyboard), in a layer over every route, dialogs and sheets included.
    const MediaQueryData* mq = MediaQuery::maybeOf(context);
    const double keyboard = mq ? mq->viewInsets.bottom : 0.0;
    const double safeBottom = mq && keyboard <= 0 ? mq->padding.bottom : 0.0;
    children.push_back(Positioned(
        {.left = 0, .right = 0, .bottom = 0, .child = AboveModalRoutes(Padding(EdgeInsets{.bottom = safeBottom}, banner))}));
  }
  return Stack({.fit = StackFit::expand, .children = std::move(children)});
}

int BannerMessengerState::show(BannerRequest request) {
  int id = nextId_++;
  queue_.emplace_back(id, std::move(request));
  if (!current_) advance();
  return id;
}

void BannerMessengerState::hideCurrent() {
  if (!current_) return;
  timer_.cancel();
  auto done = std::move(current_->second.onDismissed);
  current_.reset();
  if (done) done();
  advance();
}

void BannerMessengerState::clear() {
  timer_.cancel();
  auto dropped = std::move(queue_);
  queue_.clear();
  std::function<void()> done;
  if (current_) {
    done = std::move(current_->second.onDismissed);
    current_.reset();
    if (mounted()) setState();
  }
  if (done) done();
  for (auto& [id, request] : dropped)
    if (request.onDismissed) request.onDismissed();
}

void BannerMessengerState::close(int id) {
  if (current_ && current_->first == id) return hideCurrent();
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->first != id) continue;
    auto done = std::move(it->second.onDismissed);
    queue_.erase(it);
    if (done) done();
    return;
  }
}

void BannerMessengerState::advance() {
  if (!queue_.empty()) {
    current_ = std::move(queue_.front());
    queue_.erase(queue_.begin());
    if (current_->second.duration.count() > 0) {
      auto alive = alive_;
      int id = current_->first;
      timer_ = Timer::run(current_->second.duration, [this, alive, id] {
        if (*alive && current_ && current_->first == id) hideCurrent();
      });
    }
  }
  if (mounted()) setState();
}

}  // namespace tess::ui

// The navigator: its stack of routes, pushes, pops and replacements with their animations, and
// the routes given as a list of pages.
#include <tess/toolkit/navigator.hpp>

#include <algorithm>
#include <stdexcept>

namespace tess::ui {

namespace {

// Tells the widgets of a page which route they belong to; ModalRoute::of() reads it. Dependents
// are notified only when the route object itself is another one.
class RouteScope : public InheritedWidget {
 public:
  RouteScope(Route* route, WidgetPtr child) : InheritedWidget(std::move(child)), route(route) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return static_cast<const RouteScope&>(old).route != route;
  }
  Route* route;
};

}  // namespace

Route* ModalRoute::of(BuildContext& context) {
  auto* scope = context.dependOnInheritedWidgetOfExactType<RouteScope>();
  return scope ? scope->route : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Navigator

std::unique_ptr<StateBase> Navigator::createState() const { return std::make_unique<NavigatorState>(); }

NavigatorState* Navigator::maybeOf(BuildContext& context, bool rootNavigator) {
  // A navigator's own context (its key's currentContext) names that navigator.
  auto* self = dynamic_cast<NavigatorState*>(static_cast<Element&>(context).stateBase());
  // The search for the root looks above this context first and settles for the context's own
  // navigator when there is none above. Without rootNavigator the order is reversed: the own
  // navigator wins over its ancestors.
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
  // Pages take precedence over initialRoute, and what is there at the start appears without
  // animation.
  if (!widget().args.pages.empty()) {
    syncPages(false);
  } else if (widget().args.initialRoute) {
    install(widget().args.initialRoute(), false);
  }
}

void NavigatorState::didUpdate(const Navigator&) { syncPages(true); }

void NavigatorState::dispose() {
  *alive_ = false;
  // Callers may still hold these routes, so their pointer back to this navigator is cleared.
  // Clearing entries_ also ends the mutual ownership of route and entry.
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

// The topmost route that isn't popped. Routes still animating out remain in routes_ but don't
// count.
Route* NavigatorState::currentRoute() const {
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
    if (!(*it)->popped_) return it->get();
  return nullptr;
}

// The nearest route under r that isn't popped, or null when r is at the bottom or not in the
// stack.
Route* NavigatorState::below(const Route& r) const {
  Route* prev = nullptr;
  for (auto& x : routes_) {
    if (x.get() == &r) return prev;
    if (!x->popped_) prev = x.get();
  }
  return nullptr;
}

// Puts a route on top of the stack: it gets a new animation controller and an overlay entry, then
// either animates in or appears at once. push(), pushReplacement() and syncPages() all go through
// here; telling observers is left to them.
void NavigatorState::install(const std::shared_ptr<Route>& route, bool animate) {
  route->navigator_ = this;
  route->popped_ = false;
  route->controller_ = std::make_unique<AnimationController>(
      AnimationController::Args{.duration = route->transitionDuration(),
                                .reverseDuration = route->reverseTransitionDuration()});
  // The closures below use the raw pointer. One of them is stored in the route's own controller,
  // where a shared pointer would keep the route alive through itself.
  Route* r = route.get();
  // Made once and passed to the AnimatedBuilder as its child, so an animation tick reruns the
  // transition around the page but doesn't create the page widget anew.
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
                                               // The barrier fades with the transition: alpha 101
                                               // at t = 0.5 gives int(50.5 + 0.5) = 51.
                                               if (auto bc = r->barrierColor())
                                                 barrier = bc->withAlpha(int(bc->alpha() * t + 0.5));
                                               return ModalBarrierLayer({.barrierColor = barrier,
                                                                         .dismissible = r->barrierDismissible(),
                                                                         .leaving = r->popped_,
                                                                         .onDismiss =
                                                                             [r] {
                                                                               // A route that is leaving or covered by another
                                                                               // ignores the tap. maybePop() lets the current route
                                                                               // refuse.
                                                                               if (r->navigator() && r->isCurrent())
                                                                                 r->navigator()->maybePop();
                                                                             },
                                                                         .children = {content}});
                                             },
                                             page));
      },
      false, true);
  // Route and entry now own each other, so entries_ must be cleared when the route goes, or
  // neither is freed.
  route->entries_ = {entry};
  // A route hides the ones below it once it has fully come in (and until it starts to leave).
  std::weak_ptr<OverlayEntry> weakEntry = entry;
  route->controller_->addStatusListener([r, weakEntry](AnimationStatus s) {
    auto e = weakEntry.lock();
    if (!e) return;
    // As soon as the route starts to leave, the status is no longer completed, and the routes
    // below are shown again.
    bool opaque = r->opaque() && s == AnimationStatus::completed;
    if (e->opaque == opaque) return;
    e->opaque = opaque;
    if (r->navigator() && r->navigator()->overlay()) r->navigator()->overlay()->opacityChanged();
  });
  // A pageless route (a dialog, a sheet) follows the page it opens over: the topmost page that
  // stays. A page still animating out after a change of pages is above it but leaves; a sheet
  // anchored there would be dropped at the next change of pages.
  if (route->pageKey.empty()) {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
      if (!(*it)->popped_ && !(*it)->pageKey.empty()) {
        route->anchorPageKey_ = (*it)->pageKey;
        break;
      }
  }
  // Found before the route joins routes_, or the search would return its own entry. Routes that
  // are animating out count here, so the new entry lands above them too.
  const OverlayEntry* above = nullptr;
  for (auto it = routes_.rbegin(); it != routes_.rend() && !above; ++it)
    if (!(*it)->entries_.empty()) above = (*it)->entries_.back().get();
  routes_.push_back(route);
  // There is no overlay before the first build; build() then collects the entries from routes_
  // itself.
  if (auto* o = overlay()) {
    if (above) o->insert(entry, nullptr, above);
    else o->insert(entry);
  }
  if (animate && route->transitionDuration().count() > 0) {
    route->controller_->forward();
  } else {
    // Without an animation the route is fully in from the start, so the entry is marked opaque
    // directly.
    route->controller_->setValue(1);
    entry->opaque = route->opaque();
  }
}

Future<std::any> NavigatorState::push(std::shared_ptr<Route> route) {
  // Read before install(), after which the current route would be the new one.
  Route* previous = currentRoute();
  install(route, true);
  for (auto* o : widget().args.observers) o->didPush(*route, previous);
  return route->popped();
}

// The last step of a removal, taken when the exit animation has ended or at once if there is none.
// Until then the route stays in routes_ with popped_ set, so that its entries remain on screen.
void NavigatorState::finishRemoval(const std::shared_ptr<Route>& route) {
  for (auto& e : route->entries_) e->remove();
  route->entries_.clear();
  std::erase(routes_, route);
  if (route->controller_) route->controller_->dispose();
  route->navigator_ = nullptr;
}

// The owner of the pages is asked before anything changes, so a refusal leaves the route as it
// was. After that, observers are told and the result is delivered straight away; only the removal
// from the stack waits for the exit animation.
void NavigatorState::popRoute(const std::shared_ptr<Route>& route, std::any result, bool notifyOwner) {
  if (route->popped_) return;
  if (notifyOwner && !route->pageKey.empty() && widget().args.onPopPage) {
    if (!widget().args.onPopPage(*route, result)) return;
  }
  // Set before currentRoute() is asked, which then returns the route that comes to light.
  route->popped_ = true;
  Route* previous = currentRoute();
  for (auto* o : widget().args.observers) o->didPop(*route, previous);
  route->notifyPopInvoked(true);
  auto c = route->completer_;
  if (!c.isCompleted()) c.complete(std::move(result));
  if (route->reverseTransitionDuration().count() > 0 && route->controller_) {
    // The animation may end after the navigator is gone; the shared flag is checked before this is
    // used.
    auto alive = alive_;
    route->controller_->reverse().then([this, alive, route] {
      if (*alive) finishRemoval(route);
    });
  } else {
    finishRemoval(route);
  }
}

// Doesn't ask willPop() and may pop the last route; maybePop() is the call that checks both.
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
  // A route that refuses is told of the attempt with false, where a completed pop passes true.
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
  // The bottom route isn't one to go back from, so two routes that aren't popped are needed.
  return active > 1;
}

void NavigatorState::popUntil(const std::function<bool(Route&)>& predicate) {
  while (Route* top = currentRoute()) {
    if (predicate(*top) || !canPop()) return;
    pop();
  }
}

// Takes a route out at any depth, without an exit animation. Whoever awaits its result gets an
// empty value, and observers hear of a removal, not a pop.
void NavigatorState::removeRoute(Route& route) {
  for (auto& r : routes_) {
    if (r.get() != &route) continue;
    // Keeps the route alive for the observers, since finishRemoval() erases the element that r
    // refers to.
    auto keep = r;
    if (keep->popped_) return;
    // A page of the owner's (the router's) leaves its pages too: else the next change of pages
    // would make the page again. One the owner keeps (its last) stays.
    if (!keep->pageKey.empty() && widget().args.onPopPage && !widget().args.onPopPage(*keep, std::any())) return;
    keep->popped_ = true;
    // Looked up while the route is still in the stack; afterwards its position is lost.
    Route* previous = below(*keep);
    if (!keep->completer_.isCompleted()) keep->completer_.complete(std::any());
    finishRemoval(keep);
    for (auto* o : widget().args.observers) o->didRemove(*keep, previous);
    return;
  }
}

// The new route goes in first and animates, then the old one leaves at once with the given result.
// The shared pointer to the old route keeps it valid for didReplace; with an empty stack observers
// get null for it.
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
  // Collected first, because removeRoute() changes routes_ during the walk. With A, B, C in the
  // stack, D pushed and a predicate that matches A, the list is C, B.
  std::vector<std::shared_ptr<Route>> doomed;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (it->get() == route.get() || (*it)->popped_) continue;
    if (predicate(**it)) break;
    doomed.push_back(*it);
  }
  for (auto& r : doomed) removeRoute(*r);
  return future;
}

// Brings the stack in line with the widget's pages: routes are matched by key, missing ones
// created and the rest removed. The new order and the reports to observers are worked out from the
// old stack first; observers are called once stack and overlay are in their new state.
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
    // A matched route is reset in oldPages, so a key that occurs twice in pages gets a second
    // route. What is left in oldPages at the end has no page any more.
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
    // With pages a and b and a dialog anchored to a, the order becomes a, dialog, b. A pageless
    // route whose page is gone stays in pageless and is removed.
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
  // Popups are passed over: when page b goes together with a dialog on top of it, b is the screen
  // that leaves and the dialog is reported as removed. If only popups go, the old top itself is
  // taken.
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
  // Has to run before popped_ is set and routes_ is cleared below, since it reads the old order.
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
  // Keeps the old routes alive to the end of the function, because oldTop, newTop and the pairs
  // for the observers are raw pointers.
  std::vector<std::shared_ptr<Route>> keepAlive = routes_;
  // Rebuilt from the bottom up, because install() appends to routes_ and links a pageless route to
  // the pages already there.
  routes_.clear();
  std::vector<std::pair<Route*, Route*>> pushes;
  for (auto& r : ordered) {
    if (std::find(created.begin(), created.end(), r) != created.end()) {
      Route* previous = routes_.empty() ? nullptr : routes_.back().get();
      bool isTop = r.get() == newTop;
      install(r, animate && isTop);
      // A new top counts as pushed only if the old top stays; otherwise it is reported below as a
      // replacement. New pages under the top are reported when animate is false, as at the start.
      if (isTop ? !topLeaves : !animate) pushes.emplace_back(r.get(), previous);
    } else {
      routes_.push_back(r);
    }
  }
  // The old top goes above the new stack, so it animates out over the page that comes to light.
  for (auto& r : leaving) routes_.push_back(r);
  for (auto& r : removed) {
    if (std::find(leaving.begin(), leaving.end(), r) != leaving.end()) continue;
    for (auto& e : r->entries_) e->remove();
    r->entries_.clear();
    if (r->controller_) r->controller_->dispose();
    r->navigator_ = nullptr;
  }
  // install() placed its entries above those already shown; this gives the overlay the order of
  // routes_.
  if (auto* o = overlay()) {
    std::vector<std::shared_ptr<OverlayEntry>> entries;
    for (auto& r : routes_) entries.insert(entries.end(), r->entries_.begin(), r->entries_.end());
    o->rearrange(std::move(entries));
  }
  // A copy, since an observer's reaction may change the widget and its list.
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
  // Started after the observers were told. Without animation, or with no reverse duration, the old
  // top goes at once.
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

}  // namespace tess::ui

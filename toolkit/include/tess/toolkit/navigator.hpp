#pragma once
// Overlay, navigator and routes: pages with transitions, dialogs and bottom sheets that return a
// result, barriers, pop vetoes, route observers, and a banner messenger with a queue.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tess/runtime/future.hpp>
#include <tess/runtime/timer.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/dismissible.hpp>

namespace tess::ui {

// ---------------------------------------------------------------------------------------------
// Overlay

class OverlayState;

class OverlayEntry : public std::enable_shared_from_this<OverlayEntry> {
 public:
  explicit OverlayEntry(std::function<WidgetPtr(BuildContext&)> builder, bool opaque = false, bool maintainState = false)
      : builder(std::move(builder)), opaque(opaque), maintainState(maintainState) {}
  // Rebuilds the entry's widget on the next frame.
  void markNeedsBuild();
  // Takes the entry out of its overlay (no-op when not inserted).
  void remove();
  bool mounted() const { return overlay_ != nullptr; }

  std::function<WidgetPtr(BuildContext&)> builder;
  bool opaque;
  bool maintainState;
  // An entry of no page (a toast, an effect over the whole screen) that stays above the pages
  // when the navigator changes them; other entries not among the new pages' are dropped.
  bool keepAcrossPages = false;

  // Set by the overlay while the entry's widget is mounted.
  std::function<void()> rebuildHook;
  const void* rebuildOwner = nullptr;

 private:
  friend class OverlayState;
  OverlayState* overlay_ = nullptr;
};

// Keeps its child built (state and all) but not shown and not taking input.
class Offstage : public DecoratorWidget {
 public:
  explicit Offstage(WidgetPtr child, bool offstage = true, Key key = {})
      : DecoratorWidget(std::move(child), std::move(key)), offstage(offstage) {}
  void decorate(NodeDescription& out) const override;
  bool offstage;
};

class Overlay : public StatefulWidget {
 public:
  explicit Overlay(std::vector<std::shared_ptr<OverlayEntry>> initialEntries = {}, Key key = {})
      : StatefulWidget(std::move(key)), initialEntries(std::move(initialEntries)) {}
  std::unique_ptr<StateBase> createState() const override;
  // The nearest overlay (or the root one).
  static OverlayState& of(BuildContext& context, bool rootOverlay = false);
  static OverlayState* maybeOf(BuildContext& context, bool rootOverlay = false);
  std::vector<std::shared_ptr<OverlayEntry>> initialEntries;
};

class OverlayState : public State<Overlay> {
 public:
  void initState() override;
  void dispose() override;
  WidgetPtr build(BuildContext& context) override;
  void insert(std::shared_ptr<OverlayEntry> entry, const OverlayEntry* below = nullptr, const OverlayEntry* above = nullptr);
  void insertAll(const std::vector<std::shared_ptr<OverlayEntry>>& entries, const OverlayEntry* above = nullptr);
  void removeEntry(OverlayEntry* entry);
  // Replaces the whole list (entries keep their state when they stay).
  void rearrange(std::vector<std::shared_ptr<OverlayEntry>> entries);
  // An entry's `opaque` changed: entries below the top opaque one are kept but not shown.
  void opacityChanged();
  const std::vector<std::shared_ptr<OverlayEntry>>& entries() const { return entries_; }

 private:
  std::vector<std::shared_ptr<OverlayEntry>> entries_;
};

// A full-screen layer with a barrier: taps on the barrier call onDismiss when dismissible.
class ModalBarrierLayer : public RenderWidget {
 public:
  struct Args {
    Key key;
    std::optional<Color> barrierColor;
    bool dismissible = false;
    // The route is on its way out: presses reach what is behind it, as its exit runs.
    bool leaving = false;
    std::function<void()> onDismiss;
    WidgetList children;
  };
  explicit ModalBarrierLayer(Args a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "overlay"; }
  void describe(NodeDescription& out) const override;
  WidgetList childWidgets() const override { return args.children; }
  bool handleEvent(const UiEvent& event) const override;
  Args args;
};

// ---------------------------------------------------------------------------------------------
// Routes

class NavigatorState;
class Route;

struct RouteSettings {
  std::string name;
  std::any arguments;
};

// Offsets in fractions of the child's own size: (0, 1) is one full height below.
class SlideTransition : public StatelessWidget {
 public:
  SlideTransition(Offset position, WidgetPtr child) : position(position), child(std::move(child)) {}
  WidgetPtr build(BuildContext& context) const override;
  Offset position;
  WidgetPtr child;
};

class FadeTransition : public StatelessWidget {
 public:
  FadeTransition(double opacity, WidgetPtr child) : opacity(opacity), child(std::move(child)) {}
  WidgetPtr build(BuildContext&) const override { return Opacity(opacity, child); }
  double opacity;
  WidgetPtr child;
};

class Route : public std::enable_shared_from_this<Route> {
 public:
  explicit Route(RouteSettings settings = {});
  virtual ~Route();
  RouteSettings settings;

  // Dialogs, sheets and other routes that sit over the page below.
  virtual bool isPopup() const { return false; }
  virtual bool opaque() const { return true; }
  virtual bool barrierDismissible() const { return false; }
  virtual std::optional<Color> barrierColor() const { return std::nullopt; }
  virtual Duration transitionDuration() const { return Duration(std::chrono::milliseconds(300)); }
  virtual Duration reverseTransitionDuration() const { return transitionDuration(); }
  virtual WidgetPtr buildPage(BuildContext& context) = 0;
  // Wraps the page in its transition for the animation value t (0 hidden, 1 shown).
  virtual WidgetPtr buildTransitions(BuildContext& context, double t, AnimationStatus status, WidgetPtr child);

  NavigatorState* navigator() const { return navigator_; }
  bool isCurrent() const;
  bool isActive() const { return navigator_ != nullptr && !popped_; }
  bool isFirst() const;
  // Completes with the value passed to pop (empty when popped without one).
  Future<std::any> popped() const { return completer_.future(); }
  Animation* animation() const { return controller_.get(); }

  // Pop vetoes registered by PopScope widgets.
  struct PopHandler {
    std::function<bool()> canPop;
    std::function<void(bool didPop)> onPopInvoked;
  };
  int addPopHandler(PopHandler h);
  void removePopHandler(int token);
  bool willPop() const;
  void notifyPopInvoked(bool didPop);

  // Page routes created by the router carry the key of their page.
  std::string pageKey;

 private:
  friend class NavigatorState;
  NavigatorState* navigator_ = nullptr;
  std::vector<std::shared_ptr<OverlayEntry>> entries_;
  std::unique_ptr<AnimationController> controller_;
  Completer<std::any> completer_;
  std::vector<std::pair<int, PopHandler>> popHandlers_;
  int nextPopHandler_ = 1;
  bool popped_ = false;
  std::string anchorPageKey_;
};

// A full-screen page that slides in from the right.
class PageRoute : public Route {
 public:
  PageRoute(std::function<WidgetPtr(BuildContext&)> builder, RouteSettings settings = {}, bool fullscreenDialog = false)
      : Route(std::move(settings)), builder(std::move(builder)), fullscreenDialog(fullscreenDialog) {}
  WidgetPtr buildPage(BuildContext& context) override { return builder(context); }
  WidgetPtr buildTransitions(BuildContext& context, double t, AnimationStatus status, WidgetPtr child) override;
  std::function<WidgetPtr(BuildContext&)> builder;
  bool fullscreenDialog;
};

// A route with its own transition, barrier and opacity.
class PageRouteBuilder : public Route {
 public:
  struct Args {
    RouteSettings settings;
    std::function<WidgetPtr(BuildContext&)> pageBuilder;
    std::function<WidgetPtr(BuildContext&, double t, AnimationStatus, WidgetPtr child)> transitionsBuilder;
    Duration transitionDuration = Duration(std::chrono::milliseconds(300));
    Duration reverseTransitionDuration = Duration(std::chrono::milliseconds(300));
    bool opaque = true;
    bool barrierDismissible = false;
    std::optional<Color> barrierColor;
    bool popup = false;
  };
  explicit PageRouteBuilder(Args a) : Route(a.settings), args(std::move(a)) {}
  bool isPopup() const override { return args.popup; }
  bool opaque() const override { return args.opaque; }
  bool barrierDismissible() const override { return args.barrierDismissible; }
  std::optional<Color> barrierColor() const override { return args.barrierColor; }
  Duration transitionDuration() const override { return args.transitionDuration; }
  Duration reverseTransitionDuration() const override { return args.reverseTransitionDuration; }
  WidgetPtr buildPage(BuildContext& context) override { return args.pageBuilder(context); }
  WidgetPtr buildTransitions(BuildContext& context, double t, AnimationStatus s, WidgetPtr child) override;
  Args args;
};

struct DialogArgs {
  bool barrierDismissible = true;
  Color barrierColor = Colors::black54;
  bool useRootNavigator = true;
  RouteSettings settings;
  Duration transitionDuration = Duration(std::chrono::milliseconds(150));
};

class DialogRoute : public Route {
 public:
  DialogRoute(std::function<WidgetPtr(BuildContext&)> builder, DialogArgs a)
      : Route(a.settings), builder(std::move(builder)), args(std::move(a)) {}
  bool isPopup() const override { return true; }
  bool opaque() const override { return false; }
  bool barrierDismissible() const override { return args.barrierDismissible; }
  std::optional<Color> barrierColor() const override { return args.barrierColor; }
  Duration transitionDuration() const override { return args.transitionDuration; }
  WidgetPtr buildPage(BuildContext& context) override;
  WidgetPtr buildTransitions(BuildContext& context, double t, AnimationStatus s, WidgetPtr child) override;
  std::function<WidgetPtr(BuildContext&)> builder;
  DialogArgs args;
};

struct SheetArgs {
  bool isDismissible = true;
  bool enableDrag = true;
  bool isScrollControlled = false;
  Color barrierColor = Colors::black54;
  std::optional<Color> backgroundColor;
  std::optional<BorderRadius> borderRadius;
  bool useRootNavigator = false;
  RouteSettings settings;
  Duration transitionDuration = Duration(std::chrono::milliseconds(250));
};

class ModalBottomSheetRoute : public Route {
 public:
  ModalBottomSheetRoute(std::function<WidgetPtr(BuildContext&)> builder, SheetArgs a)
      : Route(a.settings), builder(std::move(builder)), args(std::move(a)) {}
  bool isPopup() const override { return true; }
  bool opaque() const override { return false; }
  bool barrierDismissible() const override { return args.isDismissible; }
  std::optional<Color> barrierColor() const override { return args.barrierColor; }
  Duration transitionDuration() const override { return args.transitionDuration; }
  WidgetPtr buildPage(BuildContext& context) override;
  WidgetPtr buildTransitions(BuildContext& context, double t, AnimationStatus s, WidgetPtr child) override;
  std::function<WidgetPtr(BuildContext&)> builder;
  SheetArgs args;
};

// A pull-down menu that opens downwards from the control it belongs to: below the control's box
// (`anchor`), aligned with its right edge when the control sits in the right half of the screen
// and with its left edge otherwise, kept `margin` inside the screen, and at most as tall as the
// room left below it (its content scrolls beyond). A tap beside it closes it. Without an anchor it
// opens at the top right, under the status bar.
struct MenuArgs {
  std::optional<ScreenRect> anchor;
  double width = 250;
  double gap = 4;      // between the control and the menu
  double margin = 8;   // from the screen's edges
  bool useRootNavigator = true;
  Color barrierColor = Color(0x00000000);
  RouteSettings settings;
  Duration transitionDuration = Duration(std::chrono::milliseconds(150));
};

class MenuRoute : public Route {
 public:
  MenuRoute(std::function<WidgetPtr(BuildContext&)> builder, MenuArgs a)
      : Route(a.settings), builder(std::move(builder)), args(std::move(a)) {}
  bool isPopup() const override { return true; }
  bool opaque() const override { return false; }
  bool barrierDismissible() const override { return true; }
  std::optional<Color> barrierColor() const override { return args.barrierColor; }
  Duration transitionDuration() const override { return args.transitionDuration; }
  WidgetPtr buildPage(BuildContext& context) override;
  WidgetPtr buildTransitions(BuildContext& context, double t, AnimationStatus s, WidgetPtr child) override;
  std::function<WidgetPtr(BuildContext&)> builder;
  MenuArgs args;
};

// The route a context belongs to.
class ModalRoute {
 public:
  static Route* of(BuildContext& context);
};

// Vetoes pops of its route while canPop is false; onPopInvoked hears every attempt.
class PopScope : public StatefulWidget {
 public:
  struct Args {
    Key key;
    bool canPop = true;
    std::function<void(bool didPop)> onPopInvoked;
    WidgetPtr child;
  };
  explicit PopScope(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  Args args;
};

// ---------------------------------------------------------------------------------------------
// Navigator

class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  virtual void didPush(Route& /*route*/, Route* /*previousRoute*/) {}
  virtual void didPop(Route& /*route*/, Route* /*previousRoute*/) {}
  virtual void didRemove(Route& /*route*/, Route* /*previousRoute*/) {}
  virtual void didReplace(Route* /*newRoute*/, Route* /*oldRoute*/) {}
};

// A screen that wants to know when its route is covered or uncovered: subscribe it to a
// RouteObserver (in didChangeDependencies, with ModalRoute::of(context)) and unsubscribe in dispose.
class RouteAware {
 public:
  virtual ~RouteAware() = default;
  virtual void didPush() {}      // the route was pushed (also on subscribing)
  virtual void didPopNext() {}   // the route above was popped: this one shows again
  virtual void didPop() {}       // the route was popped
  virtual void didPushNext() {}  // a route was pushed above this one
};

// Tells the RouteAware objects of a route about pushes and pops; give it to a Navigator's
// observers. Only routes the observer accepts count (see RouteObserver<R>).
class RouteObserverBase : public NavigatorObserver {
 public:
  // Calls didPush at once. A second subscription of the same object to the same route is ignored.
  void subscribe(RouteAware* aware, Route& route);
  // Drops every subscription of `aware`.
  void unsubscribe(RouteAware* aware);
  void didPush(Route& route, Route* previousRoute) override;
  void didPop(Route& route, Route* previousRoute) override;
  std::size_t subscriptionCount() const;

 protected:
  virtual bool accepts(const Route& route) const = 0;

 private:
  struct Subscriptions {
    const Route* route;
    std::weak_ptr<const Route> alive;  // subscriptions of a route that is gone are dropped
    std::vector<RouteAware*> listeners;
  };
  std::vector<RouteAware*> copyOf(const Route* route);
  void purge();
  std::vector<Subscriptions> listeners_;
};

// R filters the routes: RouteObserver<PageRoute> ignores dialogs and sheets.
template <class R = Route>
class RouteObserver : public RouteObserverBase {
 protected:
  bool accepts(const Route& route) const override { return dynamic_cast<const R*>(&route) != nullptr; }
};

// A page of a declarative navigator (the router's pages): a key and a route factory.
struct Page {
  std::string key;
  std::function<std::shared_ptr<Route>()> createRoute;
};

struct NavigatorArgs {
  Key key;
  std::vector<Page> pages;
  // A page route was popped by the user or by pop(); the owner drops the page. Return false to veto.
  std::function<bool(Route&, const std::any& result)> onPopPage;
  std::function<std::shared_ptr<Route>()> initialRoute;
  std::vector<NavigatorObserver*> observers;
};

class Navigator : public StatefulWidget {
 public:
  explicit Navigator(NavigatorArgs a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  static NavigatorState& of(BuildContext& context, bool rootNavigator = false);
  static NavigatorState* maybeOf(BuildContext& context, bool rootNavigator = false);
  static void pop(BuildContext& context, std::any result = {}) ;
  static bool canPop(BuildContext& context);
  NavigatorArgs args;
};

class NavigatorState : public State<Navigator> {
 public:
  void initState() override;
  void didUpdate(const Navigator& old) override;
  void dispose() override;
  WidgetPtr build(BuildContext& context) override;

  Future<std::any> push(std::shared_ptr<Route> route);
  template <class T>
  Future<std::optional<T>> pushTyped(std::shared_ptr<Route> route) {
    return push(std::move(route)).then([](const std::any& v) -> std::optional<T> {
      if (auto* p = std::any_cast<T>(&v)) return *p;
      return std::nullopt;
    });
  }
  Future<std::any> pushReplacement(std::shared_ptr<Route> route, std::any result = {});
  Future<std::any> pushAndRemoveUntil(std::shared_ptr<Route> route, const std::function<bool(Route&)>& predicate);
  // Pops the top route with a result (no veto).
  void pop(std::any result = {});
  // Pops unless the top route's PopScope vetoes; returns whether it popped.
  bool maybePop(std::any result = {});
  bool canPop() const;
  void popUntil(const std::function<bool(Route&)>& predicate);
  void removeRoute(Route& route);
  Route* currentRoute() const;
  const std::vector<std::shared_ptr<Route>>& routes() const { return routes_; }
  OverlayState* overlay() const;

 private:
  void install(const std::shared_ptr<Route>& route, bool animate);
  void finishRemoval(const std::shared_ptr<Route>& route);
  void popRoute(const std::shared_ptr<Route>& route, std::any result, bool notifyOwner);
  void syncPages(bool animate);
  Route* below(const Route& r) const;

  std::vector<std::shared_ptr<Route>> routes_;
  GlobalKey<OverlayState> overlayKey_;
  std::vector<std::shared_ptr<OverlayEntry>> pendingEntries_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Dialog and sheet helpers; the result is empty when dismissed without one or of another type.
template <class T>
Future<std::optional<T>> showDialog(BuildContext& context, std::function<WidgetPtr(BuildContext&)> builder,
                                    DialogArgs args = DialogArgs()) {
  auto& nav = Navigator::of(context, args.useRootNavigator);
  return nav.pushTyped<T>(std::make_shared<DialogRoute>(std::move(builder), std::move(args)));
}

template <class T>
Future<std::optional<T>> showModalBottomSheet(BuildContext& context, std::function<WidgetPtr(BuildContext&)> builder,
                                              SheetArgs args = SheetArgs()) {
  auto& nav = Navigator::of(context, args.useRootNavigator);
  return nav.pushTyped<T>(std::make_shared<ModalBottomSheetRoute>(std::move(builder), std::move(args)));
}

template <class T>
Future<std::optional<T>> showAnchoredMenu(BuildContext& context, std::function<WidgetPtr(BuildContext&)> builder,
                                          MenuArgs args = MenuArgs()) {
  auto& nav = Navigator::of(context, args.useRootNavigator);
  return nav.pushTyped<T>(std::make_shared<MenuRoute>(std::move(builder), std::move(args)));
}

// ---------------------------------------------------------------------------------------------
// Banners: one at a time, the rest wait in order.

struct BannerRequest {
  std::function<WidgetPtr(BuildContext&, const std::function<void()>& dismiss)> builder;
  Duration duration = Duration(std::chrono::seconds(4));  // zero: until dismissed
  std::function<void()> onDismissed;
  // When set, the banner can be swiped away that way (closing it like its timer would).
  std::optional<DismissDirection> dismissDirection;
};

class BannerMessenger : public StatefulWidget {
 public:
  explicit BannerMessenger(WidgetPtr child, Key key = {}) : StatefulWidget(std::move(key)), child(std::move(child)) {}
  std::unique_ptr<StateBase> createState() const override;
  static class BannerMessengerState& of(BuildContext& context);
  WidgetPtr child;
};

class BannerMessengerState : public State<BannerMessenger> {
 public:
  void dispose() override;
  WidgetPtr build(BuildContext& context) override;
  // Queues a banner; returns its id.
  int show(BannerRequest request);
  // Hides the current banner (the next one in the queue shows).
  void hideCurrent();
  // Hides the current banner and drops the queued ones (the onDismissed of each runs).
  void clear();
  // Closes the banner `show` returned: hides it when it shows, takes it out of the queue when it
  // waits (its onDismissed runs either way); nothing once it has closed.
  void close(int id);
  // Builds the banner showing again: what its builder reads outside the tree has changed.
  void refresh();
  // The id of the banner showing (0 when none).
  int currentId() const { return current_ ? current_->first : 0; }
  std::size_t queueLength() const { return queue_.size(); }
  bool isShowing() const { return current_.has_value(); }

 private:
  void advance();
  std::optional<std::pair<int, BannerRequest>> current_;
  std::vector<std::pair<int, BannerRequest>> queue_;
  int nextId_ = 1;
  Timer timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tess::ui

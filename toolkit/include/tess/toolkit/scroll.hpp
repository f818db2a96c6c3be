#pragma once
// Scroll views, lists built from a builder, page views and tabs. The page scrolls; it reports the
// offset, extent and viewport back ("scroll" events) and the controllers hold them.

#include <functional>
#include <optional>

#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/foundation.hpp>

namespace tess::ui {

struct ScrollPosition {
  double pixels = 0;
  double maxScrollExtent = 0;
  double viewportDimension = 0;
};

class ScrollController : public ChangeNotifier {
 public:
  explicit ScrollController(double initialScrollOffset = 0) : requested_(initialScrollOffset) {
    position_.pixels = initialScrollOffset;
  }
  double offset() const { return position_.pixels; }
  const ScrollPosition& position() const { return position_; }
  bool hasClients() const { return clients_ > 0; }
  // Scrolls the view (the page applies it on the next frame).
  void jumpTo(double offset);
  // Scrolls to `offset`, telling the page the duration (the page lands there at once).
  void animateTo(double offset, int durationMs = 300);
  // Scrolls to `offset` frame by frame: the page moves the view there over `durationMs`, along
  // `curve`; a newer request, or the user's own scrolling, ends the glide where it is.
  void glideTo(double offset, int durationMs, Curve curve = Curves::ease);

  // For scroll views: the page's report of where the view is.
  void reportPosition(const ScrollPosition& p);
  double requestedOffset() const { return requested_; }
  int requestSerial() const { return serial_; }
  int requestDurationMs() const { return requestDuration_; }
  const Curve& requestCurve() const { return requestCurve_; }
  bool requestGlides() const { return requestGlide_; }
  void attach() { ++clients_; }
  void detach() { --clients_; }

 private:
  ScrollPosition position_;
  double requested_ = 0;
  int serial_ = 0;
  int requestDuration_ = 0;
  Curve requestCurve_ = Curves::ease;
  bool requestGlide_ = false;
  int clients_ = 0;
};

enum class ScrollPhysics { always, never, clamp };

struct ScrollViewArgs {
  Key key;
  Axis scrollDirection = Axis::vertical;
  bool reverse = false;
  ScrollController* controller = nullptr;
  ScrollPhysics physics = ScrollPhysics::always;
  EdgeInsets padding;
  bool pageSnapping = false;
  std::function<void(const ScrollPosition&)> onScroll;
  // A scroll begun by the user's finger (or wheel); scrolls set by code never call it. Called
  // once at the start of each such scroll, before the position report.
  std::function<void()> onUserScrollStart;
};

// The scrolling node itself; the children are laid out along the scroll direction.
class Scrollable : public StatefulWidget {
 public:
  Scrollable(ScrollViewArgs a, WidgetList children) : StatefulWidget(a.key), args(std::move(a)), children(std::move(children)) {}
  std::unique_ptr<StateBase> createState() const override;
  ScrollViewArgs args;
  WidgetList children;
};

class SingleChildScrollView : public StatelessWidget {
 public:
  SingleChildScrollView(ScrollViewArgs a, WidgetPtr child) : StatelessWidget(a.key), args(std::move(a)), child(std::move(child)) {}
  explicit SingleChildScrollView(WidgetPtr child) : SingleChildScrollView(ScrollViewArgs(), std::move(child)) {}
  WidgetPtr build(BuildContext& context) const override;
  ScrollViewArgs args;
  WidgetPtr child;
};

// Items are built lazily: those in and near the viewport (from the page's scroll reports), with
// spacers of the estimated size standing in for the rest.
struct ListBuilderArgs {
  int itemCount = 0;
  std::function<WidgetPtr(BuildContext&, int)> itemBuilder;
  std::function<WidgetPtr(BuildContext&, int)> separatorBuilder;  // between items, optional
  std::optional<double> itemExtent;  // when every item has this size along the scroll axis
  int initialItems = 30;             // built before the page has reported anything
};

// Gives its child a key (list items built from a builder are keyed by index).
class KeyedSubtree : public StatelessWidget {
 public:
  KeyedSubtree(WidgetPtr child, Key key) : StatelessWidget(std::move(key)), child(std::move(child)) {}
  WidgetPtr build(BuildContext&) const override { return child; }
  WidgetPtr child;
};

class ListView : public StatelessWidget {
 public:
  ListView(ScrollViewArgs a, WidgetList children) : StatelessWidget(a.key), args(std::move(a)), children(std::move(children)) {}
  explicit ListView(WidgetList children) : ListView(ScrollViewArgs(), std::move(children)) {}
  static ListView builder(ScrollViewArgs a, ListBuilderArgs b);
  static ListView separated(ScrollViewArgs a, ListBuilderArgs b) { return builder(std::move(a), std::move(b)); }
  WidgetPtr build(BuildContext& context) const override;
  ScrollViewArgs args;
  WidgetList children;
  std::optional<ListBuilderArgs> builderArgs;
};

// A list whose items a long press lifts and a vertical drag moves. On drop, onReorder gets the old
// index and the new one counted before the item is taken out (so moving 0 below 2 reports (0, 3)).
// Items need keys. The page's "layout" reports give the items' heights.
struct ReorderableListArgs {
  Key key;
  std::function<void(int oldIndex, int newIndex)> onReorder;
  EdgeInsets padding;
  ScrollController* controller = nullptr;
  double liftScale = 1.03;
  WidgetList children;
  // As for the other scroll views: every position report, and the start of a scroll begun by the
  // user's finger (or wheel).
  std::function<void(const ScrollPosition&)> onScroll;
  std::function<void()> onUserScrollStart;
};

class ReorderableListView : public StatefulWidget {
 public:
  explicit ReorderableListView(ReorderableListArgs a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  ReorderableListArgs args;
};

// A header that the vertical scroll views after it (in its parent's later children) scroll away
// before they scroll themselves, as a nested scroll does: moved up by up to its own height (its
// parent clips it), then the view scrolls on; scrolled back to its top, a further upward scroll
// brings the header back. The page moves it as the view scrolls, so it keeps up with the finger.
// `onCollapse` hears how far it is moved; each new `expandSerial` brings it back in full (over
// `expandDurationMs`, ease-out).
struct CollapsingHeaderArgs {
  Key key;
  std::function<void(double offset)> onCollapse;
  int expandSerial = 0;
  int expandDurationMs = 0;
  WidgetPtr child;
};

class CollapsingHeader : public RenderWidget {
 public:
  explicit CollapsingHeader(CollapsingHeaderArgs a) : RenderWidget(a.key), args(std::move(a)) {}
  const char* nodeType() const override { return "box"; }
  void describe(NodeDescription& out) const override;
  WidgetList childWidgets() const override { return {args.child}; }
  bool handleEvent(const UiEvent& event) const override;
  CollapsingHeaderArgs args;
};

// ---------------------------------------------------------------------------------------------
// Pages and tabs

class PageController : public ScrollController {
 public:
  explicit PageController(int initialPage = 0) : initialPage_(initialPage), page_(initialPage) {}
  int page() const { return page_; }
  int initialPage() const { return initialPage_; }
  void jumpToPage(int page);
  void animateToPage(int page, int durationMs = 300);
  void nextPage(int durationMs = 300) { animateToPage(page_ + 1, durationMs); }
  void previousPage(int durationMs = 300) { animateToPage(page_ - 1, durationMs); }
  // Set by the page view from scroll reports; returns true when the page changed.
  bool updatePage(int page);
  int pageCount = 0;

 private:
  int initialPage_;
  int page_;
};

struct PageViewArgs {
  Key key;
  PageController* controller = nullptr;
  Axis scrollDirection = Axis::horizontal;
  std::function<void(int)> onPageChanged;
  ScrollPhysics physics = ScrollPhysics::always;
};

class PageView : public StatefulWidget {
 public:
  PageView(PageViewArgs a, WidgetList children) : StatefulWidget(a.key), args(std::move(a)), children(std::move(children)) {}
  std::unique_ptr<StateBase> createState() const override;
  PageViewArgs args;
  WidgetList children;
};

class TabController : public ChangeNotifier {
 public:
  TabController(int length, int initialIndex = 0) : length_(length), index_(initialIndex) {}
  int index() const { return index_; }
  int previousIndex() const { return previous_; }
  int length() const { return length_; }
  void animateTo(int index);
  void setIndex(int index) { animateTo(index); }

 private:
  int length_;
  int index_;
  int previous_ = 0;
};

struct TabBarArgs {
  Key key;
  TabController* controller = nullptr;
  WidgetList tabs;
  std::function<void(int)> onTap;
  Color indicatorColor = Color(0xFF2196F3);
  double indicatorWeight = 2;
  std::optional<TextStyle> labelStyle;
};

class TabBar : public StatefulWidget {
 public:
  explicit TabBar(TabBarArgs a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<StateBase> createState() const override;
  TabBarArgs args;
};

// Shows the child of the controller's current tab.
class TabBarView : public StatefulWidget {
 public:
  TabBarView(TabController* controller, WidgetList children, Key key = {})
      : StatefulWidget(std::move(key)), controller(controller), children(std::move(children)) {}
  std::unique_ptr<StateBase> createState() const override;
  TabController* controller;
  WidgetList children;
};

}  // namespace tess::ui

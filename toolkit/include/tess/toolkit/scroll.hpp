#pragma once
// Scroll views, lists built from a builder, page views and tabs. The page scrolls; it reports the
// offset, extent and viewport back ("scroll" events) and the controllers hold them.

#include <functional>
#include <memory>
#include <optional>

#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/foundation.hpp>

namespace tess::ui {

struct ScrollPosition {
  double pixels = 0;
  double maxScrollExtent = 0;
  double viewportDimension = 0;
  // The app's last offset request the page had applied when it measured (0: not told). A report
  // of an older request is on its way from before that request and tells where the view was.
  int request = 0;
  // The first report of a scroll begun by the user's finger (or wheel).
  bool userStart = false;
};

class ScrollController : public ChangeNotifier {
 public:
  explicit ScrollController(double initialScrollOffset = 0) : requested_(initialScrollOffset) {
    position_.pixels = initialScrollOffset;
  }
  ~ScrollController() override = default;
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
  virtual void reportPosition(const ScrollPosition& p);
  double requestedOffset() const { return requested_; }
  // A request in pages rather than points (a page view's): the page multiplies it by the view's
  // own width when it applies it, and again whenever that width changes.
  const std::optional<double>& requestedPages() const { return requestedPages_; }
  // The view is being slid by the app frame by frame (the page does not snap it meanwhile).
  bool requestSlides() const { return requestSlides_; }
  int requestSerial() const { return serial_; }
  int requestDurationMs() const { return requestDuration_; }
  const Curve& requestCurve() const { return requestCurve_; }
  bool requestGlides() const { return requestGlide_; }
  void attach() { ++clients_; }
  void detach() { --clients_; }

 protected:
  void requestPages(double pages, bool sliding);
  void setPosition(const ScrollPosition& p) { position_ = p; }
  void setRequestedOffset(double offset) { requested_ = offset; }
  // The user scrolled the view: the page request no longer stands.
  void requestPagesCleared() {
    requestedPages_.reset();
    requestSlides_ = false;
  }

 private:
  ScrollPosition position_;
  std::optional<double> requestedPages_;
  bool requestSlides_ = false;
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

// Holds a page view's page. Requests are made in pages, so the view stands on its page from its
// very first frame, before the page has told its width. A slide (animateToPage) runs on the app's
// frames along its curve, starting from where the view stands; its last frame places the view
// exactly on the target page, however late the frames came or however the width changed on the
// way. While the app's request stands, the page's reports (which arrive a frame or more late)
// never move the page: the page is the rounded position at rest, and during a slide the target
// once the position has left the page it started from. A scroll of the user's (a report marked
// as one, on a view the user may scroll) ends a slide where it is and the reports lead again.
class PageController : public ScrollController {
 public:
  explicit PageController(int initialPage = 0);
  ~PageController() override;
  int page() const { return page_; }
  int initialPage() const { return initialPage_; }
  // Where the view stands, in pages: fractional during a slide or a swipe.
  double pagePosition() const { return pagePosition_; }
  bool isSliding() const;
  void jumpToPage(int page);
  void animateToPage(int page, int durationMs = 300, Curve curve = Curves::ease);
  void nextPage(int durationMs = 300, Curve curve = Curves::ease);
  void previousPage(int durationMs = 300, Curve curve = Curves::ease);
  // Sets the page without moving the view or telling the page view (for views moved in points).
  bool updatePage(int page);
  void reportPosition(const ScrollPosition& p) override;
  void dispose() override;

  // Set by the page view that shows the pages.
  int pageCount = 0;
  bool userScrollable = true;
  // The page view hears every change of the page that the controller makes (a slide, a jump, a
  // swipe); returns a token for removePageListener.
  int setPageListener(std::function<void(int)> listener);
  void removePageListener(int token);

 private:
  void tick(Duration elapsed);
  void place(double pages, bool sliding);
  void changePage(int page);
  int clamp(int page) const;

  int initialPage_;
  int page_;
  double pagePosition_;
  // A slide: from where to which page, over how long, along which curve.
  double from_ = 0;
  int target_ = 0;
  Duration duration_{};
  Curve curve_ = Curves::ease;
  std::unique_ptr<Ticker> ticker_;
  std::function<void(int)> pageListener_;
  int pageListenerToken_ = 0;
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

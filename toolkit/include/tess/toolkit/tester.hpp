#pragma once
// WidgetTester: runs widgets on the fake loop without a page. Pump frames, send the page's events
// (tap, long press, drag, fling, text, scroll) and find widgets.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tess/runtime/duration.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/render_view.hpp>

namespace tess {
class FakeEventLoop;
}

namespace tess::ui {

class RenderElement;

class Finder {
 public:
  Finder(std::string description, std::function<bool(Element&)> matches)
      : description(std::move(description)), matches(std::move(matches)) {}
  // Elements in the tree that match, in tree order (parents first).
  std::vector<Element*> evaluate(Element& root) const;
  Finder first() const;
  Finder last() const;
  Finder at(std::size_t index) const;

  std::string description;
  std::function<bool(Element&)> matches;
  std::shared_ptr<Finder> ancestor;  // only descendants of this finder's matches
  int pick = -1;                     // -1: all, -2: last, else index
};

namespace find {
Finder text(const std::string& text);
Finder textContaining(const std::string& part);
Finder byKey(const Key& key);
Finder byIcon(const IconData& icon);
Finder byWidgetPredicate(std::function<bool(const Widget&)> predicate, std::string description = "widget predicate");
template <class W>
Finder byType() {
  return byWidgetPredicate([](const Widget& w) { return typeid(w) == typeid(W); }, typeid(W).name());
}
Finder descendant(const Finder& of, const Finder& matching);
Finder ancestor(const Finder& of, const Finder& matching);
}  // namespace find

class WidgetTester {
 public:
  explicit WidgetTester(DeviceMetrics metrics = {});
  ~WidgetTester();
  WidgetTester(const WidgetTester&) = delete;
  WidgetTester& operator=(const WidgetTester&) = delete;

  FakeEventLoop& loop();
  RenderView& view();

  void pumpWidget(WidgetPtr widget, Duration duration = Duration::zero());
  // Advances the fake clock by `duration` (timers fire, frames run) and draws a frame.
  void pump(Duration duration = Duration::zero());
  // Pumps frames of `step` until no frame is scheduled; returns the number of pumps. Throws when
  // animations still run after `timeout`.
  int pumpAndSettle(Duration step = Duration(std::chrono::milliseconds(100)),
                    Duration timeout = Duration(std::chrono::minutes(10)));

  // Input, sent like the page sends it: to the node of the found widget, or the nearest node above
  // it that takes the event.
  void tap(const Finder& finder);
  // A tap on the first run of the found text whose characters contain `part`: a run under a
  // TapGestureRecognizer gets a "spanTap"; a plain run a "tap" of the nearest node taking one
  // (none when nothing does), as on the page.
  void tapOnText(const Finder& finder, const std::string& part);
  void doubleTap(const Finder& finder);
  void longPress(const Finder& finder);
  void drag(const Finder& finder, Offset delta);
  // A drag ending with the given speed (points per second) in the drag's direction.
  void fling(const Finder& finder, Offset delta, double speed);
  void enterText(const Finder& finder, const std::string& text);
  // The keyboard's action button on the focused or found field.
  void submitText(const Finder& finder);
  void toggle(const Finder& finder, bool value);
  void slide(const Finder& finder, double value);
  // Reports the scroll view's position as the page would.
  void scrollTo(const Finder& scrollable, double offset, double extent = 10000, double viewport = 844);
  // A scroll the user starts with a finger (the page marks its first report).
  void userScroll(const Finder& scrollable, double offset, double extent = 10000, double viewport = 844);
  // Scrolls `scrollable` by `delta` steps until `finder` finds something (or maxScrolls passes).
  void scrollUntilVisible(const Finder& finder, double delta, const Finder& scrollable, int maxScrolls = 50);
  void reportLayout(const Finder& finder, Size size);
  // Hardware keys as the page sends them (to the focused widget); true when a handler took it.
  // `modifiers` holds any of "shift", "ctrl", "meta", "alt".
  bool sendKeyDownEvent(const std::string& key, const std::vector<std::string>& modifiers = {},
                        const std::string& code = "");
  bool sendKeyUpEvent(const std::string& key, const std::vector<std::string>& modifiers = {},
                      const std::string& code = "");
  // Down then up; the down's result.
  bool sendKeyEvent(const std::string& key, const std::vector<std::string>& modifiers = {});
  // Sends any event to the node of the found widget.
  bool sendEvent(const Finder& finder, const std::string& event, const std::string& dataJson = "{}");

  // Queries.
  std::size_t count(const Finder& finder);
  bool any(const Finder& finder) { return count(finder) > 0; }
  Element& element(const Finder& finder);
  const Widget& widgetOf(const Finder& finder) { return *element(finder).widgetPtr(); }
  template <class W>
  const W& widget(const Finder& finder) {
    return dynamic_cast<const W&>(widgetOf(finder));
  }
  template <class S>
  S& state(const Finder& finder) {
    for (Element* e : matches(finder))
      if (auto* s = dynamic_cast<S*>(e->stateBase())) return *s;
    throw std::logic_error("No state of the requested type for " + finder.description);
  }
  std::vector<Element*> matches(const Finder& finder);
  // The node id of the found widget's render node.
  int nodeId(const Finder& finder);
  // The props of that node, as JSON text.
  std::string nodeProps(const Finder& finder);

  // The render tree as last sent (for snapshots), and every message produced so far.
  std::string renderTree() const;
  const std::vector<std::string>& frames() const { return frames_; }
  void clearFrames() { frames_.clear(); }

 private:
  RenderElement* target(const Finder& finder, const std::string& event);
  bool send(RenderElement* node, const std::string& event, const std::string& dataJson);
  std::unique_ptr<FakeEventLoop> loop_;
  std::unique_ptr<RenderView> view_;
  std::vector<std::string> frames_;
};

}  // namespace tess::ui

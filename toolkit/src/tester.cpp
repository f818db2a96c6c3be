/*
 * Drives a widget tree in tests without a real page. A finder is a predicate, optionally narrowed
 * to what lies below another finder's matches and then to one pick of the result. Gestures resolve
 * a finder to a render node, dispatch JSON to the view as the page would, and run the tasks then
 * pending on a fake event loop. Sending an event does not call drawFrame(); pump() moves the fake
 * clock and does, so tests pump before they check what changed.
 */
#include <tess/toolkit/tester.hpp>

#include <stdexcept>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/node.hpp>

#include "render_tree.hpp"

namespace tess::ui {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Finders

namespace {

// Widgets under an Offstage (pages hidden below an opaque one) are not found, as a user cannot
// see them.
void walk(Element& e, const std::function<void(Element&)>& visit) {
  // Returning before visit() leaves out the Offstage element itself as well as its subtree.
  if (auto* o = dynamic_cast<const Offstage*>(e.widgetPtr().get()); o && o->offstage) return;
  visit(e);
  e.visitChildren([&](Element& c) { walk(c, visit); });
}

std::string spanText(const TextSpan& s) {
  std::string out = s.text;
  for (auto& c : s.children) out += spanText(c);
  return out;
}

// A span takes precedence over data. Other widgets give an empty string, so the text finders check
// for Text themselves before comparing.
std::string textOf(const Widget& w) {
  if (auto* t = dynamic_cast<const Text*>(&w)) return t->span ? spanText(*t->span) : t->data;
  return {};
}

}  // namespace

// Matches come in tree order, parents before children, and the pick is applied last. Below an
// ancestor match the walk starts at its children, so an element does not count as being below
// itself.
std::vector<Element*> Finder::evaluate(Element& root) const {
  std::vector<Element*> out;
  if (ancestor) {
    for (Element* a : ancestor->evaluate(root)) {
      a->visitChildren([&](Element& c) {
        walk(c, [&](Element& e) {
          // Nested ancestors reach the same element repeatedly: if A holds B, B holds x, and both
          // A and B match the ancestor finder, x is met twice but must be listed once, or
          // element() would see two widgets.
          if (matches(e) && std::find(out.begin(), out.end(), &e) == out.end()) out.push_back(&e);
        });
      });
    }
  } else {
    walk(root, [&](Element& e) {
      if (matches(e)) out.push_back(&e);
    });
  }
  // A pick of -1 keeps all matches, -2 the last, and 0 or more is an index. With three matches, 2
  // gives the third and 3 gives an empty list, not an exception.
  if (pick == -1 || out.empty()) return out;
  if (pick == -2) return {out.back()};
  if (pick >= 0 && static_cast<std::size_t>(pick) < out.size()) return {out[pick]};
  return {};
}

Finder Finder::first() const { return at(0); }

Finder Finder::last() const {
  Finder f = *this;
  f.pick = -2;
  return f;
}

Finder Finder::at(std::size_t index) const {
  Finder f = *this;
  f.pick = static_cast<int>(index);
  return f;
}

namespace find {

Finder text(const std::string& text) {
  return Finder("text \"" + text + "\"", [text](Element& e) {
    return dynamic_cast<const Text*>(e.widgetPtr().get()) && textOf(*e.widgetPtr()) == text;
  });
}

Finder textContaining(const std::string& part) {
  return Finder("text containing \"" + part + "\"", [part](Element& e) {
    return dynamic_cast<const Text*>(e.widgetPtr().get()) && textOf(*e.widgetPtr()).find(part) != std::string::npos;
  });
}

Finder byKey(const Key& key) {
  return Finder("key " + key.debugText(), [key](Element& e) { return e.widgetPtr()->key() == key; });
}

Finder byIcon(const IconData& icon) {
  return Finder("icon " + icon.src, [icon](Element& e) {
    auto* i = dynamic_cast<const Icon*>(e.widgetPtr().get());
    return i && i->icon == icon;
  });
}

Finder byWidgetPredicate(std::function<bool(const Widget&)> predicate, std::string description) {
  return Finder(std::move(description), [predicate](Element& e) { return predicate(*e.widgetPtr()); });
}

// Starts from a copy of matching, so its pick survives and applies to the narrowed list: a finder
// made with last() gives the last match below the ancestor.
Finder descendant(const Finder& of, const Finder& matching) {
  Finder f = matching;
  f.description = matching.description + " below " + of.description;
  f.ancestor = std::make_shared<Finder>(of);
  return f;
}

// Looks down from each candidate, starting at its children. Results are in tree order, so for a
// single inner element the outermost ancestor comes first and last() gives the nearest.
Finder ancestor(const Finder& of, const Finder& matching) {
  Finder inner = of;
  return Finder(matching.description + " above " + of.description, [inner, matching](Element& e) {
    if (!matching.matches(e)) return false;
    bool found = false;
    e.visitChildren([&](Element& c) {
      walk(c, [&](Element& d) { found = found || inner.matches(d); });
    });
    return found;
  });
}

}  // namespace find

// ---------------------------------------------------------------------------------------------
// Tester

WidgetTester::WidgetTester(DeviceMetrics metrics) {
  // A fake loop that is already current is shared and loop_ stays null. Otherwise the tester owns
  // one, made before the view is built.
  if (!dynamic_cast<FakeEventLoop*>(EventLoop::currentOrNull())) loop_ = std::make_unique<FakeEventLoop>();
  view_ = std::make_unique<RenderView>(SizedBox(), std::move(metrics));
  view_->setOnFrame([this](const std::string& m) { frames_.push_back(m); });
}

WidgetTester::~WidgetTester() {
  // The view goes first, while the loop still exists, so that tasks posted by its teardown can
  // run. A shared loop is not drained here.
  view_.reset();
  if (loop_) loop_->runPending();
}

FakeEventLoop& WidgetTester::loop() {
  if (loop_) return *loop_;
  return dynamic_cast<FakeEventLoop&>(EventLoop::current());
}

RenderView& WidgetTester::view() { return *view_; }

void WidgetTester::pumpWidget(WidgetPtr widget, Duration duration) {
  view_->setApp(std::move(widget));
  pump(duration);
}

// Pending tasks run before the clock moves and the frame is drawn, so the frame includes their
// changes; the second run handles what the frame itself posted. A zero duration still draws.
void WidgetTester::pump(Duration duration) {
  loop().runPending();
  if (duration.count() > 0) loop().elapse(duration);
  view_->drawFrame();
  loop().runPending();
}

// Returns the number of pumps, counting the first, which takes no time. The timeout is in fake
// time: with a 100 ms step and a 300 ms timeout, a view that never settles gets the first pump and
// three steps, then the exception. The step must be above zero, or spent never grows.
int WidgetTester::pumpAndSettle(Duration step, Duration timeout) {
  pump();
  int count = 1;
  Duration spent{};
  while (view_->hasScheduledFrame() || view_->hasActiveTickers()) {
    if (spent >= timeout) throw std::runtime_error("pumpAndSettle timed out");
    pump(step);
    spent += step;
    ++count;
  }
  return count;
}

std::vector<Element*> WidgetTester::matches(const Finder& finder) {
  Element* root = view_->rootElement();
  if (!root) return {};
  return finder.evaluate(*root);
}

std::size_t WidgetTester::count(const Finder& finder) { return matches(finder).size(); }

// Insists on exactly one match, so an ambiguous finder fails the test; narrow it with first(),
// last() or at().
Element& WidgetTester::element(const Finder& finder) {
  auto found = matches(finder);
  if (found.empty()) throw std::logic_error("Found no widget for " + finder.description);
  if (found.size() > 1) throw std::logic_error("Found " + std::to_string(found.size()) + " widgets for " + finder.description);
  return *found.front();
}

int WidgetTester::nodeId(const Finder& finder) {
  auto* r = element(finder).nearestRenderDescendant();
  if (!r) throw std::logic_error("No render node below " + finder.description);
  return r->id();
}

std::string WidgetTester::nodeProps(const Finder& finder) {
  auto* r = element(finder).nearestRenderDescendant();
  if (!r) throw std::logic_error("No render node below " + finder.description);
  return describeNode(*r).props.dump();
}

// Takes the first match where element() would reject several, and throws when no node up to the
// root listens, so a gesture without effect does not pass unnoticed.
RenderElement* WidgetTester::target(const Finder& finder, const std::string& event) {
  auto found = matches(finder);
  if (found.empty()) throw std::logic_error("Found no widget to send \"" + event + "\" to: " + finder.description);
  Element& e = *found.front();
  RenderElement* node = e.nearestRenderDescendant();
  // Like a DOM event, it reaches the nearest node (at or above) that listens for it.
  for (RenderElement* n = node; n; n = n->nearestRenderAncestor()) {
    auto d = describeNode(*n);
    if (std::find(d.events.begin(), d.events.end(), event) != d.events.end()) return n;
  }
  throw std::logic_error("No node takes \"" + event + "\" at " + finder.description);
}

bool WidgetTester::send(RenderElement* node, const std::string& event, const std::string& dataJson) {
  bool handled = view_->dispatchEvent(node->id(), event, json::parse(dataJson));
  loop().runPending();
  return handled;
}

// Goes straight to the node without looking for a listener above it; the result tells whether the
// view handled the event.
bool WidgetTester::sendEvent(const Finder& finder, const std::string& event, const std::string& dataJson) {
  auto* node = element(finder).nearestRenderDescendant();
  if (!node) throw std::logic_error("No render node below " + finder.description);
  return send(node, event, dataJson);
}

void WidgetTester::tap(const Finder& finder) { send(target(finder, "tap"), "tap", R"({"x":1,"y":1})"); }

void WidgetTester::tapOnText(const Finder& finder, const std::string& part) {
  auto* node = element(finder).nearestRenderDescendant();
  if (!node) throw std::logic_error("No render node below " + finder.description);
  const json props = describeNode(*node).props;
  // Text without spans is treated as a single run. The part has to lie within one run: with runs
  // "Read the " and "terms", "the terms" is in neither and ends in the exception below.
  const json runs = props.contains("spans") ? props["spans"] : json::array({{{"text", props.value("text", "")}}});
  for (const auto& run : runs) {
    if (run.value("text", std::string()).find(part) == std::string::npos) continue;
    if (run.contains("tap")) {
      send(node, "spanTap", json{{"span", run["tap"]}, {"x", 1}, {"y", 1}}.dump());
      return;
    }
    // A plain run: the nearest node that takes taps, if any, as on the page.
    for (RenderElement* n = node; n; n = n->nearestRenderAncestor()) {
      auto d = describeNode(*n);
      if (std::find(d.events.begin(), d.events.end(), "tap") != d.events.end()) {
        send(n, "tap", R"({"x":1,"y":1})");
        return;
      }
    }
    return;
  }
  throw std::logic_error("No run of " + finder.description + " holds \"" + part + "\"");
}

void WidgetTester::doubleTap(const Finder& finder) { send(target(finder, "doubleTap"), "doubleTap", "{}"); }

void WidgetTester::longPress(const Finder& finder) {
  send(target(finder, "longPress"), "longPress", R"({"x":1,"y":1})");
}

void WidgetTester::drag(const Finder& finder, Offset delta) { fling(finder, delta, 0); }

// Positions are cumulative, dx and dy are per move. For a delta of (100, 0) and a speed of 500, x
// runs 20, 40, 60, 80, 100 with dx 20 each time, and the end reports vx 500. A zero delta has no
// direction, so its velocity is 0.
void WidgetTester::fling(const Finder& finder, Offset delta, double speed) {
  RenderElement* node = target(finder, "dragStart");
  int id = node->id();
  send(node, "dragStart", R"({"x":0,"y":0})");
  // Five moves, as a finger would report them.
  for (int i = 1; i <= 5; ++i) {
    json d = {{"x", delta.dx * i / 5}, {"y", delta.dy * i / 5}, {"dx", delta.dx / 5}, {"dy", delta.dy / 5}};
    // Looked up by id for each move, since a handler may have removed the node; a move without a
    // node is skipped.
    if (auto* n = view_->findNode(id)) send(n, "dragUpdate", d.dump());
  }
  double len = std::sqrt(delta.dx * delta.dx + delta.dy * delta.dy);
  double vx = len > 0 ? delta.dx / len * speed : 0, vy = len > 0 ? delta.dy / len * speed : 0;
  json end = {{"x", delta.dx}, {"y", delta.dy}, {"dx", 0}, {"dy", 0}, {"vx", vx}, {"vy", vy}};
  if (auto* n = view_->findNode(id)) send(n, "dragEnd", end.dump());
}

// Focus comes before the change, as when a user types. The event carries the whole new value with
// both ends of the selection at text.size(), so "abc" sends [3, 3].
void WidgetTester::enterText(const Finder& finder, const std::string& text) {
  RenderElement* node = target(finder, "change");
  send(node, "focus", "{}");
  json d = {{"value", text}, {"selection", {text.size(), text.size()}}};
  if (auto* n = view_->findNode(node->id())) send(n, "change", d.dump());
}

void WidgetTester::submitText(const Finder& finder) { send(target(finder, "submit"), "submit", "{}"); }

void WidgetTester::toggle(const Finder& finder, bool value) {
  send(target(finder, "toggle"), "toggle", json{{"value", value}}.dump());
}

void WidgetTester::slide(const Finder& finder, double value) {
  send(target(finder, "slide"), "slide", json{{"value", value}}.dump());
}

void WidgetTester::scrollTo(const Finder& scrollable, double offset, double extent, double viewport) {
  send(target(scrollable, "scroll"), "scroll",
       json{{"offset", offset}, {"extent", extent}, {"viewport", viewport}}.dump());
}

// Sends the same event as scrollTo() with userStart added, so a handler can tell the two apart.
void WidgetTester::userScroll(const Finder& scrollable, double offset, double extent, double viewport) {
  send(target(scrollable, "scroll"), "scroll",
       json{{"offset", offset}, {"extent", extent}, {"viewport", viewport}, {"userStart", true}}.dump());
}

// Offsets count from 0, not from the present position: a delta of 200 reports 200, 400, 600. The
// pump lets widgets built for the new offset be found. Nothing is sent if the finder already
// matches, and the check after the loop covers the last scroll.
void WidgetTester::scrollUntilVisible(const Finder& finder, double delta, const Finder& scrollable, int maxScrolls) {
  double offset = 0;
  for (int i = 0; i < maxScrolls && !any(finder); ++i) {
    offset += delta;
    scrollTo(scrollable, offset);
    pump();
  }
  if (!any(finder)) throw std::logic_error("Scrolled without finding " + finder.description);
}

void WidgetTester::reportLayout(const Finder& finder, Size size) {
  send(target(finder, "layout"), "layout", json{{"width", size.width}, {"height", size.height}}.dump());
}

namespace {
// Each modifier becomes a member set to true beside key and code; those not named are left out
// rather than sent as false.
json keyData(const std::string& key, const std::vector<std::string>& modifiers, const std::string& code) {
  json d = {{"key", key}, {"code", code}};
  for (const auto& m : modifiers) d[m] = true;
  return d;
}
}  // namespace

bool WidgetTester::sendKeyDownEvent(const std::string& key, const std::vector<std::string>& modifiers,
                                    const std::string& code) {
  bool handled = view_->dispatchKey("keydown", keyData(key, modifiers, code));
  loop().runPending();
  return handled;
}

bool WidgetTester::sendKeyUpEvent(const std::string& key, const std::vector<std::string>& modifiers,
                                  const std::string& code) {
  bool handled = view_->dispatchKey("keyup", keyData(key, modifiers, code));
  loop().runPending();
  return handled;
}

bool WidgetTester::sendKeyEvent(const std::string& key, const std::vector<std::string>& modifiers) {
  // The result is that of the key-down; the key-up follows whether or not it was handled.
  bool handled = sendKeyDownEvent(key, modifiers);
  sendKeyUpEvent(key, modifiers);
  return handled;
}

std::string WidgetTester::renderTree() const { return view_->fullTree(); }

}  // namespace tess::ui

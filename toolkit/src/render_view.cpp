/*
 * Runs one app on the current thread: it mounts the widget tree, feeds it page events and device
 * changes, and hands JSON messages to the onFrame callback. Input, rebuilds and tickers all end in
 * Impl::schedule(), which keeps one frame pending, either posted at once or on a timer.
 * drawFrame() then runs the tickers, rebuilds dirty elements, flushes the render tree, runs the
 * post-frame callbacks and sends the output, in that order. The `inFrame` and `inPostFrame` flags
 * tell requests made inside a frame from those made between frames.
 */
#include <tess/toolkit/render_view.hpp>

#include <algorithm>
#include <stdexcept>

#include <tess/runtime/event_loop.hpp>
#include <tess/runtime/timer.hpp>
#include <tess/runtime/zone.hpp>
#include <tess/toolkit/image_cache.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/node.hpp>

#include "render_tree.hpp"

namespace tess::ui {

using nlohmann::json;

// Applies a partial update: a field that is missing or of the wrong type keeps its value from
// `base`, so a message with only `width` changes only the width.
DeviceMetrics DeviceMetrics::fromJson(const json& d, const DeviceMetrics& base) {
  DeviceMetrics m = base;
  if (!d.is_object()) return m;
  auto num = [&](const char* k, double& out) {
    if (auto it = d.find(k); it != d.end() && it->is_number()) out = it->get<double>();
  };
  num("width", m.width);
  num("height", m.height);
  num("textScale", m.textScale);
  num("keyboardInset", m.keyboardInset);
  if (auto it = d.find("padding"); it != d.end() && it->is_array() && it->size() == 4) {
    // A padding array needs exactly four items to be used at all; an item that is not a number
    // counts as 0.
    auto at = [&](int i) { return (*it)[i].is_number() ? (*it)[i].get<double>() : 0.0; };
    m.padding = {at(0), at(1), at(2), at(3)};
  }
  if (auto it = d.find("brightness"); it != d.end() && it->is_string())
    m.brightness = *it == "dark" ? Brightness::dark : Brightness::light;
  if (auto it = d.find("locale"); it != d.end() && it->is_string()) m.locale = it->get<std::string>();
  if (auto it = d.find("reducedMotion"); it != d.end() && it->is_boolean()) m.reducedMotion = it->get<bool>();
  return m;
}

DeviceMetrics DeviceMetrics::fromJson(const json& d) { return fromJson(d, DeviceMetrics{}); }

const char* toString(AppLifecycleState s) {
  switch (s) {
    case AppLifecycleState::resumed: return "resumed";
    case AppLifecycleState::inactive: return "inactive";
    case AppLifecycleState::hidden: return "hidden";
    case AppLifecycleState::paused: return "paused";
    case AppLifecycleState::detached: return "detached";
  }
  // Reached only for a value outside the enum.
  return "";
}

WidgetPtr ErrorWidget::build(BuildContext&) const {
  return Container({.color = Color(0xFFB00020),
                    .child = Text(message, {.style = TextStyle{.fontSize = 14, .color = Colors::white}})});
}

namespace {

// The view constructed last on this thread. Each view remembers the one before it and hands back
// to it when destroyed.
thread_local RenderView* currentView = nullptr;

MediaQueryData mediaFor(const DeviceMetrics& m) {
  MediaQueryData d;
  d.size = {m.width, m.height};
  d.viewPadding = m.padding;
  d.viewInsets = {0, 0, m.keyboardInset, 0};
  d.padding = m.padding;
  // The keyboard covers the bottom padding before anything else: a padding of 34 with an inset of
  // 20 leaves 14, and with an inset of 300 it leaves 0. `viewPadding` keeps the full 34.
  d.padding.bottom = std::max(0.0, m.padding.bottom - m.keyboardInset);
  d.textScaleFactor = m.textScale;
  d.platformBrightness = m.brightness;
  d.disableAnimations = m.reducedMotion;
  return d;
}

// The root of every view: a full-screen stack holding the app under the device's MediaQuery.
class ViewRoot : public StatefulWidget {
 public:
  ViewRoot(RenderView* view, WidgetPtr app) : view(view), app(std::move(app)) {}
  std::unique_ptr<StateBase> createState() const override;
  RenderView* view;
  WidgetPtr app;
};

class ViewRootState : public State<ViewRoot> {
 public:
  WidgetPtr build(BuildContext&) override {
    const auto& m = widget().view->deviceMetrics();
    // `app` is null until setApp() supplies a replacement; up to then the app from the constructor
    // is shown.
    return Stack({.fit = StackFit::expand, .children = {MediaQuery(mediaFor(m), app ? app : widget().app)}});
  }
  // Lets RenderView ask for a rebuild from outside the state.
  void refresh() { setState(); }
  WidgetPtr app;
};

std::unique_ptr<StateBase> ViewRoot::createState() const { return std::make_unique<ViewRootState>(); }

}  // namespace

struct RenderView::Impl {
  RenderView* self;
  RenderView* previous = nullptr;
  // Before the owner: elements it still holds release their images while it is destroyed.
  ImageCache imageCache;
  std::vector<std::string> droppedImages;  // for the pages, with the next frame
  BuildOwner owner;
  std::unique_ptr<Element> root;
  DeviceMetrics metrics;
  AppLifecycleState lifecycle = AppLifecycleState::resumed;
  std::vector<WidgetsBindingObserver*> observers;
  std::function<void(const std::string&)> onFrame;
  std::vector<std::function<void(Duration)>> postFrame;
  std::vector<std::pair<int, std::shared_ptr<std::function<void(Duration)>>>> tickers;
  int nextTicker = 1;
  long frame = 0;
  bool frameScheduled = false;
  bool inFrame = false;
  bool inPostFrame = false;  // running the frame's post-frame callbacks
  Timer frameTimer;
  // Scheduled tasks capture a raw `this` and can outlive the Impl. They share this flag, which the
  // destructor sets to false, and test it before touching anything else.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::shared_ptr<Zone> appZone = Zone::currentPtr();  // where input runs

  bool frameImmediate = false;  // the scheduled frame runs at once, not on the next tick

  // A frame asked for now (input, a rebuild) does not wait for an animation tick already pending:
  // the tick's timer gives way, and the frame runs at once with the tickers in it.
  void schedule(Duration delay) {
    // With an immediate frame pending, every further request is already covered. With a tick
    // pending, another delayed request is dropped, and only an immediate one replaces the timer.
    if (frameScheduled) {
      if (delay != Duration::zero() || frameImmediate) return;
      frameTimer.cancel();
    }
    frameScheduled = true;
    frameImmediate = delay == Duration::zero();
    auto token = alive;
    if (frameImmediate) {
      EventLoop::current().post([token, this] {
        // A direct drawFrame() call may have served the request already; `frameScheduled` is then
        // false and the task does nothing.
        if (*token && frameScheduled) self->drawFrame();
      });
    } else {
      frameTimer = Timer::run(delay, [token, this] {
        if (*token && frameScheduled) self->drawFrame();
      });
    }
  }
};

// The current view, the frame hook and the image hook are set before the root is mounted, because
// code run by mounting may need them. The root render node can be looked up only after mounting,
// and the first scheduled frame then sends it as a whole tree.
RenderView::RenderView(WidgetPtr app, DeviceMetrics metrics) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->metrics = std::move(metrics);
  impl_->previous = currentView;
  currentView = this;
  impl_->owner.onNeedsFrame = [this] {
    // Requests made inside a frame are not lost: drawFrame() checks for dirty elements at its end.
    if (!impl_->inFrame) scheduleFrame();
  };
  impl_->imageCache.setOnDropped([this](const std::vector<std::string>& sources) {
    // Sources are collected without duplicates until a frame sends them, so an image dropped twice
    // in between is listed once.
    auto& dropped = impl_->droppedImages;
    for (const auto& src : sources)
      if (std::find(dropped.begin(), dropped.end(), src) == dropped.end()) dropped.push_back(src);
    if (!impl_->inFrame) scheduleFrame();
  });
  WidgetPtr rootWidget = ViewRoot(this, std::move(app));
  impl_->root = std::make_unique<StatefulElement>(static_cast<const StatefulWidget&>(*rootWidget).createState());
  impl_->root->mountRoot(&impl_->owner, rootWidget);
  impl_->owner.renderTree().setRoot(impl_->root->nearestRenderDescendant());
  scheduleFrame();
}

// Pending tasks are disarmed first, then the tree is unmounted while the owner and the image cache
// still exist. `currentView` changes last, so code run by unmounting sees the same current view as
// before.
RenderView::~RenderView() {
  *impl_->alive = false;
  // Unmounting can release images; without this, the drops would schedule a frame on a view that
  // is going away.
  impl_->imageCache.setOnDropped(nullptr);
  impl_->frameTimer.cancel();
  if (impl_->root) impl_->root->unmountTree();
  impl_->root.reset();
  if (currentView == this) currentView = impl_->previous;
}

RenderView& RenderView::instance() {
  if (!currentView) throw std::logic_error("No RenderView is running on this thread");
  return *currentView;
}

RenderView* RenderView::maybeInstance() { return currentView; }

void RenderView::setOnFrame(std::function<void(const std::string&)> onFrame) { impl_->onFrame = std::move(onFrame); }

std::string RenderView::fullTree() const { return impl_->owner.renderTree().fullTree(impl_->frame); }

long RenderView::frame() const { return impl_->frame; }

bool RenderView::dispatchEvent(int nodeId, std::string_view event, const json& data) {
  // The caller may be in any zone; handlers run in the one that was current when the app was set.
  Zone::Scope inAppZone(impl_->appZone.get());
  // Hardware keys go to the focused widget, whichever node the page names; they are always taken.
  if (event == "keydown" || event == "keyup") {
    dispatchKey(event, data);
    return true;
  }
  RenderElement* node = impl_->owner.renderTree().find(nodeId);
  if (!node) return false;
  // An ignoring IgnorePointer on the node or on any ancestor blocks the event, so the walk goes up
  // to the root.
  for (Element* e = node; e; e = e->parent()) {
    if (auto* ig = dynamic_cast<const IgnorePointer*>(e->widgetPtr().get()); ig && ig->ignoring) return false;
  }
  UiEvent ev;
  ev.nodeId = nodeId;
  ev.name = std::string(event);
  if (data.is_object()) ev.data = data;
  try {
    return node->dispatch(ev);
  } catch (...) {
    // An exception from a handler is reported and does not reach the caller; the event still
    // counts as handled.
    reportUnhandled(std::current_exception());
    return true;
  }
}

bool RenderView::dispatchKey(std::string_view event, const json& data) {
  Zone::Scope inAppZone(impl_->appZone.get());
  KeyEvent key;
  key.type = event == "keyup" ? KeyEvent::Type::up : KeyEvent::Type::down;
  if (data.is_object()) {
    auto text = [&](const char* k) {
      auto it = data.find(k);
      // A field that is missing or of another type reads as an empty string, and the flags below
      // likewise as false.
      return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = [&](const char* k) {
      auto it = data.find(k);
      return it != data.end() && it->is_boolean() && it->get<bool>();
    };
    key.key = text("key");
    key.code = text("code");
    key.shift = flag("shift");
    key.ctrl = flag("ctrl");
    key.meta = flag("meta");
    key.alt = flag("alt");
    key.repeat = flag("repeat");
  }
  try {
    return FocusNode::dispatchKeyEvent(key);
  } catch (...) {
    reportUnhandled(std::current_exception());
    return true;
  }
}

bool RenderView::handlePageMessage(const json& message) {
  if (!message.is_object()) return false;
  auto type = message.value("type", std::string());
  if (type == "event") {
    // Node ids start at 1, so the default 0 matches no node. Key events work without an id, since
    // they go to the focused widget. The result says that the message type was known, not that a
    // handler took the event.
    int id = message.value("id", 0);
    dispatchEvent(id, message.value("event", std::string()), message.value("data", json::object()));
    return true;
  }
  if (type == "device") {
    setDeviceMetrics(DeviceMetrics::fromJson(message.value("data", json::object()), impl_->metrics));
    return true;
  }
  return false;
}

void RenderView::setDeviceMetrics(const DeviceMetrics& metrics) {
  // Unchanged metrics cause no rebuild and no calls to observers.
  if (metrics == impl_->metrics) return;
  DeviceMetrics old = impl_->metrics;
  // Stored before the refresh and the observer calls, so both read the new values through
  // deviceMetrics(); `old` serves to tell which of the finer notices apply.
  impl_->metrics = metrics;
  if (impl_->root) {
    if (auto* s = dynamic_cast<ViewRootState*>(impl_->root->stateBase())) s->refresh();
  }
  auto observers = impl_->observers;
  for (auto* o : observers) {
    o->didChangeMetrics();
    if (old.locale != metrics.locale) o->didChangeLocales();
    if (old.brightness != metrics.brightness) o->didChangePlatformBrightness();
  }
}

const DeviceMetrics& RenderView::deviceMetrics() const { return impl_->metrics; }

void RenderView::handleAppLifecycleState(AppLifecycleState state) {
  if (state == impl_->lifecycle) return;
  impl_->lifecycle = state;
  // An observer may add or remove observers during its call. The copy keeps the loop valid, and
  // the lookup in the live list skips one that was removed meanwhile; one added meanwhile waits
  // for the next change.
  auto observers = impl_->observers;
  for (auto* o : observers)
    if (std::find(impl_->observers.begin(), impl_->observers.end(), o) != impl_->observers.end())
      o->didChangeAppLifecycleState(state);
}

AppLifecycleState RenderView::lifecycleState() const { return impl_->lifecycle; }

void RenderView::handleMemoryPressure() {
  auto observers = impl_->observers;
  for (auto* o : observers) o->didHaveMemoryPressure();
}

void RenderView::addObserver(WidgetsBindingObserver* observer) { impl_->observers.push_back(observer); }

void RenderView::removeObserver(WidgetsBindingObserver* observer) {
  auto& v = impl_->observers;
  v.erase(std::remove(v.begin(), v.end(), observer), v.end());
}

std::shared_ptr<Zone> RenderView::appZone() const { return impl_->appZone; }

void RenderView::setApp(WidgetPtr app) {
  // Input follows the new app into the zone setApp() is called from.
  impl_->appZone = Zone::currentPtr();
  if (auto* s = dynamic_cast<ViewRootState*>(impl_->root->stateBase())) {
    s->app = std::move(app);
    s->refresh();
  }
}

ImageCache& RenderView::imageCache() { return impl_->imageCache; }

void RenderView::scheduleFrame() { impl_->schedule(Duration::zero()); }

bool RenderView::hasScheduledFrame() const { return impl_->frameScheduled; }

void RenderView::drawFrame() {
  Impl& d = *impl_;
  // A call from inside a ticker or a build returns here, so frames do not nest.
  if (d.inFrame) return;
  // Cleared at the start, so that requests made by the post-frame callbacks schedule a new frame,
  // and a direct call uses up the pending one.
  d.frameScheduled = false;
  d.frameTimer.cancel();
  d.inFrame = true;
  Duration now = std::chrono::duration_cast<Duration>(EventLoop::current().now().time_since_epoch());
  try {
    // Iterates over a copy, as a tick may add or remove tickers. The functions are shared with the
    // live list, where removeTicker() empties them, so one removed earlier in this frame is
    // skipped. An exception ends the loop and skips the build, but the frame goes on to flush.
    auto tickers = d.tickers;
    for (auto& [token, fn] : tickers)
      if (*fn) (*fn)(now);
    d.owner.buildScope();
  } catch (...) {
    // With the flag down, a rebuild requested by error handling schedules a frame.
    d.inFrame = false;
    reportUnhandled(std::current_exception());
    d.inFrame = true;
  }
  // The number advances only when there is output: after frame 4, a frame without changes leaves
  // it at 4, and the next patch is numbered 5.
  std::string message = d.owner.renderTree().flush(d.frame + 1);
  if (!message.empty()) ++d.frame;
  // Taken out before they run, so a callback that registers another one gets it in the next frame,
  // not in this loop.
  auto callbacks = std::move(d.postFrame);
  d.postFrame.clear();
  d.inFrame = false;
  d.inPostFrame = true;
  for (auto& cb : callbacks) {
    try {
      cb(now);
    } catch (...) {
      reportUnhandled(std::current_exception());
    }
  }
  d.inPostFrame = false;
  // Decoded copies the pages may drop go first: a new node of this frame with the same source
  // is then decoded again.
  if (!d.droppedImages.empty()) {
    json images = {{"type", "images"}, {"evict", std::move(d.droppedImages)}};
    d.droppedImages.clear();
    if (d.onFrame) d.onFrame(images.dump());
  }
  if (!message.empty() && d.onFrame) d.onFrame(message);
  // Outstanding work gets a frame at once. With only tickers left, the next one waits for the
  // interval, which paces animations; with neither, the loop goes idle.
  if (d.owner.hasDirtyElements() || !d.postFrame.empty() || !d.droppedImages.empty()) scheduleFrame();
  else if (!d.tickers.empty()) d.schedule(frameInterval);
}

// The callback runs after the build and the flush but before the message reaches onFrame. Changes
// it makes go out with a later frame.
void RenderView::addPostFrameCallback(std::function<void(Duration)> callback) {
  impl_->postFrame.push_back(std::move(callback));
  scheduleFrame();
}

int RenderView::addTicker(std::function<void(Duration)> onTick) {
  // Tokens are not reused, so removing a ticker twice cannot hit a later one.
  int token = impl_->nextTicker++;
  impl_->tickers.emplace_back(token, std::make_shared<std::function<void(Duration)>>(std::move(onTick)));
  // A ticker started between frames (by input, a timer, a reply) ticks at once: an animation a tap
  // starts shows in the tap's own frame instead of one interval later. One started by a frame (its
  // builds or post-frame callbacks) ticks an interval after it, as later ticks do.
  if (!impl_->inFrame) impl_->schedule(impl_->inPostFrame ? frameInterval : Duration::zero());
  return token;
}

// Empties the shared function as well as erasing the item, because drawFrame() may be working
// through its copy of the list. An unknown token is ignored.
void RenderView::removeTicker(int token) {
  auto& t = impl_->tickers;
  for (auto it = t.begin(); it != t.end(); ++it) {
    if (it->first == token) {
      *it->second = nullptr;
      t.erase(it);
      return;
    }
  }
}

bool RenderView::hasActiveTickers() const { return !impl_->tickers.empty(); }

Element* RenderView::rootElement() const { return impl_->root.get(); }

RenderElement* RenderView::findNode(int id) const { return impl_->owner.renderTree().find(id); }

std::size_t RenderView::nodeCount() const { return impl_->owner.renderTree().nodeCount(); }

// The size of the last tree or patch message. A frame without changes leaves it as it was, and
// image messages are not counted.
std::size_t RenderView::lastOutputBytes() const { return impl_->owner.renderTree().lastPatchBytes; }

// Posting from the post-frame callback puts the task on the event loop instead of inside
// drawFrame(), where the frame's message has not been sent yet. With no view on this thread there
// is no frame to wait for, and the task runs at once.
void RenderView::afterNextFrame(std::function<void()> task) {
  RenderView* view = maybeInstance();
  if (!view) {
    task();
    return;
  }
  view->addPostFrameCallback([task = std::move(task)](Duration) { EventLoop::current().post(task); });
}

}  // namespace tess::ui

#pragma once
// The view that runs a widget tree on the event loop: frames, render output for the page, events
// from the page, device metrics, app lifecycle. The host creates one; WidgetTester creates one.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tess/runtime/duration.hpp>
#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess {
class Zone;
}

namespace tess::ui {

class RenderElement;
class ImageCache;

struct DeviceMetrics {
  double width = 390;
  double height = 844;
  EdgeInsets padding;      // safe-area insets
  double keyboardInset = 0;
  double textScale = 1;
  Brightness brightness = Brightness::light;
  std::string locale = "en-US";
  bool reducedMotion = false;
  // Reads the page's "device" object; absent fields keep the values of `base`.
  static DeviceMetrics fromJson(const nlohmann::json& device, const DeviceMetrics& base);
  static DeviceMetrics fromJson(const nlohmann::json& device);
  bool operator==(const DeviceMetrics&) const = default;
};

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };
const char* toString(AppLifecycleState s);

class WidgetsBindingObserver {
 public:
  virtual ~WidgetsBindingObserver() = default;
  virtual void didChangeAppLifecycleState(AppLifecycleState /*state*/) {}
  virtual void didHaveMemoryPressure() {}
  virtual void didChangeMetrics() {}
  virtual void didChangeLocales() {}
  virtual void didChangePlatformBrightness() {}
};

class RenderView {
 public:
  // Must be created on the loop thread; becomes the thread's current view while alive.
  explicit RenderView(WidgetPtr app, DeviceMetrics metrics = {});
  ~RenderView();
  RenderView(const RenderView&) = delete;
  RenderView& operator=(const RenderView&) = delete;

  // The current view of this thread (the one most recently created and still alive).
  static RenderView& instance();
  static RenderView* maybeInstance();

  // Render output. The callback gets every frame's message ("patch", or "tree" when the patch
  // would be larger) as JSON text.
  void setOnFrame(std::function<void(const std::string& message)> onFrame);
  std::string fullTree() const;
  long frame() const;

  // Input from the page. Events for unknown ids are dropped (returns false).
  bool dispatchEvent(int nodeId, std::string_view event, const nlohmann::json& data);
  // A hardware key ("keydown"/"keyup" with {"key","code","shift","ctrl","meta","alt","repeat"}),
  // for the focused widget; true when a handler took it. dispatchEvent routes keys here (for any
  // id; the page uses 0) and always reports them taken.
  bool dispatchKey(std::string_view event, const nlohmann::json& data);
  // Routes one page message ("event", "device"); returns false when it is not one of those.
  bool handlePageMessage(const nlohmann::json& message);
  void setDeviceMetrics(const DeviceMetrics& metrics);
  const DeviceMetrics& deviceMetrics() const;

  void handleAppLifecycleState(AppLifecycleState state);
  AppLifecycleState lifecycleState() const;
  void handleMemoryPressure();
  void addObserver(WidgetsBindingObserver* observer);
  void removeObserver(WidgetsBindingObserver* observer);

  // Replaces the app widget.
  void setApp(WidgetPtr app);
  // The zone the app widget was set from (before that, the zone the view was created in). Input
  // from the page runs in it, as a phone's toolkit delivers input inside the app's zone: failures
  // of handlers reach the app's guarded zone.
  std::shared_ptr<Zone> appZone() const;

  // The decoded images of this view's pages. The sources it drops reach every page as
  // {"type":"images","evict":[...]} with the next frame's output.
  ImageCache& imageCache();

  // Frames.
  void scheduleFrame();
  bool hasScheduledFrame() const;
  // Runs a frame now: tickers, builds, render diff, post-frame callbacks, output.
  void drawFrame();
  void addPostFrameCallback(std::function<void(Duration)> callback);
  // Runs `task` as a task of its own once the next frame's output has gone out: what a tap asks
  // for that its screen does not wait on (a haptic pulse, an analytics event) goes after the
  // frame. Without a view it runs at once.
  static void afterNextFrame(std::function<void()> task);
  // Tickers get the frame time on every frame while registered; returns a token.
  int addTicker(std::function<void(Duration)> onTick);
  void removeTicker(int token);
  bool hasActiveTickers() const;
  static constexpr Duration frameInterval = std::chrono::microseconds(16667);

  // For tests and tools.
  Element* rootElement() const;
  RenderElement* findNode(int id) const;
  std::size_t nodeCount() const;
  std::size_t lastOutputBytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The name screen code uses for the view's frame and lifecycle services.
using WidgetsBinding = RenderView;

// Shown in place of a widget whose build threw.
class ErrorWidget : public StatelessWidget {
 public:
  explicit ErrorWidget(std::string message) : message(std::move(message)) {}
  WidgetPtr build(BuildContext& context) const override;
  std::string message;
};

}  // namespace tess::ui

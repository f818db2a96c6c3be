#pragma once
// The app's lifecycle as analytics: the start of a run, each move to the background and back,
// the end of a session (30 minutes in the background, closing, disposal) and memory warnings
// while work is running. Also counts launches, empties the image cache on memory pressure and
// re-checks the home-screen widget on every return.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class RenderView;
}

namespace tess::app {

class LoggingService;
class SharedPrefsService;
class AppLifecycleObserver;

struct ImageCacheStats {
  std::int64_t count = 0;
  std::int64_t sizeBytes = 0;
};

// What the service needs from elsewhere. Each is optional: without it, no active work, no
// widget check, an empty image cache.
struct AppLifecycleHooks {
  std::function<bool()> hasActiveWork;                  // recording running or paused, or an upload active
  std::function<Future<void>()> checkWidgetInstallation;
  std::function<ImageCacheStats()> readImageCache;
  std::function<void()> clearImageCache;                // the cache and its live images
};

class AppLifecycleService : public std::enable_shared_from_this<AppLifecycleService> {
 public:
  static constexpr Duration backgroundSessionTimeout = std::chrono::seconds(1800);
  static constexpr Duration memoryPressureDebounce = std::chrono::milliseconds(200);

  struct Dependencies {
    std::shared_ptr<LoggingService> loggingService;
    std::shared_ptr<SharedPrefsService> prefs;
    AppLifecycleHooks hooks;
    ui::RenderView* binding = nullptr;  // the thread's current view when null
  };

  static std::shared_ptr<AppLifecycleService> create(Dependencies dependencies);
  ~AppLifecycleService();

  void initialize();
  void dispose();

  void handleResumed();
  void handlePaused();
  void handleDetached();
  void handleMemoryPressure();
  void handleLongBackgroundSession();

  bool isInitialized() const { return initialized_; }
  bool wasBackgrounded() const { return wasBackgrounded_; }

 private:
  explicit AppLifecycleService(Dependencies dependencies);
  void log(const class LoggingEvent& event);
  void flush();
  double secondsSince(std::chrono::system_clock::time_point start) const;

  Dependencies deps_;
  std::optional<std::chrono::system_clock::time_point> foregroundStartTime_;
  std::optional<std::chrono::system_clock::time_point> sessionStartTime_;
  Timer backgroundTimer_;
  Timer memoryPressureTimer_;
  bool wasBackgrounded_ = false;
  bool initialized_ = false;
  std::unique_ptr<AppLifecycleObserver> observer_;
};

// The hooks of the recording, upload, widget and image-cache owners, bound by the app (a
// container without its binding fails when the service is built).
extern const Provider<AppLifecycleHooks> appLifecycleHooksProvider;

class AppLifecycleServiceNotifier : public Notifier<std::shared_ptr<AppLifecycleService>> {
 public:
  std::shared_ptr<AppLifecycleService> build() override;
};

// Kept for the app's life; reading it once brings the service to life.
extern const NotifierProvider<AppLifecycleServiceNotifier> appLifecycleServiceNotifierProvider;

}  // namespace tess::app

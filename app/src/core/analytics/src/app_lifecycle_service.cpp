/*
 * Tracks the app session and logs its start, its moves to the background and back, its end and
 * memory pressure. An observer on the render view drives the handlers, which share the session
 * start, the foreground start and two timers. One timer ends a session that stays in the
 * background too long, the other delays the memory-pressure report. Events that end a session are
 * followed by a flush, since the app may not run much longer.
 */
#include "tess/app/core/analytics/app_lifecycle_service.hpp"

#include <stdexcept>

#include <utility>

#include "tess/app/core/analytics/app_lifecycle_observer.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/app_lifecycle_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"

namespace tess::app {

// The service has to be owned by a shared_ptr, because its callbacks and timers are built on
// weak_from_this.
std::shared_ptr<AppLifecycleService> AppLifecycleService::create(Dependencies dependencies) {
  return std::shared_ptr<AppLifecycleService>(new AppLifecycleService(std::move(dependencies)));
}

AppLifecycleService::AppLifecycleService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

AppLifecycleService::~AppLifecycleService() {
  backgroundTimer_.cancel();
  memoryPressureTimer_.cancel();
}

void AppLifecycleService::log(const LoggingEvent& event) {
  if (deps_.loggingService) deps_.loggingService->logEvent(event).ignore();
}

void AppLifecycleService::flush() {
  if (deps_.loggingService) deps_.loggingService->flush().ignore();
}

double AppLifecycleService::secondsSince(std::chrono::system_clock::time_point start) const {
  // Cut to whole milliseconds before the division: 1234.9 ms gives 1.234. This is wall-clock time,
  // so a change of the system clock shifts the result.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(eventClockNow() - start).count();
  return static_cast<double>(ms) / 1000.0;
}

void AppLifecycleService::initialize() {
  if (initialized_) return;
  initialized_ = true;
  // The service owns the observer and so its callbacks; a strong pointer in them would form a
  // cycle that keeps the service alive until dispose resets the observer.
  std::weak_ptr<AppLifecycleService> weak = weak_from_this();
  observer_ = std::make_unique<AppLifecycleObserver>(AppLifecycleObserver::Callbacks{
      .onResumed = [weak] { if (auto s = weak.lock()) s->handleResumed(); },
      .onPaused = [weak] { if (auto s = weak.lock()) s->handlePaused(); },
      .onDetached = [weak] { if (auto s = weak.lock()) s->handleDetached(); },
      .onMemoryPressure = [weak] { if (auto s = weak.lock()) s->handleMemoryPressure(); },
  });
  // The result is not checked: without a view the session still starts and is logged, but no
  // lifecycle signals arrive.
  observer_->attach(deps_.binding);
  const auto now = eventClockNow();
  sessionStartTime_ = now;
  foregroundStartTime_ = now;
  if (deps_.prefs) deps_.prefs->incrementAppLaunchCount().ignore();
  log(AppLifecycleEvents::appStart(*sessionStartTime_));
}

void AppLifecycleService::handlePaused() {
  // A memory-pressure report still waiting is given up when the app leaves the foreground.
  memoryPressureTimer_.cancel();
  memoryPressureTimer_ = Timer();
  if (foregroundStartTime_) {
    log(AppLifecycleEvents::backgrounded(secondsSince(*foregroundStartTime_)));
    wasBackgrounded_ = true;
  }
  // A pending timer of an earlier pause (paused twice without a resume) is cancelled, so that it
  // cannot end the session while the app is back in the foreground.
  backgroundTimer_.cancel();
  std::weak_ptr<AppLifecycleService> weak = weak_from_this();
  backgroundTimer_ = Timer::run(backgroundSessionTimeout, [weak] {
    if (auto s = weak.lock()) s->handleLongBackgroundSession();
  });
}

void AppLifecycleService::handleLongBackgroundSession() {
  // The timer can fire after the state has changed, so the session is checked again here.
  if (!sessionStartTime_ || !initialized_) return;
  log(AppLifecycleEvents::sessionEnd(secondsSince(*sessionStartTime_), "background_timeout"));
  flush();
}

void AppLifecycleService::handleResumed() {
  if (wasBackgrounded_) log(AppLifecycleEvents::resumed());
  foregroundStartTime_ = eventClockNow();
  // Coming back before the timeout keeps the session going.
  backgroundTimer_.cancel();
  if (deps_.hooks.checkWidgetInstallation) deps_.hooks.checkWidgetInstallation().ignore();
}

void AppLifecycleService::handleDetached() {
  if (!sessionStartTime_) return;
  log(AppLifecycleEvents::sessionEnd(secondsSince(*sessionStartTime_), "app_close"));
  flush();
}

void AppLifecycleService::handleMemoryPressure() {
  // The figures are read before the cache is cleared; afterwards they would describe an emptied
  // cache.
  const ImageCacheStats stats = deps_.hooks.readImageCache ? deps_.hooks.readImageCache() : ImageCacheStats{};
  if (deps_.hooks.clearImageCache) deps_.hooks.clearImageCache();
  // The cache is cleared on each signal, but the report is debounced: a new signal replaces the
  // waiting report and its figures.
  memoryPressureTimer_.cancel();
  std::weak_ptr<AppLifecycleService> weak = weak_from_this();
  memoryPressureTimer_ = Timer::run(memoryPressureDebounce, [weak, stats] {
    auto s = weak.lock();
    if (!s) return;
    // Work is checked when the timer fires, not when the signal came. A missing hook counts as no
    // work, and nothing is logged.
    if (!s->deps_.hooks.hasActiveWork || !s->deps_.hooks.hasActiveWork()) return;
    const double session = s->sessionStartTime_ ? s->secondsSince(*s->sessionStartTime_) : 0.0;
    s->log(AppLifecycleEvents::memoryPressure(s->wasBackgrounded_, session, stats.count, stats.sizeBytes));
    s->flush();
  });
}

void AppLifecycleService::dispose() {
  if (!initialized_) return;
  // Detached first, so that no signal reaches a service that is shutting down.
  if (observer_) observer_->detach();
  observer_.reset();
  backgroundTimer_.cancel();
  memoryPressureTimer_.cancel();
  if (sessionStartTime_) {
    log(AppLifecycleEvents::sessionEnd(secondsSince(*sessionStartTime_), "dispose"));
    flush();
  }
  // Makes a second dispose do nothing and lets initialize start a new session.
  initialized_ = false;
}

// The app binds these hooks; a container without that binding fails here.
const Provider<AppLifecycleHooks> appLifecycleHooksProvider(
    [](Ref&) -> AppLifecycleHooks { throw std::logic_error("appLifecycleHooksProvider has no binding in this container"); }, {.name = "appLifecycleHooksProvider"});

std::shared_ptr<AppLifecycleService> AppLifecycleServiceNotifier::build() {
  Ref& r = ref();
  AppLifecycleService::Dependencies deps;
  deps.loggingService = r.watch(loggingServiceProvider);
  deps.prefs = r.watch(sharedPrefsServiceProvider);
  deps.hooks = r.watch(appLifecycleHooksProvider);
  auto service = AppLifecycleService::create(std::move(deps));
  service->initialize();
  // The captured pointer keeps the service alive until the provider is disposed, so the closing
  // session event can still be logged.
  r.onDispose([service] { service->dispose(); });
  return service;
}

const NotifierProvider<AppLifecycleServiceNotifier> appLifecycleServiceNotifierProvider(
    {.name = "appLifecycleServiceNotifierProvider"});

}  // namespace tess::app

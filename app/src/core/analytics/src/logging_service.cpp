/*
 * Enriches analytics events with shared parameters and hands them to a list of loggers. Events and
 * user properties that arrive before initialize has finished wait in pending lists; initialize
 * loads the device facts, builds the loggers and then replays those lists through the same public
 * methods. Each logger is called under a guard, so a failure in one does not keep an event from
 * the others. The session id and the last activity time are shared between logEvent and the
 * lifecycle callbacks, which renew the session after a long absence and flush on pause and detach.
 */
#include "tess/app/core/analytics/logging_service.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "tess/app/core/analytics/analytics_clients.hpp"
#include "tess/app/core/analytics/analytics_sinks.hpp"
#include "tess/app/core/analytics/app_lifecycle_observer.hpp"
#include "tess/app/core/analytics/appsflyer_service.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/auth_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

using nlohmann::ordered_json;

namespace {

void printFailure(const char* prefix, std::exception_ptr error) { devLog(std::string(prefix) + errorText(error)); }

// Starts `work` inside its own guard: a synchronous throw and a failed future are both printed
// with `prefix`; neither reaches the caller.
template <class F>
void startGuarded(const char* prefix, F&& work) {
  try {
    Future<void> started = work();
    started.catchError([prefix](std::exception_ptr e) { printFailure(prefix, e); }).ignore();
  } catch (...) {
    printFailure(prefix, std::current_exception());
  }
}

}  // namespace

const std::vector<std::string_view>& diagnosticEventNames() {
  // The views point to string literals, so they stay valid for the whole run. A name added here
  // makes that event subject to sampling in logEvent.
  static const std::vector<std::string_view> names = {
      "app_initialization_time",       "posthog_feature_flags_loaded",     "posthog_feature_flags_status",
      "share_to_app_initialize_called", "share_to_app_listener_started",   "documents_inventory",
      "documents_orphan_sweep_completed", "onboarding_name_provider_initialized", "user_id_set",
      "splash_to_home_time",           "screen_time_spent",
  };
  return names;
}

bool isDiagnosticEvent(std::string_view name) {
  const auto& names = diagnosticEventNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool shouldSampleOutDiagnostic(std::string_view name, int rate, double randomValue) {
  if (!isDiagnosticEvent(name)) return false;
  const int clamped = std::clamp(rate, 0, 100);
  return randomValue >= static_cast<double>(clamped) / 100.0;
}

// ---- BreadcrumbBuffer ----

BreadcrumbBuffer& BreadcrumbBuffer::instance() {
  static BreadcrumbBuffer buffer;
  return buffer;
}

// Room is made before the push, so the oldest names leave first. The buffer is shared by the whole
// process: LoggingService fills it and PostHogService attaches it to exception events.
void BreadcrumbBuffer::add(std::string_view name) {
  while (entries_.size() >= capacity) entries_.pop_front();
  ordered_json entry = ordered_json::object();
  entry["name"] = std::string(name);
  entry["ts"] = formatUtcTimestamp(Clock::current().nowUtc());
  entries_.push_back(std::move(entry));
}

// Returns a copy that callers can move into a payload without changing the buffer; with no entries
// it is an empty array, not null.
ordered_json BreadcrumbBuffer::snapshot() const {
  ordered_json list = ordered_json::array();
  for (const auto& entry : entries_) list.push_back(entry);
  return list;
}

// ---- LoggingService ----

std::shared_ptr<LoggingService> LoggingService::create(Dependencies dependencies) {
  std::shared_ptr<LoggingService> service(new LoggingService(std::move(dependencies)));
  // The service owns the observer and the observer owns these callbacks, so a strong pointer in
  // them would form a cycle and the service would never be destroyed. A callback that fires after
  // its end does nothing.
  std::weak_ptr<LoggingService> weak = service;
  service->lifecycleObserver_ = std::make_unique<AppLifecycleObserver>(AppLifecycleObserver::Callbacks{
      .onResumed = [weak] { if (auto s = weak.lock()) s->handleResumed(); },
      .onPaused = [weak] { if (auto s = weak.lock()) s->handlePaused(); },
      .onDetached = [weak] { if (auto s = weak.lock()) s->handleDetached(); },
      .onMemoryPressure = {},
  });
  service->lifecycleObserver_->attach(service->deps_.binding);
  return service;
}

LoggingService::LoggingService(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // One value is drawn per service, not per event, so diagnostic events are kept or dropped
  // together. With 0.3 and a steady rate of 50, all of them pass.
  if (deps_.randomSampleValue) {
    randomSampleValue_ = *deps_.randomSampleValue;
  } else {
    std::random_device device;
    std::mt19937_64 engine(device());
    randomSampleValue_ = std::uniform_real_distribution<double>(0.0, 1.0)(engine);
  }
  lastActivityTime_ = Clock::current().nowLocal();
  startSession();
}

LoggingService::~LoggingService() = default;

void LoggingService::startSession() {
  sessionId_ = Uuid::v4();
  lastActivityTime_ = Clock::current().nowLocal();
}

std::vector<std::shared_ptr<BaseLogger>> LoggingService::defaultLoggers() const {
  return {
      std::make_shared<FirebaseAnalyticsLogger>(deps_.firebaseAnalytics),
      std::make_shared<AppsflyerLogger>(deps_.appsflyerService),
      std::make_shared<PostHogLogger>(deps_.postHogService),
      std::make_shared<OrviEventLogger>(deps_.orviEventService),
  };
}

Future<void> LoggingService::initialize() {
  // Holds the service until the coroutine ends, even if the caller lets go of it while the device
  // facts load.
  auto self = shared_from_this();
  if (self->initialized_) co_return;
  // The facts come first because replayed events are enriched with them. If this throws,
  // initialized_ stays false and the pending lists remain for a later call.
  if (self->deps_.deviceInfoService) co_await self->deps_.deviceInfoService->initialize();
  if (self->initialized_) co_return;  // a call that overlapped this one finished first

  self->loggers_ = self->deps_.makeLoggers ? self->deps_.makeLoggers() : self->defaultLoggers();
  // Must be set before the replay; otherwise logEvent and the two property methods would put
  // everything back into the pending lists.
  self->initialized_ = true;

  // Each list is moved to a local before its loop, so the loop does not walk a member that other
  // calls can change.
  auto events = std::move(self->pendingEvents_);
  self->pendingEvents_.clear();
  for (const auto& event : events) self->logEvent(event).ignore();
  auto properties = std::move(self->pendingUserProperties_);
  self->pendingUserProperties_.clear();
  for (auto& map : properties) self->setUserProperties(std::move(map)).ignore();
  auto propertiesOnce = std::move(self->pendingUserPropertiesOnce_);
  self->pendingUserPropertiesOnce_.clear();
  for (auto& map : propertiesOnce) self->setUserPropertiesOnce(std::move(map)).ignore();
}

Future<void> LoggingService::logEvent(const LoggingEvent& event) {
  try {
    // The breadcrumb is recorded before queueing and sampling, so exception reports can show
    // events that were held back or sampled out.
    BreadcrumbBuffer::instance().add(event.name());

    // Without loggers the event is copied into a bounded queue. When that is full the oldest
    // events give way, so the latest ones before start-up survive.
    if (!initialized_) {
      while (pendingEvents_.size() >= maxPendingEvents) pendingEvents_.pop_front();
      pendingEvents_.push_back(event);
      return Future<void>::value();
    }

    if (isDiagnosticEvent(event.name())) {
      // The rate is read for each diagnostic event, so a changed flag takes effect without a new
      // service. A sampled-out event returns before lastActivityTime_ is updated.
      const int rate = deps_.readSampleRate ? deps_.readSampleRate() : defaultSampleRate;
      if (shouldSampleOutDiagnostic(event.name(), rate, randomSampleValue_)) return Future<void>::value();
    }

    lastActivityTime_ = Clock::current().nowLocal();
    const LoggingEvent enriched(event.name(), enrichParameters(event.parameters()));

    for (const auto& logger : loggers_) {
      startGuarded("Failed to log event to logger: ", [&] { return logger->logEvent(enriched); });
    }
    return Future<void>::value();
  } catch (...) {
    // An exception while preparing the event reaches the caller through the future, so logEvent
    // itself does not throw it.
    return Future<void>::error(std::current_exception());
  }
}

// Later writes replace earlier ones: a standard parameter overrides an event parameter of the same
// name, and session_id overrides both. Missing PostHog and AppsFlyer ids are sent as empty
// strings, whereas a missing user id or country adds no key.
ordered_json LoggingService::enrichParameters(const ordered_json* parameters) const {
  ordered_json result = ordered_json::object();
  if (parameters && parameters->is_object()) {
    for (auto it = parameters->begin(); it != parameters->end(); ++it) result[it.key()] = it.value();
  }
  if (deps_.deviceInfoService) {
    const ordered_json standard = deps_.deviceInfoService->standardParameters();
    for (auto it = standard.begin(); it != standard.end(); ++it) result[it.key()] = it.value();
  }
  result["session_id"] = sessionId_;
  if (userId_) result["user_id"] = *userId_;
  std::optional<std::string> distinctId = deps_.postHogService ? deps_.postHogService->distinctId() : std::nullopt;
  result["posthog_distinct_id"] = distinctId.value_or("");
  std::optional<std::string> appsflyerId =
      deps_.appsflyerService ? deps_.appsflyerService->appsflyerId() : std::nullopt;
  result["appsflyer_id"] = appsflyerId.value_or("");
  if (const auto& country = IpBasedCountryCode::instance().cachedCountryCode()) {
    result["ip_based_country_code"] = *country;
  }
  return result;
}

void LoggingService::setUserId(std::optional<std::string> userId) {
  devLog("Setting user id for logging service: " + userId.value_or("null"));
  // Stored before the event below is logged, so that event already carries the new user_id. A null
  // id clears the stored one and returns without an event.
  userId_ = userId;
  if (!userId) return;
  logEvent(AuthEvents::userIdSet(*userId))
      .catchError([](std::exception_ptr e) { printFailure("Failed to log event to logger: ", e); })
      .ignore();
  if (deps_.firebaseAnalytics) FirebaseAnalyticsLogger::setUserId(*deps_.firebaseAnalytics, userId);
}

Future<void> LoggingService::setUserProperties(ordered_json properties) {
  // Each map is kept as its own entry, so the replay applies them in call order and a later map
  // can override an earlier one.
  if (!initialized_) {
    pendingUserProperties_.push_back(std::move(properties));
    return Future<void>::value();
  }
  for (const auto& logger : loggers_) {
    // Only loggers that also implement UserPropertiesLogger accept properties; for the rest the
    // cast gives null and they are skipped.
    auto* keeper = dynamic_cast<UserPropertiesLogger*>(logger.get());
    if (!keeper) continue;
    startGuarded("Failed to set user properties to logger: ", [&] { return keeper->setUserProperties(properties); });
  }
  return Future<void>::value();
}

Future<void> LoggingService::setUserPropertiesOnce(ordered_json properties) {
  if (!initialized_) {
    pendingUserPropertiesOnce_.push_back(std::move(properties));
    return Future<void>::value();
  }
  for (const auto& logger : loggers_) {
    auto* keeper = dynamic_cast<UserPropertiesLogger*>(logger.get());
    if (!keeper) continue;
    startGuarded("Failed to set user properties once to logger: ",
                 [&] { return keeper->setUserPropertiesOnce(properties); });
  }
  return Future<void>::value();
}

Future<void> LoggingService::flush() {
  if (!initialized_) co_return;
  // Once the first flush is awaited the loop uses just this copy and no member, and the copy keeps
  // the loggers alive. They are flushed in turn, and one that fails is printed and passed over.
  auto loggers = loggers_;  // the list never changes after initialisation
  for (const auto& logger : loggers) {
    try {
      co_await logger->flush();
    } catch (...) {
      printFailure("Failed to flush logger: ", std::current_exception());
    }
  }
}

void LoggingService::dispose() {
  if (lifecycleObserver_) lifecycleObserver_->detach();
}

void LoggingService::handleResumed() {
  const auto now = Clock::current().nowLocal();
  // The cast drops part minutes, so with a limit of 30, for example, 29 min 59 s counts as 29 and
  // the session goes on. The old activity time must be compared before it is overwritten below.
  if (std::chrono::duration_cast<std::chrono::minutes>(now - lastActivityTime_) >= sessionRenewalAfter) {
    sessionId_ = Uuid::v4();
  }
  lastActivityTime_ = now;
}

void LoggingService::handlePaused() {
  // The moment of pausing becomes the starting point from which handleResumed measures the
  // absence.
  lastActivityTime_ = Clock::current().nowLocal();
  flush().ignore();
}

void LoggingService::handleDetached() { flush().ignore(); }

// ---- provider ----

const Provider<std::shared_ptr<LoggingService>> loggingServiceProvider(
    [](Ref& ref) {
      LoggingService::Dependencies deps;
      deps.deviceInfoService = ref.read(deviceInfoServiceProvider);
      deps.appsflyerService = ref.read(appsflyerServiceProvider);
      deps.postHogService = ref.read(postHogServiceProvider);
      deps.orviEventService = ref.read(orviEventServiceProvider);
      deps.firebaseAnalytics = ref.read(firebaseAnalyticsClientProvider);
      deps.readSampleRate = [ref]() mutable {
        // Brings the 64-bit flag value into a range that fits an int before the cast;
        // shouldSampleOutDiagnostic then narrows it to 0 to 100.
        return static_cast<int>(std::clamp<std::int64_t>(readFlag(ref, AppFlags::initTelemetrySampleRate), -1000, 1000));
      };
      auto service = LoggingService::create(std::move(deps));

      const auto& user = ref.read(analyticsUserProvider);
      // Applies the user known at this moment; the listener below passes on later changes,
      // including sign-out as a null id.
      if (user) service->setUserId(user->uid);
      // The listener and the dispose hook hold weak references, so neither prolongs the life of
      // the service.
      std::weak_ptr<LoggingService> weak = service;
      ref.listen(analyticsUserProvider,
                 [weak](const std::optional<AnalyticsUser>*, const std::optional<AnalyticsUser>& next) {
                   auto s = weak.lock();
                   if (!s) return;
                   s->setUserId(next ? std::optional<std::string>(next->uid) : std::nullopt);
                 });
      ref.onDispose([weak] {
        if (auto s = weak.lock()) s->dispose();
      });
      return service;
    },
    {.name = "loggingServiceProvider"});

}  // namespace tess::app

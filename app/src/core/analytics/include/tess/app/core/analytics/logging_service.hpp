#pragma once
// The analytics pipeline: every event of the app goes through LoggingService, which keeps a
// trail of recent event names, holds events back until start-up has initialised it, samples
// the diagnostic events, adds the common parameters and hands each event to the sinks.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
class Analytics;
}
namespace tess::ui {
class RenderView;
}

namespace tess::app {

class DeviceInfoService;
class AppsflyerService;
class PostHogService;
class OrviEventService;
class BaseLogger;
class AppLifecycleObserver;

// The diagnostic events: they reach the sinks only in sampled runs.
const std::vector<std::string_view>& diagnosticEventNames();
bool isDiagnosticEvent(std::string_view name);

// True when a diagnostic event is to be dropped: the rate (percent, clamped to 0..100) keeps the
// event when randomValue < rate / 100. Names that are not diagnostic are never dropped.
bool shouldSampleOutDiagnostic(std::string_view name, int rate, double randomValue);

// The names and UTC times of the latest analytics events, for crash context. Process-wide.
class BreadcrumbBuffer {
 public:
  static constexpr std::size_t capacity = 30;

  static BreadcrumbBuffer& instance();

  // Appends {"name", "ts"} with the current UTC time; the oldest entry goes first when full.
  void add(std::string_view name);
  // A copy of the entries, oldest first: a JSON list of {"name": ..., "ts": "...Z"}.
  nlohmann::ordered_json snapshot() const;
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::deque<nlohmann::ordered_json> entries_;
};

class LoggingService : public std::enable_shared_from_this<LoggingService> {
 public:
  static constexpr std::size_t maxPendingEvents = 50;
  static constexpr std::chrono::minutes sessionRenewalAfter{120};
  static constexpr int defaultSampleRate = 10;

  struct Dependencies {
    std::shared_ptr<DeviceInfoService> deviceInfoService;
    std::shared_ptr<AppsflyerService> appsflyerService;   // may be null: "appsflyer_id" stays ""
    std::shared_ptr<PostHogService> postHogService;       // may be null: "posthog_distinct_id" stays ""
    std::shared_ptr<OrviEventService> orviEventService;
    std::shared_ptr<cloud::Analytics> firebaseAnalytics;
    // The diagnostic sample rate in percent, read for every diagnostic event (default 10).
    std::function<int()> readSampleRate;
    // The per-run sample value in [0, 1); drawn uniformly when not given.
    std::optional<double> randomSampleValue;
    // The sinks in delivery order; by default the Firebase Analytics, AppsFlyer, PostHog and
    // event-logger sinks over the clients above.
    std::function<std::vector<std::shared_ptr<BaseLogger>>()> makeLoggers;
    // Where the pipeline's lifecycle observer is registered; the thread's current view when
    // null (no registration when there is none).
    ui::RenderView* binding = nullptr;
  };

  static std::shared_ptr<LoggingService> create(Dependencies dependencies);
  ~LoggingService();
  LoggingService(const LoggingService&) = delete;
  LoggingService& operator=(const LoggingService&) = delete;

  // Reads the device facts, adds the sinks and replays what was held back. Fails (and stays
  // uninitialised) when the device facts cannot be read. A second call does nothing.
  Future<void> initialize();

  // Completes once the event has been handed to the sinks, held back or dropped; fails only when
  // the enrichment or the flag read failed. Callers that do not wait call .ignore().
  Future<void> logEvent(const LoggingEvent& event);

  // The event's parameters (null: none) followed by the standard device parameters, then
  // "session_id", "user_id" (when known), "posthog_distinct_id", "appsflyer_id" and
  // "ip_based_country_code" (when already looked up). Existing keys keep their position.
  nlohmann::ordered_json enrichParameters(const nlohmann::ordered_json* parameters) const;

  // The signed-in user (none when signed out). An id logs "user_id_set" and sets the Firebase
  // Analytics user id.
  void setUserId(std::optional<std::string> userId);

  Future<void> setUserProperties(nlohmann::ordered_json properties);
  Future<void> setUserPropertiesOnce(nlohmann::ordered_json properties);

  // Asks every sink, one after another, to send what it holds. Nothing before initialisation.
  Future<void> flush();

  // Unregisters the lifecycle observer.
  void dispose();

  bool isInitialized() const { return initialized_; }
  const std::string& sessionId() const { return sessionId_; }
  const std::optional<std::string>& userId() const { return userId_; }
  std::size_t pendingEventCount() const { return pendingEvents_.size(); }
  double randomSampleValue() const { return randomSampleValue_; }
  const std::vector<std::shared_ptr<BaseLogger>>& loggers() const { return loggers_; }

  // The lifecycle handlers (the observer calls them; tests may too).
  void handleResumed();
  void handlePaused();
  void handleDetached();

 private:
  explicit LoggingService(Dependencies dependencies);
  void startSession();
  std::vector<std::shared_ptr<BaseLogger>> defaultLoggers() const;

  Dependencies deps_;
  double randomSampleValue_ = 0.0;
  std::optional<std::string> userId_;
  std::unique_ptr<AppLifecycleObserver> lifecycleObserver_;
  std::vector<std::shared_ptr<BaseLogger>> loggers_;
  std::deque<LoggingEvent> pendingEvents_;
  std::deque<nlohmann::ordered_json> pendingUserProperties_;
  std::deque<nlohmann::ordered_json> pendingUserPropertiesOnce_;
  std::string sessionId_;
  std::chrono::system_clock::time_point lastActivityTime_;
  bool initialized_ = false;
};

// The one pipeline of the app, kept for the app's life. It follows the signed-in user
// (analyticsUserProvider) with setUserId.
extern const Provider<std::shared_ptr<LoggingService>> loggingServiceProvider;

}  // namespace tess::app

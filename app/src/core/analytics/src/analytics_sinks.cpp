/*
 * Passes app events and user properties on to Firebase Analytics, AppsFlyer, PostHog and the event
 * service, through one adapter for each. An adapter first drops, renames or reshapes what its
 * target should not get as it is. Failures of the Firebase, PostHog and event-service targets end
 * as a line in the dev log, so analytics trouble does not reach the code that logged the event;
 * the AppsFlyer adapter leaves that to its service.
 */
#include "tess/app/core/analytics/analytics_sinks.hpp"

#include <algorithm>
#include <array>

#include "tess/app/core/analytics/appsflyer_service.hpp"
#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

using nlohmann::ordered_json;

namespace {

// Matched by exact name, for Firebase only; PostHog has its own list below. The array size must
// follow the list: a name too many does not compile, and one too few leaves an empty entry that
// would match an event with an empty name.
constexpr std::array<std::string_view, 22> kFirebaseSkipped = {
    "note_upload_progress",
    "memory_pressure_warning",
    "screen_time_spent",
    "onboarding_page_viewed",
    "onboarding_lifecycle",
    "app_backgrounded",
    "app_resumed",
    "app_initialization_time",
    "share_to_app_initialize_called",
    "onboarding_name_provider_initialized",
    "share_to_app_listener_started",
    "get_all_integrations_success",
    "splash_to_home_time",
    "home_page_app_load",
    "recording_audio_quality",
    "recording_segment_saved",
    "recording_wakelock_released",
    "note_uploading_audio",
    "recording_low_battery_warning",
    "recording_low_battery_critical",
    "sample_note_create_first_note_cta_exposed",
    "sample_note_create_first_note_cta_tapped",
};

// Dropped for PostHog whatever their parameters are, unlike "onboarding_lifecycle", which is
// judged by its type.
constexpr std::array<std::string_view, 5> kPostHogRetired = {
    "recording_merge_finalized", "home_empty_state_viewed", "feature_intro_shown", "feature_intro_dismissed",
    "onboarding_name_provider_initialized",
};

// The "lifecycle_type" values that still let an "onboarding_lifecycle" event through to PostHog;
// the comparison is case-sensitive.
constexpr std::array<std::string_view, 4> kKeptOnboardingLifecycleTypes = {
    "error", "fallbackTriggered", "webViewProcessRetry", "webViewProcessRecovered"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

void print(const char* prefix, std::exception_ptr error) { devLog(std::string(prefix) + errorText(error)); }

}  // namespace

// ---- Firebase Analytics ----

FirebaseAnalyticsLogger::FirebaseAnalyticsLogger(std::shared_ptr<cloud::Analytics> analytics)
    : analytics_(std::move(analytics)) {}

bool FirebaseAnalyticsLogger::isSkipped(std::string_view eventName) { return contains(kFirebaseSkipped, eventName); }

// Firebase event parameters are texts or numbers, so booleans are sent as text: {"first": true,
// "count": 3} becomes {"first": "true", "count": 3}. Only the top level is converted; a boolean
// inside a nested value stays as it is.
ordered_json FirebaseAnalyticsLogger::convertParameters(const ordered_json& parameters) {
  ordered_json converted = ordered_json::object();
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    if (it.value().is_boolean()) {
      converted[it.key()] = it.value().get<bool>() ? "true" : "false";
    } else {
      converted[it.key()] = it.value();
    }
  }
  return converted;
}

Future<void> FirebaseAnalyticsLogger::logEvent(const LoggingEvent& event) {
  if (isSkipped(event.name())) co_return;
  // The coroutine may outlive both the event and this logger, so everything used after the
  // suspension is copied into its frame first.
  auto analytics = analytics_;
  const std::string name = event.name();
  // An event without parameters stays without them (null).
  const ordered_json parameters = event.parameters() ? convertParameters(*event.parameters()) : ordered_json();
  try {
    // Thrown inside the try so that a missing client takes the same path as a failed call: one log
    // line, and a future that completes normally.
    if (!analytics) throw std::logic_error("Firebase Analytics is not available");
    co_await analytics->logEvent(name, parameters);
  } catch (...) {
    print("FirebaseAnalyticsLogger error: ", std::current_exception());
  }
}

Future<void> FirebaseAnalyticsLogger::setUserProperties(const ordered_json& properties) {
  auto analytics = analytics_;
  const ordered_json copy = properties;
  try {
    if (!analytics) throw std::logic_error("Firebase Analytics is not available");
    // Properties go out one after another, each awaited; the first failure ends the loop, and the
    // properties after it are not sent.
    for (auto it = copy.begin(); it != copy.end(); ++it) {
      co_await analytics->setUserProperty(it.key(), eventValueText(it.value()));
    }
  } catch (...) {
    print("FirebaseAnalyticsLogger setUserProperties error: ", std::current_exception());
  }
}

// Starts the call without waiting for it. The catch covers a call that throws at once, and
// catchError covers a future that fails later.
void FirebaseAnalyticsLogger::setUserId(cloud::Analytics& analytics, const std::optional<std::string>& userId) {
  try {
    analytics.setUserId(userId)
        .catchError([](std::exception_ptr e) { print("FirebaseAnalyticsLogger setUserId error: ", e); })
        .ignore();
  } catch (...) {
    print("FirebaseAnalyticsLogger setUserId error: ", std::current_exception());
  }
}

// ---- AppsFlyer ----

AppsflyerLogger::AppsflyerLogger(std::shared_ptr<AppsflyerService> service) : service_(std::move(service)) {}

// "af_login" is AppsFlyer's predefined login event. Names without a mapping pass through
// unchanged.
std::string AppsflyerLogger::mapEventName(const std::string& name) {
  if (name == "create_note_succeeded") return "output_completed";
  if (name == "auth_sign_in") return "af_login";
  return name;
}

Future<void> AppsflyerLogger::logEvent(const LoggingEvent& event) {
  if (!service_) return Future<void>::value();
  // Only the name is sent: the event's own parameters are replaced by an empty object. No try is
  // needed around the send, because the service catches and records a failed one itself.
  return service_->logEvent(mapEventName(event.name()), ordered_json::object());
}

// ---- PostHog ----

PostHogLogger::PostHogLogger(std::shared_ptr<PostHogService> service) : service_(std::move(service)) {}

bool PostHogLogger::isRetiredFromPostHog(const LoggingEvent& event) {
  if (contains(kPostHogRetired, event.name())) return true;
  if (event.name() != "onboarding_lifecycle") return false;
  const ordered_json* parameters = event.parameters();
  // An "onboarding_lifecycle" event must prove that it is worth keeping: without parameters,
  // without a type or with a type that is not text, it is dropped. With "error" as its type the
  // last line yields false and the event is sent. The is_string check also guards the get, which
  // throws on another type.
  if (!parameters) return true;
  auto it = parameters->find("lifecycle_type");
  if (it == parameters->end() || !it->is_string()) return true;
  return !contains(kKeptOnboardingLifecycleTypes, it->get<std::string>());
}

Future<void> PostHogLogger::logEvent(const LoggingEvent& event) {
  try {
    if (isRetiredFromPostHog(event)) return Future<void>::value();
    if (!service_) throw std::logic_error("PostHog is not available");
    // Started, not awaited: a failure of the capture itself is the service's to handle.
    service_->capture(event.name(), event.parametersOrEmpty()).ignore();
  } catch (...) {
    print("PostHogLogger error: ", std::current_exception());
  }
  // Already complete while the capture may still be running, so a caller that awaits this learns
  // nothing about delivery.
  return Future<void>::value();
}

// Unlike logEvent, this waits for the service, so the future completes once the service is done
// with the properties or its failure has been logged.
Future<void> PostHogLogger::setUserProperties(const ordered_json& properties) {
  auto service = service_;
  const ordered_json copy = properties;
  try {
    if (!service) throw std::logic_error("PostHog is not available");
    co_await service->setUserProperties(copy);
  } catch (...) {
    print("PostHogLogger setUserProperties error: ", std::current_exception());
  }
}

Future<void> PostHogLogger::setUserPropertiesOnce(const ordered_json& properties) {
  auto service = service_;
  const ordered_json copy = properties;
  try {
    if (!service) throw std::logic_error("PostHog is not available");
    co_await service->setUserPropertiesOnce(copy);
  } catch (...) {
    print("PostHogLogger setUserPropertiesOnce error: ", std::current_exception());
  }
}

Future<void> PostHogLogger::flush() {
  auto service = service_;
  try {
    if (!service) throw std::logic_error("PostHog is not available");
    co_await service->flush();
  } catch (...) {
    print("PostHogLogger flush error: ", std::current_exception());
  }
}

// ---- event logger ----

OrviEventLogger::OrviEventLogger(std::shared_ptr<OrviEventService> service) : service_(std::move(service)) {}

// The service takes the event in a plain call, so the completed future means that it was handed
// over; flush is the call that waits for the service.
Future<void> OrviEventLogger::logEvent(const LoggingEvent& event) {
  try {
    if (!service_) throw std::logic_error("The event logger is not available");
    service_->logEvent(event);
  } catch (...) {
    print("OrviEventLogger error: ", std::current_exception());
  }
  return Future<void>::value();
}

// The local copy of the pointer keeps the service alive across the await, even if this logger is
// destroyed meanwhile.
Future<void> OrviEventLogger::flush() {
  auto service = service_;
  try {
    if (!service) throw std::logic_error("The event logger is not available");
    co_await service->flush();
  } catch (...) {
    print("OrviEventLogger flush error: ", std::current_exception());
  }
}

}  // namespace tess::app

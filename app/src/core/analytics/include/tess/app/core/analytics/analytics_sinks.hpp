#pragma once
// The sinks of the analytics pipeline: each takes the enriched events to one outside service
// and decides for itself what it passes on and in what form.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"

namespace tess::cloud {
class Analytics;
}

namespace tess::app {

class LoggingEvent;
class AppsflyerService;
class PostHogService;
class OrviEventService;

class BaseLogger {
 public:
  virtual ~BaseLogger() = default;
  virtual Future<void> logEvent(const LoggingEvent& event) = 0;
  virtual Future<void> flush() { return Future<void>::value(); }
};

// A sink that also keeps properties of the user.
class UserPropertiesLogger {
 public:
  virtual ~UserPropertiesLogger() = default;
  virtual Future<void> setUserProperties(const nlohmann::ordered_json& properties) = 0;
  virtual Future<void> setUserPropertiesOnce(const nlohmann::ordered_json& /*properties*/) {
    return Future<void>::value();
  }
};

// Leaves out the events of its skip set and sends booleans as "true"/"false".
class FirebaseAnalyticsLogger final : public BaseLogger, public UserPropertiesLogger {
 public:
  explicit FirebaseAnalyticsLogger(std::shared_ptr<cloud::Analytics> analytics);
  Future<void> logEvent(const LoggingEvent& event) override;
  // One property at a time in map order; the first failure ends the loop.
  Future<void> setUserProperties(const nlohmann::ordered_json& properties) override;

  // Sets the user id of the Firebase Analytics instance without waiting.
  static void setUserId(cloud::Analytics& analytics, const std::optional<std::string>& userId);
  static bool isSkipped(std::string_view eventName);
  // Booleans become text; everything else and the key order stay.
  static nlohmann::ordered_json convertParameters(const nlohmann::ordered_json& parameters);

 private:
  std::shared_ptr<cloud::Analytics> analytics_;
};

// Every event by name only; two names map to the attribution service's own.
class AppsflyerLogger final : public BaseLogger {
 public:
  explicit AppsflyerLogger(std::shared_ptr<AppsflyerService> service);
  Future<void> logEvent(const LoggingEvent& event) override;
  static std::string mapEventName(const std::string& name);

 private:
  std::shared_ptr<AppsflyerService> service_;
};

// Leaves out the retired events and most onboarding lifecycle events.
class PostHogLogger final : public BaseLogger, public UserPropertiesLogger {
 public:
  explicit PostHogLogger(std::shared_ptr<PostHogService> service);
  Future<void> logEvent(const LoggingEvent& event) override;
  Future<void> setUserProperties(const nlohmann::ordered_json& properties) override;
  Future<void> setUserPropertiesOnce(const nlohmann::ordered_json& properties) override;
  Future<void> flush() override;
  static bool isRetiredFromPostHog(const LoggingEvent& event);

 private:
  std::shared_ptr<PostHogService> service_;
};

// Queues every event for the event-logger client.
class OrviEventLogger final : public BaseLogger {
 public:
  explicit OrviEventLogger(std::shared_ptr<OrviEventService> service);
  Future<void> logEvent(const LoggingEvent& event) override;
  Future<void> flush() override;

 private:
  std::shared_ptr<OrviEventService> service_;
};

}  // namespace tess::app

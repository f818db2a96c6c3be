/*
 * Declares the analytics calls and an in-memory double that writes what it receives into public
 * fields for a test to read. The double updates those fields before it returns
 * Future<void>::value(), so a test can check them straight after the call. Switching collection
 * off blocks events only; the user id and properties still change.
 */
#pragma once
// Analytics: named events with parameters, user id and user properties.
#include "tess/runtime/future.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tess::cloud {

class Analytics {
 public:
  virtual ~Analytics() = default;
  virtual Future<void> logEvent(const std::string& name, const nlohmann::ordered_json& parameters) = 0;
  virtual Future<void> setUserId(const std::optional<std::string>& id) = 0;
  virtual Future<void> setUserProperty(const std::string& name, const std::optional<std::string>& value) = 0;
  virtual Future<void> setAnalyticsCollectionEnabled(bool enabled) = 0;
  virtual Future<void> resetAnalyticsData() = 0;
};

// Writes to "analytics.jsonl" in the data folder.
std::shared_ptr<Analytics> makeLocalAnalytics(const std::filesystem::path& dataDir);

class FakeAnalytics : public Analytics {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json parameters;
  };
  Future<void> logEvent(const std::string& name, const nlohmann::ordered_json& parameters) override {
    // An event logged while collection is off is dropped, not queued.
    if (enabled) events.push_back(Event{name, parameters});
    return Future<void>::value();
  }
  Future<void> setUserId(const std::optional<std::string>& id) override {
    userId = id;
    return Future<void>::value();
  }
  Future<void> setUserProperty(const std::string& name, const std::optional<std::string>& value) override {
    // A null value deletes the property, doing nothing if the name was not set; an empty string is
    // stored.
    if (value) userProperties[name] = *value; else userProperties.erase(name);
    return Future<void>::value();
  }
  Future<void> setAnalyticsCollectionEnabled(bool on) override {
    enabled = on;
    return Future<void>::value();
  }
  Future<void> resetAnalyticsData() override {
    // Earlier events and the collection switch survive a reset.
    ++resets;
    userId.reset();
    userProperties.clear();
    return Future<void>::value();
  }

  std::vector<Event> events;
  std::optional<std::string> userId;
  std::map<std::string, std::string> userProperties;
  bool enabled = true;
  int resets = 0;
};

}  // namespace tess::cloud

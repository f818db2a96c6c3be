/*
 * Declares what app code uses to record events, tie them to a person and read feature flags,
 * together with a test double that has public fields to steer and inspect it. Calls that record,
 * change the identity or load flags return a Future. The identity and flag getters return plain
 * values, so they cannot wait for a load: code that depends on a flag has to await
 * reloadFeatureFlags or listen to onFeatureFlags before it reads. In the double, the flags a test
 * prepares and the flags already loaded are separate objects.
 */
#pragma once
// Product analytics: events, identity and person properties, feature flags with payloads.
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tess::cloud {

class CloudApp;

class ProductAnalytics {
 public:
  virtual ~ProductAnalytics() = default;
  // ordered_json keeps the keys in the order they were inserted, whereas plain nlohmann::json
  // sorts them by name.
  virtual Future<void> capture(const std::string& event, const nlohmann::ordered_json& properties) = 0;
  virtual Future<void> screen(const std::string& name, const nlohmann::ordered_json& properties) = 0;
  virtual Future<void> identify(const std::string& distinctId, const nlohmann::ordered_json& userProperties,
                                const nlohmann::ordered_json& userPropertiesSetOnce) = 0;
  virtual Future<void> setPersonProperties(const nlohmann::ordered_json& set, const nlohmann::ordered_json& setOnce) = 0;
  virtual Future<void> alias(const std::string& alias) = 0;
  virtual Future<void> reset() = 0;
  virtual Future<void> registerProperty(const std::string& key, const nlohmann::json& value) = 0;
  virtual Future<void> unregisterProperty(const std::string& key) = 0;
  virtual Future<void> captureException(const std::string& type, const std::string& message,
                                        const nlohmann::ordered_json& properties) = 0;
  virtual Future<void> flush() = 0;
  virtual std::string distinctId() const = 0;

  // Flags: null when unknown. Values are booleans or variant names.
  virtual nlohmann::json getFeatureFlag(const std::string& key) const = 0;
  virtual nlohmann::json getFeatureFlagPayload(const std::string& key) const = 0;
  // Narrows a flag to yes or no, so a caller that must tell an unknown flag from one that is
  // switched off needs getFeatureFlag, where null and false differ.
  virtual bool isFeatureEnabled(const std::string& key) const = 0;
  virtual Future<void> reloadFeatureFlags() = 0;
  // Fires after every load of the flags.
  virtual Stream<nlohmann::json> onFeatureFlags() = 0;
};

// Events to "product_analytics.jsonl"; flags from the back end's flags file (GET /flags).
std::shared_ptr<ProductAnalytics> makeLocalProductAnalytics(CloudApp& app);

class FakeProductAnalytics : public ProductAnalytics {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json properties;
  };
  Future<void> capture(const std::string& event, const nlohmann::ordered_json& properties) override;
  Future<void> screen(const std::string& name, const nlohmann::ordered_json& properties) override;
  Future<void> identify(const std::string& distinctId, const nlohmann::ordered_json& userProperties,
                        const nlohmann::ordered_json& userPropertiesSetOnce) override;
  Future<void> setPersonProperties(const nlohmann::ordered_json& set, const nlohmann::ordered_json& setOnce) override;
  Future<void> alias(const std::string& alias) override;
  Future<void> reset() override;
  Future<void> registerProperty(const std::string& key, const nlohmann::json& value) override;
  Future<void> unregisterProperty(const std::string& key) override;
  Future<void> captureException(const std::string& type, const std::string& message,
                                const nlohmann::ordered_json& properties) override;
  Future<void> flush() override;
  std::string distinctId() const override { return distinctId_; }
  nlohmann::json getFeatureFlag(const std::string& key) const override;
  nlohmann::json getFeatureFlagPayload(const std::string& key) const override;
  bool isFeatureEnabled(const std::string& key) const override;
  Future<void> reloadFeatureFlags() override;
  Stream<nlohmann::json> onFeatureFlags() override { return flagsLoaded_.stream(); }

  // Test knobs: the flags that the next reload brings, and whether it fails.
  nlohmann::json remoteFlags = nlohmann::json::object();
  // Starts as an empty object, not null, because nlohmann's value() throws on a null document.
  nlohmann::json remotePayloads = nlohmann::json::object();
  bool failReload = false;
  std::vector<Event> events;
  // Separate from the properties stored in each Event, so a test can check the registered ones on
  // their own.
  nlohmann::json superProperties = nlohmann::json::object();
  int reloads = 0;

 private:
  std::string distinctId_ = "anonymous-fake";
  // Assigning remoteFlags does not touch this copy. A test therefore sets remoteFlags, awaits
  // reloadFeatureFlags and only then expects the getters to show the change.
  nlohmann::json flags_ = nlohmann::json::object();
  nlohmann::json payloads_ = nlohmann::json::object();
  StreamController<nlohmann::json> flagsLoaded_{true};
};

}  // namespace tess::cloud

#pragma once
// What the flag cache needs of the product-analytics service: flag values and payloads, a
// flush and a reload, and the exposure event.

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"

namespace tess::cloud {
class ProductAnalytics;
}

namespace tess::app {

class FlagAnalyticsService {
 public:
  virtual ~FlagAnalyticsService() = default;
  virtual bool isInitialized() const = 0;
  // The evaluated value of a flag (boolean or variant text), null when there is none.
  virtual Future<nlohmann::json> getFeatureFlag(const std::string& key) = 0;
  // The decoded payload of a flag's evaluation, null when there is none.
  virtual Future<nlohmann::json> getFeatureFlagPayload(const std::string& key) = 0;
  virtual Future<void> flush() = 0;
  virtual Future<void> reloadFeatureFlags() = 0;
  // Sends "$feature_flag_called" with "$feature_flag" = key and, unless value is null,
  // "$feature_flag_response" = value. Before initialisation the event is held and sent once the
  // service is initialised, so an early read does not lose its exposure.
  virtual Future<void> captureFeatureFlagCalled(const std::string& key, nlohmann::json value) = 0;
};

// The message of the state error raised by guarded operations before initialisation.
inline constexpr const char* kNotInitializedMessage = "PostHogService must be initialized before use";

// The flag side of the product-analytics client of the cloud layer.
class ProductAnalyticsFlagService final : public FlagAnalyticsService {
 public:
  explicit ProductAnalyticsFlagService(std::shared_ptr<cloud::ProductAnalytics> client);

  bool isInitialized() const override { return initialized_; }
  // Called once the client is set up: sends the exposure events held until now, in order.
  void markInitialized();

  Future<nlohmann::json> getFeatureFlag(const std::string& key) override;
  Future<nlohmann::json> getFeatureFlagPayload(const std::string& key) override;
  Future<void> flush() override;
  Future<void> reloadFeatureFlags() override;
  Future<void> captureFeatureFlagCalled(const std::string& key, nlohmann::json value) override;

  std::size_t heldExposureCount() const { return held_.size(); }

 private:
  void ensureInitialized() const;
  Future<void> sendExposure(const std::string& key, const nlohmann::json& value);

  std::shared_ptr<cloud::ProductAnalytics> client_;
  bool initialized_ = false;
  std::deque<std::pair<std::string, nlohmann::json>> held_;
};

}  // namespace tess::app

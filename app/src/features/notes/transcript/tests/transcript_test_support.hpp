#pragma once
// Feature flags for the transcript screens' tests: the named boolean flags on (or off), every
// other flag at its default.
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"

namespace tess::app {

class FakeFlags : public FlagAnalyticsService {
 public:
  explicit FakeFlags(std::set<std::string> onFlags = {}, std::set<std::string> offFlags = {})
      : on(std::move(onFlags)), off(std::move(offFlags)) {}
  bool isInitialized() const override { return true; }
  Future<nlohmann::json> getFeatureFlag(const std::string& key) override {
    if (off.count(key)) return Future<nlohmann::json>::value(nlohmann::json(false));
    return Future<nlohmann::json>::value(on.count(key) ? nlohmann::json(true) : nlohmann::json(nullptr));
  }
  Future<nlohmann::json> getFeatureFlagPayload(const std::string& key) override {
    if (key == FeatureFlagCache::canary().key())
      return Future<nlohmann::json>::value(nlohmann::json{{"pages", nlohmann::json::array()}});
    return Future<nlohmann::json>::value(nlohmann::json(nullptr));
  }
  Future<void> flush() override { return Future<void>::value(); }
  Future<void> reloadFeatureFlags() override { return Future<void>::value(); }
  Future<void> captureFeatureFlagCalled(const std::string&, nlohmann::json) override { return Future<void>::value(); }

  // Flags may be switched between pumps.
  std::set<std::string> on;
  std::set<std::string> off;
};

}  // namespace tess::app

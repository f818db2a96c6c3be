#pragma once
// A flag service for the screens' tests: every flag is answered from `values` and `payloads`
// (null for a key they lack) at once, as an initialised product-analytics service would.

#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/flag_service.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app::testing {

class FakeFlags : public FlagAnalyticsService {
 public:
  // `on` flags are true and `off` flags false (off wins for a key in both). The canary has its
  // payload, so the flag cache takes the first fetch; erase it to serve a back end without one.
  explicit FakeFlags(const std::set<std::string>& on = {}, const std::set<std::string>& off = {});

  bool isInitialized() const override { return true; }
  Future<nlohmann::json> getFeatureFlag(const std::string& key) override;
  Future<nlohmann::json> getFeatureFlagPayload(const std::string& key) override;
  Future<void> flush() override { return Future<void>::value(); }
  Future<void> reloadFeatureFlags() override { return Future<void>::value(); }
  Future<void> captureFeatureFlagCalled(const std::string&, nlohmann::json) override { return Future<void>::value(); }

  // May be changed between pumps.
  std::map<std::string, nlohmann::json> values;
  std::map<std::string, nlohmann::json> payloads;
};

}  // namespace tess::app::testing

/*
 * Looks keys up in two public maps at the moment of the call and wraps the answer in an already
 * completed future, so an edit to a map shows in the next fetch.
 */
#include "flags_test_support.hpp"

#include "tess/app/core/flags/feature_flag_cache.hpp"

namespace tess::app::testing {

FakeFlags::FakeFlags(const std::set<std::string>& on, const std::set<std::string>& off) {
  for (const std::string& key : on) values[key] = true;
  // Runs after the `on` loop, so its assignment overwrites a key named in both sets.
  for (const std::string& key : off) values[key] = false;
  payloads[FeatureFlagCache::canary().key()] = nlohmann::json{{"pages", nlohmann::json::array()}};
}

Future<nlohmann::json> FakeFlags::getFeatureFlag(const std::string& key) {
  auto it = values.find(key);
  return Future<nlohmann::json>::value(it == values.end() ? nlohmann::json(nullptr) : it->second);
}

Future<nlohmann::json> FakeFlags::getFeatureFlagPayload(const std::string& key) {
  auto it = payloads.find(key);
  return Future<nlohmann::json>::value(it == payloads.end() ? nlohmann::json(nullptr) : it->second);
}

}  // namespace tess::app::testing

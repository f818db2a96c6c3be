/*
 * Puts an analytics client behind flag reads and exposure events, with initialized_ as the gate.
 * Before markInitialized, reads and reloads come back as failed futures, while exposures wait in
 * held_ and are sent later in arrival order. flush goes to the client without consulting the gate.
 */
#include "tess/app/core/flags/flag_service.hpp"

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

using nlohmann::json;

ProductAnalyticsFlagService::ProductAnalyticsFlagService(std::shared_ptr<cloud::ProductAnalytics> client)
    : client_(std::move(client)) {}

void ProductAnalyticsFlagService::ensureInitialized() const {
  if (!initialized_) throw StateError(kNotInitializedMessage);
}

void ProductAnalyticsFlagService::markInitialized() {
  initialized_ = true;
  // The queue is moved to a local before sending, so the loop never walks a list that a new
  // capture could grow; initialized_ is already true, so such a capture goes straight out.
  auto held = std::move(held_);
  held_.clear();
  for (auto& [key, value] : held) {
    // Handling errors per send lets the loop continue: a failed future is recorded and the next
    // held exposure still goes out.
    sendExposure(key, value)
        .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "Sending a held flag exposure failed"); })
        .ignore();
  }
}

Future<json> ProductAnalyticsFlagService::getFeatureFlag(const std::string& key) {
  try {
    // Throwing inside the try turns the early call into a failed future, the same path a throwing
    // client takes.
    ensureInitialized();
    return Future<json>::value(client_->getFeatureFlag(key));
  } catch (...) {
    return Future<json>::error(std::current_exception());
  }
}

Future<json> ProductAnalyticsFlagService::getFeatureFlagPayload(const std::string& key) {
  try {
    ensureInitialized();
    return Future<json>::value(client_->getFeatureFlagPayload(key));
  } catch (...) {
    return Future<json>::error(std::current_exception());
  }
}

Future<void> ProductAnalyticsFlagService::flush() { return client_->flush(); }

Future<void> ProductAnalyticsFlagService::reloadFeatureFlags() {
  if (!initialized_) return Future<void>::error(std::make_exception_ptr(StateError(kNotInitializedMessage)));
  return client_->reloadFeatureFlags();
}

Future<void> ProductAnalyticsFlagService::captureFeatureFlagCalled(const std::string& key, json value) {
  if (!initialized_) {
    // An exposure read before the client is set up is held, not lost.
    held_.emplace_back(key, std::move(value));
    return Future<void>::value();
  }
  return sendExposure(key, value);
}

Future<void> ProductAnalyticsFlagService::sendExposure(const std::string& key, const json& value) {
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  properties["$feature_flag"] = key;
  // Null means no response and is left out; false is still a response and is sent.
  if (!value.is_null()) properties["$feature_flag_response"] = value;
  return client_->capture("$feature_flag_called", properties);
}

}  // namespace tess::app

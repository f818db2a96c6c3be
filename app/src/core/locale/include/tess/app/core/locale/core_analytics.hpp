#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LoggingEvent;

// What the core services (locale, permissions, consent, links, quick actions) hand to the
// analytics pipeline.
class CoreAnalytics {
 public:
  virtual ~CoreAnalytics() = default;
  // Completes when the pipeline has taken the event.
  virtual Future<void> logEvent(const LoggingEvent& event) = 0;
  // `properties` is a JSON object of user properties.
  virtual Future<void> setUserProperties(const nlohmann::ordered_json& properties) = 0;
};

// The pipeline as the core services reach it: the app's logging service (tests override it).
extern const Provider<std::shared_ptr<CoreAnalytics>> coreAnalyticsProvider;

}  // namespace tess::app

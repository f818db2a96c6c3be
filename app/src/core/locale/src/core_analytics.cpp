/*
 * Forwards the core services' events and user properties to the app's logging service, handing
 * back the futures that service returns. The provider is the way in, as the adapter class is
 * private to these lines.
 */
#include "tess/app/core/locale/core_analytics.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"

namespace tess::app {
namespace {

class PipelineAnalytics : public CoreAnalytics {
 public:
  explicit PipelineAnalytics(std::shared_ptr<LoggingService> service) : service_(std::move(service)) {}
  Future<void> logEvent(const LoggingEvent& event) override { return service_->logEvent(event); }
  Future<void> setUserProperties(const nlohmann::ordered_json& properties) override {
    return service_->setUserProperties(properties);
  }

 private:
  // Shared ownership keeps the logging service alive for as long as the adapter exists.
  std::shared_ptr<LoggingService> service_;
};

}  // namespace

const Provider<std::shared_ptr<CoreAnalytics>> coreAnalyticsProvider(
    [](Ref& ref) -> std::shared_ptr<CoreAnalytics> {
      return std::make_shared<PipelineAnalytics>(ref.read(loggingServiceProvider));
    },
    {.name = "coreAnalyticsProvider"});

}  // namespace tess::app

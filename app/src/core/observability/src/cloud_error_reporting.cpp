/*
 * Connects the app's reporting ports to the cloud clients and translates cloud exceptions for the
 * classifier. Installing wraps each client in an adapter, registers both adapters and then
 * registers the describer. From then on a report passes from the port through its adapter to the
 * client, which the adapter co-owns.
 */
#include "tess/app/core/observability/cloud_error_reporting.hpp"

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/crash_reporter.hpp"
#include "tess/cloud/product_analytics.hpp"

namespace tess::app {

namespace {

class CloudCrashReporterPort : public CrashReporterPort {
 public:
  explicit CloudCrashReporterPort(std::shared_ptr<cloud::CrashReporter> client) : client_(std::move(client)) {}

  Future<void> recordNonFatal(const ReportedError& error, const StackTrace& stack, std::optional<std::string> reason,
                              std::vector<std::string> information) override {
    cloud::ErrorReport report;
    report.exception = error.type + ": " + error.message;
    report.stackTrace = stack.toString();
    // An absent reason and an empty one look the same to the client.
    report.reason = reason.value_or("");
    report.information = std::move(information);
    report.fatal = false;
    return client_->recordError(report);
  }

  Future<void> setUserIdentifier(const std::string& userId) override {
    client_->setUserIdentifier(userId);
    // This future is already complete, so it says nothing about delivery.
    return Future<void>::value();
  }

 private:
  std::shared_ptr<cloud::CrashReporter> client_;
};

class CloudProductAnalyticsPort : public ProductAnalyticsPort {
 public:
  explicit CloudProductAnalyticsPort(std::shared_ptr<cloud::ProductAnalytics> client) : client_(std::move(client)) {}

  Future<void> capture(const std::string& event, nlohmann::ordered_json properties) override {
    return client_->capture(event, properties);
  }

  Future<void> captureException(const ReportedError& error, nlohmann::ordered_json properties,
                                const StackTrace& stack) override {
    // Setting a key on a JSON array, string or number throws, so properties that are not an object
    // are replaced by an empty one and their content is dropped.
    if (!properties.is_object()) properties = nlohmann::ordered_json::object();
    if (!stack.empty()) properties["stack_trace"] = stack.toString();
    return client_->captureException(error.type, error.message, properties);
  }

 private:
  std::shared_ptr<cloud::ProductAnalytics> client_;
};

std::optional<std::string> pluginName(std::string_view cloudPlugin) {
  if (cloudPlugin == "auth") return "firebase_auth";
  if (cloudPlugin == "firestore") return "cloud_firestore";
  if (cloudPlugin == "functions") return "firebase_functions";
  if (cloudPlugin == "storage") return "firebase_storage";
  return std::nullopt;
}

}  // namespace

std::shared_ptr<CrashReporterPort> makeCrashReporterPort(std::shared_ptr<cloud::CrashReporter> client) {
  return std::make_shared<CloudCrashReporterPort>(std::move(client));
}

std::shared_ptr<ProductAnalyticsPort> makeProductAnalyticsPort(std::shared_ptr<cloud::ProductAnalytics> client) {
  return std::make_shared<CloudProductAnalyticsPort>(std::move(client));
}

std::optional<CloudErrorInfo> describeCloudLayerError(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so it is filtered out first.
  if (!error) return std::nullopt;
  try {
    // An exception_ptr can only be inspected by rethrowing it. The base-class handler takes the
    // cloud errors, and the catch-all keeps other errors from escaping to the caller.
    std::rethrow_exception(error);
  } catch (const cloud::CloudException& e) {
    auto plugin = pluginName(e.plugin());
    if (!plugin) return std::nullopt;
    // Either the type or the plugin name is enough, so a plain CloudException with plugin "auth"
    // also counts as an auth error.
    const bool auth = dynamic_cast<const cloud::AuthException*>(&e) != nullptr || e.plugin() == "auth";
    return CloudErrorInfo{std::move(*plugin), e.code(), e.message(), auth};
  } catch (...) {
    return std::nullopt;
  }
}

void installCloudErrorReporting(std::shared_ptr<cloud::CrashReporter> crashReporter,
                                std::shared_ptr<cloud::ProductAnalytics> productAnalytics) {
  setCrashReporter(makeCrashReporterPort(std::move(crashReporter)));
  setProductAnalytics(makeProductAnalyticsPort(std::move(productAnalytics)));
  setCloudErrorDescriber(&describeCloudLayerError);
}

}  // namespace tess::app

#pragma once
// Error reporting over the cloud clients: adapters that implement the reporting ports with the
// crash-reporter and product-analytics clients, and the describer of the cloud layer's errors.
#include <exception>
#include <memory>
#include <optional>

#include "tess/app/core/utils/error_reporting.hpp"

namespace tess::cloud {
class CrashReporter;
class ProductAnalytics;
}  // namespace tess::cloud

namespace tess::app {

// Each adapter shares its client: an installed adapter keeps it alive after its maker lets go
// (the process-wide reporting outlives the app instance that made the clients).
std::shared_ptr<CrashReporterPort> makeCrashReporterPort(std::shared_ptr<cloud::CrashReporter> client);
std::shared_ptr<ProductAnalyticsPort> makeProductAnalyticsPort(std::shared_ptr<cloud::ProductAnalytics> client);

// Describes the cloud layer's exceptions under the plugin names the classifier matches
// ("firebase_auth", "cloud_firestore", "firebase_functions", "firebase_storage"); none for any
// other error (plain HTTP failures among them).
std::optional<CloudErrorInfo> describeCloudLayerError(std::exception_ptr error);

// Installs both adapters and the describer.
void installCloudErrorReporting(std::shared_ptr<cloud::CrashReporter> crashReporter,
                                std::shared_ptr<cloud::ProductAnalytics> productAnalytics);

}  // namespace tess::app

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

// Both adapters keep a reference: the client must outlive the installed adapter.
std::shared_ptr<CrashReporterPort> makeCrashReporterPort(cloud::CrashReporter& client);
std::shared_ptr<ProductAnalyticsPort> makeProductAnalyticsPort(cloud::ProductAnalytics& client);

// Describes the cloud layer's exceptions under the plugin names the classifier matches
// ("firebase_auth", "cloud_firestore", "firebase_functions", "firebase_storage"); none for any
// other error (plain HTTP failures among them).
std::optional<CloudErrorInfo> describeCloudLayerError(std::exception_ptr error);

// Installs both adapters and the describer.
void installCloudErrorReporting(cloud::CrashReporter& crashReporter, cloud::ProductAnalytics& productAnalytics);

}  // namespace tess::app

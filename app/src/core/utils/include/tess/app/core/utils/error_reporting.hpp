#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/runtime/zone.hpp"

namespace tess::ui {
class PlatformException;
}

namespace tess::app {

// What the reporting back ends receive about one failure: the name of its type and its text,
// with e-mail addresses and credentials already blanked out.
struct ReportedError {
  std::string type;
  std::string message;
  bool operator==(const ReportedError&) const = default;
};

// The crash reporter, as error reporting sees it. The cloud layer's crash-reporter client
// implements it.
class CrashReporterPort {
 public:
  virtual ~CrashReporterPort() = default;
  // A non-fatal report: reason is the context of the failure, information one "key: value"
  // text per entry of its additional data.
  virtual Future<void> recordNonFatal(const ReportedError& error, const StackTrace& stack,
                                      std::optional<std::string> reason,
                                      std::vector<std::string> information) = 0;
  virtual Future<void> setUserIdentifier(const std::string& userId) = 0;
};

// The product-analytics client, as error reporting sees it. The cloud layer's product-analytics
// client implements it. Exceptions handed to captureException have already passed the
// process-wide ExceptionEventFilter: the client must not count them again.
class ProductAnalyticsPort {
 public:
  virtual ~ProductAnalyticsPort() = default;
  virtual Future<void> capture(const std::string& event, nlohmann::ordered_json properties) = 0;
  virtual Future<void> captureException(const ReportedError& error, nlohmann::ordered_json properties,
                                        const StackTrace& stack) = 0;
};

// Installs the back ends (nullptr removes one; its sends are then skipped).
void setCrashReporter(std::shared_ptr<CrashReporterPort> reporter);
void setProductAnalytics(std::shared_ptr<ProductAnalyticsPort> analytics);
std::shared_ptr<CrashReporterPort> crashReporter();
std::shared_ptr<ProductAnalyticsPort> productAnalytics();

// An error of the cloud SDK as the classifier needs it. The cloud layer installs a describer
// that recognises its own exception types.
struct CloudErrorInfo {
  std::string plugin;  // "firebase_functions", "firebase_storage", "cloud_firestore", "firebase_auth"...
  std::string code;    // "unavailable", "permission-denied"...
  std::optional<std::string> message;
  bool isAuthError = false;  // the sign-in service's kind of cloud error
};
using CloudErrorDescriber = std::function<std::optional<CloudErrorInfo>(std::exception_ptr)>;
void setCloudErrorDescriber(CloudErrorDescriber describer);
std::optional<CloudErrorInfo> describeCloudError(std::exception_ptr error);

// Whether a user is signed in at the cloud sign-in service right now. Until the sign-in layer
// installs its check, a user counts as signed in (so nothing is dropped as a sign-out race).
void setSignedInCheck(std::function<bool()> isSignedIn);
bool signedInCheckInstalled();

// The app version sent with expected errors (default: the build's version).
void setAppVersionReader(std::function<std::string()> reader);

// An error that names the expected reason under which it is reported.
class ExpectedFailure {
 public:
  virtual ~ExpectedFailure() = default;
  virtual std::string expectedReason() const = 0;
};

// A failure caused by running out of stack (deep recursion guards throw it).
class StackOverflowError : public std::runtime_error {
 public:
  StackOverflowError() : std::runtime_error("Stack Overflow") {}
};

// Reports a failure: logs "ERROR: " + its text under the context (or "Error"), then sends it
// as the "expected_error" product-analytics event when expectedErrorReason classifies it,
// and otherwise to the crash reporter as a non-fatal error and to product analytics as an
// exception (capped per signature and per run). Returns at once; never throws.
// additionalData is a JSON object whose entries keep their order.
void recordError(std::exception_ptr error, const StackTrace& stack = StackTrace{},
                 std::optional<std::string> context = std::nullopt);
void recordError(std::exception_ptr error, const StackTrace& stack, std::optional<std::string> context,
                 const nlohmann::ordered_json& additionalData);

// The expected-failure reason of an error, or none when it is unexpected.
std::optional<std::string> expectedErrorReason(std::exception_ptr error);

// A recorder error of the platform channel whose audio session could not be activated.
bool isSessionActivationFailure(const ui::PlatformException& error);

// A "permission-denied"/"unauthenticated" error raised while nobody is signed in.
bool isFirestoreSignOutRaceError(std::exception_ptr error);
// recordError, unless the error is a sign-out race (then dropped silently).
void recordStreamErrorUnlessSignOutRace(std::exception_ptr error, const StackTrace& stack = StackTrace{},
                                        std::optional<std::string> context = std::nullopt);
void recordStreamErrorUnlessSignOutRace(std::exception_ptr error, const StackTrace& stack,
                                        std::optional<std::string> context,
                                        const nlohmann::ordered_json& additionalData);

enum class UploadErrorCategory { network, unknown };
UploadErrorCategory categorizeUploadError(std::optional<std::string_view> errorText);

// The name of an error's type ("TimeoutException") and its text as the classifier reads it
// (cloud errors as "[plugin/code] message", platform errors as "PlatformException(code, message)").
std::string errorTypeName(std::exception_ptr error);
std::string errorText(std::exception_ptr error);

// Blanks out e-mail addresses, bearer tokens and credential-like query parameters.
std::string redactSensitiveText(std::string_view text);

// Routes the reports of the value records (skipped or unreadable records) to recordError.
void installRecordErrorReporter();

}  // namespace tess::app

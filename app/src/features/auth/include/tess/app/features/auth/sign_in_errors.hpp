#pragma once
// Failures of the identity providers and the classification of sign-in failures that the
// sign-in screens and the account settings use.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tess::cloud {
struct User;
}

namespace tess::app {

// An Apple ID authorisation that did not give a credential.
enum class AppleAuthorizationErrorCode { canceled, failed, invalidResponse, notHandled, notInteractive, unknown };
std::string appleAuthorizationErrorCodeName(AppleAuthorizationErrorCode code);

class AppleAuthorizationException : public std::runtime_error {
 public:
  AppleAuthorizationException(AppleAuthorizationErrorCode code, const std::string& message);
  AppleAuthorizationErrorCode code() const { return code_; }
  std::string message() const { return what(); }

 private:
  AppleAuthorizationErrorCode code_;
};

// A Google account sign-in that did not give an account.
enum class GoogleSignInExceptionCode { canceled, interrupted, clientConfigurationError, providerConfigurationError, uiUnavailable, userMismatch, unknownError };
std::string googleSignInExceptionCodeName(GoogleSignInExceptionCode code);

class GoogleSignInException : public std::runtime_error {
 public:
  GoogleSignInException(GoogleSignInExceptionCode code, const std::string& description);
  GoogleSignInExceptionCode code() const { return code_; }

 private:
  GoogleSignInExceptionCode code_;
};

// True for a sign-in service failure "network-request-failed", or any failure whose text
// names a lost, refused or unreachable connection.
bool isAuthNetworkError(std::exception_ptr error);
// The provider's error code: the code name of an Apple or Google failure ("canceled"), the code
// of a sign-in service failure; none for anything else.
std::optional<std::string> extractSignInErrorCode(std::exception_ptr error);
// True when the user dismissed the provider's sheet or page.
bool isSignInCancellation(std::exception_ptr error);

// Whether the user has a provider entry with that id (false for no user).
bool hasLinkedProvider(const std::optional<cloud::User>& user, const std::string& providerId);
// The provider re-authentication of this user would use ("apple.com", "google.com",
// "microsoft.com", "password"), or none.
std::optional<std::string> attemptedReauthProviderId(const std::optional<cloud::User>& user);
// True for a sign-in service failure "user-mismatch" (re-authenticated as someone else).
bool isReauthAccountMismatch(std::exception_ptr error);

}  // namespace tess::app

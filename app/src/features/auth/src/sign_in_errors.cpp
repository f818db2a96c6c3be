/*
 * Sorts a caught sign-in failure, held as an exception_ptr, into what a caller needs to know: its
 * code, whether the user cancelled, whether the network failed or whether the account did not
 * match. The checks by type rethrow the pointer and let the catch clauses choose, while the
 * network check can also fall back on the failure's text. A null pointer counts as no failure. Two
 * further helpers read a user's provider entries to tell which provider can be asked to confirm
 * the identity again.
 */
#include "tess/app/features/auth/sign_in_errors.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include "tess/runtime/regex.hpp"
#include <string_view>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"

namespace tess::app {

std::string appleAuthorizationErrorCodeName(AppleAuthorizationErrorCode code) {
  switch (code) {
    case AppleAuthorizationErrorCode::canceled: return "canceled";
    case AppleAuthorizationErrorCode::failed: return "failed";
    case AppleAuthorizationErrorCode::invalidResponse: return "invalidResponse";
    case AppleAuthorizationErrorCode::notHandled: return "notHandled";
    case AppleAuthorizationErrorCode::notInteractive: return "notInteractive";
    case AppleAuthorizationErrorCode::unknown: return "unknown";
  }
  // Reached only by a value that matches no enumerator, such as one made by a cast. With no
  // default in the switch, a compiler can warn when a new enumerator is left out.
  return "unknown";
}

AppleAuthorizationException::AppleAuthorizationException(AppleAuthorizationErrorCode code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

std::string googleSignInExceptionCodeName(GoogleSignInExceptionCode code) {
  switch (code) {
    case GoogleSignInExceptionCode::canceled: return "canceled";
    case GoogleSignInExceptionCode::interrupted: return "interrupted";
    case GoogleSignInExceptionCode::clientConfigurationError: return "clientConfigurationError";
    case GoogleSignInExceptionCode::providerConfigurationError: return "providerConfigurationError";
    case GoogleSignInExceptionCode::uiUnavailable: return "uiUnavailable";
    case GoogleSignInExceptionCode::userMismatch: return "userMismatch";
    case GoogleSignInExceptionCode::unknownError: return "unknownError";
  }
  return "unknownError";
}

GoogleSignInException::GoogleSignInException(GoogleSignInExceptionCode code, const std::string& description)
    : std::runtime_error(description), code_(code) {}

namespace {

// The code of a sign-in service failure, or none for any other failure.
std::optional<std::string> authCode(std::exception_ptr error) {
  // Rethrowing a null pointer is undefined behaviour, so null has to be answered before the try
  // block.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const cloud::AuthException& e) {
    return e.code();
  } catch (...) {
  }
  return std::nullopt;
}

std::string lowerText(std::exception_ptr error) {
  std::string text = errorText(error);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Searched for as substrings of lower-cased text, so an entry with a capital letter could never
// match. The size must equal the number of entries: a larger one would add empty views, and an
// empty fragment is found in every text.
constexpr std::array<std::string_view, 15> networkFragments = {
    "network-request-failed", "software caused connection abort", "network connection was lost",
    "network is unreachable", "failed host lookup", "unable to resolve host", "no address associated",
    "host not found", "no route to host", "socketexception", "broken pipe", "connection timed out",
    "connection reset", "connection refused", "handshakeexception"};

// Compared whole and with case against a cloud failure's code, unlike the network fragments, so
// both spellings are listed.
constexpr std::array<std::string_view, 7> cancellationCodes = {
    "web-context-cancelled", "web-context-canceled", "cancelled-popup-request", "canceled-popup-request",
    "user-cancelled", "user-canceled", "popup-closed-by-user"};

// An Apple authorisation error 1000 (the sheet was closed) reported with the code "unknown".
bool isAppleError1000(const std::string& message) {
  // Built once, on first use. The text may not cross a closing bracket, and the word boundaries
  // reject longer numbers: "AuthorizationError error 1000" matches, "AuthorizationError error
  // 10001" does not.
  static const std::regex appleAuthError1000("AuthorizationError[^)]*\\b1000\\b");
  return std::regex_search(message, appleAuthError1000);
}

}  // namespace

bool isAuthNetworkError(std::exception_ptr error) {
  if (!error) return false;
  // An empty optional is unequal to the string, so failures of other types go on to the text
  // search.
  if (authCode(error) == "network-request-failed") return true;
  const std::string text = lowerText(error);
  return std::any_of(networkFragments.begin(), networkFragments.end(),
                     [&](std::string_view f) { return text.find(f) != std::string::npos; });
}

std::optional<std::string> extractSignInErrorCode(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const AppleAuthorizationException& e) {
    return appleAuthorizationErrorCodeName(e.code());
  } catch (const GoogleSignInException& e) {
    return googleSignInExceptionCodeName(e.code());
  } catch (const cloud::AuthException& e) {
    return e.code();
  } catch (...) {
  }
  return std::nullopt;
}

bool isSignInCancellation(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AppleAuthorizationException& e) {
    if (e.code() == AppleAuthorizationErrorCode::canceled) return true;
    // Code unknown counts as a cancellation only together with the 1000 text; the same text under
    // failed does not.
    return e.code() == AppleAuthorizationErrorCode::unknown && isAppleError1000(e.message());
  } catch (const GoogleSignInException& e) {
    return e.code() == GoogleSignInExceptionCode::canceled;
  } catch (const cloud::AuthException& e) {
    return std::find(cancellationCodes.begin(), cancellationCodes.end(), e.code()) != cancellationCodes.end();
  } catch (...) {
  }
  return false;
}

bool hasLinkedProvider(const std::optional<cloud::User>& user, const std::string& providerId) {
  if (!user) return false;
  return std::any_of(user->providerData.begin(), user->providerData.end(),
                     [&](const cloud::UserInfo& info) { return info.providerId == providerId; });
}

// The fixed order decides, not the order of the user's entries: "password", "google.com",
// "apple.com" gives "apple.com".
std::optional<std::string> attemptedReauthProviderId(const std::optional<cloud::User>& user) {
  if (!user) return std::nullopt;
  for (const char* id : {"apple.com", "google.com", "microsoft.com"}) {
    if (hasLinkedProvider(user, id)) return std::string(id);
  }
  // Password comes last and needs an address; a password-only user without one gives no provider.
  if (hasLinkedProvider(user, "password") && user->email && !user->email->empty()) return std::string("password");
  return std::nullopt;
}

// Only a cloud failure can match here. Google's own userMismatch gives an empty authCode and so
// returns false.
bool isReauthAccountMismatch(std::exception_ptr error) { return authCode(error) == "user-mismatch"; }

}  // namespace tess::app

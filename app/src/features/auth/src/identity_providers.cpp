#include "tess/app/features/auth/identity_providers.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "tess/app/features/auth/sign_in_errors.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"

namespace tess::app {

namespace {

constexpr std::array<std::string_view, 7> dismissedCodes = {
    "canceled", "cancelled", "web-context-canceled", "web-context-cancelled", "user-canceled", "user-cancelled",
    "popup-closed-by-user"};

// True when the identity page failed because the user closed it.
bool pageDismissed(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const cloud::CloudException& e) {
    return std::find(dismissedCodes.begin(), dismissedCodes.end(), e.code()) != dismissedCodes.end();
  } catch (...) {
  }
  return false;
}

Future<cloud::AuthCredential> obtain(const std::shared_ptr<cloud::IdentityPrompt>& prompt, cloud::OAuthProvider provider) {
  if (!prompt) {
    return Future<cloud::AuthCredential>::error(
        std::make_exception_ptr(cloud::AuthException("operation-not-allowed", "No sign-in page is available.")));
  }
  return prompt->obtain(provider);
}

}  // namespace

SignInWithApple::SignInWithApple(std::shared_ptr<cloud::IdentityPrompt> prompt) : prompt_(std::move(prompt)) {}

Future<AppleIdCredential> SignInWithApple::getAppleIDCredential(std::vector<AppleIdAuthorizationScope> scopes) const {
  cloud::OAuthProvider provider{"apple.com", {}, {}};
  for (auto s : scopes) provider.scopes.push_back(s == AppleIdAuthorizationScope::email ? "email" : "name");
  std::shared_ptr<cloud::IdentityPrompt> prompt = prompt_;
  std::exception_ptr failure;
  try {
    auto pending1 = obtain(prompt, provider);
    cloud::AuthCredential c = co_await pending1;
    co_return AppleIdCredential{c.idToken.value_or(""), c.accessToken, c.email};
  } catch (...) {
    failure = std::current_exception();
  }
  if (pageDismissed(failure)) {
    throw AppleAuthorizationException(AppleAuthorizationErrorCode::canceled, "The authorization attempt was canceled.");
  }
  std::rethrow_exception(failure);
}

GoogleSignIn::GoogleSignIn(std::shared_ptr<cloud::IdentityPrompt> prompt) : prompt_(std::move(prompt)) {}

Future<void> GoogleSignIn::initialize() {
  initialized_ = true;
  return Future<void>::value();
}

Future<GoogleSignInAccount> GoogleSignIn::authenticate(std::vector<std::string> scopeHint) const {
  if (!initialized_) {
    throw GoogleSignInException(GoogleSignInExceptionCode::clientConfigurationError, "Google sign-in is not initialized.");
  }
  cloud::OAuthProvider provider{"google.com", std::move(scopeHint), {}};
  std::shared_ptr<cloud::IdentityPrompt> prompt = prompt_;
  std::exception_ptr failure;
  try {
    auto pending2 = obtain(prompt, provider);
    cloud::AuthCredential c = co_await pending2;
    co_return GoogleSignInAccount{c.idToken.value_or(""), c.email};
  } catch (...) {
    failure = std::current_exception();
  }
  if (pageDismissed(failure)) throw GoogleSignInException(GoogleSignInExceptionCode::canceled, "The sign-in was canceled.");
  std::rethrow_exception(failure);
}

cloud::OAuthProvider microsoftProvider() {
  return cloud::OAuthProvider{"microsoft.com", {}, {{"tenant", "common"}, {"prompt", "select_account"}}};
}

}  // namespace tess::app

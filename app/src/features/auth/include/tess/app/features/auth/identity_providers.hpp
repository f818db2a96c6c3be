#pragma once
// The Apple ID and Google account clients of the sign-in flows. Both open the provider's sign-in
// page through the cloud layer's identity prompt; a dismissed page becomes the provider's own
// "canceled" failure, every other failure passes unchanged.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"

namespace tess::cloud {
class IdentityPrompt;
struct OAuthProvider;
}  // namespace tess::cloud

namespace tess::app {

enum class AppleIdAuthorizationScope { email, fullName };

struct AppleIdCredential {
  std::string identityToken;
  std::optional<std::string> authorizationCode;
  std::optional<std::string> email;
};

class SignInWithApple {
 public:
  explicit SignInWithApple(std::shared_ptr<cloud::IdentityPrompt> prompt);
  // Fails with AppleAuthorizationException (canceled) when the user closes the page.
  Future<AppleIdCredential> getAppleIDCredential(std::vector<AppleIdAuthorizationScope> scopes) const;

 private:
  std::shared_ptr<cloud::IdentityPrompt> prompt_;
};

struct GoogleSignInAccount {
  std::string idToken;
  std::optional<std::string> email;
};

class GoogleSignIn {
 public:
  explicit GoogleSignIn(std::shared_ptr<cloud::IdentityPrompt> prompt);
  // Default configuration; done before every authentication.
  Future<void> initialize();
  // Fails with GoogleSignInException (canceled) when the user closes the page.
  Future<GoogleSignInAccount> authenticate(std::vector<std::string> scopeHint) const;

 private:
  std::shared_ptr<cloud::IdentityPrompt> prompt_;
  bool initialized_ = false;
};

// The Microsoft provider of sign-in, linking and re-authentication: no extra scopes,
// "tenant" = "common", "prompt" = "select_account". A new object for each use.
cloud::OAuthProvider microsoftProvider();

}  // namespace tess::app

/*
 * Checks the plain functions that sort sign-in failures and pick a re-authentication provider,
 * without a fixture or any asynchronous work. Failures are handed over as exception pointers, so
 * the functions have to look at the concrete type, then at the code and in some cases at the
 * message text. The provider tests build small user values and compare the chosen id, including
 * the cases where there is nothing to choose.
 */
#include <gtest/gtest.h>

#include "tess/app/features/auth/identity_providers.hpp"
#include "tess/app/features/auth/sign_in_errors.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/cloud_error.hpp"

namespace tess::app::test {
namespace {

template <class E>
std::exception_ptr ep(E e) {
  // The template keeps the concrete type, so the pointer holds, say, an AuthException and not a
  // sliced base object.
  return std::make_exception_ptr(std::move(e));
}
using Apple = AppleAuthorizationErrorCode;

// A cancellation needs both the right exception type and the right code: a runtime_error that says
// "canceled" does not count, nor does a FunctionsException with the code "user-canceled".
TEST(SignInErrorsTest, CancellationTable) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool cancelled;
  };
  // Apple's unknown code counts as a cancellation only when the text has "AuthorizationError", in
  // this case, followed by 1000 as a whole number with no closing bracket in between. So "error
  // 1000.)" and "code 1000)" match, while "10000" and "AuthorizationError) 1000" do not. With the
  // code failed the same text is no cancellation.
  const Case cases[] = {
      {"apple canceled", ep(AppleAuthorizationException(Apple::canceled, "x")), true},
      {"apple unknown 1000", ep(AppleAuthorizationException(Apple::unknown, "AuthorizationError error 1000.)")), true},
      {"apple unknown 1000 after text", ep(AppleAuthorizationException(Apple::unknown, "(AuthorizationError, code 1000)")), true},
      {"apple unknown 10000", ep(AppleAuthorizationException(Apple::unknown, "AuthorizationError error 10000")), false},
      {"apple unknown 1000 after paren", ep(AppleAuthorizationException(Apple::unknown, "AuthorizationError) 1000")), false},
      {"apple unknown lower case", ep(AppleAuthorizationException(Apple::unknown, "authorizationerror 1000")), false},
      {"apple failed 1000", ep(AppleAuthorizationException(Apple::failed, "AuthorizationError 1000")), false},
      {"google canceled", ep(GoogleSignInException(GoogleSignInExceptionCode::canceled, "")), true},
      {"google interrupted", ep(GoogleSignInException(GoogleSignInExceptionCode::interrupted, "")), false},
      {"web-context-cancelled", ep(cloud::AuthException("web-context-cancelled", "")), true},
      {"web-context-canceled", ep(cloud::AuthException("web-context-canceled", "")), true},
      {"cancelled-popup-request", ep(cloud::AuthException("cancelled-popup-request", "")), true},
      {"canceled-popup-request", ep(cloud::AuthException("canceled-popup-request", "")), true},
      {"user-cancelled", ep(cloud::AuthException("user-cancelled", "")), true},
      {"user-canceled", ep(cloud::AuthException("user-canceled", "")), true},
      {"popup-closed-by-user", ep(cloud::AuthException("popup-closed-by-user", "")), true},
      {"auth other code", ep(cloud::AuthException("invalid-credential", "")), false},
      {"other type saying canceled", ep(std::runtime_error("canceled")), false},
      {"other cloud failure with a cancel code", ep(cloud::FunctionsException("user-canceled", "")), false},
  };
  // The row's name is printed on a mismatch, since the exception pointer itself would tell
  // nothing.
  for (const auto& c : cases) EXPECT_EQ(isSignInCancellation(c.error), c.cancelled) << c.name;
}

TEST(SignInErrorsTest, NetworkFailuresByCodeOrText) {
  // The code alone is enough here; the message "boom" gives no hint of the network.
  EXPECT_TRUE(isAuthNetworkError(ep(cloud::AuthException("network-request-failed", "boom"))));
  EXPECT_TRUE(isAuthNetworkError(ep(std::runtime_error("SocketException: OS Error: Connection refused"))));
  EXPECT_TRUE(isAuthNetworkError(ep(AppleAuthorizationException(Apple::failed, "The network connection was lost."))));
  // The other way round: the code is neutral and the message decides, whatever the exception type.
  EXPECT_TRUE(isAuthNetworkError(ep(cloud::FunctionsException("internal", "Failed host lookup: 'x'"))));
  EXPECT_TRUE(isAuthNetworkError(ep(std::runtime_error("HandshakeException: bad"))));
  EXPECT_FALSE(isAuthNetworkError(ep(cloud::AuthException("invalid-credential", "wrong token"))));
  // The word "connection" by itself does not make a network failure.
  EXPECT_FALSE(isAuthNetworkError(ep(std::runtime_error("connection ok"))));
  // A null pointer must be caught before rethrowing, because rethrowing null is undefined.
  EXPECT_FALSE(isAuthNetworkError(nullptr));
}

TEST(SignInErrorsTest, ErrorCodes) {
  EXPECT_EQ(extractSignInErrorCode(ep(AppleAuthorizationException(Apple::canceled, ""))), "canceled");
  EXPECT_EQ(extractSignInErrorCode(ep(AppleAuthorizationException(Apple::unknown, ""))), "unknown");
  EXPECT_EQ(extractSignInErrorCode(ep(GoogleSignInException(GoogleSignInExceptionCode::canceled, ""))), "canceled");
  EXPECT_EQ(extractSignInErrorCode(ep(cloud::AuthException("user-disabled", ""))), "user-disabled");
  // An exception type that carries no code gives nullopt, not an empty string.
  EXPECT_EQ(extractSignInErrorCode(ep(std::runtime_error("x"))), std::nullopt);
  EXPECT_TRUE(isReauthAccountMismatch(ep(cloud::AuthException("user-mismatch", ""))));
  EXPECT_FALSE(isReauthAccountMismatch(ep(cloud::AuthException("invalid-credential", ""))));
}

cloud::User withProviders(std::vector<std::string> ids, std::optional<std::string> email) {
  cloud::User u;
  u.uid = "u1";
  u.email = email;
  // The id serves both as provider id and as the user's id at that provider, and the address is
  // repeated in every entry.
  for (auto& id : ids) u.providerData.push_back(cloud::UserInfo{id, id, email, std::nullopt});
  return u;
}

TEST(SignInErrorsTest, ReauthProviderOrder) {
  EXPECT_EQ(attemptedReauthProviderId(withProviders({"password", "google.com"}, "a@b.co")), "google.com");
  EXPECT_EQ(attemptedReauthProviderId(withProviders({"password", "microsoft.com"}, "a@b.co")), "microsoft.com");
  // The rank of the provider decides, not its place in the list: Apple is last here and still
  // chosen.
  EXPECT_EQ(attemptedReauthProviderId(withProviders({"microsoft.com", "google.com", "apple.com"}, "a@b.co")), "apple.com");
  EXPECT_EQ(attemptedReauthProviderId(withProviders({"password"}, "a@b.co")), "password");
  // "password" stands for the e-mail link, which needs an address; an empty one counts as none.
  EXPECT_EQ(attemptedReauthProviderId(withProviders({"password"}, "")), std::nullopt);
  // An address without a linked provider is not enough either.
  EXPECT_EQ(attemptedReauthProviderId(withProviders({}, "a@b.co")), std::nullopt);
  EXPECT_EQ(attemptedReauthProviderId(std::nullopt), std::nullopt);
  EXPECT_FALSE(hasLinkedProvider(std::nullopt, "password"));
}

TEST(SignInErrorsTest, MicrosoftProviderSettings) {
  cloud::OAuthProvider p = microsoftProvider();
  EXPECT_EQ(p.providerId, "microsoft.com");
  EXPECT_TRUE(p.scopes.empty());
  // The whole map is compared, so an added parameter would fail as well. "select_account" makes
  // Microsoft show its account chooser, and "common" admits both work and personal accounts.
  EXPECT_EQ(p.customParameters, (std::map<std::string, std::string>{{"prompt", "select_account"}, {"tenant", "common"}}));
}

}  // namespace
}  // namespace tess::app::test

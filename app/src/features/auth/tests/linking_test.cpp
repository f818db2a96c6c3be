/*
 * Exercises linking, unlinking and re-authentication of sign-in providers through the notifier,
 * with a fake prompt for Apple and Google and a fake auth service behind it. Tests build an
 * account with an e-mail link, add providers, then inject a failure code or let a real clash
 * arise, and look at the outcome, the raised exception and the reports. Collisions are the main
 * theme: one with the account itself counts as already linked, one with another account is raised,
 * with the provider's address filled in where it is known. The re-authentication tests check which
 * provider is picked and when a link is mailed instead.
 */
#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "tess/app/features/auth/sign_in_errors.hpp"

namespace tess::app::test {
namespace {

class LinkingTest : public AuthFixture {
 protected:
  void SetUp() override {
    // Apple hands out no address here while Google does; the collision tests depend on that
    // difference.
    prompt_->identities["apple.com"] = {"apple-sub-ana", std::nullopt, std::nullopt};
    prompt_->identities["google.com"] = {"ana@example.com", "ana@example.com", std::nullopt};
    auth_->providerEmails["microsoft.com"] = "ana@example.com";
    start();
    settle(notifier().initialize());
  }
  // Signs in a new account with an e-mail link, then links each provider to it.
  void accountWith(const std::vector<std::string>& providers, const std::string& email = "ana@example.com") {
    // Signing in adds "password" to the account, so accountWith({}) still gives an account with
    // one provider.
    settle(notifier().sendMagicLink(email));
    settle(notifier().signInWithEmailLink(email, auth_->sentLinks.back().second));
    for (const auto& p : providers) {
      if (p == "apple.com") settle(notifier().linkWithApple());
      if (p == "google.com") settle(notifier().linkWithGoogle());
      if (p == "microsoft.com") settle(notifier().linkWithMicrosoft());
    }
    // Linking has prompted too; the list is emptied so that a test sees just the prompts of its
    // own calls.
    prompt_->asked.clear();
  }
  std::exception_ptr error(const char* code, std::optional<std::string> email = std::nullopt) {
    return std::make_exception_ptr(cloud::AuthException(code, "collided", std::move(email)));
  }
};

TEST_F(LinkingTest, GuestLinksAProviderAndKeepsItsUid) {
  auto guest = settle(notifier().signInAnonymously());
  EXPECT_EQ(settle(notifier().linkWithGoogle()), AccountLinkOutcome::linked);
  EXPECT_EQ(uid(), guest);
  EXPECT_TRUE(hasLinkedProvider(state(), "google.com"));
  EXPECT_FALSE(state()->isAnonymous);
  EXPECT_EQ(syncCalls(), 1);
}

TEST_F(LinkingTest, CollisionWithThisVeryAccountIsASelfLink) {
  accountWith({"google.com"});
  // The account already has google.com, so the collision can only be with itself. It ends as
  // alreadyLinked and nothing is reported.
  auth_->failNext("credential-already-in-use");
  EXPECT_EQ(settle(notifier().linkWithGoogle()), AccountLinkOutcome::alreadyLinked);
  // Moves on to a second account, to show that the other collision code is resolved the same way
  // for Microsoft.
  accountWith({"microsoft.com"}, "bo@example.com");
  auth_->failNext("email-already-in-use");
  EXPECT_EQ(settle(notifier().linkWithMicrosoft()), AccountLinkOutcome::alreadyLinked);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(LinkingTest, CollisionWithAnotherAccountNamesTheProviderAddress) {
  accountWith({});
  // Google: the platform left the address empty; the chosen Google account's address is filled in.
  auth_->failNext("credential-already-in-use");
  auto google = failureOf(notifier().linkWithGoogle());
  // rethrow_exception does not return, so the checks in the handler cannot be skipped, and an
  // exception of another type escapes and fails the test.
  try {
    std::rethrow_exception(google);
  } catch (const cloud::AuthException& e) {
    EXPECT_EQ(e.code(), "credential-already-in-use");
    // Code and message come through as they were; the address is the one thing added.
    EXPECT_EQ(e.message(), "Injected failure");
    EXPECT_EQ(e.email(), "ana@example.com");
  }
  // Apple gave no address (a repeated authorisation): the failure passes unchanged.
  auth_->failNext("credential-already-in-use");
  auto apple = failureOf(notifier().linkWithApple());
  try {
    std::rethrow_exception(apple);
  } catch (const cloud::AuthException& e) {
    EXPECT_EQ(e.email(), std::nullopt);
  }
  // Apple with an address fills it in.
  prompt_->identities["apple.com"].email = "relay@apple.example";
  auth_->failNext("email-already-in-use");
  try {
    std::rethrow_exception(failureOf(notifier().linkWithApple()));
  } catch (const cloud::AuthException& e) {
    EXPECT_EQ(e.code(), "email-already-in-use");
    EXPECT_EQ(e.email(), "relay@apple.example");
  }
  // Microsoft: raised unchanged, no address filled in.
  auth_->failNext("credential-already-in-use");
  try {
    std::rethrow_exception(failureOf(notifier().linkWithMicrosoft()));
  } catch (const cloud::AuthException& e) {
    EXPECT_EQ(e.email(), std::nullopt);
  }
  // A failure that is not a collision is never resolved as a self-link.
  auth_->failNext("provider-already-linked");
  // google.com is not linked to this account, and the code is not one of the two collision codes,
  // so it passes straight through.
  EXPECT_EQ(codeOf(failureOf(notifier().linkWithGoogle())), "provider-already-linked");
  EXPECT_FALSE(hasLinkedProvider(state(), "google.com"));
}

TEST_F(LinkingTest, RealCollisionKeepsThePlatformAddress) {
  // Another account already owns this Google identity.
  settle(notifier().signInWithGoogle());
  auth_->setUser(std::nullopt);
  // Lets the loop work through the change of user before the next account signs in.
  loop_.runPending();
  accountWith({}, "bo@example.com");
  // No failure is injected: the fake itself refuses, because the Google identity belongs to the
  // account created above.
  auto e = failureOf(notifier().linkWithGoogle());
  EXPECT_EQ(codeOf(e), "credential-already-in-use");
  EXPECT_FALSE(hasLinkedProvider(state(), "google.com"));
}

TEST_F(LinkingTest, CancelledAppleSheetIsRaisedUnchanged) {
  accountWith({});
  prompt_->identities["apple.com"].failCode = "canceled";
  auto e = failureOf(notifier().linkWithApple());
  // The exception keeps its own type, which isSignInCancellation needs in order to tell a closed
  // sheet from a real failure.
  EXPECT_THROW(std::rethrow_exception(e), AppleAuthorizationException);
  EXPECT_TRUE(isSignInCancellation(e));
}

TEST_F(LinkingTest, UnlinkAndEmailLinkingReportTheirFailures) {
  accountWith({"google.com"});
  settle(notifier().unlink("google.com"));
  EXPECT_FALSE(hasLinkedProvider(state(), "google.com"));
  // The first unlink succeeded, so the second finds no such provider on the account.
  EXPECT_EQ(codeOf(failureOf(notifier().unlink("google.com"))), "no-such-provider");
  EXPECT_EQ(codeOf(failureOf(notifier().linkWithEmailLink("ana@example.com", "https://example.com/auth/action?mode=signIn&oobCode=stale"))),
            "invalid-action-code");
  // Two reports for the two failures; the successful unlink left none.
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Unlink from google.com failed", "Link with email failed"}));

  auto guest = settle(notifier().signInAnonymously());
  settle(notifier().sendMagicLink("cy@example.com"));
  settle(notifier().linkWithEmailLink("cy@example.com", auth_->sentLinks.back().second));
  EXPECT_EQ(uid(), guest);
  // An address linked by e-mail link is listed under the provider id "password".
  EXPECT_TRUE(hasLinkedProvider(state(), "password"));

  auth_->setUser(std::nullopt);
  loop_.runPending();
  // With nobody signed in, unlinking completes quietly and does not fail.
  settle(notifier().unlink("password"));
  EXPECT_EQ(state(), std::nullopt);
}

TEST_F(LinkingTest, ReauthenticationFollowsTheProviderOrder) {
  struct Case {
    std::string email;
    std::vector<std::string> linked;  // besides "password"
    std::vector<std::string> prompted;
    std::string used;
  };
  // All three accounts also have "password", which is not chosen while another usable provider is
  // linked. In the third, Apple wins although it was linked last. Microsoft does not go through
  // the fake prompt, hence the empty list in the second.
  const Case cases[] = {
      {"a1@example.com", {"google.com"}, {"google.com"}, "google.com"},
      {"a2@example.com", {"microsoft.com"}, {}, "microsoft.com"},
      {"a3@example.com", {"microsoft.com", "google.com", "apple.com"}, {"apple.com"}, "apple.com"},
  };
  for (const auto& c : cases) {
    // Every case gets identities of its own, since one already tied to the account of an earlier
    // case would collide when linked.
    prompt_->identities["google.com"] = {c.email, c.email, std::nullopt};
    prompt_->identities["apple.com"] = {"apple-" + c.email, std::nullopt, std::nullopt};
    auth_->providerEmails["microsoft.com"] = c.email;
    accountWith(c.linked, c.email);
    // Taken after the sign-in link of accountWith, so any further link would come from the
    // re-authentication.
    int links = static_cast<int>(auth_->sentLinks.size());
    // Reset on each pass, because the re-authentication of the pass before has set it to true.
    auth_->recentLogin = false;
    // False means that it was done on the spot; true, as in the next test, means that a link was
    // mailed and has to be waited for.
    EXPECT_FALSE(settle(notifier().reauthenticateCurrentUser(*state()))) << c.email;
    EXPECT_TRUE(auth_->recentLogin) << c.email << " re-authenticated";
    EXPECT_EQ(prompt_->asked, c.prompted) << c.email;
    EXPECT_EQ(static_cast<int>(auth_->sentLinks.size()), links) << c.email << " sent no link";
    EXPECT_EQ(attemptedReauthProviderId(state()), c.used) << c.email;
  }
}

TEST_F(LinkingTest, ReauthenticationByEmailLinkStoresTheAddressAfterSending) {
  accountWith({});
  auth_->failNext("too-many-requests");
  EXPECT_EQ(codeOf(failureOf(notifier().reauthenticateCurrentUser(*state()))), "too-many-requests");
  EXPECT_TRUE(reports_.empty()) << "the sending does not report its own failure";
  // The address is stored after the send, so a failed send leaves no deletion waiting for a link
  // that never went out.
  EXPECT_EQ(prefs_->getPendingAccountDeletionEmail(), std::nullopt);

  EXPECT_TRUE(settle(notifier().reauthenticateCurrentUser(*state())));
  EXPECT_EQ(auth_->sentLinks.back().first, "ana@example.com");
  EXPECT_EQ(prefs_->getPendingAccountDeletionEmail(), "ana@example.com");
}

TEST_F(LinkingTest, NoUsableProviderNamesTheProviders) {
  // An e-mail link needs an address, and this user has none, so "password" cannot be used and is
  // named in the error.
  cloud::User noEmail = userWith("u9", {"password"});
  auto e = failureOf(notifier().reauthenticateCurrentUser(noEmail));
  try {
    std::rethrow_exception(e);
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Cannot re-authenticate with provider: password");
  }
  cloud::User other = userWith("u9", {"github.com", "phone"});
  try {
    std::rethrow_exception(failureOf(notifier().reauthenticateCurrentUser(other)));
  } catch (const std::runtime_error& err) {
    // Several unusable providers are named in the user's own order, joined by a comma and a blank.
    EXPECT_STREQ(err.what(), "Cannot re-authenticate with provider: github.com, phone");
  }
}

TEST_F(LinkingTest, FailedReloadDuringCollisionIsNotASelfLink) {
  accountWith({"google.com"});
  // The collision, then the reload fails too: the collision is raised.
  auth_->failNext("credential-already-in-use");
  // google.com is linked, so with a working reload this would count as alreadyLinked. Without one
  // the self-link cannot be confirmed, and the first failure is raised, not that of the reload.
  auth_->failReload = true;
  EXPECT_EQ(codeOf(failureOf(notifier().linkWithGoogle())), "credential-already-in-use");
}

}  // namespace
}  // namespace tess::app::test

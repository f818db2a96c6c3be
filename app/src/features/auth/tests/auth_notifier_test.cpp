/*
 * Drives the sign-in notifier on a fake event loop and checks the state it publishes, the calls it
 * makes and the failures it reports. The fixture tests prepare the fakes, call start() to build
 * the container, and then settle futures or move the clock by hand, so retry delays cost no real
 * time. Changes of user reach the notifier through the loop, which is why setUser() on a running
 * container is followed by a run of the loop before the state is read. The last test needs no
 * fixture and looks only at the settings for the e-mail link.
 */
#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "tess/app/features/auth/sign_in_errors.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app::test {
namespace {

using namespace std::chrono_literals;

class AuthNotifierTest : public AuthFixture {};

TEST_F(AuthNotifierTest, InitializeSubscribesOnceAndReturnsTheSignedInUser) {
  auth_->setUser(userWith("u1", {"google.com"}, "ana@example.com"));
  start();
  EXPECT_EQ(settle(notifier().initialize()), "u1");
  EXPECT_EQ(settle(notifier().initialize()), "u1");
  // The counter rises with each authStateChanges() call, so a second subscription made by the
  // repeated initialize() would show as 2.
  EXPECT_EQ(auth_->stateSubscriptions, 1);
  EXPECT_TRUE(notifier().isListening());
  EXPECT_EQ(uid(), "u1");
}

TEST_F(AuthNotifierTest, ListenerAppliesTheRuleOfIdentity) {
  start();
  settle(notifier().initialize());
  EXPECT_EQ(state(), std::nullopt);

  // A guest (no address, no name) changes the state but is not synced.
  auth_->setUser(userWith("guest", {}));
  loop_.runPending();
  EXPECT_EQ(uid(), "guest");
  EXPECT_EQ(syncCalls(), 0);

  auth_->setUser(userWith("u1", {"google.com"}, "ana@example.com"));
  loop_.runPending();
  EXPECT_EQ(uid(), "u1");
  EXPECT_EQ(syncCalls(), 1);

  // Same uid with other details: neither replaced nor synced again.
  cloud::User renamed = userWith("u1", {"google.com"}, "ana@example.com");
  renamed.displayName = "Ana";
  auth_->setUser(renamed);
  loop_.runPending();
  // The state still holds the first u1 object, which had no name, although the fake now has "Ana".
  EXPECT_EQ(state()->displayName, std::nullopt);
  EXPECT_EQ(syncCalls(), 1);

  auth_->setUser(std::nullopt);
  loop_.runPending();
  EXPECT_EQ(state(), std::nullopt);
}

// Two failures make three reads: one at once, one after 200 ms and one 400 ms later, at 600 ms in
// total. Stopping 1 ms short of each delay proves that no retry comes early.
TEST_F(AuthNotifierTest, StartupReadIsRetriedAfter200And400Milliseconds) {
  auth_->setUser(userWith("u1", {"apple.com"}, "ana@example.com"));
  auth_->failCurrentUser = 2;
  start();
  int before = auth_->currentUserReads;
  auto f = notifier().initialize();
  loop_.runPending();
  EXPECT_EQ(auth_->currentUserReads - before, 1);
  loop_.elapse(199ms);
  EXPECT_EQ(auth_->currentUserReads - before, 1);
  loop_.elapse(1ms);
  EXPECT_EQ(auth_->currentUserReads - before, 2);
  loop_.elapse(399ms);
  EXPECT_EQ(auth_->currentUserReads - before, 2);
  EXPECT_FALSE(f.isCompleted());
  loop_.elapse(1ms);
  EXPECT_EQ(settle(f), "u1");
  // Failures that a later try overcomes are not reported.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(AuthNotifierTest, StartupFailingThreeTimesReportsTwiceAndClearsTheState) {
  auth_->setUser(userWith("u1", {"apple.com"}));
  start();
  settle(notifier().initialize());
  // Three failures use up the first read and both retries, so no read succeeds.
  auth_->failCurrentUser = 3;
  auto f = notifier().checkExistingUser();
  // The future fails while the clock moves, before failureOf() takes it up, so its error is marked
  // as ignored first.
  f.ignore();
  // 200 ms and 400 ms, the two retry delays together.
  loop_.elapse(600ms);
  EXPECT_EQ(codeOf(failureOf(f)), "internal-error");
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Check existing user failed"}));

  reports_.clear();
  auth_->failCurrentUser = 3;
  auto g = notifier().initialize();
  g.ignore();
  loop_.elapse(600ms);
  EXPECT_TRUE(failureOf(g));
  // Through initialize() the same failure is reported twice, first by the check and then by the
  // sign-in around it.
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Check existing user failed", "Sign-in failed"}));
}

TEST_F(AuthNotifierTest, GuestSignInRetriesThenRunsThePostSignInSteps) {
  // Stores a marker from an earlier sign-in, so that its removal at the end can be seen.
  ASSERT_TRUE(settle(prefs_->setLastAuthProvider("apple.com")));
  start();
  std::vector<bool> postAuth;
  auto postSub = container_->listen(postAuthInitializingProvider, [&](const bool*, const bool& v) { postAuth.push_back(v); });
  auth_->failNext("network-request-failed");
  auto f = notifier().signInAnonymously();
  loop_.runPending();
  EXPECT_FALSE(f.isCompleted());
  // One failure costs one wait, the first delay of 200 ms.
  loop_.elapse(200ms);
  auto id = settle(f);
  ASSERT_TRUE(id);
  EXPECT_EQ(uid(), id);
  EXPECT_TRUE(state()->isAnonymous);
  // The flag goes up and down once for the whole sign-in, not once per try.
  EXPECT_EQ(postAuth, (std::vector<bool>{true, false}));
  EXPECT_EQ(crash_->identifiers, (std::vector<std::string>{*id}));
  // A guest has no Apple, Google or Microsoft entry: the marker is removed.
  EXPECT_EQ(prefs_->getLastAuthProvider(), std::nullopt);
  EXPECT_EQ(container_->read(lastAuthProviderProvider), std::nullopt);
  EXPECT_EQ(syncCalls(), 0);
}

TEST_F(AuthNotifierTest, GuestSignInFailingThreeTimesClearsTheStateWithoutReport) {
  auth_->setUser(userWith("old", {}));
  start();
  settle(notifier().initialize());
  // Overrides the call itself, so that every try fails and is counted.
  struct FailingAuth : FlakyAuth {
    Future<cloud::UserCredential> signInAnonymously() override {
      ++attempts;
      return Future<cloud::UserCredential>::error(std::make_exception_ptr(cloud::AuthException("network-request-failed", "offline")));
    }
    int attempts = 0;
  };
  auto failing = std::make_shared<FailingAuth>();
  // The container keeps the fakes it was given when start() built it. Swapping auth_ therefore
  // takes effect only after the subscription and the container are gone and start() runs again.
  sub_.reset();
  container_.reset();
  auth_ = failing;
  start();
  auto f = notifier().signInAnonymously();
  f.ignore();
  // More than the 600 ms of both delays, so a fourth try, if there were one, would have some time
  // to show up in the count.
  loop_.elapse(1s);
  EXPECT_EQ(codeOf(failureOf(f)), "network-request-failed");
  EXPECT_EQ(failing->attempts, 3);
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(AuthNotifierTest, ProviderSignInsRememberTheProvider) {
  // The fields are the identity token, the address and the failure code; without a code the page
  // succeeds.
  prompt_->identities["apple.com"] = {"ana@example.com", "ana@example.com", std::nullopt};
  prompt_->identities["google.com"] = {"bo@example.com", "bo@example.com", std::nullopt};
  auth_->providerEmails["microsoft.com"] = "cy@example.com";
  start();
  settle(notifier().initialize());

  auto apple = settle(notifier().signInWithApple());
  EXPECT_EQ(uid(), apple);
  EXPECT_EQ(state()->providerData.at(0).providerId, "apple.com");
  // Another run of the loop lets follow-up work finish before the stored marker is read.
  loop_.runPending();
  EXPECT_EQ(prefs_->getLastAuthProvider(), "apple.com");

  auto google = settle(notifier().signInWithGoogle());
  EXPECT_NE(google, apple);
  loop_.runPending();
  EXPECT_EQ(prefs_->getLastAuthProvider(), "google.com");
  EXPECT_EQ(container_->read(lastAuthProviderProvider), "google.com");

  settle(notifier().signInWithMicrosoft());
  loop_.runPending();
  EXPECT_EQ(state()->email, "cy@example.com");
  EXPECT_EQ(container_->read(lastAuthProviderProvider), "microsoft.com");
  // Microsoft is absent because its sign-in does not ask this prompt; the fake takes the address
  // from providerEmails.
  EXPECT_EQ(prompt_->asked, (std::vector<std::string>{"apple.com", "google.com"}));
}

TEST_F(AuthNotifierTest, FirstProviderEntryOfTheListWinsAndPasswordIsSkipped) {
  // An e-mail-link account that later linked Apple: entries "password", then "apple.com".
  prompt_->identities["apple.com"] = {"apple-sub-1", std::nullopt, std::nullopt};
  start();
  settle(notifier().initialize());
  settle(notifier().sendMagicLink("ana@example.com"));
  settle(notifier().signInWithEmailLink("ana@example.com", auth_->sentLinks.back().second));
  loop_.runPending();
  // The e-mail link leaves only a "password" entry, and that sets no marker.
  EXPECT_EQ(prefs_->getLastAuthProvider(), std::nullopt);
  EXPECT_EQ(settle(notifier().linkWithApple()), AccountLinkOutcome::linked);
  // Signing out and in again makes the notifier choose from the list as it stands now, with
  // "password" first and "apple.com" second.
  auth_->setUser(std::nullopt);
  loop_.runPending();
  settle(notifier().signInWithApple());
  loop_.runPending();
  // Two entries show that Apple led back to the linked account and not to a new one.
  ASSERT_EQ(state()->providerData.size(), 2u);
  EXPECT_EQ(state()->providerData[0].providerId, "password");
  EXPECT_EQ(prefs_->getLastAuthProvider(), "apple.com");
}

TEST_F(AuthNotifierTest, CancelledProviderSheetRaisesTheProviderFailureAndKeepsTheState) {
  auth_->setUser(userWith("u1", {}));
  start();
  settle(notifier().initialize());
  prompt_->identities["apple.com"] = {"", std::nullopt, std::string("web-context-canceled")};
  auto apple = failureOf(notifier().signInWithApple());
  EXPECT_TRUE(isSignInCancellation(apple));
  // The page failed with the cloud code "web-context-canceled". Getting "canceled" shows that the
  // notifier raised Apple's own exception, since a cloud failure would have kept its code.
  EXPECT_EQ(extractSignInErrorCode(apple), "canceled");
  EXPECT_THROW(std::rethrow_exception(apple), AppleAuthorizationException);
  // No Google identity is set, and the prompt fake answers a missing entry with a cancellation.
  auto google = failureOf(notifier().signInWithGoogle());
  EXPECT_THROW(std::rethrow_exception(google), GoogleSignInException);
  EXPECT_TRUE(isSignInCancellation(google));
  // A page that fails for another reason passes its failure on.
  prompt_->identities["google.com"] = {"", std::nullopt, std::string("network-request-failed")};
  EXPECT_TRUE(isAuthNetworkError(failureOf(notifier().signInWithGoogle())));
  EXPECT_EQ(uid(), "u1");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(AuthNotifierTest, GuestCompletingAnEmailLinkKeepsItsUid) {
  start();
  settle(notifier().initialize());
  auto guest = settle(notifier().signInAnonymously());
  loop_.runPending();
  settle(notifier().sendMagicLink("ana@example.com"));
  auto link = auth_->sentLinks.back().second;
  EXPECT_TRUE(notifier().isSignInWithEmailLink(link));
  EXPECT_FALSE(notifier().isSignInWithEmailLink("https://example.com/notes/1"));
  // The same uid means that the guest account was upgraded, not replaced.
  EXPECT_EQ(settle(notifier().signInWithEmailLink("ana@example.com", link)), guest);
  EXPECT_FALSE(state()->isAnonymous);
  EXPECT_EQ(state()->email, "ana@example.com");
  // The uid does not change here, yet the account is synced once, when it gains its address.
  EXPECT_EQ(syncCalls(), 1);
}

TEST_F(AuthNotifierTest, EmailLinkFailuresAreReported) {
  start();
  settle(notifier().initialize());
  auth_->failNext("invalid-email");
  EXPECT_EQ(codeOf(failureOf(notifier().sendMagicLink("bad"))), "invalid-email");
  auth_->failNext("invalid-email");
  // The false argument turns the report off: two sends fail, but the list below holds one "Send
  // magic link failed".
  failureOf(notifier().sendMagicLink("bad", false));
  EXPECT_EQ(codeOf(failureOf(notifier().signInWithEmailLink("ana@example.com", "https://example.com/auth/action?mode=signIn&oobCode=stale"))),
            "invalid-action-code");
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Send magic link failed", "Email link sign-in failed"}));
  EXPECT_EQ(state(), std::nullopt);
}

TEST_F(AuthNotifierTest, RefreshIdToken) {
  start();
  settle(notifier().initialize());
  // Without a user the answer is false, with no token request and no report.
  EXPECT_FALSE(settle(notifier().refreshIdToken()));
  EXPECT_EQ(auth_->tokenRequests, 0);
  EXPECT_TRUE(reports_.empty());

  settle(notifier().signInAnonymously());
  EXPECT_TRUE(settle(notifier().refreshIdToken()));
  EXPECT_EQ(auth_->tokenRequests, 1);

  auth_->failNext("user-token-expired");
  // A failed request also gives false instead of a failed future, but this time it is reported.
  EXPECT_FALSE(settle(notifier().refreshIdToken()));
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Refresh ID token failed"}));
}

TEST_F(AuthNotifierTest, SyncFailureIsOnlyLogged) {
  functions_->on("syncUserIdentity", [](const Json&) -> Json { throw std::runtime_error("boom"); });
  start();
  settle(notifier().initialize());
  auth_->setUser(userWith("u1", {"google.com"}, "ana@example.com"));
  // Five seconds of fake time leave room for delayed work after the failed sync to show itself.
  loop_.elapse(5s);
  EXPECT_EQ(uid(), "u1");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(AuthNotifierTest, DisposingTheContainerEndsTheSubscription) {
  start();
  settle(notifier().initialize());
  // The fake auth outlives the container, so a listener left on its stream would still be called
  // by the setUser() below.
  sub_.reset();
  container_.reset();
  auth_->setUser(userWith("u1", {}));
  loop_.runPending();  // nothing listens any more: no crash, no state
  SUCCEED();
}

TEST(SignInLinkSettingsTest, ContinueAddressAndAppSettings) {
  auto s = SignInLinkSettings::actionCodeSettings();
  EXPECT_EQ(s.url.substr(0, 8), "https://");
  // "/emailSignIn" has 12 characters, so this compares the end of the address whatever its host
  // is.
  EXPECT_EQ(s.url.substr(s.url.size() - 12), "/emailSignIn");
  EXPECT_TRUE(s.handleCodeInApp);
  EXPECT_EQ(s.androidMinimumVersion, "21");
  EXPECT_TRUE(s.androidInstallApp);
  EXPECT_EQ(s.androidPackageName, s.iOSBundleId);
}

}  // namespace
}  // namespace tess::app::test

/*
 * Runs the e-mail link flow against the fixture's fake auth service and preferences. Sending a
 * link stores the address and, for linking, a mark; an arriving link is then resolved from what is
 * stored and from who is signed in: sign in, link, report expiry, leave the session alone or ask
 * about a pending deletion. Tests send a link first, take it from the fake's list of sent links
 * and feed it back to the flow. The second fixture extends the first with an account deletion that
 * waits for its link, so its tests begin with that state already in place.
 */
#include <gtest/gtest.h>

#include "auth_test_support.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/auth/email_link_flow.hpp"

namespace tess::app::test {
namespace {

using LinkKind = EmailLinkIntakeKind;

class EmailLinkFlowTest : public AuthFixture {
 protected:
  // The logger override has to go into start(), before initialize() and before a test reads the
  // flow, so that the events of the test's own sends land in events_.
  void SetUp() override {
    start({authEventLoggerProvider.overrideWithValue(AuthEventLogger([this](const LoggingEvent& e) {
      events_.push_back(e.name() + ":" + e.parametersOrEmpty().value("email_domain", ""));
    }))});
    settle(notifier().initialize());
  }
  EmailLinkFlow& flow() { return *container_->read(emailLinkFlowProvider); }
  // Needs at least one sent link, since back() on an empty vector is undefined. The pair holds the
  // address first and the link second.
  std::string lastLink() { return auth_->sentLinks.back().second; }
  std::vector<std::string> events_;
};

TEST_F(EmailLinkFlowTest, SendingRemembersTheAddressAndTheLinkingMark) {
  settle(flow().sendLink("  ana@example.com ", false));
  // The blanks around the typed address are gone both in what is sent and in what is stored.
  EXPECT_EQ(auth_->sentLinks.back().first, "ana@example.com");
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), "ana@example.com");
  EXPECT_FALSE(prefs_->getPendingEmailLink());
  EXPECT_EQ(events_, (std::vector<std::string>{"auth_magic_link_sent:example.com"}));

  settle(flow().sendLink("bo@example.org", true));
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), "bo@example.org");
  EXPECT_TRUE(prefs_->getPendingEmailLink());

  // A failed send leaves both stored, is reported and logs nothing.
  auth_->failNext("network-request-failed");
  EXPECT_EQ(codeOf(failureOf(flow().sendLink("cy@example.net", true))), "network-request-failed");
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), "cy@example.net");
  EXPECT_TRUE(prefs_->getPendingEmailLink());
  EXPECT_EQ(reportContexts(), (std::vector<std::string>{"Send magic link failed"}));
  // Still the two events of the successful sends to ana and bo; the failed one added nothing.
  EXPECT_EQ(events_.size(), 2u);

  settle(flow().resendLink("cy@example.net"));
  settle(flow().requestNewLink("cy@example.net"));
  // Four links went out: ana, bo, the resend and the new request. The failed send to cy is not
  // counted, and the events line up the same way, with the resend at index 2 and the new request
  // last.
  EXPECT_EQ(auth_->sentLinks.size(), 4u);
  EXPECT_EQ(events_.back(), "auth_magic_link_request_new_link:example.net");
  EXPECT_EQ(events_[2], "auth_magic_link_resent:example.net");
}

TEST_F(EmailLinkFlowTest, PendingLinkFromTheDialogSignsInAndForgetsTheAddress) {
  settle(flow().sendLink("ana@example.com", false));
  auto id = settle(flow().completeSignIn("ana@example.com", lastLink()));
  EXPECT_EQ(uid(), id);
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), std::nullopt);
}

TEST_F(EmailLinkFlowTest, IntakeSignsInWithTheStoredAddress) {
  // Nothing has been sent yet, and an ordinary web address is turned away by its form, without an
  // error.
  EXPECT_EQ(settle(flow().handleIncomingLink("https://example.com/notes/1")).kind, LinkKind::notSignInLink);
  settle(flow().sendLink("ana@example.com", false));
  std::string link = lastLink();
  auto r = settle(flow().handleIncomingLink(link));
  EXPECT_EQ(r, (EmailLinkIntakeResult{LinkKind::signedIn, "ana@example.com"}));
  EXPECT_EQ(state()->email, "ana@example.com");
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), std::nullopt);
  // Signed in (not a guest): a further link leaves the session alone.
  settle(notifier().sendMagicLink("ana@example.com"));
  EXPECT_EQ(settle(flow().handleIncomingLink(lastLink())).kind, LinkKind::alreadySignedIn);
}

TEST_F(EmailLinkFlowTest, IntakeReportsAnExpiredLinkWithItsAddress) {
  settle(flow().sendLink("ana@example.com", false));
  std::string link = lastLink();
  // Set after the send has finished, so the failure strikes the sign-in with the link and not the
  // sending.
  auth_->failNext("invalid-action-code");
  EXPECT_EQ(settle(flow().handleIncomingLink(link)), (EmailLinkIntakeResult{LinkKind::expired, "ana@example.com"}));
  // Unlike a completed sign-in, an expired link leaves the address stored, so a new link can still
  // be requested for it.
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), "ana@example.com");
}

TEST_F(EmailLinkFlowTest, IntakeLinksWhenMarkedAndAlwaysClearsTheMarks) {
  auto guest = settle(notifier().signInAnonymously());
  settle(flow().sendLink("ana@example.com", true));
  EXPECT_EQ(settle(flow().handleIncomingLink(lastLink())), (EmailLinkIntakeResult{LinkKind::linked, "ana@example.com"}));
  // Linking upgrades the guest in place: the uid stays and the address is added. A plain sign-in
  // would not have to keep the uid.
  EXPECT_EQ(uid(), guest);
  EXPECT_EQ(state()->email, "ana@example.com");
  EXPECT_FALSE(prefs_->getPendingEmailLink());
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), std::nullopt);

  // A failed linking attempt clears the marks too.
  settle(flow().sendLink("bo@example.com", true));
  auth_->failNext("email-already-in-use");
  // The user is no longer a guest here. The stored mark still sends the link to linking; without
  // it the result would be alreadySignedIn and no error.
  EXPECT_EQ(codeOf(failureOf(flow().handleIncomingLink(lastLink()))), "email-already-in-use");
  EXPECT_FALSE(prefs_->getPendingEmailLink());
  EXPECT_EQ(prefs_->getPendingMagicLinkEmail(), std::nullopt);

  // The mark without an address is dropped (the linked user keeps the session).
  settle(prefs_->setPendingEmailLink());
  // Sent through the notifier and not through the flow, which would have stored the address next
  // to the mark and so led to linking.
  settle(notifier().sendMagicLink("bo@example.com"));
  EXPECT_EQ(settle(flow().handleIncomingLink(lastLink())).kind, LinkKind::alreadySignedIn);
  EXPECT_FALSE(prefs_->getPendingEmailLink());
}

// Starts each test with an e-mail link account whose deletion has been requested and now waits for
// the link sent to its address.
class PendingDeletionTest : public EmailLinkFlowTest {
 protected:
  void SetUp() override {
    EmailLinkFlowTest::SetUp();
    settle(notifier().sendMagicLink("ana@example.com"));
    owner_ = settle(notifier().signInWithEmailLink("ana@example.com", lastLink()));
    // An old sign-in makes the deletion ask for re-authentication. This account has just the
    // e-mail link to do that with, so a new link is sent.
    auth_->recentLogin = false;
    // A fatal assertion, because the rest depends on it: when it fails, SetUp stops before
    // deletionLink_ is filled and the test body is not run.
    ASSERT_EQ(settle(notifier().deleteAccount()), DeleteAccountResult::AccountDeletionPendingEmail);
    // By now the last link is the one the deletion sent, not the one used to sign in above.
    deletionLink_ = lastLink();
  }
  std::optional<std::string> owner_;
  std::string deletionLink_;
};

TEST_F(PendingDeletionTest, AnArrivingLinkNeverDeletesWithoutConfirmation) {
  // Even a link sent for an ordinary sign-in later on only asks.
  settle(flow().sendLink("ana@example.com", false));
  auto r = settle(flow().handleIncomingLink(lastLink()));
  // The pending deletion is looked at before the stored sign-in address, so even this link ends in
  // a question and the account, its data and the session stay untouched.
  EXPECT_EQ(r, (EmailLinkIntakeResult{LinkKind::confirmDeletion, "ana@example.com"}));
  EXPECT_EQ(uid(), owner_);
  EXPECT_TRUE(auth_->currentUser().has_value());
  EXPECT_TRUE(cleanupSteps_.empty());
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(notifier().pendingAccountDeletionEmail(), "ana@example.com");
}

TEST_F(PendingDeletionTest, ConfirmedDeletionReauthenticatesAndDeletes) {
  EXPECT_EQ(settle(flow().confirmPendingDeletion(deletionLink_, std::nullopt)), DeleteAccountResult::AccountDeleted);
  EXPECT_EQ(auth_->currentUser(), std::nullopt);
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  EXPECT_EQ(prefs_->getPendingAccountDeletionEmail(), std::nullopt);
}

// An older link tapped first fails; the deletion is still pending, and its own link completes it.
TEST_F(PendingDeletionTest, AStaleLinkKeepsTheDeletionPendingForTheValidOne) {
  EXPECT_EQ(codeOf(failureOf(flow().confirmPendingDeletion("https://x/auth/action?mode=signIn&oobCode=old", std::nullopt))),
            "invalid-action-code");
  EXPECT_EQ(prefs_->getPendingAccountDeletionEmail(), "ana@example.com");
  EXPECT_TRUE(auth_->currentUser().has_value());
  // The failed attempt did not use up the request: the right link is still recognised as one to
  // confirm.
  EXPECT_EQ(settle(flow().handleIncomingLink(deletionLink_)).kind, LinkKind::confirmDeletion);
  EXPECT_EQ(settle(flow().confirmPendingDeletion(deletionLink_, std::nullopt)), DeleteAccountResult::AccountDeleted);
  EXPECT_EQ(exits_, (std::vector<int>{0}));
}

// A link that re-authenticated but whose deletion failed leaves the deletion to the next link.
TEST_F(PendingDeletionTest, ADeletionThatFailsAfterItsLinkStaysPendingForTheNextLink) {
  // Counts a single failure, so the second confirmation below succeeds without a reset.
  auth_->failDelete = 1;
  EXPECT_EQ(codeOf(failureOf(flow().confirmPendingDeletion(deletionLink_, std::nullopt))), "network-request-failed");
  EXPECT_EQ(prefs_->getPendingAccountDeletionEmail(), "ana@example.com");
  EXPECT_TRUE(exits_.empty());
  settle(notifier().sendMagicLink("ana@example.com"));
  // The first link has already served for the re-authentication, so a fresh one is used for the
  // second attempt.
  const std::string next = lastLink();
  EXPECT_EQ(settle(flow().handleIncomingLink(next)).kind, LinkKind::confirmDeletion);
  EXPECT_EQ(settle(flow().confirmPendingDeletion(next, std::nullopt)), DeleteAccountResult::AccountDeleted);
  EXPECT_EQ(prefs_->getPendingAccountDeletionEmail(), std::nullopt);
  EXPECT_EQ(exits_, (std::vector<int>{0}));
}

TEST_F(PendingDeletionTest, DeclinedDeletionForgetsItAndHandlesTheLinkAsASignIn) {
  settle(flow().sendLink("ana@example.com", false));
  auto r = settle(flow().declinePendingDeletion(lastLink()));
  // The account's owner is still signed in: the link leaves them as they are.
  EXPECT_EQ(r, (EmailLinkIntakeResult{LinkKind::alreadySignedIn, std::nullopt}));
  EXPECT_EQ(uid(), owner_);
  // Declining drops the stored request, so later links are no longer met with the question.
  EXPECT_EQ(prefs_->getPendingAccountDeletionEmail(), std::nullopt);
  EXPECT_TRUE(auth_->currentUser().has_value());
  EXPECT_TRUE(exits_.empty());
}

}  // namespace
}  // namespace tess::app::test

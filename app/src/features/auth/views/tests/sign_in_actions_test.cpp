#include <gtest/gtest.h>

#include <tess/app/ui_kit/buttons/reusable_link_button.hpp>
#include <tess/app/ui_kit/utils/app_haptics.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/navigator.hpp>

#include "auth_views_fixture.hpp"
#include "tess/app/features/auth/views/email_sign_in_dialog.hpp"
#include "tess/app/features/auth/views/sign_in_actions.hpp"

namespace tess::app::testing {
namespace {

using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

const char* kApple = "Continue with Apple";
const char* kGoogle = "Continue with Google";
const char* kGuest = "Continue as Guest";

TEST(SignInControls, ChoiceFollowsBusyPostAuthUserAndFlag) {
  struct Case {
    bool busy, postAuth, signedIn, thirdParty;
    SignInControls expected;
  };
  for (const auto& c : std::vector<Case>{{true, false, false, true, SignInControls::waitIndicator},
                                         {false, true, false, true, SignInControls::waitIndicator},
                                         {false, false, false, true, SignInControls::providerButtons},
                                         {false, false, false, false, SignInControls::guestOnly},
                                         {false, false, true, true, SignInControls::guestOnly}}) {
    EXPECT_EQ(chooseSignInControls(c.busy, c.postAuth, c.signedIn, c.thirdParty), c.expected)
        << c.busy << c.postAuth << c.signedIn << c.thirdParty;
  }
}

class ActionAreaTest : public ::testing::Test {
 protected:
  void showArea() { h.show(LoginActionArea()); }
  bool providerButtonsShown() { return h.t().any(find::text(kApple)); }
  SignInHarness h;
};

TEST_F(ActionAreaTest, FlagsChooseTheOfferedControls) {
  showArea();
  EXPECT_TRUE(providerButtonsShown());
  EXPECT_TRUE(h.t().any(find::text("Continue with email")));
  EXPECT_TRUE(h.t().any(find::text(kGuest)));
}

TEST_F(ActionAreaTest, WithoutThirdPartyOnlyTheGuestButtonIsOffered) {
  h.flags->payloads["third_party_auth_store"] = false;
  h.flags->values["anonymous_login_experiment"] = "require_auth";
  showArea();
  EXPECT_FALSE(providerButtonsShown());
  EXPECT_EQ(h.t().count(find::text(kGuest)), 1u);
}

TEST_F(ActionAreaTest, SignedInUserGetsOnlyTheGuestButton) {
  h.setUserId("uid-1");
  showArea();
  EXPECT_FALSE(providerButtonsShown());
  EXPECT_TRUE(h.t().any(find::byKey(ValueKey("continue_as_guest"))));
}

TEST_F(ActionAreaTest, RequireAuthHidesTheGuestOption) {
  h.flags->values["anonymous_login_experiment"] = "require_auth";
  showArea();
  EXPECT_TRUE(providerButtonsShown());
  EXPECT_FALSE(h.t().any(find::text(kGuest)));
}

TEST_F(ActionAreaTest, LastUsedMarksOnlyThatProvider) {
  h.setLastAuthProvider("google.com");
  showArea();
  EXPECT_EQ(h.t().count(find::text("Last used")), 1u);
  const auto& google = h.t().widget<AuthProviderButton>(find::byKey(ValueKey("provider_google.com")));
  EXPECT_TRUE(google.args.lastUsed);
  EXPECT_EQ(google.semanticsLabel("Last used"), "Continue with Google, Last used");
  EXPECT_FALSE(h.t().widget<AuthProviderButton>(find::byKey(ValueKey("provider_apple.com"))).args.lastUsed);
  EXPECT_NE(h.t().nodeProps(find::text(kGoogle)).find("Continue with Google"), std::string::npos);
}

TEST_F(ActionAreaTest, ProviderSignInWaitsWithACancelAfterSixtySeconds) {
  showArea();
  h.t().tap(find::text(kGoogle));
  h.t().pump();
  EXPECT_EQ(h.port->eventNames(), (std::vector<std::string>{"auth_sign_in_pressed"}));
  EXPECT_EQ(h.port->lastParams("auth_sign_in_pressed")["provider_id"], "google.com");
  EXPECT_FALSE(providerButtonsShown());
  EXPECT_TRUE(h.t().any(find::byType<SignInWaitIndicator>()));
  EXPECT_EQ(h.port->haptics, (std::vector<std::string>{"tap"}));

  h.t().pump(59s);
  EXPECT_FALSE(h.t().any(find::byKey(ValueKey("sign_in_wait_cancel"))));
  h.t().pump(1s);
  ASSERT_TRUE(h.t().any(find::byKey(ValueKey("sign_in_wait_cancel"))));
  EXPECT_TRUE(h.t().any(find::text("Still working on it. You can go back and try again.")));

  // The cancel is the design system's link button: its selection click comes before the cancel.
  EXPECT_TRUE(h.t().any(find::byType<ReusableLinkButton>()));
  std::vector<HapticFeedback> felt;
  AppHaptics::setSink([&](HapticFeedback f) { felt.push_back(f); });
  h.t().tap(find::byKey(ValueKey("sign_in_wait_cancel")));
  h.t().pump();
  AppHaptics::reset();
  EXPECT_EQ(felt, (std::vector<HapticFeedback>{HapticFeedback::selectionClick}));
  EXPECT_TRUE(providerButtonsShown());
  EXPECT_EQ(h.port->lastParams("auth_sign_in_cancelled")["reason"], "wait_abandoned");
  EXPECT_EQ(h.port->lastParams("auth_sign_in_cancelled")["provider_id"], "google.com");

}

TEST(SignInActionController, OnlyTheRunThatSetTheWaitClearsIt) {
  FakeEventLoop loop;
  auto port = std::make_shared<FakeSignInPort>();
  auto controller = std::make_shared<SignInActionController>(port, false, true, nullptr);
  auto first = controller->runSignIn("google.com", [port] { return port->signInWithGoogle(); });
  controller->abandonWait();
  EXPECT_FALSE(controller->busy());
  auto second = controller->runSignIn("apple.com", [port] { return port->signInWithApple(); });
  port->complete("google.com");
  loop.flushMicrotasks();
  EXPECT_TRUE(first.isCompleted());
  EXPECT_EQ(controller->waitingProvider(), std::optional<std::string>("apple.com"));
  port->complete("apple.com");
  loop.flushMicrotasks();
  EXPECT_FALSE(controller->waitingProvider());
  EXPECT_FALSE(controller->busy());
  EXPECT_EQ(port->lastParams("auth_sign_in_cancelled")["reason"], "wait_abandoned");
}

TEST_F(ActionAreaTest, TimeoutWithNobodySignedInShowsTheBanner) {
  showArea();
  h.t().tap(find::text(kGoogle));
  h.t().pump(299s);
  EXPECT_TRUE(h.port->banners.empty());
  h.t().pump(1s);
  h.t().pump();
  EXPECT_EQ(h.port->lastParams("auth_sign_in_cancelled")["reason"], "timeout");
  EXPECT_EQ(h.port->banners,
            (std::vector<std::string>{"error: Sign-in is taking longer than expected. Please try again."}));
  EXPECT_TRUE(providerButtonsShown());
}

TEST_F(ActionAreaTest, TimeoutAfterSignInIsLoggedWithoutBanner) {
  showArea();
  h.t().tap(find::text(kApple));
  h.port->currentUser = true;
  h.t().pump(300s);
  h.t().pump();
  EXPECT_EQ(h.port->lastParams("auth_sign_in_cancelled")["reason"], "timeout_after_auth");
  EXPECT_TRUE(h.port->banners.empty());
}

TEST_F(ActionAreaTest, ProviderFailuresAreClassified) {
  struct Case {
    std::string code;
    std::string event;
    bool banner;
  };
  showArea();
  for (const auto& c : std::vector<Case>{{"canceled", "auth_sign_in_cancelled", false},
                                         {"network-request-failed", "auth_sign_in_network_error", true},
                                         {"internal-error", "auth_sign_in_error", true}}) {
    h.port->banners.clear();
    h.t().tap(find::text(kGoogle));
    h.t().pump();
    h.port->complete("google.com", c.code);
    h.t().pump();
    EXPECT_EQ(h.port->eventNames().back(), c.event) << c.code;
    EXPECT_EQ(h.port->lastParams(c.event)["error_code"], c.code);
    EXPECT_EQ(h.port->banners.size(), c.banner ? 1u : 0u) << c.code;
    if (c.banner) {
      EXPECT_EQ(h.port->banners[0], "error: Google sign-in failed. Please try again.");
    }
    EXPECT_TRUE(providerButtonsShown()) << c.code;
  }
  EXPECT_EQ(h.port->lastParams("auth_sign_in_cancelled")["reason"], "dismissed");
}

TEST_F(ActionAreaTest, SuccessfulSignInLogsTheOnboardingFlag) {
  h.flags->payloads["onboarding_before_auth_store"] = json{{"enabled", true}};
  showArea();
  h.t().tap(find::text("Continue with Microsoft"));
  h.t().pump();
  h.port->complete("microsoft.com");
  h.t().pump();
  const auto params = h.port->lastParams("auth_sign_in");
  EXPECT_EQ(params["provider_id"], "microsoft.com");
  EXPECT_EQ(params["onboarding_before_auth"], true);
}

TEST_F(ActionAreaTest, PostSignInStepsShowTheWaitWithoutCancel) {
  showArea();
  h.setPostAuthInitializing(true);
  h.t().pump();
  EXPECT_TRUE(h.t().any(find::byType<SignInWaitIndicator>()));
  h.t().pump(61s);
  EXPECT_FALSE(h.t().any(find::byKey(ValueKey("sign_in_wait_cancel"))));
}

TEST_F(ActionAreaTest, GuestFlowAsksFirst) {
  showArea();
  // "Sign In Instead" starts nothing.
  h.t().tap(find::text(kGuest));
  h.t().pumpAndSettle();
  ASSERT_TRUE(h.t().any(find::text("Are you sure?")));
  h.t().tap(find::byKey(ValueKey("guest_confirm_sign_in")));
  h.t().pumpAndSettle();
  EXPECT_EQ(h.port->eventNames(),
            (std::vector<std::string>{"auth_guest_confirmation_shown", "auth_guest_confirmation_cancelled"}));
  EXPECT_FALSE(h.port->waiting("anonymous"));

  // Dismissing by the barrier is a cancellation too.
  h.port->events.clear();
  h.t().tap(find::text(kGuest));
  h.t().pumpAndSettle();
  h.t().tap(find::byType<ModalBarrierLayer>().last());
  h.t().pumpAndSettle();
  EXPECT_FALSE(h.t().any(find::text("Are you sure?")));
  EXPECT_EQ(h.port->eventNames().back(), "auth_guest_confirmation_cancelled");
  EXPECT_FALSE(h.port->waiting("anonymous"));

  // Continue: the guest sign-in runs with a wait that offers no cancel; a failure gives the
  // general banner and brings the controls back.
  h.port->events.clear();
  h.t().tap(find::text(kGuest));
  h.t().pumpAndSettle();
  h.t().tap(find::byKey(ValueKey("guest_confirm_continue")));
  h.t().pumpAndSettle();
  EXPECT_EQ(h.port->eventNames(), (std::vector<std::string>{"auth_guest_confirmation_shown",
                                                            "auth_guest_confirmation_confirmed",
                                                            "auth_sign_in_pressed"}));
  EXPECT_EQ(h.port->lastParams("auth_sign_in_pressed")["provider_id"], "anonymous");
  ASSERT_TRUE(h.port->waiting("anonymous"));
  h.t().pump(61s);
  EXPECT_TRUE(h.t().any(find::byType<SignInWaitIndicator>()));
  EXPECT_FALSE(h.t().any(find::byKey(ValueKey("sign_in_wait_cancel"))));
  h.port->complete("anonymous", "network-request-failed");
  h.t().pump();
  EXPECT_EQ(h.port->eventNames().back(), "auth_sign_in_network_error");
  EXPECT_EQ(h.port->lastParams("auth_sign_in_network_error")["provider_id"], "anonymous");
  EXPECT_EQ(h.port->banners, (std::vector<std::string>{"error: An error occurred"}));
  EXPECT_TRUE(providerButtonsShown());
}

TEST_F(ActionAreaTest, TwoQuickTapsOpenOneDialog) {
  showArea();
  // The second tap lands before a frame has drawn the first dialog over the button.
  h.t().tap(find::text("Continue with email"));
  h.t().tap(find::text("Continue with email"));
  h.t().pumpAndSettle();
  EXPECT_EQ(h.t().count(find::byType<EmailSignInDialog>()), 1u);
  h.t().tap(find::byType<ModalBarrierLayer>().last());
  h.t().pumpAndSettle();
  ASSERT_EQ(h.t().count(find::byType<EmailSignInDialog>()), 0u);
  h.t().tap(find::text("Continue with email"));
  h.t().pumpAndSettle();
  EXPECT_EQ(h.t().count(find::byType<EmailSignInDialog>()), 1u) << "a closed dialog opens again";
  h.t().tap(find::byType<ModalBarrierLayer>().last());
  h.t().pumpAndSettle();

  h.t().tap(find::text(kGuest));
  h.t().tap(find::text(kGuest));
  h.t().pumpAndSettle();
  EXPECT_EQ(h.t().count(find::text("Are you sure?")), 1u);
}

TEST_F(ActionAreaTest, SinglePageButtonsLogPressedInTheAction) {
  h.setLastAuthProvider("apple.com");
  h.show(AuthButtonsWidget(true));
  EXPECT_TRUE(h.t().any(find::text("Sign in with Apple")));
  EXPECT_FALSE(h.t().any(find::text("Last used")));
  h.t().tap(find::text("Sign in with Apple"));
  h.t().pump();
  EXPECT_EQ(h.port->lastParams("auth_sign_in_pressed")["provider_id"], "apple.com");
  EXPECT_TRUE(h.port->waiting("apple.com"));
}

}  // namespace
}  // namespace tess::app::testing

#include <gtest/gtest.h>

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/navigator.hpp>

#include "auth_views_fixture.hpp"
#include "tess/app/features/auth/views/email_sign_in_dialog.hpp"

namespace tess::app::testing {
namespace {

using namespace tess::ui;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(EmailAddressCheck, TrimmedAddressMustMatch) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{{"ana@example.com", true},
                                         {"  ana.b+x@mail.example.org \n", true},
                                         {"ana@example.c", false},
                                         {"ana@example", false},
                                         {"ana example@x.com", false},
                                         {"@example.com", false},
                                         {"   ", false},
                                         {"", false}}) {
    EXPECT_EQ(isValidEmailAddress(trimAddress(c.text)), c.valid) << c.text;
  }
}

class EmailDialogTest : public ::testing::Test {
 protected:
  void open(EmailSignInDialog::Args args = {}) {
    h.showLauncher([args](BuildContext& c) { EmailSignInDialog::show(c, args).then([] {}).ignore(); });
    h.t().tap(find::text("open"));
    h.t().pumpAndSettle();
  }
  void submit(const std::string& text) {
    h.t().enterText(find::byKey(ValueKey("email_field")), text);
    h.t().submitText(find::byKey(ValueKey("email_field")));
    h.t().pump();
  }
  SignInHarness h;
};

TEST_F(EmailDialogTest, SendsTheTrimmedAddressAndShowsTheSentView) {
  open();
  EXPECT_TRUE(h.t().any(find::text("Enter your email")));
  EXPECT_TRUE(h.t().any(find::text("Send magic link")));
  // The address field asks for the e-mail keyboard and lets the platform fill in an address.
  const json field = json::parse(h.t().nodeProps(find::byKey(ValueKey("email_field"))));
  EXPECT_EQ(field["keyboard"], "email");
  EXPECT_EQ(field["autofill"], json::array({"email"}));
  submit("  ana@example.com ");
  EXPECT_EQ(h.port->sentLinks, (std::vector<std::string>{"ana@example.com"}));
  EXPECT_EQ(h.port->prefs["pending_magic_link_email"], "ana@example.com");
  EXPECT_FALSE(h.port->prefs.contains("pending_email_link"));
  h.port->complete("send");
  h.t().pump();
  EXPECT_TRUE(h.t().any(find::text("Check your inbox")));
  EXPECT_TRUE(h.t().any(find::text("We sent a sign-in link to ana@example.com")));
  EXPECT_EQ(h.port->lastParams("auth_magic_link_sent")["email_domain"], "example.com");
  EXPECT_EQ(h.port->lastParams("auth_magic_link_sent").dump().find("ana@"), std::string::npos);
}

TEST_F(EmailDialogTest, InvalidAddressShowsTheFieldMessageAndSendsNothing) {
  open();
  submit("ana@example.c");
  EXPECT_TRUE(h.t().any(find::text("Please enter a valid email address")));
  EXPECT_TRUE(h.port->sentLinks.empty());
  EXPECT_TRUE(h.port->prefs.empty());
}

TEST_F(EmailDialogTest, SubmittingTwiceSendsOneLink) {
  open();
  submit("ana@example.com");
  h.t().tap(find::byKey(ValueKey("email_submit")));
  h.t().submitText(find::byKey(ValueKey("email_field")));
  h.t().pump();
  EXPECT_EQ(h.port->sentLinks.size(), 1u);
}

TEST_F(EmailDialogTest, LinkingModeUsesTheLinkingTextsAndStoresBothMarks) {
  open({.isLinking = true});
  EXPECT_TRUE(h.t().any(find::text("Link your email")));
  EXPECT_TRUE(h.t().any(find::text("We'll send a magic link to add email sign-in to your account")));
  submit("ana@example.com");
  EXPECT_EQ(h.port->prefs["pending_magic_link_email"], "ana@example.com");
  EXPECT_EQ(h.port->prefs["pending_email_link"], true);
}

TEST_F(EmailDialogTest, FailedSendKeepsTheInputViewAndTheStoredAddress) {
  struct Case {
    std::string code;
    std::string banner;
    std::string event;
  };
  open();
  for (const auto& c : std::vector<Case>{
           {"network-request-failed", "error: Failed to send sign-in link. Please try again.",
            "auth_sign_in_network_error"},
           {"invalid-action-code", "error: This sign-in link has expired or has already been used.",
            "auth_sign_in_error"},
           {"email-already-in-use", "error: This email is already linked to another account.", "auth_sign_in_error"}}) {
    h.port->banners.clear();
    submit("ana@example.com");
    h.port->complete("send", c.code);
    h.t().pump();
    EXPECT_EQ(h.port->banners, (std::vector<std::string>{c.banner})) << c.code;
    EXPECT_EQ(h.port->eventNames().back(), c.event);
    EXPECT_EQ(h.port->lastParams(c.event)["provider_id"], "email_link");
    EXPECT_EQ(h.port->lastParams(c.event)["error_code"], c.code);
    EXPECT_TRUE(h.t().any(find::text("Send magic link"))) << c.code;
    EXPECT_EQ(h.port->prefs["pending_magic_link_email"], "ana@example.com");
  }
}

TEST_F(EmailDialogTest, PendingLinkSignsInAndCloses) {
  h.port->prefs["pending_magic_link_email"] = "old@example.com";
  open({.pendingLink = std::string("http://127.0.0.1/auth/action?oobCode=x")});
  EXPECT_TRUE(h.t().any(find::text("Enter your email to complete sign-in")));
  EXPECT_TRUE(h.t().any(find::text("Sign in")));
  submit("ana@example.com");
  EXPECT_TRUE(h.port->sentLinks.empty());
  ASSERT_EQ(h.port->emailLinkSignIns.size(), 1u);
  EXPECT_EQ(h.port->emailLinkSignIns[0].second, "http://127.0.0.1/auth/action?oobCode=x");
  h.port->complete("email_link");
  h.t().pumpAndSettle();
  EXPECT_FALSE(h.port->prefs.contains("pending_magic_link_email"));
  EXPECT_EQ(h.port->lastParams("auth_sign_in")["provider_id"], "email_link");
  EXPECT_FALSE(h.t().any(find::byType<EmailSignInDialog>()));
}

TEST_F(EmailDialogTest, ResendAndOpenMail) {
  open();
  submit("ana@example.com");
  h.port->complete("send");
  h.t().pump();

  h.t().tap(find::byKey(ValueKey("email_resend")));
  h.t().pump();
  EXPECT_FALSE(h.t().any(find::byKey(ValueKey("email_resend"))));  // spinner while loading
  h.port->complete("send");
  h.t().pump();
  h.t().tap(find::byKey(ValueKey("email_resend")));
  h.t().pump();
  h.port->complete("send", "network-request-failed");
  h.t().pump();
  EXPECT_EQ(h.port->banners, (std::vector<std::string>{"success: Sign-in link sent again",
                                                       "error: Failed to send sign-in link. Please try again."}));
  EXPECT_EQ(h.port->sentLinks, (std::vector<std::string>{"ana@example.com", "ana@example.com", "ana@example.com"}));

  // No mail app: nothing opens.
  h.t().tap(find::byKey(ValueKey("email_open_mail")));
  h.t().pumpAndSettle();
  EXPECT_FALSE(h.t().any(find::text("Open with")));
  // Installed apps: the picker lists them in the launcher's order; a tile opens its app and closes.
  h.port->mailApps = {{"Gmail", "googlegmail://"}, {"Outlook", "ms-outlook://"}};
  h.t().tap(find::byKey(ValueKey("email_open_mail")));
  h.t().pumpAndSettle();
  ASSERT_TRUE(h.t().any(find::text("Open with")));
  std::vector<std::string> tiles;
  for (Element* e : h.t().matches(find::byWidgetPredicate([](const Widget& w) {
         auto* text = dynamic_cast<const Text*>(&w);
         return text && (text->data == "Gmail" || text->data == "Outlook");
       })))
    tiles.push_back(static_cast<const Text&>(*e->widgetPtr()).data);
  EXPECT_EQ(tiles, (std::vector<std::string>{"Gmail", "Outlook"}));
  h.t().tap(find::text("Outlook"));
  h.t().pumpAndSettle();
  EXPECT_EQ(h.port->openedMailApps, std::vector<std::string>{"ms-outlook://"});
  EXPECT_FALSE(h.t().any(find::text("Open with")));
  EXPECT_TRUE(h.t().any(find::text("Check your inbox")));
}

TEST(MagicLinkExpired, OffersANewLinkOnlyWithAnAddress) {
  {
    SignInHarness h;
    h.showLauncher([](BuildContext& c) { MagicLinkExpiredDialog::show(c).ignore(); });
    h.t().tap(find::text("open"));
    h.t().pumpAndSettle();
    EXPECT_TRUE(h.t().any(find::text("This sign-in link has expired or has already been used.")));
    EXPECT_FALSE(h.t().any(find::text("Request New Link")));
    h.t().tap(find::text("Cancel"));
    h.t().pumpAndSettle();
    EXPECT_TRUE(h.port->sentLinks.empty());
  }
  SignInHarness h;
  h.port->autoComplete = true;
  h.showLauncher([](BuildContext& c) { MagicLinkExpiredDialog::show(c, std::string("ana@example.com")).ignore(); });
  h.t().tap(find::text("open"));
  h.t().pumpAndSettle();
  h.t().tap(find::text("Request New Link"));
  h.t().pumpAndSettle();
  EXPECT_FALSE(h.t().any(find::text("Request New Link")));
  EXPECT_EQ(h.port->sentLinks, (std::vector<std::string>{"ana@example.com"}));
  const auto params = h.port->lastParams("auth_magic_link_request_new_link");
  EXPECT_EQ(params["email_domain"], "example.com");
  EXPECT_EQ(params["error_code"], "invalid-action-code");
  EXPECT_EQ(h.port->banners, (std::vector<std::string>{"success: A new sign-in link has been sent to your email."}));
}

}  // namespace
}  // namespace tess::app::testing

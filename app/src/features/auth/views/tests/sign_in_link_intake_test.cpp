/*
 * Drives the e-mail link intake from the platform side: a test opens a link as the device would
 * and compares the one-word answer that comes back over the deep-link channel. The intake and the
 * widget tree share one provider container, so a test can prepare the stored address or a failure
 * on the fakes and afterwards read banners, preferences and the signed-in user from them. The
 * usual order is to mint a link, write the preference, pump, and then open the link. The tests
 * with several links build on the session left by the step before.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tess/app/core/services/preferences_store.hpp>
#include <tess/app/core/services/shared_prefs_provider.hpp>
#include <tess/app/core/services/shared_prefs_service.hpp>
#include <tess/app/features/auth/auth_notifier.hpp>
#include <tess/app/features/auth/auth_services.hpp>
#include <tess/app/ui_kit/theme/app_theme.hpp>
#include <tess/app/ui_kit/theme/theme_provider.hpp>
#include <tess/cloud/auth.hpp>
#include <tess/runtime/clock.hpp>
#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/navigator.hpp>
#include <tess/toolkit/tester.hpp>

#include "auth_views_fixture.hpp"
#include "tess/app/features/auth/views/sign_in_link_intake.hpp"

namespace tess::app::testing {
namespace {

using namespace tess::ui;
using nlohmann::json;

// Links the device opens in App, through the real e-mail link intake on the fake sign-in service.
class SignInLinkIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
    // The override needs a pointer of the interface type, while the fixture's own member keeps the
    // fake's type so that tests can read its banners. Both point to the same object.
    std::shared_ptr<SignInPort> p = port;
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(std::shared_ptr<cloud::Auth>(auth)),
        sharedPrefsServiceProvider.overrideWithValue(prefs),
        signInPortProvider.overrideWith([p](Ref&) { return p; }),
    });
    // The app's design theme is above its navigator (the dialogs draw the design system's buttons).
    t.pumpWidget(ProviderScope::withContainer(
        *container, ThemeProvider(AppTheme::lightTheme(), Navigator({.initialRoute = [] {
          // The text "home" is the anchor of the whole fixture: the intake's root context and the
          // tests' navigator lookups find their element through it.
          return std::make_shared<PageRoute>([](BuildContext&) -> WidgetPtr { return Text("home"); },
                                             RouteSettings{"home"});
        }}))));
    installSignInLinkIntake(*container, {.rootContext = [this]() -> BuildContext* {
                                           // The element is looked up at each call, not once at
                                           // installation, so a test can switch between no screen
                                           // (null) and a mounted screen by setting the flag.
                                           return rootMounted ? &t.element(find::text("home")) : nullptr;
                                         },
                                         .otherLinks = [this](const std::string& url) {
                                           // Records the link and reports it as taken, which the
                                           // caller sees as the answer "other".
                                           others.push_back(url);
                                           return Future<bool>::value(true);
                                         },
                                         .messenger = &messenger});
  }
  void TearDown() override {
    // The tree goes first because its scope was built on *container. Resetting the container while
    // widgets are still mounted would leave them with a destroyed object.
    t.pumpWidget(SizedBox::shrink());
    container.reset();
  }

  // Sends one platform call and turns its outcome into a string: the "handled" word on success, or
  // "error " plus the code when the call was refused, as in "error invalid-argument". The pumps
  // run before get(), so the answer must be ready without any user input, even if a dialog is
  // open.
  std::string open(const json& args) {
    auto answer = messenger.handlePlatformCall(kDeepLinkChannel, "open", args);
    t.pump();
    t.pumpAndSettle();
    try {
      return answer.get()["handled"].get<std::string>();
    } catch (const PlatformException& e) {
      return "error " + e.code;
    }
  }
  // Returns the newest link the fake has recorded. The pump lets the send finish first, since
  // back() needs at least one recorded link.
  std::string sendLink(const std::string& email) {
    auto sent = auth->sendSignInLinkToEmail(email, cloud::ActionCodeSettings{.url = "https://web.test/emailSignIn"});
    t.pump();
    return auth->sentLinks.back().second;
  }

  WidgetTester t;
  ui::FakeMessenger messenger;
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<SharedPrefsService> prefs;
  std::shared_ptr<FakeSignInPort> port = std::make_shared<FakeSignInPort>();
  std::unique_ptr<ProviderContainer> container;
  std::vector<std::string> others;
  bool rootMounted = true;  // false: a link that opened the app, before its first screen
};

TEST_F(SignInLinkIntakeTest, OtherLinksPassOnAndBadCallsAreRefused) {
  EXPECT_EQ(open(json{{"url", "https://example.com/home/recording?action=start"}}), "other");
  EXPECT_EQ(others, (std::vector<std::string>{"https://example.com/home/recording?action=start"}));
  // A call without a "url" entry is refused with an exception and not passed on as an other link.
  EXPECT_EQ(open(json{{"link", 3}}), "error invalid-argument");
}

// The link that opened the app arrives before its first screen: the address is asked for once
// the screen is there.
TEST_F(SignInLinkIntakeTest, ALinkBeforeTheFirstScreenAsksForTheAddressOnceItIsThere) {
  using namespace std::chrono_literals;
  const std::string link = sendLink("ana@example.com");
  rootMounted = false;
  // The answer does not wait for the screen: the device hears "askedForEmail" although there is no
  // context yet to show the question on.
  EXPECT_EQ(open(json{{"url", link}}), "askedForEmail");
  EXPECT_FALSE(t.any(find::text("Enter your email to complete sign-in")));
  rootMounted = true;
  // Setting the flag notifies nobody, so the intake has to look for the context again by itself.
  // Moving the clock on by a second gives it the time to do so.
  t.pump(1s);
  t.pumpAndSettle();
  EXPECT_TRUE(t.any(find::text("Enter your email to complete sign-in")));
}

TEST_F(SignInLinkIntakeTest, ALinkWithoutAStoredAddressAsksForItAndAStoredAddressSignsIn) {
  const std::string first = sendLink("ana@example.com");
  EXPECT_EQ(open(json{{"url", first}}), "askedForEmail");
  EXPECT_TRUE(t.any(find::text("Enter your email to complete sign-in")));
  EXPECT_FALSE(container->read(authNotifierProvider));

  // Takes the question away unanswered, so that the second half starts from the bare home screen
  // and still without a user.
  Navigator::of(t.element(find::text("home")), true).pop();
  t.pumpAndSettle();
  const std::string second = sendLink("bo@example.com");
  // With an address stored under this key the intake has no need to ask, and the same kind of link
  // goes straight to "signedIn".
  prefs->setString("pending_magic_link_email", "bo@example.com");
  t.pump();
  EXPECT_EQ(open(json{{"url", second}}), "signedIn");
  const auto user = container->read(authNotifierProvider);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->email, std::optional<std::string>("bo@example.com"));
}

TEST_F(SignInLinkIntakeTest, ASignedInUserKeepsTheSessionAndAFailedLinkOrSignInShowsItsBanner) {
  // An account link refused because the address belongs to another account: its banner, and
  // both pending-link preferences are cleared.
  auth->signInAnonymously().ignore();
  t.pump();
  const std::string first = sendLink("cy@example.com");
  prefs->setString("pending_magic_link_email", "cy@example.com");
  prefs->setBool("pending_email_link", true);
  // Armed after sendLink, which is itself a call on the fake, so that the failure is left for the
  // opened link.
  auth->failNext("credential-already-in-use", "cy@example.com");
  t.pump();
  EXPECT_EQ(open(json{{"url", first}}), "failed");
  t.pump();
  ASSERT_FALSE(port->banners.empty());
  EXPECT_EQ(port->banners.back(), "error: This email is already linked to another account.");
  EXPECT_FALSE(prefs->getPendingMagicLinkEmail());
  EXPECT_FALSE(prefs->getPendingEmailLink());

  // A sign-in that fails for another reason: the generic sign-in banner.
  auth->signOut().ignore();
  t.pump();
  const std::string second = sendLink("dee@example.com");
  prefs->setString("pending_magic_link_email", "dee@example.com");
  auth->failNext("internal-error");
  t.pump();
  EXPECT_EQ(open(json{{"url", second}}), "failed");
  t.pump();
  EXPECT_EQ(port->banners.back(), "error: Sign-in failed. Please request a new link.");

  // Signed in (not a guest): a sign-in link changes nothing.
  const std::string third = sendLink("ed@example.com");
  prefs->setString("pending_magic_link_email", "ed@example.com");
  t.pump();
  // This success sets up the next step: it replaces "no user" with a full, non-guest session for
  // ed.
  EXPECT_EQ(open(json{{"url", third}}), "signedIn");
  const std::string fourth = sendLink("fay@example.com");
  prefs->setString("pending_magic_link_email", "fay@example.com");
  t.pump();
  // A stored address that matches the link is not enough here; the session decides, and ed stays
  // signed in.
  EXPECT_EQ(open(json{{"url", fourth}}), "ignored");
  EXPECT_EQ(container->read(authNotifierProvider)->email, std::optional<std::string>("ed@example.com"));
}

// A link that completes a pending account deletion: the device's call is answered while the
// question is on screen; a question taken away without an answer keeps the deletion for the next
// link and says so; confirmed, the account goes.
TEST_F(SignInLinkIntakeTest, APendingDeletionIsAnsweredWhileAskedAndOnlyAConfirmationDeletes) {
  const std::string signIn = sendLink("ana@example.com");
  prefs->setString("pending_magic_link_email", "ana@example.com");
  t.pump();
  EXPECT_EQ(open(json{{"url", signIn}}), "signedIn");
  // This mark changes the meaning of the next link. Without it, a link opened by a signed-in user
  // would be "ignored", as in the test above.
  prefs->setPendingAccountDeletionEmail("ana@example.com").ignore();
  t.pump();
  const std::string deletion = sendLink("ana@example.com");

  EXPECT_EQ(open(json{{"url", deletion}}), "confirmDeletion");
  EXPECT_TRUE(t.any(find::byKey(ValueKey("deletion_confirm"))));
  // Closes the dialog without a choice, which must count as not confirmed: the banner appears, the
  // mark stays and the user remains signed in.
  Navigator::of(t.element(find::text("home")), true).pop();
  t.pumpAndSettle();
  ASSERT_FALSE(port->banners.empty());
  EXPECT_EQ(port->banners.back(), "error: Failed to delete account. Please try again.");
  EXPECT_EQ(prefs->getPendingAccountDeletionEmail(), std::optional<std::string>("ana@example.com"));
  EXPECT_TRUE(auth->currentUser());

  // The very same link is opened again, which shows that the unanswered question did not use it
  // up.
  EXPECT_EQ(open(json{{"url", deletion}}), "confirmDeletion");
  t.tap(find::byKey(ValueKey("deletion_confirm")));
  t.pumpAndSettle();
  EXPECT_FALSE(auth->currentUser());
}

}  // namespace
}  // namespace tess::app::testing

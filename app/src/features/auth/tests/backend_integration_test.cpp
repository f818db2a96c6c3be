// Sign-in against the real local back end: guest, e-mail link through the outbox, linking a
// provider through its test identity page, sign-out and account deletion.
#include <gtest/gtest.h>

#include <fstream>

#include "backend_fixture.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/email_link_flow.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/app/features/auth/sign_in_errors.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app::test {
namespace {

class AuthBackendTest : public cloud::test::CloudBackendTest {
 protected:
  void TearDown() override {
    container_.reset();
    CloudBackendTest::TearDown();
  }
  // The link of the newest e-mail in the back end's outbox.
  std::string lastOutboxLink() {
    std::ifstream in(dir_ / "backend" / "outbox.jsonl");
    std::string line, last;
    while (std::getline(in, line)) {
      if (!line.empty()) last = line;
    }
    auto j = nlohmann::json::parse(last, nullptr, false);
    return j.is_object() ? j.value("link", "") : "";
  }

  std::unique_ptr<ProviderContainer> container_;
  std::vector<int> exits_;
  std::vector<std::string> reports_;
};

TEST_F(AuthBackendTest, GuestEmailLinkProviderLinkSignOutAndDelete) {
  cloud::CloudApp& app = newApp("phone");
  auto prompt = cloud::makeTestIdentityPrompt(app, "ana@example.com", "Ana");
  auto auth = cloud::makeBackendAuth(app, prompt);
  auto functions = cloud::makeBackendFunctions(app, auth);
  auto store = cloud::makeBackendDocumentStore(app, auth);
  auto prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  auto docs = dir_ / "documents";
  std::filesystem::create_directories(docs / "chat-history");

  runBody([&]() -> Future<void> {
    container_ = std::make_unique<ProviderContainer>(std::vector<Override>{
        firebaseAuthProvider.overrideWithValue(auth),
        identityPromptProvider.overrideWithValue(prompt),
        callableFunctionsProvider.overrideWithValue(functions),
        sharedPrefsServiceProvider.overrideWithValue(prefs),
        appDocumentsDirectoryProvider.overrideWithValue(docs),
        fcmTokenServiceProvider.overrideWithValue(std::make_shared<FcmTokenService>(store, nullptr)),
        appExitHookProvider.overrideWithValue(AppExitHook([this](int code) { exits_.push_back(code); })),
        authEventLoggerProvider.overrideWithValue(AuthEventLogger([](const LoggingEvent&) {})),
        productAnalyticsResetProvider.overrideWithValue(ProductAnalyticsReset{}),
        authErrorReporterProvider.overrideWithValue(AuthErrorReporter(
            [this](std::exception_ptr e, const StackTrace&, const std::string& context) {
              reports_.push_back(context + ": " + errorText(e));
            })),
    });
    auto& notifier = container_->read(authNotifierProvider.notifier());
    auto flow = container_->read(emailLinkFlowProvider);

    auto start = notifier.initialize();
    std::optional<std::string> startUid = co_await start;
    EXPECT_EQ(startUid, std::nullopt);

    // A guest, then the guest keeps its uid when it completes an e-mail link.
    auto guestSignIn = notifier.signInAnonymously();
    std::optional<std::string> guest = co_await guestSignIn;
    EXPECT_TRUE(guest.has_value());
    EXPECT_TRUE(container_->read(authNotifierProvider)->isAnonymous);

    auto sending = flow->sendLink("ana@example.com", false);
    co_await sending;
    std::string link = lastOutboxLink();
    EXPECT_FALSE(link.empty());
    auto intake = flow->handleIncomingLink(link);
    EmailLinkIntakeResult result = co_await intake;
    EXPECT_EQ(result.kind, EmailLinkIntakeKind::signedIn);
    AuthUser user = container_->read(authNotifierProvider);
    EXPECT_EQ(user->uid, *guest);
    EXPECT_FALSE(user->isAnonymous);
    EXPECT_EQ(user->email, "ana@example.com");
    EXPECT_EQ(prefs->getPendingMagicLinkEmail(), std::nullopt);

    // The same link a second time, now signed in: the session is left alone.
    auto resending = flow->sendLink("ana@example.com", false);
    co_await resending;
    auto again = flow->handleIncomingLink(link);
    EmailLinkIntakeResult ignored = co_await again;
    EXPECT_EQ(ignored.kind, EmailLinkIntakeKind::alreadySignedIn);

    // Link Google through its test identity page.
    auto linking = notifier.linkWithGoogle();
    AccountLinkOutcome outcome = co_await linking;
    EXPECT_EQ(outcome, AccountLinkOutcome::linked);
    EXPECT_TRUE(hasLinkedProvider(container_->read(authNotifierProvider), "google.com"));
    EXPECT_TRUE(hasLinkedProvider(container_->read(authNotifierProvider), "password"));
    // Linking it again is harmless.
    auto relinking = notifier.linkWithGoogle();
    std::exception_ptr relinkFailure;
    try {
      co_await relinking;
    } catch (...) {
      relinkFailure = std::current_exception();
    }
    EXPECT_TRUE(relinkFailure == nullptr || extractSignInErrorCode(relinkFailure) == "provider-already-linked");

    // Sign out: local data gone, signed out, session ended.
    auto signingOut = notifier.signOut();
    co_await signingOut;
    EXPECT_EQ(exits_, (std::vector<int>{0}));
    EXPECT_EQ(auth->currentUser(), std::nullopt);
    EXPECT_EQ(container_->read(authNotifierProvider), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(docs / "chat-history"));

    // Google signs in to the same account, which is then deleted.
    auto googleSignIn = notifier.signInWithGoogle();
    std::optional<std::string> again2 = co_await googleSignIn;
    EXPECT_EQ(again2, guest);
    EXPECT_EQ(container_->read(lastAuthProviderProvider), "google.com");
    auto deleting = notifier.deleteAccount();
    DeleteAccountResult deleted = co_await deleting;
    EXPECT_EQ(deleted, DeleteAccountResult::AccountDeleted);
    EXPECT_EQ(exits_, (std::vector<int>{0, 0}));
    EXPECT_EQ(auth->currentUser(), std::nullopt);

    // The account is gone: the same Google identity now makes a new one.
    auto fresh = notifier.signInWithGoogle();
    std::optional<std::string> freshUid = co_await fresh;
    EXPECT_NE(freshUid, guest);
    // Nothing failed on the way (the second use of the link was left alone, not refused).
    EXPECT_TRUE(reports_.empty()) << (reports_.empty() ? "" : reports_[0]);
  });
}

}  // namespace
}  // namespace tess::app::test

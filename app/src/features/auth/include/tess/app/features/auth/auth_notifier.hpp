#pragma once
// The app's one holder of the signed-in user, with every sign-in method, account linking,
// re-authentication, sign-out and account deletion.
#include <optional>
#include <string>

#include "tess/app/features/auth/auth_services.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

// The result of linking a provider.
enum class AccountLinkOutcome {
  linked,         // the provider was linked to the current account
  alreadyLinked,  // the provider account collided but is already linked to this very account
};

// The result of deleteAccount.
enum class DeleteAccountResult {
  AccountDeleted,               // the account is gone
  AccountDeletionPendingEmail,  // a link was sent; the deletion completes when it comes back
};

// Settings of the sign-in links: the continue address is "<web app>/emailSignIn".
struct SignInLinkSettings {
  static std::string webAppUrl();  // TESS_WEB_APP_URL (build setting, environment overrides)
  static std::string bundleId();   // TESS_APP_BUNDLE_ID
  static cloud::ActionCodeSettings actionCodeSettings();
};

// Provider ids of the sign-in methods.
struct AuthProviderIds {
  static constexpr const char* apple = "apple.com";
  static constexpr const char* google = "google.com";
  static constexpr const char* microsoft = "microsoft.com";
  static constexpr const char* password = "password";
};

// Preference keys of sign-in.
struct AuthPrefKeys {
  static constexpr const char* lastAuthProvider = "last_auth_provider";
  static constexpr const char* pendingMagicLinkEmail = "pending_magic_link_email";
  static constexpr const char* pendingEmailLink = "pending_email_link";
  static constexpr const char* pendingAccountDeletionEmail = "pending_account_deletion_email";
};

// A sign-out whose cloud part failed after the local data had been cleared: the user is still
// signed in and must not be told the sign-out worked.
class SignOutFailedException : public std::runtime_error {
 public:
  explicit SignOutFailedException(std::exception_ptr cause);
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

using AuthUser = std::optional<cloud::User>;

class AuthNotifier : public Notifier<AuthUser> {
 public:
  AuthNotifier() = default;
  AuthUser build() override;

  // Start-up: subscribes once to the sign-in state, then reads the signed-in user.
  Future<std::optional<std::string>> initialize();
  Future<std::optional<std::string>> checkExistingUser();

  Future<std::optional<std::string>> signInAnonymously();
  Future<std::optional<std::string>> signInWithApple();
  Future<std::optional<std::string>> signInWithGoogle();
  Future<std::optional<std::string>> signInWithMicrosoft();
  Future<void> sendMagicLink(const std::string& email, bool recordOnError = true);
  Future<std::optional<std::string>> signInWithEmailLink(const std::string& email, const std::string& link);
  bool isSignInWithEmailLink(const std::string& link);
  Future<bool> refreshIdToken();

  // Linking.
  Future<AccountLinkOutcome> linkWithApple();
  Future<AccountLinkOutcome> linkWithGoogle();
  Future<AccountLinkOutcome> linkWithMicrosoft();
  Future<void> linkWithEmailLink(const std::string& email, const std::string& link);
  Future<void> unlink(const std::string& providerId);
  // Re-authenticates the signed-in user with an e-mail-link credential (the deletion link).
  Future<void> reauthenticateWithEmailLink(const std::string& email, const std::string& link);

  // Sign-out and deletion. On success both end the session through the exit hook.
  // signOut raises SignOutFailedException when the cloud sign-out failed. A completed deletion
  // also removes the user's files from the device after the local clean-up.
  Future<void> signOut();
  Future<DeleteAccountResult> deleteAccount(std::optional<AuthAnalytics> analytics = std::nullopt);
  std::optional<std::string> pendingAccountDeletionEmail();

  // True while the sign-in state listener is subscribed.
  bool isListening() const { return listening_; }

  // Internal steps, public for the intake and for tests.
  Future<bool> reauthenticateCurrentUser(const cloud::User& user);
  Future<bool> resolveCollisionAsSelfLink(const std::string& providerId);
  Future<void> cleanupLocalData();
  // The user's files on the device (userFilesRemovalProvider); never fails, a failure is reported.
  Future<void> removeUserFiles();

 private:
  cloud::Auth& auth();
  void report(std::exception_ptr error, const std::string& context);
  void listenToAuthStateChanges();
  void applyIdentityRule(const AuthUser& user);
  void putCurrentUser();
  Future<void> updateUserInfo();
  Future<void> onSignInComplete();
  void rememberAuthProvider();
  std::optional<std::string> uid() const;
  Future<AccountLinkOutcome> finishProviderLink(std::exception_ptr failure, const std::string& providerId,
                                                std::optional<std::string> providerEmail, bool fillEmail);

  bool listening_ = false;
  std::optional<StreamSubscription<AuthUser>> subscription_;
};

// The signed-in user (none when signed out).
extern const NotifierProvider<AuthNotifier> authNotifierProvider;
// True while the steps after a sign-in run.
extern const StateProvider<bool> postAuthInitializingProvider;
// The provider id of the last Apple, Google or Microsoft sign-in ("last_auth_provider").
extern const Provider<std::optional<std::string>> lastAuthProviderProvider;

}  // namespace tess::app

// The sign-in screens bound to the app: the authentication state holder and its failure
// classification, the preferences, the analytics log of sign-in, the app-wide banners, the
// haptics and the device's mail-app launcher.

#include <cstdlib>

#include <tess/app/core/logging/logging_event.hpp>
#include <tess/app/core/services/shared_prefs_provider.hpp>
#include <tess/app/core/services/shared_prefs_service.hpp>
#include <tess/app/features/auth/auth_notifier.hpp>
#include <tess/app/features/auth/email_link_flow.hpp>
#include <tess/app/features/auth/sign_in_errors.hpp>
#include <tess/app/shared/notifications/global_notification_manager.hpp>
#include <tess/app/shared/widgets/mail_app_picker_bottom_sheet.hpp>
#include <tess/app/ui_kit/utils/app_haptics.hpp>
#include <tess/cloud/auth.hpp>
#include <tess/cloud/cloud_error.hpp>

#include "tess/app/features/auth/views/sign_in_port.hpp"

namespace tess::app {

namespace {

// The product website (legal pages); the environment may point it elsewhere.
std::string productWebsite() {
  // An empty variable counts as unset, so only a non-empty value replaces the built-in address.
  // The value is returned verbatim, and the legal paths begin with a slash ("/privacy?embed=1"),
  // so it must be a scheme and host without a trailing slash.
  if (const char* env = std::getenv("TESS_PRODUCT_WEBSITE"); env && *env) return env;
  return "https://tessivane.app";
}

// Adapter that keeps no sign-in state of its own: calls go on to the shared services it holds,
// which stay alive as long as a screen keeps the port. The notifier and the preferences are
// dereferenced unchecked and must not be null, while a missing auth service, logger or banner
// manager is tolerated.
class AppSignInPort : public SignInPort {
 public:
  AppSignInPort(std::shared_ptr<AuthNotifier> auth, std::shared_ptr<cloud::Auth> firebase,
                std::shared_ptr<SharedPrefsService> prefs, AuthEventLogger logger,
                std::shared_ptr<GlobalNotificationManager> banners)
      : auth_(std::move(auth)),
        firebase_(std::move(firebase)),
        prefs_(std::move(prefs)),
        logger_(std::move(logger)),
        banners_(std::move(banners)) {}

  // A failure raised by the notifier leaves through the co_await unchanged, so the caller can hand
  // the caught exception to the classification methods below.
  Future<void> signInAnonymously() override { co_await auth_->signInAnonymously(); }
  Future<void> signInWithApple() override { co_await auth_->signInWithApple(); }
  Future<void> signInWithGoogle() override { co_await auth_->signInWithGoogle(); }
  Future<void> signInWithMicrosoft() override { co_await auth_->signInWithMicrosoft(); }
  Future<void> sendMagicLink(const std::string& email) override { return auth_->sendMagicLink(email); }
  Future<void> signInWithEmailLink(const std::string& email, const std::string& link) override {
    co_await auth_->signInWithEmailLink(email, link);
  }
  // Asks the auth service directly rather than the notifier's state; without a service the answer
  // is false.
  bool hasCurrentUser() const override { return firebase_ && firebase_->currentUser().has_value(); }

  // The namespace qualifier is needed: inside the class the bare name would find this method and
  // call itself without end. The same holds for the two other forwarded classifiers.
  bool isAuthNetworkError(std::exception_ptr f) const override { return app::isAuthNetworkError(f); }
  std::optional<std::string> extractSignInErrorCode(std::exception_ptr f) const override {
    return app::extractSignInErrorCode(f);
  }
  bool isSignInCancellation(std::exception_ptr f) const override { return app::isSignInCancellation(f); }
  std::optional<std::string> authFailureCode(std::exception_ptr f) const override {
    // An exception_ptr shows its type only when rethrown, so the failure is thrown again and
    // sorted by the catch clauses. It must not be null, as rethrowing a null pointer is undefined.
    try {
      std::rethrow_exception(f);
    } catch (const cloud::AuthException& e) {
      return e.code();
    } catch (...) {
      // Anything that is not an AuthException ends here: a std::runtime_error gives none, whereas
      // an AuthException coded "invalid-action-code" gives that text.
      return std::nullopt;
    }
  }

  Future<void> setPreferenceString(const std::string& key, const std::string& value) override {
    co_await prefs_->setString(key, value);
  }
  Future<void> setPreferenceBool(const std::string& key, bool value) override { co_await prefs_->setBool(key, value); }
  Future<void> removePreference(const std::string& key) override { co_await prefs_->remove(key); }

  void logEvent(const LoggingEvent& event) override {
    // With an empty logger the event is dropped silently.
    if (logger_) logger_(event);
  }
  void showBanner(SignInBannerKind kind, const std::string& message) override {
    if (!banners_) return;
    // Two-way choice: a kind added to the enum later would be shown as a success unless it gets
    // its own branch here.
    if (kind == SignInBannerKind::error) {
      banners_->showError(message);
    } else {
      banners_->showSuccess(message);
    }
  }
  void selectionHaptic() override { AppHaptics::selection(); }
  void tapHaptic() override { AppHaptics::tap(); }
  std::string websiteBase() const override { return productWebsite(); }

  Future<std::vector<MailAppEntry>> installedMailApps() override {
    const std::vector<MailApp> apps = co_await MailAppLauncher().installedApps();
    std::vector<MailAppEntry> out;
    // Keeps the launcher's order and copies only the name and the launch scheme; no installed apps
    // gives an empty list.
    for (const auto& app : apps) out.push_back({app.name, app.iosLaunchScheme});
    co_return out;
  }

  Future<bool> openMailApp(const std::string& launchAddress) override {
    return MailAppLauncher().open(MailApp{.name = {}, .iosLaunchScheme = launchAddress});
  }

 private:
  std::shared_ptr<AuthNotifier> auth_;
  std::shared_ptr<cloud::Auth> firebase_;
  std::shared_ptr<SharedPrefsService> prefs_;
  AuthEventLogger logger_;
  std::shared_ptr<GlobalNotificationManager> banners_;
};

}  // namespace

const Provider<std::shared_ptr<SignInPort>> signInPortProvider(
    [](Ref& ref) -> std::shared_ptr<SignInPort> {
      // The notifier is read, not watched, so signing in or out does not by itself rebuild the
      // port. The services below are watched, and a change in one of them builds a new port.
      auto& notifier = ref.read(authNotifierProvider.notifier());
      // The provider yields only a reference, so shared ownership is recovered through the base
      // class that offers shared_from_this and then cast back down. The port thus keeps the
      // notifier alive during a running sign-in. The downcast is unchecked and relies on the
      // notifier being an AuthNotifier.
      auto auth = std::static_pointer_cast<AuthNotifier>(
          static_cast<state_detail::NotifierBase&>(notifier).shared_from_this());
      return std::make_shared<AppSignInPort>(std::move(auth), ref.watch(firebaseAuthProvider),
                                             ref.watch(sharedPrefsServiceProvider), ref.watch(authEventLoggerProvider),
                                             ref.watch(globalNotificationManagerProvider));
    },
    {.name = "signInPortProvider"});

const Provider<std::optional<std::string>> signInUserIdProvider(
    [](Ref& ref) -> std::optional<std::string> {
      const AuthUser user = ref.watch(authNotifierProvider);
      // The uid may be read only after this test, as a signed-out state holds no user to
      // dereference.
      if (!user) return std::nullopt;
      return user->uid;
    },
    {.name = "signInUserIdProvider"});

const Provider<bool> signInPostAuthInitializingProvider(
    [](Ref& ref) { return ref.watch(postAuthInitializingProvider); }, {.name = "signInPostAuthInitializingProvider"});

const Provider<std::optional<std::string>> signInLastAuthProviderProvider(
    [](Ref& ref) { return ref.watch(lastAuthProviderProvider); }, {.name = "signInLastAuthProviderProvider"});

}  // namespace tess::app

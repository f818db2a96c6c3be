#pragma once
// What the sign-in screens use of the rest of the app: the sign-in operations of the
// authentication state holder, the classification of their failures, the analytics log, the
// app-wide banners, haptics and the device's mail apps. The screens reach all of it through one
// object, `signInPortProvider`, so they can be driven by a fake in tests and bound to the app's
// services by the entry point. The sheets the screens open (the legal web-view sheet, the mail-app
// picker) are the design system's own and are opened by the screens themselves.
//
// The values the screens watch (who is signed in, whether the post-sign-in steps run, the provider
// used last) are the three entries below, which follow the authentication state.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LoggingEvent;

enum class SignInBannerKind { error, success };

struct MailAppEntry {
  std::string name;           // shown in the picker ("Gmail")
  std::string launchAddress;  // what opens it ("googlegmail://")
  bool operator==(const MailAppEntry&) const = default;
};

class SignInPort {
 public:
  virtual ~SignInPort() = default;

  // Sign-in operations; each fails by raising the platform's failure.
  virtual Future<void> signInAnonymously() = 0;
  virtual Future<void> signInWithApple() = 0;
  virtual Future<void> signInWithGoogle() = 0;
  virtual Future<void> signInWithMicrosoft() = 0;
  virtual Future<void> sendMagicLink(const std::string& email) = 0;
  virtual Future<void> signInWithEmailLink(const std::string& email, const std::string& link) = 0;
  // Whether the sign-in service has a current user now (it may be ahead of the watched state).
  virtual bool hasCurrentUser() const = 0;

  // Failure classification.
  virtual bool isAuthNetworkError(std::exception_ptr failure) const = 0;
  virtual std::optional<std::string> extractSignInErrorCode(std::exception_ptr failure) const = 0;
  virtual bool isSignInCancellation(std::exception_ptr failure) const = 0;
  // The code of a sign-in service failure ("invalid-action-code"), none for other failures.
  virtual std::optional<std::string> authFailureCode(std::exception_ptr failure) const = 0;

  // Preferences.
  virtual Future<void> setPreferenceString(const std::string& key, const std::string& value) = 0;
  virtual Future<void> setPreferenceBool(const std::string& key, bool value) = 0;
  virtual Future<void> removePreference(const std::string& key) = 0;

  // App services.
  virtual void logEvent(const LoggingEvent& event) = 0;
  // App-wide: shown whether or not the screen that asked is still there.
  virtual void showBanner(SignInBannerKind kind, const std::string& message) = 0;
  virtual void selectionHaptic() = 0;
  virtual void tapHaptic() = 0;
  // The product website (scheme and host, no trailing slash) for the legal pages.
  virtual std::string websiteBase() const = 0;
  // The mail apps installed on the device, in the launcher's order (none when it cannot tell).
  virtual Future<std::vector<MailAppEntry>> installedMailApps() = 0;
  // Opens one of them; true when the device took the address.
  virtual Future<bool> openMailApp(const std::string& launchAddress) = 0;
};

// The app's port: the authentication state holder, the preferences, the sign-in event logger
// and the app-wide banners of the container, and the device's mail-app launcher.
extern const Provider<std::shared_ptr<SignInPort>> signInPortProvider;

// The signed-in user's uid, or none.
extern const Provider<std::optional<std::string>> signInUserIdProvider;
// True while the post-sign-in steps run.
extern const Provider<bool> signInPostAuthInitializingProvider;
// The stored "last_auth_provider", or none.
extern const Provider<std::optional<std::string>> signInLastAuthProviderProvider;

}  // namespace tess::app

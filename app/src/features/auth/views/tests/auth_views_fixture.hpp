#pragma once
// A scripted port and a harness that shows a sign-in screen on the fake loop.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tess/app/core/flags/flag_service.hpp>
#include <tess/runtime/future.hpp>
#include <tess/state/notifier.hpp>
#include <tess/state/provider_container.hpp>
#include <tess/toolkit/tester.hpp>

#include "tess/app/features/auth/views/sign_in_port.hpp"
#include "flags_test_support.hpp"

namespace tess::app::testing {

// A failure of the sign-in service with its code.
class FakeAuthFailure : public std::runtime_error {
 public:
  FakeAuthFailure(std::string code, const std::string& message) : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

class FakeSignInPort : public SignInPort {
 public:
  // Each operation waits on a completer the test completes (or completes at once when `autoComplete`).
  Future<void> signInAnonymously() override { return pending("anonymous"); }
  Future<void> signInWithApple() override { return pending("apple.com"); }
  Future<void> signInWithGoogle() override { return pending("google.com"); }
  Future<void> signInWithMicrosoft() override { return pending("microsoft.com"); }
  Future<void> sendMagicLink(const std::string& email) override {
    sentLinks.push_back(email);
    return pending("send");
  }
  Future<void> signInWithEmailLink(const std::string& email, const std::string& link) override {
    emailLinkSignIns.emplace_back(email, link);
    return pending("email_link");
  }
  bool hasCurrentUser() const override { return currentUser; }

  bool isAuthNetworkError(std::exception_ptr f) const override { return codeOf(f) == "network-request-failed"; }
  std::optional<std::string> extractSignInErrorCode(std::exception_ptr f) const override { return codeOf(f); }
  bool isSignInCancellation(std::exception_ptr f) const override { return codeOf(f) == "canceled"; }
  std::optional<std::string> authFailureCode(std::exception_ptr f) const override { return codeOf(f); }

  Future<void> setPreferenceString(const std::string& key, const std::string& value) override {
    prefs[key] = value;
    return Future<void>::value();
  }
  Future<void> setPreferenceBool(const std::string& key, bool value) override {
    prefs[key] = value;
    return Future<void>::value();
  }
  Future<void> removePreference(const std::string& key) override {
    prefs.erase(key);
    return Future<void>::value();
  }

  void logEvent(const LoggingEvent& event) override;
  void showBanner(SignInBannerKind kind, const std::string& message) override {
    banners.push_back((kind == SignInBannerKind::error ? "error: " : "success: ") + message);
  }
  void selectionHaptic() override { haptics.push_back("selection"); }
  void tapHaptic() override { haptics.push_back("tap"); }
  std::string websiteBase() const override { return "https://site.test"; }
  Future<std::vector<MailAppEntry>> installedMailApps() override { return Future<std::vector<MailAppEntry>>::value(mailApps); }
  Future<bool> openMailApp(const std::string& launchAddress) override {
    openedMailApps.push_back(launchAddress);
    return Future<bool>::value(true);
  }

  // Completes the oldest waiting operation named `op` (successfully, or with a failure code).
  void complete(const std::string& op, std::optional<std::string> failureCode = std::nullopt);
  bool waiting(const std::string& op) const;
  // Event names logged so far, and the parameters of the last event of a name.
  std::vector<std::string> eventNames() const;
  nlohmann::ordered_json lastParams(const std::string& name) const;

  bool autoComplete = false;
  bool currentUser = false;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> banners;
  std::vector<std::string> haptics;
  std::vector<std::string> sentLinks;
  std::vector<std::pair<std::string, std::string>> emailLinkSignIns;
  std::map<std::string, nlohmann::json> prefs;
  std::vector<MailAppEntry> mailApps;
  std::vector<std::string> openedMailApps;

 private:
  Future<void> pending(const std::string& op);
  static std::optional<std::string> codeOf(std::exception_ptr f);
  std::deque<std::pair<std::string, Completer<void>>> waiting_;
};

// A tester with a container (the fake port and flags) and a navigator whose page is `screen`.
class SignInHarness {
 public:
  explicit SignInHarness(tess::ui::DeviceMetrics metrics = {});
  ~SignInHarness();
  void show(tess::ui::WidgetPtr screen);
  // A page with one "open" button that runs `onPressed` with the page's context.
  void showLauncher(std::function<void(tess::ui::BuildContext&)> onPressed);

  // What the screens watch: set these to change them.
  void setUserId(std::optional<std::string> uid);
  void setPostAuthInitializing(bool value);
  void setLastAuthProvider(std::optional<std::string> provider);

  std::shared_ptr<FakeSignInPort> port = std::make_shared<FakeSignInPort>();
  std::shared_ptr<FakeFlags> flags = std::make_shared<FakeFlags>();
  std::unique_ptr<tess::ui::WidgetTester> tester;
  std::unique_ptr<ProviderContainer> container;
  tess::ui::WidgetTester& t() { return *tester; }
};

}  // namespace tess::app::testing

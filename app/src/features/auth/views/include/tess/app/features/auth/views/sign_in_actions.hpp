#pragma once
// The action area of the welcome screen: which sign-in controls are offered, a provider sign-in
// run under a time-out with a wait indicator the user can leave, the guest confirmation, and the
// buttons themselves.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tess/runtime/duration.hpp>
#include <tess/runtime/future.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/widget.hpp>

namespace tess::app {

class SignInPort;
class AppLocalizations;

namespace signin_ids {
inline constexpr const char* apple = "apple.com";
inline constexpr const char* google = "google.com";
inline constexpr const char* microsoft = "microsoft.com";
inline constexpr const char* emailLink = "email_link";
inline constexpr const char* anonymous = "anonymous";
}  // namespace signin_ids

inline constexpr Duration kProviderSignInTimeout = std::chrono::seconds(300);
inline constexpr Duration kStillWorkingDelay = std::chrono::seconds(60);

enum class SignInControls { waitIndicator, providerButtons, guestOnly };

// The control choice, on every build.
SignInControls chooseSignInControls(bool busy, bool postAuthInitializing, bool signedIn, bool thirdPartyAuth);

// State of one action area (the standard layout's, or the single-page variant's): busy and the
// provider being waited for, with the sign-in flows that change them. Owned by the area's widget
// state through a shared pointer; flows that outlive the screen see `mounted()` false.
class SignInActionController : public std::enable_shared_from_this<SignInActionController> {
 public:
  SignInActionController(std::shared_ptr<SignInPort> port, bool onboardingBeforeAuth, bool logPressedFirst,
                         std::function<void(const std::function<void()>&)> setState);
  void dispose() { mounted_ = false; }
  bool mounted() const { return mounted_; }

  bool busy() const { return busy_; }
  const std::optional<std::string>& waitingProvider() const { return waitingProvider_; }
  void setOnboardingBeforeAuth(bool value) { onboardingBeforeAuth_ = value; }
  // The banner texts, in the screen's language.
  void setTexts(const AppLocalizations& l);

  // A provider sign-in under the 300 s time-out.
  Future<void> runSignIn(std::string providerId, std::function<Future<void>()> action);
  // The Apple, Google or Microsoft action: the sign-in, its events and its failure banner.
  Future<void> providerAction(std::string providerId);
  // runSignIn of the provider's action (the buttons' handler).
  void startProviderSignIn(const std::string& providerId);
  // The cancel handler of the wait indicator.
  void abandonWait();
  // Confirmation dialog, then the guest sign-in.
  Future<void> signInAsGuest(tess::ui::BuildContext& context);
  // The e-mail option: the event and the e-mail dialog.
  void openEmailSignIn(tess::ui::BuildContext& context);

 private:
  void update(const std::function<void()>& change);
  std::shared_ptr<SignInPort> port_;
  bool onboardingBeforeAuth_;
  bool logPressedFirst_;
  std::function<void(const std::function<void()>&)> setState_;
  bool mounted_ = true;
  bool busy_ = false;
  // The guest confirmation or the e-mail dialog is open (or opening).
  bool dialogOpen_ = false;
  std::optional<std::string> waitingProvider_;
  std::string failureBannerTimeout_, failureBannerApple_, failureBannerGoogle_, failureBannerMicrosoft_,
      failureBannerGeneral_;
};

// The action area of the standard layout (the provider buttons, or the guest button, or the
// wait indicator).
class LoginActionArea : public tess::ui::StatefulWidget {
 public:
  LoginActionArea() = default;
  std::unique_ptr<tess::ui::StateBase> createState() const override;
};

// The action area of the single-page variant.
class AuthButtonsWidget : public tess::ui::StatefulWidget {
 public:
  explicit AuthButtonsWidget(bool showThirdPartyAuth) : showThirdPartyAuth(showThirdPartyAuth) {}
  std::unique_ptr<tess::ui::StateBase> createState() const override;
  bool showThirdPartyAuth;
};

// A spinner; after 60 s, with a cancel handler, "still working" and a cancel link.
class SignInWaitIndicator : public tess::ui::StatefulWidget {
 public:
  explicit SignInWaitIndicator(std::function<void()> onCancel = {}, tess::ui::Key key = {})
      : StatefulWidget(std::move(key)), onCancel(std::move(onCancel)) {}
  std::unique_ptr<tess::ui::StateBase> createState() const override;
  std::function<void()> onCancel;
};

class GuestConfirmationDialog {
 public:
  // true: continue as guest; false: sign in instead; none: dismissed.
  static Future<std::optional<bool>> show(tess::ui::BuildContext& context);
};

enum class AuthProviderKind { apple, google, microsoft, email };
enum class AuthProviderButtonVariant { inverted, bordered };

class AuthProviderMark : public tess::ui::StatelessWidget {
 public:
  AuthProviderMark(AuthProviderKind kind, std::uint32_t argb) : kind(kind), argb(argb) {}
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context) const override;
  AuthProviderKind kind;
  std::uint32_t argb;
};

class AuthProviderButton : public tess::ui::StatefulWidget {
 public:
  struct Args {
    AuthProviderKind kind = AuthProviderKind::email;
    std::string label;
    std::function<void()> onPressed;
    AuthProviderButtonVariant variant = AuthProviderButtonVariant::bordered;
    bool enabled = true;
    bool lastUsed = false;
  };
  explicit AuthProviderButton(Args a, tess::ui::Key key = {}) : StatefulWidget(std::move(key)), args(std::move(a)) {}
  std::unique_ptr<tess::ui::StateBase> createState() const override;
  // What assistive technologies read: the label, and ", Last used" when marked.
  std::string semanticsLabel(const std::string& lastUsedText) const;
  Args args;
};

class LastUsedChip : public tess::ui::StatelessWidget {
 public:
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context) const override;
};

class SignInButton : public tess::ui::StatelessWidget {
 public:
  struct Args {
    std::function<void()> onPressed;
    std::string label;
    tess::ui::WidgetPtr icon;
    std::uint32_t fill = 0;
    std::uint32_t content = 0;
    std::optional<std::uint32_t> border;
  };
  explicit SignInButton(Args a, tess::ui::Key key = {}) : StatelessWidget(std::move(key)), args(std::move(a)) {}
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context) const override;
  Args args;
};

class QuietRow : public tess::ui::ConsumerWidget {
 public:
  QuietRow(std::string label, std::function<void()> onPressed, tess::ui::Key key = {})
      : ConsumerWidget(std::move(key)), label(std::move(label)), onPressed(std::move(onPressed)) {}
  tess::ui::WidgetPtr build(tess::ui::BuildContext& context, tess::ui::WidgetRef& ref) const override;
  std::string label;
  std::function<void()> onPressed;
};

}  // namespace tess::app

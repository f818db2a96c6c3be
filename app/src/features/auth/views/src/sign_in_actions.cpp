/*
 * Draws the sign-in buttons and runs what they start. An action area watches the user id, the
 * phase after sign-in and the feature flags, and from these and its controller's busy state shows
 * a wait indicator, the provider buttons or a lone guest button. The controller, made on the first
 * build, calls the port, logs events and reports changes through the area's setState, which makes
 * the area choose again. Provider and guest sign-ins own the controller while they run and may end
 * after the screen has gone, so changes reach the widget only while mounted_ is true. One
 * dialogOpen_ flag keeps the guest and email dialogs from opening together.
 */
#include "tess/app/features/auth/views/sign_in_actions.hpp"
#include "tess/runtime/zone.hpp"

#include <nlohmann/json.hpp>
#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/auth_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/app/ui_kit/buttons/reusable_link_button.hpp>
#include <tess/runtime/errors.hpp>
#include <tess/runtime/timer.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/navigator.hpp>

#include "auth_views_support.hpp"
#include "tess/app/features/auth/views/email_sign_in_dialog.hpp"
#include "tess/app/features/auth/views/sign_in_port.hpp"

namespace tess::app {

using namespace tess::ui;

// The order of the tests is the rule: a wait hides all buttons, whoever is signed in. With nothing
// running, signedIn = true and thirdPartyAuth = true give guestOnly, because a signed-in user is
// not offered the providers.
SignInControls chooseSignInControls(bool busy, bool postAuthInitializing, bool signedIn, bool thirdPartyAuth) {
  if (busy || postAuthInitializing) return SignInControls::waitIndicator;
  if (!signedIn && thirdPartyAuth) return SignInControls::providerButtons;
  return SignInControls::guestOnly;
}

namespace {

// Only an object whose "enabled" is the JSON value true counts as on; {"enabled": 1} and a missing
// key count as off. contains must run first, because operator[] on a const object requires the key
// to exist.
bool onboardingBeforeAuthEnabled(const nlohmann::json& payload) {
  return payload.is_object() && payload.contains("enabled") && payload["enabled"] == true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Controller

SignInActionController::SignInActionController(std::shared_ptr<SignInPort> port, bool onboardingBeforeAuth,
                                               bool logPressedFirst,
                                               std::function<void(const std::function<void()>&)> setState)
    : port_(std::move(port)),
      onboardingBeforeAuth_(onboardingBeforeAuth),
      logPressedFirst_(logPressedFirst),
      setState_(std::move(setState)) {}

// With mounted_ false the change is still applied, just not through setState_, which leads into
// the widget. Coroutines that are still running thus go on seeing correct fields.
void SignInActionController::update(const std::function<void()>& change) {
  if (mounted_ && setState_) {
    setState_(change);
  } else {
    change();
  }
}

// Puts the busy state and a time limit around an action. The arguments are taken by value because
// the coroutine outlives the call. A timeout ends the wait here but does not stop the action,
// which may still finish later.
Future<void> SignInActionController::runSignIn(std::string providerId, std::function<Future<void>()> action) {
  // Owns the controller until the coroutine ends, even if the widget drops its own pointer in the
  // meantime.
  auto self = shared_from_this();
  // The press is logged either here, before the busy state changes, or in providerAction, after
  // it. Both places test the same flag in opposite senses, so a provider tap logs one press.
  if (logPressedFirst_) port_->logEvent(AuthEvents::signInPressed(providerId));
  update([&] {
    busy_ = true;
    waitingProvider_ = providerId;
  });
  std::exception_ptr failure;
  bool timedOut = false;
  try {
    Future<void> run = action().timeout(kProviderSignInTimeout);
    co_await run;
  } catch (const TimeoutException&) {
    timedOut = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (timedOut) {
    // The user may have been signed in although the action never reported back. That case is
    // logged under its own reason and shows no error.
    const bool signedInMeanwhile = port_->hasCurrentUser();
    port_->logEvent(AuthEvents::signInCancelled(providerId, signedInMeanwhile ? "timeout_after_auth" : "timeout"));
    // busy_ is already false when the user gave up the wait and nothing else has started; a
    // timeout banner would then speak of a wait that is over.
    if (!signedInMeanwhile && busy_ && mounted_) {
      port_->showBanner(SignInBannerKind::error, failureBannerTimeout_);
    }
  }
  // abandonWait empties this slot and another provider may have claimed it since, so it is cleared
  // only if it still holds this run's id.
  const bool ownsWait = waitingProvider_ == providerId;
  if (mounted_) {
    update([&] {
      if (ownsWait) waitingProvider_.reset();
      busy_ = false;
    });
  } else if (ownsWait) {
    waitingProvider_.reset();
  }
  // Rethrown last, after the waiting state has been dealt with, so a throwing action does not
  // leave the indicator on screen.
  if (failure) std::rethrow_exception(failure);
}

// Makes one port call and reports its outcome. A failure of that call is turned into an event and,
// unless the user cancelled, a banner, so runSignIn sees a normal end and its rethrow stays out of
// play.
Future<void> SignInActionController::providerAction(std::string providerId) {
  auto self = shared_from_this();
  if (!logPressedFirst_) port_->logEvent(AuthEvents::signInPressed(providerId));
  std::exception_ptr failure;
  try {
    if (providerId == signin_ids::apple) {
      co_await port_->signInWithApple();
    } else if (providerId == signin_ids::google) {
      co_await port_->signInWithGoogle();
    } else {
      // Any id other than the Apple and Google ones lands here, and the banner choice below falls
      // through in the same way. A further provider needs a branch in both places.
      co_await port_->signInWithMicrosoft();
    }
    port_->logEvent(AuthEvents::signIn(providerId, onboardingBeforeAuth_));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const auto code = port_->extractSignInErrorCode(failure);
  // Tested before the error events, so a sign-in the user dismissed is logged as cancelled, shows
  // no banner and does not count as an error.
  if (port_->isSignInCancellation(failure)) {
    port_->logEvent(AuthEvents::signInCancelled(providerId, "dismissed", code));
    co_return;
  }
  const std::string text = exceptionMessage(failure);
  port_->logEvent(port_->isAuthNetworkError(failure) ? AuthEvents::signInNetworkError(text, providerId, code)
                                                     : AuthEvents::signInError(text, providerId, code));
  // The reference binds to one of three members that setTexts refills on each build of the area,
  // so the banner uses the language of the latest build.
  const std::string& banner = providerId == signin_ids::apple    ? failureBannerApple_
                              : providerId == signin_ids::google ? failureBannerGoogle_
                                                                 : failureBannerMicrosoft_;
  port_->showBanner(SignInBannerKind::error, banner);
}

void SignInActionController::startProviderSignIn(const std::string& providerId) {
  auto self = shared_from_this();
  // The lambda owns the controller too, so the action can use it whenever it is called. The future
  // is dropped because the outcome is reported inside.
  runSignIn(providerId, [self, providerId] { return self->providerAction(providerId); }).ignore();
}

// Ends the wait on screen, not the sign-in: the port call runs on and can still sign the user in.
// Without a waiting provider this does nothing, so a late tap on cancel has no effect.
void SignInActionController::abandonWait() {
  if (!waitingProvider_) return;
  // Must come before the update, which empties the optional that is read here.
  port_->logEvent(AuthEvents::signInCancelled(*waitingProvider_, "wait_abandoned"));
  update([&] {
    waitingProvider_.reset();
    busy_ = false;
  });
}

// Asks for confirmation, then signs in anonymously. From the dialog, true means go on as a guest;
// false and a dismissal without an answer both count as declining.
Future<void> SignInActionController::signInAsGuest(BuildContext& context) {
  auto self = shared_from_this();
  // A second tap before the first dialog has been drawn over the button opens nothing.
  if (dialogOpen_) co_return;
  dialogOpen_ = true;
  port_->logEvent(AuthEvents::guestConfirmationShown());
  // The context is used for the last time here, before the suspension, since the screen may have
  // changed by the time the dialog closes.
  Future<std::optional<bool>> closed = GuestConfirmationDialog::show(context);
  const std::optional<bool> answer = co_await closed;
  // Released before the answer is examined, so that accepting, declining and dismissing all leave
  // the buttons able to open a dialog again.
  dialogOpen_ = false;
  if (answer.value_or(false) && mounted_) {
    port_->logEvent(AuthEvents::guestConfirmationConfirmed());
    // Sets busy_ but no waiting provider. The area therefore shows the indicator without a way to
    // cancel, and abandonWait would do nothing.
    update([&] { busy_ = true; });
    port_->logEvent(AuthEvents::signInPressed(signin_ids::anonymous));
    std::exception_ptr failure;
    try {
      co_await port_->signInAnonymously();
      port_->logEvent(AuthEvents::signIn(signin_ids::anonymous, onboardingBeforeAuth_));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const auto code = port_->extractSignInErrorCode(failure);
      const std::string text = exceptionMessage(failure);
      port_->logEvent(port_->isAuthNetworkError(failure)
                          ? AuthEvents::signInNetworkError(text, signin_ids::anonymous, code)
                          : AuthEvents::signInError(text, signin_ids::anonymous, code));
      port_->showBanner(SignInBannerKind::error, failureBannerGeneral_);
    }
    if (mounted_) update([&] { busy_ = false; });
  } else if (mounted_) {
    // Logged only while mounted, so a dialog that ended along with its screen is not counted as a
    // refusal.
    port_->logEvent(AuthEvents::guestConfirmationCancelled());
  }
}

void SignInActionController::openEmailSignIn(BuildContext& context) {
  if (dialogOpen_) return;
  dialogOpen_ = true;
  port_->logEvent(AuthEvents::signInPressed(signin_ids::emailLink));
  // A weak pointer is enough here, unlike in signInAsGuest: once the email dialog closes, the
  // controller has nothing left to do but release the flag, and if it is gone that no longer
  // matters.
  std::weak_ptr<SignInActionController> weak = weak_from_this();
  EmailSignInDialog::show(context)
      .whenComplete([weak] {
        if (auto self = weak.lock()) self->dialogOpen_ = false;
      })
      .ignore();
}

// Copies the texts into the controller because banners are shown from coroutines that have no
// context to look them up with. The area calls this on each build, so a change of language reaches
// a sign-in that is already running.
void SignInActionController::setTexts(const AppLocalizations& l) {
  failureBannerTimeout_ = l.auth_signInTimeout();
  failureBannerApple_ = l.auth_appleSignInFailed();
  failureBannerGoogle_ = l.auth_googleSignInFailed();
  failureBannerMicrosoft_ = l.auth_microsoftSignInFailed();
  failureBannerGeneral_ = l.general_error();
}

// ---------------------------------------------------------------------------------------------
// Action areas

namespace {

// What one build reads from the providers and flags, gathered once so that the choice of controls
// and the drawing work from the same values.
struct AreaInputs {
  bool signedIn = false;
  bool postAuth = false;
  std::optional<std::string> lastProvider;
  bool thirdParty = true;
  bool guestOffered = true;
  bool onboardingBeforeAuth = false;
};

// Watching ties the area to these values, so a change in one of them rebuilds it. The last
// provider is watched only for the layout that marks it, and an override takes the place of the
// third-party flag, which is then not watched at all.
AreaInputs watchInputs(WidgetRef& ref, bool watchLastProvider, std::optional<bool> thirdPartyOverride) {
  AreaInputs in;
  in.signedIn = ref.watch(signInUserIdProvider).has_value();
  in.postAuth = ref.watch(signInPostAuthInitializingProvider);
  if (watchLastProvider) in.lastProvider = ref.watch(signInLastAuthProviderProvider);
  in.thirdParty = thirdPartyOverride ? *thirdPartyOverride : watchFlag(ref, AppFlags::thirdPartyAuthStore);
  // Guests are offered only in the control variant. This hides the guest entry below the provider
  // buttons; the lone guest button shown without providers does not consult it.
  in.guestOffered = watchFlag(ref, AppFlags::anonymousLoginExperiment) == AnonymousLoginVariant::control;
  in.onboardingBeforeAuth = onboardingBeforeAuthEnabled(watchFlag(ref, AppFlags::onboardingBeforeAuthStore));
  return in;
}

// One state serves two widgets. W fixes the widget type, while the constructor flag picks the
// layout, the moment at which a press is logged and whether the last used provider is watched.
template <class W>
class ActionAreaState : public ConsumerState<W> {
 public:
  explicit ActionAreaState(bool standardLayout) : standard_(standardLayout) {}

  // The controller holds a callback pointing at this State and may outlive it inside a running
  // sign-in, so it is disposed here, ahead of the base class. It is null if no build ever ran.
  void dispose() override {
    if (controller_) controller_->dispose();
    ConsumerState<W>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    std::optional<bool> thirdPartyOverride;
    // Resolved at compile time, so a W without showThirdPartyAuth still compiles. For that W the
    // override stays empty and the flag decides.
    if constexpr (std::is_same_v<W, AuthButtonsWidget>) thirdPartyOverride = this->widget().showThirdPartyAuth;
    const AreaInputs in = watchInputs(this->ref(), standard_, thirdPartyOverride);
    const auto& l = authL10n(context);
    // Made on the first build because the port comes from the context, and reused afterwards: a
    // new controller on each build would forget a sign-in in progress and its busy state.
    if (!controller_) {
      controller_ = std::make_shared<SignInActionController>(
          signInPort(context), in.onboardingBeforeAuth, standard_,
          [this](const std::function<void()>& change) { this->setState(change); });
    }
    // The flag can change after the controller was made, and later sign-in events have to carry
    // its current value.
    controller_->setOnboardingBeforeAuth(in.onboardingBeforeAuth);
    controller_->setTexts(l);

    switch (chooseSignInControls(controller_->busy(), in.postAuth, in.signedIn, in.thirdParty)) {
      case SignInControls::waitIndicator: {
        std::function<void()> onCancel;
        // Cancel is offered only while a provider is being waited for. During the phase after
        // sign-in, and during a guest sign-in, the callback stays empty and the indicator shows no
        // way out.
        if (controller_->waitingProvider() && !in.postAuth) {
          auto c = controller_;
          onCancel = [c] { c->abandonWait(); };
        }
        return SignInWaitIndicator(std::move(onCancel), ValueKey("sign_in_wait"));
      }
      case SignInControls::providerButtons:
        return standard_ ? providerButtons(context, in) : singlePageButtons(context, in);
      case SignInControls::guestOnly:
        break;
    }
    // Reached with nothing running, either because the user is already signed in or because
    // third-party sign-in is off.
    auto c = controller_;
    auto* ctx = &context;
    return authPrimaryButton(context, l.auth_continueAsGuest(), [c, ctx] { c->signInAsGuest(*ctx).ignore(); }, false,
                             "", ValueKey("continue_as_guest"));
  }

 private:
  WidgetPtr providerButtons(BuildContext& context, const AreaInputs& in) {
    const auto& l = authL10n(context);
    auto c = controller_;
    auto* ctx = &context;
    // This lambda captures by reference because it runs only within this build. The tap handlers
    // it makes live longer, so they copy the controller pointer and the id.
    auto button = [&](AuthProviderKind kind, const std::string& label, const char* providerId,
                      AuthProviderButtonVariant variant) -> WidgetPtr {
      std::function<void()> onPressed;
      if (kind == AuthProviderKind::email) {
        onPressed = [c, ctx] { c->openEmailSignIn(*ctx); };
      } else {
        std::string id = providerId;
        onPressed = [c, id] { c->startProviderSignIn(id); };
      }
      // Email never gets the mark, even if it was the last provider. The comparison is between a
      // std::string and a C string, so it goes by content and not by address.
      const bool lastUsed = kind != AuthProviderKind::email && in.lastProvider && *in.lastProvider == providerId;
      return AuthProviderButton({.kind = kind, .label = label, .onPressed = std::move(onPressed), .variant = variant,
                                 .enabled = true, .lastUsed = lastUsed},
                                ValueKey(std::string("provider_") + providerId));
    };
    WidgetList children{
        button(AuthProviderKind::apple, l.auth_continueWithApple(), signin_ids::apple,
               AuthProviderButtonVariant::inverted),
        button(AuthProviderKind::google, l.auth_continueWithGoogle(), signin_ids::google,
               AuthProviderButtonVariant::bordered),
        button(AuthProviderKind::microsoft, l.auth_continueWithMicrosoft(), signin_ids::microsoft,
               AuthProviderButtonVariant::bordered),
        button(AuthProviderKind::email, l.auth_continueWithEmail(), signin_ids::emailLink,
               AuthProviderButtonVariant::bordered),
    };
    if (in.guestOffered) {
      children.push_back(QuietRow(l.auth_continueAsGuest(), [c, ctx] { c->signInAsGuest(*ctx).ignore(); },
                                  ValueKey("continue_as_guest")));
    }
    return Column({.mainAxisSize = MainAxisSize::min,
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 16,
                   .children = std::move(children)});
  }

  // Gives the buttons the same handlers and keys as providerButtons but draws them in another
  // style, with no mark for the last used provider. Colours are settled here and passed on as
  // plain numbers, since SignInButton does not consult the palette.
  WidgetPtr singlePageButtons(BuildContext& context, const AreaInputs& in) {
    const auto& l = authL10n(context);
    const auto& p = authPalette(context);
    auto c = controller_;
    auto* ctx = &context;
    auto provider = [&](AuthProviderKind kind, const std::string& label, const char* providerId) -> WidgetPtr {
      // The Apple button swaps text and surface colours, which makes it stand out in light and
      // dark palettes alike, and it goes without the border the other buttons get.
      const bool inverted = kind == AuthProviderKind::apple;
      const Color fill = inverted ? p.textPrimary : p.surface;
      const Color content = inverted ? p.surface : p.textPrimary;
      std::function<void()> onPressed;
      if (kind == AuthProviderKind::email) {
        onPressed = [c, ctx] { c->openEmailSignIn(*ctx); };
      } else {
        std::string id = providerId;
        onPressed = [c, id] { c->startProviderSignIn(id); };
      }
      return SignInButton({.onPressed = std::move(onPressed), .label = label,
                           .icon = AuthProviderMark(kind, content.value), .fill = fill.value,
                           .content = content.value,
                           .border = inverted ? std::nullopt : std::optional<std::uint32_t>(p.border.value)},
                          ValueKey(std::string("provider_") + providerId));
    };
    WidgetList children{
        provider(AuthProviderKind::apple, l.auth_signInWithApple(), signin_ids::apple),
        provider(AuthProviderKind::google, l.auth_signInWithGoogle(), signin_ids::google),
        provider(AuthProviderKind::microsoft, l.auth_signInWithMicrosoft(), signin_ids::microsoft),
        provider(AuthProviderKind::email, l.auth_continueWithEmail(), signin_ids::emailLink),
    };
    if (in.guestOffered) {
      children.push_back(authTextButton(context, l.auth_continueAsGuest(), [c, ctx] { c->signInAsGuest(*ctx).ignore(); },
                                        false, ValueKey("continue_as_guest")));
    }
    return Column({.mainAxisSize = MainAxisSize::min,
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 16,
                   .children = std::move(children)});
  }

  bool standard_;
  std::shared_ptr<SignInActionController> controller_;
};

}  // namespace

std::unique_ptr<StateBase> LoginActionArea::createState() const {
  return std::make_unique<ActionAreaState<LoginActionArea>>(true);
}

std::unique_ptr<StateBase> AuthButtonsWidget::createState() const {
  return std::make_unique<ActionAreaState<AuthButtonsWidget>>(false);
}

// ---------------------------------------------------------------------------------------------
// Wait indicator

namespace {

class SignInWaitIndicatorState : public State<SignInWaitIndicator> {
 public:
  void initState() override {
    // Until the delay has passed only the spinner shows. The callback uses this State, so dispose
    // cancels the timer, and the mounted() test covers a callback that still gets through.
    timer_ = Timer::run(kStillWorkingDelay, [this] {
      if (mounted()) setState([this] { stillWorking_ = true; });
    });
  }
  void dispose() override { timer_.cancel(); }

  WidgetPtr build(BuildContext& context) override {
    const auto& p = authPalette(context);
    WidgetList children{
        Container({.alignment = Alignment::center(), .height = 56,
                   .child = SizedBox({.width = 28, .height = 28,
                                      .child = CircularProgressIndicator({.color = p.accent, .strokeWidth = 3})})})};
    // Both conditions are needed: without a cancel callback the text about the long wait is left
    // out too, however long it lasts.
    if (stillWorking_ && widget().onCancel) {
      const auto& l = authL10n(context);
      children.push_back(Text(l.auth_signInStillWorking(),
                              {.style = TextStyle{.fontSize = 15, .color = p.textSecondary},
                               .textAlign = TextAlign::center}));
      // Copied into the link's handler, because cancelling can take this indicator off the screen
      // while the handler is still running.
      auto onCancel = widget().onCancel;
      // The design system's link button: the selection haptic, then the cancel.
      children.push_back(ReusableLinkButton(
          {.key = ValueKey("sign_in_wait_cancel"), .label = l.general_cancel(), .onPressed = [onCancel] { onCancel(); }}));
    }
    return Column({.mainAxisSize = MainAxisSize::min, .spacing = 8, .children = std::move(children)});
  }

 private:
  Timer timer_;
  bool stillWorking_ = false;
};

}  // namespace

std::unique_ptr<StateBase> SignInWaitIndicator::createState() const {
  return std::make_unique<SignInWaitIndicatorState>();
}

// ---------------------------------------------------------------------------------------------
// Guest confirmation

Future<std::optional<bool>> GuestConfirmationDialog::show(BuildContext& context) {
  // Completes with the user's answer, or with an empty optional when the barrier is tapped. The
  // prominent button answers false, back to signing in, and the quiet one true, on as a guest.
  // signInAsGuest relies on this sense, so the two values must not be swapped.
  return showDialog<bool>(
      context,
      [](BuildContext& ctx) -> WidgetPtr {
        const auto& l = authL10n(ctx);
        const auto& p = authPalette(ctx);
        return Center(Container(
            {.padding = EdgeInsets::all(24),
             .decoration = BoxDecoration{.color = p.surface, .borderRadius = BorderRadius::circular(24)},
             .maxWidth = 360,
             .margin = EdgeInsets::symmetric(24, 0),
             .child = Column(
                 {.mainAxisSize = MainAxisSize::min,
                  .crossAxisAlignment = CrossAxisAlignment::stretch,
                  .spacing = 12,
                  .children = {
                      Text(l.auth_guestConfirmTitle(),
                           {.style = TextStyle{.fontSize = 22, .fontWeight = FontWeight::w700, .color = p.textPrimary},
                            .textAlign = TextAlign::center}),
                      Text(l.auth_guestConfirmDescription(),
                           {.style = TextStyle{.fontSize = 15, .color = p.textSecondary},
                            .textAlign = TextAlign::center}),
                      SizedBox({.height = 8}),
                      authPrimaryButton(ctx, l.auth_guestConfirmSignIn(),
                                        [&ctx] { Navigator::pop(ctx, std::any(false)); }, false, "",
                                        ValueKey("guest_confirm_sign_in")),
                      authTextButton(ctx, l.auth_guestConfirmContinue(),
                                     [&ctx] { Navigator::pop(ctx, std::any(true)); }, false,
                                     ValueKey("guest_confirm_continue")),
                  }})}));
      },
      DialogArgs{.barrierDismissible = true, .settings = RouteSettings{.name = "guest_confirmation_dialog"}});
}

// ---------------------------------------------------------------------------------------------
// Buttons

WidgetPtr AuthProviderMark::build(BuildContext&) const {
  // The tint applies to the Apple mark and the envelope. The Google and Microsoft images are drawn
  // in their own colours, so they look the same on either fill.
  const Color tint(argb);
  switch (kind) {
    case AuthProviderKind::apple:
      return SvgPicture::asset("assets/svg_icons/icon-apple.svg", {.width = 24, .height = 24, .color = tint});
    case AuthProviderKind::google:
      return Image::asset("assets/icons/google_sign_in.png", {.width = 24, .height = 24, .fit = BoxFit::contain});
    case AuthProviderKind::microsoft:
      return SvgPicture::asset("assets/svg_icons/icon-microsoft.svg", {.width = 20, .height = 20});
    case AuthProviderKind::email:
      // Leaves the switch for the envelope below, which also gives the function a result for a
      // kind that matches no case.
      break;
  }
  return SvgPicture::asset(kEnvelopeIcon, {.width = 24, .height = 24, .color = tint});
}

// Puts the mark into the spoken label: "Continue with Google" with "Last used" gives "Continue
// with Google, Last used". Without the mark the label is returned as it is.
std::string AuthProviderButton::semanticsLabel(const std::string& lastUsedText) const {
  return args.lastUsed ? args.label + ", " + lastUsedText : args.label;
}

namespace {

// Shows a tap by shrinking the button to 95 percent for 150 milliseconds. The release timer refers
// to this State, so dispose cancels it.
class AuthProviderButtonState : public State<AuthProviderButton> {
 public:
  void dispose() override { release_.cancel(); }

  WidgetPtr build(BuildContext& context) override {
    const auto& a = widget().args;
    const auto& p = authPalette(context);
    const auto& l = authL10n(context);
    const bool inverted = a.variant == AuthProviderButtonVariant::inverted;
    const Color fill = inverted ? p.textPrimary : p.surface;
    const Color content = inverted ? p.surface : p.textPrimary;
    WidgetList row{AuthProviderMark(a.kind, content.value), SizedBox({.width = 10}),
                   // A long translation wraps onto a second line rather than losing its end.
                   Flexible(Text(a.label, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                              .color = content},
                                           .textAlign = TextAlign::center,
                                           .maxLines = 2, .overflow = TextOverflow::ellipsis}))};
    if (a.lastUsed) {
      row.push_back(SizedBox({.width = 8}));
      row.push_back(LastUsedChip());
    }
    BoxDecoration deco{.color = fill, .borderRadius = BorderRadius::circular(28)};
    if (!inverted) deco.border = Border::all(1, p.border);
    WidgetPtr body = Container({.alignment = Alignment::center(),
                                .padding = EdgeInsets::symmetric(20, 6),
                                .decoration = deco,
                                .minHeight = 56,
                                .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                              .mainAxisSize = MainAxisSize::max,
                                              .children = std::move(row)})});
    std::function<void()> onTap;
    // When the button is disabled onTap stays empty, so neither the press effect nor the handler
    // can run.
    if (a.enabled) {
      auto onPressed = a.onPressed;
      onTap = [this, onPressed] { press(onPressed); };
    }
    return Semantics(widget().semanticsLabel(l.auth_lastUsed()),
                     GestureDetector({.onTap = std::move(onTap),
                                      .child = Transform::scale(pressed_ ? 0.95 : 1.0, body)}));
  }

 private:
  void press(const std::function<void()>& onPressed) {
    setState([this] { pressed_ = true; });
    // A quick second tap must not be cut short by the first tap's timer: with taps at 0 and 100 ms
    // the button springs back at 250 ms, not at 150.
    release_.cancel();
    release_ = Timer::run(std::chrono::milliseconds(150), [this] {
      if (mounted()) setState([this] { pressed_ = false; });
    });
    // Fetched before the handler runs, because the handler may change the screen and remove this
    // button, and the context could then no longer be relied on for the haptic.
    auto port = signInPort(context());
    if (onPressed) onPressed();
    port->tapHaptic();
  }

  bool pressed_ = false;
  Timer release_;
};

}  // namespace

std::unique_ptr<StateBase> AuthProviderButton::createState() const {
  return std::make_unique<AuthProviderButtonState>();
}

WidgetPtr LastUsedChip::build(BuildContext& context) const {
  const auto& p = authPalette(context);
  return Container({.padding = EdgeInsets::symmetric(8, 3),
                    .decoration = BoxDecoration{.color = p.accent.withOpacity(0.14),
                                                .borderRadius = BorderRadius::circular(12)},
                    .child = Text(authL10n(context).auth_lastUsed(),
                                  {.style = TextStyle{.fontSize = 12, .fontWeight = FontWeight::w600,
                                                      .color = p.accent},
                                   .maxLines = 1})});
}

// Draws from its arguments alone, without palette or texts, so the caller has to supply colours
// that suit the current theme.
WidgetPtr SignInButton::build(BuildContext&) const {
  BoxDecoration deco{.color = Color(args.fill),
                     .borderRadius = BorderRadius::circular(16),
                     .boxShadow = {BoxShadow{.color = Color(0x14000000), .dy = 2, .blur = 8}}};
  if (args.border) deco.border = Border::all(1, Color(*args.border));
  WidgetList row;
  // A button without an icon drops the gap as well, which keeps the label centred.
  if (args.icon) {
    row.push_back(args.icon);
    row.push_back(SizedBox({.width = 8}));
  }
  row.push_back(Flexible(Text(args.label, {.style = TextStyle{.fontSize = 17, .fontWeight = FontWeight::w600,
                                                              .color = Color(args.content)},
                                           .textAlign = TextAlign::center,
                                           .maxLines = 2, .overflow = TextOverflow::ellipsis})));
  return GestureDetector({.onTap = args.onPressed,
                          .child = Container({.alignment = Alignment::center(),
                                              .padding = EdgeInsets::symmetric(20, 6),
                                              .decoration = deco,
                                              .minHeight = 56,
                                              .child = Row({.mainAxisAlignment = MainAxisAlignment::center,
                                                            .children = std::move(row)})})});
}

WidgetPtr QuietRow::build(BuildContext& context, WidgetRef& ref) const {
  // Read rather than watched: the port is needed only when the row is tapped, so a change of port
  // need not rebuild it. The handler is copied next to it, so the tap does not depend on this
  // widget object.
  auto port = ref.read(signInPortProvider);
  auto handler = onPressed;
  return authTextButton(context, label, [port, handler] {
    port->selectionHaptic();
    if (handler) handler();
  });
}

}  // namespace tess::app

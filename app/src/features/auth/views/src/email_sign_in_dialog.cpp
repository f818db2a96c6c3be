/*
 * Runs sign-in by emailed link: a dialog that takes an address, and an alert that offers a new
 * link when the old one no longer works. The dialog starts on an input view, which either sends a
 * link or, when its arguments carry a pending link, completes the sign-in with it; after a send it
 * switches to a view for resending and opening a mail app. Its handlers are coroutines that can
 * outlive the widget. They therefore copy the port and the shared alive flag before their first
 * await, and touch the state afterwards only while the flag is true.
 */
#include "tess/app/features/auth/views/email_sign_in_dialog.hpp"
#include "tess/runtime/zone.hpp"

#include "tess/runtime/regex.hpp"

#include <nlohmann/json.hpp>
#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/auth_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/app/shared/widgets/adaptive_dialog.hpp>
#include <tess/app/shared/widgets/mail_app_picker_bottom_sheet.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/navigator.hpp>

#include "auth_views_support.hpp"
#include "tess/app/features/auth/views/sign_in_actions.hpp"
#include "tess/app/features/auth/views/sign_in_port.hpp"

namespace tess::app {

using namespace tess::ui;

std::string trimAddress(const std::string& text) {
  const char* ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(ws);
  return text.substr(first, last - first + 1);
}

bool isValidEmailAddress(const std::string& trimmed) {
  static const std::regex pattern(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)");
  return !trimmed.empty() && std::regex_match(trimmed, pattern);
}

namespace {

TextStyle titleStyle(const AuthPalette& p) {
  return TextStyle{.fontSize = 22, .fontWeight = FontWeight::w700, .color = p.textPrimary};
}
TextStyle bodyStyle(const AuthPalette& p) { return TextStyle{.fontSize = 15, .color = p.textSecondary, .height = 1.35}; }

class EmailSignInDialogState : public State<EmailSignInDialog> {
 public:
  // Looked up once and kept, so the handlers can copy the shared pointer without going through the
  // context again.
  void initState() override { port_ = signInPort(context()); }
  // Suspended handlers hold their own pointer to the same flag, so this write still reaches them
  // after the State has been destroyed.
  void dispose() override {
    *alive_ = false;
    focus_.unfocus();
  }

  WidgetPtr build(BuildContext& context) override {
    const auto& p = authPalette(context);
    WidgetPtr body = linkSent_ ? sentView(context) : inputView(context);
    // Centred in the space the keyboard leaves, so the send button stays reachable.
    const MediaQueryData* media = MediaQuery::maybeOf(context);
    // With no MediaQuery above the dialog the inset counts as zero and the card is centred in the
    // full height.
    const double keyboard = media ? media->viewInsets.bottom : 0;
    return Padding(EdgeInsets::fromLTRB(0, 0, 0, keyboard),
                   Center(Container({.padding = EdgeInsets::all(24),
                                     .decoration = BoxDecoration{.color = p.surface, .borderRadius = BorderRadius::circular(24)},
                                     .maxWidth = 380,
                                     .margin = EdgeInsets::symmetric(20, 0),
                                     .child = body})));
  }

  // Serves both the submit button and the keyboard's done action. Validation comes first and
  // leaves the loading state alone, so a bad address only sets the field error. From there the
  // presence of a pending link decides between sending a new link and redeeming the one at hand.
  Future<void> handleSendMagicLink() {
    const auto& l = authL10n(context());
    const std::string address = trimAddress(controller_.text());
    if (!isValidEmailAddress(address)) {
      setState([&] { fieldError_ = l.auth_emailSignIn_invalidEmail(); });
      co_return;
    }
    // A second submit can arrive while the first is still running; without this guard it would
    // send another link or redeem the same one twice.
    if (loading_) co_return;
    setState([&] {
      fieldError_.reset();
      loading_ = true;
    });
    // What is needed after a suspension is copied here, the texts included, because the widget,
    // its arguments and its context may be gone when the coroutine resumes.
    auto alive = alive_;
    auto port = port_;
    const auto pendingLink = widget().args.pendingLink;
    const bool linking = widget().args.isLinking;
    const bool onboardingFirst = onboardingBeforeAuth();
    const std::string expired = l.auth_magicLinkExpiredOrUsed();
    const std::string inUse = l.auth_magicLinkEmailAlreadyInUse();
    const std::string generic = l.auth_magicLinkError();
    std::exception_ptr failure;
    try {
      if (!pendingLink) {
        // The address is stored before the link is requested, so it is on record by the time a
        // link can arrive. If a preference write throws, control goes to the catch below and no
        // link is sent.
        co_await port->setPreferenceString(kPendingMagicLinkEmailKey, address);
        if (linking) co_await port->setPreferenceBool(kPendingEmailLinkKey, true);
        co_await port->sendMagicLink(address);
        port->logEvent(AuthEvents::magicLinkSent(address));
        // The link is out at this point, so the event above is logged even for a closed dialog;
        // only the switch to the sent view depends on the flag.
        if (*alive) {
          setState([&] {
            sentAddress_ = address;
            linkSent_ = true;
          });
        }
      } else {
        co_await port->signInWithEmailLink(address, *pendingLink);
        // Reached only after a successful sign-in. A failed one skips the removal, so the stored
        // address remains for another attempt.
        co_await port->removePreference(kPendingMagicLinkEmailKey);
        port->logEvent(AuthEvents::signIn(signin_ids::emailLink, onboardingFirst));
        if (*alive) Navigator::pop(context());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const auto code = port->authFailureCode(failure);
      const std::string text = exceptionMessage(failure);
      // When the port finds no code in the failure, the exception text stands in for it, so the
      // event still has something in its code field.
      const std::string errorCode = code ? *code : text;
      port->logEvent(port->isAuthNetworkError(failure)
                         ? AuthEvents::signInNetworkError(text, signin_ids::emailLink, errorCode)
                         : AuthEvents::signInError(text, signin_ids::emailLink, errorCode));
      if (*alive) {
        // Comparing an empty optional with a literal gives false, so a failure without a code
        // falls through to the generic text. All three choices are std::string locals, which lets
        // the reference bind without a copy.
        const std::string& message = code == "invalid-action-code"    ? expired
                                     : code == "email-already-in-use" ? inUse
                                                                       : generic;
        port->showBanner(SignInBannerKind::error, message);
      }
    }
    // Runs after success and failure alike; otherwise the field would stay disabled and the button
    // would keep its loading look.
    if (*alive) setState([&] { loading_ = false; });
  }

  // Sends again to the address of the first successful send, not to the text now in the field. It
  // does nothing while another request runs or before any link has gone out.
  Future<void> handleResend() {
    if (loading_ || !sentAddress_) co_return;
    setState([&] { loading_ = true; });
    const auto& l = authL10n(context());
    const std::string success = l.auth_emailSent_resendSuccess();
    const std::string generic = l.auth_magicLinkError();
    const std::string address = *sentAddress_;
    auto alive = alive_;
    auto port = port_;
    bool failed = false;
    try {
      co_await port->sendMagicLink(address);
      port->logEvent(AuthEvents::magicLinkResent(address));
    } catch (...) {
      failed = true;
    }
    // The banner is tied to the flag as well, so a resend that ends after the dialog has closed
    // reports nothing on screen.
    if (*alive) port->showBanner(failed ? SignInBannerKind::error : SignInBannerKind::success, failed ? generic : success);
    if (*alive) setState([&] { loading_ = false; });
  }

  Future<void> handleOpenMailApp() {
    auto alive = alive_;
    auto port = port_;
    const auto installed = co_await port->installedMailApps();
    // The flag is checked after the await because context() is used below. With no mail app
    // reported, the tap has no effect.
    if (installed.empty() || !*alive) co_return;
    std::vector<MailApp> apps;
    for (const auto& app : installed) apps.push_back({app.name, app.launchAddress});
    // The list is known already; the picker's launcher only opens the chosen app.
    MailAppLauncher launcher({.canOpen = [](const std::string&) { return Future<bool>::value(false); },
                              .open = [port](const std::string& url) { return port->openMailApp(url); }});
    // The picker takes ownership of the list and the launcher. The launcher's open callback holds
    // the port by shared pointer, so it does not depend on this State.
    Future<void> closed = MailAppPickerBottomSheet::show(context(), std::move(apps), std::move(launcher));
    co_await closed;
  }

  bool loading() const { return loading_; }
  bool linkSent() const { return linkSent_; }

 private:
  // The result only labels the sign-in event. The flag counts as on when the payload is an object
  // whose "enabled" is the JSON value true; 1 or the string "true" does not count. A
  // std::exception from the read counts as off, so a flag problem cannot stop a sign-in.
  bool onboardingBeforeAuth() {
    try {
      const auto payload = readFlag(ProviderScope::containerOf(context()), AppFlags::onboardingBeforeAuthStore);
      return payload.is_object() && payload.contains("enabled") && payload["enabled"] == true;
    } catch (const std::exception&) {
      return false;
    }
  }

  WidgetPtr inputView(BuildContext& context) {
    const auto& l = authL10n(context);
    const auto& p = authPalette(context);
    const auto& a = widget().args;
    const std::string title = a.isLinking ? l.auth_emailLink_title() : l.auth_emailSignIn_title();
    // isLinking is tested first, so a linking dialog keeps its own wording even with a pending
    // link. The label of the submit button depends on the pending link alone.
    const std::string subtitle = a.isLinking     ? l.auth_emailLink_subtitle()
                                 : a.pendingLink ? l.auth_emailSignIn_enterEmailForLink()
                                                 : l.auth_emailSignIn_subtitle();
    WidgetList children{
        Text(title, {.style = titleStyle(p), .textAlign = TextAlign::center}),
        Text(subtitle, {.style = bodyStyle(p), .textAlign = TextAlign::center}),
        SizedBox({.height = 8}),
        Container({.padding = EdgeInsets::symmetric(16, 4),
                   .decoration = BoxDecoration{.color = p.background,
                                               .border = Border::all(1, fieldError_ ? Colors::red : p.border),
                                               .borderRadius = BorderRadius::circular(14)},
                   .child = TextField({.key = ValueKey("email_field"),
                                       .controller = &controller_,
                                       .focusNode = &focus_,
                                       .decoration = InputDecoration{.hintText = l.auth_emailSignIn_placeholder()},
                                       .style = TextStyle{.fontSize = 16, .color = p.textPrimary},
                                       .enabled = !loading_,
                                       .autofocus = true,
                                       .keyboardType = TextInputType::emailAddress,
                                       .textInputAction = TextInputAction::done,
                                       .autofillHints = {"email"},
                                       .onSubmitted = [this](const std::string&) { handleSendMagicLink().ignore(); }})}),
    };
    // Typing does not clear the message or the red border; they stay until a submit passes
    // validation.
    if (fieldError_) {
      children.push_back(Text(*fieldError_, {.key = ValueKey("email_field_error"),
                                             .style = TextStyle{.fontSize = 13, .color = Colors::red}}));
    }
    children.push_back(SizedBox({.height = 4}));
    children.push_back(authPrimaryButton(context, a.pendingLink ? l.auth_emailSignIn_signIn() : l.auth_emailSignIn_sendLink(),
                                         [this] { handleSendMagicLink().ignore(); }, loading_, kEnvelopeIcon,
                                         ValueKey("email_submit")));
    return Column({.mainAxisSize = MainAxisSize::min,
                   .crossAxisAlignment = CrossAxisAlignment::stretch,
                   .spacing = 12,
                   .children = std::move(children)});
  }

  // Once shown, this view stays until the dialog closes, because linkSent_ is never set back to
  // false.
  WidgetPtr sentView(BuildContext& context) {
    const auto& l = authL10n(context);
    const auto& p = authPalette(context);
    WidgetPtr resend;
    // The spinner takes the button's place during a resend, so there is nothing to tap a second
    // time.
    if (loading_) {
      resend = Container({.alignment = Alignment::center(), .height = 48,
                          .child = SizedBox({.width = 18, .height = 18,
                                             .child = CircularProgressIndicator({.color = p.accent, .strokeWidth = 2})})});
    } else {
      resend = authTextButton(context, l.auth_emailSent_resend(), [this] { handleResend().ignore(); }, true,
                              ValueKey("email_resend"));
    }
    return Column(
        {.mainAxisSize = MainAxisSize::min,
         .crossAxisAlignment = CrossAxisAlignment::stretch,
         .spacing = 12,
         .children = {
             Center(Container({.alignment = Alignment::center(),
                               .decoration = BoxDecoration{.color = p.accent.withOpacity(0.12),
                                                           .shape = BoxShape::circle},
                               .width = 64, .height = 64,
                               .child = SvgPicture::asset(kEnvelopeFillIcon,
                                                          {.width = 30, .height = 30, .color = p.accent})})),
             Text(l.auth_emailSent_title(), {.style = titleStyle(p), .textAlign = TextAlign::center}),
             Text(l.auth_emailSent_subtitle(sentAddress_.value_or("")),
                  {.style = bodyStyle(p), .textAlign = TextAlign::center}),
             SizedBox({.height = 4}),
             authPrimaryButton(context, l.auth_emailSent_openMail(), [this] { handleOpenMailApp().ignore(); }, false,
                               kEnvelopeFillIcon, ValueKey("email_open_mail")),
             resend,
         }});
  }

  std::shared_ptr<SignInPort> port_;
  // True until dispose. It lives on the heap under shared ownership because a resumed handler has
  // to read it when this object may no longer exist.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The text field receives the controller and the focus node by address. As members they outlast
  // the single build, so the typed text survives a rebuild.
  TextEditingController controller_;
  FocusNode focus_;
  std::optional<std::string> fieldError_;
  bool loading_ = false;
  bool linkSent_ = false;
  // Set in the same setState as linkSent_, so the sent view has an address to show and
  // handleResend has one to use.
  std::optional<std::string> sentAddress_;
};

}  // namespace

std::unique_ptr<StateBase> EmailSignInDialog::createState() const {
  return std::make_unique<EmailSignInDialogState>();
}

Future<void> EmailSignInDialog::show(BuildContext& context, Args args) {
  // The dialog's future is made outside the co_await: temporaries in an awaited expression are
  // destroyed twice by g++ 12 when the coroutine is dropped while suspended.
  DialogArgs dialog{.barrierDismissible = true, .settings = RouteSettings{.name = "email_sign_in_dialog"}};
  // The builder can run after the caller has moved on, so it carries its own copy of args. The
  // dialog's result is dropped: this future reports only that the dialog has closed.
  Future<std::optional<bool>> closed =
      showDialog<bool>(context, [args](BuildContext&) -> WidgetPtr { return EmailSignInDialog(args); }, dialog);
  co_await closed;
}

// Shows the alert, waits for the answer and, if asked, sends a new link. Without an email there is
// no address to send to, so the alert offers only the cancel action.
Future<void> MagicLinkExpiredDialog::show(BuildContext& rootContext, std::optional<std::string> email) {
  auto* nav = Navigator::maybeOf(rootContext, true);
  // Returns without a word when there is no navigator or it has no current route, since there is
  // then nothing to put the alert on.
  if (!nav || !nav->currentRoute()) co_return;
  auto port = signInPort(rootContext);
  const auto& l = authL10n(rootContext);
  // Read before the alert is pushed, because rootContext may no longer be usable once the user has
  // answered.
  const std::string newLinkSent = l.auth_magicLinkNewLinkSent();
  const std::string generic = l.auth_magicLinkError();
  // The actions close this dialog's own route, whatever lies above it by then.
  auto route = std::make_shared<std::weak_ptr<Route>>();
  auto close = [route](bool value) {
    // Pops only while this route is on top. A second tap after it has closed, or a tap with
    // another route above it, does nothing rather than closing a stranger's route.
    if (auto r = route->lock(); r && r->isCurrent()) r->navigator()->pop(value);
  };
  std::vector<AdaptiveDialogAction> actions{
      {.label = l.general_cancel(), .onPressed = [close] { close(false); }, .isDefault = true}};
  if (email) actions.push_back({.label = l.auth_magicLinkRequestNewLink(), .onPressed = [close] { close(true); }});
  auto dialog = std::make_shared<DialogRoute>(
      AdaptiveDialog::alertBuilder(l.auth_magicLinkExpiredOrUsed(), std::move(actions),
                                   l.auth_magicLinkExpiredOrUsed_description(), {}),
      AdaptiveDialog::dialogArgs());
  *route = dialog;
  Future<std::optional<bool>> closed = nav->pushTyped<bool>(dialog);
  const std::optional<bool> answer = co_await closed;
  // An alert dismissed without a choice gives an empty answer, which counts as cancel. The email
  // test guards the dereferences below.
  if (!answer.value_or(false) || !email) co_return;
  port->logEvent(AuthEvents::magicLinkRequestNewLink(*email));
  bool failed = false;
  try {
    co_await port->sendMagicLink(*email);
  } catch (...) {
    failed = true;
  }
  // Needs only the port and the copied texts, so it works without the context the alert was opened
  // from.
  port->showBanner(failed ? SignInBannerKind::error : SignInBannerKind::success, failed ? generic : newLinkSent);
}

}  // namespace tess::app

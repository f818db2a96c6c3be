/*
 * Takes a link the device hands to the app and turns it into a sign-in, an account link, an
 * answered account deletion or a pass to another link handler. installSignInLinkIntake registers
 * the channel handler, which runs handleOpenedLink for a url and replies with the word that
 * describes the outcome. handleOpenedLink lets the email link flow judge the url, then acts on the
 * kind of result it gets. The pending address and link request are read before the flow runs,
 * because they decide how a later failure is worded. Messages that need a screen are started
 * without being awaited and wait for the root context themselves.
 */
#include "tess/app/features/auth/views/sign_in_link_intake.hpp"

#include <nlohmann/json.hpp>
#include <tess/app/features/auth/email_link_flow.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/state/provider_container.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/navigator.hpp>

#include "auth_views_support.hpp"
#include "tess/app/core/logging/events/auth_events.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/views/sign_in_port.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/app/features/auth/views/email_sign_in_dialog.hpp"

namespace tess::app {

using namespace tess::ui;
using nlohmann::json;

namespace {

// Asks before a pending account deletion is completed by an arriving link; `shown` is told once
// the question is on screen. No answer when the dialog went without one (taken away by a
// navigation).
Future<std::optional<bool>> confirmDeletion(BuildContext& root, std::function<void()> shown) {
  // A tap beside the dialog does not close it. A stray tap would otherwise end the question with
  // no answer, which handleOpenedLink reports as a failure.
  DialogArgs dialog{.barrierDismissible = false, .settings = RouteSettings{.name = "confirm_account_deletion_dialog"}};
  Future<std::optional<bool>> closed = showDialog<bool>(
      root,
      [](BuildContext& ctx) -> WidgetPtr {
        const auto& l = authL10n(ctx);
        const auto& p = authPalette(ctx);
        // The buttons pop the route with a bool inside std::any, matching the type
        // showDialog<bool> was opened with: cancel gives false, delete gives true.
        auto action = [&ctx, &p](const std::string& label, bool value, Color color, const char* key) -> WidgetPtr {
          return GestureDetector({.key = ValueKey(key),
                                  .onTap = [&ctx, value] { Navigator::pop(ctx, std::any(value)); },
                                  .child = Container({.alignment = Alignment::center(), .height = 44,
                                                      .child = Text(label, {.style = TextStyle{.fontSize = 17,
                                                                                               .fontWeight = FontWeight::w600,
                                                                                               .color = color}})})});
        };
        return authAlertCard(p, l.settings_delete_account(), l.settings_delete_account_confirm_message(),
                             {action(l.general_cancel(), false, p.accent, "deletion_cancel"),
                              action(l.settings_delete_account(), true, Colors::red, "deletion_confirm")});
      },
      dialog);
  // Must run before the wait below: after it the question is already closed, and the device would
  // have gone without a reply for as long as the user was thinking.
  if (shown) shown();
  const std::optional<bool> answer = co_await closed;
  co_return answer;
}

}  // namespace

namespace {

// The root navigator's context once it is mounted: a link that opened the app arrives before the
// first screen, so what it has to show waits for it (up to 30 s).
Future<BuildContext*> mountedRoot(std::function<BuildContext*()> rootContext) {
  // 300 rounds of 100 ms make up the 30 s. A context that is already there is returned without a
  // delay, and an empty rootContext skips the loop and gives null at once.
  for (int i = 0; rootContext && i < 300; ++i) {
    if (BuildContext* root = rootContext()) co_return root;
    auto waiting = Future<void>::delayed(std::chrono::milliseconds(100));
    co_await waiting;
  }
  // One last look after the final wait. The result can still be null, so callers check it before
  // opening a dialog.
  co_return rootContext ? rootContext() : nullptr;
}

// Rethrows the exception to reach its message, so `failure` must not be null. Something thrown
// that is not a std::exception ends up with the fixed text.
std::string failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

// A sign-in, account link or deletion that failed: logged, then shown as its kind asks.
enum class LinkStep { signIn, accountLink, deletion };

// The parameters are taken by value because callers do not await this coroutine: it may still be
// waiting for a screen after handleOpenedLink has returned.
Future<void> presentFailure(std::shared_ptr<SignInPort> port, std::function<BuildContext*()> rootContext,
                            std::exception_ptr failure, LinkStep step, std::optional<std::string> email) {
  const std::string text = failureText(failure);
  std::optional<std::string> code;
  try {
    std::rethrow_exception(failure);
  } catch (const cloud::AuthException& e) {
    code = e.code();
  } catch (...) {
    code = port->authFailureCode(failure);
  }
  // Without a code the sign-in events carry the message text in its place.
  const std::string codeOrText = code.value_or(text);
  if (step == LinkStep::signIn) {
    devLog("Magic link sign-in failed: " + text, "SignInLinkIntake");
    port->logEvent(port->isAuthNetworkError(failure) ? AuthEvents::signInNetworkError(text, "email_link", codeOrText)
                                                     : AuthEvents::signInError(text, "email_link", codeOrText));
  } else if (step == LinkStep::accountLink) {
    devLog("Email account link failed: " + text, "SignInLinkIntake");
    port->logEvent(AuthEvents::linkError(text, "password", email));
  } else {
    devLog("Pending account deletion failed: " + text, "SignInLinkIntake");
  }
  BuildContext* root = nullptr;
  {
    Future<BuildContext*> mounted = mountedRoot(rootContext);
    root = co_await mounted;
  }
  // English stands in when no screen came up in time. `l` may refer into this object, so it has to
  // live until the last banner text is read.
  std::unique_ptr<AppLocalizations> fallback = lookupAppLocalizations(LocaleTag("en"));
  const AppLocalizations& l = root ? authL10n(*root) : *fallback;
  if (step == LinkStep::deletion) {
    port->showBanner(SignInBannerKind::error, l.settings_delete_account_error());
    co_return;
  }
  // The two extra codes count for account links alone. For example, "credential-already-in-use"
  // during a plain sign-in falls through to the general sign-in error.
  const bool inUse = code && (*code == "email-already-in-use" ||
                              (step == LinkStep::accountLink &&
                               (*code == "credential-already-in-use" || *code == "provider-already-linked")));
  if (inUse) {
    port->showBanner(SignInBannerKind::error, l.auth_magicLinkEmailAlreadyInUse());
  } else {
    port->showBanner(SignInBannerKind::error,
                     step == LinkStep::signIn ? l.auth_magicLinkSignInError() : l.auth_magicLinkError());
  }
}

// The e-mail dialog and the link-account sheet that asked for an account link have done their
// part once its link comes back: those on top of the root navigator close.
void closeLinkingRoutes(BuildContext* root) {
  NavigatorState* nav = root ? Navigator::maybeOf(*root, true) : nullptr;
  // Looks at the top route and stops at the first one with another name, so a sheet underneath an
  // unrelated page stays open. With the dialog on top of the sheet, both close in two rounds.
  while (nav && nav->canPop()) {
    Route* top = nav->currentRoute();
    if (!top || (top->settings.name != "email_sign_in_dialog" && top->settings.name != "link_account_bottom_sheet")) break;
    nav->pop();
  }
}

Future<void> showExpired(std::function<BuildContext*()> rootContext, std::optional<std::string> email) {
  Future<BuildContext*> mounted = mountedRoot(rootContext);
  BuildContext* root = co_await mounted;
  // If no screen appeared, nothing is shown. The dialog's own future is dropped, so this coroutine
  // ends once the dialog is opened, not when it closes.
  if (root) MagicLinkExpiredDialog::show(*root, email).ignore();
}

// A link that opened the app (before its first screen) asks for its address once there is one.
Future<void> askForAddress(std::function<BuildContext*()> rootContext, std::string link) {
  Future<BuildContext*> mounted = mountedRoot(rootContext);
  BuildContext* root = co_await mounted;
  // The url goes along as the pending link, since the flow could not finish it without an address.
  if (root) EmailSignInDialog::show(*root, EmailSignInDialogArgs{.pendingLink = link}).ignore();
}

}  // namespace

// Returns the word the device gets as "handled". The container is read before the first co_await
// and not again; later steps use the flow, port and preferences held here.
Future<std::string> handleOpenedLink(ProviderContainer& container, SignInLinkIntakeOptions options,
                                     std::string url) {
  auto flow = container.read(emailLinkFlowProvider);
  auto port = container.read(signInPortProvider);
  auto prefs = container.read(sharedPrefsServiceProvider);
  auto rootContext = options.rootContext;
  auto otherLinks = options.otherLinks;
  // Awaited before the preferences are read, so whatever the hook changes there is seen below.
  if (options.beforeEachLink) {
    Future<void> before = options.beforeEachLink(url);
    co_await before;
  }
  // Which step a failure belongs to: an account link when one was asked for with an address.
  const std::optional<std::string> pendingEmail = prefs->getPendingMagicLinkEmail();
  // Needs both the stored request and a non-empty address. A request with an empty address is
  // treated as a sign-in.
  const bool linking = prefs->getPendingEmailLink() && pendingEmail && !pendingEmail->empty();
  EmailLinkIntakeResult result;
  std::exception_ptr failure;
  try {
    Future<EmailLinkIntakeResult> intake = flow->handleIncomingLink(url);
    result = co_await intake;
  } catch (...) {
    // Kept rather than handled here, because a failed link and a finished one share the clean-up
    // that follows.
    failure = std::current_exception();
  }
  // Comes before the expired dialog is opened, since closeLinkingRoutes gives up as soon as
  // another route is on top. For other results, such as a missing address, the dialog and sheet
  // stay open.
  if (linking && (failure || result.kind == EmailLinkIntakeKind::linked || result.kind == EmailLinkIntakeKind::expired))
    closeLinkingRoutes(rootContext ? rootContext() : nullptr);
  if (failure) {
    // Not awaited: the reply "failed" should not be held back for up to 30 s while a screen is
    // awaited.
    presentFailure(port, rootContext, failure, linking ? LinkStep::accountLink : LinkStep::signIn, pendingEmail).ignore();
    co_return "failed";
  }
  if (result.kind == EmailLinkIntakeKind::confirmDeletion) {
    BuildContext* root = nullptr;
    {
      Future<BuildContext*> mounted = mountedRoot(rootContext);
      root = co_await mounted;
    }
    std::optional<bool> answer;
    if (root) {
      auto taken = options.taken;
      // Once the question is visible the device hears "confirmDeletion". The word returned later
      // from this coroutine then no longer reaches it.
      Future<std::optional<bool>> asked = confirmDeletion(*root, [taken] {
        if (taken) taken("confirmDeletion");
      });
      answer = co_await asked;
    }
    // No answer differs from a "no": neither the confirming nor the declining call is made.
    if (!answer) {
      // Nobody could answer (no screen to ask on, or the question was taken away): the deletion
      // stays pending for the next link, and the user is told this one did nothing.
      devLog("Pending account deletion not confirmed: the question got no answer", "SignInLinkIntake");
      std::unique_ptr<AppLocalizations> fallback = lookupAppLocalizations(LocaleTag("en"));
      // The context is fetched again, because the one used for the question may have gone during
      // the wait.
      BuildContext* now = rootContext ? rootContext() : nullptr;
      port->showBanner(SignInBannerKind::error, (now ? authL10n(*now) : *fallback).settings_delete_account_error());
      co_return "failed";
    }
    if (*answer) {
      try {
        Future<DeleteAccountResult> deletion = flow->confirmPendingDeletion(url, std::nullopt);
        co_await deletion;
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        presentFailure(port, rootContext, failure, LinkStep::deletion, std::nullopt).ignore();
        co_return "failed";
      }
      co_return "deletion";
    }
    try {
      // Declining replaces `result`. Kinds other than the two signed-in ones carry on into the
      // switch below, so an expired link still shows its dialog.
      Future<EmailLinkIntakeResult> declined = flow->declinePendingDeletion(url);
      result = co_await declined;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      presentFailure(port, rootContext, failure, LinkStep::signIn, pendingEmail).ignore();
      co_return "failed";
    }
    if (result.kind == EmailLinkIntakeKind::signedIn || result.kind == EmailLinkIntakeKind::alreadySignedIn)
      co_return "deletionDeclined";
  }
  switch (result.kind) {
    case EmailLinkIntakeKind::notSignInLink: {
      bool taken = false;
      // With no other handler, or one that answers false, the link counts as "ignored".
      if (otherLinks) {
        Future<bool> other = otherLinks(url);
        taken = co_await other;
      }
      co_return taken ? "other" : "ignored";
    }
    case EmailLinkIntakeKind::signedIn:
      co_return "signedIn";
    case EmailLinkIntakeKind::linked: {
      port->logEvent(AuthEvents::link("password"));
      // Takes the context as it is now, without waiting, and uses the English text if there is
      // none.
      BuildContext* root = rootContext ? rootContext() : nullptr;
      std::unique_ptr<AppLocalizations> fallback = lookupAppLocalizations(LocaleTag("en"));
      port->showBanner(SignInBannerKind::success, (root ? authL10n(*root) : *fallback).auth_accountLinkingSuccess());
      co_return "linked";
    }
    case EmailLinkIntakeKind::alreadySignedIn:
      co_return "ignored";
    case EmailLinkIntakeKind::needsEmail:
      askForAddress(rootContext, url).ignore();
      co_return "askedForEmail";
    case EmailLinkIntakeKind::expired:
      showExpired(rootContext, result.email).ignore();
      co_return "expired";
    // Reached when declining itself yields this kind again; the question is not asked a second
    // time and the link ends as "ignored".
    case EmailLinkIntakeKind::confirmDeletion:
      break;
  }
  co_return "ignored";
}

// The handler keeps a plain pointer to the container, so the container must outlive the handler.
void installSignInLinkIntake(ProviderContainer& container, SignInLinkIntakeOptions options) {
  MethodChannel channel(kDeepLinkChannel, options.messenger);
  ProviderContainer* c = &container;
  channel.setMethodCallHandler([c, options](const std::string& method, const json& args) -> Future<json> {
    if (method != "open") throw MissingPluginException("No method " + method + " on " + kDeepLinkChannel);
    // Checked before any work starts; a missing or non-string url is reported to the caller as an
    // error.
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      throw PlatformException("invalid-argument", "A link needs a url");
    }
    const std::string url = args["url"].get<std::string>();
    // The device is answered when the link has been handled, or as soon as it is taken and waits
    // on the user: a question left open does not leave the device without a reply.
    auto reply = std::make_shared<Completer<std::string>>();
    // A copy for each call, so that `taken` completes this call's reply and not that of another
    // link. It replaces any `taken` set in the options.
    SignInLinkIntakeOptions perLink = options;
    perLink.taken = [reply](const std::string& what) {
      if (!reply->isCompleted()) reply->complete(what);
    };
    // Runs on without being awaited. The first completion wins: for a deletion the reply is
    // "confirmDeletion", and a later "deletion" or error is dropped by the isCompleted checks.
    handleOpenedLink(*c, perLink, url)
        .then([reply](const std::string& handled) {
          if (!reply->isCompleted()) reply->complete(handled);
        })
        .catchError([reply](std::exception_ptr e) {
          if (!reply->isCompleted()) reply->completeError(e);
        })
        .ignore();
    Future<std::string> replied = reply->future();
    const std::string handled = co_await replied;
    json answer = json::object();
    answer["handled"] = handled;
    co_return answer;
  });
}

}  // namespace tess::app

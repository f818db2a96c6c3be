#include "tess/app/features/auth/views/sign_in_link_intake.hpp"

#include <nlohmann/json.hpp>
#include <tess/app/features/auth/email_link_flow.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/state/provider_container.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/channels.hpp>
#include <tess/toolkit/navigator.hpp>

#include "auth_views_support.hpp"
#include "tess/app/features/auth/views/email_sign_in_dialog.hpp"

namespace tess::app {

using namespace tess::ui;
using nlohmann::json;

namespace {

// Asks before a pending account deletion is completed by an arriving link.
Future<bool> confirmDeletion(BuildContext& root) {
  DialogArgs dialog{.barrierDismissible = false, .settings = RouteSettings{.name = "confirm_account_deletion_dialog"}};
  Future<std::optional<bool>> closed = showDialog<bool>(
      root,
      [](BuildContext& ctx) -> WidgetPtr {
        const auto& l = authL10n(ctx);
        const auto& p = authPalette(ctx);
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
  const std::optional<bool> answer = co_await closed;
  co_return answer.value_or(false);
}

}  // namespace

Future<std::string> handleOpenedLink(ProviderContainer& container, SignInLinkIntakeOptions options,
                                     std::string url) {
  auto flow = container.read(emailLinkFlowProvider);
  auto rootContext = options.rootContext;
  auto otherLinks = options.otherLinks;
  if (options.beforeEachLink) {
    Future<void> before = options.beforeEachLink(url);
    co_await before;
  }
  Future<EmailLinkIntakeResult> intake = flow->handleIncomingLink(url);
  EmailLinkIntakeResult result = co_await intake;
  if (result.kind == EmailLinkIntakeKind::confirmDeletion) {
    BuildContext* root = rootContext ? rootContext() : nullptr;
    bool confirmed = false;
    if (root) {
      Future<bool> asked = confirmDeletion(*root);
      confirmed = co_await asked;
    }
    if (confirmed) {
      Future<DeleteAccountResult> deletion = flow->confirmPendingDeletion(url, std::nullopt);
      co_await deletion;
      co_return "deletion";
    }
    Future<EmailLinkIntakeResult> declined = flow->declinePendingDeletion(url);
    result = co_await declined;
    if (result.kind == EmailLinkIntakeKind::signedIn) co_return "deletionDeclined";
  }
  switch (result.kind) {
    case EmailLinkIntakeKind::notSignInLink: {
      bool taken = false;
      if (otherLinks) {
        Future<bool> other = otherLinks(url);
        taken = co_await other;
      }
      co_return taken ? "other" : "ignored";
    }
    case EmailLinkIntakeKind::signedIn:
      co_return "signedIn";
    case EmailLinkIntakeKind::linked:
      co_return "linked";
    case EmailLinkIntakeKind::needsEmail: {
      BuildContext* root = rootContext ? rootContext() : nullptr;
      if (root) EmailSignInDialog::show(*root, EmailSignInDialogArgs{.pendingLink = url}).ignore();
      co_return "askedForEmail";
    }
    case EmailLinkIntakeKind::expired: {
      BuildContext* root = rootContext ? rootContext() : nullptr;
      if (root) MagicLinkExpiredDialog::show(*root, result.email).ignore();
      co_return "expired";
    }
    case EmailLinkIntakeKind::confirmDeletion:
      break;
  }
  co_return "ignored";
}

void installSignInLinkIntake(ProviderContainer& container, SignInLinkIntakeOptions options) {
  MethodChannel channel(kDeepLinkChannel, options.messenger);
  ProviderContainer* c = &container;
  channel.setMethodCallHandler([c, options](const std::string& method, const json& args) -> Future<json> {
    if (method != "open") throw MissingPluginException("No method " + method + " on " + kDeepLinkChannel);
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      throw PlatformException("invalid-argument", "A link needs a url");
    }
    const std::string url = args["url"].get<std::string>();
    Future<std::string> handling = handleOpenedLink(*c, options, url);
    const std::string handled = co_await handling;
    json answer = json::object();
    answer["handled"] = handled;
    co_return answer;
  });
}

}  // namespace tess::app

#pragma once
// Sign-in by e-mail link: sending a link (and remembering the address), sending it again,
// completing a sign-in with a link, and the intake of a link that arrives in the app.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class SharedPrefsService;
class LoggingEvent;

// What the intake did with an arriving link.
enum class EmailLinkIntakeKind {
  notSignInLink,     // not a sign-in link: nothing done
  needsEmail,        // no address stored: ask for it (EmailSignInDialog with the pending link)
  signedIn,          // signed in with the stored address
  linked,            // the stored address was linked to the signed-in account
  expired,           // the link was refused as expired or used (MagicLinkExpiredDialog, email)
  confirmDeletion,   // an account deletion waits for this link: ask the user first (email)
  alreadySignedIn,   // a user who is not a guest is signed in: the link is ignored
};

struct EmailLinkIntakeResult {
  EmailLinkIntakeKind kind = EmailLinkIntakeKind::notSignInLink;
  std::optional<std::string> email;
  bool operator==(const EmailLinkIntakeResult&) const = default;
};

// Analytics events of the flow (the pipeline's logEvent; failures are the pipeline's own).
using AuthEventLogger = std::function<void(const LoggingEvent&)>;
extern const Provider<AuthEventLogger> authEventLoggerProvider;

class EmailLinkFlow {
 public:
  EmailLinkFlow(std::shared_ptr<AuthNotifier> auth, std::shared_ptr<SharedPrefsService> prefs, AuthEventLogger logEvent);

  // Without a pending link: stores the trimmed address under "pending_magic_link_email" (and,
  // when linking, true under "pending_email_link"), sends the link (a failure is reported by
  // sendMagicLink and raised) and logs "auth_magic_link_sent". A failed send leaves both stored.
  Future<void> sendLink(const std::string& email, bool isLinking);
  // Sends the link again and logs "auth_magic_link_resent"; the stored values stay as they are.
  Future<void> resendLink(const std::string& email);
  // From the expired-link dialog: logs "auth_magic_link_request_new_link", then sends.
  Future<void> requestNewLink(const std::string& email);
  // With a pending link: signs in with the address and the link, then forgets the stored address.
  Future<std::optional<std::string>> completeSignIn(const std::string& email, const std::string& link);

  // The intake of an arriving link. In this order: a pending account deletion is never
  // completed here (the answer is confirmDeletion); a linking mark with a stored address links
  // it; a user who is not a guest keeps the session (alreadySignedIn); a stored address signs
  // in; otherwise the address is asked for. Failures other than an expired link are raised.
  Future<EmailLinkIntakeResult> handleIncomingLink(const std::string& link);
  // The user confirmed the pending deletion: re-authenticates with the stored address and the
  // link, and deletes the account. The address is kept until the account is gone, so a link that
  // fails (older, used) or a deletion that fails leaves the deletion for the next link.
  Future<DeleteAccountResult> confirmPendingDeletion(const std::string& link, std::optional<AuthAnalytics> analytics);
  // The user declined: forgets the pending deletion and handles the link as an ordinary one.
  Future<EmailLinkIntakeResult> declinePendingDeletion(const std::string& link);

 private:
  std::shared_ptr<AuthNotifier> auth_;
  std::shared_ptr<SharedPrefsService> prefs_;
  AuthEventLogger logEvent_;
};

extern const Provider<std::shared_ptr<EmailLinkFlow>> emailLinkFlowProvider;

}  // namespace tess::app

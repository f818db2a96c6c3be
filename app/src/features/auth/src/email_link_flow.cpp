#include "tess/app/features/auth/email_link_flow.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/auth_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

const Provider<AuthEventLogger> authEventLoggerProvider(
    [](Ref& ref) -> AuthEventLogger {
      Ref r = ref;
      return [r](const LoggingEvent& event) {
        // Logging never fails the flow it describes.
        try {
          r.read(loggingServiceProvider)->logEvent(event).ignore();
        } catch (...) {
          devLog("Logging " + event.name() + " failed: " + errorText(std::current_exception()), "EmailLinkFlow");
        }
      };
    },
    {.name = "authEventLoggerProvider"});

const Provider<std::shared_ptr<EmailLinkFlow>> emailLinkFlowProvider(
    [](Ref& ref) {
      auto& notifier = ref.read(authNotifierProvider.notifier());
      auto auth = std::static_pointer_cast<AuthNotifier>(static_cast<state_detail::NotifierBase&>(notifier).shared_from_this());
      return std::make_shared<EmailLinkFlow>(std::move(auth), ref.watch(sharedPrefsServiceProvider),
                                             ref.watch(authEventLoggerProvider));
    },
    {.name = "emailLinkFlowProvider"});

namespace {

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool isExpiredLink(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const cloud::AuthException& a) {
    return a.code() == "invalid-action-code";
  } catch (...) {
  }
  return false;
}

}  // namespace

EmailLinkFlow::EmailLinkFlow(std::shared_ptr<AuthNotifier> auth, std::shared_ptr<SharedPrefsService> prefs,
                             AuthEventLogger logEvent)
    : auth_(std::move(auth)), prefs_(std::move(prefs)), logEvent_(std::move(logEvent)) {}

Future<void> EmailLinkFlow::sendLink(const std::string& email, bool isLinking) {
  auto auth = auth_;
  auto prefs = prefs_;
  auto log = logEvent_;
  const std::string address = trimmed(email);
  auto pending1 = prefs->setPendingMagicLinkEmail(address);
  co_await pending1;
  if (isLinking) {
    auto pending2 = prefs->setPendingEmailLink();
    co_await pending2;
  }
  auto pending3 = auth->sendMagicLink(address);
  co_await pending3;
  if (log) log(AuthEvents::magicLinkSent(address));
}

Future<void> EmailLinkFlow::resendLink(const std::string& email) {
  auto auth = auth_;
  auto log = logEvent_;
  const std::string address = email;
  auto pending4 = auth->sendMagicLink(address);
  co_await pending4;
  if (log) log(AuthEvents::magicLinkResent(address));
}

Future<void> EmailLinkFlow::requestNewLink(const std::string& email) {
  auto auth = auth_;
  const std::string address = email;
  if (logEvent_) logEvent_(AuthEvents::magicLinkRequestNewLink(address));
  auto pending5 = auth->sendMagicLink(address);
  co_await pending5;
}

Future<std::optional<std::string>> EmailLinkFlow::completeSignIn(const std::string& email, const std::string& link) {
  auto auth = auth_;
  auto prefs = prefs_;
  const std::string address = trimmed(email);
  const std::string url = link;
  auto pending6 = auth->signInWithEmailLink(address, url);
  std::optional<std::string> uid = co_await pending6;
  auto pending7 = prefs->clearPendingMagicLinkEmail();
  co_await pending7;
  co_return uid;
}

Future<EmailLinkIntakeResult> EmailLinkFlow::handleIncomingLink(const std::string& link) {
  auto auth = auth_;
  auto prefs = prefs_;
  const std::string url = link;
  if (!auth->isSignInWithEmailLink(url)) co_return EmailLinkIntakeResult{EmailLinkIntakeKind::notSignInLink, std::nullopt};

  // A stored deletion address must not turn any later link into a deletion without asking.
  if (auto deletion = prefs->getPendingAccountDeletionEmail(); deletion && !deletion->empty()) {
    co_return EmailLinkIntakeResult{EmailLinkIntakeKind::confirmDeletion, deletion};
  }

  std::optional<std::string> stored = prefs->getPendingMagicLinkEmail();
  if (stored && stored->empty()) stored.reset();

  if (prefs->getPendingEmailLink()) {
    if (stored) {
      std::exception_ptr failure;
      try {
        auto pending8 = auth->linkWithEmailLink(*stored, url);
        co_await pending8;
      } catch (...) {
        failure = std::current_exception();
      }
      auto pending9 = prefs->clearPendingMagicLinkEmail();
      co_await pending9;
      auto pending10 = prefs->clearPendingEmailLink();
      co_await pending10;
      if (!failure) co_return EmailLinkIntakeResult{EmailLinkIntakeKind::linked, stored};
      if (isExpiredLink(failure)) co_return EmailLinkIntakeResult{EmailLinkIntakeKind::expired, stored};
      std::rethrow_exception(failure);
    }
    auto pending11 = prefs->clearPendingEmailLink();
    co_await pending11;
  }

  if (auto user = auth->state(); user && !user->isAnonymous) {
    devLog("Magic link tapped while already signed in \u2014 ignoring.", "EmailLinkFlow");
    co_return EmailLinkIntakeResult{EmailLinkIntakeKind::alreadySignedIn, std::nullopt};
  }

  if (stored) {
    std::exception_ptr failure;
    try {
      auto pending12 = auth->signInWithEmailLink(*stored, url);
      co_await pending12;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      auto pending13 = prefs->clearPendingMagicLinkEmail();
      co_await pending13;
      co_return EmailLinkIntakeResult{EmailLinkIntakeKind::signedIn, stored};
    }
    if (isExpiredLink(failure)) co_return EmailLinkIntakeResult{EmailLinkIntakeKind::expired, stored};
    std::rethrow_exception(failure);
  }
  co_return EmailLinkIntakeResult{EmailLinkIntakeKind::needsEmail, std::nullopt};
}

Future<DeleteAccountResult> EmailLinkFlow::confirmPendingDeletion(const std::string& link, std::optional<AuthAnalytics> analytics) {
  auto auth = auth_;
  auto prefs = prefs_;
  const std::string url = link;
  std::optional<AuthAnalytics> log = std::move(analytics);
  std::optional<std::string> email = prefs->getPendingAccountDeletionEmail();
  if (!email || email->empty()) throw std::logic_error("No account deletion is pending");
  // The deletion stays pending until it is done: an older or used link fails, a deletion that
  // fails after its link re-authenticated fails too, and the valid link that follows still
  // completes it. (A deletion that asks for a link once more stores the address again.)
  auto pending15 = auth->reauthenticateWithEmailLink(*email, url);
  co_await pending15;
  auto pending16 = auth->deleteAccount(std::move(log));
  const DeleteAccountResult result = co_await pending16;
  if (result == DeleteAccountResult::AccountDeleted) {
    auto pending14 = prefs->clearPendingAccountDeletionEmail();
    co_await pending14;
  }
  co_return result;
}

Future<EmailLinkIntakeResult> EmailLinkFlow::declinePendingDeletion(const std::string& link) {
  auto prefs = prefs_;
  const std::string url = link;
  auto pending17 = prefs->clearPendingAccountDeletionEmail();
  co_await pending17;
  auto pending18 = handleIncomingLink(url);
  co_return co_await pending18;
}

}  // namespace tess::app

/*
 * Shows the chat feedback dialog when it has not been marked as shown and the user has sent enough
 * messages, then logs the outcome. The stored flag is checked first and written only after the
 * dialog has closed, so a dialog that fails with an exception leaves it unset. The controller's
 * own state becomes true at the very end.
 */
#include "tess/app/features/chat/chat_feedback.hpp"

#include <exception>
#include <memory>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/events/chat_events.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"

namespace tess::app {

const NotifierProvider<ChatFeedbackController> chatFeedbackControllerProvider({.name = "chatFeedbackControllerProvider"});

Future<void> ChatFeedbackController::showFeedbackDialogIfNeeded(std::function<bool()> mounted, std::string noteId,
                                                                std::optional<std::string> noteType,
                                                                std::int64_t userMessageCount,
                                                                std::function<Future<ChatFeedbackOutcome>()> showDialog) {
  // This shared pointer keeps the controller alive across the suspensions below, so that setState
  // can still run on it.
  auto self = std::static_pointer_cast<ChatFeedbackController>(shared_from_this());
  std::shared_ptr<SharedPrefsService> prefs = ref().read(sharedPrefsServiceProvider);
  std::shared_ptr<LoggingService> logging;
  // Logging is optional here: if the service cannot be read, the pointer stays null and log does
  // nothing.
  try {
    logging = ref().read(loggingServiceProvider);
  } catch (const std::exception&) {
  }
  auto log = [logging](const LoggingEvent& e) {
    if (logging) logging->logEvent(e).ignore();
  };
  if (!prefs || prefs->getBool(kChatFeedbackDialogShownKey).value_or(false)) co_return;
  if (userMessageCount < kChatFeedbackMinimumMessages) co_return;
  // The screen is asked just before the dialog opens; an empty callback counts as not mounted.
  if (!mounted || !mounted()) co_return;
  log(ChatEvents::feedbackDialogShown(noteId, userMessageCount, noteType));

  auto showing = showDialog();
  const ChatFeedbackOutcome outcome = co_await showing;
  // Runs for every outcome, dismissal included, so a dismissed dialog also counts as shown.
  auto marking = prefs->setBool(kChatFeedbackDialogShownKey, true);
  co_await marking;
  switch (outcome.result) {
    case ChatFeedbackResult::good:
      log(ChatEvents::feedbackGood(noteId, userMessageCount, noteType));
      break;
    case ChatFeedbackResult::bad:
      log(ChatEvents::feedbackBad(noteId, userMessageCount, noteType,
                                  outcome.reason ? std::optional<std::string>(outcome.reason->second) : std::nullopt,
                                  outcome.freeText));
      break;
    case ChatFeedbackResult::dismissed:
      log(ChatEvents::feedbackDialogDismissed(noteId, userMessageCount, noteType));
      break;
  }
  self->setState(true);
}

}  // namespace tess::app

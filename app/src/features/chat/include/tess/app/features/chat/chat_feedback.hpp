#pragma once
// Once per installation, leaving a conversation with a note of four questions or more asks how the
// chat went; the answer goes to analytics only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

enum class ChatFeedbackResult { good, bad, dismissed };

// The reasons offered after "Bad", in the order shown.
enum class ChatBadFeedbackReason { wrongLanguage, inaccurate, tooVague, didntUnderstand, other };

// What the dialog gives back. `reason` carries the label as it was shown; `freeText` the user's own
// words, trimmed.
struct ChatFeedbackOutcome {
  ChatFeedbackResult result = ChatFeedbackResult::dismissed;
  std::optional<std::pair<ChatBadFeedbackReason, std::string>> reason;
  std::optional<std::string> freeText;

  static ChatFeedbackOutcome good() { return {ChatFeedbackResult::good, std::nullopt, std::nullopt}; }
  static ChatFeedbackOutcome dismissed() { return {ChatFeedbackResult::dismissed, std::nullopt, std::nullopt}; }
  static ChatFeedbackOutcome bad(std::optional<std::pair<ChatBadFeedbackReason, std::string>> reason = std::nullopt,
                                 std::optional<std::string> freeText = std::nullopt) {
    return {ChatFeedbackResult::bad, std::move(reason), std::move(freeText)};
  }
  bool operator==(const ChatFeedbackOutcome&) const = default;
};

// The preference that records that the dialog was shown on this installation.
inline constexpr const char* kChatFeedbackDialogShownKey = "chat_feedback_dialog_shown";
// The fewest questions of a conversation that asks for feedback.
inline constexpr std::int64_t kChatFeedbackMinimumMessages = 4;
// At most this many characters of the user's own words.
inline constexpr std::size_t kChatFeedbackTextLimit = 500;

// The state turns true once an outcome was recorded.
class ChatFeedbackController : public Notifier<bool> {
 public:
  bool build() override { return false; }

  // Asks when the installation has not been asked yet and the conversation had at least four
  // questions, while `mounted` says the leaving page is still there. `showDialog` shows the dialog
  // over the screen the user returned to (after the current frame) and gives its outcome. The
  // preference is set whatever the outcome; then the outcome's event is sent.
  Future<void> showFeedbackDialogIfNeeded(std::function<bool()> mounted, std::string noteId,
                                          std::optional<std::string> noteType, std::int64_t userMessageCount,
                                          std::function<Future<ChatFeedbackOutcome>()> showDialog);
};

extern const NotifierProvider<ChatFeedbackController> chatFeedbackControllerProvider;

}  // namespace tess::app

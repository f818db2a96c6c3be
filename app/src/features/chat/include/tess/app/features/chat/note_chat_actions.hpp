#pragma once
// The questions the chat with one note asks inline before an action that leaves the chat or
// overwrites part of the note, and the executor that carries out an answer's note actions.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/chat/note_chat_directive.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

// One open question; compared by identity (the state holds a pointer).
struct ChatPendingConfirmation {
  std::string title;
  std::string message;
  std::string confirmLabel;
  std::string cancelLabel;
  std::shared_ptr<Completer<bool>> completer;
  bool keepInputVisible = false;
};
using ChatPendingConfirmationPtr = std::shared_ptr<const ChatPendingConfirmation>;

// Per note: at most one open question; a newer one, an answer, or the holder's disposal completes it.
class ChatPendingConfirmationController : public Notifier<ChatPendingConfirmationPtr> {
 public:
  explicit ChatPendingConfirmationController(std::string noteId) : noteId_(std::move(noteId)) {}
  ChatPendingConfirmationPtr build() override;
  // True when the user confirms; false for cancel, a newer question, a message sent instead, or
  // the page closing.
  Future<bool> request(std::string title, std::string message, std::string confirmLabel, std::string cancelLabel,
                       bool keepInputVisible = false);
  Future<bool> requestNavigate();
  void resolve(bool answer);

 private:
  std::string noteId_;
  bool started_ = false;
};

extern const ProviderFamily<NotifierProvider<ChatPendingConfirmationController>, std::string>
    chatPendingConfirmationControllerProvider;

// What an action does on the device, bound by the app root (the navigation, the note's writes).
struct NoteChatActions {
  // Opens a screen of the note ("quiz", "flashcards", "keynotes", "todolist", "email",
  // "diarization") or, for "transcript", "summary" and anything else, closes the chat and shows the note.
  std::function<void(const std::string& noteId, const std::string& destination)> showNote;
  std::function<void()> openFaq;
  // Opens the note's share sheet for an output kind ("SUMMARY", "TRANSCRIPT", "KEYNOTE", ...).
  std::function<void(const std::string& noteId, const std::string& outputKind)> shareOutput;
  // Starts generating an output ("QUIZ", "FLASHCARDS", ...) and, once started, has the app announce
  // it when ready; true when it started.
  std::function<Future<bool>(std::string noteId, std::string outputKind)> startGeneration;
  // Changes the note's language, or translates only its transcript; true on success.
  std::function<Future<bool>(std::string noteId, std::string language, bool transcriptOnly)> translate;
  // The note's input kind ("audio_recording", "text", ...; empty when it names none), or none while
  // the note is not loaded.
  std::function<std::optional<std::string>(const std::string& noteId)> noteInputType;
  // A language's display name; the code itself when unbound or unknown.
  std::function<std::string(const std::string& code)> languageName;
  // Replaces the note's summary; true on success.
  std::function<Future<bool>(std::string noteId, std::string summary)> saveSummary;
  // A banner: the text and whether it reports a failure.
  std::function<void(const std::string& text, bool error)> banner;
};
extern const Provider<NoteChatActions> noteChatActionsProvider;

// Carries out one answer's actions on its note, one after the other, asking first where needed.
class NoteChatDirectiveExecutor : public NoteChatDirectiveRunner {
 public:
  NoteChatDirectiveExecutor(Ref ref, std::string noteId) : ref_(std::move(ref)), noteId_(std::move(noteId)) {}
  Future<void> run(std::vector<NoteChatDirective> directives, bool confirm, std::optional<NoteChatDirective> saveSummary,
                   std::optional<std::string> rewrittenSummaryText) override;

 private:
  Ref ref_;
  std::string noteId_;
};

}  // namespace tess::app

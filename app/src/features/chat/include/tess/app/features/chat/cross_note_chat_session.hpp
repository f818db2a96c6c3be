#pragma once
// The controller of one chat conversation: sends a turn through the chat stream, applies its
// events, ends the turn, hands the answer's note actions to the executor, edits and trims the
// local conversation, resets it, and restores stored conversations (hydration and loading).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/chat/chat_models.hpp"
#include "tess/app/features/chat/note_chat_directive.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/notifier.hpp"

namespace tess::cloud {
class Auth;
class Functions;
}  // namespace tess::cloud

namespace tess::app {

class CrossNoteChatSession : public Notifier<CrossNoteChatState> {
 public:
  static constexpr Duration kHydrationTimeout = std::chrono::seconds(10);

  explicit CrossNoteChatSession(std::optional<std::string> scopeNoteId) : scope_(std::move(scopeNoteId)) {}
  CrossNoteChatState build() override;

  // True when a turn started.
  Future<bool> sendMessage(std::string text);
  void resetSession();
  void editMessageAt(int index, std::string text);
  // The text of the removed question, sent again by the regenerate action.
  std::optional<std::string> popLastTurn();
  void replayDirective(const ChatToolActionRecord& record);
  Future<void> hydrateLatestSession();
  Future<void> loadSession(std::string sessionId);

  int hydrationGeneration() const { return generation_; }
  const std::optional<std::string>& scope() const { return scope_; }

 private:
  void onEvent(const CrossNoteChatEvent& event);
  void onStreamFailed(std::exception_ptr error);
  void onStreamEnded();
  void finalizeTurn(const std::optional<std::string>& fallback);
  void runCollectedActions(std::optional<std::string> rewrittenSummaryText, bool endedWithDone);
  void attachVocabulary(const nlohmann::ordered_json& payload);
  std::string activityLabel(const std::string& toolName, const std::optional<nlohmann::ordered_json>& args);
  void cancelStream();
  void logEvent(const struct LoggingEvent& event);
  Future<void> restore(int generation, std::string noteId);

  std::optional<std::string> scope_;
  bool disposed_ = false;
  bool started_ = false;
  int generation_ = 0;
  bool hydrationRunning_ = false;
  std::vector<NoteChatDirective> pendingActions_;
  std::optional<NoteChatDirective> pendingSummarySave_;
  std::optional<StreamSubscription<CrossNoteChatEvent>> subscription_;
  std::int64_t turnStartMs_ = 0;
  std::int64_t toolCallCount_ = 0;
  bool turnDone_ = false;  // the current turn ended with "done"
};

// One controller per key: a note id (disposed when no view watches it) or none (kept for the run).
extern const ProviderFamily<NotifierProvider<CrossNoteChatSession>, std::optional<std::string>> crossNoteChatSessionProvider;

// Asks for the consent to send the user's content to the assistant (the consent sheet on the root
// navigator); tests answer it.
using ChatConsentGate = std::function<Future<bool>(Ref& ref)>;
extern const Provider<ChatConsentGate> chatConsentGateProvider;

// One past conversation with all notes.
struct CrossNoteChatHistoryItem {
  std::string sessionId;
  std::string title;  // "…" when the back end gave none or only blanks
  std::int64_t messageCount = 0;
  DateTime updatedAt;
  bool operator==(const CrossNoteChatHistoryItem&) const = default;
};
// The reply's "sessions": entries that are not objects, lack "sessionId" or "updatedAt", or whose
// "updatedAt" does not parse are skipped; the order is the back end's.
std::vector<CrossNoteChatHistoryItem> readCrossNoteChatHistory(const nlohmann::ordered_json& reply);
// The user's past conversations (empty when signed out).
Future<std::vector<CrossNoteChatHistoryItem>> fetchCrossNoteChatHistory(const std::shared_ptr<cloud::Auth>& auth,
                                                                        const std::shared_ptr<cloud::Functions>& functions);

class AppLocalizations;
// The message catalogue of the interface language, for the chat's texts outside a screen (English
// when the locale holder cannot be read).
std::shared_ptr<const AppLocalizations> chatLocalizations(Ref& ref);

// Choosing the stored conversation of a note to resume: the first entry for the note's chat with a
// non-empty id, unless that one was cleared.
std::optional<std::string> selectResumableSessionId(const std::optional<std::string>& clearedSessionId,
                                                    const std::string& noteId, const nlohmann::ordered_json& sessions);

}  // namespace tess::app

#pragma once
// A note action carried by an answer of the chat with one note, and the seam that carries the
// actions out (the executor, made per run for the chat's note).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::app {

enum class NoteChatDirectiveKind {
  navigate,
  generate,
  exportNote,
  generateTemplate,
  navigateTemplate,
  applyTemplate,
  translate,
  openFaq,
  saveSummary,
  unknown
};

// The label of a kind in analytics and in the records of carried-out actions ("navigateToPage"…).
std::string noteChatDirectiveLabel(NoteChatDirectiveKind kind);
// Whether the chat keeps a record of an answer's action of this kind.
bool noteChatDirectiveRecordMade(NoteChatDirectiveKind kind);

struct NoteChatDirective {
  NoteChatDirectiveKind kind = NoteChatDirectiveKind::unknown;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();  // the tool's outputs as received
  bool operator==(const NoteChatDirective&) const = default;

  // A tool named "noteActions.…" whose outputs hold a non-empty text "directive"; none otherwise.
  static std::optional<NoteChatDirective> fromToolResult(const std::optional<std::string>& toolName,
                                                         const std::optional<nlohmann::ordered_json>& outputs);
  static NoteChatDirectiveKind kindFromString(const std::string& text);

  std::optional<std::string> destination() const { return str("destination"); }
  std::optional<std::string> outputType() const { return str("outputType"); }
  std::optional<std::string> content() const { return str("content"); }
  std::optional<std::string> templateId() const { return str("templateId"); }
  std::optional<std::string> language() const { return str("language"); }
  std::optional<std::string> target() const { return str("target"); }

 private:
  std::optional<std::string> str(const char* key) const;
};

// Carries out one answer's actions on the chat's note, asking first where the action leaves the
// chat or changes the note; completes when all are done.
class NoteChatDirectiveRunner {
 public:
  virtual ~NoteChatDirectiveRunner() = default;
  virtual Future<void> run(std::vector<NoteChatDirective> directives, bool confirm,
                           std::optional<NoteChatDirective> saveSummary,
                           std::optional<std::string> rewrittenSummaryText) = 0;
};

using NoteChatDirectiveExecutorFactory =
    std::function<std::shared_ptr<NoteChatDirectiveRunner>(Ref& ref, const std::string& noteId)>;
extern const Provider<NoteChatDirectiveExecutorFactory> noteChatDirectiveExecutorFactoryProvider;

}  // namespace tess::app

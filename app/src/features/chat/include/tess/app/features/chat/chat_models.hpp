#pragma once
// One chat conversation as its controller holds it and every chat view reads it, and one event of
// the chat stream.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/records/date_time.hpp"

namespace tess::app {

// The text without blanks, tabs and line breaks at either end.
std::string chatTrim(std::string_view text);
// The length of UTF-8 text in UTF-16 code units.
std::int64_t chatUtf16Length(std::string_view text);

// The typing indicator's dots (0, 1, 2) at the phase v in [0, 1) of their 1100 ms cycle: each
// breathes between 30 % and 100 %, the wave running from the first to the third.
double chatTypingDotOpacity(double v, int dot);

// The breathing sparkle of the notes' preparation at the controller's value v in [0, 1] (it runs
// 2400 ms forward, then back): v eased by an ease-in-out sine gives t; a circle of 72 + 24 t units
// at opacity (0.15 + 0.35 t) x 0.35 behind the sparkle scaled by 0.92 + 0.16 t.
struct PulsingSparkleFrame {
  double circleDiameter = 0;
  double circleOpacity = 0;
  double iconScale = 0;
};
PulsingSparkleFrame pulsingSparkleFrame(double v);

struct CrossNoteChatMessageView {
  std::string role;  // "user" or "assistant"
  std::string content;
  DateTime createdAt;
  bool isStreaming = false;
  std::vector<std::string> vocabularySuggestions;
  bool operator==(const CrossNoteChatMessageView&) const = default;
};

struct CrossNoteToolActivity {
  std::string toolName;
  std::string displayLabel;
  std::optional<nlohmann::ordered_json> args;
  std::optional<std::string> resultSummary;
  bool operator==(const CrossNoteToolActivity&) const = default;
};

struct CrossNoteChatPhaseStatus {
  std::string phase;
  std::string label;
  bool operator==(const CrossNoteChatPhaseStatus&) const = default;
};

struct CrossNoteChatCitationPeek {
  std::string corpusId;
  std::string itemId;
  std::optional<std::string> chunkId;
  std::string title;
  std::string snippet;
  std::optional<nlohmann::ordered_json> metadata;
  bool operator==(const CrossNoteChatCitationPeek&) const = default;
};

struct CrossNoteChatSideEffect {
  std::string kind;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  DateTime receivedAt;  // tells two equal side effects apart
  bool operator==(const CrossNoteChatSideEffect&) const = default;
};

// A note action an answer carried out; records are compared by identity (the list holds pointers).
struct ChatToolActionRecord {
  std::string functionName;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  DateTime createdAt;
  int messageIndex = 0;
  nlohmann::ordered_json toJson() const;
};
using ChatToolActionRecordPtr = std::shared_ptr<const ChatToolActionRecord>;

// The whole state of one conversation. The scope (a note id, or none for the chat across notes) is
// fixed when the state is made: a copy changed field by field keeps it.
class CrossNoteChatState {
 public:
  explicit CrossNoteChatState(std::optional<std::string> scopeNoteId = std::nullopt) : scopeNoteId_(std::move(scopeNoteId)) {}
  const std::optional<std::string>& scopeNoteId() const { return scopeNoteId_; }

  std::optional<std::string> sessionId;
  std::vector<CrossNoteChatMessageView> messages;
  std::optional<CrossNoteChatMessageView> streamingMessage;
  bool isStreaming = false;
  bool isHydrating = false;
  std::optional<CrossNoteToolActivity> activeToolActivity;
  std::optional<CrossNoteChatPhaseStatus> phaseStatus;
  std::map<std::string, CrossNoteChatCitationPeek> citationCache;  // "notes:<id>"
  std::optional<CrossNoteChatSideEffect> lastSideEffect;
  std::optional<std::string> lastError;
  std::vector<ChatToolActionRecordPtr> toolActions;

  bool operator==(const CrossNoteChatState&) const = default;

 private:
  std::optional<std::string> scopeNoteId_;
};

// One event of the chat stream. Every field but `type` may be absent; a present field of the
// wrong JSON type makes the whole event unreadable.
struct CrossNoteChatEvent {
  std::string type;
  std::optional<std::string> sessionId;
  std::optional<std::string> delta;
  std::optional<std::string> name;
  std::optional<nlohmann::ordered_json> args;
  std::optional<std::string> resultSummary;
  std::optional<std::string> message;
  std::optional<std::int64_t> messageCount;
  std::optional<std::string> content;
  std::optional<std::string> phase;
  std::optional<std::string> label;
  std::optional<std::string> corpusId;
  std::optional<std::string> itemId;
  std::optional<std::string> chunkId;
  std::optional<std::string> title;
  std::optional<std::string> snippet;
  std::optional<nlohmann::ordered_json> metadata;
  std::optional<std::string> kind;
  std::optional<nlohmann::ordered_json> payload;
  std::optional<std::string> toolCallId;
  std::optional<std::string> toolName;
  std::optional<bool> requiresConfirmation;
  std::optional<std::string> confirmationPrompt;
  std::optional<bool> ok;
  std::optional<nlohmann::ordered_json> outputs;
  std::optional<std::string> renderedMarkdown;

  bool operator==(const CrossNoteChatEvent&) const = default;

  // Throws std::invalid_argument for a value that is not an object, lacks "type" or has a field
  // of the wrong type.
  static CrossNoteChatEvent fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// The reply of the backfill request: each count a number or absent (0).
struct BackfillResult {
  std::int64_t total = 0;
  std::int64_t embedded = 0;
  std::int64_t skipped = 0;
  std::int64_t failed = 0;
  std::int64_t durationMs = 0;
  bool operator==(const BackfillResult&) const = default;
  static BackfillResult fromJson(const nlohmann::ordered_json& json);
};

}  // namespace tess::app

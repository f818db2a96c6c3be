#pragma once
// Citation links of answers ("note:", "memory:", "chat:", "transcript:") and the transcript
// segment a cited moment falls in.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::app {

struct NoteTapTarget {
  std::string noteId;
  std::optional<std::string> chunkId;
  std::optional<double> timeSec;
  bool operator==(const NoteTapTarget&) const = default;
};
struct MemoryTapTarget {
  std::string memoryId;
  std::optional<std::string> sessionId;
  std::optional<long long> turn;
  std::optional<std::string> quote;
  bool operator==(const MemoryTapTarget&) const = default;
};
struct ChatTapTarget {
  std::string sessionId;
  long long turn = 0;
  std::optional<std::string> quote;
  bool operator==(const ChatTapTarget&) const = default;
};

std::optional<NoteTapTarget> parseNoteHref(const std::string& href);
std::optional<MemoryTapTarget> parseMemoryHref(const std::string& href, const std::string& linkText = "");
std::optional<ChatTapTarget> parseChatHref(const std::string& href, const std::string& linkText = "");
// "transcript:" followed by a time in seconds.
std::optional<double> parseTranscriptHref(const std::string& href);

// The segment that holds a moment: the first that contains it, else the last that started before
// it, else the first.
std::size_t segmentIndexForTime(const std::vector<std::pair<double, double>>& spans, double timeSec);

struct CitationQuote {
  std::string text;
  double startSec = 0;
  std::optional<std::string> speaker;
  std::optional<std::string> speakerName;
  std::optional<std::string> language;
  bool operator==(const CitationQuote&) const = default;
};
// From diarization data first (when given and not empty), else transcription data; each an object
// with "segments" ({"start", "end", "text", ...}) and "language".
std::optional<CitationQuote> resolveCitationQuote(double timeSec, const nlohmann::ordered_json* diarization,
                                                  const nlohmann::ordered_json* transcription);

// "m:ss": whole minutes, then whole seconds padded to two digits.
std::string formatChatTime(double seconds);

}  // namespace tess::app

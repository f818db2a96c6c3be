#pragma once
// The pieces of a live-transcript session that are pure logic: the reconnect budget, the language
// hint, the Deepgram address and result reading, and the Soniox tokens with their aggregation
// into partial lines and final segments.
#include "tess/app/features/recording/live_transcript/live_transcript_types.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <set>

namespace tess::app::recording {

// Reconnects allowed in a row, with their waits; a stream confirmed for more than 30 s starts a
// fresh count.
class LiveTranscriptReconnectBudget {
 public:
  static constexpr int maxAttempts = 5;
  static constexpr Duration window = std::chrono::seconds(30);

  void reset();
  // The stream was confirmed at `now` (only the first confirmation after a reset or drop counts).
  bool confirm(TimePoint now);
  bool confirmed() const { return confirmedAt_.has_value(); }
  // The wait before the next attempt, or none when the budget is spent.
  std::optional<Duration> nextBackoff(TimePoint now);
  int attempts() const { return attempts_; }

 private:
  int attempts_ = 0;
  std::optional<TimePoint> confirmedAt_;
};

const std::set<std::string>& deepgramLanguages();
const std::set<std::string>& sonioxLanguages();

// The first of the recording's language and the interface locale's language that the service
// supports, else "en".
std::string resolveLiveTranscriptLanguageHint(const std::string& interfaceLocale,
                                              const std::optional<std::string>& recordingLanguage,
                                              const std::set<std::string>& supported);

// The path and query of Deepgram's listen address for `hint` (the host comes from configuration).
std::string buildDeepgramListenUri(const std::string& hint);

// One Deepgram text frame: a final segment, a partial (text, speaker), or nothing.
struct DeepgramReading {
  std::optional<LiveTranscriptSegment> final;
  std::optional<std::pair<std::string, std::optional<int>>> partial;
};
DeepgramReading readDeepgramMessage(const std::string& frame, Millis streamOffset);

// Soniox's first frame: the configuration with the credential, keys in their order.
std::string sonioxConfigurationFrame(const std::string& apiKey, const std::string& hint);

struct SonioxToken {
  std::string text;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::optional<double> confidence;
  bool isFinal = false;
  std::optional<std::string> speaker;
  std::optional<std::string> language;
  static SonioxToken fromJson(const nlohmann::json& j);
};

// Turns Soniox tokens into the partial line and final segments, holding segments back until the
// dominant language is known.
class SonioxTokenAggregator {
 public:
  using OnPartial = std::function<void(const std::string& text, std::optional<int> speaker)>;
  using OnFinal = std::function<void(const LiveTranscriptSegment& segment)>;
  static constexpr std::size_t maxTokensPerSegment = 80;

  SonioxTokenAggregator(OnPartial onPartial, OnFinal onFinal);
  void addTokens(const std::vector<SonioxToken>& tokens);
  void flush();
  void drain();
  // Flushes, then places later tokens at `offset`.
  void setOffset(Millis offset);

 private:
  void addFinal(const SonioxToken& token);
  void emit(std::optional<std::string> language, LiveTranscriptSegment segment);
  bool dominanceEstablished() const;
  std::optional<std::string> dominantLanguage() const;
  void openGate();

  OnPartial onPartial_;
  OnFinal onFinal_;
  Millis offset_{0};
  std::vector<SonioxToken> pending_;
  int currentSpeaker_ = 0;
  std::map<std::string, int> speakerIndices_;
  std::vector<std::pair<std::string, double>> languageWeights_;  // in order of first appearance
  bool gateOpen_ = false;
  std::vector<std::pair<std::optional<std::string>, LiveTranscriptSegment>> held_;
};

}  // namespace tess::app::recording

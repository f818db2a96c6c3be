#pragma once
// The live transcript's data: what the panel shows (LiveTranscriptState), the segments and words
// the services deliver, how a session fails or ends, and which streaming service is used.
#include <tess/runtime/duration.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tess::app::recording {

using Millis = std::chrono::milliseconds;

struct LiveTranscriptWord {
  std::string word;
  Millis start{0};  // on the recording's elapsed-time clock
  Millis end{0};
  std::optional<double> confidence;
  std::optional<int> speaker;
  bool operator==(const LiveTranscriptWord&) const = default;
};

struct LiveTranscriptSegment {
  int speaker = 0;
  std::string text;
  Millis start{0};
  Millis end{0};
  std::vector<LiveTranscriptWord> words;
  bool operator==(const LiveTranscriptSegment&) const = default;
};

// What the live transcript panel and the toggle row read.
struct LiveTranscriptState {
  bool enabled = false;
  std::vector<LiveTranscriptSegment> finals;
  std::string partial;
  std::optional<int> partialSpeaker;
  std::optional<std::string> failureReason;  // the message to show once
  bool reconnecting = false;
  int reconnectAttempt = 0;
  int maxReconnectAttempts = 0;
  bool operator==(const LiveTranscriptState&) const = default;
};

enum class LiveTranscriptFailureCategory { session, network, service };

enum class LiveTranscriptFailureCode { rateLimited, disabled, connectionLost, reconnectExhausted, unknown };

LiveTranscriptFailureCategory categoryOf(LiveTranscriptFailureCode code);
const char* categoryName(LiveTranscriptFailureCategory category);
const char* codeName(LiveTranscriptFailureCode code);
// The catalogue key of the message shown for a failure code.
const char* messageKeyOf(LiveTranscriptFailureCode code);

struct LiveTranscriptFailure {
  LiveTranscriptFailureCode code = LiveTranscriptFailureCode::unknown;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;
};

enum class LiveTranscriptEndReason { user, recordingEnd, failure };
const char* wireName(LiveTranscriptEndReason reason);

enum class LiveTranscriptProviderVariant { deepgram, soniox };
const char* wireName(LiveTranscriptProviderVariant variant);
// The variant whose wire value is `text`; deepgram for any other text and for none.
LiveTranscriptProviderVariant providerVariantFromString(const std::optional<std::string>& text);

}  // namespace tess::app::recording

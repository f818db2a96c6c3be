#pragma once
// The one holder of the live transcript while a recording runs: offers it when the flag and the
// user's consent allow, drives one LiveTranscriptService at a time, follows the recording's pause
// and resume, collects the finals and the partial line, and turns every failure into one message.
// The panel and the toggle row read `state()` and listen with `setOnChange`; the toggle calls
// `enable` and `disable`.
#include "tess/app/features/recording/live_transcript/live_transcript_types.hpp"

#include <tess/runtime/future.hpp>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace tess::app::recording {

// What the controller hands a service (see the streaming service).
struct LiveTranscriptCallbacks {
  std::function<Millis()> getRecordingElapsedTime;
  std::function<void(const std::string& text, std::optional<int> speaker)> onPartial;
  std::function<void(const LiveTranscriptSegment&)> onFinal;
  std::function<void()> onConnected;
  std::function<void(int attempt, int maxAttempts, Duration backoff)> onReconnecting;
  std::function<void(const LiveTranscriptFailure&)> onFailed;
};

// One streaming session, as the controller drives it.
class LiveTranscriptService {
 public:
  virtual ~LiveTranscriptService() = default;
  virtual Future<void> start(std::string languageHint, bool startPaused) = 0;
  virtual Future<void> stop() = 0;
  virtual Future<void> pause() = 0;
  virtual Future<void> resume() = 0;
  // The audio-tap stop begun by the last stop or failure; a finished future when there is none.
  virtual Future<void> stopFuture() const = 0;
};

enum class RecordingStatusSeen { initial, recording, paused, stopped };

struct RecordingSnapshot {
  RecordingStatusSeen status = RecordingStatusSeen::initial;
  Millis elapsed{0};
  std::optional<std::string> outputLanguageCode;
};

// What the controller reads from the rest of App.
struct LiveTranscriptEnvironment {
  std::function<bool()> flagEnabled;                          // "live_transcript_enabled"
  std::function<std::optional<std::string>()> providerFlag;  // "ios_live_transcript_provider"
  std::function<bool()> hasStoredConsent;
  std::function<std::string()> interfaceLocale;
  std::function<std::optional<RecordingSnapshot>()> recording;
  std::function<std::unique_ptr<LiveTranscriptService>(LiveTranscriptProviderVariant, LiveTranscriptCallbacks)>
      makeService;
  // An analytics event (the event builders add "timestamp").
  std::function<void(const std::string& name, const nlohmann::json& params)> logEvent;
  std::function<std::string(const char* messageKey)> message;  // a localised text
  std::function<void(const std::string& line)> diagnosticLog;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Classifies what a start, a reconnect or the audio tap threw.
LiveTranscriptFailure liveTranscriptFailureFromError(std::exception_ptr error);

class LiveTranscriptController : public std::enable_shared_from_this<LiveTranscriptController> {
 public:
  explicit LiveTranscriptController(LiveTranscriptEnvironment env);

  const LiveTranscriptState& state() const { return state_; }
  void setOnChange(std::function<void(const LiveTranscriptState&)> onChange) { onChange_ = std::move(onChange); }

  bool isFeatureSupported() const;
  Future<void> enable();
  Future<void> disable(LiveTranscriptEndReason reason = LiveTranscriptEndReason::user);
  Future<void> stopForRecordingEnd();
  void clearFailure();
  // The recording controller's status changed (previous, next).
  void recordingStatusChanged(RecordingStatusSeen previous, RecordingStatusSeen next);

 private:
  void setState(LiveTranscriptState next);
  void fail(const LiveTranscriptFailure& failure);
  void reportSessionEnd(LiveTranscriptEndReason reason, std::optional<std::size_t> finalCount = std::nullopt);
  LiveTranscriptCallbacks callbacks();

  LiveTranscriptEnvironment env_;
  LiveTranscriptState state_;
  std::function<void(const LiveTranscriptState&)> onChange_;
  std::shared_ptr<LiveTranscriptService> service_;
  std::optional<std::chrono::system_clock::time_point> sessionStart_;
  std::optional<Future<void>> pendingStop_;
  std::string hint_;
};

}  // namespace tess::app::recording

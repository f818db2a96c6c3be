#pragma once
// Platform services a recording leans on: the app's one background task, the call-state probe,
// the arbiter that lets recording or playback own the audio, and the no-op services of other
// platforms.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app::recording {

// One iOS background task held by the whole app at a time.
class BackgroundTaskService {
 public:
  static constexpr const char* channelName = "com.velmoro/background_task";
  explicit BackgroundTaskService(ui::BinaryMessenger* messenger = nullptr);
  ~BackgroundTaskService();

  // The held task's id, or a new one from the host; none on a platform error.
  Future<std::optional<int>> beginBackgroundTask();
  Future<void> endBackgroundTask();
  Future<std::optional<double>> getRemainingBackgroundTime();

  std::optional<int> taskId() const { return taskId_; }
  bool isExpired() const { return isExpired_; }
  bool hasActiveTask() const { return taskId_.has_value() && !isExpired_; }
  std::function<void()> onExpired;

 private:
  ui::BinaryMessenger* messenger_;
  std::optional<int> taskId_;
  bool isExpired_ = false;
};

using RecordingStartBlocker = tess::app::RecordingStartBlocker;  // none, call, otherAudio, unknown
// No map: unknown; "callActive": call; else "otherAudio": otherAudio; else none.
RecordingStartBlocker startBlockerFromProbeResult(const nlohmann::json& result);

class CallStateProbeService {
 public:
  static constexpr const char* channelName = "com.velmoro/call_state_probe";
  explicit CallStateProbeService(ui::BinaryMessenger* messenger = nullptr) : messenger_(messenger) {}
  // Never fails: a time-out (200 ms) or an error gives `unknown`.
  virtual Future<RecordingStartBlocker> probe();
  virtual ~CallStateProbeService() = default;

 private:
  ui::BinaryMessenger* messenger_;
};

// What the coordinator needs of a recording or a playback owner.
class RecordingAudioOwner {
 public:
  virtual ~RecordingAudioOwner() = default;
  virtual bool isRecording() const = 0;
  virtual Future<void> togglePauseRecording(std::optional<std::string> pauseSource) = 0;
};
class PlaybackAudioOwner {
 public:
  virtual ~PlaybackAudioOwner() = default;
  virtual bool isPlaying() const = 0;
  virtual Future<void> togglePlayback() = 0;
};

enum class ActiveAudioType { none, recording, playback };
struct ActiveAudio {
  ActiveAudioType type = ActiveAudioType::none;
  const void* owner = nullptr;  // compared by identity
  bool operator==(const ActiveAudio&) const = default;
};

// The single owner of the audio: the newest owner pauses the other.
class AudioCoordinator : public Notifier<ActiveAudio> {
 public:
  ActiveAudio build() override { return ActiveAudio{}; }
  Future<void> startRecording(RecordingAudioOwner* controller);
  Future<void> startPlayback(PlaybackAudioOwner* controller);
  void stopRecording();
  void clearIfController(const void* controller);

 private:
  Future<void> pauseCurrentOwner(const void* newOwner);
  RecordingAudioOwner* recordingOwner_ = nullptr;
  PlaybackAudioOwner* playbackOwner_ = nullptr;
};

extern const Provider<std::shared_ptr<BackgroundTaskService>> backgroundTaskServiceProvider;
extern const Provider<std::shared_ptr<CallStateProbeService>> callStateProbeServiceProvider;
extern const NotifierProvider<AudioCoordinator> audioCoordinatorProvider;

}  // namespace tess::app::recording

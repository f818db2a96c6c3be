#pragma once
// The playback of one audio input: chooses the local file or the remote copy, loads it into an
// audio player, turns the player's events into one `PlaybackState`, offers play/pause, seek,
// 10-second skips and four speeds, retries failed remote loads and classifies every failure.
// One controller per `AudioRecordingInput` (`playbackControllerProvider`), shared by every screen
// that names the same input; it stays alive while it plays even when no screen watches it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tess/app/features/recording/host_services.hpp"
#include "tess/app/features/recording/playback_state.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess {
class ProviderContainer;
class Ref;
class KeepAliveLink;
}  // namespace tess
namespace tess::ui {
class WidgetRef;
}
namespace tess::app {
class LoggingEvent;
}

namespace tess::app::recording {

class PlaybackController : public AsyncNotifier<std::optional<PlaybackState>>, public PlaybackAudioOwner {
 public:
  explicit PlaybackController(AudioRecordingInput input);
  ~PlaybackController() override;

  Future<std::optional<PlaybackState>> build() override;

  // Pauses when playing; otherwise (from the start when completed) asks the audio coordinator to
  // start it and plays. Failures become the error state (an interruption shows nothing).
  Future<void> togglePlayback() override;
  // Moves to `position`, clamped to 0 … duration; a completed track sought before its end pauses
  // there. A failed seek keeps the last state.
  Future<void> seek(Duration position);
  Future<void> backward();  // 10 s back
  Future<void> forward();   // 10 s ahead
  Future<void> setSpeed(PlaybackSpeed speed);
  // Starts playing unless it plays already.
  Future<void> ensurePlaying();
  Future<void> pauseIfPlaying();
  bool isPlaying() const override;

  const AudioRecordingInput& input() const { return input_; }
  // The audio coordinator's identity of this controller.
  const void* ownerId() const { return static_cast<const PlaybackAudioOwner*>(this); }

  static constexpr Duration skipInterval = std::chrono::seconds(10);
  static constexpr Duration positionThrottle = std::chrono::milliseconds(50);

 private:
  struct Subscriptions;
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<PlaybackController> self();
  bool isCurrent(std::uint64_t generation) const { return mounted() && generation == generation_; }
  const PlaybackState* value() const;
  // Copies the current state with `change` applied and publishes it; nothing without a value.
  void updateState(const std::function<void(PlaybackState&)>& change);
  void publish(PlaybackState next);
  void publishError(const PlaybackException& error);

  Future<void> initializePlayback(PlaybackSource source, std::uint64_t generation);
  Future<std::optional<PlaybackState>> tryRemote(std::string url, std::uint64_t generation);
  void subscribe(const std::shared_ptr<AudioPlayer>& player);
  Future<void> cancelSubscriptions();
  void logPlaybackFailed(const PlaybackException& error, const PlaybackSource& source);

  void onProcessingState(PlayerProcessingState s);
  void onPlaying(bool playing);
  void onPosition(Duration position);
  void onEventError(std::exception_ptr error);
  void handlePlaybackCompletion();

  void takeKeepAlive();
  void releaseKeepAlive();
  void clearCoordinator();
  AudioCoordinator* coordinator();
  void disposeSteps();

  AudioRecordingInput input_;
  std::shared_ptr<AudioPlayer> player_;
  std::unique_ptr<Subscriptions> subscriptions_;
  std::optional<std::pair<Clock::time_point, Duration>> pendingSeek_;
  std::unique_ptr<KeepAliveLink> keepAlive_;
  int retryCount_ = 0;
  std::uint64_t generation_ = 0;
  std::weak_ptr<state_detail::NotifierBase> coordinator_;
  AudioPlayerFactory playerFactory_;
  std::function<void(const LoggingEvent&)> logEvent_;
  Clock::time_point lastPositionAt_{};
  std::optional<PlayerProcessingState> lastProcessing_;
};

using PlaybackControllerProvider = AsyncNotifierProvider<PlaybackController>;
using PlaybackControllerFamily = ProviderFamily<PlaybackControllerProvider, AudioRecordingInput>;
// One controller per input, disposed when nothing watches it and it does not play.
extern const PlaybackControllerFamily playbackControllerProvider;

// The player each load gets; the page's player by default.
extern const Provider<AudioPlayerFactory> audioPlayerFactoryProvider;

// Releases every controller that plays one of `paths` (matched by file name, whatever folder),
// so no player holds the files when the caller deletes them.
void stopPlaybackForFiles(ProviderContainer& container, const std::vector<std::string>& paths);
void stopPlaybackForFiles(const Ref& ref, const std::vector<std::string>& paths);

// Logs "audio_playback_started", "audio_playback_paused" and "audio_playback_completed" for one
// screen (source name, note id) while it lives; call it from the screen's build.
void listenPlaybackEvents(ui::WidgetRef& ref, const AudioRecordingInput& input, const std::string& source,
                          std::optional<std::string> noteId = std::nullopt);

// Keeps the transcript's highlighted segment where it was while playback does not run.
class PlaybackPositionLatch {
 public:
  // The position to follow in seconds, or none.
  std::optional<double> update(const AsyncValue<std::optional<PlaybackState>>& watched);
  // The segment under the position: `choose(positionSeconds, lastActiveIndex)` picks it (the
  // transcript's active-segment rule); −1 without a position. The result is remembered.
  int activeIndex(const AsyncValue<std::optional<PlaybackState>>& watched,
                  const std::function<int(double positionSeconds, int lastActiveIndex)>& choose);

  std::optional<double> lastPositionSeconds;
  std::optional<std::int64_t> lastPositionMs;
  int lastActiveIndex = -1;
};

}  // namespace tess::app::recording

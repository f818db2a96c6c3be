/*
 * Builds a port of plain callbacks through which the transcript can read and steer the audio
 * player without knowing its provider. The callbacks look the player up in the container on each
 * call, so they follow its current state. Seeks are sent off without reporting a result to the
 * caller, and a plain seek made before the audio has loaded is held until it has.
 */
#include "tess/app/features/notes/transcript/transcript_playback.hpp"

#include <algorithm>
#include <cmath>

#include "tess/app/features/notes/transcript/transcript_tab.hpp"
#include "tess/app/features/recording/playback_controller.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {

std::shared_ptr<const TranscriptPlaybackPort> transcriptPlaybackPort(ProviderContainer& container,
                                                                     const recording::AudioRecordingInput& input) {
  using recording::playbackControllerProvider;
  // The callbacks keep this bare pointer, so the container must outlive the port and whatever
  // copies of its callbacks are held.
  auto* c = &container;
  const auto provider = playbackControllerProvider(input);
  auto port = std::make_shared<TranscriptPlaybackPort>();
  auto state = [c, provider]() -> std::optional<recording::PlaybackState> {
    const auto& value = c->read(provider);
    const auto* s = value.valueOrNull();
    // No value yet and a value without a player state both read as nothing, which the callbacks
    // turn into 0.0 and false.
    return s ? *s : std::nullopt;
  };
  port->positionSeconds = [state] {
    const auto s = state();
    return s ? std::chrono::duration<double>(s->position).count() : 0.0;
  };
  port->isPlaying = [state] {
    const auto s = state();
    return s && s->isPlaying();
  };
  port->seekAndPlay = [c, provider](double seconds) {
    // Whole milliseconds, to the nearest.
    const auto at = std::chrono::milliseconds(std::llround(seconds * 1000));
    // ensurePlaying is chained to the seek, so it is asked for only after the seek has completed.
    c->read(provider.notifier())
        .seek(std::chrono::duration_cast<Duration>(at))
        .then([c, provider] { return c->read(provider.notifier()).ensurePlaying(); })
        .ignore();
  };
  port->seek = [c, provider, state](double seconds) {
    const auto at = std::chrono::duration_cast<Duration>(std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000)));
    const auto loaded = [state] {
      const auto s = state();
      // A known duration is what counts as loaded.
      return s && s->duration.has_value();
    };
    if (loaded()) {
      c->read(provider.notifier()).seek(at).ignore();
      return;
    }
    // A page that asks as it opens finds the player still loading its audio: the seek waits for it.
    using Subscription = ProviderSubscription<AsyncValue<std::optional<recording::PlaybackState>>>;
    // Shared by the listener and the timer: the subscription to close, and whether the seek has
    // been scheduled.
    auto waiting = std::make_shared<std::pair<Subscription, bool>>();
    waiting->first = c->listen(provider, [c, provider, at, loaded, waiting](const AsyncValue<std::optional<recording::PlaybackState>>*,
                                                                            const AsyncValue<std::optional<recording::PlaybackState>>&) {
      if (waiting->second || !loaded()) return;
      // Set before the timer runs, so further changes in between don't schedule a second seek.
      waiting->second = true;
      // The zero delay lets the listener return before its own subscription is closed.
      Timer::run(std::chrono::milliseconds(0), [c, provider, at, waiting] {
        waiting->first.close();
        c->read(provider.notifier()).seek(at).ignore();
      });
    });
  };
  port->listen = [c, provider](std::function<void()> changed) -> std::function<void()> {
    auto subscription = std::make_shared<ProviderSubscription<AsyncValue<std::optional<recording::PlaybackState>>>>(
        c->listen(provider,
                  [changed](const AsyncValue<std::optional<recording::PlaybackState>>*,
                            const AsyncValue<std::optional<recording::PlaybackState>>&) { changed(); }));
    // The returned function holds the subscription; calling it ends the notifications.
    return [subscription] { subscription->close(); };
  };
  return port;
}

}  // namespace tess::app

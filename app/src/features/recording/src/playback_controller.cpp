/*
 * Plays one recording per controller, from its local file or from a remote address, and publishes
 * the progress as PlaybackState. A build publishes a first state, loads a player through
 * initializePlayback and subscribes to its streams, whose events then change the state through
 * updateState. If the local file fails and an external path exists, tryRemote takes over with
 * timed retries. User commands act on the current player and do nothing without a published state.
 * A generation number, raised by each build, lets suspended work notice that it is outdated. A
 * shared registry of live inputs lets stopPlaybackForFiles find the controllers that hold a given
 * file.
 */
#include "tess/app/features/recording/playback_controller.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/audio_playback_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/state/ref.hpp"
#include "tess/toolkit/consumer.hpp"

namespace tess::app::recording {

using nlohmann::ordered_json;

namespace {

// The live inputs by file name, shared by every controller of the app. Counted, so that two
// containers (or two builds) holding the same input release it one at a time.
std::map<std::string, std::map<AudioRecordingInput, int>>& liveInputsByFile() {
  // A function-local static is built on first use, so it is ready even for code that runs during
  // static initialization elsewhere.
  static std::map<std::string, std::map<AudioRecordingInput, int>> registry;
  return registry;
}

// Adds one count per build, and disposeSteps takes it back through unregisterInput. Both sides
// must derive the key with toRelativePath, or the entry would stay behind.
void registerInput(const AudioRecordingInput& input) {
  ++liveInputsByFile()[AudioRecordingConfig::toRelativePath(input.localPath)][input];
}

// An input that is not registered is ignored, so the call is harmless without a matching
// registerInput.
void unregisterInput(const AudioRecordingInput& input) {
  auto& registry = liveInputsByFile();
  auto it = registry.find(AudioRecordingConfig::toRelativePath(input.localPath));
  if (it == registry.end()) return;
  auto member = it->second.find(input);
  // With two holders the count goes from 2 to 1 and the entry stays. The second release brings it
  // to 0 and erases it.
  if (member != it->second.end() && --member->second <= 0) it->second.erase(member);
  // Dropping the emptied file entry keeps the registry from growing with every file that was ever
  // played.
  if (it->second.empty()) registry.erase(it);
}

bool fileUsable(const std::string& path) {
  std::error_code ec;
  // The error_code overloads report failure through ec instead of throwing. The closing !ec is
  // needed because file_size returns the largest uintmax_t on failure, which would pass the size
  // test by itself. An empty file counts as unusable.
  return !path.empty() && std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) >= 1 && !ec;
}

// The local file as the device has it: stored names are re-rooted under the documents folder.
std::string resolveLocal(const std::string& localPath, const std::filesystem::path& documents) {
  if (localPath.empty()) return {};
  // An absolute path is kept as it is unless isForeignClientPath flags it. A flagged path is
  // re-rooted in the same way as a relative name.
  if (std::filesystem::path(localPath).is_absolute() && !AudioRecordingConfig::isForeignClientPath(localPath))
    return localPath;
  return AudioRecordingConfig::toAbsolutePath(localPath, documents);
}

// Uses the event loop's clock when a loop is running. The position throttle and the pending seek
// both take their times from here, so their differences are measured on one clock.
std::chrono::steady_clock::time_point loopNow() {
  if (auto* loop = EventLoop::currentOrNull()) return loop->now();
  return std::chrono::steady_clock::now();
}

std::int64_t epochMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count();
}

ordered_json codeJson(const PlaybackException& e) {
  return e.playerErrorCode ? ordered_json(*e.playerErrorCode) : ordered_json(nullptr);
}

std::optional<std::string> codeText(const PlaybackException& e) {
  return e.playerErrorCode ? std::optional<std::string>(std::to_string(*e.playerErrorCode)) : std::nullopt;
}

// Needs a non-null exception pointer, since rethrowing a null one is undefined behaviour.
std::string playbackFailureText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// One subscription per player stream, held together so that a whole set can be moved out and
// cancelled as a unit when the player is replaced or disposed.
struct PlaybackController::Subscriptions {
  StreamSubscription<Duration> duration;
  StreamSubscription<Duration> position;
  StreamSubscription<PlayerProcessingState> processing;
  StreamSubscription<bool> playing;
  StreamSubscription<int> events;
};

PlaybackController::PlaybackController(AudioRecordingInput input) : input_(std::move(input)) {}

// Defined here, where Subscriptions is a complete type, as destroying an owning pointer to it
// requires. Stopping the player and its streams is the work of disposeSteps, not of the
// destructor.
PlaybackController::~PlaybackController() = default;

// Coroutines hold the result in a local for their whole run, because a suspended member coroutine
// has just a raw this and the last outside owner may go away meanwhile.
std::shared_ptr<PlaybackController> PlaybackController::self() {
  return std::static_pointer_cast<PlaybackController>(shared_from_this());
}

// Null while unmounted, loading, in error or without data. The pointer refers into the current
// state, so take a copy of what is needed before anything publishes or suspends.
const PlaybackState* PlaybackController::value() const {
  if (!mounted()) return nullptr;
  const auto& s = state();
  if (s.isLoading() || s.hasError()) return nullptr;
  const auto* v = s.valueOrNull();
  return v && *v ? &**v : nullptr;
}

void PlaybackController::publish(PlaybackState next) {
  if (!mounted()) return;
  setState(AsyncValue<std::optional<PlaybackState>>::data(std::optional<PlaybackState>(std::move(next))));
}

// Changes a copy and publishes it whole, so listeners see one transition per call. Without a
// current value nothing happens, which means a late stream event cannot turn an error state back
// into data.
void PlaybackController::updateState(const std::function<void(PlaybackState&)>& change) {
  const PlaybackState* current = value();
  if (!current) return;
  PlaybackState next = *current;
  change(next);
  publish(std::move(next));
}

// After this value() is null, so togglePlayback, seek, skipping and setSpeed return early until a
// state with data is published again.
void PlaybackController::publishError(const PlaybackException& error) {
  if (!mounted()) return;
  setState(AsyncValue<std::optional<PlaybackState>>::error(std::make_exception_ptr(error)));
}

// Null when the coordinator is destroyed or unmounted. Callers then skip arbitration and carry on
// with playback.
AudioCoordinator* PlaybackController::coordinator() {
  auto strong = coordinator_.lock();
  if (!strong || !strong->mounted()) return nullptr;
  return static_cast<AudioCoordinator*>(strong.get());
}

void PlaybackController::clearCoordinator() {
  try {
    if (auto* c = coordinator()) c->clearIfController(ownerId());
  } catch (...) {
    // The coordinator is going away with the container.
  }
}

void PlaybackController::takeKeepAlive() {
  // At most one link is held, so repeated starts need just one release.
  if (keepAlive_ || !mounted()) return;
  keepAlive_ = std::make_unique<KeepAliveLink>(ref().keepAlive());
}

void PlaybackController::releaseKeepAlive() {
  if (!keepAlive_) return;
  // The link leaves the member before it is closed, so a nested call during close() finds nothing
  // left to release.
  auto link = std::move(keepAlive_);
  link->close();
}

// Undoes what build and the loads set up. It runs synchronously as a dispose callback and cannot
// wait, so the futures of cancelling and disposing are ignored. Members are moved out first, so
// code that runs in between sees neither player nor subscriptions.
void PlaybackController::disposeSteps() {
  unregisterInput(input_);
  if (subscriptions_) {
    auto subs = std::move(subscriptions_);
    subs->duration.cancel().ignore();
    subs->position.cancel().ignore();
    subs->processing.cancel().ignore();
    subs->playing.cancel().ignore();
    subs->events.cancel().ignore();
  }
  if (player_) {
    auto player = std::move(player_);
    player->dispose().ignore();
  }
  pendingSeek_.reset();
  lastProcessing_.reset();
  releaseKeepAlive();
  clearCoordinator();
}

// Prefers the local file and falls back to the external path. The result is the state as it stands
// after loading, while failures leave as PlaybackException so that listeners can read the error
// type.
Future<std::optional<PlaybackState>> PlaybackController::build() {
  auto keep = self();
  // Marks this build as the current one. Code that suspends keeps the number it started with and
  // compares it through isCurrent after resuming.
  const std::uint64_t generation = ++generation_;
  retryCount_ = 0;
  registerInput(input_);
  // Registered right after the input is counted and before anything below can throw, so a build
  // that fails early still gives its count back on disposal.
  ref().onDispose([this] { disposeSteps(); });
  playerFactory_ = ref().read(audioPlayerFactoryProvider);
  logEvent_ = ref().read(recordingEventLoggerProvider);
  // Held weakly, so that the controller does not keep the coordinator alive.
  coordinator_ = ref().read(audioCoordinatorProvider.notifier()).weak_from_this();
  const std::string localPath = resolveLocal(input_.localPath, ref().read(recordingDirectoryProvider));
  const bool localUsable = fileUsable(localPath);

  if (!localUsable && !input_.externalPath) {
    // Nothing to play: no report and no failure event.
    throw mapPlaybackError(std::make_exception_ptr(NoAudioSourceException()));
  }
  // The first state is published once the build has returned its future.
  auto yielded = Future<void>::microtask([] {});
  co_await yielded;
  // The provider may have been rebuilt or disposed during the yield. Stopping here avoids
  // publishing a state and creating a player for an outdated build.
  if (!isCurrent(generation)) throw mapPlaybackError(std::make_exception_ptr(PlayerInterruptedError()));

  if (localUsable) {
    const PlaybackSource source = LocalSource{localPath};
    const PlaybackState initial = PlaybackState::initialOf(source);
    // Must come before the load, because updateState ignores changes such as the duration while no
    // data is published.
    publish(initial);
    std::exception_ptr failure;
    try {
      auto loading = initializePlayback(source, generation);
      co_await loading;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      // Prefers the published state, which may have gained a duration during the load. Returning
      // the initial one would discard that.
      const PlaybackState* now = value();
      co_return now ? *now : initial;
    }
    const PlaybackException error = mapPlaybackError(failure);
    // A file that vanishes between the check above and the load ends up as noSource. It is not
    // reported as an error, but it still falls through to the remote source or to the failure
    // event below.
    if (error.type != PlaybackErrorType::noSource) {
      recordError(failure, StackTrace{}, "PlaybackController.build.localFailed",
                  ordered_json{{"source", "local"},
                               {"willFallbackToRemote", input_.externalPath.has_value()},
                               {"errorType", playbackErrorTypeName(error.type)},
                               {"playbackStage", "build"}});
    }
    if (!input_.externalPath) {
      logPlaybackFailed(error, source);
      throw error;
    }
  }
  // The external path is set here: without a usable file the guard at the top required it, and
  // after a failed local load the branch above has thrown if it was missing.
  auto remote = tryRemote(*input_.externalPath, generation);
  co_return co_await remote;
}

// Publishes a state with the remote source, replacing a local one that failed, then loads and
// retries. Success returns the current state. A final failure is reported, logged and thrown.
Future<std::optional<PlaybackState>> PlaybackController::tryRemote(std::string url, std::uint64_t generation) {
  auto keep = self();
  const PlaybackSource source = RemoteSource{url};
  const PlaybackState initial = PlaybackState::initialOf(source);
  publish(initial);
  std::exception_ptr failure;
  try {
    auto loading = initializePlayback(source, generation);
    co_await loading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    const PlaybackState* now = value();
    co_return now ? *now : initial;
  }
  PlaybackException current = mapPlaybackError(failure);
  // The first failure alone decides how many retries this build gets.
  const int maxRetries = current.type == PlaybackErrorType::timeout ? 2 : current.type == PlaybackErrorType::playerError ? 1 : 0;
  const int reportedMax = current.type == PlaybackErrorType::timeout ? 2 : 1;
  // A first timeout allows two retries, after waits of 2 s and 4 s. A first playerError allows
  // one, after 2 s. Other types skip the loop. If a timeout is followed by a playerError, the
  // second retry still takes place.
  while (retryCount_ < maxRetries) {
    ++retryCount_;
    auto wait = Future<void>::delayed(std::chrono::seconds(2) * retryCount_);
    co_await wait;
    if (!isCurrent(generation)) throw current;  // rebuilt meanwhile: this load's result is dropped
    if (!player_) {
      publishError(current);
      throw current;
    }
    std::exception_ptr again;
    try {
      auto loading = initializePlayback(source, generation);
      co_await loading;
    } catch (...) {
      again = std::current_exception();
    }
    if (!again) {
      // Here current is still the failure before this attempt, so the event names the problem that
      // the retry overcame.
      if (logEvent_) logEvent_(AudioPlaybackEvents::playbackRetrySucceeded(playbackErrorTypeName(current.type), codeText(current)));
      const PlaybackState* now = value();
      co_return now ? *now : initial;
    }
    failure = again;
    // The latest failure replaces the earlier one for the report, the event and the thrown error,
    // while the retry limit stays as first chosen.
    current = mapPlaybackError(again);
  }
  if (current.type != PlaybackErrorType::noSource) {
    recordError(failure, StackTrace{}, "PlaybackController.build.remote",
                ordered_json{{"errorType", playbackErrorTypeName(current.type)},
                             {"playerErrorCode", codeJson(current)},
                             {"retryAttempt", retryCount_},
                             {"maxRetries", reportedMax},
                             {"retryResult", "failure"},
                             {"playbackStage", "build"},
                             {"source", "remote"}});
  }
  logPlaybackFailed(current, source);
  throw current;
}

// Takes the set out of the member first, so a nested call returns at once. The local owner keeps
// the subscriptions alive until the last cancellation has been awaited.
Future<void> PlaybackController::cancelSubscriptions() {
  if (!subscriptions_) co_return;
  auto subs = std::move(subscriptions_);
  auto a = subs->duration.cancel();
  co_await a;
  auto b = subs->position.cancel();
  co_await b;
  auto c = subs->processing.cancel();
  co_await c;
  auto d = subs->playing.cancel();
  co_await d;
  auto e = subs->events.cancel();
  co_await e;
}

// Replaces the current player with a fresh one for the source, loads it and subscribes. It serves
// the first load, the remote retries and the reload in togglePlayback. Load errors leave unmapped,
// for the caller to classify.
Future<void> PlaybackController::initializePlayback(PlaybackSource source, std::uint64_t generation) {
  auto keep = self();
  // Listening ends before the old player is stopped. Otherwise its closing events, such as idle,
  // would overwrite the state of the new load.
  auto cancelling = cancelSubscriptions();
  co_await cancelling;
  if (player_) {
    auto old = std::move(player_);
    // The old player goes whatever it answers: its events no longer reach this state.
    try {
      auto stopping = old->stop();
      co_await stopping;
    } catch (...) {
    }
    old->dispose().ignore();
  }
  // Cancelling and stopping both suspend, so the build may be outdated by now. Throwing here
  // prevents a new player that nobody would dispose.
  if (!isCurrent(generation)) throw PlayerInterruptedError();
  // Forgets the old player's last state, so the new player's first event is not dropped as a
  // repeat.
  lastProcessing_.reset();
  auto player = playerFactory_("velmoro_player_" + std::to_string(epochMillis()));
  // Stored before loading, so a disposal during the load can reach the player. The local copy
  // keeps it alive across the await and serves for the identity check afterwards.
  player_ = player;
  std::optional<Duration> loaded;
  if (const auto* local = std::get_if<LocalSource>(&source)) {
    // Checked again because time has passed since the build looked, and a reload from
    // togglePlayback gets here without that check. The exception maps to noSource.
    if (!fileUsable(local->filePath)) throw AudioFileMissingException(local->filePath);
    auto loading = player->setFilePath(local->filePath);
    loaded = co_await loading;
  } else {
    const std::string& url = std::get<RemoteSource>(source).url;
    // Other schemes are refused before the player sees them. The plain runtime_error maps to
    // unknown, so tryRemote does not retry it.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
      throw std::runtime_error("Invalid URL format: " + url);
    auto loading = player->setUrl(url);
    loaded = co_await loading;
  }
  // A newer load (or a disposal) replaced this player meanwhile.
  if (player_ != player || !isCurrent(generation)) co_return;
  // The length may already be known before the stream is listened to, so it is taken over
  // directly. Later corrections arrive through durationStream.
  if (auto d = player->duration()) updateState([&](PlaybackState& s) { s.duration = *d; });
  subscribe(player);
}

// The callbacks hold a weak pointer, so the streams do not keep the controller alive, and an event
// that arrives after unmounting is dropped.
void PlaybackController::subscribe(const std::shared_ptr<AudioPlayer>& player) {
  std::weak_ptr<state_detail::NotifierBase> weak = weak_from_this();
  auto alive = [weak]() -> PlaybackController* {
    auto strong = weak.lock();
    return strong && strong->mounted() ? static_cast<PlaybackController*>(strong.get()) : nullptr;
  };
  auto subs = std::make_unique<Subscriptions>();
  // Errors on this stream and the next three are swallowed. Player errors reach the state through
  // playbackEventStream below.
  subs->duration = player->durationStream().listen(
      [alive](Duration d) {
        if (auto* c = alive()) c->updateState([&](PlaybackState& s) { s.duration = d; });
      },
      [](std::exception_ptr) {});
  subs->position = player->positionStream().listen(
      [alive](Duration p) {
        if (auto* c = alive()) c->onPosition(p);
      },
      [](std::exception_ptr) {});
  subs->processing = player->processingStateStream().listen(
      [alive](PlayerProcessingState s) {
        if (auto* c = alive()) c->onProcessingState(s);
      },
      [](std::exception_ptr) {});
  subs->playing = player->playingStream().listen(
      [alive](bool playing) {
        if (auto* c = alive()) c->onPlaying(playing);
      },
      [](std::exception_ptr) {});
  // The event values are ignored, as this subscription exists for its error callback.
  subs->events = player->playbackEventStream().listen([](int) {},
                                                      [alive](std::exception_ptr e) {
                                                        if (auto* c = alive()) c->onEventError(e);
                                                      });
  subscriptions_ = std::move(subs);
}

void PlaybackController::onPosition(Duration position) {
  // At most one sample per 50 ms: the first of each window passes.
  const auto now = loopNow();
  // A default time point means that no sample has come yet, so the first passes. With a 50 ms
  // window, samples at 0, 20, 40 and 60 ms let those at 0 and 60 through.
  if (lastPositionAt_ != Clock::time_point{} && now - lastPositionAt_ < positionThrottle) return;
  lastPositionAt_ = now;
  if (pendingSeek_) {
    // After a seek the player can still deliver positions from before it, which would make the
    // progress jump back. The first accepted sample ends the waiting.
    if (!shouldAcceptPositionSample(now, pendingSeek_, position)) return;
    pendingSeek_.reset();
  }
  updateState([&](PlaybackState& s) { s.position = position; });
}

// Translates the player's state into a PlaybackStatus. Repeats are dropped, so the completion work
// does not run twice for the same event, and exceptions are recorded here instead of reaching the
// stream.
void PlaybackController::onProcessingState(PlayerProcessingState s) {
  if (lastProcessing_ == s) return;
  lastProcessing_ = s;
  try {
    switch (s) {
      case PlayerProcessingState::idle:
        updateState([](PlaybackState& st) { st.status = PlaybackStatus::initial; });
        break;
      case PlayerProcessingState::loading:
      // Loading and buffering leave the status alone, so a short stall during playback does not
      // show as a pause.
      case PlayerProcessingState::buffering:
        break;
      case PlayerProcessingState::ready: {
        const bool playing = player_ && player_->playing();
        updateState([&](PlaybackState& st) {
          // A ready event after the end must not turn completed into paused, since togglePlayback
          // relies on completed to rewind.
          if (st.status != PlaybackStatus::completed) st.status = playing ? PlaybackStatus::playing : PlaybackStatus::paused;
        });
        break;
      }
      case PlayerProcessingState::completed:
        handlePlaybackCompletion();
        break;
    }
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "PlaybackController.processingStateStream");
  }
}

void PlaybackController::onPlaying(bool playing) {
  updateState([&](PlaybackState& st) {
    // When the player reports that it has stopped after reaching the end, the status stays
    // completed. A change to playing does leave it.
    if (st.status == PlaybackStatus::completed && !playing) return;
    st.status = playing ? PlaybackStatus::playing : PlaybackStatus::paused;
  });
}

void PlaybackController::onEventError(std::exception_ptr error) {
  const PlaybackException e = mapPlaybackError(error);
  recordError(error, StackTrace{}, "PlaybackController.playbackEventStream",
              ordered_json{{"errorType", playbackErrorTypeName(e.type)},
                           {"playerErrorCode", codeJson(e)},
                           {"playbackStage", "eventStream"}});
  // An interruption is recorded but keeps the state and the keep-alive link, as it does not mean
  // that the source is broken.
  if (e.type == PlaybackErrorType::interrupted) return;
  releaseKeepAlive();
  publishError(e);
}

void PlaybackController::handlePlaybackCompletion() {
  try {
    updateState([](PlaybackState& st) {
      st.status = PlaybackStatus::completed;
      // The last sample before the end may have been throttled away. With a length of 10.00 s and
      // a last position of 9.97 s, this shows the full 10.00 s.
      if (st.duration) st.position = *st.duration;
    });
    // With the link gone the provider may be auto-disposed once nothing listens to it, and the
    // coordinator is told that this controller is no longer its owner.
    releaseKeepAlive();
    clearCoordinator();
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "PlaybackController.handlePlaybackCompletion");
  }
}

void PlaybackController::logPlaybackFailed(const PlaybackException& error, const PlaybackSource& source) {
  // Interruptions produce no failure event. For a local source the event carries no path.
  if (error.type == PlaybackErrorType::interrupted || !logEvent_) return;
  const auto* remote = std::get_if<RemoteSource>(&source);
  logEvent_(AudioPlaybackEvents::playbackFailed(playbackErrorTypeName(error.type), remote ? "remote" : "local",
                                                remote ? std::optional<std::string>(remote->url) : std::nullopt,
                                                codeText(error)));
}

bool PlaybackController::isPlaying() const { return player_ && player_->playing(); }

// Pauses when playing, otherwise starts, rewinding first after completion. A failed start gets one
// reload and a second try, while a failed pause goes straight to the error state. Without a state
// or a player it does nothing.
Future<void> PlaybackController::togglePlayback() {
  if (!value() || !player_) co_return;
  auto keep = self();
  // A copy, because stream events change the published state during the awaits, and the error
  // handling must know what the toggle began from.
  const PlaybackState before = *value();
  const std::uint64_t generation = generation_;
  std::exception_ptr first;
  try {
    if (before.status == PlaybackStatus::playing) {
      auto pausing = player_->pause();
      co_await pausing;
      releaseKeepAlive();
      co_return;
    }
    if (before.status == PlaybackStatus::completed) {
      // Set before the seek, so samples from the old end position are held back while the player
      // rewinds.
      pendingSeek_ = std::make_pair(loopNow(), Duration(0));
      auto rewinding = player_->seek(Duration(0));
      co_await rewinding;
      updateState([](PlaybackState& s) {
        s.status = PlaybackStatus::playing;
        s.position = Duration(0);
      });
    }
    // Awaited before play(), so arbitration with the coordinator is finished when the sound
    // starts.
    if (auto* c = coordinator()) {
      auto arbitrating = c->startPlayback(this);
      co_await arbitrating;
    }
    // Taken before play(), so the provider is not auto-disposed while audio runs without a
    // listener.
    takeKeepAlive();
    // The player may have been disposed or failed to be replaced during the awaits above.
    if (!player_) co_return;
    auto playing = player_->play();
    co_await playing;
    co_return;
  } catch (...) {
    first = std::current_exception();
  }
  // After a rebuild the failure belongs to an old player and must not touch the new state.
  if (!isCurrent(generation)) co_return;
  const PlaybackException error = mapPlaybackError(first);
  if (error.type == PlaybackErrorType::interrupted) {
    // A start that was interrupted gives back the link it may have taken. An interrupted pause
    // keeps it, since playback may still be running.
    if (before.status != PlaybackStatus::playing) releaseKeepAlive();
    co_return;
  }
  if (before.status == PlaybackStatus::playing) {
    recordError(first, StackTrace{}, "PlaybackController.togglePlayback.pause",
                ordered_json{{"errorType", playbackErrorTypeName(error.type)}, {"playbackStage", "togglePlayback"}});
    releaseKeepAlive();
    publishError(error);
    co_return;
  }
  // One more try on a freshly loaded player.
  std::exception_ptr second;
  try {
    // Uses the source from the state, not from the input, so a controller that fell back to remote
    // reloads the remote source.
    auto reloading = initializePlayback(before.source, generation);
    co_await reloading;
    if (!player_) throw PlayerInterruptedError();
    if (before.status == PlaybackStatus::completed) {
      pendingSeek_ = std::make_pair(loopNow(), Duration(0));
      auto rewinding = player_->seek(Duration(0));
      co_await rewinding;
      updateState([](PlaybackState& s) {
        s.status = PlaybackStatus::playing;
        s.position = Duration(0);
      });
    } else {
      // A fresh player does not know the old position. A clip paused at 42 s is sent back to 42 s
      // before it plays.
      pendingSeek_ = std::make_pair(loopNow(), before.position);
      auto returning = player_->seek(before.position);
      co_await returning;
    }
    if (auto* c = coordinator()) {
      auto arbitrating = c->startPlayback(this);
      co_await arbitrating;
    }
    takeKeepAlive();
    if (!player_) throw PlayerInterruptedError();
    auto playing = player_->play();
    co_await playing;
    co_return;
  } catch (...) {
    second = std::current_exception();
  }
  if (!isCurrent(generation)) co_return;
  const PlaybackException again = mapPlaybackError(second);
  if (again.type == PlaybackErrorType::interrupted) {
    releaseKeepAlive();
    co_return;
  }
  // Keeps the text of the first failure next to the second one, since only the second becomes the
  // published error.
  recordError(second, StackTrace{}, "PlaybackController.togglePlayback.retry",
              ordered_json{{"originalError", playbackFailureText(first)},
                           {"errorType", playbackErrorTypeName(again.type)},
                           {"playerErrorCode", codeJson(again)},
                           {"playbackStage", "togglePlayback"}});
  releaseKeepAlive();
  publishError(again);
}

// Moves to the target, limited to the clip, and settles the status if playback had completed. A
// failure is recorded and the state stays usable.
Future<void> PlaybackController::seek(Duration target) {
  if (!value() || !player_) co_return;
  auto keep = self();
  const PlaybackState before = *value();
  // For a 60 s clip, -5 s becomes 0 and 75 s becomes 60 s. While the length is unknown there is no
  // upper limit.
  Duration clamped = std::max(target, Duration(0));
  if (before.duration && clamped > *before.duration) clamped = *before.duration;
  try {
    pendingSeek_ = std::make_pair(loopNow(), clamped);
    auto seeking = player_->seek(clamped);
    co_await seeking;
    if (before.status == PlaybackStatus::completed) {
      // Seeking from the end of a 60 s clip to 20 s leaves it paused at 20 s, so the next toggle
      // starts there instead of rewinding. Seeking to the end itself keeps it completed.
      if (!before.duration || clamped < *before.duration) {
        if (player_) {
          // The player is paused as well, so that it agrees with the paused status published next.
          auto pausing = player_->pause();
          co_await pausing;
        }
        updateState([&](PlaybackState& s) {
          s.status = PlaybackStatus::paused;
          s.position = clamped;
        });
      } else {
        updateState([&](PlaybackState& s) {
          s.status = PlaybackStatus::completed;
          s.position = clamped;
        });
      }
    } else {
      updateState([&](PlaybackState& s) { s.position = clamped; });
    }
  } catch (...) {
    // Without this reset, samples would be measured against a target that the player did not
    // reach.
    pendingSeek_.reset();
    recordError(std::current_exception(), StackTrace{}, "PlaybackController.seek",
                ordered_json{{"targetMs", std::chrono::duration_cast<std::chrono::milliseconds>(target).count()}});
  }
}

Future<void> PlaybackController::backward() {
  const PlaybackState* s = value();
  if (!s || !player_) return Future<void>::value();
  // May go below zero near the start; seek limits it, as it does for forward at the other end.
  return seek(s->position - skipInterval);
}

Future<void> PlaybackController::forward() {
  const PlaybackState* s = value();
  if (!s || !player_) return Future<void>::value();
  return seek(s->position + skipInterval);
}

Future<void> PlaybackController::setSpeed(PlaybackSpeed speed) {
  if (!value() || !player_) co_return;
  auto keep = self();
  try {
    auto setting = player_->setSpeed(playbackSpeedRate(speed));
    co_await setting;
    // Published after the player has accepted the speed, so a failure leaves the displayed speed
    // unchanged.
    updateState([&](PlaybackState& s) { s.speed = speed; });
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "PlaybackController.setSpeed");
  }
}

// Decides by the published status, so calling it during playback does not pause. From any other
// status it goes through togglePlayback, with its rewind and reload.
Future<void> PlaybackController::ensurePlaying() {
  const PlaybackState* s = value();
  if (!s || s->status == PlaybackStatus::playing) return Future<void>::value();
  return togglePlayback();
}

Future<void> PlaybackController::pauseIfPlaying() {
  const PlaybackState* s = value();
  if (!s || s->status != PlaybackStatus::playing) return Future<void>::value();
  return togglePlayback();
}

// The input is the family key, so equal inputs in a container share a controller and its player.
const PlaybackControllerFamily playbackControllerProvider = PlaybackControllerProvider::autoDisposeFamily<AudioRecordingInput>(
    [](const AudioRecordingInput& input) { return std::make_shared<PlaybackController>(input); },
    {.name = "playbackControllerProvider"});

// Supplies a factory rather than a player, because every load and retry creates a new player.
const Provider<AudioPlayerFactory> audioPlayerFactoryProvider(
    [](Ref&) -> AudioPlayerFactory {
      return [](std::string userAgent) { return makeChannelAudioPlayer(std::move(userAgent)); };
    },
    {.name = "audioPlayerFactoryProvider"});

namespace {

template <class Invalidate>
void releaseFiles(const std::vector<std::string>& paths, Invalidate invalidate) {
  for (const auto& path : paths) {
    const auto it = liveInputsByFile().find(AudioRecordingConfig::toRelativePath(path));
    if (it == liveInputsByFile().end()) continue;
    std::vector<AudioRecordingInput> inputs;
    // Copies the inputs first, because invalidating can run disposeSteps, which erases entries
    // from the very map that would be iterated. The count is irrelevant here.
    for (const auto& [input, count] : it->second) inputs.push_back(input);
    for (const auto& input : inputs) {
      // Caught per input, so one failure does not keep the remaining controllers from being
      // released.
      try {
        invalidate(playbackControllerProvider(input));
      } catch (...) {
        recordError(std::current_exception(), StackTrace{}, "stopPlaybackForFiles: " + path);
      }
    }
  }
}

}  // namespace

void stopPlaybackForFiles(ProviderContainer& container, const std::vector<std::string>& paths) {
  releaseFiles(paths, [&container](const PlaybackControllerProvider& p) { container.invalidate(p); });
}

void stopPlaybackForFiles(const Ref& ref, const std::vector<std::string>& paths) {
  releaseFiles(paths, [&ref](const PlaybackControllerProvider& p) { ref.invalidate(p); });
}

// Turns status changes of one controller into log events. Updates that change just the position or
// the speed produce none.
void listenPlaybackEvents(ui::WidgetRef& ref, const AudioRecordingInput& input, const std::string& source,
                          std::optional<std::string> noteId) {
  using Value = AsyncValue<std::optional<PlaybackState>>;
  auto logger = ref.read(recordingEventLoggerProvider);
  // The callback outlives this call, so it captures its values by copy.
  ref.listen(playbackControllerProvider(input), [logger, source, noteId](const Value* previous, const Value& next) {
    const auto* nextValue = next.valueOrNull();
    if (next.hasError() || !nextValue || !*nextValue || !logger) return;
    // Stays empty after loading, an error or missing data, and then compares unequal to every
    // status.
    std::optional<PlaybackStatus> before;
    if (previous && !previous->hasError() && previous->valueOrNull() && *previous->valueOrNull())
      before = (*previous->valueOrNull())->status;
    const PlaybackState& s = **nextValue;
    if (before == s.status) return;
    const std::int64_t position = std::chrono::duration_cast<std::chrono::seconds>(s.position).count();
    const std::optional<std::int64_t> duration =
        s.duration ? std::optional<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(*s.duration).count())
                   : std::nullopt;
    switch (s.status) {
      case PlaybackStatus::initial:
        break;
      case PlaybackStatus::playing:
        logger(AudioPlaybackEvents::playbackStarted(source, before == PlaybackStatus::paused, position, noteId, duration));
        break;
      case PlaybackStatus::paused: {
        // A freshly loaded clip goes from initial to paused when it is ready. That is not a pause
        // by the listener, so it is not logged.
        if (before != PlaybackStatus::playing) break;
        std::optional<std::int64_t> percent;
        // Lengths are whole seconds, so a clip under one second counts as 0 and gets no
        // percentage, which also avoids dividing by zero. At 15 s of 40 s the 37.5 is rounded to
        // 38.
        if (duration && *duration >= 1)
          percent = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::llround(double(position) * 100 / double(*duration))), 0, 100);
        logger(AudioPlaybackEvents::playbackPaused(source, position, noteId, duration, percent));
        break;
      }
      case PlaybackStatus::completed:
        logger(AudioPlaybackEvents::playbackCompleted(source, noteId, duration));
        break;
    }
  });
}

// Gives the position to show in seconds, or nothing while playback has not begun. It remembers the
// last position, so an empty or initial state does not make the display jump.
std::optional<double> PlaybackPositionLatch::update(const AsyncValue<std::optional<PlaybackState>>& watched) {
  if (watched.isLoading() || watched.hasError() || !watched.valueOrNull()) return std::nullopt;
  const auto& maybe = *watched.valueOrNull();
  if (!maybe) return lastPositionSeconds;
  const PlaybackState& s = *maybe;
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.position).count();
  const std::int64_t previous = lastPositionMs.value_or(0);
  lastPositionMs = ms;
  if (s.status == PlaybackStatus::initial) return lastPositionSeconds;
  // A new clip that is ready but untouched is paused at 0 and yields nothing. After a seek to 5000
  // ms it yields 5.0, and from then on even a return to 0 counts as a position.
  if (s.status == PlaybackStatus::paused && !lastPositionSeconds && ms == previous) return std::nullopt;
  lastPositionSeconds = double(ms) / 1000.0;
  return lastPositionSeconds;
}

int PlaybackPositionLatch::activeIndex(const AsyncValue<std::optional<PlaybackState>>& watched,
                                       const std::function<int(double, int)>& choose) {
  const auto position = update(watched);
  // Passes the previous index to choose as a starting point. Without a position the index becomes
  // -1, meaning that none is active.
  lastActiveIndex = position ? choose(*position, lastActiveIndex) : -1;
  return lastActiveIndex;
}

}  // namespace tess::app::recording

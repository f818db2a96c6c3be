/*
 * Wraps host services for background time and call detection, and arbitrates which controller owns
 * audio. The task service keeps at most one stored task id, cleared by ending the task or by the
 * host's expiry callback. The coordinator pauses the previous owner before it records a new one,
 * so its published state and its owner pointers change together. Host failures mostly turn into
 * nullopt or unknown instead of reaching the caller.
 */
#include "tess/app/features/recording/host_services.hpp"

#include <nlohmann/json.hpp>

#include "tess/runtime/errors.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

using nlohmann::json;

namespace {
// Lets a null messenger stand for the default one, so registering and removing the handler address
// the same messenger.
ui::BinaryMessenger& messengerOr(ui::BinaryMessenger* m) { return m ? *m : ui::defaultMessenger(); }
}  // namespace

BackgroundTaskService::BackgroundTaskService(ui::BinaryMessenger* messenger) : messenger_(messenger) {
  messengerOr(messenger_).setMethodCallHandler(channelName, [this](const std::string& method, const json&) {
    if (method == "onBackgroundTaskExpired") {
      // The host has ended the task: drop its id without asking the host to end it.
      isExpired_ = true;
      taskId_.reset();
      // Runs after the state is updated, so the callback already finds the task expired and its id
      // gone.
      if (onExpired) onExpired();
    }
    return Future<json>::value(nullptr);
  });
}

BackgroundTaskService::~BackgroundTaskService() {
  // The handler captures this, so it has to be removed before the object goes away. A task still
  // held is then ended without waiting for the reply, since a destructor cannot await.
  messengerOr(messenger_).setMethodCallHandler(channelName, nullptr);
  if (taskId_) {
    ui::MethodChannel(channelName, messenger_).invokeMethod("endBackgroundTask", json{{"taskId", *taskId_}}).ignore();
  }
}

Future<std::optional<int>> BackgroundTaskService::beginBackgroundTask() {
  // A task already held is reused: a further call returns its id without asking the host and
  // leaves isExpired_ unchanged.
  if (taskId_) co_return taskId_;
  isExpired_ = false;
  try {
    const std::string method = "beginBackgroundTask";
    auto call = ui::MethodChannel(channelName, messenger_).invoke<int>(method);
    auto id = co_await call;
    taskId_ = id;
    co_return id;
  } catch (const ui::PlatformException&) {
    co_return std::nullopt;
  }
}

Future<void> BackgroundTaskService::endBackgroundTask() {
  if (!taskId_) co_return;
  int id = *taskId_;
  // Cleared before the await, so a second call made while the host is still answering returns at
  // once and does not end the same task twice. The id stays cleared even if the host reports an
  // error.
  taskId_.reset();
  try {
    const std::string method = "endBackgroundTask";
    json args = json::object();
    args["taskId"] = id;
    auto call = ui::MethodChannel(channelName, messenger_).invokeMethod(method, args);
    co_await call;
  } catch (const ui::PlatformException&) {
  }
}

Future<std::optional<double>> BackgroundTaskService::getRemainingBackgroundTime() {
  try {
    const std::string method = "getRemainingBackgroundTime";
    auto call = ui::MethodChannel(channelName, messenger_).invoke<double>(method);
    co_return co_await call;
  } catch (const ui::PlatformException&) {
    co_return std::nullopt;
  }
}

RecordingStartBlocker startBlockerFromProbeResult(const json& result) {
  if (!result.is_object()) return RecordingStartBlocker::unknown;
  // Missing or non-boolean values count as false, so an empty object gives none, while a result
  // that is not an object gives unknown.
  auto flag = [&](const char* key) { return result.contains(key) && result[key].is_boolean() && result[key].get<bool>(); };
  // A call takes precedence: with callActive and otherAudio both true the result is call.
  if (flag("callActive")) return RecordingStartBlocker::call;
  if (flag("otherAudio")) return RecordingStartBlocker::otherAudio;
  return RecordingStartBlocker::none;
}

Future<RecordingStartBlocker> CallStateProbeService::probe() {
  try {
    const std::string method = "probe";
    // The probe waits at most 200 ms; a timeout ends in the catch below like any other failure and
    // yields unknown.
    auto call = ui::MethodChannel(channelName, messenger_).invokeMethod(method).timeout(std::chrono::milliseconds(200));
    json r = co_await call;
    co_return startBlockerFromProbeResult(r);
  } catch (...) {
    co_return RecordingStartBlocker::unknown;
  }
}

// Does nothing if the new owner already holds audio. The isPlaying and isRecording checks are
// needed because the owners offer only a toggle here, which could start audio that is already
// paused.
Future<void> AudioCoordinator::pauseCurrentOwner(const void* newOwner) {
  ActiveAudio current = state();
  if (current.owner == newOwner) co_return;
  if (current.type == ActiveAudioType::playback && playbackOwner_ && playbackOwner_->isPlaying()) {
    auto awaited47 = playbackOwner_->togglePlayback();
    co_await awaited47;
  } else if (current.type == ActiveAudioType::recording && recordingOwner_ && recordingOwner_->isRecording()) {
    std::optional<std::string> source = std::string("audio_coordinator_automatic");
    auto pause = recordingOwner_->togglePauseRecording(source);
    co_await pause;
  }
}

Future<void> AudioCoordinator::startRecording(RecordingAudioOwner* controller) {
  // Pausing must come first, as it still reads the old state and the old owner pointers. If it
  // throws, ownership stays as it was.
  auto awaited48 = pauseCurrentOwner(controller);
  co_await awaited48;
  recordingOwner_ = controller;
  playbackOwner_ = nullptr;
  setState(ActiveAudio{ActiveAudioType::recording, controller});
}

Future<void> AudioCoordinator::startPlayback(PlaybackAudioOwner* controller) {
  auto awaited49 = pauseCurrentOwner(controller);
  co_await awaited49;
  playbackOwner_ = controller;
  recordingOwner_ = nullptr;
  setState(ActiveAudio{ActiveAudioType::playback, controller});
}

void AudioCoordinator::stopRecording() {
  // Leaves playback alone: a late stop from a recorder must not clear the state once a player has
  // taken over.
  if (state().type != ActiveAudioType::recording) return;
  recordingOwner_ = nullptr;
  setState(ActiveAudio{});
}

void AudioCoordinator::clearIfController(const void* controller) {
  // Only the current owner can clear the state, so a controller that has already been replaced
  // does not remove its successor. A null controller is refused, as it could match a state without
  // an owner.
  if (state().owner != controller || controller == nullptr) return;
  recordingOwner_ = nullptr;
  playbackOwner_ = nullptr;
  setState(ActiveAudio{});
}

const Provider<std::shared_ptr<BackgroundTaskService>> backgroundTaskServiceProvider(
    [](Ref&) { return std::make_shared<BackgroundTaskService>(); }, {.name = "backgroundTaskServiceProvider"});
const Provider<std::shared_ptr<CallStateProbeService>> callStateProbeServiceProvider(
    [](Ref&) { return std::make_shared<CallStateProbeService>(); }, {.name = "callStateProbeServiceProvider"});
const NotifierProvider<AudioCoordinator> audioCoordinatorProvider({.name = "audioCoordinatorProvider"});

}  // namespace tess::app::recording

#include "tess/app/features/recording/recording_controller.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/app_lifecycle_observer.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/events/validation_events.hpp"
#include "tess/app/core/utils/retry_options.hpp"
#include "tess/app/features/recording/audio_recording_config.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr Duration kStepTimeout = 12s;
constexpr Duration kSegmentStartTimeout = 6s;
constexpr Duration kAutoSaveWait = 10s;
constexpr Duration kEmptyFileGrace = 150ms;

std::int64_t fileBytes(const std::string& path) {
  std::error_code ec;
  auto s = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(s);
}
bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}
microseconds asMicros(Duration d) { return duration_cast<microseconds>(d); }
int wholeSeconds(Duration d) { return static_cast<int>(duration_cast<seconds>(d).count()); }
std::string textOf(std::exception_ptr e) { return errorText(e); }
double roundTo(double v, int decimals) { return std::stod(fmt::format("{:.{}f}", v, decimals)); }

}  // namespace

struct RecordingController::Deps {
  RecordingEventLogger logEvent;
  std::shared_ptr<RecordingSessionService> sessions;
  std::shared_ptr<AudioMergerService> merger;
  std::shared_ptr<BackgroundTaskService> backgroundTasks;
  std::shared_ptr<CallStateProbeService> probe;
  AudioCoordinator* coordinator = nullptr;
  AudioRecorderFactory recorderFactory;
  std::shared_ptr<RecordingNoteCreator> notes;
  std::shared_ptr<SavedRecordingsPort> saved;
  std::shared_ptr<LiveActivityService> liveActivity;
  std::shared_ptr<RecordingWidgetService> widget;
  std::shared_ptr<RecordingNotificationService> notifications;
  std::shared_ptr<WakeLock> wakeLock;
  std::shared_ptr<RecordingFeedback> feedback;
  std::shared_ptr<LiveTranscriptToggle> liveTranscript;
  std::shared_ptr<RecordingConsent> consent;
  RecordingFlagsReader flags;
  std::function<std::string()> outputLanguage;
  std::function<std::unique_ptr<AppLocalizations>()> messages;
  fs::path directory;
};

std::function<void()>& RecordingController::openRecordingScreen() {
  static std::function<void()> open;
  return open;
}

RecordingController::RecordingController() { clearRecentAmplitudes(); }
RecordingController::~RecordingController() = default;

std::shared_ptr<RecordingController> RecordingController::self() {
  return std::static_pointer_cast<RecordingController>(shared_from_this());
}

Future<RecordingState> RecordingController::build() {
  Ref& r = ref();
  auto d = std::make_shared<Deps>();
  d->logEvent = r.read(recordingEventLoggerProvider);
  d->sessions = r.read(recordingSessionServiceProvider);
  d->merger = r.read(audioMergerServiceProvider);
  d->backgroundTasks = r.read(backgroundTaskServiceProvider);
  d->probe = r.read(callStateProbeServiceProvider);
  d->coordinator = &r.read(audioCoordinatorProvider.notifier());
  d->recorderFactory = r.read(audioRecorderFactoryProvider);
  d->notes = r.read(recordingNoteCreatorProvider);
  d->saved = r.read(savedRecordingsPortProvider);
  d->liveActivity = r.read(liveActivityServiceProvider);
  d->widget = r.read(recordingWidgetServiceProvider);
  d->notifications = r.read(recordingNotificationServiceProvider);
  d->wakeLock = r.read(wakeLockProvider);
  d->feedback = r.read(recordingFeedbackProvider);
  d->liveTranscript = r.read(liveTranscriptToggleProvider);
  d->consent = r.read(recordingConsentProvider);
  d->flags = r.read(recordingFlagsProvider);
  d->outputLanguage = r.read(recordingOutputLanguageProvider);
  d->messages = r.read(recordingMessagesProvider);
  d->directory = r.read(recordingDirectoryProvider);
  deps_ = d;

  std::weak_ptr<RecordingController> weak = self();
  if (d->liveActivity) {
    liveActivitySubscription_ = d->liveActivity->activeChanges().listen([weak](bool) {
      if (auto c = weak.lock(); c && c->mounted()) c->syncBackgroundPresence();
    });
  }
  r.onDispose([weak] {
    if (auto c = weak.lock()) c->disposeResources();
  });
  lifecycleObserver_ = std::make_unique<AppLifecycleObserver>(AppLifecycleObserver::Callbacks{
      .onResumed = [weak] { if (auto c = weak.lock(); c && c->mounted()) c->handleForeground(); },
      .onPaused = [weak] { if (auto c = weak.lock(); c && c->mounted()) c->handleBackground(); },
  });
  lifecycleObserver_->attach();
  userId_ = r.watch(recordingUserIdProvider);

  // A fresh controller records nothing: the widget may still show the recording of a process that
  // was killed, with its clock running.
  d->widget->updateWidgetData(RecordingStatus::stopped, 0).ignore();

  RecordingState initial;
  initial.maxRecordingDuration = d->flags().maxRecordingDuration;
  try {
    initial.outputLanguageCode = d->outputLanguage();
  } catch (...) {
  }
  return Future<RecordingState>::value(initial);
}

void RecordingController::disposeResources() {
  liveActivitySubscription_.cancel().ignore();
  recorderSubscription_.cancel().ignore();
  for (auto* t : {&amplitudeTimer_, &durationTimer_, &autoSaveTimer_, &notificationTimer_})
    if (*t) t->value().cancel(), t->reset();
  if (recorder_) recorder_->dispose().ignore();
  recorder_.reset();
  lifecycleObserver_.reset();
  if (deps_ && deps_->coordinator) deps_->coordinator->clearIfController(static_cast<RecordingAudioOwner*>(this));
  // A running recording is not stopped: its segments stay on disk for the recovery.
  startTime_.reset();
  pauseStart_.reset();
  pausedTotal_ = Duration::zero();
  starting_ = stopping_ = togglingPause_ = internalRecorderOperation_ = false;
  awaitingAutoResume_ = limitHandled_ = limitPausePending_ = false;
  ongoingNotificationShown_ = false;
  currentSession_.reset();
  nextSegmentIndex_ = 0;
  clearRecentAmplitudes();
}

std::optional<RecordingState> RecordingController::currentState() const {
  if (!mounted()) return std::nullopt;
  const auto& s = state();
  if (const auto* v = s.valueOrNull()) return *v;
  return std::nullopt;
}

bool RecordingController::isRecording() const {
  auto s = currentState();
  return s && s->status == RecordingStatus::recording;
}
bool RecordingController::isRecordingPaused() const {
  auto s = currentState();
  return s && s->status == RecordingStatus::paused;
}

Clock::WallTime RecordingController::now() const { return Clock::current().nowUtc(); }

Duration RecordingController::elapsedNow() const {
  if (!startTime_) return Duration::zero();
  return duration_cast<Duration>(now() - (*startTime_ + duration_cast<Clock::WallTime::duration>(pausedTotal_)));
}

std::string RecordingController::documentsPath() const { return deps_->directory.string(); }

void RecordingController::log(const LoggingEvent& event) {
  if (deps_ && deps_->logEvent) deps_->logEvent(event);
}

std::unique_ptr<AppLocalizations> RecordingController::messages() const { return deps_->messages(); }

void RecordingController::updateState(std::optional<RecordingStatus> status, std::optional<Duration> elapsed,
                                      std::optional<Duration> maxDuration, std::optional<std::string> outputLanguageCode,
                                      std::optional<std::string> recordedPath, std::optional<double> amplitude) {
  auto cur = currentState();
  if (!cur) return;
  if (status && *status != cur->status) {
    if (*status == RecordingStatus::recording)
      startDurationTimer();
    else
      stopDurationTimer();
  }
  RecordingState next = *cur;
  if (status) next.status = *status;
  if (elapsed) next.elapsedTime = *elapsed;
  if (maxDuration) next.maxRecordingDuration = *maxDuration;
  if (outputLanguageCode) next.outputLanguageCode = outputLanguageCode;
  if (recordedPath) next.recordedPath = recordedPath;
  if (amplitude) next.currentAmplitude = *amplitude;
  setState(AsyncValue<RecordingState>::data(next));
}

void RecordingController::publishError(const std::string& prefix, std::exception_ptr error) {
  if (!mounted()) return;
  auto v = AsyncValue<RecordingState>::error(std::make_exception_ptr(std::runtime_error(prefix + textOf(error))));
  setState(v.copyWithPrevious(state()));
}

// ---- clock and limit ----

bool RecordingController::shouldHandleDurationLimit(bool limitHandled, Duration elapsed, Duration maximum) {
  return !limitHandled && elapsed >= maximum;
}

void RecordingController::startDurationTimer() {
  stopDurationTimer();
  std::weak_ptr<RecordingController> weak = self();
  durationTimer_ = Timer::periodic(1s, [weak](Timer&) {
    if (auto c = weak.lock(); c && c->mounted()) c->onDurationTick();
  });
}

void RecordingController::stopDurationTimer() {
  if (durationTimer_) durationTimer_->cancel();
  durationTimer_.reset();
}

void RecordingController::onDurationTick() {
  if (!startTime_) return;
  Duration elapsed = elapsedNow();
  updateState(std::nullopt, elapsed);
  auto cur = currentState();
  if (!cur || !shouldHandleDurationLimit(limitHandled_, elapsed, cur->maxRecordingDuration)) return;
  limitHandled_ = true;
  stopDurationTimer();
  // The pause must happen even when a toggle is running now: it is retried when that toggle ends.
  if (togglingPause_)
    limitPausePending_ = true;
  else
    togglePauseRecording(std::nullopt).ignore();
  log(ValidationEvents::recordingDurationLimitHit(wholeSeconds(cur->maxRecordingDuration), wholeSeconds(elapsed)));
  deps_->feedback->showWarning(messages()->warning_recording_max_duration_reached(formatDurationPadded(cur->maxRecordingDuration)));
}

// ---- presence ----

void RecordingController::enableWakelock() {
  if (deps_->flags().enableWakelock) deps_->wakeLock->enable();
}
void RecordingController::disableWakelock() { deps_->wakeLock->disable(); }

bool RecordingController::wantsBackgroundNotification() const {
  auto s = currentState();
  return inBackground_ && s && s->status == RecordingStatus::recording && !(deps_->liveActivity && deps_->liveActivity->isActive());
}

void RecordingController::syncBackgroundPresence() {
  if (!deps_) return;
  if (!wantsBackgroundNotification())
    stopBackgroundNotification();
  else if (!ongoingNotificationShown_)
    startBackgroundNotification();
}

void RecordingController::startBackgroundNotification() {
  ongoingNotificationShown_ = true;
  int generation = notificationGeneration_;
  std::weak_ptr<RecordingController> weak = self();
  Timer::run(300ms, [weak, generation] {
    auto c = weak.lock();
    if (!c || !c->mounted() || c->notificationGeneration_ != generation) return;
    if (!c->wantsBackgroundNotification()) {
      c->stopBackgroundNotification();
      return;
    }
    c->showOngoingNotification(true);
    c->scheduleNotificationUpdates(1s, 10);
  });
}

void RecordingController::scheduleNotificationUpdates(Duration interval, std::optional<int> switchCount) {
  if (notificationTimer_) notificationTimer_->cancel();
  std::weak_ptr<RecordingController> weak = self();
  notificationTimer_ = Timer::periodic(interval, [weak, switchCount](Timer& t) {
    auto c = weak.lock();
    if (!c || !c->mounted()) return;
    if (!c->wantsBackgroundNotification()) {
      c->stopBackgroundNotification();
      return;
    }
    c->showOngoingNotification(false);
    if (switchCount && t.tick() >= *switchCount) c->scheduleNotificationUpdates(30s, std::nullopt);
  });
}

void RecordingController::showOngoingNotification(bool alert) {
  auto s = currentState();
  Duration elapsed = s ? s->elapsedTime : Duration::zero();
  std::weak_ptr<RecordingController> weak = self();
  deps_->notifications->showOngoingRecordingNotification(elapsed, alert)
      .catchError([weak](std::exception_ptr e, const StackTrace& st) {
        recordError(e, st, "Failed to show ongoing recording notification");
        if (auto c = weak.lock(); c && c->mounted()) c->stopBackgroundNotification();
      })
      .ignore();
}

void RecordingController::stopBackgroundNotification() {
  if (notificationTimer_) notificationTimer_->cancel();
  notificationTimer_.reset();
  if (ongoingNotificationShown_) {
    ongoingNotificationShown_ = false;
    ++notificationGeneration_;
    deps_->notifications->cancelOngoingRecordingNotification().ignore();
  }
}

void RecordingController::sendRecordingPausedNotification() {
  if (!inBackground_ || stopping_) return;
  auto s = currentState();
  log(RecordingEvents::recordingPausedNotificationSent(asMicros(s ? s->elapsedTime : Duration::zero())));
  deps_->notifications->showRecordingPausedNotification().ignore();
}

void RecordingController::cancelRecordingPausedNotification() {
  deps_->notifications->cancelRecordingPausedNotification().ignore();
}

void RecordingController::writeWidget(RecordingStatus status, Duration elapsed) {
  deps_->widget->updateWidgetData(status, wholeSeconds(elapsed)).ignore();
}

void RecordingController::handleBackground() {
  inBackground_ = true;
  if (!deps_->flags().backgroundAutoSave) stopAutoSaveTimer();
  auto s = currentState();
  if (s && s->status == RecordingStatus::recording)
    startBackgroundAmplitudeMonitoring();
  else if (s && s->status == RecordingStatus::paused)
    sendRecordingPausedNotification();
  syncBackgroundPresence();
}

void RecordingController::handleForeground() {
  inBackground_ = false;
  syncBackgroundPresence();
  auto s = currentState();
  if (s && s->status == RecordingStatus::recording) {
    startAmplitudeMonitoring();
    enableWakelock();
    if (isSegmentedRecordingEnabled() && currentSession_) startAutoSaveTimer();
  }
}

// ---- recorder ----

Future<void> RecordingController::ensureInitialized() {
  if (recorder_) return Future<void>::value();
  recorder_ = deps_->recorderFactory();
  std::weak_ptr<RecordingController> weak = self();
  recorderSubscription_ = recorder_->onStateChanged().listen([weak](RecorderState s) {
    if (auto c = weak.lock(); c && c->mounted()) c->onRecorderState(s);
  });
  return Future<void>::value();
}

Future<void> RecordingController::disposeRecorder() {
  auto sub = recorderSubscription_;
  recorderSubscription_ = {};
  auto rec = std::move(recorder_);
  recorder_.reset();
  try {
    auto awaited50 = sub.cancel();
    co_await awaited50;
  } catch (...) {
  }
  if (rec) {
    try {
      auto awaited51 = rec->dispose();
      co_await awaited51;
    } catch (...) {
    }
  }
}

Future<bool> RecordingController::startRecorderWithRecovery(std::string path) {
  auto keep = self();
  std::exception_ptr failure;
  try {
    auto awaited52 = recorder_->start(AudioRecordingConfig::recordConfig(), path);
    co_await awaited52;
    co_return false;
  } catch (const ui::PlatformException&) {
    failure = std::current_exception();
  }
  auto awaited53 = deps_->probe->probe();
  lastStartBlocker_ = co_await awaited53;
  try {
    std::rethrow_exception(failure);
  } catch (const ui::PlatformException& e) {
    if (!isSessionActivationFailure(e)) throw;
  }
  if (recorder_) {
    try {
      auto awaited54 = recorder_->deactivateSession();
      co_await awaited54;
    } catch (...) {
    }
  }
  auto awaited55 = disposeRecorder();
  co_await awaited55;
  auto awaited56 = ensureInitialized();
  co_await awaited56;
  auto awaited57 = Future<void>::delayed(250ms);
  co_await awaited57;
  RetryOptions retry{.maxAttempts = 2, .firstDelay = 600ms, .factor = 2.0, .maxDelay = 3s};
  std::weak_ptr<RecordingController> weak = keep;
  auto retrying = retry.retry<void>(
      [weak, path]() -> Future<void> {
        auto c = weak.lock();
        if (!c || !c->recorder_) return Future<void>::error(std::make_exception_ptr(std::runtime_error("recorder released")));
        return c->recorder_->start(AudioRecordingConfig::recordConfig(), path);
      },
      isSessionActivationError);
  co_await retrying;
  co_return true;
}

bool RecordingController::reopenActiveSessionIfAny(const std::string& source) {
  auto s = currentState();
  if (!s || !s->isSessionLive()) return false;
  log(RecordingEvents::recordingStartReopenExisting(source, recordingStatusName(s->status), asMicros(s->elapsedTime)));
  if (openRecordingScreen()) openRecordingScreen()();
  return true;
}

Future<bool> RecordingController::startRecording(std::string source, bool isMeetingRecording,
                                                 std::optional<std::string> noteTitle) {
  auto keep = self();
  if (starting_) {
    log(RecordingEvents::recordingStartSkip(source));
    co_return false;
  }
  if (reopenActiveSessionIfAny(source)) co_return false;
  if (!userId_) throw std::runtime_error("User ID is not set");
  starting_ = true;
  lastStartBlocker_ = RecordingStartBlocker::unknown;
  pendingNoteTitle_ = std::move(noteTitle);
  pendingIsMeeting_ = isMeetingRecording;
  pendingFolderId_ = deps_->notes->currentFolderId();
  deps_->saved->invalidateInterruptedRecordings();

  std::exception_ptr failure;
  try {
    auto awaited58 = cleanupRecordingState().timeout(kStepTimeout);
    co_await awaited58;
    updateState(std::nullopt, std::nullopt, deps_->flags().maxRecordingDuration);
    auto awaited59 = ensureInitialized().timeout(kStepTimeout);
    co_await awaited59;
    bool segmented = isSegmentedRecordingEnabled();
    std::string path;
    if (segmented) {
      auto cur = currentState();
      auto awaited60 = deps_->sessions->createSession(cur ? cur->outputLanguageCode : std::nullopt);
      currentSession_ = co_await awaited60;
      nextSegmentIndex_ = 0;
      path = generateSegmentPath(0);
      nextSegmentIndex_ = 1;
    } else {
      path = AudioRecordingConfig::generateAudioFilePath(deps_->directory);
    }
    auto awaited61 = startRecorderWithRecovery(path).timeout(kStepTimeout);
    bool neededRecovery = co_await awaited61;
    auto awaited62 = deps_->coordinator->startRecording(this);
    co_await awaited62;
    enableWakelock();
    startTime_ = now();
    limitHandled_ = false;
    limitPausePending_ = false;
    startAmplitudeMonitoring();
    startDurationTimer();
    if (segmented) startAutoSaveTimer();
    updateState(RecordingStatus::recording, Duration::zero(), std::nullopt, std::nullopt, path);
    writeWidget(RecordingStatus::recording, Duration::zero());
    deps_->liveActivity->startLiveActivity().ignore();
    std::optional<std::string> sid;
    if (currentSession_) sid = currentSession_->sessionId;
    log(RecordingEvents::recordingStart(segmented, source, neededRecovery, sid));
    starting_ = false;
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (currentSession_) {
    auto stored = deps_->sessions->getSession(currentSession_->sessionId);
    if (stored && !stored->hasRecoverableSegments()) {
      auto awaited63 = deps_->sessions->deleteSession(currentSession_->sessionId, false);
      co_await awaited63;
    }
  }
  std::string reason;
  bool sessionActivation = false;
  try {
    std::rethrow_exception(failure);
  } catch (const TimeoutException&) {
    reason = "start_timeout";
  } catch (const ui::PlatformException& e) {
    sessionActivation = isSessionActivationFailure(e);
    reason = sessionActivation ? "session_activation_failed" : textOf(failure);
  } catch (...) {
    reason = textOf(failure);
  }
  log(RecordingEvents::recordingStartFail(reason, source, sessionActivation, lastStartBlocker_));
  try {
    auto awaited64 = cleanupRecordingState().timeout(kStepTimeout);
    co_await awaited64;
  } catch (...) {
  }
  publishError("Failed to start recording: ", failure);
  starting_ = false;
  std::rethrow_exception(failure);
}

void RecordingController::onRecorderState(RecorderState reported) {
  if (reported == RecorderState::record && awaitingAutoResume_) {
    handleInterruptionAutoResume();
    return;
  }
  if (reported == RecorderState::record && singleFileInterruptedAt_) {
    pausedTotal_ += duration_cast<Duration>(now() - *singleFileInterruptedAt_);
    singleFileInterruptedAt_.reset();
  }
  auto before = currentState();
  bool wasRecording = before && before->status == RecordingStatus::recording;
  RecordingStatus mapped = reported == RecorderState::record  ? RecordingStatus::recording
                           : reported == RecorderState::pause ? RecordingStatus::paused
                                                              : RecordingStatus::stopped;
  updateState(mapped);
  syncBackgroundPresence();
  if (reported != RecorderState::record)
    stopAmplitudeMonitoring();
  else if (inBackground_)
    startBackgroundAmplitudeMonitoring();
  else
    startAmplitudeMonitoring();
  if (wasRecording && reported != RecorderState::record && !stopping_ && !internalRecorderOperation_) {
    handleInterruption().ignore();
  }
}

Future<void> RecordingController::handleInterruption() {
  auto keep = self();
  auto d = deps_;
  Duration elapsed = elapsedNow();
  if (isSegmentedRecordingEnabled() && currentSession_) {
    stopAutoSaveTimer();
    updateState(RecordingStatus::paused);
    pauseStart_ = now();
    awaitingAutoResume_ = true;
    auto awaited65 = d->sessions->updateDuration(currentSession_->sessionId, elapsed);
    co_await awaited65;
    writeWidget(RecordingStatus::paused, elapsed);
    d->liveActivity->updateLiveActivity(wholeSeconds(elapsed), "paused").ignore();
  }
  // In single-file mode the recorder pauses the same file: the time of the interruption is
  // counted as a pause too, so the elapsed time (and the duration sent with the note) stays the
  // recorded time.
  if (!(isSegmentedRecordingEnabled() && currentSession_)) singleFileInterruptedAt_ = now();
  if (!mounted()) co_return;
  log(RecordingEvents::recordingInterruptedEvent(currentSession_ ? currentSession_->sessionId : "non-segmented", asMicros(elapsed),
                                                 nextSegmentIndex_, inBackground_));
  if (d->flags().interruptionAlerts) {
    if (inBackground_)
      d->notifications->showRecordingInterruptedNotification().ignore();
    else
      d->feedback->showWarning(messages()->recording_interruptedByOtherApp());
  }
}

void RecordingController::handleInterruptionAutoResume() {
  awaitingAutoResume_ = false;
  Duration pauseLength = Duration::zero();
  if (pauseStart_) {
    pauseLength = duration_cast<Duration>(now() - *pauseStart_);
    pausedTotal_ += pauseLength;
  }
  Duration elapsed = elapsedNow();
  updateState(RecordingStatus::recording, elapsed);
  if (inBackground_)
    startBackgroundAmplitudeMonitoring();
  else
    startAmplitudeMonitoring();
  cancelRecordingPausedNotification();
  syncBackgroundPresence();
  if (isSegmentedRecordingEnabled() && currentSession_ && (!inBackground_ || isBackgroundAutoSaveEnabled())) startAutoSaveTimer();
  enableWakelock();
  writeWidget(RecordingStatus::recording, elapsed);
  deps_->liveActivity->updateLiveActivity(wholeSeconds(elapsed), "recording").ignore();
  log(RecordingEvents::recordingAutoResumedEvent(currentSession_ ? currentSession_->sessionId : "non-segmented", asMicros(elapsed),
                                                 asMicros(pauseLength), inBackground_));
  // The pause has been counted: a later resume must not count it again.
  pauseStart_.reset();
  if (deps_->flags().interruptionAlerts) {
    if (inBackground_)
      deps_->notifications->showRecordingAutoResumedNotification().ignore();
    else
      deps_->feedback->showSuccess(messages()->recording_auto_resumed_snackbar());
  }
}

Future<void> RecordingController::togglePauseRecording(std::optional<std::string> pauseSource) {
  auto keep = self();
  auto cur0 = currentState();
  if (cur0 && cur0->status == RecordingStatus::stopped) co_return;
  if (togglingPause_) {
    log(RecordingEvents::recordingPauseSkip(pauseSource));
    co_return;
  }
  togglingPause_ = true;
  try {
    auto awaited66 = awaitAutoSave();
    co_await awaited66;
    auto awaited67 = ensureInitialized();
    co_await awaited67;
    auto cur = currentState();
    if (cur && cur->status == RecordingStatus::paused) {
      awaitingAutoResume_ = false;
      if (cur->elapsedTime >= cur->maxRecordingDuration) {
        deps_->feedback->showWarning(messages()->warning_recording_max_duration_reached(formatDurationPadded(cur->maxRecordingDuration)));
      } else {
        auto awaited68 = deps_->coordinator->startRecording(this);
        co_await awaited68;
        auto t = now();
        if (isSegmentedRecordingEnabled() && currentSession_) {
          auto pausedCheck = recorder_->isPaused();
          if (co_await pausedCheck) {
            auto awaited69 = recorder_->resume();
            co_await awaited69;
          }
          else {
            auto awaited70 = startNewSegment();
            co_await awaited70;
          }
        } else {
          auto awaited71 = recorder_->resume();
          co_await awaited71;
        }
        enableWakelock();
        if (pauseStart_) pausedTotal_ += duration_cast<Duration>(t - *pauseStart_);
        if (singleFileInterruptedAt_) pausedTotal_ += duration_cast<Duration>(t - *singleFileInterruptedAt_);
        pauseStart_.reset();
        singleFileInterruptedAt_.reset();
        Duration elapsed = elapsedNow();
        updateState(RecordingStatus::recording, elapsed);
        writeWidget(RecordingStatus::recording, elapsed);
        deps_->liveActivity->updateLiveActivity(wholeSeconds(elapsed), "recording").ignore();
        cancelRecordingPausedNotification();
        syncBackgroundPresence();
        if (isSegmentedRecordingEnabled() && currentSession_) startAutoSaveTimer();
        startAmplitudeMonitoring();
        log(RecordingEvents::recordingResume(pauseSource));
      }
    } else if (cur) {
      internalRecorderOperation_ = true;
      stopAutoSaveTimer();
      sendRecordingPausedNotification();
      Duration elapsed = elapsedNow();
      if (isSegmentedRecordingEnabled() && currentSession_) {
        auto awaited72 = finalizeCurrentSegment(elapsed);
        std::int64_t bytes = co_await awaited72;
        if (currentSession_)
          log(RecordingEvents::recordingSegmentSavedEvent(currentSession_->sessionId, nextSegmentIndex_ - 1, bytes, asMicros(elapsed)));
      } else {
        auto awaited73 = recorder_->pause();
        co_await awaited73;
      }
      disableWakelock();
      pauseStart_ = now();
      updateState(RecordingStatus::paused, elapsed);
      stopAmplitudeMonitoring();
      writeWidget(RecordingStatus::paused, elapsed);
      deps_->liveActivity->updateLiveActivity(wholeSeconds(elapsed), "paused").ignore();
      syncBackgroundPresence();
      log(RecordingEvents::recordingPause(asMicros(elapsed), pauseSource));
    }
  } catch (...) {
    publishError("Failed to toggle pause recording: ", std::current_exception());
  }
  internalRecorderOperation_ = false;
  togglingPause_ = false;
  if (limitPausePending_) {
    limitPausePending_ = false;
    if (isRecording()) {
      auto awaited74 = togglePauseRecording(std::nullopt);
      co_await awaited74;
    }
  }
}

Future<bool> RecordingController::adoptPausedSession(RecordingSession session, std::vector<std::string> segmentPaths) {
  auto keep = self();
  auto cur = currentState();
  if (starting_ || stopping_ || togglingPause_ || (cur && cur->isSessionLive()) || segmentPaths.empty()) co_return false;
  auto awaited75 = cleanupRecordingState();
  co_await awaited75;
  auto awaited76 = ensureInitialized();
  co_await awaited76;
  session.segmentPaths = segmentPaths;
  currentSession_ = session;
  nextSegmentIndex_ = static_cast<int>(segmentPaths.size());
  Duration duration = session.totalDuration.value_or(Duration::zero());
  startTime_ = now() - duration_cast<Clock::WallTime::duration>(duration);
  pauseStart_ = now();
  pausedTotal_ = Duration::zero();
  awaitingAutoResume_ = false;
  limitHandled_ = false;
  updateState(RecordingStatus::paused, duration, std::nullopt, session.outputLanguageCode, segmentPaths.back());
  writeWidget(RecordingStatus::paused, duration);
  log(RecordingEvents::recordingInterruptedContinued(session.sessionId, session.segmentCount(),
                                                      duration_cast<milliseconds>(duration).count()));
  co_return true;
}

void RecordingController::updateRecordingOutputLanguage(std::string code) {
  auto cur = currentState();
  if (!cur) return;
  RecordingState next = *cur;
  next.outputLanguageCode = std::move(code);
  setState(AsyncValue<RecordingState>::data(next));
}

Future<void> RecordingController::cleanupRecordingState() {
  auto keep = self();
  stopAutoSaveTimer();
  stopAmplitudeMonitoring();
  clearRecentAmplitudes();
  stopDurationTimer();
  limitHandled_ = false;
  limitPausePending_ = false;
  awaitingAutoResume_ = false;
  stopBackgroundNotification();
  cancelRecordingPausedNotification();
  startTime_.reset();
  pauseStart_.reset();
  singleFileInterruptedAt_.reset();
  pausedTotal_ = Duration::zero();
  currentSession_.reset();
  nextSegmentIndex_ = 0;
  lastSavedSegmentSize_.reset();
  auto awaited77 = disposeRecorder();
  co_await awaited77;
  try {
    auto awaited78 = deps_->liveTranscript->stopForRecordingEnd();
    co_await awaited78;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "RecordingController.cleanup live transcript");
  }
  disableWakelock();
  std::optional<std::string> language;
  try {
    language = deps_->outputLanguage();
  } catch (...) {
  }
  updateState(RecordingStatus::stopped, Duration::zero(), std::nullopt, language, std::nullopt, 0.0);
}

// ---- segments and autosave ----

bool RecordingController::isSegmentedRecordingEnabled() { return deps_->flags().segmentedRecording; }
bool RecordingController::isBackgroundAutoSaveEnabled() { return deps_->flags().backgroundAutoSave; }
int RecordingController::autoSaveIntervalMinutes() {
  // A zero or negative interval would make a timer without period: one minute at least.
  return static_cast<int>(std::max<std::int64_t>(1, deps_->flags().autoSaveIntervalMinutes));
}

std::string RecordingController::generateSegmentPath(int index) const {
  std::string id = currentSession_ ? currentSession_->sessionId : "unknown";
  return documentsPath() + "/session_" + id + "_segment_" + std::to_string(index) + ".m4a";
}

Future<void> RecordingController::startNewSegment() {
  std::string path = generateSegmentPath(nextSegmentIndex_);
  auto awaited79 = recorder_->start(AudioRecordingConfig::recordConfig(), path);
  co_await awaited79;
  nextSegmentIndex_ += 1;
}

Future<void> RecordingController::startNextSegment() {
  std::string path = generateSegmentPath(nextSegmentIndex_);
  nextSegmentIndex_ += 1;
  auto awaited80 = recorder_->start(AudioRecordingConfig::rotationRecordConfig(), path).timeout(kSegmentStartTimeout);
  co_await awaited80;
}

Future<std::optional<std::string>> RecordingController::stopCurrentSegment() {
  auto keep = self();
  auto awaited81 = recorder_->stop();
  auto path = co_await awaited81;
  if (path) co_return path;
  if (nextSegmentIndex_ > 0) {
    auto awaited82 = Future<void>::delayed(kEmptyFileGrace);
    co_await awaited82;
    std::string last = generateSegmentPath(nextSegmentIndex_ - 1);
    if (fileExists(last) && fileBytes(last) >= 1) co_return last;
  }
  co_return std::nullopt;
}

Future<std::int64_t> RecordingController::finalizeCurrentSegment(Duration elapsed) {
  auto awaited83 = stopCurrentSegment();
  auto path = co_await awaited83;
  if (!path) co_return 0;
  auto awaited84 = persistSegment(*path, elapsed);
  co_return co_await awaited84;
}

Future<std::int64_t> RecordingController::persistSegment(std::string path, Duration elapsed) {
  auto keep = self();
  if (!currentSession_) co_return 0;
  if (!fileExists(path) || fileBytes(path) == 0) {
    auto awaited85 = Future<void>::delayed(kEmptyFileGrace);
    co_await awaited85;
  }
  std::string id = currentSession_->sessionId;
  auto awaited86 = deps_->sessions->addSegment(id, path, elapsed);
  co_await awaited86;
  auto awaited87 = deps_->sessions->updateDuration(id, elapsed);
  co_await awaited87;
  co_return fileBytes(path);
}

void RecordingController::startAutoSaveTimer() {
  if (!isSegmentedRecordingEnabled() || !currentSession_) {
    stopAutoSaveTimer();
    return;
  }
  if (autoSaveTimer_ && autoSaveTimer_->isActive()) return;
  stopAutoSaveTimer();
  int minutes = autoSaveIntervalMinutes();
  std::weak_ptr<RecordingController> weak = self();
  autoSaveTimer_ = Timer::periodic(std::chrono::minutes(minutes), [weak, minutes](Timer&) {
    if (auto c = weak.lock(); c && c->mounted()) c->performAutoSave(minutes).ignore();
  });
}

void RecordingController::stopAutoSaveTimer() {
  if (autoSaveTimer_) autoSaveTimer_->cancel();
  autoSaveTimer_.reset();
}

Future<void> RecordingController::performAutoSave(int intervalMinutes) {
  auto keep = self();
  auto cur = currentState();
  if (autoSaveInFlight_ || (inBackground_ && !isBackgroundAutoSaveEnabled()) || stopping_ || !currentSession_ || !cur ||
      cur->status != RecordingStatus::recording)
    co_return;
  autoSaveInFlight_.emplace();
  internalRecorderOperation_ = true;
  int closingIndex = nextSegmentIndex_ - 1;
  Duration elapsed = cur->elapsedTime;
  bool restarted = true;
  try {
    auto report = [](std::exception_ptr e, const std::string& label) {
      recordError(e, StackTrace{}, "RecordingController._performAutoSave " + label);
    };
    std::optional<std::string> path;
    try {
      auto awaited88 = stopCurrentSegment();
      path = co_await awaited88;
    } catch (...) {
      report(std::current_exception(), "segment stop failed");
    }
    try {
      auto awaited89 = startNextSegment();
      co_await awaited89;
    } catch (...) {
      report(std::current_exception(), "segment restart failed");
      restarted = false;
    }
    std::optional<std::int64_t> size;
    if (path) {
      try {
        auto awaited90 = persistSegment(*path, elapsed);
        size = co_await awaited90;
      } catch (...) {
        report(std::current_exception(), "segment persist failed");
      }
    }
    if (path && size && currentSession_ && restarted) {
      std::int64_t s = *size;
      bool anomaly = lastSavedSegmentSize_ && *lastSavedSegmentSize_ > 0 && *lastSavedSegmentSize_ > 2 * s;
      if (closingIndex <= 0 || closingIndex % 4 == 0 || s <= 0 || anomaly)
        log(RecordingEvents::recordingPeriodicSaveEvent(currentSession_->sessionId, closingIndex, s, asMicros(elapsed), intervalMinutes));
      lastSavedSegmentSize_ = s;
    }
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "RecordingController._performAutoSave failed");
  }
  internalRecorderOperation_ = false;
  auto done = std::move(*autoSaveInFlight_);
  autoSaveInFlight_.reset();
  done.complete();
  if (!restarted) endRecordingAfterFailedRotation().ignore();
}

Future<void> RecordingController::awaitAutoSave() {
  if (!autoSaveInFlight_) co_return;
  try {
    auto awaited91 = autoSaveInFlight_->future().timeout(kAutoSaveWait);
    co_await awaited91;
  } catch (...) {
  }
}

Future<void> RecordingController::endRecordingAfterFailedRotation() {
  auto keep = self();
  if (stopping_ || !currentSession_) co_return;
  bool background = inBackground_;
  log(RecordingEvents::recordingSegmentRotationFailed(currentSession_->sessionId, nextSegmentIndex_ - 1, background));
  try {
    auto awaited92 = stopRecording(deps_->consent->hasStoredConsent(), true);
    co_await awaited92;
    if (background)
      deps_->notifications->showRecordingRotationFailedNotification().ignore();
    else
      deps_->feedback->showError(messages()->recording_rotation_failed_message());
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "RecordingController._endRecordingAfterFailedRotation");
    deps_->feedback->showError(messages()->general_error());
  }
}

std::vector<std::string> RecordingController::recoverSegmentsFromDisk(const std::string& sessionId) const {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(deps_->directory, ec)) return out;
  std::string prefix = "session_" + sessionId + "_segment_";
  std::vector<std::pair<long long, std::string>> found;
  for (const auto& entry : fs::directory_iterator(deps_->directory)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 4 || name.substr(name.size() - 4) != ".m4a") continue;
    std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    if (fileBytes(entry.path().string()) == 0) continue;
    found.emplace_back(std::stoll(number), entry.path().string());
  }
  std::sort(found.begin(), found.end());
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// ---- levels ----

void RecordingController::startAmplitudeMonitoring() {
  if (amplitudeTimer_) amplitudeTimer_->cancel();
  std::weak_ptr<RecordingController> weak = self();
  amplitudeTimer_ = Timer::periodic(150ms, [weak](Timer&) {
    if (auto c = weak.lock(); c && c->mounted()) c->readAmplitude(true);
  });
}

void RecordingController::startBackgroundAmplitudeMonitoring() {
  if (amplitudeTimer_) amplitudeTimer_->cancel();
  std::weak_ptr<RecordingController> weak = self();
  amplitudeTimer_ = Timer::periodic(1s, [weak](Timer&) {
    if (auto c = weak.lock(); c && c->mounted()) c->readAmplitude(false);
  });
}

void RecordingController::stopAmplitudeMonitoring() {
  if (amplitudeTimer_) amplitudeTimer_->cancel();
  amplitudeTimer_.reset();
  auto cur = currentState();
  if (cur && cur->currentAmplitude != 0) updateState(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0);
}

void RecordingController::readAmplitude(bool publish) {
  if (!recorder_) return;
  std::weak_ptr<RecordingController> weak = self();
  recorder_->getAmplitude()
      .then([weak, publish](const Amplitude& a) {
        auto c = weak.lock();
        if (!c || !c->mounted() || !c->amplitudeTimer_) return;
        double level = AudioRecordingConfig::normalizeAmplitude(a.current);
        c->saveRecentAmplitude(level);
        if (publish) c->updateState(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, level);
      })
      .catchError([](std::exception_ptr e, const StackTrace&) { devLog("Error getting amplitude: " + textOf(e), "Recording"); })
      .ignore();
}

void RecordingController::saveRecentAmplitude(double level) {
  recentAmplitudes_.push_back(level);
  while (static_cast<int>(recentAmplitudes_.size()) > recentAmplitudeCount) recentAmplitudes_.pop_front();
  amplitudeCount_ += 1;
  amplitudeSum_ += level;
  amplitudeSquareSum_ += level * level;
  minAmplitude_ = minAmplitude_ ? std::min(*minAmplitude_, level) : level;
  maxAmplitude_ = maxAmplitude_ ? std::max(*maxAmplitude_, level) : level;
  if (level < silenceThreshold) silentCount_ += 1;
  checkLiveSilence(level);
}

void RecordingController::checkLiveSilence(double level) {
  if (noAudioWarningIssued_ || audioDetected_) return;
  if (level >= silenceThreshold) {
    audioDetected_ = true;
    return;
  }
  if (!isRecording()) {
    silenceStart_.reset();
    return;
  }
  if (!silenceStart_) silenceStart_ = now();
  if (now() - *silenceStart_ > microseconds(4999999)) {
    noAudioWarningIssued_ = true;
    if (deps_->flags().silentRecordingWarning) {
      deps_->feedback->warningHaptic();
      deps_->feedback->showWarning(messages()->recording_noAudioDetected_warning(), 8s);
    }
  }
}

void RecordingController::clearRecentAmplitudes() {
  recentAmplitudes_.assign(recentAmplitudeCount, 0.0);
  amplitudeCount_ = silentCount_ = 0;
  amplitudeSum_ = amplitudeSquareSum_ = 0;
  minAmplitude_.reset();
  maxAmplitude_.reset();
  silenceStart_.reset();
  noAudioWarningIssued_ = audioDetected_ = false;
}

void RecordingController::logAudioQualityMetrics(Duration elapsed) {
  if (amplitudeCount_ < 1 || !minAmplitude_ || !maxAmplitude_) return;
  double mean = amplitudeSum_ / amplitudeCount_;
  double variance = std::max(0.0, amplitudeSquareSum_ / amplitudeCount_ - mean * mean);
  double silence = static_cast<double>(silentCount_) / amplitudeCount_ * 100.0;
  log(RecordingEvents::recordingAudioQuality(asMicros(elapsed), roundTo(mean, 4), roundTo(*minAmplitude_, 4), roundTo(*maxAmplitude_, 4),
                                             roundTo(silence, 2), roundTo(variance, 6)));
}

// ---- stop, merge, trash ----

Future<std::string> RecordingController::mergeSegments(const RecordingSession& session) {
  // The output is named after the session, so that a merge cut off before its bookkeeping is
  // found again by the interrupted-session recovery.
  if (session.segmentPaths.size() == 1) {
    std::string target = AudioRecordingConfig::sessionOutputPath(deps_->directory, session.startedAt);
    std::error_code ec;
    fs::rename(session.segmentPaths[0], target, ec);
    co_return ec ? session.segmentPaths[0] : target;
  }
  auto merging = deps_->merger->mergeAudioFiles(session.segmentPaths, AudioRecordingConfig::sessionOutputPath(deps_->directory, session.startedAt));
  co_return co_await merging;
}

Future<std::string> RecordingController::mergeSegmentsWithProtection(RecordingSession toMerge, Duration elapsed) {
  auto keep = self();
  auto d = deps_;
  std::string sessionId = currentSession_ ? currentSession_->sessionId : toMerge.sessionId;
  bool begunHere = false;
  if (!d->backgroundTasks->hasActiveTask()) {
    auto awaited93 = d->backgroundTasks->beginBackgroundTask();
    co_await awaited93;
    begunHere = true;
  }
  Stopwatch watch;
  watch.start();
  log(RecordingEvents::recordingMergeStartedEvent(sessionId, toMerge.segmentCount(), true));
  std::exception_ptr failure;
  try {
    auto awaited94 = mergeSegments(toMerge);
    std::string merged = co_await awaited94;
    log(RecordingEvents::recordingMergeSucceededEvent(sessionId, toMerge.segmentCount(), watch.elapsedMilliseconds()));
    // The session is marked complete, then the merged file is listed, then the segments go; the
    // session itself goes once the stop has made its note. A kill at any point leaves the audio in
    // the session, or listed with a complete session that the next start offers until a note is
    // made from it, and never offered as both.
    if (fileExists(merged) && fileBytes(merged) > 0) {
      auto completing = d->sessions->markComplete(sessionId);
      co_await completing;
      try {
        auto saving = d->saved->saveRecording(merged, elapsed);
        co_await saving;
        savedAtMerge_ = merged;
      } catch (...) {
        devLog("saveRecording failed after the merge: " + textOf(std::current_exception()), "Recording");
      }
    }
    if (toMerge.segmentPaths.size() > 1) {
      for (const auto& p : toMerge.segmentPaths) {
        std::error_code ec;
        if (fs::exists(p, ec) && !fs::remove(p, ec) && ec)
          recordError(std::make_exception_ptr(std::runtime_error(ec.message())), StackTrace{}, "cleanup_segment_file_failed");
      }
    }
    if (savedAtMerge_) {
      sessionAwaitingNote_ = sessionId;
    } else {
      auto awaited95 = d->sessions->deleteSession(sessionId, false);
      co_await awaited95;
    }
    if (begunHere) {
      auto awaited96 = d->backgroundTasks->endBackgroundTask();
      co_await awaited96;
    }
    co_return merged;
  } catch (...) {
    failure = std::current_exception();
  }
  watch.stop();
  std::int64_t total = 0, valid = 0;
  for (const auto& p : toMerge.segmentPaths) {
    auto b = fileBytes(p);
    total += b;
    if (b >= 1) ++valid;
  }
  std::optional<std::string> code;
  try {
    std::rethrow_exception(failure);
  } catch (const ui::PlatformException& e) {
    if (auto c = nativeErrorCode(e)) code = std::to_string(*c);
  } catch (const AudioMergeInterruptedException& e) {
    if (e.nativeCode) code = std::to_string(*e.nativeCode);
  } catch (...) {
  }
  log(RecordingEvents::recordingMergeFailedEvent(sessionId, toMerge.segmentCount(), textOf(failure), true, asMicros(elapsed), valid, total, code));
  if (begunHere) {
    auto awaited97 = d->backgroundTasks->endBackgroundTask();
    co_await awaited97;
  }
  throw RecordingMergeFailedException(textOf(failure));
}

Future<std::optional<std::string>> RecordingController::stopRecording(bool createNote, bool force) {
  auto keep = self();
  if (stopping_) co_return std::nullopt;
  auto cur0 = currentState();
  if (!force && cur0 && cur0->status == RecordingStatus::stopped) co_return std::nullopt;
  // Marked before the wait, so that a second stop arriving meanwhile returns at once; an autosave
  // already running finishes first.
  stopping_ = true;
  auto awaited98 = awaitAutoSave();
  co_await awaited98;
  stopAutoSaveTimer();
  auto awaited99 = ensureInitialized();
  co_await awaited99;
  std::optional<std::string> noteId;
  bool begunHere = false;
  auto d = deps_;
  std::exception_ptr failure;
  try {
    if (!d->backgroundTasks->hasActiveTask()) {
      auto awaited100 = d->backgroundTasks->beginBackgroundTask();
      co_await awaited100;
      begunHere = true;
    }
    auto awaited101 = stopRecordingImpl(createNote, &noteId);
    co_await awaited101;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    bool passThrough = false;
    std::exception_ptr raised = failure;
    try {
      std::rethrow_exception(failure);
    } catch (const RecordingSaveFailedException&) {
      passThrough = true;
    } catch (const RecordingMergeFailedException& e) {
      d->saved->invalidateInterruptedRecordings();
      publishError("Failed to stop recording: ", std::make_exception_ptr(std::runtime_error(e.cause)));
      raised = std::make_exception_ptr(RecordingSaveFailedException("merge_failed: " + e.cause));
    } catch (const NoteCreationRefusedException&) {
      // A refusal of note creation (such as the note limit) after the file was saved: the
      // recording is safe in the saved recordings, so the refusal reaches the caller unchanged.
      passThrough = true;
    } catch (...) {
      log(RecordingEvents::recordingError(textOf(failure)));
      d->saved->invalidateInterruptedRecordings();
      publishError("Failed to stop recording: ", failure);
      raised = std::make_exception_ptr(RecordingSaveFailedException("unexpected_error: " + textOf(failure)));
    }
    (void)passThrough;
    if (begunHere) {
      auto awaited102 = d->backgroundTasks->endBackgroundTask();
      co_await awaited102;
    }
    auto dropping = dropSessionAwaitingNote();
    co_await dropping;
    try {
      auto awaited103 = cleanupRecordingState();
      co_await awaited103;
    } catch (...) {
    }
    stopping_ = false;
    std::rethrow_exception(raised);
  }
  if (begunHere && d->backgroundTasks->hasActiveTask()) {
    auto awaited104 = d->backgroundTasks->endBackgroundTask();
    co_await awaited104;
  }
  auto dropping = dropSessionAwaitingNote();
  co_await dropping;
  auto awaited105 = cleanupRecordingState();
  co_await awaited105;
  stopping_ = false;
  co_return noteId;
}

Future<void> RecordingController::dropSessionAwaitingNote() {
  auto keep = self();
  auto id = std::exchange(sessionAwaitingNote_, std::nullopt);
  if (!id) co_return;
  try {
    auto deleting = deps_->sessions->deleteSession(*id, false);
    co_await deleting;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "cleanup_session_failed");
  }
}

Future<void> RecordingController::stopRecordingImpl(bool createNote, std::optional<std::string>* noteOut) {
  auto keep = self();
  auto d = deps_;
  auto title = std::exchange(pendingNoteTitle_, std::nullopt);
  bool meeting = std::exchange(pendingIsMeeting_, false);
  d->coordinator->stopRecording();
  auto state = currentState();
  Duration elapsed = state ? state->elapsedTime : Duration::zero();
  if (state && state->status == RecordingStatus::recording) elapsed = std::max(elapsed, elapsedNow());
  if (state) logAudioQualityMetrics(elapsed);
  clearRecentAmplitudes();

  bool segmented = isSegmentedRecordingEnabled() && currentSession_.has_value();
  bool sessionFound = false;
  std::int64_t segmentCountAtStop = -1;
  if (currentSession_) {
    auto stored = d->sessions->getSession(currentSession_->sessionId);
    sessionFound = stored.has_value();
    segmentCountAtStop = stored ? stored->segmentCount() : -1;
  }
  std::string analyticsSessionId =
      currentSession_ ? currentSession_->sessionId
                      : "nonsegmented_" + std::to_string(duration_cast<milliseconds>(now().time_since_epoch()).count());
  std::optional<std::string> path;
  std::optional<std::int64_t> knownPathBytes;
  if (segmented) {
    auto awaited106 = recorder_->stop();
    auto stopped = co_await awaited106;
    if (!stopped && nextSegmentIndex_ > 0) {
      auto awaited107 = Future<void>::delayed(kEmptyFileGrace);
      co_await awaited107;
      std::string last = generateSegmentPath(nextSegmentIndex_ - 1);
      if (fileExists(last) && fileBytes(last) > 0) stopped = last;
    }
    if (stopped) {
      auto awaited108 = Future<void>::delayed(kEmptyFileGrace);
      co_await awaited108;
      auto awaited109 = d->sessions->addSegment(currentSession_->sessionId, *stopped, elapsed);
      co_await awaited109;
    }
    RecordingSession toMerge = d->sessions->getSession(currentSession_->sessionId).value_or(*currentSession_);
    if (!toMerge.hasRecoverableSegments()) {
      auto found = recoverSegmentsFromDisk(currentSession_->sessionId);
      if (!found.empty()) {
        toMerge.segmentPaths = found;
        if (!toMerge.totalDuration) toMerge.totalDuration = elapsed;
        auto awaited110 = d->sessions->restoreSession(toMerge);
        co_await awaited110;
        log(RecordingEvents::recordingSegmentsRecoveredFromDiskEvent(asMicros(elapsed), static_cast<std::int64_t>(found.size()), sessionFound));
      }
    }
    if (toMerge.hasRecoverableSegments()) {
      auto awaited111 = mergeSegmentsWithProtection(toMerge, elapsed);
      path = co_await awaited111;
    }
  } else {
    auto awaited112 = recorder_->stop();
    path = co_await awaited112;
    if (!path && state && state->recordedPath) {
      auto awaited113 = Future<void>::delayed(kEmptyFileGrace);
      co_await awaited113;
      knownPathBytes = fileExists(*state->recordedPath) ? fileBytes(*state->recordedPath) : 0;
      if (*knownPathBytes > 0) {
        log(RecordingEvents::recordingSaveFailure("recovered_from_known_path", asMicros(elapsed), *state->recordedPath));
        path = state->recordedPath;
      }
    }
  }

  writeWidget(RecordingStatus::stopped, Duration::zero());
  d->liveActivity->endLiveActivity().ignore();
  if (state) log(RecordingEvents::recordingEnd(asMicros(elapsed)));
  std::string userId = userId_.value_or("");

  if (!path) {
    recordError(std::make_exception_ptr(std::runtime_error("Recording stop returned null path")), StackTrace{},
                "RecordingController.stopRecording - path is null",
                nlohmann::ordered_json{{"duration_ms", duration_cast<milliseconds>(elapsed).count()}, {"userId", userId}});
    std::optional<bool> hasKnown;
    if (!segmented) hasKnown = state && state->recordedPath.has_value();
    log(RecordingEvents::recordingSaveFailure("path_null", asMicros(elapsed), std::nullopt, std::nullopt, hasKnown, knownPathBytes,
                                              !currentSession_.has_value(), segmented, segmentCountAtStop, sessionFound));
    d->saved->invalidateInterruptedRecordings();
    throw RecordingSaveFailedException("path_null");
  }
  if (!fileExists(*path)) {
    recordError(std::make_exception_ptr(std::runtime_error("Recording file does not exist after stop")), StackTrace{},
                "RecordingController.stopRecording - file not found",
                nlohmann::ordered_json{{"path", *path}, {"duration_ms", duration_cast<milliseconds>(elapsed).count()}, {"userId", userId}});
    log(RecordingEvents::recordingSaveFailure("file_not_found", asMicros(elapsed), *path));
    d->saved->invalidateInterruptedRecordings();
    throw RecordingSaveFailedException("file_not_found");
  }
  std::int64_t size = fileBytes(*path);
  if (size == 0) {
    recordError(std::make_exception_ptr(std::runtime_error("Recording file is empty after stop")), StackTrace{},
                "RecordingController.stopRecording - file is empty",
                nlohmann::ordered_json{{"path", *path}, {"duration_ms", duration_cast<milliseconds>(elapsed).count()},
                                       {"file_size", size}, {"userId", userId}});
    log(RecordingEvents::recordingSaveFailure("file_empty", asMicros(elapsed), *path, size));
    d->saved->invalidateInterruptedRecordings();
    throw RecordingSaveFailedException("file_empty");
  }
  std::optional<std::int64_t> segCount;
  if (currentSession_) segCount = currentSession_->segmentCount();
  log(RecordingEvents::recordingMergeFinalizedEvent(analyticsSessionId, *path, size, asMicros(elapsed), inBackground_, segmented, segCount));
  try {
    if (std::exchange(savedAtMerge_, std::nullopt) != path) {
      auto awaited114 = d->saved->saveRecording(*path, elapsed);
      co_await awaited114;
    }
  } catch (...) {
    devLog("saveRecording failed during stopRecording: " + textOf(std::current_exception()), "Recording");
  }
  auto folderId = std::exchange(pendingFolderId_, std::nullopt);
  if (!createNote) co_return;

  AudioNoteRequest request;
  request.path = *path;
  request.isRecording = true;
  request.noteTitle = title;
  request.isMeetingRecording = meeting;
  request.outputLanguageCode = state ? state->outputLanguageCode : std::nullopt;
  request.durationSeconds = wholeSeconds(elapsed);
  request.folderId = folderId;
  request.folderSource = "auto_recording";
  auto awaited115 = d->notes->createAudioNoteFromFile(request);
  auto noteId = co_await awaited115;
  if (!noteId) co_return;
  log(RecordingEvents::recordingNoteCreatedCheckpointEvent(analyticsSessionId, *noteId, *path, fileExists(*path), fileBytes(*path),
                                                           inBackground_));
  try {
    auto awaited116 = d->saved->associateNoteId(*path, *noteId);
    co_await awaited116;
  } catch (...) {
    devLog("associateNoteId failed during stopRecording: " + textOf(std::current_exception()), "Recording");
  }
  if (d->backgroundTasks->hasActiveTask()) {
    auto awaited117 = d->backgroundTasks->endBackgroundTask();
    co_await awaited117;
  }
  d->notes->tryUploadAudioFile(*path, *noteId, userId, analyticsSessionId);
  *noteOut = noteId;
}

Future<void> RecordingController::trashRecording() {
  auto keep = self();
  auto d = deps_;
  internalRecorderOperation_ = true;
  try {
    auto awaited118 = ensureInitialized();
    co_await awaited118;
    auto state = currentState();
    auto awaited119 = recorder_->cancel();
    co_await awaited119;
    d->coordinator->stopRecording();
    clearRecentAmplitudes();
    if (currentSession_) {
      auto stored = d->sessions->getSession(currentSession_->sessionId);
      std::vector<std::string> paths = stored ? stored->segmentPaths : std::vector<std::string>{};
      auto awaited120 = d->sessions->deleteSession(currentSession_->sessionId, false);
      co_await awaited120;
      RecordingSessionService::deleteSegmentFiles(paths);
    }
    writeWidget(RecordingStatus::stopped, Duration::zero());
    d->liveActivity->endLiveActivity().ignore();
    if (state) log(RecordingEvents::recordingTrash(asMicros(state->elapsedTime)));
    auto awaited121 = cleanupRecordingState();
    co_await awaited121;
  } catch (...) {
    publishError("Failed to trash recording: ", std::current_exception());
  }
  internalRecorderOperation_ = false;
}

// ---- queries ----

bool RecordingController::isShortRecording() const {
  auto s = currentState();
  if (!s) return false;
  return s->elapsedTime < seconds(deps_->flags().shortRecordingThresholdSeconds);
}

bool RecordingController::isRecordingLikelySilent() const {
  auto s = currentState();
  if (amplitudeCount_ < 1 || !s || s->elapsedTime < 20s) return false;
  return static_cast<double>(silentCount_) / amplitudeCount_ >= 0.95;
}

std::optional<Duration> RecordingController::currentPauseElapsed() const {
  auto s = currentState();
  if (!s || s->status != RecordingStatus::paused || !pauseStart_) return std::nullopt;
  return duration_cast<Duration>(now() - *pauseStart_);
}

bool RecordingController::isMaxRecordingDurationReached() const {
  auto s = currentState();
  return s && s->elapsedTime >= s->maxRecordingDuration;
}

// ---- providers ----

const AsyncNotifierProvider<RecordingController> recordingControllerProvider({.name = "recordingControllerProvider"});

const Provider<bool> hasActiveRecordingSessionProvider = Provider<bool>::autoDispose(
    [](Ref& ref) {
      const auto& v = ref.watch(recordingControllerProvider);
      const auto* s = v.valueOrNull();
      return !v.isLoading() && !v.hasError() && s && s->isSessionLive();
    },
    {.name = "hasActiveRecordingSessionProvider"});

const Provider<RecordingDurationConfig> recordingDurationConfigNotifierProvider(
    [](Ref& ref) {
      RecordingDurationConfig c;
      c.maxRecordingDuration = ref.read(recordingFlagsProvider)().maxRecordingDuration;
      return c;
    },
    {.name = "recordingDurationConfigNotifierProvider"});

}  // namespace tess::app::recording

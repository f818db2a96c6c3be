/*
 * Builds and tears down the recording controller and holds the basics its other parts share: the
 * collaborators in deps_, the published state, the clock arithmetic and the queries. build()
 * gathers the collaborators, subscribes to Live Activity and app lifecycle changes and returns the
 * initial state; disposeResources() releases them again. updateState() copies the current state,
 * applies the given fields and keeps the duration timer in step with the status. Recorded time is
 * the wall-clock time since startTime_ less pausedTotal_, so code that pauses or resumes must keep
 * both fields right.
 */
#include "recording_controller_support.hpp"

namespace tess::app::recording {

// One slot for the whole process, created on first use. It may be empty, so callers test the
// function before they run it.
std::function<void()>& RecordingController::openRecordingScreen() {
  static std::function<void()> open;
  return open;
}

RecordingController::RecordingController() { clearRecentAmplitudes(); }
RecordingController::~RecordingController() = default;

// The controller must already be owned by a shared_ptr, or shared_from_this() throws; this cannot
// be called from the constructor.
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

  // The callbacks below hold a weak pointer. A strong one, kept in a subscription or observer that
  // the controller owns, would form a cycle and keep the controller alive.
  std::weak_ptr<RecordingController> weak = self();
  if (d->liveActivity) {
    liveActivitySubscription_ = d->liveActivity->activeChanges().listen([weak](bool) {
      if (auto c = weak.lock(); c && c->mounted()) c->syncBackgroundPresence();
    });
  }
  // Unlike the other callbacks this one does not test mounted(), because it has to run just when
  // the controller is going away.
  r.onDispose([weak] {
    if (auto c = weak.lock()) c->disposeResources();
  });
  lifecycleObserver_ = std::make_unique<AppLifecycleObserver>(AppLifecycleObserver::Callbacks{
      .onResumed = [weak] { if (auto c = weak.lock(); c && c->mounted()) c->handleForeground(); },
      .onPaused = [weak] { if (auto c = weak.lock(); c && c->mounted()) c->handleBackground(); },
  });
  lifecycleObserver_->attach();
  // Watched, where the collaborators above are only read, so that a change of the user id reaches
  // the controller.
  userId_ = r.watch(recordingUserIdProvider);

  // A fresh controller records nothing: the widget may still show the recording of a process that
  // was killed, with its clock running.
  d->widget->updateWidgetData(RecordingStatus::stopped, 0).ignore();

  RecordingState initial;
  initial.maxRecordingDuration = d->flags().maxRecordingDuration;
  // A language that cannot be determined must not fail the build; the state then keeps its
  // default.
  try {
    initial.outputLanguageCode = d->outputLanguage();
  } catch (...) {
  }
  return Future<RecordingState>::value(initial);
}

// Runs synchronously, so the cancel and dispose futures are started but not awaited. Resetting the
// flags and times leaves nothing of the old session for a later build.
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

// Returns a copy, or empty when the controller is unmounted or holds no value. The copy does not
// follow later changes, so it has to be fetched again after an await.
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

// Started at 10:00, asked at 10:05 with one minute of pauses gives 4 minutes. A pause enters
// pausedTotal_ only when it ends, so the result is right while recording but keeps growing during
// a pause; callers take it before the pause begins.
Duration RecordingController::elapsedNow() const {
  if (!startTime_) return Duration::zero();
  return duration_cast<Duration>(now() - (*startTime_ + duration_cast<Clock::WallTime::duration>(pausedTotal_)));
}

std::string RecordingController::documentsPath() const { return deps_->directory.string(); }

void RecordingController::log(const LoggingEvent& event) {
  if (deps_ && deps_->logEvent) deps_->logEvent(event);
}

std::unique_ptr<AppLocalizations> RecordingController::messages() const { return deps_->messages(); }

// An empty argument means "leave as it is", so this method cannot clear an optional field. Without
// a current state the call does nothing.
void RecordingController::updateState(std::optional<RecordingStatus> status, std::optional<Duration> elapsed,
                                      std::optional<Duration> maxDuration, std::optional<std::string> outputLanguageCode,
                                      std::optional<std::string> recordedPath, std::optional<double> amplitude) {
  auto cur = currentState();
  if (!cur) return;
  // Only a real change of status touches the timer, so repeated reports of the same status do not
  // restart its one-second rhythm.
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

// Carries the previous value along with the error, so the status of the recording is not lost to
// the queries when a step fails.
void RecordingController::publishError(const std::string& prefix, std::exception_ptr error) {
  if (!mounted()) return;
  auto v = AsyncValue<RecordingState>::error(std::make_exception_ptr(std::runtime_error(prefix + textOf(error))));
  setState(v.copyWithPrevious(state()));
}

// ---- queries ----

bool RecordingController::isShortRecording() const {
  auto s = currentState();
  if (!s) return false;
  // Strictly below: with a threshold of 10 seconds, 9.9 s is short and 10 s is not.
  return s->elapsedTime < seconds(deps_->flags().shortRecordingThresholdSeconds);
}

// Needs at least one sample and 20 seconds of recording before it judges. From then on 95 silent
// samples out of 100 count as silent, 94 do not.
bool RecordingController::isRecordingLikelySilent() const {
  auto s = currentState();
  if (amplitudeCount_ < 1 || !s || s->elapsedTime < 20s) return false;
  return static_cast<double>(silentCount_) / amplitudeCount_ >= 0.95;
}

// An interruption in single-file mode sets singleFileInterruptedAt_ and not pauseStart_, so it
// gives an empty result here and raises no stale-pause prompt.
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
      // A value from before can still be attached to a loading or failed state, so both are ruled
      // out before the value is looked at.
      return !v.isLoading() && !v.hasError() && s && s->isSessionLive();
    },
    {.name = "hasActiveRecordingSessionProvider"});

const Provider<RecordingDurationConfig> recordingDurationConfigNotifierProvider(
    [](Ref& ref) {
      RecordingDurationConfig c;
      // Read once when the provider is built; a later change of the flags is not followed.
      c.maxRecordingDuration = ref.read(recordingFlagsProvider)().maxRecordingDuration;
      return c;
    },
    {.name = "recordingDurationConfigNotifierProvider"});

}  // namespace tess::app::recording

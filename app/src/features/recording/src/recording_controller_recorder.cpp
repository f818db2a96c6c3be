// The recording controller's recorder: start with recovery, reopening a session, interruptions,
// pause and resume, and the clean-up after a session.
#include "recording_controller_support.hpp"

namespace tess::app::recording {

// ---- recorder ----

Future<void> RecordingController::ensureInitialized() {
  // An existing recorder is kept, so this can be called before any use of it. The state listener
  // is attached together with the recorder, and disposeRecorder removes both.
  if (recorder_) return Future<void>::value();
  recorder_ = deps_->recorderFactory();
  std::weak_ptr<RecordingController> weak = self();
  recorderSubscription_ = recorder_->onStateChanged().listen([weak](RecorderState s) {
    if (auto c = weak.lock(); c && c->mounted()) c->onRecorderState(s);
  });
  return Future<void>::value();
}

Future<void> RecordingController::disposeRecorder() {
  // The fields are emptied into locals before the first await, so code that runs meanwhile finds
  // no recorder and ensureInitialized can make a new one. Errors are swallowed, because a failed
  // release must not stop the clean-up or the recovery that asked for it.
  auto sub = recorderSubscription_;
  recorderSubscription_ = {};
  auto rec = std::move(recorder_);
  recorder_.reset();
  try {
    // The listener goes first: a state reported while the recorder closes could otherwise reach
    // onRecorderState and be taken for an interruption.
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

// Returns false when the first start worked and true when it took the recovery. Only a failed
// session activation is recovered, with a new recorder, a short wait and retries. Other errors,
// and a recovery that fails as well, go to the caller.
Future<bool> RecordingController::startRecorderWithRecovery(std::string path) {
  // Holds the controller alive while the coroutine is suspended; the other coroutines here do the
  // same.
  auto keep = self();
  std::exception_ptr failure;
  try {
    auto awaited52 = recorder_->start(AudioRecordingConfig::recordConfig(), path);
    co_await awaited52;
    co_return false;
  } catch (const ui::PlatformException&) {
    failure = std::current_exception();
  }
  // Asked after any platform exception, before it is clear whether a retry makes sense, so that
  // lastStartBlocker_ is also set for the failures that are passed on. The start message and the
  // failure event use it.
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
  // Each attempt looks up recorder_ again, since a clean-up may have released it in between; the
  // attempt then fails instead of using a null pointer.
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

// Returns true for a live session even when no function to open the screen is set; the caller must
// not start another recording then. The double call first fetches the slot and then runs the
// function in it.
bool RecordingController::reopenActiveSessionIfAny(const std::string& source) {
  auto s = currentState();
  if (!s || !s->isSessionLive()) return false;
  log(RecordingEvents::recordingStartReopenExisting(source, recordingStatusName(s->status), asMicros(s->elapsedTime)));
  if (openRecordingScreen()) openRecordingScreen()();
  return true;
}

// Returns false without an error when a start is already running or a live session was reopened.
// When the start itself fails, it cleans up, publishes the error and then throws it, so callers
// need a handler.
Future<bool> RecordingController::startRecording(std::string source, bool isMeetingRecording,
                                                 std::optional<std::string> noteTitle) {
  auto keep = self();
  if (starting_) {
    log(RecordingEvents::recordingStartSkip(source));
    co_return false;
  }
  if (reopenActiveSessionIfAny(source)) co_return false;
  // Checked before starting_ is set, so this throw does not leave a start marked as running.
  if (!userId_) throw std::runtime_error("User ID is not set");
  starting_ = true;
  lastStartBlocker_ = RecordingStartBlocker::unknown;
  pendingNoteTitle_ = std::move(noteTitle);
  pendingIsMeeting_ = isMeetingRecording;
  // The folder is fixed now, so it is the one current at the start, whatever the user opens later.
  pendingFolderId_ = deps_->notes->currentFolderId();
  deps_->saved->invalidateInterruptedRecordings();

  std::exception_ptr failure;
  try {
    // The time limit keeps a step that hangs from leaving starting_ set, which would turn away
    // later starts. The clean-up removes the recorder, timers and counters of the session before.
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
      // The index names the next free segment: the first file takes 0, so it stands at 1 once the
      // path is made.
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
    // The clock starts only after the recorder runs, so the waits and retries of a recovery are
    // not counted as recorded time.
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
  // A stored session without recoverable segments is of no use and is deleted; one that has some
  // stays for recovery. This must come before the clean-up, which clears currentSession_.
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
  // An error in the clean-up is dropped, so that the caller gets the failure that caused it.
  try {
    auto awaited64 = cleanupRecordingState().timeout(kStepTimeout);
    co_await awaited64;
  } catch (...) {
  }
  // Comes after the clean-up, whose updateState publishes plain data and would replace the error.
  publishError("Failed to start recording: ", failure);
  starting_ = false;
  std::rethrow_exception(failure);
}

void RecordingController::onRecorderState(RecorderState reported) {
  // While a segmented session waits after an interruption, a record report means the recorder went
  // on by itself. The handler does all the updates, so the general path below is skipped.
  if (reported == RecorderState::record && awaitingAutoResume_) {
    handleInterruptionAutoResume();
    return;
  }
  // The single file goes on: an interruption of 40 s adds 40 s to pausedTotal_, and the elapsed
  // time continues from where it stood.
  if (reported == RecorderState::record && singleFileInterruptedAt_) {
    pausedTotal_ += duration_cast<Duration>(now() - *singleFileInterruptedAt_);
    singleFileInterruptedAt_.reset();
  }
  // Taken before updateState overwrites the status, because the test for an interruption needs the
  // old one.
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
  // Leaving the recording status counts as an interruption only if the app did not cause it.
  // stopping_ and internalRecorderOperation_ mark the app's own operations, so they must be set
  // before the recorder is touched.
  if (wasRecording && reported != RecorderState::record && !stopping_ && !internalRecorderOperation_) {
    handleInterruption().ignore();
  }
}

Future<void> RecordingController::handleInterruption() {
  auto keep = self();
  auto d = deps_;
  // Taken before any await, since elapsedNow() goes on growing during the interruption.
  Duration elapsed = elapsedNow();
  if (isSegmentedRecordingEnabled() && currentSession_) {
    stopAutoSaveTimer();
    // The recorder may have reported a stop, which onRecorderState maps to stopped. A segmented
    // session can still go on with a new segment, so it is put back to paused.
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
  // The controller may have been disposed during the await above, so nothing is reported without
  // this test.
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
    // The length must be in pausedTotal_ before elapsedNow() is called. Started at 10:00,
    // interrupted at 10:02 and resumed at 10:05, the pause is 3 minutes and the elapsed time is 2
    // minutes; without the addition it would be 5.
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

// Pauses a running recording or resumes a paused one; a stopped one is left alone. One toggle runs
// at a time, and a second call is logged and dropped. Failures are published in the state and not
// thrown.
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
    // Read again, because the recorder or a state report may have changed the status during the
    // two awaits.
    auto cur = currentState();
    if (cur && cur->status == RecordingStatus::paused) {
      awaitingAutoResume_ = false;
      // At the limit a resume is refused with a warning and the recording stays paused.
      if (cur->elapsedTime >= cur->maxRecordingDuration) {
        deps_->feedback->showWarning(messages()->warning_recording_max_duration_reached(formatDurationPadded(cur->maxRecordingDuration)));
      } else {
        auto awaited68 = deps_->coordinator->startRecording(this);
        co_await awaited68;
        auto t = now();
        if (isSegmentedRecordingEnabled() && currentSession_) {
          // A recorder that is still paused, as after an interruption, can go on with its segment.
          // After the pause below, which finalizes the segment, or for an adopted session with a
          // new recorder, a new segment is started.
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
        // The finished pause is added before elapsedNow() is called, so a recording paused at 2:00
        // for 30 s goes on from about 2:00 and not from 2:30.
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
      // Set before the recorder is touched, so that onRecorderState does not take the coming
      // reports for an interruption.
      internalRecorderOperation_ = true;
      stopAutoSaveTimer();
      sendRecordingPausedNotification();
      // Taken first, so that the time needed to finalize the segment or pause the file is not
      // counted as recorded.
      Duration elapsed = elapsedNow();
      if (isSegmentedRecordingEnabled() && currentSession_) {
        auto awaited72 = finalizeCurrentSegment(elapsed);
        std::int64_t bytes = co_await awaited72;
        // The index points to the next free segment, so the one just written is one less. The
        // session is tested again because it can be cleared during the await.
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
  // Reached after a failure too, since the handler does not rethrow; a flag left set would block
  // later toggles or hide interruptions.
  internalRecorderOperation_ = false;
  togglingPause_ = false;
  // The limit was hit while this toggle ran. If the recording is running now, it is paused after
  // all; if the toggle has just paused it, another call would try to resume it. togglingPause_ is
  // already cleared, or the nested call would be dropped.
  if (limitPausePending_) {
    limitPausePending_ = false;
    if (isRecording()) {
      auto awaited74 = togglePauseRecording(std::nullopt);
      co_await awaited74;
    }
  }
}

// Takes over a stored session as if it had just been paused, so a normal toggle continues it. It
// returns false and changes nothing while a start, stop or toggle runs, while a session is live,
// or when there are no segments.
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
  // Three existing segments take 0 to 2, so the next one is 3.
  nextSegmentIndex_ = static_cast<int>(segmentPaths.size());
  Duration duration = session.totalDuration.value_or(Duration::zero());
  // The start is set back by the stored length. With 12 minutes adopted at 10:00, startTime_ is
  // 9:48 and the pause begins at 10:00; a resume at 10:05 adds 5 minutes of pause, and the elapsed
  // time is 12 minutes again.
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

// Brings the controller back to an idle state, before a start or an adopted session and after a
// failed start. Timers, times and the session are cleared before the first await, so callbacks
// that run meanwhile do not find the old session.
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
  // If the language cannot be read it stays empty, and updateState then keeps the one already in
  // the state.
  std::optional<std::string> language;
  try {
    language = deps_->outputLanguage();
  } catch (...) {
  }
  updateState(RecordingStatus::stopped, Duration::zero(), std::nullopt, language, std::nullopt, 0.0);
}

}  // namespace tess::app::recording

// The recording controller's clock, its duration limit and its presence outside the app: wake
// lock, background notification, Live Activity and widget.
#include "recording_controller_support.hpp"

namespace tess::app::recording {

// ---- clock and limit ----

bool RecordingController::shouldHandleDurationLimit(bool limitHandled, Duration elapsed, Duration maximum) {
  // Handled once until the flag is reset by a start, an adopted session or a clean-up. With a
  // maximum of 60 minutes, 59:59 passes and 60:00 triggers.
  return !limitHandled && elapsed >= maximum;
}

void RecordingController::startDurationTimer() {
  // Stopping first keeps at most one timer alive; startRecording starts it directly and then again
  // through updateState.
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
  // Set before the pause is asked for, so that no later tick reports the same limit again.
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
// Does not look at the flag, so a lock taken earlier is released even if the flag has been turned
// off since.
void RecordingController::disableWakelock() { deps_->wakeLock->disable(); }

// A notification is wanted only for a running recording in the background, and only while no Live
// Activity is showing it.
bool RecordingController::wantsBackgroundNotification() const {
  auto s = currentState();
  return inBackground_ && s && s->status == RecordingStatus::recording && !(deps_->liveActivity && deps_->liveActivity->isActive());
}

// Brings the notification in line with wantsBackgroundNotification(). Call it after a change of
// status, background state or Live Activity; repeated calls change nothing.
void RecordingController::syncBackgroundPresence() {
  if (!deps_) return;
  if (!wantsBackgroundNotification())
    stopBackgroundNotification();
  else if (!ongoingNotificationShown_)
    startBackgroundNotification();
}

void RecordingController::startBackgroundNotification() {
  // Set before anything is shown, so that another sync within the 300 ms does not schedule a
  // second start.
  ongoingNotificationShown_ = true;
  // stopBackgroundNotification raises the generation, and a delayed start that finds a different
  // number gives up. An app that returns to the foreground after 100 ms therefore shows no
  // notification.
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

// Replaces the running timer. Started with 1 s and a count of 10, it updates every second until
// the tenth tick and then hands over to a 30 s timer without a count, which runs until it is
// stopped.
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
        // Stopping ends the updates and clears the shown flag, so a later sync can try again.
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
  // In the foreground the screen shows the pause, and during a stop the notice would announce a
  // pause for a recording that is ending.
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
  // The flag comes first because the calls below read it: the paused notification and
  // wantsBackgroundNotification both depend on it.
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
  // Cleared before the sync, which then takes the notification down. For a running recording the
  // rest brings back what the background may have changed; the auto-save timer needs segmented
  // mode and a session.
  inBackground_ = false;
  syncBackgroundPresence();
  auto s = currentState();
  if (s && s->status == RecordingStatus::recording) {
    startAmplitudeMonitoring();
    enableWakelock();
    if (isSegmentedRecordingEnabled() && currentSession_) startAutoSaveTimer();
  }
}

}  // namespace tess::app::recording

// The recording controller's segments (rotation, autosave, recovery from disk) and its input levels
// (amplitude monitoring, silence, audio quality).
#include "recording_controller_support.hpp"

namespace tess::app::recording {

// ---- segments and autosave ----

bool RecordingController::isSegmentedRecordingEnabled() { return deps_->flags().segmentedRecording; }
bool RecordingController::isBackgroundAutoSaveEnabled() { return deps_->flags().backgroundAutoSave; }
int RecordingController::autoSaveIntervalMinutes() {
  // A zero or negative interval would make a timer without period: one minute at least.
  return static_cast<int>(std::max<std::int64_t>(1, deps_->flags().autoSaveIntervalMinutes));
}

// The name is a contract with recoverSegmentsFromDisk, which takes the same prefix, digits and
// extension apart again, so the two must change together. Session abc with index 3 gives
// session_abc_segment_3.m4a.
std::string RecordingController::generateSegmentPath(int index) const {
  std::string id = currentSession_ ? currentSession_->sessionId : "unknown";
  return documentsPath() + "/session_" + id + "_segment_" + std::to_string(index) + ".m4a";
}

// The index moves on only after the recorder has started, so a failed start leaves the same number
// for the next try.
Future<void> RecordingController::startNewSegment() {
  std::string path = generateSegmentPath(nextSegmentIndex_);
  auto awaited79 = recorder_->start(AudioRecordingConfig::recordConfig(), path);
  co_await awaited79;
  nextSegmentIndex_ += 1;
}

// Used for rotation. Here the index moves on before the start, so a start that fails or times out
// uses up its number and the next attempt gets a new file.
Future<void> RecordingController::startNextSegment() {
  std::string path = generateSegmentPath(nextSegmentIndex_);
  nextSegmentIndex_ += 1;
  auto awaited80 = recorder_->start(AudioRecordingConfig::rotationRecordConfig(), path).timeout(kSegmentStartTimeout);
  co_await awaited80;
}

// nextSegmentIndex_ names the segment to come, so the one being closed is at index minus one. When
// the recorder gives no path, that file is looked for on disk after a short wait and accepted from
// one byte up.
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

// Returns the size of the file in bytes once the session store has the segment, or 0 without a
// session. The path is taken by value because it must outlive the waits.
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
  // A running timer is kept, so repeated calls do not put off the next save. The interval is read
  // when a timer is created, and a changed flag counts only from the next one.
  if (autoSaveTimer_ && autoSaveTimer_->isActive()) return;
  stopAutoSaveTimer();
  int minutes = autoSaveIntervalMinutes();
  // The weak pointer keeps the timer from holding the controller alive.
  std::weak_ptr<RecordingController> weak = self();
  autoSaveTimer_ = Timer::periodic(std::chrono::minutes(minutes), [weak, minutes](Timer&) {
    if (auto c = weak.lock(); c && c->mounted()) c->performAutoSave(minutes).ignore();
  });
}

void RecordingController::stopAutoSaveTimer() {
  if (autoSaveTimer_) autoSaveTimer_->cancel();
  autoSaveTimer_.reset();
}

// Rotates the recording: closes the current segment, starts the next one, then stores the closed
// one. Each step catches its own errors, so a failed stop still leads to a restart and a failed
// restart still stores the finished audio.
Future<void> RecordingController::performAutoSave(int intervalMinutes) {
  auto keep = self();
  auto cur = currentState();
  if (autoSaveInFlight_ || (inBackground_ && !isBackgroundAutoSaveEnabled()) || stopping_ || !currentSession_ || !cur ||
      cur->status != RecordingStatus::recording)
    co_return;
  // No wait lies between the check above and this line, so two ticks cannot both get past it.
  // awaitAutoSave waits on this completer.
  autoSaveInFlight_.emplace();
  internalRecorderOperation_ = true;
  // Read before startNextSegment raises the counter: with nextSegmentIndex_ at 4, segment 3 is
  // closing and segment 4 is about to start.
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
      // Restarting comes before persisting so that the gap in the audio does not also include the
      // file wait and the store updates.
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
      // A segment less than half the size of the last one counts as an anomaly: after 1000 bytes,
      // 499 does and 500 does not.
      bool anomaly = lastSavedSegmentSize_ && *lastSavedSegmentSize_ > 0 && *lastSavedSegmentSize_ > 2 * s;
      // Ordinary saves are logged for every fourth index only (0, 4, 8); empty or anomalous
      // segments are logged at any index.
      if (closingIndex <= 0 || closingIndex % 4 == 0 || s <= 0 || anomaly)
        log(RecordingEvents::recordingPeriodicSaveEvent(currentSession_->sessionId, closingIndex, s, asMicros(elapsed), intervalMinutes));
      lastSavedSegmentSize_ = s;
    }
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "RecordingController._performAutoSave failed");
  }
  internalRecorderOperation_ = false;
  // Moved out and reset before completing, so that whoever wakes up on it already sees no autosave
  // in flight.
  auto done = std::move(*autoSaveInFlight_);
  autoSaveInFlight_.reset();
  done.complete();
  // Begun after the reset, so that the stop it runs finds no autosave to wait for.
  if (!restarted) endRecordingAfterFailedRotation().ignore();
}

// Errors and the timeout are swallowed: a stop is held up for kAutoSaveWait at most and then goes
// ahead.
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
  // Kept from before the stop, since the app may change between background and foreground while it
  // runs.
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
    // The length test comes first so that the extension cannot overlap the prefix and substr stays
    // in range.
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 4 || name.substr(name.size() - 4) != ".m4a") continue;
    std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    if (fileBytes(entry.path().string()) == 0) continue;
    found.emplace_back(std::stoll(number), entry.path().string());
  }
  // Sorting by the parsed number puts segment 2 before segment 10; sorting by name would reverse
  // them and merge the audio out of order.
  std::sort(found.begin(), found.end());
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// ---- levels ----

void RecordingController::startAmplitudeMonitoring() {
  // Both monitors share amplitudeTimer_, so starting one replaces the other.
  if (amplitudeTimer_) amplitudeTimer_->cancel();
  std::weak_ptr<RecordingController> weak = self();
  amplitudeTimer_ = Timer::periodic(150ms, [weak](Timer&) {
    if (auto c = weak.lock(); c && c->mounted()) c->readAmplitude(true);
  });
}

// Reads once a second and publishes no state; the levels still feed the statistics and the silence
// check.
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
        // A reading may arrive after monitoring has stopped. Dropping it keeps the zero level
        // published by stopAmplitudeMonitoring from being overwritten.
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
  // These totals cover all levels since the last clear, not just the bounded window above, and
  // give mean and variance without storing the samples.
  amplitudeCount_ += 1;
  amplitudeSum_ += level;
  amplitudeSquareSum_ += level * level;
  minAmplitude_ = minAmplitude_ ? std::min(*minAmplitude_, level) : level;
  maxAmplitude_ = maxAmplitude_ ? std::max(*maxAmplitude_, level) : level;
  if (level < silenceThreshold) silentCount_ += 1;
  checkLiveSilence(level);
}

// Warns at most once between clears, and not at all after a level has reached the threshold.
void RecordingController::checkLiveSilence(double level) {
  if (noAudioWarningIssued_ || audioDetected_) return;
  if (level >= silenceThreshold) {
    audioDetected_ = true;
    return;
  }
  if (!isRecording()) {
    // Time spent not recording does not count as silence; the measurement starts again afterwards.
    silenceStart_.reset();
    return;
  }
  if (!silenceStart_) silenceStart_ = now();
  // The limit is one microsecond short of five seconds, so that exactly five seconds already
  // passes the strict comparison.
  if (now() - *silenceStart_ > microseconds(4999999)) {
    noAudioWarningIssued_ = true;
    if (deps_->flags().silentRecordingWarning) {
      deps_->feedback->warningHaptic();
      deps_->feedback->showWarning(messages()->recording_noAudioDetected_warning(), 8s);
    }
  }
}

void RecordingController::clearRecentAmplitudes() {
  // The window is filled with zeros rather than emptied, so it has its full length from the start.
  // The zeros do not enter the statistics.
  recentAmplitudes_.assign(recentAmplitudeCount, 0.0);
  amplitudeCount_ = silentCount_ = 0;
  amplitudeSum_ = amplitudeSquareSum_ = 0;
  minAmplitude_.reset();
  maxAmplitude_.reset();
  silenceStart_.reset();
  noAudioWarningIssued_ = audioDetected_ = false;
}

// Must run before clearRecentAmplitudes, which wipes its input.
void RecordingController::logAudioQualityMetrics(Duration elapsed) {
  if (amplitudeCount_ < 1 || !minAmplitude_ || !maxAmplitude_) return;
  double mean = amplitudeSum_ / amplitudeCount_;
  // Mean of the squares minus square of the mean: levels 0.2 and 0.4 give 0.10 - 0.09 = 0.01.
  // Rounding can push equal levels slightly below zero, hence the floor.
  double variance = std::max(0.0, amplitudeSquareSum_ / amplitudeCount_ - mean * mean);
  double silence = static_cast<double>(silentCount_) / amplitudeCount_ * 100.0;
  log(RecordingEvents::recordingAudioQuality(asMicros(elapsed), roundTo(mean, 4), roundTo(*minAmplitude_, 4), roundTo(*maxAmplitude_, 4),
                                             roundTo(silence, 2), roundTo(variance, 6)));
}

}  // namespace tess::app::recording

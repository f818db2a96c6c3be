/*
 * Declares the notifier that carries one audio recording from start to stop and publishes it as a
 * RecordingState, with exceptions for a failed save or merge and the providers that others watch.
 * The private half works on an AudioRecorder, on timers for duration, level, autosave and
 * notification, and on a session of indexed segment files. These steps share the fields at the end
 * of the class: markers for work in progress, wall-clock times and running level totals. The merge
 * reduces a session to one path, and a session whose note is still to be made is remembered
 * separately.
 */
#pragma once
// The app's one recording: start, pause, resume, interruptions, segments with autosave, stop with
// merge and hand-over to note creation, discard; the duration clock and its limit, the level
// meter, the wake lock, the widget data, the Live Activity and the background notification.

#include <array>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/recording/audio_recorder.hpp"
#include "tess/app/features/recording/host_services.hpp"
#include "tess/app/features/recording/recording_session.hpp"
#include "tess/app/features/recording/recording_state.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {
// Incomplete types here: the class below uses them through references and smart pointers. A source
// file that destroys a unique_ptr to one of them has to include its definition.
class AppLifecycleObserver;
class LoggingService;
class AppLocalizations;
class LoggingEvent;
}  // namespace tess::app

namespace tess::app::recording {

class AudioMergerService;
class LiveActivityService;
class RecordingFeedback;
class RecordingNoteCreator;
class RecordingNotificationService;
class RecordingWidgetService;
class SavedRecordingsPort;
class WakeLock;
class LiveTranscriptToggle;
class RecordingConsent;

// No usable file resulted from a stop. Shown as "Recording could not be saved. Please try again."
class RecordingSaveFailedException : public std::runtime_error {
 public:
  // The base is constructed before the member, so the text is read for what() before it is moved
  // into `reason`. With "no file", what() is "Recording could not be saved: no file" and `reason`
  // is "no file" alone.
  explicit RecordingSaveFailedException(std::string reason)
      : std::runtime_error("Recording could not be saved: " + reason), reason(std::move(reason)) {}
  std::string reason;
};
class RecordingMergeFailedException : public std::runtime_error {
 public:
  explicit RecordingMergeFailedException(std::string cause)
      : std::runtime_error("Recording segment merge failed: " + cause), cause(std::move(cause)) {}
  std::string cause;
};

class RecordingController : public AsyncNotifier<RecordingState>, public RecordingAudioOwner {
 public:
  static constexpr int recentAmplitudeCount = 100;
  static constexpr double silenceThreshold = 0.02;

  RecordingController();
  // Must be defined where AppLifecycleObserver is complete, because destroying lifecycleObserver_
  // deletes through a unique_ptr. The constructor has the same need, as it destroys built members
  // if it throws.
  ~RecordingController() override;
  Future<RecordingState> build() override;

  // Start, pause, resume.
  Future<bool> startRecording(std::string source, bool isMeetingRecording = false,
                              std::optional<std::string> noteTitle = std::nullopt);
  bool reopenActiveSessionIfAny(const std::string& source);
  // Has no default argument, so a caller without a pause source passes std::nullopt explicitly.
  Future<void> togglePauseRecording(std::optional<std::string> pauseSource) override;
  // Both arguments are taken by value, so the caller's own objects need not outlive the returned
  // future.
  Future<bool> adoptPausedSession(RecordingSession session, std::vector<std::string> segmentPaths);
  void updateRecordingOutputLanguage(std::string code);

  // Stop and discard.
  Future<std::optional<std::string>> stopRecording(bool createNote, bool force = false);
  Future<void> trashRecording();

  // Queries.
  bool isRecording() const override;
  bool isRecordingPaused() const;
  bool isShortRecording() const;
  bool isRecordingLikelySilent() const;
  std::optional<Duration> currentPauseElapsed() const;
  bool isMaxRecordingDurationReached() const;
  // Is `unknown` until a start sets something else, the same value recordingStartErrorMessage
  // takes as its default blocker.
  RecordingStartBlocker lastStartBlocker() const { return lastStartBlocker_; }
  // Refers to the live member, which is empty without a session. Copy it before awaiting anything,
  // since it can change or be emptied meanwhile.
  const std::optional<RecordingSession>& currentSession() const { return currentSession_; }
  // Static, with everything it judges passed in, so it needs no controller instance.
  static bool shouldHandleDurationLimit(bool limitHandled, Duration elapsed, Duration maximum);
  // Refers to the live buffer: adding or removing a level invalidates iterators held by a reader.
  const std::deque<double>& recentAmplitudes() const { return recentAmplitudes_; }
  int totalAmplitudeCount() const { return amplitudeCount_; }
  int silentAmplitudeCount() const { return silentCount_; }
  std::optional<RecordingState> currentState() const;

  // App lifecycle (the controller's observer calls these).
  void handleBackground();
  void handleForeground();

  // The route that shows the recording (the app shell installs it).
  static std::function<void()>& openRecordingScreen();

 private:
  // Only declared here. A shared_ptr member can hold an incomplete type, so the definition can
  // stay in the source file.
  struct Deps;
  std::shared_ptr<RecordingController> self();
  void disposeResources();
  // Arguments are positional, and neighbours share types: `elapsed` with `maxDuration`,
  // `outputLanguageCode` with `recordedPath`. Swapping such a pair still compiles. To pass only an
  // elapsed time, write updateState(std::nullopt, elapsed).
  void updateState(std::optional<RecordingStatus> status = std::nullopt, std::optional<Duration> elapsed = std::nullopt,
                   std::optional<Duration> maxDuration = std::nullopt,
                   std::optional<std::string> outputLanguageCode = std::nullopt,
                   std::optional<std::string> recordedPath = std::nullopt, std::optional<double> amplitude = std::nullopt);
  void publishError(const std::string& prefix, std::exception_ptr error);
  Duration elapsedNow() const;
  Clock::WallTime now() const;
  std::string documentsPath() const;

  Future<void> ensureInitialized();
  Future<bool> startRecorderWithRecovery(std::string path);
  Future<void> disposeRecorder();
  void onRecorderState(RecorderState state);
  Future<void> handleInterruption();
  void handleInterruptionAutoResume();
  Future<void> cleanupRecordingState();

  void startDurationTimer();
  void stopDurationTimer();
  void onDurationTick();

  // Segments and autosave.
  std::string generateSegmentPath(int index) const;
  Future<void> startNewSegment();
  Future<void> startNextSegment();
  Future<std::optional<std::string>> stopCurrentSegment();
  Future<std::int64_t> finalizeCurrentSegment(Duration elapsed);
  Future<std::int64_t> persistSegment(std::string path, Duration elapsed);
  void startAutoSaveTimer();
  void stopAutoSaveTimer();
  Future<void> performAutoSave(int intervalMinutes);
  Future<void> awaitAutoSave();
  Future<void> endRecordingAfterFailedRotation();
  std::vector<std::string> recoverSegmentsFromDisk(const std::string& sessionId) const;
  bool isSegmentedRecordingEnabled();
  bool isBackgroundAutoSaveEnabled();
  int autoSaveIntervalMinutes();

  // Levels.
  void startAmplitudeMonitoring();
  void startBackgroundAmplitudeMonitoring();
  void stopAmplitudeMonitoring();
  void readAmplitude(bool publish);
  void saveRecentAmplitude(double level);
  void checkLiveSilence(double level);
  void clearRecentAmplitudes();
  void logAudioQualityMetrics(Duration elapsed);

  // Stop.
  Future<std::string> mergeSegmentsWithProtection(RecordingSession toMerge, Duration elapsed);
  // Takes the session by reference, so it must stay alive until the future completes;
  // mergeSegmentsWithProtection owns a copy instead.
  Future<std::string> mergeSegments(const RecordingSession& session);

  // Presence.
  void enableWakelock();
  void disableWakelock();
  bool wantsBackgroundNotification() const;
  void syncBackgroundPresence();
  void startBackgroundNotification();
  void scheduleNotificationUpdates(Duration interval, std::optional<int> switchCount);
  void showOngoingNotification(bool alert);
  void stopBackgroundNotification();
  void sendRecordingPausedNotification();
  void cancelRecordingPausedNotification();
  void writeWidget(RecordingStatus status, Duration elapsed);
  void log(const LoggingEvent& event);
  std::unique_ptr<AppLocalizations> messages() const;
  // The note id comes back through the pointer, not the future, so the optional it points to must
  // live until the future completes.
  Future<void> stopRecordingImpl(bool createNote, std::optional<std::string>* noteId);

  std::shared_ptr<Deps> deps_;
  std::shared_ptr<AudioRecorder> recorder_;
  StreamSubscription<RecorderState> recorderSubscription_;
  StreamSubscription<bool> liveActivitySubscription_;
  std::unique_ptr<AppLifecycleObserver> lifecycleObserver_;
  std::optional<std::string> userId_;
  std::optional<Clock::WallTime> startTime_;
  std::optional<Clock::WallTime> pauseStart_;
  // When the recorder of a single-file recording paused itself for an interruption.
  std::optional<Clock::WallTime> singleFileInterruptedAt_;
  Duration pausedTotal_{0};
  bool inBackground_ = false;
  bool awaitingAutoResume_ = false;
  bool limitHandled_ = false;
  bool limitPausePending_ = false;
  // Plain bools, not atomics: they can mark work that spans several awaits, but they do not order
  // access between threads.
  bool starting_ = false;
  bool stopping_ = false;
  bool togglingPause_ = false;
  bool internalRecorderOperation_ = false;
  std::optional<Timer> durationTimer_;
  std::optional<Timer> amplitudeTimer_;
  std::optional<Timer> autoSaveTimer_;
  std::optional<Completer<void>> autoSaveInFlight_;
  std::optional<Timer> notificationTimer_;
  int notificationTicks_ = 0;
  int notificationGeneration_ = 0;
  bool ongoingNotificationShown_ = false;
  std::deque<double> recentAmplitudes_;
  int amplitudeCount_ = 0;
  int silentCount_ = 0;
  // With amplitudeCount_, the two sums allow a mean and spread without keeping every level. Levels
  // 0.1 and 0.3 give sums 0.4 and 0.10, so the mean is 0.2 and the variance 0.05 - 0.04 = 0.01.
  // Count and sums must be reset together, or the mean is wrong.
  double amplitudeSum_ = 0;
  double amplitudeSquareSum_ = 0;
  // Empty rather than 0 before a level is known, since 0 would pass for a measured minimum.
  std::optional<double> minAmplitude_;
  std::optional<double> maxAmplitude_;
  std::optional<Clock::WallTime> silenceStart_;
  bool noAudioWarningIssued_ = false;
  bool audioDetected_ = false;
  std::optional<RecordingSession> currentSession_;
  int nextSegmentIndex_ = 0;
  std::optional<std::int64_t> lastSavedSegmentSize_;
  RecordingStartBlocker lastStartBlocker_ = RecordingStartBlocker::unknown;
  std::optional<std::string> pendingNoteTitle_;
  bool pendingIsMeeting_ = false;
  std::optional<std::string> pendingFolderId_;
  std::optional<std::string> savedAtMerge_;  // the merged file already saved by the merge step
  // The complete session of a stop, kept until the stop has made its note: a kill before that
  // leaves it for the interrupted-session list to offer.
  std::optional<std::string> sessionAwaitingNote_;
  // Belongs after the note exists: dropping the session earlier would leave nothing to offer if
  // the app were killed in between.
  Future<void> dropSessionAwaitingNote();
  std::optional<Clock::WallTime> lastForegroundServiceUpdate_;
};

// Defined in a source file, so initialisers of globals elsewhere must not read it: the order
// across files is unspecified.
extern const AsyncNotifierProvider<RecordingController> recordingControllerProvider;
// True while a recording is recording or paused.
extern const Provider<bool> hasActiveRecordingSessionProvider;
extern const Provider<RecordingDurationConfig> recordingDurationConfigNotifierProvider;

}  // namespace tess::app::recording

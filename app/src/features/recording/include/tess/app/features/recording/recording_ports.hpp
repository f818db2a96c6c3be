#pragma once
// What the recording needs of neighbouring features, as narrow interfaces. Each provider gives a
// default (a no-op, or the host channel where the host answers one); the app's wiring binds the
// real services of those features.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BinaryMessenger;
class BuildContext;
}
namespace tess::app {
class AppLocalizations;
class LoggingEvent;
}

namespace tess::app::recording {

enum class RecordingStatus;

// A refusal of note creation that the user must read as it is (such as the note limit). The note
// creator raises it; a stop passes it on unchanged, since the recording itself was saved.
class NoteCreationRefusedException : public std::runtime_error {
 public:
  explicit NoteCreationRefusedException(std::string localizedMessage)
      : std::runtime_error(localizedMessage), localizedMessage(std::move(localizedMessage)) {}
  std::string localizedMessage;
};

// Note creation and upload of a finished recording (the upload pipeline's audio-file notifier).
struct AudioNoteRequest {
  std::string path;
  bool isRecording = true;
  std::optional<std::string> noteTitle;
  bool isMeetingRecording = false;
  std::optional<std::string> outputLanguageCode;
  std::optional<int> durationSeconds;
  std::optional<std::string> folderId;
  std::string folderSource = "auto_audio";
  // A failed creation is kept as a pending note (false when one is kept for the file already).
  bool keepPendingOnFailure = true;
  // The new note opens (false for a note made while the user is not waiting for it).
  bool opensNote = true;
};
class RecordingNoteCreator {
 public:
  virtual ~RecordingNoteCreator() = default;
  // The new note's id; none when the note was not created (the failure is kept and reported by
  // the creator). A note-limit refusal may be raised as the notes feature's limit exception.
  virtual Future<std::optional<std::string>> createAudioNoteFromFile(AudioNoteRequest request) = 0;
  // Starts the upload; not awaited by the recording.
  virtual void tryUploadAudioFile(std::string path, std::string noteId, std::string userId,
                                  std::optional<std::string> recordingSessionId) = 0;
  // The folder the notes list shows, or none.
  virtual std::optional<std::string> currentFolderId() { return std::nullopt; }
};

// The saved-recordings list of local recordings.
class SavedRecordingsPort {
 public:
  virtual ~SavedRecordingsPort() = default;
  virtual Future<void> saveRecording(std::string path, Duration elapsed) = 0;
  virtual Future<void> associateNoteId(std::string path, std::string noteId) = 0;
  // The stop could not make the note it was asked for: the recording waits to be made into one
  // when the device is back online.
  virtual Future<void> markWaitingUpload(std::string path) {
    (void)path;
    return Future<void>::value();
  }
  // The interrupted-recordings list is to be read again.
  virtual void invalidateInterruptedRecordings() {}
};

// The Live Activity ("com.velmoro/live_activity").
class LiveActivityService {
 public:
  virtual ~LiveActivityService() = default;
  virtual Future<void> startLiveActivity() = 0;
  virtual Future<void> updateLiveActivity(int elapsedSeconds, std::string status) = 0;
  virtual Future<void> endLiveActivity() = 0;
  virtual bool isActive() const = 0;
  virtual Stream<bool> activeChanges() = 0;
};
std::shared_ptr<LiveActivityService> makeChannelLiveActivityService(ui::BinaryMessenger* messenger = nullptr);

// The home-screen widget's recording data.
class RecordingWidgetService {
 public:
  virtual ~RecordingWidgetService() = default;
  virtual Future<void> updateWidgetData(RecordingStatus status, int seconds) = 0;
};

// The recording's local notifications (ids 1, 2, 4, 5, 6).
class RecordingNotificationService {
 public:
  virtual ~RecordingNotificationService() = default;
  virtual Future<void> showOngoingRecordingNotification(Duration elapsed, bool alert) = 0;
  virtual Future<void> cancelOngoingRecordingNotification() = 0;
  virtual Future<void> showRecordingPausedNotification() = 0;
  virtual Future<void> cancelRecordingPausedNotification() = 0;
  virtual Future<void> showRecordingInterruptedNotification() = 0;
  virtual Future<void> showRecordingAutoResumedNotification() = 0;
  virtual Future<void> showRecordingRotationFailedNotification() = 0;
  // Notification 3 ("Battery Critical - Save Recording").
  virtual Future<void> showLowBatteryCriticalNotification(int level) {
    (void)level;
    return Future<void>::value();
  }
};

// The screen's keep-awake switch.
class WakeLock {
 public:
  virtual ~WakeLock() = default;
  virtual void enable() = 0;
  virtual void disable() = 0;
};

// Banners and haptics of the recording (the design system's notification manager).
class RecordingFeedback {
 public:
  virtual ~RecordingFeedback() = default;
  // `onTap` runs when the user taps the banner.
  virtual void showWarning(const std::string& message, std::optional<Duration> duration = std::nullopt,
                           std::function<void()> onTap = {}) = 0;
  virtual void showError(const std::string& message, std::optional<Duration> duration = std::nullopt,
                         std::optional<std::string> actionLabel = std::nullopt,
                         std::function<void()> onAction = {}) = 0;
  virtual void showSuccess(const std::string& message) = 0;
  virtual void showInfo(const std::string& message) = 0;
  virtual void warningHaptic() {}
  virtual void successHaptic() {}
};

// The live transcript as the recording drives it: switched by the screen, ended with the
// recording.
class LiveTranscriptToggle {
 public:
  virtual ~LiveTranscriptToggle() = default;
  virtual Future<void> enable() = 0;
  virtual Future<void> disable() = 0;
  virtual Future<void> stopForRecordingEnd() { return Future<void>::value(); }
  virtual Future<void> clearFailure() { return Future<void>::value(); }
};

// The data-protection consent as the recording asks it.
class RecordingConsent {
 public:
  virtual ~RecordingConsent() = default;
  virtual bool hasStoredConsent() = 0;
  // Asks once when needed, over the given screen; true only on agreement.
  virtual Future<bool> checkAndRequestConsent(ui::BuildContext& context, std::string source) = 0;
};

// The remote flags the recording reads, at each use.
struct RecordingFlagValues {
  bool segmentedRecording = true;          // "segmented_recording_store"
  std::int64_t autoSaveIntervalMinutes = 5;  // "recording_auto_save_store"
  bool backgroundAutoSave = false;         // "recording_background_auto_save_store"
  bool interruptionAlerts = true;          // "recording_interruption_alerts_store"
  bool enableWakelock = true;              // "enable_wakelock"
  bool silentRecordingWarning = false;     // "silent_recording_warning_enabled"
  std::int64_t shortRecordingThresholdSeconds = 10;
  bool pauseEnabled = false;               // "is_pause_enabled"
  std::int64_t stalePauseThresholdMinutes = 60;
  bool phoneCallRecordingEnabled = false;  // "is_phone_call_recording_enabled"
  bool outputLanguageEnabled = false;      // "is_output_language_enabled"
  bool liveTranscriptEnabled = false;      // "live_transcript_enabled"
  bool lowBatteryWarning = false;          // "low_battery_recording_warning"
  Duration maxRecordingDuration = std::chrono::seconds(21600);  // "limits"
};
using RecordingFlagsReader = std::function<RecordingFlagValues()>;
extern const Provider<RecordingFlagsReader> recordingFlagsProvider;

// Hands an analytics event to the pipeline (not awaited).
using RecordingEventLogger = std::function<void(const LoggingEvent&)>;
extern const Provider<RecordingEventLogger> recordingEventLoggerProvider;

// The signed-in user's id (watched: a new user rebuilds the recording).
extern const Provider<std::optional<std::string>> recordingUserIdProvider;
// The output-language code of the user's output locale.
extern const Provider<std::function<std::string()>> recordingOutputLanguageProvider;
// The message catalogue of the interface locale.
extern const Provider<std::function<std::unique_ptr<AppLocalizations>()>> recordingMessagesProvider;
// The folder recordings are written to (the app's documents folder).
extern const Provider<std::filesystem::path> recordingDirectoryProvider;
// The microphone permission (true when granted).
extern const Provider<std::function<Future<bool>()>> microphoneAccessProvider;

extern const Provider<std::shared_ptr<RecordingNoteCreator>> recordingNoteCreatorProvider;
extern const Provider<std::shared_ptr<SavedRecordingsPort>> savedRecordingsPortProvider;
extern const Provider<std::shared_ptr<LiveActivityService>> liveActivityServiceProvider;
extern const Provider<std::shared_ptr<RecordingWidgetService>> recordingWidgetServiceProvider;
extern const Provider<std::shared_ptr<RecordingNotificationService>> recordingNotificationServiceProvider;
extern const Provider<std::shared_ptr<WakeLock>> wakeLockProvider;
extern const Provider<std::shared_ptr<RecordingFeedback>> recordingFeedbackProvider;
extern const Provider<std::shared_ptr<LiveTranscriptToggle>> liveTranscriptToggleProvider;
extern const Provider<std::shared_ptr<RecordingConsent>> recordingConsentProvider;

}  // namespace tess::app::recording

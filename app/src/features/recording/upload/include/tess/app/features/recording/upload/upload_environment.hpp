#pragma once
// What the upload pipeline needs of the rest of App, as narrow seams: the flags it reads, the
// event sink, the notes it creates and updates, the recording files on this device, the screen
// wake lock and the failure reports. App binds them at start-up; tests bind fakes.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/flags/limits_config.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/runtime/future.hpp"

namespace tess::cloud {
class PartUploader;
class Storage;
}  // namespace tess::cloud

namespace tess::app {

class AppLocalizations;
class FirebaseFunctionsService;
class LoggingEvent;
class SharedPrefsService;

// The flag values the pipeline reads, taken anew at each use (an upload under way keeps what it
// read at its start).
struct UploadFlagValues {
  bool useR2Upload = false;                 // "use_r2_upload"
  bool enableFirebaseFallback = true;       // "enable_firebase_fallback"
  bool enableWakelock = true;               // "enable_wakelock"
  bool usePutFileForFirebaseUpload = true;  // "use_putfile_for_firebase_upload"
  bool audioUploadProgressLogging = false;  // "audio_upload_progress_logging_enabled"
  bool uploadGiveUpErrorEnabled = true;     // "upload_give_up_error_enabled"
  bool showUploadBackgroundWarning = true;  // "show_upload_background_warning"
  bool backgroundTaskUploadStore = false;   // "background_task_upload_store"
  bool errorNoteRetryStore = true;          // "error_note_retry_store"
  TierLimits limits = uploadBuiltInLimits();  // "limits"
  // "r2_dio_config" and "upload_watchdog_settings": maps, missing keys take their defaults.
  std::shared_ptr<const nlohmann::json> r2Settings;
  std::shared_ptr<const nlohmann::json> watchdogSettings;
  // "storage_max_operation_retry_time_store".
  std::shared_ptr<const nlohmann::json> storageRetrySettings;

  // The file-size limits the pipeline ships with (MiB): audio 3000, video 8000, image 20,
  // document 20, PDF 50, DOCX 10, text 10.
  static TierLimits uploadBuiltInLimits();
};

// One analytics event, as its catalogue builder made it: name and parameters ("timestamp" included).
using UploadEventSink = std::function<void(const std::string& name, const nlohmann::ordered_json& params)>;
using UploadErrorReporter = std::function<void(std::exception_ptr error, const std::string& context)>;

// The reply of a note creation.
struct NoteCreationResult {
  bool success = false;
  std::optional<std::string> noteId;
  std::optional<std::string> error;
  std::optional<std::string> errorCode;
  std::optional<std::int64_t> waitMinutes;  // the back end's wait after a limit refusal
};

struct UploadNoteRequest {
  std::string localPath;
  std::optional<std::string> createSource;
  std::optional<std::int64_t> durationSeconds;
  std::optional<std::string> folderId;
  std::string folderSource = "auto_audio";
  bool isMeetingRecording = false;
  bool isRecording = false;
  std::optional<std::string> noteTitle;
  std::optional<std::string> outputLanguageCode;
  std::optional<std::string> sttLanguage;
  // A failed creation is kept as a pending note (false when one is kept for the file already).
  bool keepPendingOnFailure = true;
  // What follows a creation (`UploadEnvironment::afterNoteCreated`: the note opens) runs; false
  // for a note made while the user is not waiting for it.
  bool opensNote = true;
};

// What the pipeline asks of the notes repository and controller.
class UploadNotesGateway {
 public:
  virtual ~UploadNotesGateway() = default;
  virtual Future<NoteCreationResult> createAudioRecordingNote(const UploadNoteRequest& request) = 0;
  // None when the note is missing or cannot be read.
  virtual Future<std::optional<Note>> getNote(const std::string& noteId) = 0;
  virtual Future<std::optional<Note>> getNoteFromServer(const std::string& noteId) = 0;
  virtual Future<void> updateNoteState(const std::string& noteId, NoteState state,
                                       std::optional<std::string> error = std::nullopt,
                                       std::optional<ProcessingErrorType> processingErrorType = std::nullopt) = 0;
  // The signed-in user's notes whose file may not have reached the server: "UPLOADING" ones,
  // and retryable "ERROR" ones, newest first, at most `limit`.
  virtual Future<std::vector<Note>> stuckUploads(int limit) = 0;
};

// The recording files of this device: paths are stored as bare names and re-rooted under the
// documents folder, which may move between runs.
class RecordingFiles {
 public:
  explicit RecordingFiles(std::filesystem::path documentsDir) : documents_(std::move(documentsDir)) {}
  const std::filesystem::path& documentsDir() const { return documents_; }
  // Another client's storage path: not empty, not absolute, but with a "/" in it.
  static bool isForeignClientPath(const std::string& path);
  // A bare name (or a relative path) is joined to the documents folder; an absolute path is
  // re-rooted there by its last segment.
  std::string toAbsolutePath(const std::string& path) const;
  // An absolute path that names a place inside the documents folder (after "." and ".." and
  // symbolic links are resolved). Paths stored in a note are read only when this holds.
  bool isInsideDocuments(const std::string& path) const;
  // "recording_<ms since the epoch>.m4a".
  static std::string generateFileName();
  std::string generateAudioFilePath() const;

 private:
  std::filesystem::path documents_;
};

// Everything the pipeline's parts are built over.
struct UploadEnvironment {
  std::shared_ptr<FirebaseFunctionsService> functions;
  std::shared_ptr<cloud::PartUploader> partUploader;
  std::shared_ptr<cloud::Storage> storage;
  std::shared_ptr<SharedPrefsService> prefs;
  std::shared_ptr<UploadNotesGateway> notes;
  std::shared_ptr<RecordingFiles> files;
  std::function<UploadFlagValues()> flags;
  UploadEventSink events;
  UploadErrorReporter reportError;
  std::function<void(bool on)> wakeLock;
  // Asks the app's attestation for a fresh token before a storage upload; a failure is only
  // logged. Empty where the platform has no attestation.
  std::function<Future<void>()> refreshAppCheckToken;
  // Whether the app is in the foreground (for the events); unknown counts as foreground.
  std::function<bool()> isInBackground;
  std::shared_ptr<int> wakeLockHolders = std::make_shared<int>(0);
  // After the note of a file was created: opens a recording's note (`isRecording`) once it can,
  // without holding the creation up; the future ends when the creation may hand the id on (the
  // notification-permission request of the "control" variant comes first).
  std::function<Future<void>(const std::string& noteId, bool isRecording)> afterNoteCreated;
  // The message catalogue of the language the app runs in, read at each use (the texts the
  // pipeline writes on notes); English when unbound.
  std::function<std::shared_ptr<const AppLocalizations>()> catalogue;

  UploadFlagValues readFlags() const { return flags ? flags() : UploadFlagValues{}; }
  // The screen stays awake while any upload holds it (a count, so the first upload to end does
  // not release it under the others).
  void holdWakeLock(bool hold) const;
  // An event made by its catalogue builder (which puts "timestamp" and the checked fields).
  void log(const LoggingEvent& event) const;
  void report(std::exception_ptr error, const std::string& context) const;
  // `catalogue`, or the English one when it is unbound or gives none.
  std::shared_ptr<const AppLocalizations> texts() const;
};

}  // namespace tess::app

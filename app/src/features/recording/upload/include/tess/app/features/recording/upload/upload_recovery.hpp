#pragma once
// Getting stalled uploads moving again: the retry policy that spaces attempts and gives up after
// ten, the stuck-upload handling that resumes or re-sends a note's file from this device, and
// the watchdog that finds stalled uploads periodically, on return to the foreground and after
// connectivity comes back.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

struct UploadEnvironment;
class UploadProgressNotifier;
class R2UploadRepository;
class AudioUploadRepository;
class AudioFileNotifier;
class FileUploadRepository;
class SharedPrefsService;
enum class ResumeOutcome;

enum class UploadRetryDecision { retry, coolingDown, terminal };

struct UploadRetryPolicy {
  static constexpr std::int64_t maxRetries = 10;
  // The gap needed before attempt `count + 1`.
  static std::chrono::seconds requiredGap(std::int64_t count);
  static UploadRetryDecision evaluate(std::optional<WallTime> lastAttempt, WallTime now, std::int64_t count);
};

inline constexpr const char* kUploadGiveUpError =
    "Upload timeout: the connection stopped responding before the file finished uploading.";

// True when the note must be left alone now; at the cap the note is told once and, with the
// give-up switch on, failed with the upload-timeout error.
bool shouldSkipRetryPerPolicy(const UploadEnvironment& env, bool giveUpEnabled, const std::string& tag, const Note& note,
                              WallTime now, std::int64_t secondsStuck, const std::function<void()>& onTerminal = {});
void logRetryCapReachedOnce(const UploadEnvironment& env, bool giveUpEnabled, const Note& note, std::int64_t retryCount,
                            std::int64_t secondsStuck);

// What the stuck-upload handling needs of the YouTube import: the video id of a link, and the
// upload of the audio this device downloaded for a note (which settles its own failures: it falls
// back to transcription from the link or fails the note, and always completes normally).
class YoutubeAudioUploads {
 public:
  virtual ~YoutubeAudioUploads() = default;
  virtual std::optional<std::string> extractVideoId(const std::string& link) = 0;
  virtual Future<void> tryUploadYoutubeAudio(const std::string& noteId, const std::string& userId,
                                             const std::string& videoId) = 0;
};

class StuckUploadsController : public std::enable_shared_from_this<StuckUploadsController> {
 public:
  StuckUploadsController(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                         std::shared_ptr<R2UploadRepository> r2, std::shared_ptr<AudioFileNotifier> audio,
                         std::shared_ptr<FileUploadRepository> documents);
  // One run; a request during a run is dropped. Never fails.
  Future<void> handleStuckUploads(std::optional<std::vector<Note>> preIdentifiedNotes = std::nullopt);
  Future<void> retryUploadFromLocalFile(Note note);
  bool isProcessing() const { return processing_; }
  // Without it, YouTube notes are left alone (nothing of this device can be sent for them).
  void setYoutubeUploads(std::shared_ptr<YoutubeAudioUploads> youtube) { youtube_ = std::move(youtube); }

 private:
  Future<void> handleNote(const Note& cached, const Note& current);
  Future<ResumeOutcome> attemptResume(const Note& note);
  std::optional<std::string> youtubeVideoIdOf(const NoteInput::YoutubeVideoLink& link) const;
  // The app's own copy (an "imported_" file and the like) is deleted once storage has the file.
  void cleanUpLocalFile(const std::string& localPath, const std::string& noteId, const std::optional<std::string>& uploadResult);
  void completed(const Note& n, bool withState);
  void failed(const Note& n, const std::string& error);

  std::shared_ptr<const UploadEnvironment> env_;
  std::shared_ptr<UploadProgressNotifier> progress_;
  std::shared_ptr<R2UploadRepository> r2_;
  std::shared_ptr<AudioFileNotifier> audio_;
  std::shared_ptr<FileUploadRepository> documents_;
  std::shared_ptr<YoutubeAudioUploads> youtube_;
  bool processing_ = false;
  std::set<std::string> reportedForeign_;
  int successes_ = 0, failures_ = 0;
};

// "upload_watchdog_settings", bounded.
struct UploadWatchdogSettings {
  std::int64_t checkIntervalSeconds = 30;
  std::int64_t staleTimeoutSeconds = 60;
  std::int64_t resumeStaleTimeoutSeconds = 30;
  std::int64_t pausedStaleTimeoutSeconds = 300;
  static UploadWatchdogSettings fromJson(const nlohmann::json* settings);
};

struct StuckCandidate {
  Note note;
  std::string reason;  // "no_upload_progress_tracked", "no_timing_data", "stale_upload_progress"
  std::int64_t secondsStuck = 0;
};

class UploadWatchdog : public std::enable_shared_from_this<UploadWatchdog> {
 public:
  UploadWatchdog(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                 std::shared_ptr<R2UploadRepository> r2, std::shared_ptr<AudioUploadRepository> storage,
                 std::shared_ptr<StuckUploadsController> stuck);
  ~UploadWatchdog();
  // Starts the periodic check (the first one interval after the start).
  void start();
  void dispose();
  // One check unless one runs (then dropped).
  Future<void> checkNow(std::optional<std::int64_t> staleTimeoutOverrideSeconds = std::nullopt);
  std::int64_t resumeStaleTimeoutSeconds() const;
  // The app came back to the foreground.
  void onAppResumed();
  // A connectivity report: an offline one, then an online one, checks 5 s later.
  void onConnectivityChanged(bool online);
  bool isChecking() const { return checking_; }

  // The candidates of a check, by the reasons table (pure, for tests).
  static std::vector<StuckCandidate> classify(const std::vector<Note>& notes, const UploadProgressMap& progress,
                                              WallTime now, std::int64_t staleSeconds, std::int64_t pausedSeconds);

 private:
  Future<void> check(std::optional<std::int64_t> overrideSeconds);
  std::shared_ptr<const UploadEnvironment> env_;
  std::shared_ptr<UploadProgressNotifier> progress_;
  std::shared_ptr<R2UploadRepository> r2_;
  std::shared_ptr<AudioUploadRepository> storage_;
  std::shared_ptr<StuckUploadsController> stuck_;
  bool disposed_ = false, checking_ = false, offline_ = false;
  Timer periodic_, reconnect_;
};

// The host's background-task facility: one task for the whole app.
class UploadBackgroundTasks {
 public:
  virtual ~UploadBackgroundTasks() = default;
  virtual bool holdsTask() const = 0;
  virtual bool taskExpired() const = 0;
  // Granted or not; `onExpired` runs when the host expires the task.
  virtual Future<bool> beginBackgroundTask(std::function<void()> onExpired) = 0;
  virtual void endBackgroundTask() = 0;
  virtual Future<std::optional<double>> getRemainingBackgroundTime() = 0;
};

class UploadWarningNotifications {
 public:
  virtual ~UploadWarningNotifications() = default;
  virtual void showUploadBackgroundWarning() = 0;
  virtual void cancelUploadBackgroundWarning() = 0;
};

class UploadBackgroundMonitor : public std::enable_shared_from_this<UploadBackgroundMonitor> {
 public:
  UploadBackgroundMonitor(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                          std::shared_ptr<UploadWatchdog> watchdog, std::shared_ptr<UploadBackgroundTasks> tasks,
                          std::shared_ptr<UploadWarningNotifications> warnings);
  void start();
  void dispose();
  void onPaused();
  void onResumed();
  bool warningShowing() const { return warningShowing_; }
  bool uploadsActive() const { return uploadsActive_; }

 private:
  void statusCheck();
  void showWarning();
  void withdrawWarning();
  Future<void> beginTask();
  void endTask(const std::string& reason);
  int activeCount() const;
  std::int64_t taskSeconds() const;

  std::shared_ptr<const UploadEnvironment> env_;
  std::shared_ptr<UploadProgressNotifier> progress_;
  std::shared_ptr<UploadWatchdog> watchdog_;
  std::shared_ptr<UploadBackgroundTasks> tasks_;
  std::shared_ptr<UploadWarningNotifications> warnings_;
  bool inBackground_ = false, uploadsActive_ = false, warningShowing_ = false, warnedThisRun_ = false;
  // Only a task this monitor began is ended by it: the app-wide task may be held by the
  // recording controller around stop and note creation.
  bool ownsTask_ = false;
  bool started_ = false;
  std::optional<TimePoint> pausedAt_, taskStartedAt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tess::app

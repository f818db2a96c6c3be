/*
 * Uploads a file to Firebase Storage and waits for the outcome, with a watch for transfers that
 * fall silent. uploadAudioToStorageAndWait checks the size and fills a request;
 * uploadFileToStorageAndWait, also used for documents, starts the storage task and then awaits a
 * completer. Four parties can settle that completer: the task's success, its failure, the liveness
 * timer and cancelUpload, and each looks first whether it is already settled. The bookkeeping they
 * share is a set of maps keyed by note id, so it is built for one upload per note at a time.
 */
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/runtime/zone.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/app/features/recording/upload/upload_limits.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/storage.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/runtime/user_storage.hpp"

namespace tess::app {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
constexpr const char* kLog = "AudioUploadRepository";

// Formats the local wall-clock time as ISO 8601. The trailing "Z" is removed because it would
// declare the local time to be UTC.
std::string nowIsoLocal() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::current().nowLocal().time_since_epoch()).count();
  std::string s = DateTime::fromMicrosecondsSinceEpoch(us, true).toIso8601String();
  if (!s.empty() && s.back() == 'Z') s.pop_back();
  return s;
}

// Two decimals for log output: 1.5 gives "1.50". snprintf is bounded by the buffer, so a huge
// value is cut off and can't overrun it.
std::string fixed2(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

}  // namespace

// For audio the note id is stored under both keys. Videos have no "recordingId" and carry the
// upload time, the file type and the extension of the local file instead.
CustomMetadata buildAudioKillSwitchCustomMetadata(bool isVideo, const std::string& localPath, const std::string& noteId) {
  if (!isVideo) return {{"noteId", noteId}, {"recordingId", noteId}};
  return {{"noteId", noteId}, {"uploadedAt", nowIsoLocal()}, {"fileType", "video"}, {"originalExtension", MediaUtils::getFileExtension(localPath)}};
}

CustomMetadata buildDocumentKillSwitchCustomMetadata(const std::string& ext, const std::string& fileName, std::int64_t size,
                                                     const std::string& noteId) {
  // The size is turned into text because custom metadata values are strings.
  return {{"noteId", noteId}, {"fileName", fileName}, {"fileSize", std::to_string(size)}, {"fileExtension", ext}};
}

CustomMetadata buildR2FallbackCustomMetadata(const std::string& fileName, std::int64_t fileSize, bool isDocument, bool isVideo,
                                             const std::string& localPath, const std::string& noteId) {
  CustomMetadata m{{"noteId", noteId}, {"uploadSource", "r2_fallback"}};
  // The document test comes first, so a request flagged as both document and video gets the
  // document fields.
  if (isDocument) {
    m.push_back({"fileName", fileName});
    m.push_back({"fileSize", std::to_string(fileSize)});
  } else if (isVideo) {
    m.push_back({"uploadedAt", nowIsoLocal()});
    m.push_back({"fileType", "video"});
    m.push_back({"originalExtension", MediaUtils::getFileExtension(localPath)});
  } else {
    m.push_back({"recordingId", noteId});
  }
  return m;
}

// State of the running uploads, each map keyed by note id. A task and its subscription are
// separate entries because stopping the events doesn't stop the transfer.
struct AudioUploadRepository::Impl {
  std::map<std::string, StreamSubscription<cloud::TaskSnapshot>> activeUploadSubscriptions;
  std::map<std::string, std::shared_ptr<cloud::UploadTask>> activeUploadTasks;
  std::map<std::string, int> loggedProgressMilestones;
  // The waiting call of each note, so that a cancel ends it at once as "canceled".
  std::map<std::string, Completer<void>> waiters;

  // Drops the bookkeeping of a note and its event subscription, but neither cancels the task nor
  // ends the waiting call. Unknown ids are ignored, so calling it again during the final cleanup
  // does no harm.
  void forget(const std::string& noteId) {
    if (auto it = activeUploadSubscriptions.find(noteId); it != activeUploadSubscriptions.end()) {
      it->second.cancel().ignore();
      activeUploadSubscriptions.erase(it);
    }
    activeUploadTasks.erase(noteId);
    loggedProgressMilestones.erase(noteId);
  }
};

AudioUploadRepository::AudioUploadRepository(std::shared_ptr<const UploadEnvironment> env,
                                             std::shared_ptr<UploadProgressNotifier> progress)
    : env_(std::move(env)), progress_(std::move(progress)), impl_(std::make_unique<Impl>()) {}

AudioUploadRepository::~AudioUploadRepository() = default;

bool AudioUploadRepository::hasActiveUploads() const { return !impl_->activeUploadSubscriptions.empty(); }

// Stops the transfer and ends the waiting call without waiting for the task to confirm. Without an
// upload for the note it does nothing.
void AudioUploadRepository::cancelUpload(const std::string& noteId) {
  if (auto it = impl_->activeUploadTasks.find(noteId); it != impl_->activeUploadTasks.end()) {
    // The copy keeps the task alive after its map entry is erased; calling cancel through the
    // iterator would use an erased element. Errors of the cancel are swallowed, as the outcome is
    // delivered by the waiter below.
    auto task = it->second;
    impl_->activeUploadTasks.erase(it);
    task->cancel().catchError([](std::exception_ptr) { return false; }).ignore();
  }
  if (auto it = impl_->activeUploadSubscriptions.find(noteId); it != impl_->activeUploadSubscriptions.end()) {
    it->second.cancel().ignore();
    impl_->activeUploadSubscriptions.erase(it);
  }
  impl_->loggedProgressMilestones.erase(noteId);
  if (auto it = impl_->waiters.find(noteId); it != impl_->waiters.end()) {
    auto waiter = it->second;
    impl_->waiters.erase(it);
    // The task may have finished just before, and a completer can be settled once. After this
    // error the task's own callbacks find the completer settled and return, so a cancel logs
    // neither an uploaded nor a failed event.
    if (!waiter.isCompleted()) {
      waiter.completeError(std::make_exception_ptr(cloud::StorageException("canceled", "The upload was cancelled.")));
    }
  }
}

// Not a coroutine: problems with the file come back as a failed future, and the reference
// parameters are copied into the request before it returns.
Future<void> AudioUploadRepository::uploadAudioToStorageAndWait(const std::string& userId, const std::string& noteId,
                                                                const std::string& localPath, bool isYoutubeUpload) {
  const bool isVideo = MediaUtils::isVideoFile(localPath);
  StorageUploadRequest r;
  r.fileName = isVideo ? MediaUtils::generateTimestampedFilename(localPath) : RecordingFiles::generateFileName();
  r.contentType = MediaUtils::getContentType(localPath);
  std::error_code ec;
  // On failure file_size returns the largest unsigned value, which the cast makes negative. The
  // error code must therefore be tested before the length is compared with the limit.
  auto length = static_cast<std::int64_t>(fs::file_size(localPath, ec));
  if (ec) return Future<void>::error(std::make_exception_ptr(UploadFileSystemException("File does not exist", localPath)));
  ResolvedFileSizeLimits limits{env_->readFlags().limits};
  const std::int64_t limit = isVideo ? limits.maxVideoSizeBytes() : limits.maxAudioSizeBytes();
  if (length > limit) {
    devLog("File size exceeds limit", kLog,
           {{"noteId", noteId},
            {"fileSize", std::to_string(length)},
            {"fileSizeMb", fixed2(static_cast<double>(length) / static_cast<double>(kMiB))},
            {"limitBytes", std::to_string(limit)},
            {"limitMb", fixed2(static_cast<double>(limit) / static_cast<double>(kMiB))},
            {"isVideoFile", isVideo ? "true" : "false"}});
    return Future<void>::error(std::make_exception_ptr(FileSizeExceededException(length, limit, isVideo)));
  }
  r.metadata = buildAudioKillSwitchCustomMetadata(isVideo, localPath, noteId);
  r.basePath = isYoutubeUpload ? user_storage::kVideoDownloads : user_storage::kRecordings;
  r.localPath = localPath;
  r.noteId = noteId;
  r.noteType = isVideo ? "video" : "audio";
  r.uploadType = "firebase_upload";
  r.userId = userId;
  return uploadFileToStorageAndWait(std::move(r));
}

// Takes the request by value and holds a shared pointer to the repository, so both outlive the
// suspensions. The repository must be owned by a shared_ptr, or shared_from_this throws.
Future<void> AudioUploadRepository::uploadFileToStorageAndWait(StorageUploadRequest r) {
  auto self = shared_from_this();
  std::error_code ec;
  if (!fs::exists(r.localPath, ec)) throw UploadFileSystemException("File does not exist", r.localPath);
  auto length = static_cast<std::int64_t>(fs::file_size(r.localPath, ec));
  // A size that can't be read is reported as an empty file, too.
  if (ec || length == 0) throw UploadFileSystemException("File is empty", r.localPath);

  const UploadFlagValues flags = env_->readFlags();
  // Longest retry times from the payload flag (300 s each when a key is absent); a value that
  // is not an integer fails the upload.
  std::int64_t opRetry = 300, upRetry = 300;
  if (flags.storageRetrySettings && flags.storageRetrySettings->is_object()) {
    const auto& j = *flags.storageRetrySettings;
    // Each key is optional. With just "storage_max_upload_retry_time_seconds": 600, uploads get
    // 600 s and other operations stay at 300 s; a value of 600.0 is no integer and throws.
    for (auto [key, target] : {std::pair{"storage_max_operation_retry_time_seconds", &opRetry},
                               std::pair{"storage_max_upload_retry_time_seconds", &upRetry}}) {
      if (!j.contains(key)) continue;
      if (!j[key].is_number_integer()) throw std::invalid_argument(std::string("Invalid value for ") + key);
      *target = j[key].get<std::int64_t>();
    }
  }
  // Set before the task is created, so the transfer starts with these limits.
  env_->storage->setMaxOperationRetryTime(std::chrono::seconds(opRetry));
  env_->storage->setMaxUploadRetryTime(std::chrono::seconds(upRetry));

  const std::string path = user_storage::userObjectPath(r.basePath, r.userId, r.noteId + "/" + r.fileName);
  const std::string extension = MediaUtils::getFileExtension(r.localPath);
  const double sizeMb = static_cast<double>(length) / static_cast<double>(kMiB);
  devLog("Uploading media file", kLog,
         {{"localPath", r.localPath},
          {"fileName", r.fileName},
          {"contentType", r.contentType},
          {"basePath", r.basePath},
          {"noteId", r.noteId},
          {"noteType", r.noteType},
          {"uploadType", r.uploadType},
          {"path", path}});
  // The release at the end tests the same copy of the flags, so a flag that changes during the
  // upload can't leave the lock taken without its release.
  if (flags.enableWakelock) env_->holdWakeLock(true);
  // A fresh attestation token before the transfer; without one the upload goes on.
  if (env_->refreshAppCheckToken) {
    try {
      auto asking = env_->refreshAppCheckToken();
      co_await asking;
    } catch (...) {
      devLog("App Check token refresh failed", kLog);
    }
  }
  const std::string method = flags.usePutFileForFirebaseUpload ? "putfile" : "putdata";
  const bool milestones = flags.audioUploadProgressLogging;
  Stopwatch watch;
  watch.start();
  devLog("Starting Firebase upload", kLog,
         {{"noteId", r.noteId},
          {"uploadMethod", method},
          {"uploadType", r.uploadType},
          {"fileSize", std::to_string(length)},
          {"fileSizeMb", fixed2(sizeMb)}});

  cloud::SettableMetadata metadata;
  metadata.contentType = r.contentType;
  for (const auto& [k, v] : r.metadata) metadata.customMetadata[k] = v;
  std::shared_ptr<cloud::UploadTask> task;
  if (flags.usePutFileForFirebaseUpload) {
    task = env_->storage->putFile(path, r.localPath, metadata);
  } else {
    // This route reads the whole file into memory before sending, so memory use grows with the
    // file; putFile gets just the path.
    std::ifstream in(r.localPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    task = env_->storage->putData(path, std::make_shared<const std::string>(bytes.str()), metadata);
  }
  // Registered before the first wait on the transfer, so cancelUpload can find the task from here
  // on.
  impl_->activeUploadTasks[r.noteId] = task;
  progress_->trackUploadTask(r.noteId, task);

  Completer<void> done;
  // The map holds a copy of the completer that shares its state with this one, which lets
  // cancelUpload end the wait below.
  impl_->waiters[r.noteId] = done;
  // Written by the event listener and read by the liveness timer, hence the shared pointer
  // captured by both.
  struct Liveness {
    TimePoint lastEvent;
    std::optional<cloud::TaskState> lastState;
  };
  auto live = std::make_shared<Liveness>();
  // The silence is measured from here, so a task that sends no event at all is timed out as well.
  live->lastEvent = EventLoop::current().now();
  std::weak_ptr<AudioUploadRepository> weak = self;
  const std::string noteId = r.noteId;
  // Captures this without ownership. It is called just after the weak pointer was locked, which
  // keeps the repository alive for the call.
  auto event = [this](const LoggingEvent& e) { env_->log(e); };
  impl_->activeUploadSubscriptions[noteId] = task->snapshotEvents().listen(
      [weak, live, milestones, r, method, event](cloud::TaskSnapshot s) mutable {
        auto me = weak.lock();
        if (!me) return;
        // Any event counts as a sign of life, even one without new bytes.
        live->lastEvent = EventLoop::current().now();
        live->lastState = s.state;
        // The test for a positive total also guards the division below.
        if (s.state == cloud::TaskState::running && milestones && s.totalBytes > 0) {
          double f = static_cast<double>(s.bytesTransferred) / static_cast<double>(s.totalBytes);
          // Picks the highest of the 25, 50 and 75 percent marks reached and logs it if it is
          // above the last one logged. Progress of 10, 30 and 80 percent gives -1, 0 and 2: two
          // events, and the mark at 50 is skipped, not sent late.
          int idx = f >= 0.75 ? 2 : f >= 0.5 ? 1 : f >= 0.25 ? 0 : -1;
          auto it = me->impl_->loggedProgressMilestones.find(r.noteId);
          int logged = it == me->impl_->loggedProgressMilestones.end() ? -1 : it->second;
          if (idx > logged) {
            me->impl_->loggedProgressMilestones[r.noteId] = idx;
            event(NoteEvents::noteUploadProgress(r.noteId, r.userId, s.bytesTransferred, s.totalBytes, r.noteType, r.uploadType, 0,
                                                 method));
          }
        }
      },
      [](std::exception_ptr) {}, nullptr, true);
  // The outcome comes from the task's result, which also holds for a task that finished before
  // anyone listened to its events.
  auto onSuccess = [weak, done, r, sizeMb, extension, method, watch, event]() mutable {
    auto me = weak.lock();
    // A timeout or a cancel may have settled the wait first; a late success must then log nothing.
    if (!me || done.isCompleted()) return;
    double secs = static_cast<double>(watch.elapsedMilliseconds()) / 1000.0;
    // A very short upload can measure 0 ms, and the speed is then given as 0 instead of dividing
    // by zero. 12 MB in 4 s gives 3 MB/s.
    double mbps = secs > 0 ? sizeMb / secs : 0;
    devLog("Firebase upload completed: " + fixed2(sizeMb) + " MB in " + fixed2(secs) + "s (" + fixed2(mbps) + " MB/s)", kLog,
           {{"method", method}, {"noteId", r.noteId}, {"uploadType", r.uploadType}});
    event(NoteEvents::noteUploaded(r.noteId, r.userId, r.noteType, r.uploadType, extension, method, secs, mbps, sizeMb));
    done.complete();
    me->impl_->forget(r.noteId);
  };
  auto onFailure = [weak, done, r, sizeMb, extension, method, event](std::exception_ptr e) mutable {
    auto me = weak.lock();
    if (!me || done.isCompleted()) return;
    event(NoteEvents::noteUploadFailed(r.noteId, r.userId, exceptionMessage(e), r.uploadType, extension, method, sizeMb));
    done.completeError(e);
    me->impl_->forget(r.noteId);
  };
  task->result().then([onSuccess](const cloud::TaskSnapshot&) mutable { onSuccess(); })
      .catchError([onFailure](std::exception_ptr e) mutable { onFailure(e); })
      .ignore();


  // Ends the wait when the task has gone silent, which its result alone would not reveal. A paused
  // task is measured against a threshold of its own, as silence is normal for it.
  Timer liveness = Timer::periodic(livenessTick, [weak, live, done, noteId](Timer& t) mutable {
    if (done.isCompleted()) {
      t.cancel();
      return;
    }
    // Cut to whole seconds: against a threshold of 60 s, 59.9 s count as 59 and the timer waits
    // for another tick.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(EventLoop::current().now() - live->lastEvent);
    auto threshold = live->lastState == cloud::TaskState::paused ? staleWhilePausedAfter : staleAfter;
    if (secs < threshold) return;
    t.cancel();
    if (auto me = weak.lock()) {
      if (auto it = me->impl_->activeUploadTasks.find(noteId); it != me->impl_->activeUploadTasks.end()) {
        // Must precede forget, which drops the map's handle to the task.
        it->second->cancel().catchError([](std::exception_ptr) { return false; }).ignore();
      }
      me->impl_->forget(noteId);
    }
    // Settled even if the repository is gone, so a waiter isn't left hanging.
    done.completeError(std::make_exception_ptr(
        UploadLivenessTimeoutException("Upload stream stopped responding after " + std::to_string(secs.count()) + "s")));
  });

  std::exception_ptr failure;
  try {
    auto awaited1 = done.future();
    co_await awaited1;
  } catch (...) {
    failure = std::current_exception();
  }
  // Success, failure, timeout and cancel all come through here. The timer is stopped first, then
  // the entries go, including the waiter that forget leaves in place.
  liveness.cancel();
  impl_->forget(noteId);
  impl_->waiters.erase(noteId);
  if (flags.enableWakelock) env_->holdWakeLock(false);
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const cloud::StorageException& e) {
      devLog("Firebase Storage upload error", kLog, {{"code", e.code()}, {"message", e.message()}, {"path", path}});
    } catch (...) {
      devLog("Unexpected upload error", kLog, {{"error", exceptionMessage(failure)}, {"path", path}});
    }
    // The original exception goes on unchanged after the log line, because the failure table of
    // AudioFileNotifier chooses its result by the type and the storage code.
    std::rethrow_exception(failure);
  }
}

}  // namespace tess::app

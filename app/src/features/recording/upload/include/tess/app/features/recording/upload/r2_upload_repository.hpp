#pragma once
// The multipart upload to object storage: the back end opens the upload and issues one signed
// address per part; each part goes straight to storage by PUT and its entity tag is kept; the
// back end completes the upload with the list of parts. Every accepted part is recorded so that
// an upload cut short (the app ended, the network went, the watchdog interrupted it) resumes
// from the parts storage already holds.
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/date_time.hpp"
#include "tess/runtime/future.hpp"

namespace tess::cloud {
class CancelToken;
}

namespace tess::app {

struct UploadEnvironment;
class UploadProgressNotifier;
class AudioUploadRepository;

struct CompletedPart {
  std::int64_t partNumber = 0;
  std::string etag;
  bool operator==(const CompletedPart&) const = default;
};

// The stored progress of one note's multipart upload ("resumable_upload_<noteId>").
struct ResumableUploadState {
  std::string noteId;
  std::string userId;
  std::string uploadId;
  std::string r2Path;
  std::string contentType;
  std::string localPath;
  std::int64_t partSize = 0;
  std::int64_t fileSize = 0;
  bool isYoutubeUpload = false;
  std::vector<CompletedPart> completedParts;
  DateTime initiatedAt;

  bool operator==(const ResumableUploadState&) const = default;
  std::int64_t totalParts() const;
  std::vector<std::int64_t> remainingPartNumbers() const;
  ResumableUploadState withCompletedPart(CompletedPart part) const;
  std::string serialize() const;
  // None when the text does not read as a whole record.
  static std::optional<ResumableUploadState> deserialize(std::string_view text);
};

enum class ResumeOutcome { succeeded, deferred, needsFreshUpload };

class UploadInterruptedException : public std::runtime_error {
 public:
  explicit UploadInterruptedException(const std::string& noteId)
      : std::runtime_error("UploadInterruptedException: Upload for " + noteId + " was interrupted for resume"), noteId_(noteId) {}
  const std::string& noteId() const { return noteId_; }

 private:
  std::string noteId_;
};

// The six keys of the upload settings flag ("r2_dio_config"), clamped into their ranges.
struct R2UploadSettings {
  int maxRetryAttempts = 3;
  std::chrono::seconds retryInitialDelay{5};
  std::chrono::seconds retryMaxDelay{30};
  std::chrono::seconds connectTimeout{120};
  std::chrono::seconds receiveTimeout{60};
  std::int64_t minUploadSpeedBytesPerSec = 512000;
  static R2UploadSettings fromJson(const nlohmann::json* settings);
  // B = length / M + 30 s, clamped to 60..600; try t gets min(B * t, 600).
  std::chrono::seconds partSendTimeout(std::int64_t partLength, int attempt) const;
};

class R2UploadRepository : public std::enable_shared_from_this<R2UploadRepository> {
 public:
  static constexpr std::int64_t defaultPartSize = 10485760;

  R2UploadRepository(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                     std::shared_ptr<AudioUploadRepository> storageUpload);
  ~R2UploadRepository();

  // Completes when the file reached storage (by the multipart upload or the storage-service
  // fallback), and at once for a cancelled note.
  Future<void> uploadFileToR2(std::string contentType, std::string localPath, std::string noteId, std::string userId,
                              bool isYoutubeUpload = false);
  Future<void> resumeUploadToR2(ResumableUploadState state);

  void cancelUpload(const std::string& noteId);
  void clearCancelPoison(const std::string& noteId);
  bool isNoteCancelled(const std::string& noteId) const;
  // The watchdog's interruption: the running attempt ends with UploadInterruptedException and
  // leaves the stored record and the open multipart upload to the resume that replaces it.
  void interruptForResume(const std::string& noteId);
  // Whether an upload or resume of the note runs in this process.
  bool isUploadInProgress(const std::string& noteId) const;

  static bool isCancellationError(std::exception_ptr error);
  static bool isTransientError(std::exception_ptr error);
  static std::string errorType(std::exception_ptr error);
  static bool shouldEmitPartProgress(std::int64_t bytesSinceLastReport, bool partComplete,
                                     std::chrono::milliseconds sinceLastReport);

  std::map<std::string, std::shared_ptr<cloud::CancelToken>> activeCancelTokens;
  std::set<std::string> cancelledNoteIds;
  std::set<std::string> interruptedNoteIds;
  struct OpenUpload {
    std::string r2Path;
    std::string uploadId;
  };
  std::map<std::string, OpenUpload> activeMultipartUploads;

 private:
  struct PartsRun;
  Future<void> attempt(std::shared_ptr<PartsRun> run);
  Future<std::vector<CompletedPart>> uploadPartsSequentially(std::shared_ptr<PartsRun> run);
  Future<std::string> uploadSinglePartWithRetry(std::shared_ptr<PartsRun> run, std::int64_t partNumber, std::string url,
                                                std::int64_t offset, std::int64_t length, std::int64_t doneBefore);
  Future<void> uploadToFirebaseStorage(std::shared_ptr<PartsRun> run);
  Future<void> resumeInner(ResumableUploadState state, std::uint64_t generation);
  void persistPartCompletion(const PartsRun& run, const CompletedPart& part);
  void clearResumableState(const std::string& noteId);
  void bestEffortAbort(const std::string& noteId, const std::string& r2Path, const std::string& uploadId);
  bool interruptedSince(const std::string& noteId, std::uint64_t generation) const;
  void setWakeLock(bool on);

  std::shared_ptr<const UploadEnvironment> env_;
  std::shared_ptr<UploadProgressNotifier> progress_;
  std::shared_ptr<AudioUploadRepository> storageUpload_;
  std::map<std::string, std::uint64_t> generation_;
  std::map<std::string, int> runningResumes_;
};

}  // namespace tess::app

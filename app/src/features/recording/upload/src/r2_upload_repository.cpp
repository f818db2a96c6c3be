/*
 * Uploads a file to R2 in parts, one after another, through presigned URLs from the backend, and
 * stores a record after each finished part so that a later call can resume. A fresh upload runs as
 * initiate, parts, complete, with retries around the whole and around each part, and may fall back
 * to Firebase Storage. Cancelling marks the note, drops the record and aborts the open upload;
 * interrupting keeps both for a resume. Running coroutines notice either one through per-note
 * sets, cancel tokens and a generation counter. Cleanup must respect that counter, because a newer
 * run may already own the note's entries.
 */
#include "tess/app/features/recording/upload/r2_upload_repository.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/core/utils/retry_options.hpp"
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/app/features/recording/upload/upload_limits.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/part_uploader.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/user_storage.hpp"

namespace tess::app {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
constexpr const char* kR2Log = "R2UploadRepository";

void dlog(const std::string& m) { devLog(m, kR2Log); }

std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string lastSegment(const std::string& path) { return fs::path(path).filename().string(); }

// Kinds of file named in events and paths.
std::string kindByExtension(const std::string& path) {
  if (MediaUtils::isVideoFile(path)) return "video";
  if (MediaUtils::isAudioFile(path)) return "audio";
  return "document";
}
// Differs from kindByExtension for unknown types: whatever is neither a listed document type nor a
// video file counts as audio here, where the extension check would say document.
std::string kindByContentType(const std::string& contentType, const std::string& path) {
  if (contentType.rfind("image/", 0) == 0 || contentType == "application/pdf" ||
      contentType == "application/vnd.openxmlformats-officedocument.wordprocessingml.document" || contentType == "text/plain") {
    return "document";
  }
  return MediaUtils::isVideoFile(path) ? "video" : "audio";
}
std::string kindInPartLoop(bool isVideo, const std::string& contentType) {
  if (isVideo) return "video";
  return contentType.rfind("audio/", 0) == 0 ? "audio" : "document";
}

// The last part takes what is left. With S = 25 and P = 10, parts 1 and 2 are 10 long and part 3
// is 5; part 4 gives -5, which the part loop rejects.
std::int64_t partLength(std::int64_t n, std::int64_t P, std::int64_t S) { return std::min(P, S - P * (n - 1)); }

// Maps progress to the highest quarter reached: -1 below 25%, then 0, 1 and 2 from 25%, 50% and
// 75%. 60 of 100 bytes gives 1. There is no step for 100%, and an empty size gives -1.
int milestoneOf(std::int64_t done, std::int64_t S) {
  if (S <= 0) return -1;
  double f = static_cast<double>(done) / static_cast<double>(S);
  if (f >= 0.75) return 2;
  if (f >= 0.5) return 1;
  if (f >= 0.25) return 0;
  return -1;
}

// A missing or non-numeric setting takes the default, while a number out of range is pulled to the
// nearest bound: a max_retry_attempts of 50 becomes 10. Fractions are cut off.
std::int64_t readInt(const nlohmann::json* j, const char* key, std::int64_t def, std::int64_t lo, std::int64_t hi) {
  if (!j || !j->is_object() || !j->contains(key)) return def;
  const auto& v = (*j)[key];
  if (!v.is_number()) return def;
  auto x = v.is_number_integer() ? v.get<std::int64_t>() : static_cast<std::int64_t>(v.get<double>());
  return std::clamp(x, lo, hi);
}

// A file-system failure, told apart from the rest by the failure table of the orchestration.
[[noreturn]] void fileFailure(const std::string& message, const std::string& path) { throw UploadFileSystemException(message, path); }
}  // namespace

// ---------------- settings ----------------

R2UploadSettings R2UploadSettings::fromJson(const nlohmann::json* j) {
  R2UploadSettings s;
  s.maxRetryAttempts = static_cast<int>(readInt(j, "max_retry_attempts", 3, 1, 10));
  s.retryInitialDelay = std::chrono::seconds(readInt(j, "retry_initial_delay_seconds", 5, 1, 60));
  s.retryMaxDelay = std::chrono::seconds(readInt(j, "retry_max_delay_seconds", 30, 1, 300));
  s.connectTimeout = std::chrono::seconds(readInt(j, "connect_timeout_seconds", 120, 1, 600));
  s.receiveTimeout = std::chrono::seconds(readInt(j, "receive_timeout_seconds", 60, 1, 300));
  // The lower bound of 1 matters: partSendTimeout divides by this value.
  s.minUploadSpeedBytesPerSec = readInt(j, "min_upload_speed_bytes_per_sec", 512000, 1, 1000000000);
  return s;
}

std::chrono::seconds R2UploadSettings::partSendTimeout(std::int64_t len, int attempt) const {
  // The allowance is the time at the minimum speed plus 30 s, kept within 60 to 600 s. At 512000
  // bytes/s, 10000000 bytes give 19 + 30 = 49, raised to 60; 104857600 bytes give 204 + 30 = 234.
  std::int64_t base = std::clamp<std::int64_t>(len / minUploadSpeedBytesPerSec + 30, 60, 600);
  // Later tries get proportionally longer, up to the same ceiling: a base of 234 s becomes 468 s
  // on try 2 and 600 s, not 702 s, on try 3.
  return std::chrono::seconds(std::min<std::int64_t>(base * attempt, 600));
}

// ---------------- resumable record ----------------

std::int64_t ResumableUploadState::totalParts() const {
  // Rounds up, so 25 bytes in parts of 10 make (25 + 9) / 10 = 3 parts. A part size of 0 or less
  // yields 0 instead of a division by zero.
  return partSize > 0 ? (fileSize + partSize - 1) / partSize : 0;
}

// Lists the gaps in ascending order, numbering parts from 1. With 4 parts in total and 3 and 1
// done, the result is 2, 4; the order of the stored parts doesn't matter.
std::vector<std::int64_t> ResumableUploadState::remainingPartNumbers() const {
  std::set<std::int64_t> done;
  for (const auto& p : completedParts) done.insert(p.partNumber);
  std::vector<std::int64_t> out;
  for (std::int64_t n = 1; n <= totalParts(); ++n) {
    if (!done.count(n)) out.push_back(n);
  }
  return out;
}

ResumableUploadState ResumableUploadState::withCompletedPart(CompletedPart part) const {
  ResumableUploadState s = *this;
  s.completedParts.push_back(std::move(part));
  return s;
}

// The key names and value types written here are what deserialize checks for, so the two must
// change together.
std::string ResumableUploadState::serialize() const {
  Json j;
  j["noteId"] = noteId;
  j["userId"] = userId;
  j["uploadId"] = uploadId;
  j["r2Path"] = r2Path;
  j["contentType"] = contentType;
  j["localPath"] = localPath;
  j["partSize"] = partSize;
  j["fileSize"] = fileSize;
  j["isYoutubeUpload"] = isYoutubeUpload;
  Json parts = Json::array();
  for (const auto& p : completedParts) parts.push_back(Json{{"partNumber", p.partNumber}, {"etag", p.etag}});
  j["completedParts"] = parts;
  j["initiatedAt"] = initiatedAt.toLocal().toIso8601String();
  return j.dump();
}

std::optional<ResumableUploadState> ResumableUploadState::deserialize(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value and ends as nullopt
  // rather than a throw.
  auto j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto str = [&](const char* k) -> const std::string* {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto integer = [&](const char* k) -> std::optional<std::int64_t> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  ResumableUploadState s;
  // One table drives the required strings: each pointer aims at a field of s, and the first key
  // that is absent or not a string rejects the whole record.
  for (auto [key, field] : {std::pair{"noteId", &s.noteId}, {"userId", &s.userId}, {"uploadId", &s.uploadId},
                            {"r2Path", &s.r2Path}, {"contentType", &s.contentType}, {"localPath", &s.localPath}}) {
    auto v = str(key);
    if (!v) return std::nullopt;
    *field = *v;
  }
  auto ps = integer("partSize");
  auto fsz = integer("fileSize");
  if (!ps || !fsz) return std::nullopt;
  s.partSize = *ps;
  s.fileSize = *fsz;
  // The only optional key: a record without it keeps the field's default, but a value of the wrong
  // type still rejects the record.
  if (auto it = j.find("isYoutubeUpload"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    s.isYoutubeUpload = it->get<bool>();
  }
  auto parts = j.find("completedParts");
  if (parts == j.end() || !parts->is_array()) return std::nullopt;
  for (const auto& p : *parts) {
    // A single malformed part rejects the whole record, since completing the upload needs the
    // number and etag of each part.
    if (!p.is_object() || !p.contains("partNumber") || !p["partNumber"].is_number_integer() || !p.contains("etag") ||
        !p["etag"].is_string()) {
      return std::nullopt;
    }
    s.completedParts.push_back({p["partNumber"].get<std::int64_t>(), p["etag"].get<std::string>()});
  }
  auto at = str("initiatedAt");
  if (!at) return std::nullopt;
  auto when = tryParseIso8601(*at);
  if (!when) return std::nullopt;
  s.initiatedAt = *when;
  return s;
}

// ---------------- error rules ----------------

bool R2UploadRepository::isCancellationError(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const cloud::HttpException& h) {
    if (h.kind() == cloud::HttpException::Kind::cancelled) return true;
    // The text is part of the contract: the part loop and the part retry throw a plain
    // runtime_error with "Operation cancelled", and this search is what makes such an error count
    // as a cancellation. Changing the wording in one place would send cancelled uploads into the
    // failure path.
    return std::string(h.what()).find("Operation cancelled") != std::string::npos;
  } catch (const std::exception& x) {
    return std::string(x.what()).find("Operation cancelled") != std::string::npos;
  } catch (...) {
    return false;
  }
}

// Decides what is worth another try, for whole attempts and single parts alike. Timeouts,
// connection errors and server statuses from 500 up qualify; a 404 or 403 does not, nor does a
// plain runtime_error such as a missing ETag.
bool R2UploadRepository::isTransientError(std::exception_ptr e) {
  using K = cloud::HttpException::Kind;
  try {
    std::rethrow_exception(e);
  } catch (const cloud::HttpException& h) {
    switch (h.kind()) {
      case K::connectionTimeout:
      case K::sendTimeout:
      case K::receiveTimeout:
      case K::connectionError: return true;
      case K::badResponse: return h.status() >= 500;
      default: return false;
    }
  } catch (const fs::filesystem_error&) {
    return false;
  } catch (const std::system_error&) {
    return true;  // a socket failure
  } catch (...) {
    return false;
  }
}

// Gives events a stable label for a failure. The handlers follow the same order as in
// isTransientError, with the file-system type ahead of its base class.
std::string R2UploadRepository::errorType(std::exception_ptr e) {
  using K = cloud::HttpException::Kind;
  try {
    std::rethrow_exception(e);
  } catch (const cloud::HttpException& h) {
    switch (h.kind()) {
      case K::connectionTimeout: return "connection_timeout";
      case K::sendTimeout: return "send_timeout";
      case K::receiveTimeout: return "receive_timeout";
      // A status of 0 is reported as "bad_response_unknown"; 503 gives "bad_response_503".
      case K::badResponse: return "bad_response_" + (h.status() ? std::to_string(h.status()) : std::string("unknown"));
      case K::cancelled: return "cancelled";
      case K::connectionError: return "connection_error";
      default: return "http_client_unknown";
    }
  } catch (const fs::filesystem_error&) {
    return "file_system_exception";
  } catch (const std::system_error&) {
    return "socket_exception";
  } catch (const UploadFileSystemException&) {
    return "file_system_exception";
  } catch (...) {
    return "unknown";
  }
}

bool R2UploadRepository::shouldEmitPartProgress(std::int64_t sinceLast, bool complete, std::chrono::milliseconds elapsed) {
  // Progress is let through after 256 KiB of new bytes, after 15 seconds, or when the part is
  // complete, whichever comes first. The last condition keeps a small final part from going
  // unreported.
  return sinceLast >= 262144 || elapsed >= std::chrono::seconds(15) || complete;
}

// ---------------- the repository ----------------

struct R2UploadRepository::PartsRun {
  std::string contentType, localPath, noteId, userId, fileName, r2Path, uploadId;
  bool isYoutubeUpload = false, isVideo = false;
  // initialBytes is what an earlier run had already sent; it stays 0 for a fresh upload.
  std::int64_t fileSize = 0, partSize = defaultPartSize, initialBytes = 0;
  std::vector<R2UploadPart> parts;
  R2UploadSettings settings;
  // The note's counter value when the run began, compared later by interruptedSince.
  std::uint64_t generation = 0;
  bool resumed = false;
};

R2UploadRepository::R2UploadRepository(std::shared_ptr<const UploadEnvironment> env,
                                       std::shared_ptr<UploadProgressNotifier> progress,
                                       std::shared_ptr<AudioUploadRepository> storageUpload)
    : env_(std::move(env)), progress_(std::move(progress)), storageUpload_(std::move(storageUpload)) {}

R2UploadRepository::~R2UploadRepository() = default;

bool R2UploadRepository::isNoteCancelled(const std::string& noteId) const { return cancelledNoteIds.count(noteId) > 0; }

void R2UploadRepository::clearCancelPoison(const std::string& noteId) { cancelledNoteIds.erase(noteId); }

bool R2UploadRepository::isUploadInProgress(const std::string& noteId) const {
  // Either entry is enough: a resume holds only a token while its URLs are being refreshed, and a
  // fresh upload holds only the multipart entry until its first part starts.
  return activeCancelTokens.count(noteId) || activeMultipartUploads.count(noteId);
}

// A run that began at generation 0 counts as interrupted once interruptForResume has raised the
// counter to 1, and stays so even after a newer run has cleared the note from interruptedNoteIds.
// That lasting answer is why the set alone would not do.
bool R2UploadRepository::interruptedSince(const std::string& noteId, std::uint64_t generation) const {
  auto it = generation_.find(noteId);
  return it != generation_.end() && it->second != generation;
}

void R2UploadRepository::setWakeLock(bool on) {
  if (env_->readFlags().enableWakelock) env_->holdWakeLock(on);
}

void R2UploadRepository::cancelUpload(const std::string& noteId) {
  // The mark goes in first and outlives this call. Running coroutines see it at their next check,
  // and new uploads or resumes of the note return at once until clearCancelPoison removes it.
  cancelledNoteIds.insert(noteId);
  if (auto it = activeCancelTokens.find(noteId); it != activeCancelTokens.end()) {
    auto token = it->second;
    // The entry is removed before the token is cancelled, so anything the cancellation sets off
    // finds the map already without it.
    activeCancelTokens.erase(it);
    if (token && !token->isCancelled()) {
      dlog("Cancelling R2 upload");
      token->cancel("Upload cancelled: note deleted");
    }
  }
  clearResumableState(noteId);
  if (auto it = activeMultipartUploads.find(noteId); it != activeMultipartUploads.end()) {
    // Copied before the erase, which would destroy the entry the abort still needs.
    OpenUpload open = it->second;
    activeMultipartUploads.erase(it);
    bestEffortAbort(noteId, open.r2Path, open.uploadId);
  }
}

// Stops the running transfer but, unlike cancelUpload, keeps the stored record and sends no abort,
// because the next resume continues the same multipart upload with the parts already sent.
void R2UploadRepository::interruptForResume(const std::string& noteId) {
  interruptedNoteIds.insert(noteId);
  // Without this step the old run could not tell that it has been replaced, and its cleanup would
  // remove the entries of the new one.
  ++generation_[noteId];
  if (auto it = activeCancelTokens.find(noteId); it != activeCancelTokens.end()) {
    auto token = it->second;
    activeCancelTokens.erase(it);
    if (token && !token->isCancelled()) token->cancel("Upload interrupted for retry");
  }
  // Only the local entry goes; this also lets resumeUploadToR2 past its check for an upload in
  // progress.
  activeMultipartUploads.erase(noteId);
}

// Failure is swallowed both ways, as a direct throw and as a failed future, so the cleanup paths
// that call this can go on. The removal is not awaited.
void R2UploadRepository::clearResumableState(const std::string& noteId) {
  try {
    env_->prefs->removeResumableUploadState(noteId).catchError([](std::exception_ptr) {
      dlog("Failed to clear resumable state (best-effort)");
    }).ignore();
  } catch (...) {
    dlog("Failed to clear resumable state (best-effort)");
  }
}

void R2UploadRepository::persistPartCompletion(const PartsRun& run, const CompletedPart& part) {
  try {
    std::optional<ResumableUploadState> stored;
    if (auto text = env_->prefs->getResumableUploadState(run.noteId)) stored = ResumableUploadState::deserialize(*text);
    ResumableUploadState next;
    // Parts and etags belong to one upload id. A record of the same upload gains the part; an
    // absent, unreadable or different one is replaced by a new record that starts with this part
    // alone.
    if (stored && stored->uploadId == run.uploadId) {
      next = stored->withCompletedPart(part);
    } else {
      next.noteId = run.noteId;
      next.userId = run.userId;
      next.uploadId = run.uploadId;
      next.r2Path = run.r2Path;
      next.contentType = run.contentType;
      next.localPath = run.localPath;
      next.partSize = run.partSize;
      next.fileSize = run.fileSize;
      next.isYoutubeUpload = run.isYoutubeUpload;
      next.completedParts = {part};
      next.initiatedAt = DateTime::now();
    }
    env_->prefs->saveResumableUploadState(run.noteId, next.serialize())
        .catchError([](std::exception_ptr) { dlog("Failed to persist part completion (best-effort)"); })
        .ignore();
  } catch (...) {
    dlog("Failed to persist part completion (best-effort)");
  }
}

void R2UploadRepository::bestEffortAbort(const std::string& noteId, const std::string& r2Path, const std::string& uploadId) {
  try {
    // The abort is started and not awaited. The handler has to return a response because the
    // future carries one; its content is not used.
    env_->functions->abortR2MultipartUpload(noteId, r2Path, uploadId).catchError([](std::exception_ptr) {
      return AbortR2MultipartUploadResponse{};
    }).ignore();
  } catch (...) {
  }
}

// The parameters are taken by value so that they live in the coroutine across its suspensions. An
// interruption is reported as UploadInterruptedException, while a successful fallback counts as
// success.
Future<void> R2UploadRepository::uploadFileToR2(std::string contentType, std::string localPath, std::string noteId,
                                                std::string userId, bool isYoutubeUpload) {
  // Keeps the repository alive until the coroutine ends, even if its other owners let go during an
  // await.
  auto self = shared_from_this();
  // A cancelled note completes normally instead of failing, so a caller can't take this return as
  // proof of an upload.
  if (cancelledNoteIds.count(noteId)) {
    dlog("Skipping upload for cancelled note");
    co_return;
  }
  // A new upload clears the mark of an earlier interruption; if it stayed, the stop condition of
  // the retry below would hold from the start.
  interruptedNoteIds.erase(noteId);
  auto run = std::make_shared<PartsRun>();
  // Indexing also creates the counter at 0 for a note seen for the first time.
  run->generation = generation_[noteId];
  run->contentType = contentType;
  run->localPath = localPath;
  run->noteId = noteId;
  run->userId = userId;
  run->isYoutubeUpload = isYoutubeUpload;

  std::error_code ec;
  if (!fs::exists(localPath, ec)) {
    dlog("File does not exist");
    fileFailure("File does not exist", localPath);
  }
  auto size = fs::file_size(localPath, ec);
  if (ec || size == 0) {
    dlog("File is empty");
    fileFailure("File is empty", localPath);
  }
  run->fileSize = static_cast<std::int64_t>(size);
  run->fileName = lastSegment(localPath);
  run->isVideo = MediaUtils::isVideoFile(localPath);
  const UploadFlagValues flags = env_->readFlags();
  ResolvedFileSizeLimits limits{flags.limits};
  std::int64_t limit = run->isVideo ? limits.maxVideoSizeBytes() : limits.maxAudioSizeBytes();
  // A file exactly at the limit passes. Files that are not video, documents included, are held to
  // the audio limit.
  if (run->fileSize > limit) {
    dlog("File size exceeds limit");
    throw FileSizeExceededException(run->fileSize, limit, run->isVideo);
  }
  // Taken only after the checks above, since their throws leave the method without reaching the
  // release at the end.
  setWakeLock(true);
  run->settings = R2UploadSettings::fromJson(flags.r2Settings.get());
  dlog("Starting R2 upload");

  RetryOptions retry;
  // With the default settings this asks for 3 attempts, a first delay of 5 s, a factor of 2 and a
  // cap of 30 s. These retries wrap the whole upload and come on top of the three tries each part
  // gets.
  retry.maxAttempts = run->settings.maxRetryAttempts;
  retry.firstDelay = run->settings.retryInitialDelay;
  retry.maxDelay = run->settings.retryMaxDelay;
  retry.factor = 2.0;

  std::exception_ptr failure;
  try {
    auto awaitedRetry = retry.retry<void>(
        [self, run]() { return self->attempt(run); }, [](std::exception_ptr e) { return isTransientError(e); },
        [self, noteId]() { return self->cancelledNoteIds.count(noteId) > 0 || self->interruptedNoteIds.count(noteId) > 0; },
        [self, run](std::exception_ptr e, int failures, int maxAttempts) {
          // The next attempt initiates a new multipart upload, so the old one is given up first:
          // its record no longer applies and its parts on the server are aborted.
          self->clearResumableState(run->noteId);
          if (auto it = self->activeMultipartUploads.find(run->noteId); it != self->activeMultipartUploads.end()) {
            auto open = it->second;
            self->activeMultipartUploads.erase(it);
            self->bestEffortAbort(run->noteId, open.r2Path, open.uploadId);
          }
          dlog("R2 upload retry attempt " + std::to_string(failures) + "/" + std::to_string(maxAttempts));
          self->env_->log(NoteEvents::uploadR2RetryAttemptedEvent(run->noteId, run->userId, failures, maxAttempts, errorType(e), errorText(e), run->fileSize));
        });
    co_await awaitedRetry;
    env_->log(NoteEvents::noteUploaded(noteId, userId, kindByExtension(localPath), "r2_multipart_upload", MediaUtils::getFileExtension(localPath)));
  } catch (...) {
    // C++ allows no co_await in a catch handler, and the fallback below has to await, so the
    // exception is stored here and dealt with after the block.
    failure = std::current_exception();
  }

  std::exception_ptr outcome;
  if (failure) {
    // Must come before the cancellation test: interrupting also cancels the token, and the next
    // branch would then wipe the record and abort the upload that the resume needs.
    if (interruptedSince(noteId, run->generation) || interruptedNoteIds.count(noteId)) {
      outcome = std::make_exception_ptr(UploadInterruptedException(noteId));
    } else if (isCancellationError(failure)) {
      // A cancelled upload never goes on to the Firebase fallback; the original error is what the
      // caller receives.
      clearResumableState(noteId);
      if (auto it = activeMultipartUploads.find(noteId); it != activeMultipartUploads.end()) {
        auto open = it->second;
        activeMultipartUploads.erase(it);
        bestEffortAbort(noteId, open.r2Path, open.uploadId);
      }
      outcome = failure;
    } else {
      dlog("R2 upload failed");
      clearResumableState(noteId);
      if (auto it = activeMultipartUploads.find(noteId); it != activeMultipartUploads.end()) {
        auto open = it->second;
        activeMultipartUploads.erase(it);
        try {
          // Awaited here, so the abort has finished or failed before the fallback begins. Its own
          // failure is ignored and doesn't replace the upload error.
          auto awaited1 = env_->functions->abortR2MultipartUpload(noteId, open.r2Path, open.uploadId);
          co_await awaited1;
        } catch (...) {
        }
      }
      // The flags are read again because the upload may have run for a long time; the decision on
      // the fallback uses their present values.
      const UploadFlagValues now = env_->readFlags();
      std::string method = now.usePutFileForFirebaseUpload ? "putfile" : "putdata";
      std::string noteType = kindByContentType(contentType, localPath);
      if (!now.enableFirebaseFallback) {
        dlog("Firebase fallback is disabled, rethrowing R2 error");
        progress_->failUpload(noteId);
        env_->log(NoteEvents::noteUploadFailed(noteId, userId, errorText(failure), "r2_upload", MediaUtils::getFileExtension(localPath)));
        outcome = failure;
      } else {
        dlog("Attempting fallback to Firebase Storage");
        env_->log(NoteEvents::uploadFallingBackToFirebaseEvent(noteId, userId, errorText(failure), noteType, run->fileSize, contentType, method));
        std::exception_ptr fallbackFailure;
        try {
          auto awaited2 = uploadToFirebaseStorage(run);
          co_await awaited2;
        } catch (...) {
          fallbackFailure = std::current_exception();
        }
        if (!fallbackFailure) {
          // With outcome left empty the method returns normally, so the caller sees a success
          // although R2 failed.
          dlog("Firebase fallback upload succeeded");
          env_->log(NoteEvents::uploadFallbackSuccessEvent(noteId, userId, noteType, run->fileSize, contentType, method));
        } else {
          dlog("Firebase fallback upload also failed");
          env_->log(NoteEvents::uploadFallbackFailedEvent(noteId, userId, errorText(fallbackFailure), errorText(failure), errorText(fallbackFailure), noteType, run->fileSize, contentType, method));
          progress_->failUpload(noteId);
          // When both routes fail, the caller gets the fallback's error; the R2 error remains only
          // in the event.
          outcome = fallbackFailure;
        }
      }
    }
  }
  // An interrupted upload leaves the entries alone: a resume may own them by now.
  if (!interruptedSince(noteId, run->generation) && !interruptedNoteIds.count(noteId)) {
    activeCancelTokens.erase(noteId);
    activeMultipartUploads.erase(noteId);
  }
  setWakeLock(false);
  // Rethrown last, so that the entries and the wake lock are dealt with on failure as well.
  if (outcome) std::rethrow_exception(outcome);
}

// One full pass of initiate, parts and complete, starting from the first byte. Errors simply leave
// the method; uploadFileToR2 decides on retry and cleanup.
Future<void> R2UploadRepository::attempt(std::shared_ptr<PartsRun> run) {
  auto self = shared_from_this();
  dlog("Initiating R2 multipart upload");
  auto awaitedInit = env_->functions->initiateR2MultipartUpload(run->noteId, run->fileName, run->contentType, run->fileSize,
                                                                 run->isYoutubeUpload);
  InitiateR2MultipartUploadResponse init = co_await awaitedInit;
  if (!init.success || !init.uploadId || !init.r2Path || !init.parts || init.parts->empty()) {
    throw std::runtime_error(init.error.value_or("Failed to initiate multipart upload"));
  }
  // Checked before the entries are written, since an old run resuming here would overwrite those
  // of its replacement.
  if (interruptedSince(run->noteId, run->generation)) throw UploadInterruptedException(run->noteId);
  run->partSize = init.partSize.value_or(defaultPartSize);
  run->uploadId = *init.uploadId;
  run->r2Path = *init.r2Path;
  run->parts = *init.parts;
  run->initialBytes = 0;
  // From here until completion, cancelUpload and the failure paths can find the path and id they
  // need for an abort.
  activeMultipartUploads[run->noteId] = OpenUpload{run->r2Path, run->uploadId};
  dlog("Multipart upload initiated");
  auto awaitedParts = uploadPartsSequentially(run);
  std::vector<CompletedPart> done = co_await awaitedParts;
  dlog("All parts uploaded successfully");
  std::vector<R2CompletedPart> wire;
  for (const auto& p : done) wire.push_back({p.partNumber, p.etag});
  dlog("Completing R2 multipart upload");
  auto awaitedComplete = env_->functions->completeR2MultipartUpload(run->contentType, run->fileSize, run->isYoutubeUpload,
                                                                     run->noteId, wire, run->r2Path, run->uploadId);
  CompleteR2MultipartUploadResponse complete = co_await awaitedComplete;
  // A throw here leaves the multipart entry in place, which lets the caller abort the upload.
  if (!complete.success) throw std::runtime_error(complete.error.value_or("Failed to complete multipart upload"));
  // Removed once the server has confirmed, so that a later cancel doesn't try to abort a finished
  // upload.
  activeMultipartUploads.erase(run->noteId);
  clearResumableState(run->noteId);
  dlog("R2 multipart upload completed successfully");
}

// Sends the parts in the order the backend listed them and returns only those sent in this run; a
// resume has to add the earlier ones itself. Each part is stored before the next begins, so an
// interruption costs at most the part in flight.
Future<std::vector<CompletedPart>> R2UploadRepository::uploadPartsSequentially(std::shared_ptr<PartsRun> run) {
  auto self = shared_from_this();
  const std::int64_t S = run->fileSize, P = run->partSize;
  progress_->startUpload(run->noteId, S);
  const std::string noteType = kindInPartLoop(run->isVideo, run->contentType);
  auto progressEvent = [&](std::int64_t done, const char* uploadType) {
    env_->log(NoteEvents::noteUploadProgress(run->noteId, run->userId, done, S, noteType, uploadType, P));
  };
  if (run->initialBytes > 0) {
    progress_->updateProgress(run->noteId, run->initialBytes, S);
    progressEvent(run->initialBytes, "r2_multipart_upload_resumed");
  }
  // Starting from the resumed position keeps earlier milestones from being logged twice: a resume
  // at 60% starts at 1, so the next event comes at 75%.
  int milestone = milestoneOf(run->initialBytes, S);
  std::int64_t done = run->initialBytes;
  const std::int64_t total = (S + P - 1) / P;
  Stopwatch watch;
  watch.start();
  std::vector<CompletedPart> out;
  for (const auto& part : run->parts) {
    // Covers a cancel that arrives between two requests, when there may be no running transfer for
    // a token to stop.
    if (cancelledNoteIds.count(run->noteId)) throw std::runtime_error("Operation cancelled");
    // An interruption that arrives between two requests is seen here, so the old attempt does
    // not go on beside the resume that replaces it.
    if (interruptedSince(run->noteId, run->generation)) throw UploadInterruptedException(run->noteId);
    const std::int64_t n = part.partNumber;
    // Part numbers start at 1. With P = 10 and S = 25, part 3 starts at 20 and is 5 bytes long.
    const std::int64_t offset = P * (n - 1);
    const std::int64_t length = partLength(n, P, S);
    // Rejects numbers below 1 and those past the end of the file before they turn into a bad
    // offset or length for the uploader.
    if (n < 1 || length <= 0) throw std::runtime_error("Invalid part number " + std::to_string(n));
    dlog("Uploading part " + std::to_string(n) + "/" + std::to_string(total) + " (" + std::to_string(length) +
         " bytes, offset " + std::to_string(offset) + ")");
    auto awaitedPart = uploadSinglePartWithRetry(run, n, part.uploadUrl, offset, length, done);
    std::string etag = co_await awaitedPart;
    CompletedPart completed{n, etag};
    out.push_back(completed);
    persistPartCompletion(*run, completed);
    done += length;
    progress_->updateProgress(run->noteId, done, S);
    int reached = milestoneOf(done, S);
    // One event covers a jump over several milestones: going from 20% to 80% in a single part logs
    // once, with the bytes reached.
    if (reached > milestone) {
      milestone = reached;
      progressEvent(done, "r2_multipart_upload");
    }
    dlog("Part " + std::to_string(n) + "/" + std::to_string(total) + " completed. Total progress: " +
         fixed(S > 0 ? static_cast<double>(done) * 100.0 / static_cast<double>(S) : 0.0, 1) + "%");
  }
  // Progress is marked complete when the last byte is sent, before the caller asks the server to
  // assemble the parts.
  progress_->completeUpload(run->noteId);
  double secs = static_cast<double>(watch.elapsedMilliseconds()) / 1000.0;
  double mb = static_cast<double>(S) / static_cast<double>(kMiB);
  dlog("Multipart upload completed: " + fixed(mb, 2) + " MB in " + fixed(secs, 2) + "s (" + fixed(secs > 0 ? mb / secs : 0, 2) +
       " MB/s, " + std::to_string(run->parts.size()) + " parts)");
  co_return out;
}

// Puts one byte range of the file and returns its etag, trying up to three times on transient
// errors. doneBefore is the number of bytes finished ahead of this part, so that reported progress
// covers the whole file.
Future<std::string> R2UploadRepository::uploadSinglePartWithRetry(std::shared_ptr<PartsRun> run, std::int64_t n,
                                                                  std::string url, std::int64_t offset, std::int64_t length,
                                                                  std::int64_t doneBefore) {
  auto self = shared_from_this();
  const std::int64_t S = run->fileSize;
  const std::int64_t total = (S + run->partSize - 1) / run->partSize;
  // The throttle's memory belongs to the part, across its tries.
  struct Memory {
    std::int64_t last = 0;
    TimePoint at;
  };
  // Shared ownership is needed because posted progress callbacks may still run after this
  // coroutine has ended; the weak pointer to the notifier serves the same case without keeping it
  // alive.
  auto memory = std::make_shared<Memory>();
  memory->at = EventLoop::current().now();
  std::weak_ptr<UploadProgressNotifier> weakProgress = progress_;
  const std::string noteId = run->noteId;
  // The waits are 2 s after the first failure and 4 s after the second. The third failure is
  // rethrown, so the 10 s cap isn't reached with three tries.
  Duration wait = std::chrono::seconds(2);
  for (int t = 1; t <= 3; ++t) {
    cloud::PartPutOptions options;
    options.connectTimeout = run->settings.connectTimeout;
    options.sendTimeout = run->settings.partSendTimeout(length, t);
    options.receiveTimeout = run->settings.receiveTimeout;
    options.headers = {{"Content-Type", "application/octet-stream"}};
    auto token = std::make_shared<cloud::CancelToken>();
    // Each try gets a fresh token under the note's key, replacing that of the previous try or the
    // placeholder set by resumeUploadToR2, so cancelling always hits the current request.
    activeCancelTokens[noteId] = token;
    EventLoop* loop = &EventLoop::current();
    auto onProgress = [memory, weakProgress, noteId, length, doneBefore, S, loop](std::uint64_t sent, std::uint64_t) {
      // The work is posted to the loop the coroutine runs on, so the throttle's memory and the
      // notifier are touched there, whatever thread the uploader reports from.
      loop->post([memory, weakProgress, noteId, length, doneBefore, S, sent] {
        // Caps the count at the part's length, so progress can't run into the next part.
        std::int64_t x = std::min<std::int64_t>(static_cast<std::int64_t>(sent), length);
        TimePoint now = EventLoop::current().now();
        auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - memory->at);
        // On a new try the count starts over while the memory stays. If the last report was at
        // 1000000 bytes, a new 300000 gives -700000 and is held back until 15 s have passed, the
        // part is complete or 1262144 is reached.
        if (!shouldEmitPartProgress(x - memory->last, x == length, since)) return;
        memory->last = x;
        memory->at = now;
        if (auto p = weakProgress.lock()) p->updateProgress(noteId, doneBefore + x, S);
      });
    };
    std::exception_ptr failure;
    try {
      auto awaitedPut = env_->partUploader->putFile(url, run->localPath, static_cast<std::uint64_t>(offset),
                                                    static_cast<std::size_t>(length), options, onProgress, token);
      cloud::PartPutResponse response = co_await awaitedPut;
      std::string etag = response.etag();
      if (etag.empty()) {
        // A second look under the exact header name, for when the response's own accessor finds
        // nothing.
        auto alt = response.headers.find("ETag");
        if (alt != response.headers.end()) etag = alt->second;
      }
      // The completion request needs an etag for each part, so a reply without one is a failure.
      // It isn't transient, so the part is not sent again.
      if (etag.empty()) throw std::runtime_error("Missing ETag in response for part " + std::to_string(n));
      co_return etag;
    } catch (...) {
      failure = std::current_exception();
    }
    // The order of the tests doesn't matter: a cancellation, a third failure or an error that a
    // repeat won't mend each ends the part at once.
    if (isCancellationError(failure) || t == 3 || !isTransientError(failure)) std::rethrow_exception(failure);
    dlog("Part " + std::to_string(n) + "/" + std::to_string(total) + " retry " + std::to_string(t) + "/3");
    env_->log(NoteEvents::uploadR2MultipartPartRetryAttemptedEvent(noteId, run->userId, n, total, t, errorType(failure), length, run->settings.partSendTimeout(length, t).count()));
    if (cancelledNoteIds.count(noteId)) throw std::runtime_error("Operation cancelled");
    auto awaited3 = Future<void>::delayed(wait);
    co_await awaited3;
    // Checked again because a cancel during the wait finds no request to stop; without this the
    // next try would start with a new token that nobody has cancelled.
    if (cancelledNoteIds.count(noteId)) throw std::runtime_error("Operation cancelled");
    if (interruptedSince(noteId, run->generation)) throw UploadInterruptedException(noteId);
    wait = std::min<Duration>(wait * 2, std::chrono::seconds(10));
  }
  // Each pass returns, throws or goes on to the next, and the third can't go on, so control
  // doesn't get here.
  throw std::logic_error("unreachable");
}

// Builds the request for the same local file and hands back the storage repository's future
// directly; this is not a coroutine. The kind of content picks the base path and the naming.
Future<void> R2UploadRepository::uploadToFirebaseStorage(std::shared_ptr<PartsRun> run) {
  const bool isDocument = kindByContentType(run->contentType, run->localPath) == "document";
  StorageUploadRequest r;
  if (isDocument) {
    r.basePath = user_storage::kDocuments;
    r.fileName = lastSegment(run->localPath);
  } else {
    r.basePath = run->isYoutubeUpload ? user_storage::kVideoDownloads : user_storage::kRecordings;
    // A video gets a name derived from its path, while audio gets a generated recording name; only
    // documents keep their own file name.
    r.fileName = run->isVideo ? MediaUtils::generateTimestampedFilename(run->localPath) : RecordingFiles::generateFileName();
  }
  r.contentType = run->contentType;
  r.localPath = run->localPath;
  r.metadata = buildR2FallbackCustomMetadata(r.fileName, run->fileSize, isDocument, run->isVideo, run->localPath, run->noteId);
  r.noteId = run->noteId;
  r.noteType = kindByContentType(run->contentType, run->localPath);
  r.uploadType = "firebase_fallback";
  r.userId = run->userId;
  return storageUpload_->uploadFileToStorageAndWait(std::move(r));
}

// ---------------- resume ----------------

Future<void> R2UploadRepository::resumeUploadToR2(ResumableUploadState state) {
  auto self = shared_from_this();
  const std::string noteId = state.noteId;
  if (cancelledNoteIds.count(noteId)) co_return;
  if (activeCancelTokens.count(noteId) || activeMultipartUploads.count(noteId)) {
    dlog("Skipping resume for " + noteId + " \u2014 upload already in progress");
    co_return;
  }
  auto ownToken = std::make_shared<cloud::CancelToken>();
  // The token claims the note before the first suspension, so a second resume started while the
  // URLs are being refreshed is turned away above. The part loop later replaces it with its own
  // tokens.
  activeCancelTokens[noteId] = ownToken;
  // Read before any await, so that an interruption during the refresh is noticed.
  const std::uint64_t generation = generation_[noteId];
  auto awaited = resumeInner(std::move(state), generation);
  co_await awaited;
}

// Continues a stored multipart upload: checks the file, refreshes the URLs of the missing parts,
// sends them and completes with old and new parts together. It has no fallback to Firebase Storage
// of its own, but an upload that the server no longer knows is restarted through uploadFileToR2.
Future<void> R2UploadRepository::resumeInner(ResumableUploadState R, std::uint64_t generation) {
  auto self = shared_from_this();
  const std::string noteId = R.noteId;
  const std::int64_t S = R.fileSize, P = R.partSize;
  const std::int64_t total = R.totalParts();
  env_->log(NoteEvents::uploadR2ResumeAttemptedEvent(noteId, R.userId, R.completedParts.size(), total));
  std::error_code ec;
  if (!fs::exists(R.localPath, ec)) {
    // The claim made by resumeUploadToR2 has to be given up by hand here and in the next check,
    // since both throw before the common cleanup.
    activeCancelTokens.erase(noteId);
    clearResumableState(noteId);
    fileFailure("File no longer exists for resume", R.localPath);
  }
  auto length = static_cast<std::int64_t>(fs::file_size(R.localPath, ec));
  // The stored parts were cut from a file of this length, so with any other length the remaining
  // offsets would not fit them. Only the size is compared, not the content.
  if (ec || length != S) {
    activeCancelTokens.erase(noteId);
    clearResumableState(noteId);
    fileFailure("File size changed since upload started (expected " + std::to_string(S) + ", got " +
                    std::to_string(ec ? 0 : length) + ")",
                R.localPath);
  }
  auto remaining = R.remainingPartNumbers();
  // Happens when all parts were stored but the completion didn't go through. The refresh and the
  // part loop are then skipped and only the completion request is sent.
  if (remaining.empty()) dlog("All parts already completed, completing multipart upload");
  setWakeLock(true);
  std::exception_ptr failure;
  std::vector<CompletedPart> sent;
  try {
    std::vector<R2UploadPart> refreshed;
    if (!remaining.empty()) {
      auto awaitedRefresh = env_->functions->refreshR2MultipartPartUrls(noteId, remaining, R.r2Path, R.uploadId);
      RefreshR2MultipartPartUrlsResponse reply = co_await awaitedRefresh;
      if (!reply.success || !reply.parts) {
        clearResumableState(noteId);
        bestEffortAbort(noteId, R.r2Path, R.uploadId);
        throw std::runtime_error(reply.error.value_or("Failed to refresh presigned URLs for resume"));
      }
      refreshed = *reply.parts;
    }
    // An interruption during the refresh must be seen before the multipart entry is written, or
    // this run would claim a note that a newer one may own.
    if (interruptedSince(noteId, generation)) throw UploadInterruptedException(noteId);
    activeMultipartUploads[noteId] = OpenUpload{R.r2Path, R.uploadId};
    std::int64_t already = 0;
    // Counted part by part because the last one may be short: with S = 25 and P = 10, finished
    // parts 1 and 3 make 10 + 5 = 15 bytes, not 20.
    for (const auto& p : R.completedParts) already += partLength(p.partNumber, P, S);
    if (!refreshed.empty()) {
      auto run = std::make_shared<PartsRun>();
      run->contentType = R.contentType;
      run->localPath = R.localPath;
      run->noteId = noteId;
      run->userId = R.userId;
      run->fileName = lastSegment(R.localPath);
      run->r2Path = R.r2Path;
      run->uploadId = R.uploadId;
      run->isYoutubeUpload = R.isYoutubeUpload;
      run->isVideo = MediaUtils::isVideoFile(R.localPath);
      run->fileSize = S;
      run->partSize = P;
      run->initialBytes = already;
      run->parts = refreshed;
      run->settings = R2UploadSettings::fromJson(env_->readFlags().r2Settings.get());
      run->generation = generation;
      run->resumed = true;
      auto awaitedParts = uploadPartsSequentially(run);
      sent = co_await awaitedParts;
    }
    std::vector<R2CompletedPart> wire;
    // The server needs the full list, so the etags from the record are joined with those of this
    // run.
    for (const auto& p : R.completedParts) wire.push_back({p.partNumber, p.etag});
    for (const auto& p : sent) wire.push_back({p.partNumber, p.etag});
    auto awaitedComplete =
        env_->functions->completeR2MultipartUpload(R.contentType, S, R.isYoutubeUpload, noteId, wire, R.r2Path, R.uploadId);
    CompleteR2MultipartUploadResponse complete = co_await awaitedComplete;
    if (!complete.success) throw std::runtime_error(complete.error.value_or("Failed to complete resumed upload"));
    activeMultipartUploads.erase(noteId);
    clearResumableState(noteId);
    dlog("R2 upload resumed and completed successfully");
    env_->log(NoteEvents::uploadR2ResumeSucceededEvent(noteId, R.userId, R.completedParts.size(), total));
    env_->log(NoteEvents::noteUploaded(noteId, R.userId, kindByExtension(R.localPath), "r2_multipart_resumed", MediaUtils::getFileExtension(R.localPath)));
  } catch (...) {
    failure = std::current_exception();
  }
  const bool interrupted = interruptedSince(noteId, generation);
  bool restart = false;
  if (failure && interrupted) {
    // Handed over to the resume that replaced this one: its record and entries stay.
    failure = std::make_exception_ptr(UploadInterruptedException(noteId));
  } else if (failure) {
    bool expired = false;
    try {
      std::rethrow_exception(failure);
    } catch (const cloud::HttpException& h) {
      // A 404 is taken to mean that the multipart upload no longer exists on the server, which
      // only a fresh upload can mend.
      expired = h.kind() == cloud::HttpException::Kind::badResponse && h.status() == 404;
    } catch (...) {
    }
    // After a transient failure the record stays, so a later resume can go on from the finished
    // parts. Any other failure makes it useless.
    if (!isTransientError(failure)) clearResumableState(noteId);
    // Takes the note out of the progress display even when a restart follows; the part loop of the
    // new upload starts it again.
    progress_->cancelUpload(noteId);
    if (expired) {
      bestEffortAbort(noteId, R.r2Path, R.uploadId);
      env_->log(NoteEvents::uploadR2ResumeRestartedEvent(noteId, R.userId, R.completedParts.size(), total));
      restart = true;
    } else if (!isCancellationError(failure)) {
      env_->log(NoteEvents::uploadR2ResumeFailedEvent(noteId, R.userId, errorText(failure)));
    }
  }
  // After an interruption the entries may already belong to the run that took over, so they are
  // left alone.
  if (!interrupted) {
    activeCancelTokens.erase(noteId);
    activeMultipartUploads.erase(noteId);
  }
  setWakeLock(false);
  // Placed after the cleanup so that the new upload begins without this run's entries and takes
  // the wake lock itself. It sends the file from part 1 under a new upload id, and its result
  // becomes the result of the resume.
  if (restart) {
    auto awaitedFresh = uploadFileToR2(R.contentType, R.localPath, noteId, R.userId, R.isYoutubeUpload);
    co_await awaitedFresh;
    co_return;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tess::app

#pragma once
// The one entry through which a local audio file becomes an uploaded note: note creation, the
// upload of an existing note's file (at most one call per note at a time in the process), and
// the document upload beside it.
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "tess/app/features/notes/providers/note_creation.hpp"  // NoteLimitReachedException
#include "tess/app/features/recording/upload/upload_environment.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class UploadProgressNotifier;
class R2UploadRepository;
class AudioUploadRepository;

enum class UploadResult {
  success,
  cancelled,
  livenessTimeout,
  duplicateUploadInFlight,
  fileTemporarilyUnreadable,
  networkError,
  alreadyUploaded,
  fileError,
  notOwnedByThisDevice
};
std::string name(UploadResult r);      // "success"
std::string toString(UploadResult r);  // "UploadResult.success"

struct UploadOptions {
  bool isYoutubeUpload = false;
  std::optional<std::string> recordingSessionId;
  std::string uploadSource = "fresh";  // "fresh", "fresh_retry", "manual_retry", "stuck_upload_watchdog"
};

class AudioFileNotifier {
 public:
  AudioFileNotifier(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                    std::shared_ptr<R2UploadRepository> r2, std::shared_ptr<AudioUploadRepository> storage);

  Future<UploadResult> tryUploadAudioFile(std::string path, std::string noteId, std::string userId, UploadOptions options = {});
  // The new note's id, or none (lastCreationError then holds why); throws only
  // NoteLimitReachedException.
  Future<std::optional<std::string>> createAudioNoteFromFile(UploadNoteRequest request);
  std::optional<std::string> lastCreationError;
  // The back end's wait in minutes with the last limit refusal, when it gave one.
  std::optional<std::int64_t> lastCreationWaitMinutes;

  // For the process, not for one holder.
  static std::set<std::string>& inFlightUploadNoteIds();

 private:
  Future<UploadResult> inner(std::string path, std::string noteId, std::string userId, UploadOptions options);
  Future<bool> isNoteAlreadyUploaded(const std::string& noteId);

  std::shared_ptr<const UploadEnvironment> env_;
  std::shared_ptr<UploadProgressNotifier> progress_;
  std::shared_ptr<R2UploadRepository> r2_;
  std::shared_ptr<AudioUploadRepository> storage_;
};

enum class DocumentUploadOutcome { success, cancelled, fileTooLarge, failed };
std::string toString(DocumentUploadOutcome o);

class FileUploadRepository {
 public:
  FileUploadRepository(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                       std::shared_ptr<R2UploadRepository> r2, std::shared_ptr<AudioUploadRepository> storage);
  Future<void> uploadDocumentToStorage(std::string contentType, std::string fileName, std::string localPath, std::string noteId,
                                       std::string userId);
  Future<DocumentUploadOutcome> uploadDocumentWithRecovery(std::string contentType, std::string fileName, std::string localPath,
                                                           std::string noteId, std::string userId);

 private:
  Future<void> failDocumentNote(std::string message, std::string noteId);
  std::shared_ptr<const UploadEnvironment> env_;
  std::shared_ptr<UploadProgressNotifier> progress_;
  std::shared_ptr<R2UploadRepository> r2_;
  std::shared_ptr<AudioUploadRepository> storage_;
};

}  // namespace tess::app

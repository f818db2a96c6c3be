/*
 * Sends a note's audio or document file to storage, through R2 or Firebase Storage as the flags
 * decide, and reduces the ending to a result the caller can act on. For audio, tryUploadAudioFile
 * admits one upload per note and inner does the work: it locates the file, runs the transfer, then
 * sorts a failure into a result, a progress change and perhaps a note error. For documents,
 * uploadDocumentWithRecovery runs uploadDocumentToStorage and may repeat it once. Both paths
 * report to the progress notifier by note id. Failures are kept as exception pointers and handled
 * after the catch block, because C++ forbids co_await inside a handler.
 */
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"

#include <cmath>
#include <filesystem>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/recording/upload/r2_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_limits.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/cloud/cloud_error.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/user_storage.hpp"

namespace tess::app {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
// The text of a failure as events and note errors carry it: a plain failure raised with a
// message reads "Exception: <message>".
std::string failureText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    // typeid compares the exact dynamic type, so a derived class such as std::invalid_argument
    // keeps its bare text. A std::runtime_error("x") reads "Exception: x", a
    // std::invalid_argument("x") just "x".
    if (typeid(x) == typeid(std::runtime_error) || typeid(x) == typeid(std::logic_error)) {
      return std::string("Exception: ") + x.what();
    }
    return x.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string lower(std::string s) {
  // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
  // values, which the bytes of non-ASCII text can be when char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct FileLook {
  bool exists = false;
  std::int64_t size = 0;
};
// Uses the error_code overloads, so a bad path or a refused access gives a result and no
// filesystem_error. A directory counts as missing, and a file whose size can't be read comes back
// as existing with size 0.
FileLook look(const std::string& path) {
  std::error_code ec;
  FileLook l;
  l.exists = fs::is_regular_file(path, ec);
  if (l.exists) {
    auto s = fs::file_size(path, ec);
    l.size = ec ? 0 : static_cast<std::int64_t>(s);
  }
  return l;
}

// An external path that is set and not empty is the sign that storage already holds the note's
// file. Inputs other than audio recordings and documents answer false.
bool hasExternalPath(const Note& note) {
  if (auto a = note.input.as<NoteInput::AudioRecording>()) return a->externalPath && !a->externalPath->empty();
  if (auto d = note.input.as<NoteInput::Document>()) return d->externalPath && !d->externalPath->empty();
  return false;
}
}  // namespace

std::string name(UploadResult r) {
  switch (r) {
    case UploadResult::success: return "success";
    case UploadResult::cancelled: return "cancelled";
    case UploadResult::livenessTimeout: return "livenessTimeout";
    case UploadResult::duplicateUploadInFlight: return "duplicateUploadInFlight";
    case UploadResult::fileTemporarilyUnreadable: return "fileTemporarilyUnreadable";
    case UploadResult::networkError: return "networkError";
    case UploadResult::alreadyUploaded: return "alreadyUploaded";
    case UploadResult::fileError: return "fileError";
    case UploadResult::notOwnedByThisDevice: return "notOwnedByThisDevice";
  }
  // Reached just for a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new result is added without a text.
  return "networkError";
}
std::string toString(UploadResult r) { return "UploadResult." + name(r); }

// The function-local static makes one set for the whole process, so several notifier instances
// still see each other's running uploads.
std::set<std::string>& AudioFileNotifier::inFlightUploadNoteIds() {
  static std::set<std::string> ids;
  return ids;
}

AudioFileNotifier::AudioFileNotifier(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                                     std::shared_ptr<R2UploadRepository> r2, std::shared_ptr<AudioUploadRepository> storage)
    : env_(std::move(env)), progress_(std::move(progress)), r2_(std::move(r2)), storage_(std::move(storage)) {}

// Takes its arguments by value because a coroutine outlives the call expression; references to a
// caller's temporaries would dangle after the first suspension.
Future<UploadResult> AudioFileNotifier::tryUploadAudioFile(std::string path, std::string noteId, std::string userId,
                                                           UploadOptions options) {
  auto entry = progress_->entry(noteId);
  // Three sources are asked because each can know of an upload the others don't: a progress entry
  // that has not reached a terminal state, a call of this method still running, and a transfer R2
  // has under way. There is no suspension between this test and the insert below, so two
  // interleaved calls for one note can't both pass.
  const bool busy = (entry && !isTerminal(entry->state)) || inFlightUploadNoteIds().count(noteId) ||
                    (r2_ && r2_->isUploadInProgress(noteId));
  if (busy) {
    env_->log(NoteEvents::uploadDuplicateInFlightSkippedEvent(noteId, userId, options.uploadSource));
    co_return UploadResult::duplicateUploadInFlight;
  }
  inFlightUploadNoteIds().insert(noteId);
  std::exception_ptr failure;
  UploadResult result = UploadResult::networkError;
  try {
    auto awaited1 = inner(path, noteId, userId, options);
    result = co_await awaited1;
  } catch (...) {
    // Held back until the note id has left the in-flight set. Letting it escape from here would
    // leave the id behind, and later attempts for the note would be turned away as duplicates.
    failure = std::current_exception();
  }
  inFlightUploadNoteIds().erase(noteId);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

Future<bool> AudioFileNotifier::isNoteAlreadyUploaded(const std::string& noteId) {
  try {
    auto awaited = env_->notes->getNote(noteId);
    std::optional<Note> note = co_await awaited;
    co_return note && hasExternalPath(*note);
  } catch (...) {
    // A failed lookup counts as "not uploaded", so a note that can't be read is handled like one
    // whose file still has to be sent.
    co_return false;
  }
}

// Runs one admitted upload. The file is looked at twice, first at the given path and then at the
// resolved one, and the pair of answers decides what a missing file means. Errors from the
// transfer or from the note update are collected in one place and sorted by the table further
// down.
Future<UploadResult> AudioFileNotifier::inner(std::string path, std::string noteId, std::string userId, UploadOptions o) {
  // Comes before any progress entry or note change, so a note whose file belongs to another client
  // is left exactly as it was.
  if (RecordingFiles::isForeignClientPath(path)) {
    env_->log(RecordingEvents::recordingUploadSkippedForeignEvent(noteId, path, o.uploadSource));
    co_return UploadResult::notOwnedByThisDevice;
  }
  // The callback is optional; without one the app counts as being in the foreground.
  const bool inBackground = env_->isInBackground && env_->isInBackground();
  // Only a path inside the documents folder is read as it is; any other is re-rooted there.
  FileLook first = env_->files->isInsideDocuments(path) ? look(path) : FileLook{};
  env_->log(RecordingEvents::recordingUploadStartingEvent(noteId, path, first.exists, first.size, inBackground, o.uploadSource,
                                                          o.recordingSessionId));
  const std::string resolved = first.exists ? path : env_->files->toAbsolutePath(path);
  // Read once, so the route taken and the upload type written into the events agree even if the
  // flags change during the transfer.
  const UploadFlagValues flags = env_->readFlags();
  const bool useR2 = UploadStrategyService::shouldUseR2(flags);
  const std::string uploadType = useR2 ? "r2_upload" : "firebase_upload";
  const std::string extension = MediaUtils::getFileExtension(path);
  const std::int64_t firstSize = first.size;

  std::exception_ptr failure;
  try {
    env_->log(NoteEvents::noteUploadingAudio(noteId, userId, resolved));
    FileLook second = look(resolved);
    env_->log(RecordingEvents::recordingUploadFileCheckEvent(noteId, path, resolved, second.exists, second.size, inBackground,
                                                             resolved != path, o.recordingSessionId));
    if (second.exists) {
      // Progress starts once the file is known to exist; a missing file therefore creates no entry
      // that would make the next attempt look busy.
      progress_->startUpload(noteId, second.size);
      if (useR2) {
        auto awaited2 = r2_->uploadFileToR2(MediaUtils::getContentType(resolved), resolved, noteId, userId, o.isYoutubeUpload);
        co_await awaited2;
        // The R2 call can return normally for a note that was cancelled meanwhile, so the cancel
        // mark is checked before the upload is called a success.
        if (r2_->isNoteCancelled(noteId)) co_return UploadResult::cancelled;
      } else {
        auto awaited3 = storage_->uploadAudioToStorageAndWait(userId, noteId, resolved, o.isYoutubeUpload);
        co_await awaited3;
      }
      // The stored retry count is dropped after a success, so a later stall of this note starts
      // its attempts from the beginning. Nothing waits for the removal, and its failure doesn't
      // alter the result.
      env_->prefs->removeUploadRetryCount(noteId).ignore();
      co_return UploadResult::success;
    }
    // A missing local file is no error when the note already carries an external path: the upload
    // was finished earlier.
    auto awaitedAlready = isNoteAlreadyUploaded(noteId);
    if (co_await awaitedAlready) co_return UploadResult::alreadyUploaded;
    // Here the resolved path is the given one, so the same file was seen a moment ago and is gone
    // or unreadable now. That is reported as temporary and the note keeps its state, which leaves
    // room for another attempt.
    if (first.exists) {
      env_->log(RecordingEvents::recordingUploadFileUnreadableRetriableEvent(noteId, resolved, first.size, inBackground,
                                                                             o.recordingSessionId));
      co_return UploadResult::fileTemporarilyUnreadable;
    }
    // Neither look found the file and storage doesn't have it, so there is nothing left to send
    // and the note itself is failed. An exception from this update also lands in the catch below.
    auto awaitedError =
        env_->notes->updateNoteState(noteId, NoteState::error, env_->texts()->note_error_audioFileEvicted());
    co_await awaitedError;
    env_->log(FileSystemEvents::fileNotFound(resolved, "noteUpload", "audioRecording", noteId));
    co_return UploadResult::fileError;
  } catch (...) {
    failure = std::current_exception();
  }

  // The failure table, in order.
  auto failedEvent = [&](const std::string& error, std::optional<std::string> type = std::nullopt,
                         std::optional<double> fileSizeMb = std::nullopt) {
    return NoteEvents::noteUploadFailed(noteId, userId, error, type.value_or(uploadType), extension, std::nullopt, fileSizeMb);
  };
  auto setError = [this, noteId](std::string message) -> Future<void> {
    return env_->notes->updateNoteState(noteId, NoteState::error, std::move(message));
  };
  const std::string context = "AudioFileNotifier.tryUploadAudioFile";
  // Read before the awaits that follow, so the table judges the failure by the cancel mark as it
  // stood when the failure was caught.
  const bool cancelledNote = r2_ && r2_->isNoteCancelled(noteId);
  std::optional<std::string> noteError;
  UploadResult result = UploadResult::networkError;
  bool fileSystemFailure = false;
  // A first pass just to recognise file-system failures: they need an awaited lookup, which can't
  // be made inside a handler. If the note turns out to have its external path, the local file no
  // longer matters.
  try {
    std::rethrow_exception(failure);
  } catch (const UploadFileSystemException&) {
    fileSystemFailure = true;
  } catch (const fs::filesystem_error&) {
    fileSystemFailure = true;
  } catch (...) {
  }
  if (fileSystemFailure) {
    auto awaitedUploaded = isNoteAlreadyUploaded(noteId);
    if (co_await awaitedUploaded) co_return UploadResult::alreadyUploaded;
  }
  // Second pass, choosing the result by exception type. Branches that set noteError also fail the
  // note after the table; cancellation, interruption and a liveness timeout leave it empty, so the
  // note's state is not touched by them.
  try {
    std::rethrow_exception(failure);
  } catch (const FileSizeExceededException& e) {
    env_->log(FileSystemEvents::fileSizeExceeded(e.isVideo() ? "video" : "audio", static_cast<double>(e.fileSize()) / kMiB,
                                                 static_cast<double>(e.limit()) / kMiB, std::nullopt, noteId));
    env_->log(failedEvent(std::string("File size exceeded: ") + e.what()));
    progress_->cancelUpload(noteId);
    noteError = std::string(e.isVideo() ? "Video" : "Audio") + " file is too large (" + formatMiB(e.fileSize(), 0) +
                "MB). Maximum allowed size is " + std::to_string(e.limit() / kMiB) + "MB.";
    result = UploadResult::fileError;
  } catch (const UploadInterruptedException&) {
    // No event, no report and no progress change here: the entry of the note is left as it is for
    // the upload that took over.
    result = UploadResult::duplicateUploadInFlight;
  } catch (const UploadLivenessTimeoutException& e) {
    // The size is sent when the first look saw at least one byte. It is 0 for a path that had to
    // be re-rooted, and then the event carries no size instead of a false zero.
    env_->log(failedEvent("UploadLivenessTimeout: " + e.message(), std::nullopt,
                          firstSize >= 1 ? std::optional<double>(static_cast<double>(firstSize) / kMiB) : std::nullopt));
    env_->report(std::make_exception_ptr(std::runtime_error("Upload liveness timeout for note " + noteId + ": " + e.message())),
                 context);
    progress_->cancelUpload(noteId);
    result = UploadResult::livenessTimeout;
  } catch (const cloud::StorageException& e) {
    // Spelled with one "l": this is the code AudioUploadRepository::cancelUpload puts into the
    // exception that ends the waiting call. A different spelling would turn a user's cancel into a
    // failed note.
    if (e.code() == "canceled") {
      result = UploadResult::cancelled;
    } else {
      env_->log(failedEvent("FirebaseException: " + e.code() + " - " + e.message()));
      env_->report(failure, context);
      progress_->cancelUpload(noteId);
      noteError = "Upload failed: " + e.message();
      result = UploadResult::networkError;
    }
  } catch (const cloud::HttpException& e) {
    // A cancel is recognised either from the error itself or from the mark on the note, since an
    // aborted request may surface as an ordinary HTTP failure.
    if (R2UploadRepository::isCancellationError(failure) || cancelledNote) {
      result = UploadResult::cancelled;
    } else {
      env_->log(failedEvent(failureText(failure)));
      env_->report(failure, context);
      progress_->cancelUpload(noteId);
      noteError = "Upload failed: " + failureText(failure);
      result = UploadResult::networkError;
    }
  } catch (const UploadFileSystemException& e) {
    // The kind is read from the exception's text, so the wording at the throw sites matters. With
    // "File is empty" on the Firebase route the event type becomes "firebase_upload:empty_file";
    // "File does not exist" gives "firebase_upload:file_not_found". Rewording those messages would
    // move them to the general file-system branch.
    const std::string m = lower(e.what());
    std::string kind = "file_system_error";
    if (m.find("empty") != std::string::npos) {
      kind = "empty_file";
      env_->log(FileSystemEvents::fileEmpty(resolved, noteId, "audioRecording"));
      noteError = "Audio file is empty, cannot upload";
    } else if (m.find("not found") != std::string::npos || m.find("does not exist") != std::string::npos) {
      kind = "file_not_found";
      env_->log(FileSystemEvents::fileNotFound(resolved, "noteUpload", "audioRecording", noteId));
      noteError = "Audio file not found";
    } else {
      noteError = std::string("File system error: ") + e.what();
    }
    env_->log(failedEvent(std::string("FileSystemException: ") + e.what(), uploadType + ":" + kind));
    progress_->cancelUpload(noteId);
    result = UploadResult::fileError;
  } catch (const fs::filesystem_error& e) {
    env_->log(failedEvent(std::string("FileSystemException: ") + e.what(), uploadType + ":file_system_error"));
    progress_->cancelUpload(noteId);
    noteError = std::string("File system error: ") + e.what();
    result = UploadResult::fileError;
  } catch (...) {
    // Whatever no earlier branch took. For example, a wrong retry setting arrives as
    // std::invalid_argument and the note reads "Upload failed: Invalid value for ..." without the
    // "Exception: " prefix.
    if (cancelledNote) {
      result = UploadResult::cancelled;
    } else {
      env_->log(failedEvent(failureText(failure)));
      env_->report(failure, context);
      progress_->cancelUpload(noteId);
      noteError = "Upload failed: " + failureText(failure);
      result = UploadResult::networkError;
    }
  }
  // The note is updated after the table because the write has to be awaited. If the write fails
  // too, that is reported and the caller still gets the result of the upload.
  if (noteError) {
    try {
      auto awaited4 = setError(*noteError);
      co_await awaited4;
    } catch (...) {
      env_->report(std::current_exception(), context);
    }
  }
  co_return result;
}

// Has three endings: the id of the new note, a NoteLimitReachedException for the caller to handle,
// or nullopt with the reason in lastCreationError. Both members are cleared first, so they
// describe this call and not the one before.
Future<std::optional<std::string>> AudioFileNotifier::createAudioNoteFromFile(UploadNoteRequest request) {
  lastCreationError.reset();
  lastCreationWaitMinutes.reset();
  std::exception_ptr failure;
  try {
    auto awaited = env_->notes->createAudioRecordingNote(request);
    NoteCreationResult reply = co_await awaited;
    if (reply.success && reply.noteId) {
      if (env_->afterNoteCreated && request.opensNote) {
        // The note exists by now, so a failing follow-up is reported and the id is still returned;
        // passing the error on would make a created note look like a failed one.
        try {
          auto following = env_->afterNoteCreated(*reply.noteId, request.isRecording);
          co_await following;
        } catch (...) {
          env_->report(std::current_exception(), "afterNoteCreated failed");
        }
      }
      co_return reply.noteId;
    }
    if (NoteCreationErrorClassifier::isLimitError(reply.errorCode)) {
      // Stored before the throw, because the exception carries just the error code and the caller
      // reads the waiting time from this member.
      lastCreationWaitMinutes = reply.waitMinutes;
      throw NoteLimitReachedException(*reply.errorCode);
    }
    // Also reached by a reply that claims success but has no id. Without an error text,
    // lastCreationError ends as "Exception: Failed to create note".
    throw std::runtime_error(reply.error.value_or("Failed to create note"));
  } catch (const NoteLimitReachedException&) {
    // Rethrown ahead of the general handler, which would otherwise turn the limit into an ordinary
    // failure with nullopt.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  lastCreationError = failureText(failure);
  env_->report(failure, "createAudioNoteFromFile failed");
  co_return std::nullopt;
}

// ---------------- documents ----------------

std::string toString(DocumentUploadOutcome o) {
  switch (o) {
    case DocumentUploadOutcome::success: return "DocumentUploadOutcome.success";
    case DocumentUploadOutcome::cancelled: return "DocumentUploadOutcome.cancelled";
    case DocumentUploadOutcome::fileTooLarge: return "DocumentUploadOutcome.fileTooLarge";
    case DocumentUploadOutcome::failed: return "DocumentUploadOutcome.failed";
  }
  return "DocumentUploadOutcome.failed";
}

FileUploadRepository::FileUploadRepository(std::shared_ptr<const UploadEnvironment> env, std::shared_ptr<UploadProgressNotifier> progress,
                                           std::shared_ptr<R2UploadRepository> r2, std::shared_ptr<AudioUploadRepository> storage)
    : env_(std::move(env)), progress_(std::move(progress)), r2_(std::move(r2)), storage_(std::move(storage)) {}

// Makes one attempt and throws on failure, leaving retry and note state to
// uploadDocumentWithRecovery. The checks for existence, emptiness, size and cancellation all
// precede startUpload, so a refused document gets no progress entry.
Future<void> FileUploadRepository::uploadDocumentToStorage(std::string contentType, std::string fileName, std::string localPath,
                                                           std::string noteId, std::string userId) {
  const bool useR2 = UploadStrategyService::shouldUseR2(env_->readFlags());
  const std::string uploadType = useR2 ? "r2_upload" : "firebase_upload";
  // Taken from the file name, not from the local path, and reduced to the form the limit lookup
  // gets: "Report.PDF" gives ".pdf" and then "pdf".
  std::string ext = lower(fs::path(fileName).extension().string());
  ext.erase(std::remove(ext.begin(), ext.end(), '.'), ext.end());
  env_->log(NoteEvents::noteUploadingDocument(noteId, userId, localPath, uploadType));
  const std::string resolved =
      env_->files->isInsideDocuments(localPath) && look(localPath).exists ? localPath : env_->files->toAbsolutePath(localPath);
  FileLook file = look(resolved);
  if (!file.exists) {
    env_->log(FileSystemEvents::fileNotFound(localPath, "noteUpload", "document", noteId));
    devLog("Document file does not exist", "FileUploadRepository");
    throw UploadFileSystemException("Document file does not exist", localPath);
  }
  // A size that could not be read is 0 as well and is refused here.
  if (file.size == 0) {
    devLog("Document file is empty", "FileUploadRepository");
    throw UploadFileSystemException("Document file is empty", localPath);
  }
  auto [limit, limitMb] = ResolvedFileSizeLimits{env_->readFlags().limits}.documentLimitForExtension(ext);
  // A file of exactly the limit passes.
  if (file.size > limit) {
    FileTooLargeException e(file.size, limit);
    env_->log(NoteEvents::noteUploadFailed(noteId, userId, e.what(), uploadType, ext, std::nullopt,
                                           static_cast<double>(file.size) / kMiB));
    throw e;
  }
  // A note restored after a cancelled upload must not pass as uploaded without sending.
  if (r2_->isNoteCancelled(noteId)) throw std::runtime_error("Operation cancelled: the note's upload was cancelled");
  progress_->startUpload(noteId, file.size);
  if (useR2) {
    try {
      auto awaited5 = r2_->uploadFileToR2(contentType, resolved, noteId, userId);
      co_await awaited5;
    } catch (const UploadInterruptedException&) {
      // An interrupted upload ends normally, so uploadDocumentWithRecovery returns success for it
      // and neither retries nor fails the note.
      co_return;
    }
    co_return;
  }
  // The Firebase route. Base path, user id, note id and file name together form the object's path
  // in storage, while the local path is used just for reading.
  StorageUploadRequest r;
  r.basePath = user_storage::kDocuments;
  r.contentType = contentType;
  r.fileName = fileName;
  r.localPath = resolved;
  r.metadata = buildDocumentKillSwitchCustomMetadata(ext, fileName, file.size, noteId);
  r.noteId = noteId;
  r.noteType = "document";
  r.uploadType = "firebase_upload";
  r.userId = userId;
  auto awaited6 = storage_->uploadFileToStorageAndWait(std::move(r));
  co_await awaited6;
}

// Ends the progress entry first, so it is closed even when the note update throws. Such an
// exception passes through uploadDocumentWithRecovery to its caller.
Future<void> FileUploadRepository::failDocumentNote(std::string message, std::string noteId) {
  progress_->cancelUpload(noteId);
  auto awaited7 = env_->notes->updateNoteState(noteId, NoteState::error, message);
  co_await awaited7;
}

Future<DocumentUploadOutcome> FileUploadRepository::uploadDocumentWithRecovery(std::string contentType, std::string fileName,
                                                                               std::string localPath, std::string noteId,
                                                                               std::string userId) {
  std::exception_ptr failure;
  // At most two attempts. A recoverable network error in the first waits 5 s and runs the second;
  // a failure of the second goes to the report and the failed note below, whatever its kind.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    failure = nullptr;
    try {
      auto awaited8 = uploadDocumentToStorage(contentType, fileName, localPath, noteId, userId);
      co_await awaited8;
      co_return DocumentUploadOutcome::success;
    } catch (...) {
      failure = std::current_exception();
    }
    // The handlers just set flags, since the reactions to them have to be awaited outside.
    bool httpCancel = false, tooLarge = false;
    try {
      std::rethrow_exception(failure);
    } catch (const cloud::HttpException& h) {
      httpCancel = h.kind() == cloud::HttpException::Kind::cancelled;
    } catch (const FileTooLargeException&) {
      tooLarge = true;
    } catch (...) {
    }
    // Returns without touching the note or its progress.
    if (httpCancel) co_return DocumentUploadOutcome::cancelled;
    if (tooLarge) {
      auto awaited9 = failDocumentNote("File too large: " + failureText(failure), noteId);
      co_await awaited9;
      co_return DocumentUploadOutcome::fileTooLarge;
    }
    if (attempt == 1 && isRecoverableNetworkError(failureText(failure))) {
      auto awaited10 = Future<void>::delayed(std::chrono::seconds(5));
      co_await awaited10;
      continue;
    }
    break;
  }
  env_->report(failure, "FileUploadRepository.uploadDocumentWithRecovery");
  auto awaited11 = failDocumentNote("Upload failed: " + failureText(failure), noteId);
  co_await awaited11;
  co_return DocumentUploadOutcome::failed;
}

}  // namespace tess::app

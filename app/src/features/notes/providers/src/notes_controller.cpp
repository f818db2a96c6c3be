/*
 * Carries out the changes a user makes to notes: edits, archiving, restoring, deleting and
 * creating. Edits go straight to the repository, while the other operations add steps around its
 * answer, such as cancelling uploads, deleting local files, filing into folders and logging
 * events. Creation follows one pattern for audio, documents and text: send the request, then
 * either file and log the new note, or log the failure and keep the input as a pending note for a
 * later try. The outside services arrive as hooks in deps_, most of which may be empty.
 */
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/state/ref.hpp"

#include <cstdio>
#include <system_error>

#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/note_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/repositories/note_paths.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

using OJson = nlohmann::ordered_json;

namespace {

// A text's length as the catalogue counts characters (UTF-16 code units).
std::int64_t characterCount(const std::string& text) {
  // For "é😀", six bytes in UTF-8, é counts 1 and the emoji counts 2, so the result is 3.
  std::int64_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += c >= 0xF0 ? 2 : 1;            // a four-byte sequence is a surrogate pair
  }
  return n;
}

// A success without a usable note id counts as a failure too, so code past this check may
// dereference noteId.
bool failedCreation(const RepositoryResponse& r) { return !r.success || !r.noteId || r.noteId->empty(); }

}  // namespace

// Only the id source and the clock get defaults, because keepPending calls them without a test.
// The other hooks may stay empty and are tested before use, so a new use of one needs the same
// test.
NotesController::NotesController(NotesControllerDependencies deps) : deps_(std::move(deps)) {
  if (!deps_.newId) deps_.newId = [] { return Uuid::v4(); };
  if (!deps_.now) deps_.now = [] { return DateTime::now(); };
}

// Asks the getter on each call instead of holding a repository, so a replacement is picked up by
// the next operation. A missing getter and a null result both end in the exception, so callers
// need not test the pointer. The creation methods call this outside their try block, so this error
// leaves no pending note behind.
std::shared_ptr<const NotesRepository> NotesController::repo() const {
  auto r = deps_.repository ? deps_.repository() : nullptr;
  if (!r) throw std::logic_error("NotesController: no notes repository");
  return r;
}

void NotesController::logEvent(const LoggingEvent& event) const {
  if (deps_.logEvent) deps_.logEvent(event.name(), event.parametersOrEmpty());
}

// ---------------------------------------------------------------- writes

Future<RepositoryResponse> NotesController::customizeSummary(const std::string& noteId, SummaryLength length) {
  return repo()->customizeSummary(noteId, length);
}
Future<RepositoryResponse> NotesController::translateTranscript(bool force, const std::string& language,
                                                                const std::string& noteId) {
  return repo()->translateTranscript(force, language, noteId);
}
Future<RepositoryResponse> NotesController::translateDiarization(bool force, const std::string& language,
                                                                 const std::string& noteId) {
  return repo()->translateDiarization(force, language, noteId);
}
Future<RepositoryResponse> NotesController::updateTranscriptionLanguage(const std::string& language,
                                                                        const std::string& noteId) {
  return repo()->updateTranscriptionLanguage(language, noteId);
}
Future<RepositoryResponse> NotesController::updateNoteTodolist(const std::vector<TodolistItem>& items,
                                                               const std::string& noteId) {
  return repo()->updateNoteTodolist(items, noteId);
}
Future<RepositoryResponse> NotesController::updateNoteTranscript(const std::string& noteId,
                                                                 const std::vector<TranscriptionSegment>& segments) {
  // The hook gets the edited segments before the write starts, so the display need not wait for
  // the repository.
  if (deps_.showTranscript) deps_.showTranscript(noteId, segments);
  return repo()->updateNoteTranscript(noteId, segments);
}
Future<RepositoryResponse> NotesController::updateNoteDiarization(const std::string& noteId,
                                                                  const std::vector<DiarizationSegment>& segments) {
  if (deps_.showDiarization) deps_.showDiarization(noteId, segments);
  return repo()->updateNoteDiarization(noteId, segments);
}
Future<RepositoryResponse> NotesController::updateNoteKeynotes(const std::string& content, const std::string& noteId) {
  return repo()->updateNoteKeynotes(content, noteId);
}
Future<RepositoryResponse> NotesController::updateNoteEmail(const std::string& body, const std::string& noteId,
                                                            const std::vector<std::string>& recipients,
                                                            const std::string& subject) {
  return repo()->updateNoteEmail(body, noteId, recipients, subject);
}
Future<RepositoryResponse> NotesController::updateNoteSummary(const std::string& noteId, const std::string& summary) {
  return repo()->updateNoteSummary(noteId, summary);
}
Future<RepositoryResponse> NotesController::updateNoteTitle(const std::string& noteId, const std::string& title) {
  return repo()->updateNoteTitle(noteId, title);
}
Future<RepositoryResponse> NotesController::setNoteFavoriteStatus(bool isFavorite, const std::string& noteId) {
  return repo()->setNoteFavoriteStatus(isFavorite, noteId);
}
// The error text travels with the state change in one call, so the two are not written separately.
Future<RepositoryResponse> NotesController::setNoteError(const std::string& error, const std::string& noteId) {
  return repo()->updateNoteState(noteId, NoteState::error, error);
}
Future<RepositoryResponse> NotesController::resetNoteToUploading(const std::string& noteId) {
  return repo()->updateNoteState(noteId, NoteState::uploading);
}
Future<RepositoryResponse> NotesController::fallbackYoutubeNoteToUrlTranscription(const std::string& noteId) {
  return repo()->updateNoteState(noteId, NoteState::completed);
}

// Cancels the upload, archives the note, then cleans up or undoes according to the answer. The
// order matters: the upload must be stopped before the note is put away, and the local file may go
// only once the archive call has succeeded.
Future<RepositoryResponse> NotesController::archiveNote(const Note& note, ArchiveOptions options) {
  auto repository = repo();
  // A coroutine can outlive the object its reference parameter points to, so the note is copied
  // before the first co_await.
  const Note kept = note;
  if (deps_.uploads) co_await deps_.uploads->cancelUploads(kept.id);
  RepositoryResponse r = co_await repository->archiveNote(kept.id);
  if (r.success) {
    // Only after success, since a failed archive leaves the note in use and it may still need its
    // file.
    cleanupArchivedNoteLocalFile(kept);
    if (options.showRecentlyDeletedFeedback && deps_.flagEnabled && deps_.flagEnabled("is_recently_deleted_enabled") &&
        deps_.showRecentlyDeletedFeedback) {
      deps_.showRecentlyDeletedFeedback(kept.id);
    }
  } else if (deps_.uploads) {
    // The note was not archived, so the mark left by the cancellation is lifted; otherwise its
    // upload could not resume.
    deps_.uploads->clearCancelPoison(kept.id);
  }
  // Runs after a failure as well, so the paginated lists are refreshed whichever way the call
  // went.
  if (options.invalidatePaginatedNotes && deps_.invalidatePaginatedNotes) deps_.invalidatePaginatedNotes();
  co_return r;
}

void NotesController::cleanupArchivedNoteLocalFile(const Note& note) {
  const std::optional<std::string> stored = note.input.localFilePath();
  // Notes without a local file, such as plain text, have nothing to delete.
  if (!stored || stored->empty() || !deps_.fileCleanup) return;
  // The stored path may come from another client or an older container: only its last
  // component is used, under this device's documents folder.
  const std::filesystem::path dir = deps_.documentsDir ? deps_.documentsDir() : std::filesystem::path();
  const std::filesystem::path path = reRootStoredPath(dir, *stored);
  // An empty path means that no file could be derived from the stored one, so nothing is deleted.
  if (path.empty()) return;
  // The error handler may run after this method has returned and the note is gone, so it captures
  // its own copy of the id.
  const std::string id = note.id;
  // The deletion is not awaited. The note is already archived by now, so a failure here is
  // reported but does not change the response the caller gets.
  deps_.fileCleanup->deleteAndLog(path, "noteArchive", id, std::string(note.input.type()))
      .catchError([id](std::exception_ptr e) {
        recordError(e, StackTrace{}, "NotesController._cleanupArchivedNoteLocalFile: " + id);
      })
      .ignore();
}

Future<RepositoryResponse> NotesController::restoreNote(const Note& note) {
  // Id and type are copied out before the co_await, because the event is logged after it, when the
  // referenced note may no longer exist.
  const std::string id = note.id;
  const std::string type(note.input.type());
  RepositoryResponse r = co_await repo()->restoreNote(id);
  if (r.success) {
    logEvent(NoteEvents::noteRestored(id, type));
    // Deleting cancelled the note's upload and marked it so that nothing resumes it; the note is
    // back, so its upload may run again.
    if (deps_.uploads) deps_.uploads->clearCancelPoison(id);
  }
  co_return r;
}

Future<RepositoryResponse> NotesController::permanentlyDeleteNote(const std::string& noteId) {
  const std::string id = noteId;
  RepositoryResponse r = co_await repo()->permanentlyDeleteNote(id);
  if (r.success) logEvent(NoteEvents::notePermanentlyDeleted(id));
  co_return r;
}

// The count serves the logged event alone; the repository is not told how many notes the user saw.
Future<RepositoryResponse> NotesController::emptyRecentlyDeleted(std::int64_t shownCount) {
  RepositoryResponse r = co_await repo()->emptyRecentlyDeleted();
  if (r.success) logEvent(NoteEvents::noteTrashEmptied(shownCount));
  co_return r;
}

// ---------------------------------------------------------------- creation

void NotesController::keepPending(PendingNoteInput input, const std::optional<std::string>& error,
                                  const std::optional<std::string>& lang, const std::optional<std::string>& langSource,
                                  const std::optional<std::string>& sttLanguage, std::optional<bool> isRecording,
                                  const std::optional<std::string>& noteTitle, std::optional<bool> isMeetingRecording,
                                  const std::optional<std::string>& folderId) {
  // Without a pending store there is nowhere to keep the input, so the call does nothing.
  if (!deps_.pendingNotes) return;
  PendingNote p{};
  // Creation failed, so there is no note id to reuse and the entry gets one of its own.
  p.id = deps_.newId();
  p.input = std::move(input);
  p.createdAt = deps_.now();
  p.retryCount = 0;
  p.errorMessage = error;
  p.lang = lang;
  p.langSource = langSource;
  p.sttLanguage = sttLanguage;
  p.isRecording = isRecording;
  p.noteTitle = noteTitle;
  // An unset value becomes false here, while isRecording above stays unset. Documents and text
  // pass neither.
  p.isMeetingRecording = isMeetingRecording.value_or(false);
  p.folderId = folderId;
  // Not awaited, so the creation method can return or rethrow at once. If storing fails, the error
  // is recorded and the original failure still reaches the caller.
  deps_.pendingNotes->addPendingNote(std::move(p))
      .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, "NotesController: keeping a pending note failed"); })
      .ignore();
}

namespace {
std::optional<double> fileSizeMb(const std::string& path) {
  // The error_code form keeps a missing file from throwing while a failure is being reported; the
  // event then goes out without a size. For example, 1572864 bytes give 1.5.
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<double>(size) / 1048576.0;
}

}  // namespace

// A thrown error and a failed response are handled apart: the first is rethrown, the second is
// logged and returned. Either may leave a pending note if the request asks for it. Filing, the
// duration lookup and the success event happen only once a note id exists.
Future<RepositoryResponse> NotesController::createAudioRecordingNote(const AudioNoteRequest& request) {
  const AudioNoteRequest req = request;
  auto repository = repo();
  // The request's own code wins, then the output locale, then "en".
  const std::string lang = req.outputLanguageCode ? *req.outputLanguageCode
                                                  : (deps_.outputLocaleCode ? deps_.outputLocaleCode() : "en");
  // Follows the choice above unless the request names a source: a code given by the request counts
  // as user_picked, and everything else, the "en" fallback included, as device_locale.
  const std::string langSource = req.langSource ? *req.langSource : (req.outputLanguageCode ? "user_picked" : "device_locale");
  CreateNoteOptions o;
  // The repository gets the stored path when there is one. The pending entry, the file size and
  // the duration lookup use localPath instead, so the two must not be swapped.
  o.localPath = req.storedLocalPath ? *req.storedLocalPath : req.localPath;
  o.langSource = langSource;
  o.sttLanguage = req.sttLanguage;
  o.noteTitle = req.noteTitle;
  o.isMeetingRecording = req.isMeetingRecording;
  o.durationSeconds = req.durationSeconds;
  o.isRecording = req.isRecording;
  o.source = req.createSource;
  auto pendingInput = [&req] {
    PendingNoteInput::AudioRecording a;
    a.localPath = req.localPath;
    a.durationSeconds = req.durationSeconds;
    return PendingNoteInput(a);
  };
  RepositoryResponse r;
  std::exception_ptr thrown;
  try {
    r = co_await repository->createNote("", NoteType::audioRecording, lang, o);
  } catch (...) {
    // Carried out of the handler so that the pending note is made in ordinary code below;
    // rethrow_exception then passes the same exception on to the caller.
    thrown = std::current_exception();
  }
  if (thrown) {
    if (req.savePendingOnFailure) {
      keepPending(pendingInput(), exceptionMessage(thrown), lang, langSource, req.sttLanguage, req.isRecording, req.noteTitle,
                  req.isMeetingRecording, req.folderId);
    }
    std::rethrow_exception(thrown);
  }
  if (failedCreation(r)) {
    const std::string category = NoteCreationErrorClassifier::classify(r.errorCode, r.error);
    logEvent(NoteCreationEvents::createFailure(category, req.isRecording ? "recording" : "audio", r.error, fileSizeMb(req.localPath)));
    // Errors classed as limits are returned but not kept for another try. The thrown case above
    // has no error code to test, so there the request's flag alone decides.
    if (req.savePendingOnFailure && !NoteCreationErrorClassifier::isLimitError(r.errorCode)) {
      keepPending(pendingInput(), r.error, lang, langSource, req.sttLanguage, req.isRecording, req.noteTitle,
                  req.isMeetingRecording, req.folderId);
    }
    co_return r;
  }
  // Not awaited: the note already exists, and the result does not hang on whether filing works.
  if (deps_.filing) deps_.filing->fileNote(req.folderId, *r.noteId, req.folderSource).ignore();
  std::optional<double> duration;
  if (deps_.audioDuration) {
    // The duration only feeds the event below, so a failed lookup is logged and the event is sent
    // without it.
    try {
      duration = co_await deps_.audioDuration(req.localPath);
    } catch (const std::exception& e) {
      devLog(std::string("Error getting audio duration: ") + e.what());
    }
  }
  // The cast drops the fraction, so 61.9 seconds are logged as 61.
  const auto seconds = duration ? std::optional<std::int64_t>(static_cast<std::int64_t>(*duration)) : std::nullopt;
  logEvent(req.isRecording ? NoteCreationEvents::createRecordingNoteSucceed(*r.noteId, seconds)
                           : NoteCreationEvents::createAudioNoteSucceed(*r.noteId, seconds));
  if (deps_.afterCreation) deps_.afterCreation();
  co_return r;
}

Future<RepositoryResponse> NotesController::createDocumentNote(const DocumentNoteRequest& request) {
  const DocumentNoteRequest req = request;
  auto repository = repo();
  std::error_code ec;
  // The size is read before the repository is asked. An unreadable file therefore ends in an
  // exception here, with no note created and no pending entry kept. The value means nothing until
  // ec has been tested.
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(req.localPath, ec));
  if (ec) throw std::filesystem::filesystem_error("Cannot read the document", req.localPath, ec);
  const std::string lang = deps_.outputLocaleCode ? deps_.outputLocaleCode() : "en";
  // Settled before the request is awaited, so that filing and a pending entry use the folder that
  // was current at the start, even if the user has moved to another one meanwhile.
  const std::optional<std::string> folder =
      req.captureCurrentFolder ? (deps_.filing ? deps_.filing->currentFolderId() : std::nullopt) : req.folderId;
  CreateNoteOptions o;
  o.localPath = req.localPath;
  o.contentType = req.contentType;
  o.fileName = req.fileName;
  o.size = size;
  auto pendingInput = [&] {
    PendingNoteInput::Document d;
    d.localPath = req.localPath;
    d.contentType = req.contentType;
    d.size = size;
    d.fileName = req.fileName;
    return PendingNoteInput(d);
  };
  RepositoryResponse r;
  std::exception_ptr thrown;
  try {
    r = co_await repository->createNote("", NoteType::document, lang, o);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) {
    // The empty arguments are the language source, speech language, recording flag, title and
    // meeting flag, which a document does not have.
    if (req.savePendingOnFailure) keepPending(pendingInput(), exceptionMessage(thrown), lang, {}, {}, {}, {}, {}, folder);
    std::rethrow_exception(thrown);
  }
  const double sizeMb = static_cast<double>(size) / 1048576.0;
  if (failedCreation(r)) {
    const std::string category = NoteCreationErrorClassifier::classify(r.errorCode, r.error);
    logEvent(NoteCreationEvents::createFailure(category, req.contentType == "application/pdf" ? "pdf" : "document", r.error, sizeMb));
    if (req.savePendingOnFailure && !NoteCreationErrorClassifier::isLimitError(r.errorCode)) {
      keepPending(pendingInput(), r.error, lang, {}, {}, {}, {}, {}, folder);
    }
    co_return r;
  }
  if (deps_.filing) {
    // The label follows the folder choice: a captured folder is logged as auto_document, one given
    // by the request as pending_retry.
    deps_.filing->fileNote(folder, *r.noteId, req.captureCurrentFolder ? "auto_document" : "pending_retry").ignore();
  }
  logEvent(NoteCreationEvents::createDocumentNoteSucceed(*r.noteId, req.contentType, size));
  if (deps_.requestNotificationPermission) deps_.requestNotificationPermission();
  if (deps_.afterCreation) deps_.afterCreation();
  co_return r;
}

Future<RepositoryResponse> NotesController::createTextNote(const TextNoteRequest& request) {
  const TextNoteRequest req = request;
  // The signed-in check comes before all else, so a call without a user throws and keeps nothing
  // for a later try.
  if (!deps_.currentUserId || !deps_.currentUserId()) throw std::runtime_error("User not authenticated");
  auto repository = repo();
  const std::string lang = deps_.outputLocaleCode ? deps_.outputLocaleCode() : "en";
  const std::optional<std::string> folder =
      req.captureCurrentFolder ? (deps_.filing ? deps_.filing->currentFolderId() : std::nullopt) : req.folderId;
  auto pendingInput = [&] { return PendingNoteInput(PendingNoteInput::Text{req.content}); };
  RepositoryResponse r;
  std::exception_ptr thrown;
  try {
    // The text itself is the content, so no options are passed; audio and documents send an empty
    // content and a local path instead.
    r = co_await repository->createNote(req.content, NoteType::text, lang);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) {
    if (req.savePendingOnFailure) keepPending(pendingInput(), exceptionMessage(thrown), lang, {}, {}, {}, {}, {}, folder);
    std::rethrow_exception(thrown);
  }
  if (failedCreation(r)) {
    const std::string category = NoteCreationErrorClassifier::classify(r.errorCode, r.error);
    // There is no file behind a text note, so the size is left empty.
    logEvent(NoteCreationEvents::createFailure(category, "text", r.error, std::nullopt, req.source));
    if (req.savePendingOnFailure && !NoteCreationErrorClassifier::isLimitError(r.errorCode)) {
      keepPending(pendingInput(), r.error, lang, {}, {}, {}, {}, {}, folder);
    }
    co_return r;
  }
  if (deps_.filing) deps_.filing->fileNote(folder, *r.noteId, req.captureCurrentFolder ? "auto_text" : "pending_retry").ignore();
  // The length is given in UTF-16 units, not bytes, so an accented letter counts as one.
  logEvent(NoteCreationEvents::createTextNoteSucceed(*r.noteId, characterCount(req.content), req.source));
  if (deps_.requestNotificationPermission) deps_.requestNotificationPermission();
  if (deps_.afterCreation) deps_.afterCreation();
  co_return r;
}

const Provider<std::shared_ptr<NotesController>> notesControllerProvider(
    [](Ref& ref) {
      NotesControllerDependencies deps;
      // The getter below outlives this builder, so it owns a copy of the Ref. It is mutable
      // because read is called on that copy.
      Ref r = ref;
      deps.repository = [r]() mutable { return r.read(notesRepositoryProvider); };
      return std::make_shared<NotesController>(std::move(deps));
    },
    {.name = "notesControllerProvider"});

const Provider<std::shared_ptr<NoteFilingPort>> noteFolderFilingServiceProvider(
    [](Ref&) -> std::shared_ptr<NoteFilingPort> { return nullptr; }, {.name = "noteFolderFilingServiceProvider"});

}  // namespace tess::app

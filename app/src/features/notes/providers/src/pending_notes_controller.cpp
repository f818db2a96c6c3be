/*
 * Keeps the list of notes whose creation did not go through, and retries, dismisses or drops them.
 * The repository holds the entries; methods change it first and then call build(), which reads it
 * again, replaces state_ and tells the listener. A retry goes through retryPendingNote, which does
 * the bookkeeping, and recreate, which picks the creation call by input type and starts any
 * upload. At the end, PendingNotes exposes the controller's list as provider state.
 */
#include "tess/app/features/notes/providers/pending_notes_controller.hpp"

#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/error_reporting.hpp"

#include <filesystem>

namespace tess::app {

namespace {
// The note of an audio pending note; `reply` keeps the controller's answer.
Future<std::optional<std::string>> createRecordingNote(std::function<NotesController&()> notes, AudioNoteRequest request,
                                                       std::shared_ptr<std::optional<RepositoryResponse>> reply) {
  auto creating = notes().createAudioRecordingNote(request);
  RepositoryResponse r = co_await creating;
  *reply = r;
  // The reply is already stored at this point, so the caller can still read the error of a failed
  // creation, although the returned id is then null. An empty id counts as no note.
  if (r.success && r.noteId && !r.noteId->empty()) co_return r.noteId;
  co_return std::nullopt;
}
}  // namespace

PendingNotesController::PendingNotesController(Dependencies deps) : deps_(std::move(deps)) {}

void PendingNotesController::log(const LoggingEvent& event) {
  if (deps_.logEvent) deps_.logEvent(event.name(), event.parametersOrEmpty());
}

void PendingNotesController::build() {
  std::vector<PendingNote> kept;
  for (auto& n : deps_.repository->getPendingNotes()) {
    if (deps_.repository->isFileAvailable(n)) {
      kept.push_back(std::move(n));
      continue;
    }
    // The removal is not awaited, since build() is synchronous. The published list does not depend
    // on it, because the entry was left out of kept.
    deps_.repository->removePendingNote(n.id).ignore();
    log(NoteCreationEvents::pendingNoteAutoDismissed(n.id, std::string(n.input.type())));
  }
  state_ = std::move(kept);
  if (listener_) listener_(state_);
}

Future<void> PendingNotesController::addPendingNote(PendingNote note) {
  // The save has to finish first, because build() reads the list back from the repository.
  co_await deps_.repository->savePendingNote(note);
  log(NoteCreationEvents::pendingNoteCreated(note.id, std::string(note.input.type()), note.errorMessage));
  build();
}

Future<void> PendingNotesController::dismissPendingNote(const std::string& id) {
  // Copied because the caller's string may be gone once the coroutine has been suspended; key is
  // used after the awaits.
  const std::string key = id;
  // Read before the removal, as the log event needs the entry's id and type. An unknown id logs
  // nothing.
  auto existing = deps_.repository->getPendingNote(key);
  co_await deps_.repository->removePendingNote(key);
  if (existing) log(NoteCreationEvents::pendingNoteDismissed(existing->id, std::string(existing->input.type())));
  build();
}

Future<void> PendingNotesController::removePendingNotesForFile(const std::string& fileName) {
  const std::string name = fileName;
  std::vector<std::string> ids;
  for (const auto& n : deps_.repository->getPendingNotes()) {
    const auto* audio = n.input.as<PendingNoteInput::AudioRecording>();
    // Compares the last path component alone: a stored path of /data/a/rec1.m4a matches the name
    // rec1.m4a in whichever directory it lies. Entries of other input types are skipped.
    if (audio && std::filesystem::path(audio->localPath).filename().string() == name) ids.push_back(n.id);
  }
  if (ids.empty()) co_return;
  for (const auto& id : ids) co_await deps_.repository->removePendingNote(id);
  build();
}

Future<PendingRetryResult> PendingNotesController::retryPendingNote(const std::string& id) {
  const std::string key = id;
  auto found = deps_.repository->getPendingNote(key);
  if (!found) co_return PendingRetryResult{};
  const PendingNote note = *found;
  if (!deps_.repository->isFileAvailable(note)) {
    co_await deps_.repository->removePendingNote(key);
    log(NoteCreationEvents::pendingNoteAutoDismissed(note.id, std::string(note.input.type())));
    build();
    co_return PendingRetryResult{};
  }
  // Checked before the retry is logged and counted, so a held retry leaves the entry and its count
  // as they were.
  if (auto hold = deps_.activeLimitHold ? deps_.activeLimitHold() : std::nullopt) {
    co_return PendingRetryResult{hold, std::nullopt, false};
  }
  // note was copied before the increment below, hence the + 1: a stored count of 2 is logged as
  // attempt 3.
  log(NoteCreationEvents::pendingNoteRetryStarted(note.id, std::string(note.input.type()), note.retryCount + 1));
  co_await deps_.repository->incrementRetryCount(key);
  PendingRetryResult result;
  // C++ does not allow co_await inside a catch handler, so the exception is carried out and dealt
  // with after it.
  std::exception_ptr thrown;
  try {
    result = co_await recreate(note);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) {
    const std::string text = errorText(thrown);
    // The entry stays in the repository with the new error text, which build() then brings into
    // the list.
    co_await deps_.repository->updateErrorMessage(key, text);
    log(NoteCreationEvents::pendingNoteRetryFailed(note.id, std::string(note.input.type()), text));
    recordError(thrown, StackTrace{}, "PendingNotesController.retryPendingNote");
    build();
    co_return PendingRetryResult{std::nullopt, text, false};
  }
  if (result.success) {
    // The entry is removed only after the creation reported success. A reported failure keeps it,
    // so it can be retried.
    co_await deps_.repository->removePendingNote(key);
    log(NoteCreationEvents::pendingNoteRetrySucceeded(note.id, std::string(note.input.type())));
  } else {
    log(NoteCreationEvents::pendingNoteRetryFailed(note.id, std::string(note.input.type()),
                                                   result.errorMessage.value_or("Note creation returned failure")));
  }
  build();
  co_return result;
}

// Creates the note again from the stored entry and turns the answer into a PendingRetryResult.
// Exceptions pass through to retryPendingNote, which records them.
Future<PendingRetryResult> PendingNotesController::recreate(const PendingNote& pending) {
  const PendingNote note = pending;
  const std::optional<std::string> uid = deps_.currentUserId ? deps_.currentUserId() : std::nullopt;
  if (!uid) co_return PendingRetryResult{};
  // The language stored with the entry wins, then the app's output locale, and "en" if no locale
  // source was supplied.
  const std::string lang = note.lang ? *note.lang : (deps_.outputLocaleCode ? deps_.outputLocaleCode() : "en");
  NotesController& notes = deps_.notes();
  auto fromResponse = [](const RepositoryResponse& r) { return PendingRetryResult{r.errorCode, r.error, r.success}; };
  auto opened = [this](const RepositoryResponse& r) {
    if (r.success && r.noteId && deps_.navigation) deps_.navigation->navigateToNewNote(*r.noteId);
  };
  if (const auto* audio = note.input.as<PendingNoteInput::AudioRecording>()) {
    const auto path = deps_.repository->resolvedLocalPath(note);
    AudioNoteRequest req;
    // The path as the repository resolves it now is preferred; the stored path is the fallback.
    req.localPath = path ? path->string() : audio->localPath;
    req.durationSeconds = audio->durationSeconds;
    req.folderId = note.folderId;
    req.folderSource = "pending_retry";
    req.isMeetingRecording = note.isMeetingRecording;
    req.isRecording = note.isRecording.value_or(false);
    req.noteTitle = note.noteTitle;
    req.outputLanguageCode = lang;
    req.sttLanguage = note.sttLanguage;
    req.langSource = note.langSource ? *note.langSource : "device_locale";
    // The entry being retried remains stored until success, so a failure needs no second one.
    req.savePendingOnFailure = false;
    // Tells whether this call's own creation ran. The guard may return another creation's id
    // without calling the lambda, and reply then stays empty. The lambda holds copies, so it does
    // not depend on this coroutine's frame.
    auto reply = std::make_shared<std::optional<RepositoryResponse>>();
    std::optional<std::string> noteId;
    if (deps_.recordingNoteGuard) {
      auto made = deps_.recordingNoteGuard(req.localPath, [notesOf = deps_.notes, req, reply] {
        return createRecordingNote(notesOf, req, reply);
      });
      noteId = co_await made;
    } else {
      auto made = createRecordingNote(deps_.notes, req, reply);
      noteId = co_await made;
    }
    // Joined to a creation already running for the file: that one made the note and started
    // its upload.
    const bool ownCreation = reply->has_value();
    // For a joined creation the response is built from the id alone: an id gives success, no id
    // gives a failure without error details.
    RepositoryResponse r = ownCreation ? **reply : RepositoryResponse{};
    if (!ownCreation) {
      r.success = noteId.has_value();
      r.noteId = noteId;
    }
    opened(r);
    if (ownCreation && r.success && r.noteId && deps_.startAudioUpload) deps_.startAudioUpload(*r.noteId, req.localPath, *uid);
    co_return fromResponse(r);
  }
  if (const auto* doc = note.input.as<PendingNoteInput::Document>()) {
    const auto path = deps_.repository->resolvedLocalPath(note);
    DocumentNoteRequest req;
    req.contentType = doc->contentType.value_or("application/octet-stream");
    req.fileName = doc->fileName.value_or("document");
    req.localPath = path ? path->string() : doc->localPath;
    // The folder comes from the stored entry, not from the one open at the time of the retry.
    req.captureCurrentFolder = false;
    req.folderId = note.folderId;
    req.savePendingOnFailure = false;
    RepositoryResponse r = co_await notes.createDocumentNote(req);
    opened(r);
    if (r.success && r.noteId && deps_.startDocumentUpload) deps_.startDocumentUpload(*r.noteId, req.localPath, *uid, req.contentType, req.fileName);
    co_return fromResponse(r);
  }
  if (const auto* text = note.input.as<PendingNoteInput::Text>()) {
    TextNoteRequest req;
    req.content = text->content;
    req.source = "pending_retry";
    req.captureCurrentFolder = false;
    req.folderId = note.folderId;
    req.savePendingOnFailure = false;
    RepositoryResponse r = co_await notes.createTextNote(req);
    opened(r);
    co_return fromResponse(r);
  }
  // Whatever is not audio, document or text is handled as an import. Without a handler the result
  // is a failure with a message, so the entry stays.
  if (!deps_.recreateImport) co_return PendingRetryResult{std::nullopt, std::string("Imports are not available"), false};
  co_return co_await deps_.recreateImport(note, lang);
}

// Yields null unless overridden; PendingNotes then shows an empty list.
const Provider<std::shared_ptr<PendingNotesController>> pendingNotesControllerProvider(
    [](Ref&) -> std::shared_ptr<PendingNotesController> { return nullptr; }, {.name = "pendingNotesControllerProvider"});

const NotifierProvider<PendingNotes> pendingNotesProvider({.name = "pendingNotesProvider"});

PendingNotesState PendingNotes::build() {
  controller_ = ref().watch(pendingNotesControllerProvider);
  if (!controller_) return {{}, ++revision_};
  std::weak_ptr<PendingNotesController> weak = controller_;
  controller_->onChange([this, weak](const std::vector<PendingNote>& notes) {
    // controller_->build() calls this listener synchronously, and building_ keeps that call from
    // setting state while build() is still computing it; the list is returned below instead. The
    // pointer comparison ignores a controller that has since been replaced.
    if (!building_ && weak.lock() == controller_ && mounted()) setState({notes, ++revision_});
  });
  building_ = true;
  controller_->build();
  building_ = false;
  return {controller_->state(), ++revision_};
}

}  // namespace tess::app

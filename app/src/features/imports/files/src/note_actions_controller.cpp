/*
 * Turns a picked file, recording or photo, or a file shared into the app, into a note. The picking
 * entry points find the source, run the picker and report an empty pick, then go on to create the
 * note; a shared file skips the picking and enters the same document or media processing with its
 * shared flag set. Outside effects run through ports_, and the code tests an optional port before
 * it calls it, while the picker and the ports that create and upload are taken as present. A
 * document's or photo's upload starts once its note exists and is left running in lastUpload, so
 * the note opens before the upload has ended.
 */
#include "tess/app/features/imports/files/note_actions_controller.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <filesystem>

#include "tess/app/core/logging/events/file_system_events.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/media_utils.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

namespace {

// Cuts after the last slash: "/d/x.PDF" gives "x.PDF". A path without a slash comes back whole,
// and one that ends in a slash gives an empty name.
std::string fileNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A pick that gave nothing: a failure after a long wait, else a dismissal (chosen outside the
// coroutines: a conditional expression of temporaries is not safe inside one with this compiler).
LoggingEvent emptyPickEvent(bool failed, const std::string& kind) {
  return failed ? NoteCreationEvents::importOptionFail(kind) : NoteCreationEvents::importOptionDismiss(kind);
}

// The delayed processing dialog of a pick: shown after a second, closed by the returned action.
struct DelayedDialog {
  // The one-second timer is not cancelled when the pick returns; it reads this flag when it fires
  // and then opens nothing.
  bool dismissed = false;
  // Empty until the dialog has really been shown, and emptied again when it is closed.
  std::function<void()> close;
};

}  // namespace

// An empty answer from the resolver means that no type was found, and only then does the fallback
// count. Photos pass "image/jpeg" as theirs.
std::string importContentType(const std::string& path, const std::string& fallback) {
  std::string type = MediaUtils::resolveMimeType(std::nullopt, path);
  return type.empty() ? fallback : type;
}

void NoteActionsController::log(const LoggingEvent& e) {
  if (ports_.logEvent) ports_.logEvent(e);
}

// True tells the caller to stop, after the event and the message have gone out. Without the port,
// or with no message from it, nothing is blocked. The import kind only labels the event.
bool NoteActionsController::blocked(const std::string& importKind) {
  auto message = ports_.blockedMessage ? ports_.blockedMessage() : std::nullopt;
  if (!message) return false;
  log(NoteCreationEvents::createFailure("daily_limit", importKind, std::nullopt, std::nullopt, std::string("client_pre_check")));
  if (ports_.showError) ports_.showError(*message);
  return true;
}

// A pick that takes longer than a second shows the processing dialog until it returns.
std::function<void()> NoteActionsController::showProcessingDialogDelayed() {
  // The timer's copy of this pointer keeps the controller until the second is over, even if the
  // import has ended by then. It needs a controller that is owned by a shared_ptr; otherwise
  // shared_from_this throws.
  auto self = shared_from_this();
  auto dialog = std::make_shared<DelayedDialog>();
  Future<void>::delayed(std::chrono::seconds(1), [self, dialog] {
    if (!dialog->dismissed && self->ports_.showProcessingDialog) dialog->close = self->ports_.showProcessingDialog();
  }).ignore();
  return [dialog] {
    dialog->dismissed = true;
    // The stored function is emptied before it runs, so calling the returned action again closes
    // nothing twice.
    if (dialog->close) std::exchange(dialog->close, nullptr)();
  };
}

Future<void> NoteActionsController::handleFileImport(std::shared_ptr<const AppLocalizations> l10n, std::string importKind) {
  // Held in the coroutine's frame, so the controller outlives each wait below even when the caller
  // has dropped its own pointer.
  auto self = shared_from_this();
  if (blocked(importKind)) co_return;
  auto dismiss = showProcessingDialogDelayed();
  std::optional<PickedImportFile> picked;
  try {
    auto picking = ports_.picker->pickAnyFile(l10n);
    picked = co_await picking;
  } catch (...) {
    // A pick that throws must dismiss too: otherwise the timer could still open a dialog, or an
    // open one would stay, with nobody left to close it.
    dismiss();
    throw;
  }
  dismiss();
  if (!picked) {
    // Read only once the pick has come back empty, as the answer belongs to the picker's latest
    // pick.
    log(emptyPickEvent(ports_.picker->lastPickFailed(), importKind));
    co_return;
  }
  auto processing = picked->kind == ImportFileKind::media ? processPickedMedia(l10n, picked->path)
                                                          : processPickedDocument(l10n, picked->path, picked->extension);
  co_await processing;
}

Future<void> NoteActionsController::handleMediaFileUpload(std::shared_ptr<const AppLocalizations> l10n, MediaSource source) {
  // The label for the events follows the chosen source and not the file that comes back.
  const std::string kind = source == MediaSource::files ? "audio" : "video";
  auto self = shared_from_this();
  if (blocked(kind)) co_return;
  auto dismiss = showProcessingDialogDelayed();
  std::optional<std::string> path;
  try {
    auto picking = source == MediaSource::files ? ports_.picker->pickMediaFile(l10n) : ports_.picker->pickVideoFromGallery(l10n);
    path = co_await picking;
  } catch (...) {
    dismiss();
    throw;
  }
  dismiss();
  if (!path) {
    log(emptyPickEvent(ports_.picker->lastPickFailed(), kind));
    co_return;
  }
  auto processing = processPickedMedia(l10n, *path);
  co_await processing;
}

// Gives the new note's id, or nothing when consent is refused, nobody is signed in, or the
// creation throws or is refused. An id means that the note exists, not that its file has been
// uploaded.
Future<std::optional<std::string>> NoteActionsController::processPickedDocument(std::shared_ptr<const AppLocalizations> l10n, std::string path,
                                                          std::string extension, bool shared) {
  // A shared file had its consent asked by the share intake, and no import button was pressed.
  if (ports_.consent && !shared) {
    auto asking = ports_.consent("document");
    if (!co_await asking) co_return std::nullopt;
  }
  const std::string fileName = fileNameOf(path);
  const std::string contentType = importContentType(path);
  // Logged after the consent, so a refusal leaves no press event. As examples, "pdf" is logged as
  // "pdf", "png" as "image" and "docx" as "document".
  if (!shared) log(NoteCreationEvents::importPress(extension == "pdf" ? "pdf" : isImageExtension(extension) ? "image" : "document"));
  const std::string userId = ports_.signedInUserId ? ports_.signedInUserId() : std::string();
  if (userId.empty()) {
    if (ports_.showError) ports_.showError(l10n->general_error_unauthenticated());
    // The creation has not been called yet, so no pending note can point at this copy and it may
    // go.
    if (ports_.deleteImportedCopy) ports_.deleteImportedCopy(path, "noteCreationFailed", std::nullopt);
    co_return std::nullopt;
  }
  DocumentNoteRequest request{.contentType = contentType, .fileName = fileName, .localPath = path};
  RepositoryResponse r;
  try {
    auto creating = ports_.createDocumentNote(request);
    r = co_await creating;
  } catch (const std::exception& e) {
    // The notes controller kept the document as a pending note for a later retry: its copy stays.
    devLog(std::string("Document note creation failed: ") + e.what(), "NoteActionsController");
    if (ports_.showError) ports_.showError(l10n->general_error_createNote());
    co_return std::nullopt;
  }
  if (r.success && r.noteId) {
    if (ports_.openNote) ports_.openNote(*r.noteId);
    // A shared file's failed upload is told: the user is no longer on the screen that made it.
    std::function<void()> onUploadFailed;
    // The message and the port are copied into the callback, because it runs after this coroutine
    // has returned its id.
    if (shared && ports_.showError) onUploadFailed = [show = ports_.showError, message = l10n->shareToApp_uploadFailed()] { show(message); };
    // Not awaited: the caller gets the id at once while the upload goes on. A later upload takes
    // this one's place in lastUpload.
    lastUpload = uploadAndCleanup(contentType, fileName, *r.noteId, path, userId, std::move(onUploadFailed));
    co_return r.noteId;
  }
  if (ports_.showError) ports_.showError(NoteCreationErrorClassifier::localizedMessageFor(NoteCreationMessages(l10n), r.errorCode, r.error));
  // A refused creation is kept as a pending note that points at the copy, unless a limit refused
  // it: only then is the copy of no further use.
  if (NoteCreationErrorClassifier::isLimitError(r.errorCode) && ports_.deleteImportedCopy)
    ports_.deleteImportedCopy(path, "noteCreationFailed", std::nullopt);
  co_return std::nullopt;
}

// The texts are taken by value because the coroutine goes on after its caller's own strings are
// gone.
Future<void> NoteActionsController::uploadAndCleanup(std::string contentType, std::string fileName, std::string noteId,
                                                     std::string path, std::string userId, std::function<void()> onUploadFailed) {
  // Starting from failed makes an upload that throws count as a failure below. A cancelled upload
  // matches neither condition: the copy stays and nothing is told.
  DocumentUploadOutcome outcome = DocumentUploadOutcome::failed;
  try {
    auto uploading = ports_.uploadDocument(contentType, fileName, path, noteId, userId);
    outcome = co_await uploading;
  } catch (const std::exception& e) {
    devLog(std::string("Document upload failed: ") + e.what(), "NoteActionsController");
  }
  if (outcome == DocumentUploadOutcome::success && ports_.deleteImportedCopy)
    ports_.deleteImportedCopy(path, "uploadSuccess", noteId);
  // Too large or failed for good: the copy stays for the note's retry.
  if ((outcome == DocumentUploadOutcome::fileTooLarge || outcome == DocumentUploadOutcome::failed) && onUploadFailed) onUploadFailed();
}

// Hands the path to createMediaNote and neither uploads nor deletes anything itself. Nothing comes
// back when consent is refused, a limit stops the note or the port gives no id.
Future<std::optional<std::string>> NoteActionsController::processPickedMedia(std::shared_ptr<const AppLocalizations> l10n, std::string path,
                                                                              bool shared) {
  if (ports_.consent && !shared) {
    auto asking = ports_.consent("audio");
    if (!co_await asking) co_return std::nullopt;
  }
  // The language is asked of a file the user picked here; a shared file's is detected.
  std::optional<std::string> language;
  if (!shared && ports_.languagePickerEnabled && ports_.languagePickerEnabled() && ports_.askImportLanguage) {
    auto asking = ports_.askImportLanguage();
    std::optional<std::string> chosen = co_await asking;
    // Both "auto" and a closed question leave the language empty, and the event tells them apart.
    // Choosing "auto" logs "auto" with dismissed false, no answer logs "auto" with dismissed true,
    // and "de" logs "de" and is passed on.
    if (chosen && *chosen != "auto") language = chosen;
    log(NoteCreationEvents::importLanguageResolve(MediaUtils::isVideoFile(path) ? "video" : "audio", language.value_or("auto"),
                                                  !chosen.has_value()));
  }
  // Shown at once, unlike the pick's delayed dialog, which has been dismissed before this point.
  std::function<void()> close = !shared && ports_.showProcessingDialog ? ports_.showProcessingDialog() : nullptr;
  auto closeDialog = [&close] {
    if (close) std::exchange(close, nullptr)();
  };
  std::optional<std::string> noteId;
  try {
    auto creating = ports_.createMediaNote(path, language, shared);
    noteId = co_await creating;
  } catch (const NoteLimitReachedException& e) {
    closeDialog();
    if (ports_.showError) ports_.showError(e.localizedDescription(NoteCreationMessages(l10n)));
    co_return std::nullopt;
  } catch (...) {
    // Only the note limit gets a message here; other exceptions go on to the caller, after the
    // dialog is closed.
    closeDialog();
    throw;
  }
  closeDialog();
  if (noteId && ports_.openNote) ports_.openNote(*noteId);
  co_return noteId;
}

Future<std::optional<std::string>> NoteActionsController::importSharedFile(std::shared_ptr<const AppLocalizations> l10n,
                                                                            std::string path, bool media) {
  // Not a coroutine itself: it returns the inner future, and the shared flag turns off the
  // consent, the language question and the processing dialog.
  if (media) return processPickedMedia(std::move(l10n), std::move(path), true);
  // Read while the path is still whole, since the call below moves it away. The leading dot is
  // cut, so "a.pdf" gives "pdf".
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return processPickedDocument(std::move(l10n), std::move(path), std::move(extension), true);
}

// The checks run in the order source, pick, size, format, consent and user, and the first that
// fails ends the import before a note is requested.
Future<void> NoteActionsController::handleImageSelection(std::shared_ptr<const AppLocalizations> l10n, std::function<void()> onBack) {
  std::optional<ImageSource> source;
  if (ports_.chooseImageSource) {
    auto choosing = ports_.chooseImageSource(onBack);
    source = co_await choosing;
  }
  if (!source) {
    log(NoteCreationEvents::importOptionDismiss("image"));
    co_return;
  }
  const bool camera = *source == ImageSource::camera;
  std::optional<PickedImage> image;
  auto picking = camera ? ports_.picker->takePhotoWithCamera() : ports_.picker->pickImageFromGallery();
  image = co_await picking;
  if (!image) {
    log(NoteCreationEvents::importOptionDismiss("image"));
    if (camera) {
      // Without a port to ask, an empty answer from the camera counts as a plain cancel and stays
      // silent.
      bool allowed = true;
      if (ports_.cameraAllowed) {
        auto asking = ports_.cameraAllowed();
        allowed = co_await asking;
      }
      // A cancelled photo and a denied camera both give no image; only this question asked
      // afterwards tells them apart.
      if (!allowed) {
        if (ports_.showError) ports_.showError(l10n->general_error_cameraPermissionDenied());
        if (ports_.openSettings) ports_.openSettings();
      }
    } else if (ports_.photoLibraryAllowed && !ports_.photoLibraryAllowed()) {
      if (ports_.showError) ports_.showError(l10n->general_error_galleryAccess());
    }
    co_return;
  }
  const std::string fileName = fileNameOf(image->path);
  const std::string contentType = importContentType(image->path, "image/jpeg");
  std::error_code ec;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(image->path, ec));
  const std::int64_t limitMb = ports_.picker->limits().maxImageSizeMb;
  // The error code has to be tested as well: on failure file_size gives the largest unsigned
  // value, which becomes -1 here and would pass as small. With a limit of 20, a file of exactly
  // 20971520 bytes passes and one byte more is refused.
  if (ec || size > limitMb * 1048576) {
    // The size is logged in megabytes with one decimal: 22500000 bytes are 21.457 and become 21.5.
    log(FileSystemEvents::fileSizeExceeded("image", std::round(double(size) / 1048576.0 * 10) / 10, double(limitMb), fileName));
    if (ports_.showError) ports_.showError(l10n->general_error_imageFileTooLarge(std::to_string(limitMb)));
    co_return;
  }
  if (!isImageExtension(image->extension)) {
    if (ports_.showError) ports_.showError(l10n->general_error_unsupportedImageFormat());
    co_return;
  }
  log(NoteCreationEvents::importPress("image"));
  if (ports_.consent) {
    auto asking = ports_.consent("image");
    if (!co_await asking) co_return;
  }
  const std::string userId = ports_.signedInUserId ? ports_.signedInUserId() : std::string();
  if (userId.empty()) {
    if (ports_.showError) ports_.showError(l10n->general_error_unauthenticated());
    co_return;
  }
  RepositoryResponse r;
  try {
    auto creating = ports_.createDocumentNote(DocumentNoteRequest{.contentType = contentType, .fileName = fileName, .localPath = image->path});
    r = co_await creating;
  } catch (const std::exception& e) {
    devLog(std::string("Image note creation failed: ") + e.what(), "NoteActionsController");
    if (ports_.showError) ports_.showError(l10n->general_error_createNote());
    co_return;
  }
  // Success without an id counts as a refusal too, because opening the note and uploading both
  // need the id.
  if (!r.success || !r.noteId) {
    if (ports_.showError) ports_.showError(NoteCreationErrorClassifier::localizedMessageFor(NoteCreationMessages(l10n), r.errorCode, r.error));
    co_return;
  }
  if (ports_.openNote) ports_.openNote(*r.noteId);
  // The photo stays where the picker put it: its upload's outcome changes nothing here.
  lastUpload = ports_.uploadDocument(contentType, fileName, image->path, *r.noteId, userId)
                   .then([](DocumentUploadOutcome) {})
                   .catchError([](std::exception_ptr) {});
  // Logged when the note exists and its upload has been started, without waiting for the upload's
  // outcome.
  log(NoteCreationEvents::createImageNoteSucceed(*r.noteId, contentType, size, camera ? "camera" : "gallery"));
  if (ports_.showWhileNoteIsMade) ports_.showWhileNoteIsMade(l10n->image_uploadAndProcessSuccess(), *r.noteId);
}

}  // namespace tess::app

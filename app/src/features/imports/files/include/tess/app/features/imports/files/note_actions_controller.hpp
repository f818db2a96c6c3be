#pragma once
// A picked file becomes a note: the creation pre-check, the pick and its checks, consent, the
// note, the note page, and the upload of a document or photo (audio and video go through the
// media import, which copies, extracts and uploads them itself).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/features/imports/files/file_picker_service.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;

enum class ImageSource { gallery, camera };

struct NoteActionsPorts {
  std::shared_ptr<FilePickerService> picker;
  // The creation pre-check: the limit message while creation is blocked.
  std::function<std::optional<std::string>()> blockedMessage;
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void(const std::string&)> showError;
  std::function<void(const std::string&)> showSuccess;
  // A success banner that speaks of the note as still being made: it goes (or is never shown)
  // once the note is finished.
  std::function<void(const std::string& message, const std::string& noteId)> showWhileNoteIsMade;
  // Data-protection consent for the entry point ("document", "audio", "image"); true once agreed.
  std::function<Future<bool>(std::string entryPoint)> consent;
  std::function<std::string()> signedInUserId;  // empty while nobody is signed in
  std::function<Future<RepositoryResponse>(DocumentNoteRequest)> createDocumentNote;
  std::function<Future<DocumentUploadOutcome>(std::string contentType, std::string fileName, std::string path,
                                              std::string noteId, std::string userId)>
      uploadDocument;
  // The media import with the spoken language (none: detected): the new note's id, or none (it
  // showed its own banner). Throws NoteLimitReachedException. `shared`: the path is a shared
  // file's staged copy, which the import owns and cleans up; its other failures are thrown.
  std::function<Future<std::optional<std::string>>(std::string path, std::optional<std::string> language, bool shared)>
      createMediaNote;
  // "import_language_picker_enabled", and the language sheet: a code, "auto", or nothing when
  // dismissed.
  std::function<bool()> languagePickerEnabled;
  std::function<Future<std::optional<std::string>>()> askImportLanguage;
  std::function<void(const std::string& noteId)> openNote;
  // Deletes an "imported_" copy and logs it ("uploadSuccess", "noteCreationFailed").
  std::function<void(const std::string& path, const std::string& trigger, const std::optional<std::string>& noteId)>
      deleteImportedCopy;
  // Shows the processing dialog; the result closes it.
  std::function<std::function<void()>()> showProcessingDialog;
  // The image source sheet (nothing when dismissed); `onBack` runs when its back control is used.
  std::function<Future<std::optional<ImageSource>>(std::function<void()> onBack)> chooseImageSource;
  // Whether the camera or the photo library may be used now (after a pick gave nothing).
  std::function<Future<bool>()> cameraAllowed;
  std::function<bool()> photoLibraryAllowed;
  std::function<void()> openSettings;
};

class NoteActionsController : public std::enable_shared_from_this<NoteActionsController> {
 public:
  explicit NoteActionsController(NoteActionsPorts ports) : ports_(std::move(ports)) {}

  // Any file ("document", "audio" or "video" names the import in events).
  Future<void> handleFileImport(std::shared_ptr<const AppLocalizations> l10n, std::string importKind);
  Future<void> handleDocumentFileUpload(std::shared_ptr<const AppLocalizations> l10n) {
    return handleFileImport(std::move(l10n), "document");
  }
  Future<void> handleMediaFileUpload(std::shared_ptr<const AppLocalizations> l10n, MediaSource source);
  Future<void> handleImageSelection(std::shared_ptr<const AppLocalizations> l10n, std::function<void()> onBack);

  // A file shared with or opened in the app, already staged in the documents folder: a media file
  // or a document (images included) becomes a note, which opens; answers its id. No consent is
  // asked again, and a media file asks no spoken language (it is detected) and shows no
  // processing dialog (the share's importing banner stands); a document whose upload fails for
  // good shows `shareToApp_uploadFailed`. A media note's creation failures other than the note
  // limit are thrown to the share intake, which reports them.
  Future<std::optional<std::string>> importSharedFile(std::shared_ptr<const AppLocalizations> l10n, std::string path,
                                                      bool media);

  // The background upload of the last document, for whoever must wait for it (tests).
  std::optional<Future<void>> lastUpload;

 private:
  std::function<void()> showProcessingDialogDelayed();
  bool blocked(const std::string& importKind);
  // `shared`: a file shared with the app, whose consent the share intake asked.
  Future<std::optional<std::string>> processPickedDocument(std::shared_ptr<const AppLocalizations> l10n, std::string path,
                                                           std::string extension, bool shared = false);
  Future<std::optional<std::string>> processPickedMedia(std::shared_ptr<const AppLocalizations> l10n, std::string path,
                                                        bool shared = false);
  // `onUploadFailed` runs when the upload is refused as too large or fails for good.
  Future<void> uploadAndCleanup(std::string contentType, std::string fileName, std::string noteId, std::string path,
                                std::string userId, std::function<void()> onUploadFailed = nullptr);
  void log(const LoggingEvent& e);

  NoteActionsPorts ports_;
};

// The content type of a path by its extension ("application/octet-stream" for an unknown one).
std::string importContentType(const std::string& path, const std::string& fallback = "application/octet-stream");

}  // namespace tess::app

/*
 * Passes a note's cancellation on to whichever upload services exist at that moment, asking the
 * provider anew on each call. A missing provider or service is skipped, and cancelUploads returns
 * an already completed future.
 */
#include "tess/app/features/recording/upload/note_upload_control.hpp"

#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/recording/upload/r2_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"

namespace tess::app {

Future<void> PipelineNoteUploadControl::cancelUploads(const std::string& noteId) {
  const Uploads u = uploads_ ? uploads_() : Uploads{};
  if (u.storage) u.storage->cancelUpload(noteId);
  if (u.r2) u.r2->cancelUpload(noteId);
  if (u.progress) u.progress->cancelUpload(noteId);
  return Future<void>::value();
}

void PipelineNoteUploadControl::clearCancelPoison(const std::string& noteId) {
  const Uploads u = uploads_ ? uploads_() : Uploads{};
  if (u.r2) u.r2->clearCancelPoison(noteId);
}

}  // namespace tess::app

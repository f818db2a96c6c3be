#pragma once
// A deleted note's uploads, as the notes controller cancels them: the storage-service task, the
// multipart upload (its cancel mark stays until cleared) and the progress entry.
#include <functional>
#include <memory>
#include <string>

#include "tess/app/features/notes/providers/notes_controller.hpp"

namespace tess::app {

class AudioUploadRepository;
class R2UploadRepository;
class UploadProgressNotifier;

class PipelineNoteUploadControl final : public NoteUploadControl {
 public:
  struct Uploads {
    std::shared_ptr<AudioUploadRepository> storage;
    std::shared_ptr<R2UploadRepository> r2;
    std::shared_ptr<UploadProgressNotifier> progress;
  };
  // `uploads` gives the pipeline's parts at the moment of a call (none: nothing is uploading).
  explicit PipelineNoteUploadControl(std::function<Uploads()> uploads) : uploads_(std::move(uploads)) {}
  Future<void> cancelUploads(const std::string& noteId) override;
  void clearCancelPoison(const std::string& noteId) override;

 private:
  std::function<Uploads()> uploads_;
};

}  // namespace tess::app

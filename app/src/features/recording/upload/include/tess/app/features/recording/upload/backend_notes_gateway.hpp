#pragma once
// The notes seam bound to the back end: reads from the document store, state changes through the
// callables, and creation through the app's notes controller when one is bound (its language
// source, events, pending note, filing and after-creation steps), else straight through the
// "createNote" callable (the tests against the real back end).
#include <functional>
#include <memory>
#include <string>

#include "tess/app/features/recording/upload/upload_environment.hpp"

namespace tess::cloud {
class DocumentStore;
}

namespace tess::app {

class NotesController;

class BackendNotesGateway : public UploadNotesGateway {
 public:
  // `userId` gives the signed-in user's id at the moment of a read.
  BackendNotesGateway(std::shared_ptr<FirebaseFunctionsService> functions, std::shared_ptr<cloud::DocumentStore> store,
                      std::function<std::string()> userId);
  Future<NoteCreationResult> createAudioRecordingNote(const UploadNoteRequest& request) override;
  Future<std::optional<Note>> getNote(const std::string& noteId) override;
  Future<std::optional<Note>> getNoteFromServer(const std::string& noteId) override;
  Future<void> updateNoteState(const std::string& noteId, NoteState state, std::optional<std::string> error,
                               std::optional<ProcessingErrorType> processingErrorType) override;
  Future<std::vector<Note>> stuckUploads(int limit) override;

  // The notes controller that creates audio notes (none: the callable is called directly).
  std::function<std::shared_ptr<NotesController>()> controller;
  // Runs after each note it creates through the callable itself (the creation milestones).
  std::function<void()> afterCreation;
  // Runs after each note it creates from a recording made in the app.
  std::function<void()> afterRecordingCreated;
  // Whether failed notes that may be retried count as stuck uploads (the flag
  // "error_note_retry_store"; none: they do, the flag's default).
  std::function<bool()> errorNoteRetry;

 private:
  std::shared_ptr<FirebaseFunctionsService> functions_;
  std::shared_ptr<cloud::DocumentStore> store_;
  std::function<std::string()> userId_;
};

}  // namespace tess::app

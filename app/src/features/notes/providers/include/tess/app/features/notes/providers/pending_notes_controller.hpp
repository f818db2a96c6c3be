#pragma once
// The pending notes screens list: built from the store (entries whose file is gone are dropped),
// added after a failed creation, retried through note creation, dismissed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/pending_note.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/repositories/pending_notes_repository.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LoggingEvent;

struct PendingRetryResult {
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;
  bool success = false;
  bool operator==(const PendingRetryResult&) const = default;
};

// Re-creation of the import kinds (YouTube, video link, podcast), owned by the imports.
using ImportRecreator = std::function<Future<PendingRetryResult>(const PendingNote&, const std::string& lang)>;

// Runs the creation of a recording's note (local path, the creation giving the note id or none)
// as that recording's one creation on the device: one already running for the file is joined
// instead, and the note is linked to the kept recording. Owned by the local recordings.
using RecordingNoteGuard = std::function<Future<std::optional<std::string>>(
    const std::string& localPath, std::function<Future<std::optional<std::string>>()> create)>;

class PendingNotesController : public PendingNoteSink {
 public:
  struct Dependencies {
    std::shared_ptr<const PendingNotesRepository> repository;
    std::function<NotesController&()> notes;
    std::function<std::optional<std::string>()> currentUserId;
    std::function<std::string()> outputLocaleCode;
    // The error code of an active recovery hold after a creation limit, if any.
    std::function<std::optional<std::string>()> activeLimitHold;
    std::function<void(const std::string& name, nlohmann::ordered_json params)> logEvent;
    std::shared_ptr<NoteNavigationController> navigation;
    // After a successful retry: start the file's upload (note id, resolved path, user id).
    std::function<void(const std::string& noteId, const std::string& path, const std::string& userId)> startAudioUpload;
    // ... and for a document with the content type and file name the note was made with.
    std::function<void(const std::string& noteId, const std::string& path, const std::string& userId,
                       const std::string& contentType, const std::string& fileName)>
        startDocumentUpload;
    ImportRecreator recreateImport;
    // An audio pending note is made again through its recording's guard (unset: directly).
    RecordingNoteGuard recordingNoteGuard;
  };

  explicit PendingNotesController(Dependencies deps);
  // What it was bound with (the app's wiring test reads it).
  const Dependencies& dependencies() const { return deps_; }
  // The usable pending notes; rebuilt after every change.
  const std::vector<PendingNote>& state() const { return state_; }
  std::size_t count() const { return state_.size(); }
  void onChange(std::function<void(const std::vector<PendingNote>&)> listener) { listener_ = std::move(listener); }
  void build();

  Future<void> addPendingNote(PendingNote note) override;
  Future<void> dismissPendingNote(const std::string& id);
  Future<PendingRetryResult> retryPendingNote(const std::string& id);
  // Removes, without an event, the audio pending notes of the recording with that file name (its
  // note was made another way).
  Future<void> removePendingNotesForFile(const std::string& fileName);
  // Whether the pending note's local file (if it has one) is still there.
  bool isFileAvailable(const PendingNote& note) const { return deps_.repository->isFileAvailable(note); }

 private:
  void log(const LoggingEvent& event);
  Future<PendingRetryResult> recreate(const PendingNote& note);
  Dependencies deps_;
  std::vector<PendingNote> state_;
  std::function<void(const std::vector<PendingNote>&)> listener_;
};

// The app's controller of pending notes (none until the app binds it).
extern const Provider<std::shared_ptr<PendingNotesController>> pendingNotesControllerProvider;

// The pending notes as screens watch them: the controller's list, published at every change.
struct PendingNotesState {
  std::vector<PendingNote> notes;
  std::uint64_t revision = 0;
  bool operator==(const PendingNotesState& o) const { return revision == o.revision; }
};
class PendingNotes : public Notifier<PendingNotesState> {
 public:
  PendingNotesState build() override;
  // Null while the app has no controller.
  PendingNotesController* controller() { return controller_.get(); }

 private:
  std::shared_ptr<PendingNotesController> controller_;
  std::uint64_t revision_ = 0;
  bool building_ = false;
};
extern const NotifierProvider<PendingNotes> pendingNotesProvider;

}  // namespace tess::app

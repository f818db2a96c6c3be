#pragma once
// The pending notes screens list: built from the store (entries whose file is gone are dropped),
// added after a failed creation, retried through note creation, dismissed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/features/notes/models/pending_note.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/repositories/pending_notes_repository.hpp"

namespace tess::app {

struct PendingRetryResult {
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;
  bool success = false;
  bool operator==(const PendingRetryResult&) const = default;
};

// Re-creation of the import kinds (YouTube, video link, podcast), owned by the imports.
using ImportRecreator = std::function<Future<PendingRetryResult>(const PendingNote&, const std::string& lang)>;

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
    std::function<void(const std::string& noteId, const std::string& path, const std::string& userId)> startDocumentUpload;
    ImportRecreator recreateImport;
    std::function<DateTime()> now;
  };

  explicit PendingNotesController(Dependencies deps);
  // The usable pending notes; rebuilt after every change.
  const std::vector<PendingNote>& state() const { return state_; }
  std::size_t count() const { return state_.size(); }
  void onChange(std::function<void(const std::vector<PendingNote>&)> listener) { listener_ = std::move(listener); }
  void build();

  Future<void> addPendingNote(PendingNote note) override;
  Future<void> dismissPendingNote(const std::string& id);
  Future<PendingRetryResult> retryPendingNote(const std::string& id);

 private:
  void log(const std::string& name, const PendingNote& note, nlohmann::ordered_json extra = nlohmann::ordered_json::object());
  Future<PendingRetryResult> recreate(const PendingNote& note);
  Dependencies deps_;
  std::vector<PendingNote> state_;
  std::function<void(const std::vector<PendingNote>&)> listener_;
};

}  // namespace tess::app

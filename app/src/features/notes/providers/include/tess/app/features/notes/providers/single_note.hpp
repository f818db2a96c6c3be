#pragma once
// The live handle of one note: follows the note's document through the repository and lays the
// edits made on this device (a folder move, to-do items being saved) over every snapshot until
// the store has them. Also the app-wide record of which shared notes the user may edit.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/features/notes/models/learning_payloads.hpp"
#include "tess/app/features/notes/models/note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/stream.hpp"

namespace tess::app {

// Whether the signed-in user may edit the content of notes other users share with them.
class SharedNoteEditRights {
 public:
  const std::map<std::string, bool>& state() const { return rights_; }
  // Records one right; the same value again notifies nobody.
  void setRight(const std::string& noteId, bool mayEdit);
  void onChange(std::function<void(const std::map<std::string, bool>&)> listener) { listener_ = std::move(listener); }

 private:
  std::map<std::string, bool> rights_;
  std::function<void(const std::map<std::string, bool>&)> listener_;
};

// Ids of the sample note never reach a live handle, sharing or access requests.
bool isSampleNoteId(const std::string& noteId);

class SingleNote : public std::enable_shared_from_this<SingleNote> {
 public:
  // The note, with the previous note kept readable while loading again or in error.
  struct State {
    std::optional<Note> note;        // the current note (data) or the previous one
    std::exception_ptr error;        // set in the error state
    bool isLoading = true;
    bool hasData() const { return note && !error && !isLoading; }
  };

  SingleNote(std::string id, std::function<std::shared_ptr<const NotesRepository>()> repository);
  ~SingleNote();

  const std::string& id() const { return id_; }
  const State& state() const { return state_; }
  // The current note: the data, else the previous note.
  const Note* currentNote() const { return state_.note ? &*state_.note : nullptr; }
  void onChange(std::function<void(const State&)> listener) { listener_ = std::move(listener); }

  // Subscribes (again): loading with the earlier note readable; the markers survive.
  void subscribe();
  void invalidateSelf() { subscribe(); }
  void cancel();

  // ---- optimistic edits ----
  // Favourite: shows the flag at once; a failure puts the old one back.
  Future<RepositoryResponse> toggleFavorite(const NotesRepository& repository);
  // Folder move: the token names the latest move; only that move may revert itself.
  std::int64_t beginFolderMove(const std::optional<std::string>& folderId);
  void revertFolderMove(std::int64_t token, const std::optional<std::string>& previousFolderId, bool hadPending);
  Future<RepositoryResponse> moveToFolder(const NotesRepository& repository, const std::optional<std::string>& folderId);
  // To-do items: the device's list is shown at once and wins over snapshots while a save is in
  // flight; a failure undoes only when no newer change of the item was made meanwhile.
  Future<RepositoryResponse> replaceTodoItems(const NotesRepository& repository, std::vector<TodolistItem> items);
  void updateTranscriptOptimistically(const std::vector<TranscriptionSegment>& segments);
  void updateDiarizationOptimistically(const std::vector<DiarizationSegment>& segments);

  // ---- markers (read by tests and the merge) ----
  const std::map<std::string, std::int64_t>& todolistVersions() const { return todolistVersions_; }
  const std::map<std::string, int>& inFlightTodolistMutations() const { return inFlight_; }
  bool hasPendingFolderId() const { return hasPendingFolderId_; }
  const std::optional<std::string>& pendingFolderId() const { return pendingFolderId_; }
  std::int64_t folderMutationToken() const { return folderMutationToken_; }

  // One snapshot with the device's in-flight edits laid over it.
  Note mergeInFlight(Note snapshot) const;

 private:
  void publish(State next);
  void showNote(Note note);

  std::string id_;
  std::function<std::shared_ptr<const NotesRepository>()> repository_;
  State state_;
  std::function<void(const State&)> listener_;
  std::optional<StreamSubscription<Note>> subscription_;
  std::map<std::string, std::int64_t> todolistVersions_;
  std::map<std::string, int> inFlight_;
  bool hasPendingFolderId_ = false;
  std::optional<std::string> pendingFolderId_;
  std::int64_t folderMutationToken_ = 0;
};

}  // namespace tess::app

#pragma once
// The live handle of one note: follows the note's document through the repository and lays the
// edits made on this device (a folder move, to-do items being saved) over every snapshot until
// the store has them. Also the app-wide record of which shared notes the user may edit, and the
// family that gives one handle per note id while anything holds it.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/stream.hpp"

namespace tess::app {

// Ids of the sample note never reach a live handle, sharing or access requests.
bool isSampleNoteId(const std::string& noteId);

class SingleNote : public std::enable_shared_from_this<SingleNote> {
 public:
  // loading, data or error; the previous note stays readable while loading again or in error.
  struct State {
    std::optional<Note> note;
    std::exception_ptr error;
    bool isLoading = true;
    bool hasValue() const { return note && !error && !isLoading; }
  };
  struct Dependencies {
    std::function<std::shared_ptr<const NotesRepository>()> repository;
    std::function<std::optional<std::string>()> currentUserId;
  };

  SingleNote(std::string id, Dependencies deps);
  ~SingleNote();

  const std::string& id() const { return id_; }
  const State& state() const { return state_; }
  // A listener of every published state, heard in the order added; the answer removes it (and
  // only it: a handle is shared by every screen of the note, and one screen that goes while
  // another of the same note comes must not take that one's listener with it).
  std::function<void()> addListener(std::function<void(const State&)> listener);

  // Subscribes (again): loading with the earlier note readable; the markers survive.
  void subscribe();
  void invalidateSelf() { subscribe(); }
  void cancel();

  // ---- local replacements ----
  void setFavoriteOptimistically(bool isFavorite);
  void addTodolistItemOptimistically(const TodolistItem& item);
  void removeTodolistItemOptimistically(const std::string& itemId);
  void replaceTodolistItem(const TodolistItem& item);
  void updateTranscriptOptimistically(const std::vector<TranscriptionSegment>& segments);
  void updateDiarizationOptimistically(const std::vector<DiarizationSegment>& segments);
  void updateSpeakerNameOptimistically(const std::string& speakerId, const std::string& name);
  void updateSegmentSpeakerNameOptimistically(std::int64_t index, const std::string& name);
  // Every segment of one of `speakerIds` goes to `targetSpeakerId` under `name`.
  void mergeSpeakersOptimistically(const std::vector<std::string>& speakerIds, const std::string& targetSpeakerId,
                                   const std::optional<std::string>& name);
  // The segment takes the speaker and that speaker's first set name (none when it has none); an
  // index out of range changes nothing.
  void reassignSegmentSpeakerOptimistically(std::int64_t index, const std::string& newSpeakerId);
  std::int64_t updateFolderIdOptimistically(const std::optional<std::string>& folderId);
  void revertFolderId(const std::optional<std::string>& previousFolderId, std::int64_t token);

  // ---- to-do versions ----
  std::int64_t nextTodolistVersion(const std::string& itemId);
  void markTodolistMutationStarted(const std::string& itemId);
  void markTodolistMutationFinished(const std::string& itemId);
  bool isLatestTodolistVersion(const std::string& itemId, std::int64_t version) const;

  // ---- confirmed changes ----
  Future<NoteOperationResponse> shareNoteWithUser(const std::string& noteId, const std::string& email);
  Future<NoteOperationResponse> unshareNoteWithUser(const std::string& noteId, const std::string& email);
  Future<CreateWebUrlResponse> createWebUrl(const std::string& noteId);
  Future<UpdateWebUrlActiveResponse> updateWebUrlActive(const std::string& noteId, bool active);

  // ---- markers ----
  const std::map<std::string, std::int64_t>& todolistVersions() const { return todolistVersions_; }
  const std::map<std::string, std::int64_t>& inFlightTodolistMutations() const { return inFlight_; }
  bool hasPendingFolderId() const { return hasPendingFolderId_; }
  const std::optional<std::string>& pendingFolderId() const { return pendingFolderId_; }
  std::int64_t folderMutationToken() const { return folderMutationToken_; }

  // One snapshot with the device's in-flight edits laid over it.
  Note mergeInFlight(Note snapshot) const;

 private:
  // The current note: the data or the previous note; none while loading without one; throws
  // the held error when in error without one.
  const Note* current() const;
  void showCopy(Note copy);
  void publish(State next);
  void patchTodolist(const std::function<std::optional<std::vector<TodolistItem>>(const std::vector<TodolistItem>&)>& change);
  void patchDiarization(const std::function<bool(std::vector<DiarizationSegment>&)>& change);

  std::string id_;
  Dependencies deps_;
  State state_;
  std::map<std::int64_t, std::function<void(const State&)>> listeners_;
  std::int64_t nextListener_ = 0;
  std::optional<StreamSubscription<Note>> subscription_;
  std::map<std::string, std::int64_t> todolistVersions_;
  std::map<std::string, std::int64_t> inFlight_;
  bool hasPendingFolderId_ = false;
  std::optional<std::string> pendingFolderId_;
  std::int64_t folderMutationToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One handle per note id while anything holds it; the last holder's release disposes it (its
// subscription ends and its markers are lost).
class SingleNoteFamily {
 public:
  explicit SingleNoteFamily(SingleNote::Dependencies deps) : deps_(std::move(deps)) {}
  // Sample-note ids are refused with "Sample notes should not use singleNoteProvider. Pass the
  // note object directly instead."
  std::shared_ptr<SingleNote> watch(const std::string& noteId);
  // The handle of a note when one is alive (writes that touch a live note, never creating one).
  std::shared_ptr<SingleNote> find(const std::string& noteId) const;

 private:
  SingleNote::Dependencies deps_;
  std::map<std::string, std::weak_ptr<SingleNote>> handles_;
};

}  // namespace tess::app

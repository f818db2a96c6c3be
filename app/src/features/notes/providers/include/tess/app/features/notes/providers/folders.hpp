#pragma once
// The user's folders as the screens see them: the live list with optimistic create, rename,
// delete and note reordering; pinned folders; the manual order of a folder's notes; and the
// automatic filing of new notes into the folder the list shows.
#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/note_models/folder.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/repositories/folder_repository.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/stream.hpp"

namespace tess::app {

class SharedPrefsService;

inline constexpr std::array<const char*, 8> kFolderColorKeys = {"tomato", "amber", "grass", "teal",
                                                                 "blue",   "violet", "plum", "pink"};
inline constexpr std::size_t kMaxFolderNameLength = 50;  // UTF-16 code units

// Notes with the ids of `order` first, in its order (first occurrence counts), then the rest
// newest first; no order: all newest first.
std::vector<Note> applyManualNoteOrder(std::vector<Note> notes, const std::optional<std::vector<std::string>>& order);

class Folders {
 public:
  struct State {
    std::optional<std::vector<Folder>> data;
    std::exception_ptr error;
  };
  struct Dependencies {
    std::function<std::shared_ptr<const FolderRepository>()> repository;
    std::function<std::optional<std::string>()> currentUserId;
    std::function<std::int64_t()> maxFolders;  // 200 by default
  };

  explicit Folders(Dependencies deps);
  ~Folders();
  void build();
  const State& state() const { return state_; }
  void onChange(std::function<void(const State&)> listener) { listener_ = std::move(listener); }

  // The new folder's id. A refusal is reported as an error (the provisional folder is removed
  // again), never as an empty id.
  Future<std::string> createFolder(const std::string& name);
  // A refusal puts the old name back and fails.
  Future<void> updateFolderName(const std::string& folderId, const std::string& name);
  Future<void> deleteFolder(const std::string& folderId);
  // Overlapping saves of one folder's order: a failed save puts the earlier order back only while
  // no later save of that folder was made.
  Future<void> reorderFolderNotes(const std::string& folderId, const std::vector<std::string>& noteIds);

 private:
  void publish(State next);
  void editList(const std::function<void(std::vector<Folder>&)>& edit);
  Dependencies deps_;
  State state_;
  std::function<void(const State&)> listener_;
  std::optional<StreamSubscription<std::vector<Folder>>> subscription_;
  std::map<std::string, std::uint64_t> reorderGeneration_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The notes of one folder in the folder's manual order. More than `cap` notes in the folder is
// reported (no notes, `capExceeded`) so that the screen falls back to its usual list.
struct ManualFolderNotesValue {
  std::vector<Note> notes;
  bool capExceeded = false;
  bool operator==(const ManualFolderNotesValue&) const = default;
};
class ManualFolderNotes {
 public:
  static constexpr std::int64_t cap = 500;
  struct State {
    std::optional<ManualFolderNotesValue> data;
    std::exception_ptr error;
  };
  ManualFolderNotes(std::function<std::shared_ptr<const NotesRepository>()> repository,
                    std::optional<std::string> userId, std::string folderId);
  ~ManualFolderNotes();
  void build();
  // The folder's order as the folder list holds it; the notes are ordered anew only when it changed.
  void setOrder(const std::optional<std::vector<std::string>>& order);
  const State& state() const { return state_; }
  const std::string& folderId() const { return folderId_; }
  void onChange(std::function<void(const State&)> listener) { listener_ = std::move(listener); }

 private:
  void republish();
  std::function<std::shared_ptr<const NotesRepository>()> repository_;
  std::optional<std::string> userId_;
  std::string folderId_;
  std::optional<std::vector<std::string>> order_;
  std::optional<NotesPage> page_;
  State state_;
  std::function<void(const State&)> listener_;
  std::optional<StreamSubscription<NotesPage>> subscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The note counts of the folders sheet: all listed notes, the favourites and each folder's.
struct FolderNoteCountsState {
  std::int64_t allCount = 0;
  std::int64_t favoritesCount = 0;
  std::map<std::string, std::int64_t> folderCounts;
  bool operator==(const FolderNoteCountsState&) const = default;
};
// Counts on the server, all at once; no user: zeros. A failed count fails the whole state.
Future<FolderNoteCountsState> countFolderNotes(std::shared_ptr<const NotesRepository> repository,
                                               std::optional<std::string> userId, std::vector<Folder> folders);

// The folders pinned on this device (preference "pinned_folders"), in the folder list's order.
class PinnedFolders {
 public:
  PinnedFolders(std::shared_ptr<SharedPrefsService> prefs, std::function<std::optional<std::vector<Folder>>()> folders);
  std::vector<Folder> state() const;
  bool isFolderPinned(const std::string& folderId) const;
  Future<void> togglePinFolder(const Folder& folder);

 private:
  std::shared_ptr<SharedPrefsService> prefs_;
  std::function<std::optional<std::vector<Folder>>()> folders_;
};

// Files new notes into the folder the notes list shows (when the flag allows it).
class NoteFolderFilingService : public NoteFilingPort {
 public:
  struct Dependencies {
    std::function<std::shared_ptr<const NotesRepository>()> repository;
    std::function<bool()> autoFilingEnabled;                     // "note_folder_auto_filing_enabled"
    std::function<std::optional<std::string>()> shownFolderId;   // the list filter's single folder
    std::function<void(const std::string& name, nlohmann::ordered_json params)> logEvent;
  };
  explicit NoteFolderFilingService(Dependencies deps) : deps_(std::move(deps)) {}
  std::optional<std::string> currentFolderId() override;
  Future<void> fileNote(const std::optional<std::string>& folderId, const std::string& noteId,
                        const std::string& source) override;

 private:
  Dependencies deps_;
};

}  // namespace tess::app

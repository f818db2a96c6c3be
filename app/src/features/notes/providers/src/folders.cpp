/*
 * Keeps a user's folders, their notes and their pins in step with the repository. The folder list
 * follows a watch, and edits change the local copy first, then await the save and undo the change
 * if it is refused. Callbacks that may run after the owner is gone hold a weak alive token and
 * test it before touching members. Notes of a folder follow a hand-made order, with the remaining
 * ones newest first. Counting, pinning and filing a new note into the shown folder work from the
 * same repository or preferences.
 */
#include "tess/app/features/notes/providers/folders.hpp"

#include <algorithm>
#include <map>

#include "tess/app/core/logging/events/folder_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"

namespace tess::app {

namespace {

// Counts UTF-16 units without converting: a four-byte character adds 2, any other adds 1. The
// folder name limit is therefore in these units, and an emoji such as U+1F600 uses two of them.
std::size_t utf16Length(const std::string& s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

// Runs before any local edit or save, so a bad name throws without leaving a trace in the list.
void checkName(const std::string& name) {
  if (name.empty() || utf16Length(name) > kMaxFolderNameLength) throw FolderNameInvalidException();
}

bool newerFirst(const Note& a, const Note& b) { return a.createdAt.microsecondsSinceEpoch > b.createdAt.microsecondsSinceEpoch; }

}  // namespace

// Without an order, or with an empty one, notes are newest first. Otherwise, with order [b, a] and
// notes a, b, c, d, the result is b, a and then c and d by creation time.
std::vector<Note> applyManualNoteOrder(std::vector<Note> notes, const std::optional<std::vector<std::string>>& order) {
  if (!order || order->empty()) {
    std::stable_sort(notes.begin(), notes.end(), newerFirst);
    return notes;
  }
  std::map<std::string, std::size_t> position;
  // emplace keeps the first position when an id occurs twice in the order. Ids with no matching
  // note simply have no effect.
  for (std::size_t i = 0; i < order->size(); ++i) position.emplace((*order)[i], i);
  std::vector<Note> placed, rest;
  for (auto& n : notes) (position.count(n.id) ? placed : rest).push_back(std::move(n));
  std::stable_sort(placed.begin(), placed.end(), [&](const Note& a, const Note& b) { return position[a.id] < position[b.id]; });
  std::stable_sort(rest.begin(), rest.end(), newerFirst);
  placed.insert(placed.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return placed;
}

// ---------------------------------------------------------------- folders

Folders::Folders(Dependencies deps) : deps_(std::move(deps)) {
  // A caller that gives no limit gets 200. It is a function so that createFolder asks for the
  // value each time.
  if (!deps_.maxFolders) deps_.maxFolders = [] { return std::int64_t{200}; };
}

Folders::~Folders() {
  *alive_ = false;
  if (subscription_) subscription_->cancel();
}

void Folders::publish(State next) {
  state_ = std::move(next);
  if (listener_) listener_(state_);
}

// May be called again, for instance after the user changes: the old watch is cancelled first so
// that it cannot publish over the new one.
void Folders::build() {
  if (subscription_) subscription_->cancel();
  subscription_.reset();
  auto uid = deps_.currentUserId();
  if (!uid) {
    // Signed out is a finished result with an empty list, unlike the state with neither data nor
    // error that is published below while waiting for the first snapshot.
    publish(State{std::vector<Folder>{}, nullptr});
    return;
  }
  publish(State{});
  std::weak_ptr<bool> alive = alive_;
  subscription_ = deps_.repository()->watchFolders(*uid).listen(
      [this, alive](std::vector<Folder> folders) {
        if (!alive.expired()) publish(State{std::move(folders), nullptr});
      },
      [this, alive](std::exception_ptr e) {
        if (!alive.expired()) publish(State{std::nullopt, e});
      });
}

// Works on a copy and publishes it as a whole. While no list is loaded the edit is not run at all,
// so callers must cope with their callback never being called.
void Folders::editList(const std::function<void(std::vector<Folder>&)>& edit) {
  if (!state_.data) return;
  std::vector<Folder> next = *state_.data;
  edit(next);
  publish(State{std::move(next), nullptr});
}

// Shows a provisional folder at once and resolves to the id the repository assigns. The
// provisional entry has an empty id, and on success it stays until the next watch snapshot
// replaces the list.
Future<std::string> Folders::createFolder(const std::string& name) {
  checkName(name);
  if (state_.data) {
    for (const auto& f : *state_.data) {
      if (f.name == name) throw FolderAlreadyExistsException(name);
    }
  }
  // Without a loaded list neither the name clash nor the limit can be checked, so creation is
  // refused.
  if (!state_.data) throw CouldNotCreateFolderException();
  const auto count = static_cast<std::int64_t>(state_.data->size());
  if (count >= deps_.maxFolders()) throw FolderLimitReachedException();
  // Colours go round in turn with the number of folders: the folder made when n exist takes key n
  // modulo the number of keys.
  const std::string color = kFolderColorKeys[static_cast<std::size_t>(count) % kFolderColorKeys.size()];
  Folder provisional;
  provisional.name = name;
  provisional.color = color;
  provisional.createdAt = provisional.updatedAt = DateTime::now();
  editList([&](std::vector<Folder>& list) { list.insert(list.begin(), provisional); });

  // Copied before the wait, because the caller's string need not outlive it.
  const std::string kept = name;
  std::weak_ptr<bool> alive = alive_;
  auto dropProvisional = [this, alive, kept] {
    if (alive.expired()) return;
    editList([&](std::vector<Folder>& list) {
      // Looks for the empty id as well as the name, since a snapshot may have replaced the list
      // meanwhile and a saved folder of that name must stay.
      auto it = std::find_if(list.begin(), list.end(), [&](const Folder& f) { return f.id.empty() && f.name == kept; });
      if (it != list.end()) list.erase(it);
    });
  };
  FolderCreationResponse r;
  try {
    r = co_await deps_.repository()->createFolder(kept, color);
  } catch (...) {
    dropProvisional();
    throw;
  }
  // A success without a usable id counts as a refusal, as the caller could not address the folder.
  if (!r.success || !r.folderId || r.folderId->empty()) {
    // Not shown as a success: the provisional folder goes and the caller hears of the refusal.
    dropProvisional();
    FolderOperationFailedException failure(r.error.value_or("Could not create folder. Please try again later"));
    recordError(std::make_exception_ptr(failure), StackTrace{}, "Folders.createFolder");
    throw failure;
  }
  co_return *r.folderId;
}

Future<void> Folders::updateFolderName(const std::string& folderId, const std::string& name) {
  checkName(name);
  std::optional<std::string> oldName;
  if (state_.data) {
    for (const auto& f : *state_.data) {
      // The folder itself is skipped in the clash test, so saving it under its unchanged name is
      // allowed.
      if (f.id != folderId && f.name == name) throw FolderAlreadyExistsException(name);
      if (f.id == folderId) oldName = f.name;
    }
  }
  const std::string id = folderId;
  editList([&](std::vector<Folder>& list) {
    for (auto& f : list) {
      if (f.id == id) f.name = name;
    }
  });
  std::weak_ptr<bool> alive = alive_;
  FolderOperationResponse r = co_await deps_.repository()->updateFolderName(id, name);
  if (r.success) co_return;
  // Only the name is put back, on whatever list is current, so other changes that arrived during
  // the save are kept.
  if (!alive.expired() && oldName) {
    editList([&](std::vector<Folder>& list) {
      for (auto& f : list) {
        if (f.id == id) f.name = *oldName;
      }
    });
  }
  FolderOperationFailedException failure(r.error.value_or("Could not rename the folder"));
  recordError(std::make_exception_ptr(failure), StackTrace{}, "Folders.updateFolderName");
  throw failure;
}

// Removes the folder from the list at once and remembers both it and its place, so that a failed
// delete can put it back where it was.
Future<void> Folders::deleteFolder(const std::string& folderId) {
  const std::string id = folderId;
  std::optional<Folder> removed;
  std::size_t position = 0;
  editList([&](std::vector<Folder>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == id) {
        removed = list[i];
        position = i;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  });
  std::weak_ptr<bool> alive = alive_;
  auto putBack = [this, alive, removed, position, id] {
    // Nothing was removed if the list was not loaded or lacked the id, and then there is nothing
    // to restore.
    if (alive.expired() || !removed) return;
    editList([&](std::vector<Folder>& list) {
      // A snapshot may already have brought the folder back, and inserting again would show it
      // twice.
      if (std::any_of(list.begin(), list.end(), [&](const Folder& f) { return f.id == id; })) return;
      // The list may have shrunk during the wait. If the folder stood at 5 and only 3 remain, it
      // goes to the end instead of past it.
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.size())), *removed);
    });
  };
  FolderOperationResponse r;
  try {
    r = co_await deps_.repository()->deleteFolder(id);
  } catch (...) {
    putBack();
    throw;
  }
  if (r.success) co_return;
  // A refused delete is no success: the folder comes back and the caller hears of it.
  putBack();
  FolderOperationFailedException failure(r.error.value_or("Could not delete the folder"));
  recordError(std::make_exception_ptr(failure), StackTrace{}, "Folders.deleteFolder");
  throw failure;
}

// Applies the new order locally, then saves it. Unlike the other edits it does not throw when the
// save fails: the earlier order is restored and the future completes normally.
Future<void> Folders::reorderFolderNotes(const std::string& folderId, const std::vector<std::string>& noteIds) {
  const std::string id = folderId;
  const std::vector<std::string> order = noteIds;
  std::optional<std::vector<std::string>> previous;
  if (state_.data) {
    for (const auto& f : *state_.data) {
      if (f.id == id) previous = f.noteOrder;
    }
  }
  auto setOrder = [this, id](const std::optional<std::vector<std::string>>& o) {
    editList([&](std::vector<Folder>& list) {
      for (auto& f : list) {
        if (f.id == id) f.noteOrder = o;
      }
    });
  };
  setOrder(order);
  // Counted per folder. If save 1 fails after save 2 has started, the stored number is 2, so save
  // 1 leaves the newer order alone.
  const std::uint64_t generation = ++reorderGeneration_[id];
  std::weak_ptr<bool> alive = alive_;
  // Only the latest save of a folder's order may put an earlier order back.
  auto restore = [this, alive, id, generation, previous, setOrder] {
    if (alive.expired() || reorderGeneration_[id] != generation) return;
    setOrder(previous);
  };
  try {
    FolderOperationResponse r = co_await deps_.repository()->setFolderNoteOrder(id, order);
    if (!r.success) restore();
  } catch (...) {
    restore();
    recordError(std::current_exception(), StackTrace{}, "Folders.reorderFolderNotes");
  }
}

// ---------------------------------------------------------------- manual order

ManualFolderNotes::ManualFolderNotes(std::function<std::shared_ptr<const NotesRepository>()> repository,
                                     std::optional<std::string> userId, std::string folderId)
    : repository_(std::move(repository)), userId_(std::move(userId)), folderId_(std::move(folderId)) {}

ManualFolderNotes::~ManualFolderNotes() {
  *alive_ = false;
  if (subscription_) subscription_->cancel();
}

// Starts a fresh watch for this folder. The old page is dropped first, so a setOrder arriving
// before the new first page only stores the order.
void ManualFolderNotes::build() {
  if (subscription_) subscription_->cancel();
  subscription_.reset();
  page_.reset();
  if (!userId_) {
    state_ = State{ManualFolderNotesValue{}, nullptr};
    if (listener_) listener_(state_);
    return;
  }
  state_ = State{};
  if (listener_) listener_(state_);
  std::weak_ptr<bool> alive = alive_;
  subscription_ = repository_()
                      ->watchNotesPage(folderId_, cap + 1, listedNoteStates(), *userId_)
                      .listen(
                          [this, alive](NotesPage page) {
                            if (alive.expired()) return;
                            page_ = std::move(page);
                            republish();
                          },
                          [this, alive](std::exception_ptr e) {
                            if (alive.expired()) return;
                            state_ = State{std::nullopt, e};
                            if (listener_) listener_(state_);
                          });
}

// The order and the page come from different sources and may arrive in either sequence; whichever
// comes second triggers the combined result.
void ManualFolderNotes::setOrder(const std::optional<std::vector<std::string>>& order) {
  if (order == order_) return;
  order_ = order;
  if (page_) republish();
}

// Needs a page, so callers make sure one is stored. Above the cap the value carries only the flag
// and no notes, because an order applied to part of a folder would mislead.
void ManualFolderNotes::republish() {
  ManualFolderNotesValue value;
  if (page_->rawCount > static_cast<std::size_t>(cap)) value.capExceeded = true;
  else value.notes = applyManualNoteOrder(page_->notes, order_);
  state_ = State{std::move(value), nullptr};
  if (listener_) listener_(state_);
}

// Takes its arguments by value, so they live in the coroutine frame across the waits. Without a
// user the default counts are returned and nothing is queried.
Future<FolderNoteCountsState> countFolderNotes(std::shared_ptr<const NotesRepository> repository,
                                               std::optional<std::string> userId, std::vector<Folder> folders) {
  FolderNoteCountsState out;
  if (!userId) co_return out;
  // Started together, awaited in turn.
  auto all = repository->countNotes(*userId);
  auto favorites = repository->countNotes(*userId, std::nullopt, true);
  std::vector<std::pair<std::string, Future<std::int64_t>>> perFolder;
  for (const Folder& f : folders) {
    // A folder still being created has no id yet and is left out of the counts.
    if (!f.id.empty()) perFolder.emplace_back(f.id, repository->countNotes(*userId, f.id));
  }
  out.allCount = co_await std::move(all);
  out.favoritesCount = co_await std::move(favorites);
  for (auto& [id, count] : perFolder) out.folderCounts[id] = co_await std::move(count);
  co_return out;
}

// ---------------------------------------------------------------- pinned

PinnedFolders::PinnedFolders(std::shared_ptr<SharedPrefsService> prefs,
                             std::function<std::optional<std::vector<Folder>>()> folders)
    : prefs_(std::move(prefs)), folders_(std::move(folders)) {}

// The result follows the order of the folder list, not the order of pinning. Pinned ids whose
// folder no longer exists drop out, and a list that is not loaded gives no pins.
std::vector<Folder> PinnedFolders::state() const {
  auto folders = folders_();
  if (!folders) return {};
  const auto ids = prefs_->getPinnedFolders();
  std::vector<Folder> out;
  for (const auto& f : *folders) {
    if (std::find(ids.begin(), ids.end(), f.id) != ids.end()) out.push_back(f);
  }
  return out;
}

bool PinnedFolders::isFolderPinned(const std::string& folderId) const {
  auto pinned = state();
  return std::any_of(pinned.begin(), pinned.end(), [&](const Folder& f) { return f.id == folderId; });
}

// Works on the stored ids rather than on state(), so pins of folders missing from the current list
// are preserved when another one is toggled.
Future<void> PinnedFolders::togglePinFolder(const Folder& folder) {
  auto ids = prefs_->getPinnedFolders();
  auto it = std::find(ids.begin(), ids.end(), folder.id);
  if (it != ids.end()) {
    ids.erase(it);
  } else {
    ids.push_back(folder.id);
  }
  return prefs_->setPinnedFolders(ids).then([](bool) {});
}

// ---------------------------------------------------------------- filing

std::optional<std::string> NoteFolderFilingService::currentFolderId() {
  if (!deps_.autoFilingEnabled || !deps_.autoFilingEnabled()) return std::nullopt;
  return deps_.shownFolderId ? deps_.shownFolderId() : std::nullopt;
}

// Filing is a side step of making a note: a std::exception is recorded and logged here instead of
// reaching the caller. A missing folder, an empty note id or disabled filing ends it quietly.
Future<void> NoteFolderFilingService::fileNote(const std::optional<std::string>& folderId, const std::string& noteId,
                                               const std::string& source) {
  if (!folderId || folderId->empty() || noteId.empty()) co_return;
  if (!deps_.autoFilingEnabled || !deps_.autoFilingEnabled()) co_return;
  // Copies of the arguments and of the logger are taken before the wait, so the code after it
  // needs neither the caller's references nor this object.
  const std::string folder = *folderId, note = noteId, src = source;
  auto log = deps_.logEvent;
  try {
    co_await deps_.repository()->moveNoteToFolder(note, folder);
    if (log) {
      const LoggingEvent added = FolderEvents::noteAddedToFolder(folder, note, src);
      log(added.name(), added.parametersOrEmpty());
    }
  } catch (const std::exception& e) {
    recordError(std::current_exception(), StackTrace{}, "NoteFolderFilingService.fileNote: " + note + " -> " + folder);
    if (log) {
      const LoggingEvent failed = FolderEvents::noteFolderFilingFailed(note, folder, src, e.what());
      log(failed.name(), failed.parametersOrEmpty());
    }
  }
}

}  // namespace tess::app

#pragma once
// The home screen's paged lists: the first page is a live query whose every snapshot replaces
// the list; further pages are one-off reads after a cursor. The query asks for one document
// more than a page keeps and decides from it whether more pages exist.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

struct PaginatedNotesState {
  std::vector<Note> notes;
  bool hasMore = true;
  bool isLoading = false;
  bool operator==(const PaginatedNotesState&) const = default;
};

// loading, data or error; the holders publish every change.
template <class S>
struct PagedAsync {
  std::optional<S> data;
  std::exception_ptr error;
  bool isLoading() const { return !data && !error; }
};

// What the notes list follows: the signed-in user and the list filter.
struct NotesListQuery {
  std::optional<std::string> userId;
  std::optional<std::string> folderId;
  bool favoritesOnly = false;
};

class TypedPaginatedNotes {
 public:
  static constexpr std::int64_t queryLimit = 11;
  static constexpr std::size_t pageSize = 10;
  static constexpr std::chrono::seconds authTimeout{10};

  using State = PagedAsync<PaginatedNotesState>;
  TypedPaginatedNotes(std::function<std::shared_ptr<const NotesRepository>()> repository,
                      std::function<NotesListQuery()> query);
  ~TypedPaginatedNotes();

  // (Re)builds from the first page.
  void build();
  void dispose();
  const State& state() const { return state_; }
  void onChange(std::function<void(const State&)> listener) { listener_ = std::move(listener); }

  Future<void> loadMore();
  void removeNoteOptimistically(const Note& note);
  void restoreNoteOptimistically(const Note& note, std::int64_t index);
  void updateNoteTitleOptimistically(const Note& note, const std::string& title);
  void setNoteFavoriteOptimistically(const Note& note, bool isFavorite);
  void makeNoteProgressingOptimistically(const Note& note);

 private:
  void publish(State next);
  void editData(const std::function<void(std::vector<Note>&)>& edit);

  std::function<std::shared_ptr<const NotesRepository>()> repository_;
  std::function<NotesListQuery()> query_;
  State state_;
  std::function<void(const State&)> listener_;
  std::optional<StreamSubscription<NotesPage>> subscription_;
  std::optional<Timer> authTimer_;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

struct PaginatedTodoNotesState {
  std::vector<Note> notes;
  bool hasMore = true;
  bool isLoading = false;
  // The last note of the last page the query itself returned: the cursor of the next page.
  std::optional<std::string> lastRawDocumentId;
  bool operator==(const PaginatedTodoNotesState&) const = default;
};

// Whether the note's to-do list output is complete.
bool hasCompletedTodolist(const Note& note);

// The notes whose to-do list is complete, newest first: a live first page, later pages after a
// cursor; notes of the notes list whose to-do list completed are taken over at once.
class TypedPaginatedTodoNotes {
 public:
  static constexpr std::int64_t queryLimit = 11;
  static constexpr std::size_t pageSize = 10;
  using State = PagedAsync<PaginatedTodoNotesState>;

  TypedPaginatedTodoNotes(std::function<std::shared_ptr<const NotesRepository>()> repository,
                          std::function<std::optional<std::string>()> userId);
  ~TypedPaginatedTodoNotes();
  void build();
  const State& state() const { return state_; }
  void onChange(std::function<void(const State&)> listener) { listener_ = std::move(listener); }
  Future<void> loadMore();
  // The notes list changed: its notes with a completed to-do list join this list.
  void takeOver(const std::vector<Note>& listNotes);
  // A to-do edit of this device shown at once (the next snapshot brings the stored copy).
  void replaceNote(const Note& note);

 private:
  void publish(State next);
  std::function<std::shared_ptr<const NotesRepository>()> repository_;
  std::function<std::optional<std::string>()> userId_;
  State state_;
  std::function<void(const State&)> listener_;
  std::optional<StreamSubscription<NotesPage>> subscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct RecentlyDeletedState {
  std::vector<Note> notes;
  bool hasMore = true;
  bool isLoadingMore = false;
  bool operator==(const RecentlyDeletedState&) const = default;
};

class RecentlyDeletedNotes {
 public:
  static constexpr std::int64_t queryLimit = 16;
  static constexpr std::size_t pageSize = 15;
  using State = PagedAsync<RecentlyDeletedState>;

  RecentlyDeletedNotes(std::function<std::shared_ptr<const NotesRepository>()> repository,
                       std::function<std::optional<std::string>()> userId);
  ~RecentlyDeletedNotes();
  void build();
  const State& state() const { return state_; }
  void onChange(std::function<void(const State&)> listener) { listener_ = std::move(listener); }
  Future<void> loadMore();

 private:
  void publish(State next);
  std::function<std::shared_ptr<const NotesRepository>()> repository_;
  std::function<std::optional<std::string>()> userId_;
  State state_;
  std::function<void(const State&)> listener_;
  std::optional<StreamSubscription<std::vector<Note>>> subscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tess::app

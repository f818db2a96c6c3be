/*
 * Three note lists are kept live here, with a repository stream supplying the first page and
 * loadMore the pages after it. build() cancels the former subscription, asks for the user id and
 * either publishes a signed-out state or subscribes. Query results pass through applyPageRule and
 * then publish, which replaces state_ and calls the listener. loadMore publishes a loading copy of
 * the list, awaits the page after a cursor id and publishes an idle copy. Async work holds a weak
 * pointer to a token owned by the list, to notice after a wait that the list is gone.
 */
#include "tess/app/features/notes/providers/paged_notes.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app {

namespace {

// The page rule: one document more than a page keeps tells whether more pages exist.
template <class Notes>
std::pair<std::vector<Note>, bool> applyPageRule(Notes notes, std::size_t rawCount, std::size_t pageSize) {
  // rawCount is kept apart from notes.size() because fewer notes than documents may arrive. With a
  // pageSize of 20, 21 documents that yield 19 notes still mean more pages, and all 19 notes stay;
  // 21 notes are cut to 20.
  const bool hasMore = rawCount >= pageSize + 1;
  if (hasMore && notes.size() > pageSize) notes.resize(pageSize);
  return {std::move(notes), hasMore};
}

class AuthTimeoutError : public std::runtime_error {
 public:
  AuthTimeoutError() : std::runtime_error("Auth did not resolve on home (timeout after 10 s)") {}
};

}  // namespace

// ---------------------------------------------------------------- notes list

TypedPaginatedNotes::TypedPaginatedNotes(std::function<std::shared_ptr<const NotesRepository>()> repository,
                                         std::function<NotesListQuery()> query)
    : repository_(std::move(repository)), query_(std::move(query)) {}

TypedPaginatedNotes::~TypedPaginatedNotes() { dispose(); }

// Raising the generation first makes callbacks of the former build fail their check, even one that
// still fires after cancel. Both handles are reset, so repeated calls do no harm; build() and the
// destructor rely on that.
void TypedPaginatedNotes::dispose() {
  ++*generation_;
  if (subscription_) subscription_->cancel();
  subscription_.reset();
  if (authTimer_) authTimer_->cancel();
  authTimer_.reset();
}

void TypedPaginatedNotes::publish(State next) {
  state_ = std::move(next);
  if (listener_) listener_(state_);
}

void TypedPaginatedNotes::build() {
  dispose();
  // Read after dispose() has raised the counter, so this number belongs to the present build. A
  // callback compares it with the shared counter before it touches any member through this.
  const int generation = *generation_;
  std::weak_ptr<int> gen = generation_;
  const NotesListQuery q = query_();
  if (!q.userId) {
    // Waiting for the signed-in user, for at most 10 s.
    publish(State{PaginatedNotesState{{}, true, true}, nullptr});
    authTimer_ = Timer::run(authTimeout, [this, gen, generation] {
      auto g = gen.lock();
      if (!g || *g != generation) return;
      publish(State{std::nullopt, std::make_exception_ptr(AuthTimeoutError())});
    });
    return;
  }
  // Neither data nor error means the first page is pending. loadMore and the optimistic edits
  // return early in this state.
  publish(State{});
  auto repository = repository_();
  subscription_ = repository->watchNotesPage(q.folderId, queryLimit, listedNoteStates(), *q.userId, q.favoritesOnly)
                      .listen(
                          [this, gen, generation](NotesPage page) {
                            auto g = gen.lock();
                            if (!g || *g != generation) return;
                            auto [notes, hasMore] = applyPageRule(std::move(page.notes), page.rawCount, pageSize);
                            // The snapshot replaces the list as a whole, so an optimistic edit
                            // lasts until the next snapshot, which carries the repository's own
                            // view.
                            publish(State{PaginatedNotesState{std::move(notes), hasMore, false}, nullptr});
                          },
                          [this, gen, generation](std::exception_ptr e) {
                            auto g = gen.lock();
                            if (!g || *g != generation) return;
                            publish(State{std::nullopt, e});
                          });
}

Future<void> TypedPaginatedNotes::loadMore() {
  // The last note's id is the cursor for the next page, so an empty list cannot be extended. The
  // isLoading test turns away a second call while a fetch is running, because the flag is
  // published before the await.
  if (!state_.data || state_.error || state_.data->isLoading || !state_.data->hasMore || state_.data->notes.empty()) {
    co_return;
  }
  const PaginatedNotesState before = *state_.data;
  std::weak_ptr<int> gen = generation_;
  PaginatedNotesState loading = before;
  loading.isLoading = true;
  publish(State{loading, nullptr});
  // Every exit below publishes isLoading false again, so a later loadMore is never refused.
  const NotesListQuery q = query_();
  if (!q.userId) {
    PaginatedNotesState idle = before;
    idle.isLoading = false;
    publish(State{idle, nullptr});
    co_return;
  }
  auto repository = repository_();
  std::exception_ptr failure;
  NotesPage page;
  try {
    page = co_await repository->fetchNextPage(q.folderId, q.favoritesOnly, before.notes.back().id, queryLimit, listedNoteStates(),
                                              *q.userId);
  } catch (...) {
    failure = std::current_exception();
  }
  // The coroutine can resume after the list was destroyed. Its locals live on in the coroutine
  // frame but members do not, so this test precedes every use of them after the await.
  if (gen.expired()) co_return;
  PaginatedNotesState next = before;
  next.isLoading = false;
  if (failure) {
    // Two states go out on purpose: the listener sees the error once, then the former list returns
    // with isLoading false and hasMore still true, so the same page can be asked for again.
    publish(State{std::nullopt, failure});
    publish(State{next, nullptr});
    co_return;
  }
  auto [notes, hasMore] = applyPageRule(std::move(page.notes), page.rawCount, pageSize);
  next.notes.insert(next.notes.end(), notes.begin(), notes.end());
  next.hasMore = hasMore;
  publish(State{std::move(next), nullptr});
}

// Runs the edit on a copy and publishes the result, even when the edit changed nothing. Without
// data it rethrows a stored error, so callers must expect an exception, and it does nothing while
// the first page is pending.
void TypedPaginatedNotes::editData(const std::function<void(std::vector<Note>&)>& edit) {
  if (!state_.data) {
    if (state_.error) std::rethrow_exception(state_.error);
    return;
  }
  PaginatedNotesState next = *state_.data;
  edit(next.notes);
  publish(State{std::move(next), nullptr});
}

void TypedPaginatedNotes::removeNoteOptimistically(const Note& note) {
  editData([&](std::vector<Note>& notes) { std::erase_if(notes, [&](const Note& n) { return n.id == note.id; }); });
}

void TypedPaginatedNotes::restoreNoteOptimistically(const Note& note, std::int64_t index) {
  editData([&](std::vector<Note>& notes) {
    // A snapshot may have brought the note back already; inserting it again would show it twice.
    if (std::any_of(notes.begin(), notes.end(), [&](const Note& n) { return n.id == note.id; })) return;
    // The list may have shrunk since the index was taken. For a list of 3 notes, index 7 becomes
    // 3, which is the end, and -1 becomes 0.
    const auto at = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(notes.size()));
    notes.insert(notes.begin() + at, note);
  });
}

void TypedPaginatedNotes::updateNoteTitleOptimistically(const Note& note, const std::string& title) {
  editData([&](std::vector<Note>& notes) {
    for (auto& n : notes) {
      if (n.id == note.id) {
        // The whole row is taken from the caller's note before the title is set, so the caller's
        // other fields replace the listed ones too.
        n = note;
        n.title = title;
      }
    }
  });
}

void TypedPaginatedNotes::setNoteFavoriteOptimistically(const Note& note, bool isFavorite) {
  editData([&](std::vector<Note>& notes) {
    for (auto& n : notes) {
      if (n.id == note.id) {
        n = note;
        n.isFavorite = isFavorite;
      }
    }
  });
}

void TypedPaginatedNotes::makeNoteProgressingOptimistically(const Note& note) {
  editData([&](std::vector<Note>& notes) {
    for (auto& n : notes) {
      if (n.id == note.id) {
        n = note;
        n.state = NoteState::processing;
        n.outputs = NoteOutputs{};
      }
    }
  });
}

// ---------------------------------------------------------------- to-do list

bool hasCompletedTodolist(const Note& note) {
  // A missing to-do output and one that is not completed both give false.
  const BaseOutputData* out = note.outputs.find(NoteOutputType::todolist);
  return out && out->state == NoteOutputState::completed;
}

namespace {
// Notes with equal creation times keep their incoming order, so callers decide ties by the order
// in which they fill the vector.
void sortNewestFirst(std::vector<Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return a.createdAt.microsecondsSinceEpoch > b.createdAt.microsecondsSinceEpoch;
  });
}
}  // namespace

TypedPaginatedTodoNotes::TypedPaginatedTodoNotes(std::function<std::shared_ptr<const NotesRepository>()> repository,
                                                 std::function<std::optional<std::string>()> userId)
    : repository_(std::move(repository)), userId_(std::move(userId)) {}

TypedPaginatedTodoNotes::~TypedPaginatedTodoNotes() {
  *alive_ = false;
  if (subscription_) subscription_->cancel();
}

void TypedPaginatedTodoNotes::publish(State next) {
  state_ = std::move(next);
  if (listener_) listener_(state_);
}

void TypedPaginatedTodoNotes::build() {
  if (subscription_) subscription_->cancel();
  subscription_.reset();
  const auto uid = userId_();
  if (!uid) {
    // A signed-out list counts as loading and has no cursor, so loadMore refuses until a later
    // build() finds a user.
    publish(State{PaginatedTodoNotesState{{}, true, true, std::nullopt}, nullptr});
    return;
  }
  publish(State{});
  std::weak_ptr<bool> alive = alive_;
  subscription_ = repository_()->watchNotesWithTodolist(queryLimit, *uid).listen(
      [this, alive](NotesPage page) {
        if (alive.expired()) return;
        // The size is read in its own statement because page.notes is moved in the next one, and
        // the evaluation order of arguments is unspecified.
        const std::size_t count = page.notes.size();
        auto [notes, hasMore] = applyPageRule(std::move(page.notes), count, pageSize);
        PaginatedTodoNotesState next;
        next.hasMore = hasMore;
        // Each snapshot sets the cursor back to the end of the first page. Later pages may then be
        // fetched a second time, which is why loadMore checks ids.
        next.lastRawDocumentId = notes.empty() ? std::nullopt : std::optional<std::string>(notes.back().id);
        // Notes beyond the first page survive while their to-do list is still complete. A note
        // missing from the page within the range the page covers has left the query (deleted,
        // or its to-do list withdrawn): it goes, or its to-dos would stay on the tab.
        if (state_.data && hasMore && !notes.empty()) {
          // Suppose the page ends at creation time 500. A listed note from 300 that is not on the
          // page is kept if its to-do list is complete, while one from 700 should have been on the
          // page and is dropped. A note at exactly 500 may lie just past the cut, so it is kept.
          // When hasMore is false the page is the entire result and nothing is carried over.
          const std::int64_t pageEnd = notes.back().createdAt.microsecondsSinceEpoch;
          for (const Note& n : state_.data->notes) {
            const bool onPage = std::any_of(notes.begin(), notes.end(), [&](const Note& p) { return p.id == n.id; });
            const bool beyondPage = n.createdAt.microsecondsSinceEpoch <= pageEnd;
            if (!onPage && beyondPage && hasCompletedTodolist(n)) next.notes.push_back(n);
          }
        }
        // Page notes go in front so that the stable sort leaves them ahead of carried notes with
        // the same creation time.
        next.notes.insert(next.notes.begin(), notes.begin(), notes.end());
        sortNewestFirst(next.notes);
        publish(State{std::move(next), nullptr});
      },
      // Stream errors are recorded by the repository; the list keeps what it shows.
      [](std::exception_ptr) {});
}

Future<void> TypedPaginatedTodoNotes::loadMore() {
  if (!state_.data || state_.data->isLoading || !state_.data->hasMore || !state_.data->lastRawDocumentId) co_return;
  const PaginatedTodoNotesState before = *state_.data;
  PaginatedTodoNotesState loading = before;
  loading.isLoading = true;
  publish(State{loading, nullptr});
  std::weak_ptr<bool> alive = alive_;
  PaginatedTodoNotesState next = before;
  next.isLoading = false;
  const auto uid = userId_();
  if (!uid) {
    publish(State{next, nullptr});
    co_return;
  }
  try {
    NotesPage page = co_await repository_()->fetchNotesWithTodolistNextPage(*before.lastRawDocumentId, queryLimit, *uid);
    if (alive.expired()) co_return;
    const std::size_t count = page.notes.size();
    auto [notes, hasMore] = applyPageRule(std::move(page.notes), count, pageSize);
    next.hasMore = hasMore;
    // An empty page leaves the cursor where it was.
    if (!notes.empty()) next.lastRawDocumentId = notes.back().id;
    // A snapshot may have moved the cursor back over notes the list already holds: no duplicates.
    for (Note& n : notes) {
      if (std::none_of(next.notes.begin(), next.notes.end(), [&](const Note& t) { return t.id == n.id; }))
        next.notes.push_back(std::move(n));
    }
  } catch (...) {
    // The error is recorded before the lifetime test because recording uses no member. If the
    // fetch failed, next still holds the former list, cursor and hasMore, so the publish below
    // ends the loading state and the page can be requested again.
    recordError(std::current_exception(), StackTrace{}, "TypedPaginatedTodoNotes.loadMore");
    if (alive.expired()) co_return;
  }
  publish(State{std::move(next), nullptr});
}

// Adds notes with a completed to-do list from another list, leaving cursor and hasMore alone. The
// id test runs against the growing copy, so duplicates within listNotes are caught as well. The
// listener is not called when nothing was added.
void TypedPaginatedTodoNotes::takeOver(const std::vector<Note>& listNotes) {
  if (!state_.data || listNotes.empty()) return;
  PaginatedTodoNotesState next = *state_.data;
  bool added = false;
  for (const Note& n : listNotes) {
    if (!hasCompletedTodolist(n)) continue;
    if (std::any_of(next.notes.begin(), next.notes.end(), [&](const Note& t) { return t.id == n.id; })) continue;
    next.notes.push_back(n);
    added = true;
  }
  if (!added) return;
  sortNewestFirst(next.notes);
  publish(State{std::move(next), nullptr});
}

// Swaps the matching entry in place without sorting again, and publishes even if no id matches.
void TypedPaginatedTodoNotes::replaceNote(const Note& note) {
  if (!state_.data) return;
  PaginatedTodoNotesState next = *state_.data;
  for (Note& n : next.notes) {
    if (n.id == note.id) n = note;
  }
  publish(State{std::move(next), nullptr});
}

// ---------------------------------------------------------------- recently deleted

RecentlyDeletedNotes::RecentlyDeletedNotes(std::function<std::shared_ptr<const NotesRepository>()> repository,
                                           std::function<std::optional<std::string>()> userId)
    : repository_(std::move(repository)), userId_(std::move(userId)) {}

RecentlyDeletedNotes::~RecentlyDeletedNotes() {
  *alive_ = false;
  if (subscription_) subscription_->cancel();
}

void RecentlyDeletedNotes::publish(State next) {
  state_ = std::move(next);
  if (listener_) listener_(state_);
}

void RecentlyDeletedNotes::build() {
  if (subscription_) subscription_->cancel();
  subscription_.reset();
  const auto uid = userId_();
  if (!uid) {
    // Signed out, hasMore is true and nothing is loading, yet loadMore still returns early because
    // the list is empty and offers no cursor.
    publish(State{RecentlyDeletedState{{}, true, false}, nullptr});
    return;
  }
  publish(State{});
  std::weak_ptr<bool> alive = alive_;
  subscription_ = repository_()->watchRecentlyDeletedNotes(*uid, queryLimit).listen(
      [this, alive](std::vector<Note> notes) {
        if (alive.expired()) return;
        const std::size_t raw = notes.size();
        auto [kept, hasMore] = applyPageRule(std::move(notes), raw, pageSize);
        publish(State{RecentlyDeletedState{std::move(kept), hasMore, false}, nullptr});
      },
      [this, alive](std::exception_ptr e) {
        if (alive.expired()) return;
        // The error takes the place of the data, so loadMore refuses until the stream delivers a
        // list again or build() runs.
        publish(State{std::nullopt, e});
      });
}

Future<void> RecentlyDeletedNotes::loadMore() {
  if (!state_.data || state_.error || state_.data->isLoadingMore || !state_.data->hasMore || state_.data->notes.empty()) {
    co_return;
  }
  const RecentlyDeletedState before = *state_.data;
  std::weak_ptr<bool> alive = alive_;
  RecentlyDeletedState loading = before;
  loading.isLoadingMore = true;
  publish(State{loading, nullptr});
  // Prepared from the former list, so a missing user or a failed fetch can publish it unchanged
  // and end the loading state.
  RecentlyDeletedState next = before;
  next.isLoadingMore = false;
  const auto uid = userId_();
  if (!uid) {
    publish(State{next, nullptr});
    co_return;
  }
  try {
    NotesPage page = co_await repository_()->fetchRecentlyDeletedNextPage(before.notes.back().id, queryLimit, *uid);
    if (alive.expired()) co_return;
    auto [kept, hasMore] = applyPageRule(std::move(page.notes), page.rawCount, pageSize);
    next.notes.insert(next.notes.end(), kept.begin(), kept.end());
    next.hasMore = hasMore;
  } catch (...) {
    // A failed fetch is neither published nor recorded here; the former list comes back with
    // hasMore still true.
    if (alive.expired()) co_return;
  }
  publish(State{std::move(next), nullptr});
}

}  // namespace tess::app

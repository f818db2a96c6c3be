/*
 * Keeps the state behind the home screen: the user, the notes filter, the list of notes, upload
 * progress, active meeting bots and the step into a new recording's note. The user and the filter
 * feed the notes provider, which makes a new list holder when either changes and passes the
 * holder's later states on. Notes and upload states carry a revision that grows with each state
 * they publish. Objects that listen to a source detach before they listen again or go away, since
 * their callbacks hold a plain pointer to them.
 */
#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>

#include <tess/app/core/logging/events/note_events.hpp>

#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/calendar/active_meeting_bots.hpp"
#include "tess/app/features/calendar/views/calendar_tab_view.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "holder_bridge.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {

// Signed out gives a default HomeUser. Watching the sign-in state means that whatever watches this
// provider, such as the notes list, is rebuilt on sign-in and sign-out.
const Provider<HomeUser> homeUserProvider(
    [](Ref& ref) -> HomeUser {
      const AuthUser user = ref.watch(authNotifierProvider);
      if (!user) return {};
      return {user->uid, user->isAnonymous};
    },
    {.name = "homeUserProvider"});

const Provider<bool> homeRecordingActiveProvider([](Ref&) { return false; }, {.name = "homeRecordingActiveProvider"});

const NotifierProvider<HomeTabController> homeTabControllerProvider({.name = "homeTabControllerProvider"});
const NotifierProvider<HomeNotesFilterController> notesFilterControllerProvider({.name = "notesFilterControllerProvider"});

// The listener captures this, so it has to be removed before the object is gone.
HomeMeetingBotActive::~HomeMeetingBotActive() {
  if (unfollow_) unfollow_();
}

bool HomeMeetingBotActive::build() {
  // build runs again when the watched provider changes. Dropping the old listener first keeps one
  // listener at a time, even if the new source is missing.
  if (unfollow_) unfollow_();
  unfollow_ = nullptr;
  std::shared_ptr<ActiveMeetingBots> bots;
  // A provider that throws is treated like one without a value: the answer is false, and the home
  // screen goes on without bots.
  try {
    bots = ref().watch(activeMeetingBotsNotifierProvider);
  } catch (const std::exception&) {
  }
  if (!bots) return false;
  // Held weakly, so that neither the listener nor the unfollow function keeps the bots object
  // alive. Both do nothing once it is gone.
  std::weak_ptr<ActiveMeetingBots> weak = bots;
  const int token = bots->addListener([this, weak] {
    if (auto b = weak.lock()) setState(!b->bots().empty());
  });
  unfollow_ = [weak, token] {
    if (auto b = weak.lock()) b->removeListener(token);
  };
  // The listener reports later changes only, so the present state is answered here.
  return !bots->bots().empty();
}

const NotifierProvider<HomeMeetingBotActive> homeMeetingBotActiveProvider({.name = "homeMeetingBotActiveProvider"});

namespace {
// Nullopt covers both a list that isn't loaded and a list without this id. The timeout below
// treats these two differently and so checks the list itself first.
std::optional<Note> findNote(const std::optional<std::vector<Note>>& notes, const std::string& noteId) {
  if (notes)
    for (const Note& n : *notes)
      if (n.id == noteId) return n;
  return std::nullopt;
}
}  // namespace

// The parameters are taken by value because the function suspends at once and resumes after the
// caller's arguments may be gone. With control set, the future completes when the waiting is set
// up, not when the navigation happens.
Future<void> navigateToNewRecordingNote(NewNoteNavigationPorts ports, std::string noteId, bool control) {
  auto settle = Future<void>::delayed(std::chrono::milliseconds(500));
  co_await settle;
  // Without control it navigates after the half second with the note as loaded at that time, or
  // with none.
  if (!control) {
    ports.navigate(noteId, findNote(ports.loadedNotes(), noteId));
    co_return;
  }
  // Shared by the list follower and the timer. Whichever comes first calls finish, and the other
  // then finds navigated set and returns, so there is one navigation at most.
  struct Wait {
    bool navigated = false;
    std::function<void()> unfollow;
    Timer timer;
    void finish() {
      navigated = true;
      timer.cancel();
      // Moved into a local for the call, then set to null, because a moved-from std::function is
      // left in an unspecified state.
      if (auto f = std::move(unfollow)) f();
      unfollow = nullptr;
    }
  };
  auto wait = std::make_shared<Wait>();
  wait->unfollow = ports.followNotes([wait, ports, noteId] {
    if (wait->navigated) return;
    auto note = findNote(ports.loadedNotes(), noteId);
    // Every change of the list comes through here. The note has to be present, completed and no
    // longer in progress; until then the wait goes on.
    if (!note || note->state != NoteState::completed || isNoteInProgress(*note)) return;
    wait->finish();
    ports.navigate(noteId, note);
  });
  // After 30 seconds the note's state no longer matters. If the list never loaded, it navigates by
  // id alone; if the note is in the list, it passes the note as it is; if the list is loaded
  // without the note, it stays where it is.
  wait->timer = Timer::run(std::chrono::seconds(30), [wait, ports, noteId] {
    if (wait->navigated) return;
    wait->finish();
    const auto notes = ports.loadedNotes();
    if (!notes) {
      ports.navigate(noteId, std::nullopt);
    } else if (auto note = findNote(notes, noteId)) {
      ports.navigate(noteId, note);
    }
  });
}

void HomeNotesFilterController::choose(HomeNotesFilter next) {
  // Indexed by the enum's value, so the order here has to follow NotesFilterType.
  static constexpr const char* kTypeText[] = {"ALL", "FAVORITES", "FOLDER", "SHARED"};
  const bool hasFolder = next.type == NotesFilterType::folder;
  // Taken before setState, because next is moved away there.
  const std::string type = kTypeText[static_cast<int>(next.type)];
  setState(std::move(next));
  if (auto sink = ref().read(homeEventSinkProvider)) sink(NoteEvents::noteListFilterChanged(type, hasFolder));
}

const Provider<std::shared_ptr<NoteNavigationController>> noteNavigationControllerProvider(
    [](Ref&) { return std::make_shared<NoteNavigationController>(); }, {.name = "noteNavigationControllerProvider"});
const NotifierProvider<HomeNotes> typedPaginatedNotesProvider({.name = "typedPaginatedNotesProvider"});

HomeNotes::~HomeNotes() {
  if (holder_) holder_->dispose();
}

// Runs again on a change of user or filter. Each run starts with a new holder and query, so pages
// loaded for the former filter are not carried over.
HomeNotesState HomeNotes::build() {
  const HomeUser user = ref().watch(homeUserProvider);
  const HomeNotesFilter filter = ref().watch(notesFilterControllerProvider);
  NotesListQuery query;
  query.userId = user.uid;
  // The folder id goes into the query for the folder type alone, so an id left in another kind of
  // filter has no effect.
  if (filter.type == NotesFilterType::folder) query.folderId = filter.folderId;
  query.favoritesOnly = filter.type == NotesFilterType::favorites;
  if (holder_) holder_->dispose();
  auto state = rebuildHolder(
      holder_, building_, ref(),
      [query](std::shared_ptr<const NotesRepository> repo) {
        return std::make_unique<TypedPaginatedNotes>([repo] { return repo; }, [query] { return query; });
      },
      [this](const TypedPaginatedNotes::State& s) {
        // The holder can report after this notifier is unmounted, and such a state is dropped.
        if (mounted()) setState({s, ++revision_});
      });
  return {std::move(state), ++revision_};
}

// Before the first build there is nothing to load, and the caller gets a future that is already
// complete.
Future<void> HomeNotes::loadMore() {
  if (!holder_) return Future<void>::value();
  return holder_->loadMore();
}

void HomeNotes::retry() {
  if (!holder_) return;
  // The flag is up only while the holder builds. The outcome is then published once below, under a
  // new revision.
  building_ = true;
  holder_->build();
  building_ = false;
  setState({holder_->state(), ++revision_});
}

// Counts within the notes loaded so far. It gives -1 both when nothing is loaded and when the note
// isn't among them.
std::int64_t HomeNotes::indexOf(const std::string& noteId) const {
  if (!holder_ || !holder_->state().data) return -1;
  const auto& notes = holder_->state().data->notes;
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (notes[i].id == noteId) return static_cast<std::int64_t>(i);
  return -1;
}

// This and the edits below are handed to the holder and do nothing before the first build. None of
// them sets the state here.
void HomeNotes::removeNoteOptimistically(const Note& note) {
  if (holder_) holder_->removeNoteOptimistically(note);
}

void HomeNotes::restoreNoteOptimistically(const Note& note, std::int64_t index) {
  if (holder_) holder_->restoreNoteOptimistically(note, index);
}

void HomeNotes::updateNoteTitleOptimistically(const Note& note, const std::string& title) {
  if (holder_) holder_->updateNoteTitleOptimistically(note, title);
}

void HomeNotes::setNoteFavoriteOptimistically(const Note& note, bool isFavorite) {
  if (holder_) holder_->setNoteFavoriteOptimistically(note, isFavorite);
}

void HomeNotes::makeNoteProgressingOptimistically(const Note& note) {
  if (holder_) holder_->makeNoteProgressingOptimistically(note);
}

const Provider<std::shared_ptr<UploadProgressNotifier>> homeUploadProgressSourceProvider(
    [](Ref&) { return std::shared_ptr<UploadProgressNotifier>(); }, {.name = "homeUploadProgressSourceProvider"});
const NotifierProvider<HomeUploadProgress> homeUploadProgressProvider({.name = "homeUploadProgressProvider"});

std::optional<UploadProgress> HomeUploadProgressState::entry(const std::string& noteId) const {
  if (!entries) return std::nullopt;
  auto it = entries->find(noteId);
  if (it == entries->end()) return std::nullopt;
  return it->second;
}

HomeUploadProgressState HomeUploadProgress::build() {
  auto source = ref().watch(homeUploadProgressSourceProvider);
  if (!source) return {nullptr, ++revision_};
  // Shared so that the dispose callback owns the subscription and keeps it alive until it cancels
  // it.
  auto subscription = std::make_shared<StreamSubscription<std::shared_ptr<const UploadProgressMap>>>(
      source->changes().listen([this](std::shared_ptr<const UploadProgressMap> map) {
        if (mounted()) setState({std::move(map), ++revision_});
      }));
  ref().onDispose([subscription] { subscription->cancel(); });
  // The stream brings later maps only, so the first state is the map the source holds now.
  return {source->state(), ++revision_};
}

bool shouldShowFirstUse(ui::WidgetRef& ref) {
  const bool flagOn = readFlag(ref, AppFlags::isCreateFirstNoteSectionEnabledStore);
  const HomeNotesFilter filter = ref.watch(notesFilterControllerProvider);
  const HomeNotesState& notes = ref.watch(typedPaginatedNotesProvider);
  // Until the notes are loaded the answer is false, since an empty account can't yet be told from
  // a slow one. The flag, the filter and the notes are read before this return, so the widget
  // follows them while it waits.
  if (!notes.value.data) return false;
  return firstUseDue(flagOn, filter, notes.value.data->notes);
}

}  // namespace tess::app

// The home screen's folder and to-do state: the folder list, the pins of this device, the note
// counts of the folders sheet, the notes of the shown folder in manual order and the to-do list.
#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/flags/limits_config.hpp>

#include "holder_bridge.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/repositories/folder_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

const NotifierProvider<HomeFolders> foldersProvider({.name = "foldersProvider"});
const NotifierProvider<HomePinnedFolders> pinnedFoldersProvider({.name = "pinnedFoldersProvider"});
const NotifierProvider<HomeFolderNoteCounts> folderNoteCountsProvider({.name = "folderNoteCountsProvider"});
const NotifierProvider<HomeManualFolderNotes> manualFolderNotesProvider({.name = "manualFolderNotesProvider"});
const NotifierProvider<HomeTodoNotes> typedPaginatedTodoNotesProvider({.name = "typedPaginatedTodoNotesProvider"});

// ---- folders ----

HomeFolders::~HomeFolders() = default;

// Runs again when the user changes, because homeUserProvider is watched. It wraps a new Folders
// object in holder_, takes that object's first state as the return value and lets the onChange
// callback publish later ones. Each state gets a higher revision_.
HomeFoldersState HomeFolders::build() {
  const HomeUser user = ref().watch(homeUserProvider);
  // Dropped before the repository is made, so that after a failure holder_ is null and refresh()
  // does nothing, instead of working on the previous user's folders.
  holder_.reset();
  std::shared_ptr<const FolderRepository> repo;
  try {
    repo = std::make_shared<const FolderRepository>(ref().watch(notesDocumentStoreProvider),
                                                    ref().watch(firebaseFunctionsProvider));
  } catch (...) {
    // A failure to get the store or the functions service becomes an error state without a list,
    // and does not escape from build().
    return {Folders::State{std::nullopt, std::current_exception()}, ++revision_};
  }
  Folders::Dependencies deps;
  deps.repository = [repo] { return repo; };
  deps.currentUserId = [uid = user.uid] { return uid; };
  // The limit is looked up at each call and not stored, so a changed flag value counts from the
  // next call on. If reading it throws a standard exception, 200 applies.
  deps.maxFolders = [this]() -> std::int64_t {
    try {
      return readFlag(ref(), AppFlags::limits).forTier().maxFolders;
    } catch (const std::exception&) {
      return 200;
    }
  };
  holder_ = std::make_unique<Folders>(std::move(deps));
  Folders* raw = holder_.get();
  holder_->onChange([this, raw](const Folders::State& s) {
    // Three cases are dropped: changes during holder_->build(), whose result the caller publishes
    // itself; calls from a Folders object that has since been replaced, which the raw pointer
    // tells apart; and calls after the notifier is unmounted.
    if (building_ || holder_.get() != raw || !mounted()) return;
    setState({s, ++revision_});
  });
  building_ = true;
  holder_->build();
  building_ = false;
  return {holder_->state(), ++revision_};
}

void HomeFolders::refresh() {
  if (!holder_) return;
  building_ = true;
  // The current list stays shown until the store's next list arrives.
  const Folders::State before = holder_->state();
  // The copy in before must be taken ahead of this call, since build() can change the holder's
  // state. If the new state has no list but the old one had, nothing is published and the revision
  // stays as it was.
  holder_->build();
  building_ = false;
  if (!holder_->state().data && before.data) return;
  setState({holder_->state(), ++revision_});
}

// ---- pins ----

bool PinnedFoldersState::isFolderPinned(const std::string& folderId) const {
  return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == folderId; });
}

// Turns a failed lookup of the preferences into null. The pin code then shows no pins, and a
// toggle ends without effect.
std::shared_ptr<SharedPrefsService> homePrefs(Ref& ref) {
  try {
    return ref.read(sharedPrefsServiceProvider);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Watching the folder list makes the pins follow it. The PinnedFolders object lives just long
// enough to compute one state, and its lambda holds a copy of the list, not the watched reference.
PinnedFoldersState HomePinnedFolders::build() {
  const HomeFoldersState& folders = ref().watch(foldersProvider);
  auto prefs = homePrefs(ref());
  if (!prefs) return {{}, ++revision_};
  auto list = folders.value.data;
  return {PinnedFolders(prefs, [list] { return list; }).state(), ++revision_};
}

Future<void> HomePinnedFolders::togglePinFolder(const Folder& folder) {
  auto prefs = homePrefs(ref());
  if (!prefs) co_return;
  auto list = ref().read(foldersProvider).value.data;
  PinnedFolders pins(prefs, [list] { return list; });
  co_await pins.togglePinFolder(folder);
  // The notifier may have been unmounted while the toggle was awaited, so this is checked again
  // before publishing. The new state comes from the same pins object that did the toggle.
  if (mounted()) setState({pins.state(), ++revision_});
}

// ---- counts ----

FolderCountsView HomeFolderNoteCounts::build() {
  const HomeUser user = ref().watch(homeUserProvider);
  const HomeFoldersState& folders = ref().watch(foldersProvider);
  // Raised ahead of the early returns, so that a count still running for an earlier user or list
  // becomes stale even when this build starts no new one.
  const int generation = ++*generation_;
  if (!folders.value.data) return {std::nullopt, ++revision_};
  std::shared_ptr<const NotesRepository> repo;
  try {
    repo = ref().read(notesRepositoryProvider);
  } catch (const std::exception&) {
    return {std::nullopt, ++revision_};
  }
  // The callback can outlive the notifier, so it holds the generation weakly. If the counter is
  // gone or has moved on, for example from 3 to 4, the result is stale.
  std::weak_ptr<int> gen = generation_;
  auto stale = [gen, generation] {
    auto g = gen.lock();
    return !g || *g != generation;
  };
  countFolderNotes(repo, user.uid, *folders.value.data)
      .then([this, stale](FolderNoteCountsState counts) {
        // stale() has to come first: it touches no member, while mounted() needs a living
        // notifier.
        if (stale() || !mounted()) return;
        FolderCountsView next = state();
        next.counts = std::move(counts);
        next.revision = ++revision_;
        setState(std::move(next));
      })
      .catchError([](std::exception_ptr) {})
      .ignore();
  // The sheet starts without counts, and the callback above fills them in later. If counting
  // fails, the error is swallowed and the counts stay absent.
  return {std::nullopt, ++revision_};
}

// ---- the shown folder in manual order ----

HomeManualFolderNotes::~HomeManualFolderNotes() = default;

namespace {
// Gives no order both when the folder list has not loaded and when the folder is not in it.
std::optional<std::vector<std::string>> orderOf(const HomeFoldersState& folders, const std::string& folderId) {
  if (!folders.value.data) return std::nullopt;
  for (const Folder& f : *folders.value.data) {
    if (f.id == folderId) return f.noteOrder;
  }
  return std::nullopt;
}
}  // namespace

HomeFolderNotesState HomeManualFolderNotes::build() {
  const HomeUser user = ref().watch(homeUserProvider);
  const HomeNotesFilter filter = ref().watch(notesFilterControllerProvider);
  // Done before the filter is checked, so that leaving the folder filter also lets go of the notes
  // of the folder shown before.
  holder_.reset();
  if (filter.type != NotesFilterType::folder || !filter.folderId) return {std::nullopt, {}, ++revision_};
  const std::string folderId = *filter.folderId;
  auto state = rebuildHolder(
      holder_, building_, ref(),
      [uid = user.uid, folderId](std::shared_ptr<const NotesRepository> repo) {
        return std::make_unique<ManualFolderNotes>([repo] { return repo; }, uid, folderId);
      },
      [this, folderId](const ManualFolderNotes::State& s) {
        // The folder id travels with the notes, so a reader can tell which folder a state belongs
        // to.
        if (mounted()) setState({folderId, s, ++revision_});
      });
  if (holder_) {
    building_ = true;  // the state is returned below, not published
    holder_->setOrder(orderOf(ref().read(foldersProvider), folderId));
    building_ = false;
    state = holder_->state();
    // The folder's order follows the folder list without subscribing the notes anew.
    ref().listen(foldersProvider, [this, folderId](const HomeFoldersState*, const HomeFoldersState& next) {
      // Compares ids because the listener keeps the folder it was made for, while holder_ may be
      // empty or serve another one by the time the list changes.
      if (holder_ && holder_->folderId() == folderId) holder_->setOrder(orderOf(next, folderId));
    });
  }
  return {folderId, std::move(state), ++revision_};
}

// ---- to-do list ----

HomeTodoNotes::~HomeTodoNotes() = default;

HomeTodoNotesState HomeTodoNotes::build() {
  const HomeUser user = ref().watch(homeUserProvider);
  auto state = rebuildHolder(
      holder_, building_, ref(),
      [uid = user.uid](std::shared_ptr<const NotesRepository> repo) {
        return std::make_unique<TypedPaginatedTodoNotes>([repo] { return repo; }, [uid] { return uid; });
      },
      [this](const TypedPaginatedTodoNotes::State& s) {
        if (mounted()) setState({s, ++revision_});
      });
  // Notes of the notes list whose to-do list completed join at once.
  ref().listen(typedPaginatedNotesProvider, [this](const HomeNotesState*, const HomeNotesState& next) {
    // A notes list that has no data yet is skipped, so the to-do list keeps what it has.
    if (holder_ && next.value.data) holder_->takeOver(next.value.data->notes);
  });
  return {std::move(state), ++revision_};
}

// Without a holder there is nothing to page through, and the caller gets a future that is already
// complete.
Future<void> HomeTodoNotes::loadMore() {
  if (!holder_) return Future<void>::value();
  return holder_->loadMore();
}

void HomeTodoNotes::replaceNote(const Note& note) {
  if (holder_) holder_->replaceNote(note);
}

}  // namespace tess::app

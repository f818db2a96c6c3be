#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>

#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "holder_bridge.hpp"

namespace tess::app {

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
const NotifierProvider<HomeNotes> typedPaginatedNotesProvider({.name = "typedPaginatedNotesProvider"});

HomeNotes::~HomeNotes() {
  if (holder_) holder_->dispose();
}

HomeNotesState HomeNotes::build() {
  const HomeUser user = ref().watch(homeUserProvider);
  const HomeNotesFilter filter = ref().watch(notesFilterControllerProvider);
  NotesListQuery query;
  query.userId = user.uid;
  if (filter.type == NotesFilterType::folder) query.folderId = filter.folderId;
  query.favoritesOnly = filter.type == NotesFilterType::favorites;
  if (holder_) holder_->dispose();
  auto state = rebuildHolder(
      holder_, building_, ref(),
      [query](std::shared_ptr<const NotesRepository> repo) {
        return std::make_unique<TypedPaginatedNotes>([repo] { return repo; }, [query] { return query; });
      },
      [this](const TypedPaginatedNotes::State& s) {
        if (mounted()) setState({s, ++revision_});
      });
  return {std::move(state), ++revision_};
}

Future<void> HomeNotes::loadMore() {
  if (!holder_) return Future<void>::value();
  return holder_->loadMore();
}

void HomeNotes::retry() {
  if (!holder_) return;
  building_ = true;
  holder_->build();
  building_ = false;
  setState({holder_->state(), ++revision_});
}

std::int64_t HomeNotes::indexOf(const std::string& noteId) const {
  if (!holder_ || !holder_->state().data) return -1;
  const auto& notes = holder_->state().data->notes;
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (notes[i].id == noteId) return static_cast<std::int64_t>(i);
  return -1;
}

void HomeNotes::removeNoteOptimistically(const Note& note) {
  if (holder_) holder_->removeNoteOptimistically(note);
}

void HomeNotes::restoreNoteOptimistically(const Note& note, std::int64_t index) {
  if (holder_) holder_->restoreNoteOptimistically(note, index);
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
  auto subscription = std::make_shared<StreamSubscription<std::shared_ptr<const UploadProgressMap>>>(
      source->changes().listen([this](std::shared_ptr<const UploadProgressMap> map) {
        if (mounted()) setState({std::move(map), ++revision_});
      }));
  ref().onDispose([subscription] { subscription->cancel(); });
  return {source->state(), ++revision_};
}

bool shouldShowFirstUse(ui::WidgetRef& ref) {
  const bool flagOn = readFlag(ref, AppFlags::isCreateFirstNoteSectionEnabledStore);
  const HomeNotesFilter filter = ref.watch(notesFilterControllerProvider);
  const HomeNotesState& notes = ref.watch(typedPaginatedNotesProvider);
  if (!notes.value.data) return false;
  return firstUseDue(flagOn, filter, notes.value.data->notes);
}

}  // namespace tess::app

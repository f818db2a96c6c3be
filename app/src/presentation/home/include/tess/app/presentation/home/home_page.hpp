#pragma once
// The home screen: the page with its app bar, tab bar, tabs and record bar; the notes tab with its
// date-sectioned list; note cards; the first-use state. What the screen asks of the rest of the
// app (navigation, analytics, haptics, starting a recording) goes through `HomePort`, handed to
// the page by the router.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tess/runtime/future.hpp>
#include <tess/state/notifier.hpp>
#include <tess/state/provider.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/consumer.hpp>
#include <tess/toolkit/foundation.hpp>
#include <tess/toolkit/widget.hpp>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/features/notes/providers/folders.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"
#include "tess/app/features/notes/providers/notes_search.hpp"
#include "tess/app/features/notes/providers/paged_notes.hpp"
#include "tess/app/presentation/home/home_model.hpp"

namespace tess::app {

class LoggingEvent;
class AppLocalizations;

enum class HomeHaptic { tap, selection, action, success };

// What the home page acts through; the app implements every member (AppHomePort), so that a new
// one cannot be left out.
class HomePort {
 public:
  virtual ~HomePort() = default;
  virtual void logEvent(const LoggingEvent& event) = 0;
  virtual void haptic(HomeHaptic kind) = 0;
  // Opens the note page of a note (the note travels as the route's extra object).
  virtual void openNote(const Note& note) = 0;
  virtual void openSettings() = 0;
  // Opens the chat across notes with a first question in its input.
  virtual void openCrossNoteChat(const std::string& question) = 0;
  // Starts a recording through the recording feature's gate (permission, call, limits).
  virtual Future<void> startRecording(const std::string& source) = 0;
  // The recorder at the foot of the page (start, then the running recording's mini player);
  // null: the plain record button.
  virtual ui::WidgetPtr recorderBar() = 0;
  // The banner of what still waits for the user's action (interrupted or found recordings);
  // null: none.
  virtual ui::WidgetPtr attentionBanner() = 0;
  // The cards of the recordings that wait for the network to become notes, at the top of the
  // notes list; null: none.
  virtual ui::WidgetPtr waitingRecordings() = 0;
  // Opens an import flow of the first-use section ("audio", "video", "document", "image", ...).
  virtual void openImport(const std::string& kind) = 0;
  // The same, from a sheet the user may come back to: `onBack` runs when the user goes back from
  // the flow (for "meeting_bot": whenever its sheet closes without a meeting sent).
  virtual void openImportFlow(const std::string& kind, std::function<void()> onBack) = 0;
  // The note-limit message while note creation is blocked, else none; refreshLimits() reads the
  // counts again without waiting.
  virtual std::optional<std::string> noteCreationBlocked() = 0;
  virtual void refreshLimits() = 0;
  virtual void showNoteLimitDialog(const std::string& message) = 0;
  // Refreshes the signed-in user's access token; true on success.
  virtual Future<bool> refreshIdToken() = 0;
  // Signs the user out (the sign-out dialog has been confirmed).
  virtual Future<void> signOut() = 0;
  // A dialog with a destructive action and a cancel action; true when the action was chosen.
  virtual Future<bool> confirmDestructive(const std::string& title, const std::string& content,
                                          const std::string& action, const std::string& cancel) = 0;
  virtual void showBanner(bool success, const std::string& message) = 0;
  // A bottom sheet built by `builder`; closeSheet() closes the sheet on top.
  virtual Future<void> showSheet(std::function<ui::WidgetPtr(ui::BuildContext&)> builder) = 0;
  virtual void closeSheet() = 0;
  // Leaves the current page.
  virtual void goBack() = 0;
  // After a note was deleted: tells where deleted notes go, with the way to the recently deleted page.
  virtual void showRecentlyDeletedFeedback() = 0;
  virtual void openRecentlyDeleted() = 0;
  // Opens the page of a note just created, by its id; `initialNote` shows until the live note
  // arrives.
  virtual void openNewNote(const std::string& noteId, const std::optional<Note>& initialNote) = 0;
  // The automatic notification-permission request (it asks only while one is due); the future
  // ends when the request is over.
  virtual Future<void> requestInitialNotificationPermission() = 0;
  // The notification-permission request of a user's tap (a "Notify me" link).
  virtual void requestNotificationPermissionFromUserAction() = 0;
  // Whether notifications are granted (false while unknown).
  virtual bool notificationsGranted() = 0;
  // The introductions the home page offers once it is shown, one after the other: account
  // linking, then folders (`onCta`: its button's action). Each decides itself whether it shows.
  virtual Future<void> maybeShowAccountLinkingIntro() = 0;
  virtual Future<void> maybeShowFolderIntro(std::function<void()> onCta) = 0;
  // Whether the user asked to hear when the chat across notes is ready and has not heard yet.
  virtual bool smartChatReadyDue() = 0;
  // Tells the user, once, that the chat across notes is ready (a local notification).
  virtual void showSmartChatReady(const AppLocalizations& l) = 0;
  // Reads the usage statistics once, which starts their fetch when it has not run yet.
  virtual void readUsageStats() = 0;
  // Whether the page of the note is what the user is looking at.
  virtual bool isShowingNote(const std::string& noteId) = 0;
  // Runs an interrupted upload again from the note's local file.
  virtual void retryUploadFromLocalFile(const Note& note) = 0;
  // The analytics trackers of a note's transcript and summary (each logs once per note).
  virtual void trackNoteOutputs(const Note& note) = 0;
};

// ---- state ----
// The signed-in user's id and whether the user is a guest.
struct HomeUser {
  std::optional<std::string> uid;
  bool isAnonymous = false;
  bool operator==(const HomeUser&) const = default;
};
extern const Provider<HomeUser> homeUserProvider;

// Whether a recording is running or paused (the recording feature's own state, bound at the root);
// the record bar stays up for it even while a first-use state is shown.
extern const Provider<bool> homeRecordingActiveProvider;

// Whether one of the user's meeting bots is active (the calendar's live list of bots); the record
// bar stays up for it too.
class HomeMeetingBotActive : public Notifier<bool> {
 public:
  ~HomeMeetingBotActive() override;
  bool build() override;

 private:
  std::function<void()> unfollow_;
};
extern const NotifierProvider<HomeMeetingBotActive> homeMeetingBotActiveProvider;

class HomeTabController : public Notifier<HomeTab> {
 public:
  HomeTab build() override { return HomeTab::notes; }
  void select(HomeTab tab) {
    if (tab != state()) setState(tab);
  }
};
// App-wide: kept while the app runs, so the tab survives leaving the home page.
extern const NotifierProvider<HomeTabController> homeTabControllerProvider;

// App-wide: the requests to open a just-created note (a finished recording, a retried pending
// note); the home page follows them.
extern const Provider<std::shared_ptr<NoteNavigationController>> noteNavigationControllerProvider;

// Opening a just-recorded note: what it reads of the notes list and how it opens the note.
struct NewNoteNavigationPorts {
  // The loaded notes; none while the list loads or after it failed.
  std::function<std::optional<std::vector<Note>>()> loadedNotes;
  // Calls the action on each new value of the list until the returned function is called.
  std::function<std::function<void()>(std::function<void()>)> followNotes;
  std::function<void(const std::string& noteId, std::optional<Note> initialNote)> navigate;
};
// After 500 ms: with the "interstitial" variant the note opens at once (with the list's copy when
// it has one); with "control" it opens once the list shows it completed, or after 30 s (the id
// alone while the list is loading or failed, nothing when a loaded list lacks the note).
Future<void> navigateToNewRecordingNote(NewNoteNavigationPorts ports, std::string noteId, bool control);

// What the notes list shows. Each choice logs "note_list_filter_changed" through the home's event
// sink.
class HomeNotesFilterController : public Notifier<HomeNotesFilter> {
 public:
  HomeNotesFilter build() override { return {}; }
  void fetchAll() { choose({}); }
  void fetchFolder(const std::string& folderId) { choose({NotesFilterType::folder, folderId}); }
  void fetchFavorites() { choose({NotesFilterType::favorites, std::nullopt}); }
  void fetchShared() { choose({NotesFilterType::shared, std::nullopt}); }

 private:
  void choose(HomeNotesFilter next);
};
extern const NotifierProvider<HomeNotesFilterController> notesFilterControllerProvider;

// The paged notes list of the signed-in user for the current filter.
struct HomeNotesState {
  TypedPaginatedNotes::State value;
  std::uint64_t revision = 0;
  bool operator==(const HomeNotesState& o) const { return revision == o.revision; }
};
class HomeNotes : public Notifier<HomeNotesState> {
 public:
  ~HomeNotes() override;
  HomeNotesState build() override;
  Future<void> loadMore();
  void retry();
  // The note's position in the loaded list, or -1.
  std::int64_t indexOf(const std::string& noteId) const;
  void removeNoteOptimistically(const Note& note);
  void restoreNoteOptimistically(const Note& note, std::int64_t index);
  void updateNoteTitleOptimistically(const Note& note, const std::string& title);
  void setNoteFavoriteOptimistically(const Note& note, bool isFavorite);
  void makeNoteProgressingOptimistically(const Note& note);

 private:
  std::unique_ptr<TypedPaginatedNotes> holder_;
  std::uint64_t revision_ = 0;
  bool building_ = false;
};
extern const NotifierProvider<HomeNotes> typedPaginatedNotesProvider;

// Where the home screen's state holders send their analytics events (the app's logging service).
using HomeEventSink = std::function<void(const LoggingEvent&)>;
extern const Provider<HomeEventSink> homeEventSinkProvider;

// The notes search of the notes tab.
class HomeSearch : public Notifier<NotesSearchState> {
 public:
  NotesSearchState build() override;
  NotesSearchController& controller() { return *controller_; }

 private:
  std::unique_ptr<NotesSearchController> controller_;
};
extern const NotifierProvider<HomeSearch> notesSearchControllerProvider;

// ---- uploads ----
// The app's uploads in progress, keyed by note id (bound at the root to the upload pipeline's
// progress; none in a container without one).
extern const Provider<std::shared_ptr<UploadProgressNotifier>> homeUploadProgressSourceProvider;
struct HomeUploadProgressState {
  std::shared_ptr<const UploadProgressMap> entries;
  std::uint64_t revision = 0;
  bool operator==(const HomeUploadProgressState& o) const { return revision == o.revision; }
  // The note's upload entry, or none.
  std::optional<UploadProgress> entry(const std::string& noteId) const;
};
class HomeUploadProgress : public Notifier<HomeUploadProgressState> {
 public:
  HomeUploadProgressState build() override;

 private:
  std::uint64_t revision_ = 0;
};
extern const NotifierProvider<HomeUploadProgress> homeUploadProgressProvider;

// ---- folders ----
// The user's folders (alive while the app runs); refresh() reads them again.
struct HomeFoldersState {
  Folders::State value;
  std::uint64_t revision = 0;
  bool operator==(const HomeFoldersState& o) const { return revision == o.revision; }
};
class HomeFolders : public Notifier<HomeFoldersState> {
 public:
  ~HomeFolders() override;
  HomeFoldersState build() override;
  // Null until built with a repository.
  Folders* folders() { return holder_.get(); }
  void refresh();

 private:
  std::unique_ptr<Folders> holder_;
  std::uint64_t revision_ = 0;
  bool building_ = false;
};
extern const NotifierProvider<HomeFolders> foldersProvider;

// The folders pinned on this device, in the folder list's order.
struct PinnedFoldersState {
  std::vector<Folder> folders;
  std::uint64_t revision = 0;
  bool operator==(const PinnedFoldersState& o) const { return revision == o.revision; }
  bool isFolderPinned(const std::string& folderId) const;
};
class HomePinnedFolders : public Notifier<PinnedFoldersState> {
 public:
  PinnedFoldersState build() override;
  Future<void> togglePinFolder(const Folder& folder);

 private:
  std::uint64_t revision_ = 0;
};
extern const NotifierProvider<HomePinnedFolders> pinnedFoldersProvider;

// The note counts of the folders sheet; absent while counting or when a count failed.
struct FolderCountsView {
  std::optional<FolderNoteCountsState> counts;
  std::uint64_t revision = 0;
  bool operator==(const FolderCountsView& o) const { return revision == o.revision; }
};
class HomeFolderNoteCounts : public Notifier<FolderCountsView> {
 public:
  FolderCountsView build() override;

 private:
  std::uint64_t revision_ = 0;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};
extern const NotifierProvider<HomeFolderNoteCounts> folderNoteCountsProvider;

// The notes of the folder the list shows, in the folder's manual order (no holder without a
// single-folder filter).
struct HomeFolderNotesState {
  std::optional<std::string> folderId;
  ManualFolderNotes::State value;
  std::uint64_t revision = 0;
  bool operator==(const HomeFolderNotesState& o) const { return revision == o.revision; }
};
class HomeManualFolderNotes : public Notifier<HomeFolderNotesState> {
 public:
  ~HomeManualFolderNotes() override;
  HomeFolderNotesState build() override;

 private:
  std::unique_ptr<ManualFolderNotes> holder_;
  std::uint64_t revision_ = 0;
  bool building_ = false;
};
extern const NotifierProvider<HomeManualFolderNotes> manualFolderNotesProvider;

// The notes with a completed to-do list, for the to-do tab.
struct HomeTodoNotesState {
  TypedPaginatedTodoNotes::State value;
  std::uint64_t revision = 0;
  bool operator==(const HomeTodoNotesState& o) const { return revision == o.revision; }
};
class HomeTodoNotes : public Notifier<HomeTodoNotesState> {
 public:
  ~HomeTodoNotes() override;
  HomeTodoNotesState build() override;
  Future<void> loadMore();
  void replaceNote(const Note& note);

 private:
  std::unique_ptr<TypedPaginatedTodoNotes> holder_;
  std::uint64_t revision_ = 0;
  bool building_ = false;
};
extern const NotifierProvider<HomeTodoNotes> typedPaginatedTodoNotesProvider;

// The folders sheet: in browse mode it chooses what the notes list shows; in move mode it is the
// folder picker of a note, and the caller decides what a choice does.
struct FoldersSheetOptions {
  FoldersSheetMode mode = FoldersSheetMode::browse;
  std::optional<std::string> currentFolderId;
  std::function<void(const Folder&)> onFolderSelected;
  std::function<void()> onMoveToRoot;
};
Future<void> showFoldersSheet(std::shared_ptr<HomePort> port, ProviderContainer& container, FoldersSheetOptions options);

// Files a note into a folder, or takes it out of its folder, through the folders sheet in move
// mode. `currentFolderId` null: the note's folder as the live note holds it.
Future<void> showMoveToFolderSheet(std::shared_ptr<HomePort> port, ProviderContainer& container,
                                   std::optional<std::string> currentFolderId, std::string noteId, std::string source,
                                   const AppLocalizations& l10n);

// The folder options: rename, pin or unpin, delete.
void showFolderOptions(std::shared_ptr<HomePort> port, ProviderContainer& container, const Folder& folder,
                       const AppLocalizations& l10n);

// The note's options menu of a card, with the home list's optimistic edits and folders.
// The menu opens under `anchor`, the box of its button, when known.
void showNoteOptions(std::shared_ptr<HomePort> port, ui::BuildContext& context, const Note& note, const AppLocalizations& l10n,
                     std::optional<ui::ScreenRect> anchor = std::nullopt);
// What a note card's menu acts through: the home list's optimistic edits, its folders, the owners
// of shared notes.
NoteOptionsHooks noteCardOptionsHooks(std::shared_ptr<HomePort> port, ProviderContainer& container,
                                      const AppLocalizations& l10n);

// The sort and filter sheet of the notes search.
void showNotesFilterSheet(std::shared_ptr<HomePort> port, ProviderContainer& container, const AppLocalizations& l10n);

// The to-do tab: the open items of every note with a to-do list.
class TodoView : public ui::ConsumerWidget {
 public:
  explicit TodoView(ui::Key key = {}) : ConsumerWidget(std::move(key)) {}
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
};

// The first-use state is due for the loaded notes (false while loading or failed).
bool shouldShowFirstUse(ui::WidgetRef& ref);

// ---- screens ----
// The page of the home route.
class HomePage : public ui::StatefulWidget {
 public:
  explicit HomePage(std::shared_ptr<HomePort> port, ui::Key key = {}) : StatefulWidget(std::move(key)), port(std::move(port)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<HomePort> port;
};

// The home screen's colours follow the brightness of the theme above `context` (light or dark)
// for what is built after this call, and `context` is rebuilt when that brightness changes. Each
// page and sheet of the home screen calls it first in its build.
void followHomeBrightness(ui::BuildContext& context);

// The port of the home page above `context`.
HomePort& homePort(ui::BuildContext& context);

class NotesView : public ui::ConsumerWidget {
 public:
  explicit NotesView(std::shared_ptr<std::function<void()>> scrollToTop = {}, ui::Key key = {})
      : ConsumerWidget(std::move(key)), scrollToTop(std::move(scrollToTop)) {}
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
  std::shared_ptr<std::function<void()>> scrollToTop;
};

// The bar above the notes list: the "All" chip and the search field.
class NotesTopBar : public ui::StatefulWidget {
 public:
  explicit NotesTopBar(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

// The results of an active search.
class SearchResultsView : public ui::ConsumerWidget {
 public:
  explicit SearchResultsView(ui::Key key = {}) : ConsumerWidget(std::move(key)) {}
  ui::WidgetPtr build(ui::BuildContext& context, ui::WidgetRef& ref) const override;
};

// A note's row. A card that sees its note finish processing glows for 4 s, logs the completion
// and, unless the note's page is shown, offers the note in a toast.
class NoteCard : public ui::StatefulWidget {
 public:
  explicit NoteCard(Note note, ui::Key key = {}, bool slidOpen = false)
      : StatefulWidget(std::move(key)), note(std::move(note)), slidOpen(slidOpen) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Note note;
  // True while a swipe panel beside the card shows (its trailing corners are then square).
  bool slidOpen = false;
};

// A note card with its Delete swipe action.
class SlidableNoteCard : public ui::StatefulWidget {
 public:
  explicit SlidableNoteCard(Note note, ui::Key key = {}) : StatefulWidget(std::move(key)), note(std::move(note)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Note note;
};

// Around a list of swipeable note cards: the list tells it when the user scrolls it, and every
// card below closes its open swipe panel.
class NoteSwipeCloseScope : public tess::ui::InheritedWidget {
 public:
  NoteSwipeCloseScope(std::shared_ptr<tess::ui::ChangeNotifier> scrolled, tess::ui::WidgetPtr child)
      : InheritedWidget(std::move(child)), scrolled(std::move(scrolled)) {}
  bool updateShouldNotify(const InheritedWidget& old) const override {
    return static_cast<const NoteSwipeCloseScope&>(old).scrolled != scrolled;
  }
  // The nearest scope's signal (none outside a scope), depended upon.
  static std::shared_ptr<tess::ui::ChangeNotifier> of(tess::ui::BuildContext& context) {
    const auto* scope = context.dependOnInheritedWidgetOfExactType<NoteSwipeCloseScope>();
    return scope ? scope->scrolled : nullptr;
  }
  std::shared_ptr<tess::ui::ChangeNotifier> scrolled;
};

// "summary:completed,transcript:completed": the note's outputs with their states.
std::string noteOutputsSummary(const Note& note);

class HomeEmptyState : public ui::StatefulWidget {
 public:
  explicit HomeEmptyState(std::vector<Note> sampleNotes, ui::Key key = {})
      : StatefulWidget(std::move(key)), sampleNotes(std::move(sampleNotes)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::vector<Note> sampleNotes;
};

// The notes deleted within the last 30 days, for the recently deleted page.
struct RecentlyDeletedView {
  RecentlyDeletedNotes::State value;
  std::uint64_t revision = 0;
  bool operator==(const RecentlyDeletedView& o) const { return revision == o.revision; }
};
class HomeRecentlyDeleted : public Notifier<RecentlyDeletedView> {
 public:
  ~HomeRecentlyDeleted() override;
  RecentlyDeletedView build() override;
  Future<void> loadMore();

 private:
  std::unique_ptr<RecentlyDeletedNotes> holder_;
  std::uint64_t revision_ = 0;
  bool building_ = false;
};
extern const NotifierProvider<HomeRecentlyDeleted> recentlyDeletedNotesProvider;

// "Just deleted", "Deleted 3 minutes ago", ... from the deletion time and now.
std::string recentlyDeletedRelativeTime(const AppLocalizations& l10n, DateTime archivedAt, DateTime now);

// The page of the recently deleted notes: restore, delete for good, empty the list.
class RecentlyDeletedPage : public ui::StatefulWidget {
 public:
  explicit RecentlyDeletedPage(std::shared_ptr<HomePort> port, ui::Key key = {})
      : StatefulWidget(std::move(key)), port(std::move(port)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::shared_ptr<HomePort> port;
};

class StartRecordingButton : public ui::StatefulWidget {
 public:
  explicit StartRecordingButton(ui::Key key = {}) : StatefulWidget(std::move(key)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
};

}  // namespace tess::app

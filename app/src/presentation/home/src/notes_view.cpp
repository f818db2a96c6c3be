/*
 * Builds the notes tab of the home page and the cards its lists show. NotesView::build watches the
 * providers and picks one body: search results, the shared list, a first-use state, a folder in
 * manual order, the list by date, an error view or a spinner. Bodies under the top bar pass
 * through a frame that sits between the home page's scroll-to-top slot and the list's own. The
 * widgets reach logging, haptics, sign-out and opening of notes through the HomePort found in the
 * context. Several states whose work ends later share an alive flag with their callbacks, cleared
 * in dispose and tested before the state is touched.
 */
#include <map>
#include <type_traits>
#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/folder_events.hpp>
#include <tess/app/core/logging/events/home_empty_state_events.hpp>
#include <tess/app/core/logging/events/note_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/animation.hpp>
#include <tess/toolkit/directionality.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/reorderable.hpp>
#include <tess/toolkit/scroll.hpp>

#include "home_support.hpp"
#include "tess/app/features/calendar/views/calendar_sheets.hpp"
#include "tess/app/application/splash_to_home_timing.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/features/notifications/notification_permission_notifier.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/feature_intro/second_note_funnel.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/features/notes/outputs/processing_progress.hpp"
#include "tess/app/presentation/home/first_use.hpp"
#include "tess/app/features/notes/providers/shared_notes.hpp"
#include "tess/app/presentation/home/home_page.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/features/notes/outputs/note_trackers.hpp"
#include "tess/app/shared/widgets/animated_overlay_toast.hpp"
#include "tess/app/shared/widgets/question_dialogs.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/runtime/dev_log.hpp"

#include <set>

namespace tess::app {

using namespace tess::ui;

// The reference points either at the localizations in the tree or at an English set made on first
// use and kept for the life of the process, so it is never empty. Callbacks that run later look
// the texts up again or carry copied strings instead of holding this reference.
const AppLocalizations& homeL10n(BuildContext& context) {
  if (const auto* l = Localizations::of<AppLocalizations>(context)) return *l;
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(LocaleTag("en"));
  return *english;
}

namespace {
// The dark variant: the design system's dark roles.
HomePalette darkHomePalette() {
  // Starts from the default-constructed palette, the same one homePalette uses as its light
  // variant. A role not assigned here therefore keeps its light colour in dark mode, so a new role
  // needs its dark value in this list.
  HomePalette p;
  p.surface = Color(0xFF111114);
  p.surfaceMuted = Color(0xFF24242B);
  p.textPrimary = Color(0xFFF9F9FA);
  p.textSecondary = Color(0xFFE7E7E7);
  p.textTertiary = Color(0xFFCECECF);
  p.accent = Color(0xFF6666FF);
  p.accentMuted = Color(0xFF291A98);
  p.onAccent = Color(0xFFFDFDFF);
  p.border = Color(0xFF37373E);
  p.error = Color(0xFFFBA6A6);
  p.warning = Color(0xFFE1AB11);
  p.lightError = Color(0xFF7E1E1E);
  p.lightWarning = Color(0xFF804B13);
  return p;
}
}  // namespace

// Both palettes are built once and live as long as the process, so the reference stays valid. It
// is the choice that can go stale: the brightness is looked up at the time of the call, so each
// build asks again rather than keeping the reference in a field.
const HomePalette& homePalette() {
  static const HomePalette light;
  static const HomePalette dark = darkHomePalette();
  return page_palette::isDark() ? dark : light;
}

void followHomeBrightness(BuildContext& context) { page_palette::followPageBrightness(context); }

namespace {

// Shared by the empty states of the four filters. The key goes on the inner column, so a lookup by
// key finds the message itself and not the centring around it, and tells one filter's message from
// another's.
WidgetPtr centredMessage(const std::string& picture, const std::string& title, const std::string& text, Key key) {
  const auto& p = homePalette();
  return Center(Padding(
      EdgeInsets::all(24),
      Column({.key = std::move(key),
              .mainAxisSize = MainAxisSize::min,
              .spacing = 8,
              .children = {SvgPicture::asset(picture, {.width = 138, .height = 112}),
                           Text(title, {.style = TextStyle{.fontSize = 20, .fontWeight = FontWeight::w700, .color = p.textPrimary},
                                        .textAlign = TextAlign::center}),
                           Text(text, {.style = TextStyle{.fontSize = 15, .color = p.textSecondary},
                                       .textAlign = TextAlign::center})}})));
}

// ---- the error view ----
class NotesErrorView : public StatefulWidget {
 public:
  NotesErrorView(std::exception_ptr error, std::function<void()> retry, bool anonymous)
      : error(std::move(error)), retry(std::move(retry)), anonymous(anonymous) {}
  std::unique_ptr<StateBase> createState() const override;
  std::exception_ptr error;
  // What a retry does is left to the owner: NotesView passes a retry of the paged notes for the
  // main list and an invalidation of the shared notes for the shared list.
  std::function<void()> retry;
  // An anonymous user gets neither the sign-out link nor the banner after a failed token refresh.
  bool anonymous;
};

// Two retry paths meet here. An error other than a refused permission goes straight to the owner's
// callback; a refused permission first refreshes the id token, and the callback runs if that
// refresh succeeds.
class NotesErrorViewState : public State<NotesErrorView> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    // The tap handlers keep this pointer and look up the port when tapped, so they use the port
    // that is in the tree then and not the one present at build time.
    BuildContext* ctx = &context;
    WidgetList column{
        SvgPicture::asset("assets/icons/phosphor/fill/warning-circle.svg", {.width = 64, .height = 64, .color = p.error}),
        Text(l.note_somethingWentWrong(), {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w600,
                                                              .color = p.textPrimary}}),
        GestureDetector({.key = ValueKey("notes-retry"),
                         .onTap = [this, ctx] { handleRetry(*ctx); },
                         .child = Container({.padding = EdgeInsets::symmetric(20, 10),
                                             .decoration = BoxDecoration{.border = Border::all(1, p.border),
                                                                         .borderRadius = BorderRadius::circular(20)},
                                             .child = retrying_ ? WidgetPtr(SizedBox({.width = 18, .height = 18,
                                                                                      .child = CircularProgressIndicator()}))
                                                                : WidgetPtr(Text(l.action_retry()))})}),
    };
    // An account whose access was refused may sign out and in again.
    if (isPermissionDenied(widget().error) && !widget().anonymous) {
      column.push_back(GestureDetector({.key = ValueKey("notes-sign-out"),
                                        .onTap = [this, ctx] { handleSignOut(*ctx); },
                                        .child = Text(l.settings_sign_out(),
                                                      {.style = TextStyle{.fontSize = 15, .fontWeight = FontWeight::w600,
                                                                          .color = p.accent}})}));
    }
    return SingleChildScrollView(
        {.physics = ScrollPhysics::always},
        Padding(EdgeInsets::symmetric(24, 48),
                Center(Column({.mainAxisSize = MainAxisSize::min, .spacing = 16, .children = column}))));
  }

 private:
  void handleRetry(BuildContext& context) {
    // Taps during a token refresh are dropped, so this view has at most one refresh on its way.
    if (retrying_) return;
    // A new token has no bearing on other errors, so the owner's callback runs at once. The
    // spinner belongs to the token refresh and stays off on this path.
    if (!isPermissionDenied(widget().error)) {
      widget().retry();
      return;
    }
    setState([this] { retrying_ = true; });
    const auto* scope = context.getInheritedWidgetOfExactType<HomePortScope>();
    if (!scope || !scope->port) return;
    // The callback shares ownership of the port, so the port outlives this view if the answer
    // comes late. The banner's text is copied below for the same reason: the context may be gone
    // when the refresh answers.
    std::shared_ptr<HomePort> port = scope->port;
    auto alive = alive_;
    std::string failedText = homeL10n(context).note_sessionRefreshFailed();
    port->refreshIdToken()
        .then([this, alive, failedText, port](bool ok) {
          // Logged before the alive test, so the result of the refresh is counted even when the
          // user has left the error view in the meantime.
          port->logEvent(NoteEvents::homeNotesTokenRefresh(ok));
          // The callback holds a bare this, which is valid only while the flag says so. The flag
          // itself is shared and can be read after the state has been destroyed; everything below
          // this line touches the state.
          if (!*alive) return;
          setState([this] { retrying_ = false; });
          if (ok) {
            widget().retry();
          } else if (!widget().anonymous) {
            port->showBanner(false, failedText);
          }
        })
        .ignore();
  }
  void handleSignOut(BuildContext& context) {
    const auto* scope = context.getInheritedWidgetOfExactType<HomePortScope>();
    if (!scope || !scope->port) return;
    // The confirm action captures the shared port and not the context, so signing out does not
    // depend on this view still being in the tree when the dialog is answered.
    std::shared_ptr<HomePort> port = scope->port;
    const auto& l = homeL10n(context);
    SignOutDialog::show(context, {.title = l.settings_sign_out(),
                                  .subtitle = l.settings_sign_out_dialog_subtitle(),
                                  .items = {l.settings_sign_out_data_recordings(), l.settings_sign_out_data_sessions(),
                                            l.settings_sign_out_data_pending()},
                                  .reassurance = l.settings_sign_out_reassurance(),
                                  .confirmText = l.settings_sign_out(),
                                  .cancelText = l.noteOptions_cancel(),
                                  .onConfirm = [port] { return port->signOut(); }})
        .ignore();
  }
  void dispose() override { *alive_ = false; }
  bool retrying_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> NotesErrorView::createState() const { return std::make_unique<NotesErrorViewState>(); }

// The cards of the recordings saved while offline (null without a home page above, or without
// any such cards in this app).
WidgetPtr waitingRecordingsOf(BuildContext& context) {
  const auto* scope = context.getInheritedWidgetOfExactType<HomePortScope>();
  return scope && scope->port ? scope->port->waitingRecordings() : nullptr;
}

// ---- the list ----
class NotesListView : public StatefulWidget {
 public:
  NotesListView(std::shared_ptr<std::function<void()>> scrollToTop, Key key)
      : StatefulWidget(std::move(key)), scrollToTop(std::move(scrollToTop)) {}
  std::unique_ptr<StateBase> createState() const override;
  // A slot shared with the widget above: the list writes its own scroll action into it and the
  // owner calls whatever is there. It may be null, and the function inside may be empty, so both
  // are tested before use.
  std::shared_ptr<std::function<void()>> scrollToTop;
};

// Lays out the list by date for the all, favourites, folder and shared filters. It rebuilds the
// whole item list on each build, in screen order: meetings, waiting recordings, the empty message,
// the second-note invitation, the dated sections and a loading spinner at the end.
class NotesListViewState : public ConsumerState<NotesListView> {
 public:
  void initState() override {
    if (widget().scrollToTop) {
      *widget().scrollToTop = [this] {
        // The slot can be called before the list view is attached to the controller, or while it
        // is detached; without a client there is nothing to animate.
        if (scroll_.hasClients()) scroll_.animateTo(0, 300);
      };
    }
  }
  void dispose() override {
    // The action in the slot captures a bare this with no alive flag, so it has to be emptied
    // before the state goes. The top bar frame tests the slot for an empty function before it
    // calls it.
    if (widget().scrollToTop) *widget().scrollToTop = nullptr;
    ConsumerState<NotesListView>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const HomeNotesFilter filter = ref().watch(notesFilterControllerProvider);
    const bool sharedOnly = filter.type == NotesFilterType::shared;
    // The shared list has no pages: its notes come from the shared notes alone.
    std::optional<HomeNotesState> notes;
    // Left unset under the shared filter, which is why the later uses test notes before reading
    // it.
    if (!sharedOnly) notes = ref().watch(typedPaginatedNotesProvider);
    const auto& sharedValue = ref().watch(sharedNotesProvider);
    // Stands in while the shared notes are loading or have failed, so the user's own notes do not
    // wait for them. It must be declared outside the choice below, because shared is a reference
    // that may bind to it.
    const std::vector<Note> noShared;
    const std::vector<Note>& shared = sharedValue.hasValue() ? *sharedValue.valueOrNull() : noShared;
    std::vector<Note> listed;
    if (sharedOnly) {
      listed = shared;
    } else {
      // Reads the data without a test. This rests on NotesView, which under a filter other than
      // shared builds this list only when the paged state holds data.
      listed = notes->value.data->notes;
      // All notes: the notes shared with the user join the user's own.
      if (filter.type == NotesFilterType::all) {
        // A note found in both lists is shown once, as the user's own copy. With own notes a and b
        // and shared notes b and c, the result is a, b, c; the buckets below then sort out where c
        // belongs by date.
        std::set<std::string> ids;
        for (const Note& n : listed) ids.insert(n.id);
        for (const Note& n : shared)
          if (!ids.count(n.id)) listed.push_back(n);
      }
    }
    const bool isLoading = notes && notes->value.data->isLoading;
    const HomeNoteBuckets buckets = bucketNotes(std::move(listed), DateTime::now());

    WidgetList items;
    // The user's meeting bots, above the notes of the unfiltered list.
    if (filter.type == NotesFilterType::all) items.push_back(Padding(EdgeInsets::fromLTRB(20, 4, 20, 0), OngoingMeetingsSection(ValueKey("ongoing-meetings-section"))));
    // The recordings saved while offline, until they become notes.
    if (filter.type == NotesFilterType::all) {
      if (auto waiting = waitingRecordingsOf(context)) items.push_back(waiting);
    }
    // Decided on the notes alone, so the message can stand below the meetings section and the
    // waiting recordings of the unfiltered list.
    if (buckets.empty()) {
      WidgetPtr empty;
      switch (filter.type) {
        case NotesFilterType::all:
          empty = centredMessage("assets/svg_icons/empty-notes.svg", l.emptyNotes_welcome(), l.emptyNotes_tapToStart(),
                                 ValueKey("notes-empty-all"));
          break;
        case NotesFilterType::favorites:
          empty = centredMessage("assets/icons/phosphor/fill/star.svg", l.favorites_empty_title(),
                                 l.favorites_empty_description(), ValueKey("notes-empty-favorites"));
          break;
        case NotesFilterType::folder:
          if (filter.folderId)
            empty = centredMessage("assets/icons/phosphor/regular/folder.svg", l.folder_emptyTitle(),
                                   l.folder_emptySubtitle(), ValueKey("notes-empty-folder"));
          break;
        case NotesFilterType::shared:
          empty = centredMessage("assets/icons/phosphor/regular/users.svg", l.shared_empty_title(),
                                 l.shared_empty_description(), ValueKey("notes-empty-shared"));
          break;
      }
      // Stays null for a folder filter that has no folder id; in that case no message is added.
      if (empty) items.push_back(empty);
    }
    // The invitation to a second note, above the notes of the unfiltered list.
    if (filter.type == NotesFilterType::all && notes && notes->value.data) {
      const auto& loaded = *notes->value.data;
      // The variant depends on the user's own loaded notes, without the shared ones joined above,
      // and on whether all pages have been read. When no variant comes back the card is left out.
      if (auto variant = secondNoteCardVariantFor(watchFlag(ref(), AppFlags::secondNoteFunnelStore), !loaded.hasMore, loaded.notes)) {
        auto port = homePortPtr(context);
        // The opener below runs later, from another page, so it keeps the container and the port
        // rather than this list's context.
        ProviderContainer* container = &ProviderScope::containerOf(context);
        items.push_back(Padding(EdgeInsets::fromLTRB(20, 4, 20, 12), SecondNoteCard(*variant, [port, container] {
                                  // The opener is stored before the route is pushed, so the new
                                  // page can find it as soon as it is built.
                                  container->read(secondNoteNewNoteOpenerProvider.notifier()).set([port, container] {
                                    if (port) showNewSummarySheet(port, *container);
                                  });
                                  container->read(rootNavigationProvider)->pushNamed("second-note-funnel", {}, {});
                                })));
      }
    }
    // The order here is the order on screen. The entries point into buckets, which must outlive
    // the loop below; empty sections are skipped there, header included.
    const std::pair<const std::vector<Note>*, std::string> sections[] = {
        {&buckets.today, l.note_today()},         {&buckets.thisWeek, l.note_this_week()},
        {&buckets.pastWeek, l.note_past_week()},  {&buckets.thisMonth, l.note_this_month()},
        {&buckets.older, l.note_older()}};
    // Marks the first section that is actually shown, not the first in the table. With no notes
    // for today and some for this week, this week's header gets the small top gap of 4 and the
    // headers after it get 16.
    bool first = true;
    for (const auto& [list, header] : sections) {
      if (list->empty()) continue;
      items.push_back(Padding(EdgeInsets::fromLTRB(20, first ? 4 : 16, 20, 12),
                              Text(header, {.key = ValueKey("section-" + header),
                                            .style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600,
                                                               .color = p.textSecondary}})));
      first = false;
      for (const Note& n : *list)
        items.push_back(Padding(EdgeInsets::fromLTRB(20, 0, 20, 12), SlidableNoteCard(n, ValueKey("slidable-" + n.id))));
    }
    if (isLoading) items.push_back(Padding(EdgeInsets::all(20), Center(CircularProgressIndicator())));

    // The scope hands the notifier to the cards below, and a scroll begun by the user fires it so
    // that open swipe panels close. The handler captures the shared notifier and not this, so it
    // does not depend on the state.
    return NoteSwipeCloseScope(swipes_, ListView({.key = ValueKey("notes-list"),
                                                  .controller = &scroll_,
                                                  .physics = ScrollPhysics::always,
                                                  .onScroll = [this](const ScrollPosition& pos) { onScroll(pos); },
                                                  .onUserScrollStart = [swipes = swipes_] { swipes->notifyListeners(); }},
                                                 items));
  }

 private:
  // Runs on scroll events, outside a build, so it reads the providers instead of watching them.
  // The shared list has no further pages, and its scrolling is not logged either.
  void onScroll(const ScrollPosition& pos) {
    if (ref().read(notesFilterControllerProvider).type == NotesFilterType::shared) return;
    // The decision compares the position with the offset last logged. That offset moves only when
    // an event is sent, so a series of small scrolls is measured from the same point.
    const ScrollDecision d = notesScrollDecision(pos.pixels, pos.maxScrollExtent, lastLogged_);
    if (d.loadMore) ref().read(typedPaginatedNotesProvider.notifier()).loadMore().ignore();
    if (d.logScroll) {
      homePort(context()).logEvent(NoteEvents::noteListScroll(pos.pixels, pos.maxScrollExtent));
      lastLogged_ = pos.pixels;
    }
  }
  ScrollController scroll_;
  double lastLogged_ = 0;
  std::shared_ptr<ChangeNotifier> swipes_ = std::make_shared<ChangeNotifier>();
};

std::unique_ptr<StateBase> NotesListView::createState() const { return std::make_unique<NotesListViewState>(); }

// ---- a folder in manual order ----
class ReorderableFolderList : public StatefulWidget {
 public:
  ReorderableFolderList(std::string folderId, std::vector<Note> notes, Key key)
      : StatefulWidget(std::move(key)), folderId(std::move(folderId)), notes(std::move(notes)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::string folderId;
  std::vector<Note> notes;
};

// Two lists give the same string when they hold the same ids in the same order; titles and other
// fields do not count. Notes a and b give "a,b,", and b and a give "b,a,".
std::string idSequence(const std::vector<Note>& notes) {
  std::string out;
  for (const Note& n : notes) out += n.id + ",";
  return out;
}

// Keeps two things apart: shown_, the order on screen, and inputKey_, the order of the input last
// taken over. A drag changes the first and not the second. With input A, B, C and a drag to B, A,
// C, a rebuild with the old input still matches inputKey_ and keeps the drag; when the input
// arrives as B, A, C it differs and is taken over.
class ReorderableFolderListState : public ConsumerState<ReorderableFolderList> {
 public:
  void initState() override { adopt(); }
  void didUpdate(const ReorderableFolderList&) override {
    // A change of the input's sequence (a change elsewhere, a new note, a reverted save) shows at
    // once; a drag keeps its own order until the saved order comes back.
    if (idSequence(widget().notes) != inputKey_) {
      adopt();
      return;
    }
    // The same notes in the same order: each card still takes its note as it is now (a finished
    // upload, a new title), in the order shown.
    std::map<std::string, const Note*> current;
    // The pointers lead into the widget's current notes and are used within this call only. Each
    // shown note is overwritten in place, so its position in shown_ is untouched.
    for (const Note& n : widget().notes) current[n.id] = &n;
    for (Note& n : shown_) {
      if (auto it = current.find(n.id); it != current.end()) n = *it->second;
    }
  }
  WidgetPtr buildWithRef(BuildContext&) override {
    // A long press on a card lifts it and the same finger's drag moves it; near the list's top or
    // bottom edge the list scrolls along. The card keeps the width it has in the other lists.
    WidgetList items;
    // ReorderableCardScope tells the card below it to leave out its long-press menu and to hand
    // its gestures to the reorderable item instead. The outer key carries the note's id, so an
    // item keeps its identity when the order changes.
    for (const Note& n : shown_)
      items.push_back(KeyedSubtree(Padding(EdgeInsets::fromLTRB(16, 0, 16, 12),
                                           ReorderableCardScope(SlidableNoteCard(n, ValueKey("slidable-" + n.id)))),
                                   ValueKey("order-" + n.id)));
    // A scroll of the list by the user closes an open swipe panel, as in the other lists.
    return NoteSwipeCloseScope(swipes_, ReorderableListView({.key = ValueKey("folder-manual-list"),
                                                             .onReorder = [this](int from, int to) { drop(from, to); },
                                                             .padding = EdgeInsets::fromLTRB(0, 12, 0, 0),
                                                             .children = std::move(items),
                                                             .onUserScrollStart = [swipes = swipes_] { swipes->notifyListeners(); }}));
  }

 private:
  // The two fields change together here; setting the notes without the key would make the next
  // didUpdate see a change that is not there, or miss one that is.
  void adopt() {
    shown_ = widget().notes;
    inputKey_ = idSequence(shown_);
  }
  // Takes the target as a gap in the list before the card is removed, shows the new order at once
  // and then asks for it to be saved. followSavedOrder settles the matter when the save has
  // answered.
  void drop(int from, int to) {
    if (from < 0 || from >= static_cast<int>(shown_.size())) return;
    // Removing the card shifts all later gaps down by one. In A, B, C, D a drop from 0 to 2 means
    // the gap between B and C: to becomes 1, the list without A is B, C, D, and inserting at 1
    // gives B, A, C, D.
    if (to > from) --to;
    // A drop past either end lands on the first or last place. The upper bound is at least 0,
    // because the test of from above has already ruled out an empty list.
    to = std::clamp(to, 0, static_cast<int>(shown_.size()) - 1);
    std::vector<Note> next = shown_;
    Note moved = next[from];
    next.erase(next.begin() + from);
    next.insert(next.begin() + to, moved);
    // The save takes the folder's whole sequence and not the single move. The ids are collected
    // before next is moved into shown_ below, after which next may no longer be read.
    std::vector<std::string> ids;
    for (const Note& n : next) ids.push_back(n.id);
    // Tells the log whether the folder had no order of its own until now. It has to be worked out
    // before the save below, which gives the folder one. It also stays true when the folders are
    // not loaded or this folder is not among them.
    bool first = true;
    if (const auto& folders = ref().read(foldersProvider).value.data)
      for (const Folder& f : *folders)
        if (f.id == widget().folderId && f.noteOrder && !f.noteOrder->empty()) first = false;
    setState([&] { shown_ = std::move(next); });
    HomePort& port = homePort(context());
    port.haptic(HomeHaptic::action);
    if (Folders* folders = ref().read(foldersProvider.notifier()).folders())
      folders->reorderFolderNotes(widget().folderId, ids).then([this, alive = alive_] { followSavedOrder(alive); }).ignore();
    port.logEvent(FolderEvents::folderNotesReordered(widget().folderId, static_cast<std::int64_t>(ids.size()), first));
  }
  // Once the save has answered, the list shows the folder's order: a refused order has been put
  // back in the folder by then, and may leave the input as it was before the drag (so that no
  // change of the input would bring it back).
  void followSavedOrder(const std::shared_ptr<bool>& alive) {
    // The save can answer after the list has gone, so the flag is tested before any member is
    // used. The check below tests it again, since it may run a frame later.
    if (!*alive || !mounted()) return;
    auto check = [this, alive] {
      // After an accepted save the input already equals the shown order and nothing happens. After
      // a refused one the input may still be A, B, C while B, A, C is shown; didUpdate sees no
      // change in that case, so the old order is taken back here.
      if (*alive && mounted() && idSequence(widget().notes) != idSequence(shown_)) setState([this] { adopt(); });
    };
    auto* binding = WidgetsBinding::maybeInstance();
    // Without a binding there is no frame to wait for, so the comparison is made at once.
    if (!binding) return check();
    // After the next frame, in which the notes tab takes the folder's order.
    binding->addPostFrameCallback([check](Duration) { check(); });
    // Changes nothing itself, but asks for a rebuild and so for the frame whose end the callback
    // above waits for.
    setState([] {});
  }
  void dispose() override {
    *alive_ = false;
    ConsumerState<ReorderableFolderList>::dispose();
  }
  // Shared with the callbacks of the save, which may outlive this state.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<Note> shown_;
  std::string inputKey_;
  std::shared_ptr<ChangeNotifier> swipes_ = std::make_shared<ChangeNotifier>();
};

std::unique_ptr<StateBase> ReorderableFolderList::createState() const { return std::make_unique<ReorderableFolderListState>(); }

// The notes top bar over the tab's list: the bar is the header of the list, scrolled away as the
// list scrolls. The home page's scroll-to-top brings the bar back and hands on to the list's own
// action (the list is given its slot for it).
class NotesTopBarFrame : public StatefulWidget {
 public:
  using Slot = std::shared_ptr<std::function<void()>>;
  using Body = std::function<WidgetPtr(const Slot&)>;
  NotesTopBarFrame(Slot scrollToTop, Body body, Key key)
      : StatefulWidget(std::move(key)), scrollToTop(std::move(scrollToTop)), body(std::move(body)) {}
  std::unique_ptr<StateBase> createState() const override;
  // The slot of the home page, filled by the state below. It is not the one the list gets: the
  // list fills a slot inside the state, which the action written here calls in turn.
  Slot scrollToTop;
  // Makes the content below the bar and runs on each build of the frame, so it has to be callable
  // more than once.
  Body body;
};

class NotesTopBarFrameState : public State<NotesTopBarFrame> {
 public:
  void initState() override {
    // A frame that went away leaves a slot that does nothing until the next one takes it.
    if (widget().scrollToTop)
      *widget().scrollToTop = [this, alive = alive_] {
        if (!*alive) return;
        // The header is told to open by a number that changes, not by a flag that someone would
        // have to put back. Each call raises it by one, so a second scroll-to-top opens the header
        // again.
        setState([this] { ++expandSerial_; });
        // Empty when the body has no scroll action of its own, as with a spinner, an error view or
        // the folder in manual order. The call then just brings the bar back.
        if (*inner_) (*inner_)();
      };
  }
  // The slot is not emptied here, because a new frame may have written its own action into it
  // already. Clearing the flag silences just the action that belongs to this frame.
  void dispose() override { *alive_ = false; }
  WidgetPtr build(BuildContext&) override {
    return Container({.clip = true,
                      .child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .children = {CollapsingHeader({.key = ValueKey("notes-top-bar-header"),
                                                                      .expandSerial = expandSerial_,
                                                                      .expandDurationMs = 300,
                                                                      .child = NotesTopBar(ValueKey("notes-top-bar"))}),
                                                    Expanded(widget().body(inner_))}})});
  }

 private:
  // Lives in the state so that it stays the same object over all rebuilds. The list fills the slot
  // once, in its initState, so a slot made anew in each build would stay empty while the list kept
  // writing to the old one.
  NotesTopBarFrame::Slot inner_ = std::make_shared<std::function<void()>>();
  int expandSerial_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> NotesTopBarFrame::createState() const { return std::make_unique<NotesTopBarFrameState>(); }

}  // namespace


// ---- the notes tab ----
WidgetPtr NotesView::build(BuildContext& context, WidgetRef& ref) const {
  // The branches below form a priority order: an active search first, then the shared filter, then
  // loaded notes, then an error, then the spinner. Because data is tested before the error, a
  // failed reload leaves the notes already loaded on screen.
  BuildContext* ctx = &context;
  ref.listen(typedPaginatedNotesProvider, [ctx](const HomeNotesState* prev, const HomeNotesState& next) {
    if (next.value.data) ProviderScope::containerOf(*ctx).read(splashToHomeTimingProvider.notifier()).markNotesLoaded();
    // Logs the step into a failure and not each state that has one. Loading followed by an error
    // is logged; an error followed by another error without data in between is not. A missing
    // previous state counts as no error.
    const bool wasError = prev && prev->value.error && !prev->value.data;
    if (next.value.error && !next.value.data && !wasError) {
      devLog("the notes list failed: " + notesLoadErrorText(next.value.error), "Home");
      homePort(*ctx).logEvent(NoteEvents::homeNotesLoadFailed(classifyNotesLoadError(next.value.error),
                                                              notesLoadErrorText(next.value.error)));
    }
  });
  const HomeNotesState& notes = ref.watch(typedPaginatedNotesProvider);
  const bool searchActive = ref.watch(notesSearchControllerProvider).isSearchActive();
  // The top bar scrolls away with the list below it; the list's scroll-to-top brings it back.
  auto withTopBar = [this](auto body) -> WidgetPtr {
    NotesTopBarFrame::Body make;
    if constexpr (std::is_invocable_v<decltype(body), std::shared_ptr<std::function<void()>>>) make = std::move(body);
    else make = [body](const std::shared_ptr<std::function<void()>>&) { return body; };
    return NotesTopBarFrame(scrollToTop, std::move(make), ValueKey("notes-top-bar-frame"));
  };
  auto pagedList = [](std::shared_ptr<std::function<void()>> slot) -> WidgetPtr {
    return NotesListView(std::move(slot), ValueKey("notes-list-view"));
  };
  if (searchActive) return withTopBar(WidgetPtr(SearchResultsView(ValueKey("search-results-view"))));
  // Choosing the shared list reads the shared notes again.
  ref.listen(notesFilterControllerProvider, [ctx](const HomeNotesFilter* prev, const HomeNotesFilter& next) {
    if (next.type == NotesFilterType::shared && (!prev || prev->type != NotesFilterType::shared))
      ProviderScope::containerOf(*ctx).invalidate(sharedNotesProvider);
  });
  if (ref.watch(notesFilterControllerProvider).type == NotesFilterType::shared) {
    const auto& shared = ref.watch(sharedNotesProvider);
    // The value is tested before the error, so shared notes that were read once stay on screen if
    // a later state carries both.
    if (shared.hasValue()) return withTopBar(pagedList);
    if (shared.hasError()) {
      return withTopBar(WidgetPtr(NotesErrorView(shared.error(), [ctx] { ProviderScope::containerOf(*ctx).invalidate(sharedNotesProvider); },
                                                 ref.watch(homeUserProvider).isAnonymous)));
    }
    return withTopBar(WidgetPtr(Center(CircularProgressIndicator({.key = ValueKey("notes-loading")}))));
  }
  if (notes.value.data) {
    // The listener above reports changes. Notes that were there before this view was first built
    // cause no change, so they are reported from here.
    ref.read(splashToHomeTimingProvider.notifier()).markNotesLoaded();
    // An active meeting bot brings the list back: its note is on the way.
    if (shouldShowFirstUse(ref) && !ref.watch(homeMeetingBotActiveProvider)) {
      // The first-use state is handed just the sample notes. Both returns of this branch leave out
      // the top bar, unlike the lists.
      std::vector<Note> samples;
      for (const Note& n : notes.value.data->notes)
        if (n.isSampleNote) samples.push_back(n);
      // A recording saved while offline is shown above the first-use state until it is a note.
      if (auto waiting = waitingRecordingsOf(context)) {
        return Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                       .children = {waiting, Expanded(HomeEmptyState(std::move(samples), ValueKey("home-empty")))}});
      }
      return HomeEmptyState(std::move(samples), ValueKey("home-empty"));
    }
    const HomeNotesFilter filter = ref.watch(notesFilterControllerProvider);
    if (filter.type == NotesFilterType::folder && filter.folderId && watchFlag(ref, AppFlags::isFolderManualOrderingEnabled)) {
      // A folder too large for its own order shows by date; it is counted once each time it grows past the cap.
      ref.listen(manualFolderNotesProvider, [ctx](const HomeFolderNotesState* prev, const HomeFolderNotesState& next) {
        const bool capped = next.folderId && next.value.data && next.value.data->capExceeded;
        // A state of another folder does not count as capped before. Going from a capped folder A
        // to a capped folder B therefore logs B, while a refresh of B that is still capped logs
        // nothing more.
        const bool wasCapped = prev && prev->folderId == next.folderId && prev->value.data && prev->value.data->capExceeded;
        if (capped && !wasCapped) homePort(*ctx).logEvent(FolderEvents::folderManualOrderCapExceeded(*next.folderId));
      });
      // The provider may still hold the folder chosen before, so its folder id is compared with
      // the filter's in each test below; without that the previous folder's notes could show under
      // the new one.
      const HomeFolderNotesState& manual = ref.watch(manualFolderNotesProvider);
      // While the folder's own order is still on its way, the list waits for it rather than
      // showing the notes by date first.
      if (manual.folderId == filter.folderId && !manual.value.data && !manual.value.error)
        return withTopBar(WidgetPtr(Center(CircularProgressIndicator({.key = ValueKey("notes-loading")}))));
      // When the order failed to load, is over the cap, is empty or belongs to another folder, the
      // code falls through to the list by date. The key holds the folder id, so another folder
      // gets a fresh state instead of inheriting the order shown for the last one.
      if (manual.folderId == filter.folderId && manual.value.data && !manual.value.data->capExceeded &&
          !manual.value.data->notes.empty())
        return withTopBar(WidgetPtr(ReorderableFolderList(*filter.folderId, manual.value.data->notes,
                                                          ValueKey("folder-list-" + *filter.folderId))));
    }
    return withTopBar(pagedList);
  }
  // The recordings saved while offline show while the list cannot be read (offline, say).
  auto withWaiting = [&context](WidgetPtr body) -> WidgetPtr {
    // Serves the error view and the spinner, which here stand without the top bar. The body is
    // wrapped in Expanded so that it takes the height left under the waiting recordings.
    auto waiting = waitingRecordingsOf(context);
    if (!waiting) return body;
    return Column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = {waiting, Expanded(std::move(body))}});
  };
  if (notes.value.error) {
    WidgetRef* r = &ref;
    return withWaiting(NotesErrorView(notes.value.error, [r] { r->read(typedPaginatedNotesProvider.notifier()).retry(); },
                                      ref.watch(homeUserProvider).isAnonymous));
  }
  return withWaiting(Center(CircularProgressIndicator({.key = ValueKey("notes-loading")})));
}

// ---- the card ----
namespace {
// Asks for the notifications permission from the card's link (the user's own action: the
// permission sheet may come again in this run).
void askForNotifications(BuildContext& context) {
  ProviderScope::containerOf(context)
      .read(notificationPermissionNotifierProvider.notifier())
      .requestNotificationPermissionFromUserAction()
      .ignore();
}
}  // namespace

// The tile's determinate ring: `share` of it filled over a track of a fifth of the colour, the
// whole percentage (no sign) in its middle.
static WidgetPtr noteTileRing(double share, Color color, Key numberKey) {
  // The number is rounded to the nearest whole, so a share of 0.456 reads 46 and 0.996 already
  // reads 100 while the ring itself is not quite closed. The share is expected to lie between 0
  // and 1; the processing ring clamps it before the call.
  return Stack({.alignment = Alignment::center(),
                .children = {SizedBox({.width = 28, .height = 28,
                                       .child = CircularProgressIndicator({.value = share,
                                                                           .color = color,
                                                                           .backgroundColor = color.withOpacity(0.2),
                                                                           .strokeWidth = 3})}),
                             Text(std::to_string(static_cast<int>(std::lround(share * 100))),
                                  {.key = std::move(numberKey),
                                   .style = TextStyle{.fontSize = 10, .fontWeight = FontWeight::w600, .color = color}})}});
}

// The card's processing progress while its note is processed: its own progress holder, fed with
// each snapshot of the note the card is given, counts down every second. As the time-left line it
// shows nothing without an estimate; as the tile's ring it fills up to the estimate's share with
// the whole percentage in its middle, and turns without a number while there is no estimate.
class ProcessingTimeLeft : public StatefulWidget {
 public:
  explicit ProcessingTimeLeft(Note note, Key key = {}, bool ring = false)
      : StatefulWidget(std::move(key)), note(std::move(note)), ring(ring) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
  // Chooses between the two forms. A processing card can hold one of each, under different keys,
  // and each then runs its own progress holder for the same note.
  bool ring = false;
};

class ProcessingTimeLeftState : public State<ProcessingTimeLeft> {
 public:
  void initState() override {
    // The holder gets three functions: the note as it is now, what to do on a change, and the
    // clock in microseconds. The note is read through widget(), so after an update the holder sees
    // the new snapshot and not the one from the start.
    progress_ = std::make_unique<ProcessingProgressNotifier>(
        [this]() -> std::optional<Note> { return widget().note; },
        [this](const ProcessingProgress&) {
          if (mounted()) setState();
        },
        [] { return DateTime::now().microsecondsSinceEpoch; });
    progress_->onNote(widget().note);
  }
  void didUpdate(const ProcessingTimeLeft& old) override {
    // A card is rebuilt for many reasons that leave its note alone. The comparison keeps those
    // from being fed to the holder as new snapshots.
    if (!(old.note == widget().note)) progress_->onNote(widget().note);
  }
  // The holder's functions capture this, so it is destroyed together with the state's life in the
  // tree and not left to the destructor.
  void dispose() override { progress_.reset(); }
  WidgetPtr build(BuildContext& context) override {
    const ProcessingProgress& p = progress_->value();
    if (widget().ring) return ring(p);
    // An estimate can be marked valid without a number of seconds or the other way round, so both
    // are tested before the value is read. An empty box takes the line's place.
    if (!p.hasValidEstimate || !p.estimatedSeconds) return SizedBox();
    const auto& l = homeL10n(context);
    auto left = ProcessingTimeEstimator::formatTimeRemaining(
        p.elapsed, *p.estimatedSeconds, [&l](std::int64_t m) { return l.time_minutes(m); },
        [&l](std::int64_t s) { return l.time_seconds(s); });
    if (!left) return SizedBox();
    return Padding(EdgeInsets::fromLTRB(0, 0, 0, 2),
                   Text(l.note_processing_time_remaining(*left),
                        {.key = ValueKey("note-processing-left-" + widget().note.id),
                         .style = TextStyle{.fontSize = 13, .color = homePalette().textSecondary},
                         .maxLines = 1}));
  }

 private:
  WidgetPtr ring(const ProcessingProgress& p) const {
    const auto& palette = homePalette();
    if (!p.hasValidEstimate)
      return SizedBox({.width = 28, .height = 28,
                       .child = CircularProgressIndicator({.key = ValueKey("note-processing-ring-" + widget().note.id),
                                                           .color = palette.accent, .strokeWidth = 3})});
    // Keeps an estimate that has been overrun from leaving the ring's range: a progress of 1.2
    // becomes 1.0 and shows as 100.
    const double share = std::clamp(p.progress, 0.0, 1.0);
    return noteTileRing(share, palette.accent, ValueKey("note-processing-percent-" + widget().note.id));
  }

  std::unique_ptr<ProcessingProgressNotifier> progress_;
};

std::unique_ptr<StateBase> ProcessingTimeLeft::createState() const { return std::make_unique<ProcessingTimeLeftState>(); }
// Draws one note and notices when its processing ends. noteCardView decides what the card is to
// show, and the build turns that into widgets; didUpdate compares the old note with the new one
// and starts the log entries, the toast and the glow.
class NoteCardState : public ConsumerState<NoteCard> {
 public:
  void didUpdate(const NoteCard& old) override {
    // Works from the two snapshots the card is given, so a note that was already finished when its
    // card was made sets nothing off.
    if (noteJustCompleted(old.note, widget().note)) completed();
  }
  void dispose() override {
    *alive_ = false;
    // Stops the glow's end from firing into a state that has gone; the alive flag covers the
    // post-frame toast, which cannot be cancelled here.
    glow_.cancel();
    ConsumerState<NoteCard>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
  WidgetRef& ref = this->ref();
  const Note& note = widget().note;
  const auto& l = homeL10n(context);
  const auto& p = homePalette();
  // Taken once for the whole build, so the card's view and its date label are worked out from the
  // same moment.
  const DateTime now = DateTime::now();
  const std::optional<UploadProgress> upload = ref.watch(homeUploadProgressProvider).entry(note.id);
  const bool uploadRunning = upload && upload->state == UploadState::running;
  const bool firstNoteError = isFirstNoteError(ref, note);
  // An upload entry that is not running is still passed on as an entry, so the view can tell a
  // stopped upload from none at all.
  const NoteCardView view = noteCardView(note, l, now, {.uploadRunning = uploadRunning, .uploadEntry = upload.has_value(),
                                                        .firstNoteError = firstNoteError});
  const bool progress = view.layout == NoteCardLayout::progress;
  BuildContext* ctx = &context;

  Color border = p.border;
  if (view.border == NoteCardTone::error) border = p.error;
  if (view.border == NoteCardTone::warning) border = p.warning;
  // The order of these tests sets the precedence: the last one that applies wins, so a glowing
  // card has the accent border even over an error or a warning.
  if (glowing_) border = p.accent;

  WidgetList text{Text(view.title, {.key = ValueKey("note-title-" + note.id),
                                    .style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = p.textPrimary},
                                    .maxLines = 2,
                                    .overflow = TextOverflow::ellipsis})};
  const TextStyle caption{.fontSize = 13, .color = p.textTertiary};
  switch (view.subtitle) {
    case NoteCardSubtitle::none:
      // Both are tested because the view can report uploading without an upload entry, and the
      // text below reads the entry.
      if (view.uploading && upload) {
        if (auto left = uploadTimeLeftText(l, *upload))
          text.push_back(Text(*left, {.key = ValueKey("note-upload-left-" + note.id),
                                      .style = TextStyle{.fontSize = 13, .color = p.textSecondary}, .maxLines = 1}));
      }
      break;
    case NoteCardSubtitle::processing: {
      text.push_back(ProcessingTimeLeft(note, ValueKey("note-processing-left-holder-" + note.id)));
      // Whether the user hears of the note once it is ready: notifications granted, or a link asking for them.
      const auto& permission = ref.watch(notificationPermissionNotifierProvider);
      // A permission state that is still loading or has failed counts as not granted, so the link
      // is shown until a granted answer is there.
      if (permission.hasValue() && *permission.valueOrNull()) {
        text.push_back(Text(l.note_processing_will_notify(), {.style = TextStyle{.fontSize = 13, .color = p.textSecondary},
                                                              .maxLines = 1}));
      } else {
        text.push_back(GestureDetector(
            {.key = ValueKey("note-notify-" + note.id),
             .onTap = [ctx] { askForNotifications(*ctx); },
             .child = Text(l.note_processing_enable_notifications(),
                           {.style = TextStyle{.fontSize = 13, .fontWeight = FontWeight::w600, .color = p.accent}, .maxLines = 1})}));
      }
      break;
    }
    case NoteCardSubtitle::retryNow:
      // The handler keeps its own copy of the note, because the reference used in this build
      // belongs to a widget that may be replaced before the tap.
      text.push_back(GestureDetector(
          {.key = ValueKey("note-retry-now-" + note.id),
           .onTap =
               [ctx, n = note] {
                 HomePort& port = homePort(*ctx);
                 port.haptic(HomeHaptic::tap);
                 port.retryUploadFromLocalFile(n);
               },
           .child = Text(l.noteUpload_retryNow(), {.style = TextStyle{.fontSize = 13, .color = p.warning}, .maxLines = 1})}));
      break;
    case NoteCardSubtitle::date:
    case NoteCardSubtitle::retryHint: {
      // A transient error takes the error colour. A processing error or a transcript that is too
      // short takes the warning colour, unless it is the user's first note, which keeps the accent
      // like a note without trouble.
      Color iconColor = view.transientError ? p.error
                        : (hasProcessingError(note) || isTranscriptTooShort(note)) ? (firstNoteError ? p.accent : p.warning)
                                                                                   : p.accent;
      std::string icon = noteKindIcon(note);
      if (icon == "assets/icons/phosphor/regular/microphone.svg") icon = "assets/icons/phosphor/fill/microphone.svg";
      // An empty tint means the picture keeps its own colours. With a transient error the picture
      // is not looked up at all, so the kind icon stays and carries the error colour.
      std::optional<Color> tint = iconColor;
      if (!view.transientError)
        if (auto picture = noteCardPicture(note)) {
          icon = picture->asset;
          if (!picture->tinted) tint.reset();
        }
      WidgetList meta{SvgPicture::asset(icon, {.key = ValueKey("note-kind-icon-" + note.id), .width = 14, .height = 14,
                                               .color = tint}),
                      Container({.decoration = BoxDecoration{.color = p.textTertiary, .shape = BoxShape::circle},
                                 .width = 3, .height = 3})};
      if (note.isFavorite)
        meta.push_back(SvgPicture::asset("assets/icons/phosphor/fill/heart.svg", {.width = 12, .height = 12, .color = p.accent}));
      const auto* meeting = note.input.as<NoteInput::MeetingRecording>();
      // Notes in error and those showing the retry hint are left out even when they are meetings,
      // so the calendar icon, the length and the attendee count go only with a date.
      const bool meetingLine = meeting && view.subtitle == NoteCardSubtitle::date && !isNoteError(note);
      // A meeting's date goes with a calendar icon.
      if (meetingLine)
        meta.push_back(SvgPicture::asset("assets/icons/phosphor/regular/calendar-blank.svg",
                                         {.key = ValueKey("note-meeting-date-icon-" + note.id), .width = 15, .height = 15,
                                          .color = p.textTertiary}));
      const std::string main =
          view.subtitle == NoteCardSubtitle::retryHint ? l.swipeRightToTryAgain() : noteDateLabel(note.createdAt, now, l);
      meta.push_back(Flexible(Text(main, {.key = ValueKey("note-meta-" + note.id), .style = caption, .maxLines = 1,
                                          .overflow = TextOverflow::ellipsis})));
      // A meeting's line goes on with its length and the number of its attendees.
      if (meetingLine) {
        // Adds an icon and its value as a pair to the meta line. It captures by reference and is
        // used within this block only.
        auto fact = [&](const char* icon, const std::string& value) {
          meta.push_back(SvgPicture::asset(icon, {.width = 15, .height = 15, .color = p.textTertiary}));
          meta.push_back(Text(value, {.style = caption, .maxLines = 1}));
        };
        if (meeting->duration)
          if (auto length = meetingDurationText(l, *meeting->duration)) fact("assets/icons/phosphor/regular/clock.svg", *length);
        if (meeting->attendees && !meeting->attendees->empty())
          fact("assets/icons/phosphor/regular/users.svg", std::to_string(meeting->attendees->size()));
      }
      const HomeUser user = ref.watch(homeUserProvider);
      if (isReadOnlyFor(note, user.uid))
        meta.push_back(Container({.padding = EdgeInsets::symmetric(6, 2),
                                  .decoration = BoxDecoration{.color = p.surfaceMuted, .borderRadius = BorderRadius::circular(8)},
                                  .child = Text(l.note_shared(), {.style = TextStyle{.fontSize = 12, .color = p.accent}})}));
      // A null chip means nothing to show; Flexible lets a long folder name shrink within the row
      // instead of pushing the other entries out.
      if (auto chip = folderChip(context, ref, note)) meta.push_back(Flexible(chip));
      text.push_back(SizedBox({.height = 8}));
      text.push_back(Row({.spacing = 6, .children = meta}));
      break;
    }
  }
  WidgetList row;
  if (progress) {
    // A running upload shows its share sent, the number in the ring's middle; a processed note
    // its estimated share; anything else turns.
    WidgetPtr ring;
    // The running upload is tested before processing, so while bytes are still being sent the ring
    // shows the upload and not the estimate.
    if (uploadRunning) {
      // A total of 0 would divide by zero, so the share is 0 until the total is known. The cast
      // keeps the fraction: 250 of 1000 bytes gives 0.25, shown as 25, where whole-number division
      // would give 0.
      const double share = upload->totalBytes >= 1 ? static_cast<double>(upload->bytesTransferred) / upload->totalBytes : 0.0;
      ring = noteTileRing(share, p.accent, ValueKey("note-upload-percent-" + note.id));
    } else if (view.processing) {
      ring = ProcessingTimeLeft(note, ValueKey("note-processing-ring-holder-" + note.id), true);
    } else {
      ring = SizedBox({.width = 28, .height = 28, .child = CircularProgressIndicator({.color = p.accent, .strokeWidth = 3})});
    }
    row.push_back(Container({.alignment = Alignment::center(), .width = 36, .height = 36, .child = ring}));
  }
  row.push_back(Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start, .spacing = 2, .children = text})));
  // Sample notes have no options button, and the long press further down leaves them out for the
  // same reason, so neither way leads to the menu.
  if (!note.isSampleNote) {
    row.push_back(GestureDetector(
        {.key = ValueKey("note-options-" + note.id),
         .onTapUp =
             [ctx, n = note](const TapDetails& tap) {
               homePort(*ctx).haptic(HomeHaptic::tap);
               showNoteOptions(homePortPtr(*ctx), *ctx, n, homeL10n(*ctx), tap.box);
             },
         .child = Container({.alignment = Alignment::center(), .width = 32, .height = 32,
                             .child = SvgPicture::asset("assets/icons/phosphor/regular/dots-three-vertical.svg",
                                                        {.width = 20, .height = 20, .color = p.textTertiary})})}));
  }

  // The handlers below run after this build has returned, so they capture copies of the note and
  // of the decisions made from it, not references to locals.
  const Note n = note;
  const bool interstitial = readFlag(ref, AppFlags::noteLoadingInterstitial) != NoteLoadingInterstitialVariant::control;
  const bool processing = view.processing;
  std::function<void(const LongPressStartDetails&)> longPress;
  // Inside the manual folder list the long press belongs to lifting the card, so no menu handler
  // is set there.
  if (!ReorderableCardScope::of(context) && !note.isSampleNote) {
    longPress = [ctx, n](const LongPressStartDetails& press) {
      homePort(*ctx).haptic(HomeHaptic::tap);
      // The menu opens under the card's three-dots button (32 points, 16 in from the card's
      // trailing edge, centred on its height).
      std::optional<ScreenRect> button;
      // For a card whose right edge is at 360, with top 100 and height 80, the button is 32 by 32
      // with its left at 312 and its top at 124. Without a box the menu is opened with no anchor.
      // The numbers follow the card's padding and the button's size above and have to change with
      // them.
      if (press.box)
        button = ScreenRect{press.box->right() - 16 - 32, press.box->top + press.box->height / 2 - 16, 32, 32};
      showNoteOptions(homePortPtr(*ctx), *ctx, n, homeL10n(*ctx), button);
    };
  }
  std::vector<BoxShadow> glow;
  if (glowing_) glow = {BoxShadow{.color = p.accent.withOpacity(0.25), .blur = 12}, BoxShadow{.color = p.accent.withOpacity(0.15), .blur = 4}};
  const bool opensOnTap = view.opensOnTap;
  // While its swipe panel shows, the card's trailing corners are square: card and panel make one shape.
  BorderRadius corners = BorderRadius::circular(16);
  if (widget().slidOpen)
    corners = Directionality::of(context) == ui::TextDirection::rtl ? BorderRadius::horizontal(0, 16) : BorderRadius::horizontal(16, 0);
  // Kept as a separate value and not built into the detector at once, because the reorderable item
  // may still attach its own gestures to it before the detector is made.
  GestureDetector::Args card{
       .onTap =
           [ctx, n, interstitial, processing, opensOnTap] {
             HomePort& port = homePort(*ctx);
             // With the "control" variant a processing note asks for notifications before anything else.
             if (processing && !interstitial && !port.notificationsGranted()) {
               // This tap ends here: it is neither logged as a click nor does it open the note.
               // Once the permission is granted, the next tap goes on to openFromCard.
               port.requestNotificationPermissionFromUserAction();
               return;
             }
             openFromCard(port, n, interstitial, opensOnTap, "note_card");
           },
       .onLongPressStart = longPress,
       .child = Container(
           {.key = ValueKey("note-card-box-" + note.id),
            .child = AnimatedContainer(
                {.decoration = BoxDecoration{.color = p.surface, .border = Border::all(1, border), .borderRadius = corners,
                                             .boxShadow = glow},
                 .child = Container({.key = ValueKey(std::string(glowing_ ? "note-card-glow-" : "note-card-body-") + note.id),
                                     .padding = EdgeInsets::all(16),
                                     .child = Row({.spacing = 12, .children = row})})},
                {.duration = Duration(std::chrono::milliseconds(300))})})};
  // In the folder list in manual order the card's long press lifts it, and while it is lifted the
  // same finger's drag moves it.
  if (ReorderableCardScope::of(context))
    if (const ReorderableItemScope* item = ReorderableItemScope::maybeOf(context)) item->attach(card);
  return GestureDetector(std::move(card));
  }

 private:
  // Static, with everything passed in, because the toast calls it too and may do so when the card
  // that raised it has gone. The source text tells the two callers apart in the log.
  static void openFromCard(HomePort& port, const Note& n, bool interstitial, bool opensOnTap, const std::string& source) {
    port.haptic(HomeHaptic::tap);
    AnimatedOverlayToast::dismiss();
    // Logged before the tests below, so a tap that opens nothing is counted as well.
    port.logEvent(NoteEvents::noteClicked(n.id, std::string(n.input.type()), isNoteInProgress(n), n.isSampleNote, source));
    // Under the control variant a note in progress does not open, whatever opensOnTap says; under
    // the others opensOnTap alone decides.
    if (!interstitial && isNoteInProgress(n)) return;
    if (opensOnTap) port.openNote(n);
  }

  // Tells whether this failed note counts as the user's first one. It runs in each build but reads
  // its providers without watching them, so a change in them alone does not redraw the card.
  bool isFirstNoteError(WidgetRef& ref, const Note& note) {
    if (!hasFirstNoteFriendlyError(note)) return false;
    FirstNoteStateInputs in;
    std::shared_ptr<SharedPrefsService> prefs;
    // A flag or a preferences service that cannot be read must not break the card. An exception
    // leaves the inputs that were not reached at their defaults and prefs null, and both uses of
    // prefs below test for that.
    try {
      in.flagOn = readFlag(ref, AppFlags::firstNoteErrorStateStore);
      prefs = ref.read(sharedPrefsServiceProvider);
    } catch (const std::exception&) {
    }
    if (prefs) in.storedFirstNoteId = prefs->getFirstNoteId();
    const HomeNotesState& list = ref.read(typedPaginatedNotesProvider);
    if (list.value.data) in.notes = &list.value.data->notes;
    const FirstNoteState state = isFirstNoteErrorState(note.id, in);
    // The id is remembered when the decision asks for it, so later builds find it as the stored
    // first note. The write is not waited for, since a build cannot wait.
    if (state.storeId && prefs) prefs->setFirstNoteId(note.id).ignore();
    return state.isFirstNote;
  }

  // The chip of the note's folder, unless the list shows that folder or the folder is unknown.
  static WidgetPtr folderChip(BuildContext& context, WidgetRef& ref, const Note& note) {
    if (!note.folderId || !watchFlag(ref, AppFlags::isNoteCardFolderChipEnabled)) return nullptr;
    const HomeNotesFilter filter = ref.watch(notesFilterControllerProvider);
    if (filter.type == NotesFilterType::folder && filter.folderId == note.folderId) return nullptr;
    const auto& folders = ref.watch(foldersProvider).value.data;
    if (!folders) return nullptr;
    // Points into the provider's list, so the tap handler copies the folder's id instead of
    // keeping the pointer.
    const Folder* folder = nullptr;
    for (const Folder& f : *folders)
      if (f.id == *note.folderId) folder = &f;
    if (!folder) return nullptr;
    const auto& p = homePalette();
    BuildContext* ctx = &context;
    WidgetRef* r = &ref;
    return GestureDetector(
        {.key = ValueKey("note-folder-chip-" + note.id),
         .onTap =
             [ctx, r, folderId = folder->id, noteId = note.id] {
               homePort(*ctx).logEvent(FolderEvents::noteCardFolderChipTapped(folderId, noteId));
               r->read(notesFilterControllerProvider.notifier()).fetchFolder(folderId);
             },
         .child = Container({.padding = EdgeInsets::symmetric(6, 2),
                             .decoration = BoxDecoration{.color = p.surfaceMuted, .borderRadius = BorderRadius::circular(8)},
                             .child = Row({.mainAxisSize = MainAxisSize::min, .spacing = 2,
                                           .children = {SvgPicture::asset("assets/icons/phosphor/fill/folder.svg",
                                                                          {.width = 12, .height = 12, .color = p.textSecondary}),
                                                        Flexible(Text(folder->name, {.style = TextStyle{.fontSize = 12, .color = p.textSecondary},
                                                                                     .maxLines = 1,
                                                                                     .overflow = TextOverflow::ellipsis}))}})})});
  }

  // The note finished processing while this card showed it.
  void completed() {
    // A copy, since the toast and its tap use the note after this call, when the widget may
    // already hold a newer one.
    const Note note = widget().note;
    HomePort& port = homePort(context());
    port.logEvent(noteProcessingCompletedEvent(note));
    port.trackNoteOutputs(note);
    auto alive = alive_;
    // Runs after the frame and not within didUpdate, while the tree is still being updated. It
    // therefore tests that the card is still there, and skips the toast when the user is already
    // looking at this note.
    auto toast = [this, alive, note] {
      if (!*alive || !mounted()) return;
      HomePort& port = homePort(context());
      if (!port.isShowingNote(note.id)) showToast(note);
    };
    if (auto* binding = WidgetsBinding::maybeInstance()) {
      binding->addPostFrameCallback([toast](Duration) { toast(); });
    } else {
      toast();
    }
    // Set without setState, since this runs in didUpdate and the build that follows picks the
    // value up. The timer's change comes outside a build and does need setState.
    glowing_ = true;
    // A second completion within the four seconds starts the time anew; without the cancel the
    // first timer would end the second glow early.
    glow_.cancel();
    glow_ = Timer::run(std::chrono::seconds(4), [this, alive] {
      if (*alive && mounted()) setState([this] { glowing_ = false; });
    });
  }

  void showToast(const Note& note) {
    OverlayState* overlay = Overlay::maybeOf(context(), true);
    // Without an overlay there is nowhere to show the toast, and the success haptic below is left
    // out with it.
    if (!overlay) return;
    std::shared_ptr<HomePort> port = homePortPtr(context());
    // No vibration while a recording is running; the toast itself still shows.
    if (!ref().read(homeRecordingActiveProvider)) port->haptic(HomeHaptic::success);
    const auto& l = homeL10n(context());
    const auto& p = homePalette();
    const bool interstitial = readFlag(ref(), AppFlags::noteLoadingInterstitial) != NoteLoadingInterstitialVariant::control;
    const bool opensOnTap = noteCardView(note, l, DateTime::now()).opensOnTap;
    // The note's tile: an image document's picture, a meeting's provider logo (their own colours,
    // bar the unknown provider's), else its kind.
    std::string icon = noteKindIcon(note);
    // Follows the same rule as the card's meta line: a picture that is not to be tinted clears the
    // colour, and without a picture the kind icon keeps the accent.
    std::optional<Color> tint = p.accent;
    if (auto picture = noteCardPicture(note)) {
      icon = picture->asset;
      if (!picture->tinted) tint.reset();
    }
    WidgetPtr tile = Container({.alignment = Alignment::center(),
                                .decoration = BoxDecoration{.color = p.surfaceMuted, .borderRadius = BorderRadius::circular(8)},
                                .width = 36, .height = 36,
                                .child = SvgPicture::asset(icon, {.key = ValueKey("note-ready-tile-icon"), .width = 20, .height = 20,
                                                                  .color = tint})});
    // A missing title and an empty one are treated alike, so the toast has a title in both cases.
    const std::string title = note.title && !note.title->empty() ? *note.title : l.note_untitledNote();
    // The tap holds the shared port and a copy of the note, so it works after the card has
    // scrolled away. The text direction follows the note's language and not the app's, because the
    // title is written in the former.
    AnimatedOverlayToast::show(
        tile, [port, note, interstitial, opensOnTap] { openFromCard(*port, note, interstitial, opensOnTap, "ready_toast"); }, *overlay,
        l.note_ready(), title, RtlUtils::isRtlLanguage(note.lang) ? ui::TextDirection::rtl : ui::TextDirection::ltr,
        noteReadyToastAbout(note.id));
  }

  // True from the completion until the timer ends it; it selects the accent border, the shadow and
  // the key of the card's inner box.
  bool glowing_ = false;
  Timer glow_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> NoteCard::createState() const { return std::make_unique<NoteCardState>(); }

}  // namespace tess::app

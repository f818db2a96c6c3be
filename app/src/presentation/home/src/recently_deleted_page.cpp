// The recently deleted page: the notes deleted within the last 30 days, each restorable or
// deletable for good, and the whole list emptied at once.
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/scroll.hpp>

#include "holder_bridge.hpp"
#include "home_support.hpp"
#include "home_sheets.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

// Lists the current user's deleted notes and lets each be restored or removed for good, or all of
// them removed together. The notifier builds a RecentlyDeletedNotes holder for the user and
// publishes its states as numbered views, which the page watches and draws. Each tile opens a
// sheet whose buttons start a coroutine that calls NotesController and reports the outcome through
// a HomePort banner. Tiles find that port through the HomePortScope the page wraps around its
// content. Tile and page both keep a shared alive flag, cleared in dispose, which their coroutines
// check before touching widget state after a wait.
const NotifierProvider<HomeRecentlyDeleted> recentlyDeletedNotesProvider({.name = "recentlyDeletedNotesProvider"});

HomeRecentlyDeleted::~HomeRecentlyDeleted() = default;

// Watching homeUserProvider makes a change of user run this again, so the holder's uid callback is
// built from the new user. Later states of the holder arrive through the last lambda.
RecentlyDeletedView HomeRecentlyDeleted::build() {
  const HomeUser user = ref().watch(homeUserProvider);
  auto state = rebuildHolder(
      holder_, building_, ref(),
      [uid = user.uid](std::shared_ptr<const NotesRepository> repo) {
        // Both callbacks own what they return: the repository by shared pointer, the uid as a
        // copied value. Neither reaches back into this notifier or its ref.
        return std::make_unique<RecentlyDeletedNotes>([repo] { return repo; }, [uid] { return uid; });
      },
      [this](const RecentlyDeletedNotes::State& s) {
        // A state that arrives after the notifier is unmounted is dropped.
        if (mounted()) setState({s, ++revision_});
      });
  // Build and the state callback raise the same counter, so no two views carry the same revision
  // even when their states are equal.
  return {std::move(state), ++revision_};
}

Future<void> HomeRecentlyDeleted::loadMore() {
  // Before the first build there is no holder; a completed future lets callers await or ignore the
  // result without a special case.
  if (!holder_) return Future<void>::value();
  return holder_->loadMore();
}

// Whole units, rounded down: 5400 seconds gives 1 hour and 216000 seconds (two and a half days)
// gives 2 days. An archivedAt later than now makes the difference negative, which falls under the
// first test and reads as just now. The hours case comes last and covers 3600 up to 86399 seconds.
std::string recentlyDeletedRelativeTime(const AppLocalizations& l, DateTime archivedAt, DateTime now) {
  const std::int64_t seconds = (now.microsecondsSinceEpoch - archivedAt.microsecondsSinceEpoch) / 1'000'000;
  if (seconds < 60) return l.recentlyDeleted_relativeJustNow();
  if (seconds < 3600) return l.recentlyDeleted_relativeMinutesAgo(seconds / 60);
  if (seconds >= 86400) return l.recentlyDeleted_relativeDaysAgo(seconds / 86400);
  return l.recentlyDeleted_relativeHoursAgo(seconds / 3600);
}

namespace {

// A missing title and an empty one are treated alike; both fall back to the string the page uses
// as its own heading.
std::string deletedTitle(const AppLocalizations& l, const Note& n) {
  return n.title && !n.title->empty() ? *n.title : l.recentlyDeleted_title();
}

// Holds its own copy of the note, so the tile does not depend on the page's list staying in place.
class RecentlyDeletedTile : public StatefulWidget {
 public:
  explicit RecentlyDeletedTile(Note note, Key key) : StatefulWidget(std::move(key)), note(std::move(note)) {}
  std::unique_ptr<StateBase> createState() const override;
  Note note;
};

// Draws one deleted note and runs its two actions. While busy_ is set, the dots icon gives way to
// a spinner and taps open no sheet.
class RecentlyDeletedTileState : public State<RecentlyDeletedTile> {
 public:
  WidgetPtr build(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const Note& n = widget().note;
    WidgetList meta{SvgPicture::asset(noteKindIcon(n), {.width = 14, .height = 14, .color = p.textTertiary}),
                    Container({.decoration = BoxDecoration{.color = p.textTertiary, .shape = BoxShape::circle},
                               .width = 3,
                               .height = 3})};
    // The time is worked out during build, so the label moves on when the tile is rebuilt, not by
    // itself. A note without archivedAt gets no label.
    if (n.archivedAt)
      meta.push_back(Flexible(Text(recentlyDeletedRelativeTime(l, *n.archivedAt, DateTime::now()),
                                   {.style = TextStyle{.fontSize = 13, .color = p.textTertiary}, .maxLines = 1})));
    BuildContext* ctx = &context;
    return GestureDetector(
        {.onTap = [this, ctx] { openActions(*ctx); },
         .child = Container(
             {.key = ValueKey("deleted-" + n.id),
              .padding = EdgeInsets::all(16),
              .decoration = BoxDecoration{.color = p.surface, .border = Border::all(1, p.border),
                                          .borderRadius = BorderRadius::circular(16)},
              .child = Row({.spacing = 12,
                            .children = {Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                          .spacing = 6,
                                                          .children = {Text(deletedTitle(l, n),
                                                                            {.style = TextStyle{.fontSize = 16,
                                                                                                .fontWeight = FontWeight::w600,
                                                                                                .color = p.textPrimary},
                                                                             .maxLines = 2,
                                                                             .overflow = TextOverflow::ellipsis}),
                                                                       Row({.spacing = 6, .children = meta})}})),
                                         busy_ ? WidgetPtr(SizedBox({.width = 18, .height = 18,
                                                                     .child = CircularProgressIndicator({.strokeWidth = 2})}))
                                               : WidgetPtr(SvgPicture::asset("assets/icons/phosphor/bold/dots-three-vertical.svg",
                                                                             {.width = 18, .height = 18,
                                                                              .color = p.textSecondary}))}})})});
  }

 private:
  void openActions(BuildContext& context) {
    // Keeps a second action from being started while a restore or deletion of this note is still
    // running.
    if (busy_) return;
    HomePort& port = homePort(context);
    const auto& l = homeL10n(context);
    // Copied because the sheet's builder runs outside this call, when the tile may already show
    // another version of the note.
    const Note n = widget().note;
    // The sheet can stay open after the tile is gone. Its buttons hold this flag by shared pointer
    // and test it before using the raw self pointer, which would otherwise dangle.
    auto alive = alive_;
    auto self = this;
    // The sheet's own result is not used: the choice is acted on in the button callbacks, so the
    // returned future is ignored.
    port.showSheet([&l, n, alive, self, &port](BuildContext&) -> WidgetPtr {
          const auto& p = homePalette();
          std::optional<std::string> when;
          if (n.archivedAt) when = recentlyDeletedRelativeTime(l, *n.archivedAt, DateTime::now());
          WidgetList header{sheetHeader(deletedTitle(l, n), [&port] { port.closeSheet(); })};
          if (when) header.push_back(Text(*when, {.style = TextStyle{.fontSize = 14, .color = p.textSecondary}}));
          WidgetList column;
          // The sheet is closed before the work starts, so the tile's spinner and the later banner
          // are not behind it. Closing needs just the port; the tile is touched after the alive
          // test.
          column.push_back(GestureDetector(
              {.onTap =
                   [alive, self, &port] {
                     port.closeSheet();
                     if (*alive) self->restore().ignore();
                   },
               .child = Container({.key = ValueKey("deleted-restore"),
                                   .alignment = Alignment::center(),
                                   .padding = EdgeInsets::symmetric(16, 14),
                                   .decoration = BoxDecoration{.color = p.accent, .borderRadius = BorderRadius::circular(24)},
                                   .child = Text(l.recentlyDeleted_actionRestore(),
                                                 {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                     .color = p.onAccent}})})}));
          // Same order as for restore. Here it also means the sheet has been told to close before
          // deleteForGood asks for its confirmation.
          column.push_back(GestureDetector(
              {.onTap =
                   [alive, self, &port] {
                     port.closeSheet();
                     if (*alive) self->deleteForGood().ignore();
                   },
               .child = Container({.key = ValueKey("deleted-delete"),
                                   .alignment = Alignment::center(),
                                   .padding = EdgeInsets::symmetric(16, 10),
                                   .child = Text(l.recentlyDeleted_actionDeletePermanently(),
                                                 {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600,
                                                                     .color = p.error}})})}));
          // The sheet header (handle, the note's name, close button) and the time of the deletion.
          column.insert(column.begin(), Column({.key = ValueKey("deleted-sheet-header"),
                                                .mainAxisSize = MainAxisSize::min,
                                                .crossAxisAlignment = CrossAxisAlignment::stretch,
                                                .spacing = 4,
                                                .children = header}));
          return Container({.padding = EdgeInsets::fromLTRB(20, 12, 20, 32),
                            .color = p.surface,
                            .child = Column({.mainAxisSize = MainAxisSize::min,
                                             .crossAxisAlignment = CrossAxisAlignment::stretch,
                                             .spacing = 12,
                                             .children = column})});
        })
        .ignore();
  }

  // Hands out shared ownership so that a coroutine can still show its banner when the page that
  // provided the port is gone. A tile placed outside a HomePortScope is a programming error and
  // throws.
  std::shared_ptr<HomePort> sharedPort() {
    const auto* scope = context().getInheritedWidgetOfExactType<HomePortScope>();
    if (!scope || !scope->port) throw std::logic_error("no home port above the tile");
    return scope->port;
  }

  // Coroutines take copies of what they use: the tile may leave the screen meanwhile.
  Future<void> restore() {
    // The lookups that need context() come before the first co_await, while the tile is known to
    // be on screen. After the wait the code works on these local copies.
    std::shared_ptr<HomePort> port = sharedPort();
    const auto& l = homeL10n(context());
    std::shared_ptr<NotesController> notes = ProviderScope::containerOf(context()).read(notesControllerProvider);
    const Note n = widget().note;
    auto alive = alive_;
    // Both outcome texts are copied now, because the result is not known until after the wait and
    // the localizations are not looked up again then.
    const std::string ok = l.recentlyDeleted_restoreSuccess(), failed = l.recentlyDeleted_restoreError();
    // Set before the call so that the spinner shows for its whole length.
    setState([this] { busy_ = true; });
    // The controller logs the restore and lets an upload the deletion cancelled run again.
    const RepositoryResponse r = co_await notes->restoreNote(n);
    // The banner is shown whether or not the tile still exists, since it goes through the local
    // port. Clearing busy_ needs a live tile, and it happens on failure too, so the user can try
    // again.
    port->showBanner(r.success, r.success ? ok : failed);
    if (*alive) setState([this] { busy_ = false; });
  }

  // Unlike restore, this asks first and marks the tile busy after the answer. The controller gets
  // just the note's id, not the whole note.
  Future<void> deleteForGood() {
    std::shared_ptr<HomePort> port = sharedPort();
    const auto& l = homeL10n(context());
    std::shared_ptr<NotesController> notes = ProviderScope::containerOf(context()).read(notesControllerProvider);
    const Note n = widget().note;
    auto alive = alive_;
    const std::string ok = l.recentlyDeleted_deleteSuccess(), failed = l.recentlyDeleted_deleteError();
    const bool confirmed =
        co_await port->confirmDestructive(l.recentlyDeleted_deletePermanentlyConfirmTitle(),
                                          l.recentlyDeleted_deletePermanentlyConfirmMessage(),
                                          l.recentlyDeleted_actionDeletePermanently(), l.noteOptions_cancel());
    // Nothing has been changed yet at this point, so a refusal needs no undoing.
    if (!confirmed) co_return;
    // The tile may have left the screen while the question was open, hence the test here that
    // restore does not need. A confirmed deletion goes ahead either way, because the controller
    // and the note are held by the coroutine.
    if (*alive) setState([this] { busy_ = true; });
    const RepositoryResponse r = co_await notes->permanentlyDeleteNote(n.id);
    port->showBanner(r.success, r.success ? ok : failed);
    if (*alive) setState([this] { busy_ = false; });
  }

  // Writes through the shared pointer, so the copies held by open sheets and suspended coroutines
  // see the change at once.
  void dispose() override { *alive_ = false; }
  bool busy_ = false;
  // A separate heap value rather than a plain member: it has to remain readable after the state
  // that created it is destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> RecentlyDeletedTile::createState() const { return std::make_unique<RecentlyDeletedTileState>(); }

// Draws the app bar and one of four bodies: the list, the empty notice, an error text or a
// first-load spinner. It also runs the emptying of the whole list.
class RecentlyDeletedPageState : public ConsumerState<RecentlyDeletedPage> {
 public:
  WidgetPtr buildWithRef(BuildContext& context) override {
    followHomeBrightness(context);
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const RecentlyDeletedView& view = ref().watch(recentlyDeletedNotesProvider);
    // Counts the notes loaded so far, not the total. That is enough to decide whether the trash
    // button appears; emptyTrash works out the full count itself.
    const std::size_t loaded = view.value.data ? view.value.data->notes.size() : 0;

    // An empty box as wide as the back button keeps the title centred when there is no action to
    // show.
    WidgetPtr trailing = SizedBox({.width = 36, .height = 36});
    // The spinner replaces the button, so emptying cannot be started again from here while it
    // runs.
    if (emptying_) {
      trailing = SizedBox({.width = 36, .height = 36, .child = Center(CircularProgressIndicator({.strokeWidth = 2}))});
    } else if (loaded > 0) {
      trailing = GestureDetector(
          {.onTap = [this] { emptyTrash().ignore(); },
           .child = Container({.key = ValueKey("empty-trash"),
                               .alignment = Alignment::center(),
                               .decoration = BoxDecoration{.color = p.lightError, .borderRadius = BorderRadius::circular(10)},
                               .width = 36,
                               .height = 36,
                               .child = Semantics(l.recentlyDeleted_emptyTrashAction(),
                                                 SvgPicture::asset("assets/icons/phosphor/regular/trash.svg",
                                                                   {.width = 18, .height = 18, .color = p.error}))})});
    }
    WidgetPtr appBar = Container(
        {.padding = EdgeInsets::symmetric(16, 12),
         .child = Row({.children = {GestureDetector({.onTap = [this] { widget().port->goBack(); },
                                                     .child = Container({.key = ValueKey("deleted-back"),
                                                                         .alignment = Alignment::center(),
                                                                         .width = 36,
                                                                         .height = 36,
                                                                         .child = SvgPicture::asset(
                                                                             "assets/icons/phosphor/regular/caret-left.svg",
                                                                             {.width = 20, .height = 20, .color = p.textPrimary})})}),
                                    Expanded(Text(l.recentlyDeleted_title(),
                                                  {.style = TextStyle{.fontSize = 18, .fontWeight = FontWeight::w700,
                                                                      .color = p.textPrimary},
                                                   .textAlign = TextAlign::center})),
                                    trailing}})});

    WidgetPtr body;
    // Data is tested before the error, so a value that carries both keeps showing its notes
    // instead of being replaced by the error text.
    if (view.value.data) {
      const auto& data = *view.value.data;
      if (data.notes.empty()) {
        body = Center(Padding(
            EdgeInsets::all(24),
            Column({.key = ValueKey("deleted-empty"),
                    .mainAxisSize = MainAxisSize::min,
                    .spacing = 8,
                    .children = {Container({.alignment = Alignment::center(),
                                            .decoration = BoxDecoration{.color = p.surfaceMuted, .shape = BoxShape::circle},
                                            .width = 64,
                                            .height = 64,
                                            .child = SvgPicture::asset("assets/icons/phosphor/regular/trash.svg",
                                                                       {.width = 28, .height = 28, .color = p.textSecondary})}),
                                 Text(l.recentlyDeleted_emptyTitle(), {.style = TextStyle{.fontSize = 18,
                                                                                          .fontWeight = FontWeight::w600,
                                                                                          .color = p.textPrimary}}),
                                 Text(l.recentlyDeleted_emptySubtitle(), {.style = TextStyle{.fontSize = 14,
                                                                                             .color = p.textSecondary},
                                                                          .textAlign = TextAlign::center})}})));
      } else {
        WidgetList items{Row({.spacing = 8,
                              .children = {SvgPicture::asset("assets/icons/phosphor/regular/info.svg",
                                                             {.width = 16, .height = 16, .color = p.textSecondary}),
                                           Expanded(Text(l.recentlyDeleted_emptySubtitle(),
                                                         {.style = TextStyle{.fontSize = 13, .color = p.textSecondary}}))}})};
        // Keyed by note id so that a tile's state, including its busy flag, stays with its note
        // when rows above it disappear.
        for (const Note& n : data.notes) items.push_back(RecentlyDeletedTile(n, ValueKey("tile-" + n.id)));
        if (data.isLoadingMore) items.push_back(Center(CircularProgressIndicator({.strokeWidth = 2})));
        body = ListView({.key = ValueKey("deleted-list"),
                         .physics = ScrollPhysics::always,
                         .padding = EdgeInsets::fromLTRB(16, 8, 16, 24),
                         .onScroll =
                             [this](const ScrollPosition& pos) {
                               // Asks for the next page when less than 200 pixels remain below.
                               // With an extent of 1000, position 850 leaves 150 and loads;
                               // position 700 leaves 300 and does not.
                               if (pos.maxScrollExtent - pos.pixels < 200)
                                 ref().read(recentlyDeletedNotesProvider.notifier()).loadMore().ignore();
                             }},
                        [&] {
                          // The gap goes under each item, the last one included, so 32 pixels
                          // follow the final row: 8 from here and 24 from the list's padding.
                          WidgetList spaced;
                          for (auto& w : items) {
                            spaced.push_back(Padding(EdgeInsets::fromLTRB(0, 0, 0, 8), w));
                          }
                          return spaced;
                        }());
      }
    } else if (view.value.error) {
      body = Center(Text(notesLoadErrorText(view.value.error), {.textAlign = TextAlign::center}));
    } else {
      body = Center(CircularProgressIndicator({.strokeWidth = 2}));
    }
    // The tiles look the port up through this scope; without it their sharedPort would throw.
    return HomePortScope(widget().port,
                         Container({.color = p.surface,
                                    .child = SafeArea({.child = Column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                        .children = {appBar, Expanded(body)}})})}));
  }

 private:
  // Empty Trash states and deletes the same number: every page of the list is read first, so
  // the count asked about is the number of notes the call removes.
  Future<void> emptyTrash() {
    if (emptying_) co_return;
    auto alive = alive_;
    std::shared_ptr<HomePort> port = widget().port;
    const auto& l = homeL10n(context());
    auto& notifier = ref().read(recentlyDeletedNotesProvider.notifier());
    std::shared_ptr<NotesController> notes = ref().read(notesControllerProvider);
    // Loads until hasMore turns false. With three pages and one already loaded, two passes load
    // and the third breaks out. The cap of 200 ends the loop when loading makes no progress and
    // hasMore stays true.
    for (int pages = 0; pages < 200 && *alive; ++pages) {
      // Read afresh on each pass, since the wait below may have brought in a new view.
      const RecentlyDeletedView& v = ref().read(recentlyDeletedNotesProvider);
      if (!v.value.data || !v.value.data->hasMore) break;
      co_await notifier.loadMore();
    }
    // The loop also ends when the page is disposed, and ref() must not be used after that.
    if (!*alive) co_return;
    const RecentlyDeletedView& v = ref().read(recentlyDeletedNotesProvider);
    if (!v.value.data || v.value.data->hasMore) co_return;  // the count cannot be known: ask nothing
    const auto count = static_cast<std::int64_t>(v.value.data->notes.size());
    // The list can have become empty since the button was drawn; there is then nothing to ask
    // about.
    if (count == 0) co_return;
    // The same count goes into the success text, the question and the controller call, so all
    // three agree even if the list changes while the question is open.
    const std::string ok = l.recentlyDeleted_emptyTrashSuccess(count), failed = l.recentlyDeleted_deleteError();
    const bool confirmed =
        co_await port->confirmDestructive(l.recentlyDeleted_emptyTrashConfirmTitle(), l.recentlyDeleted_emptyTrashConfirmMessage(count),
                                          l.recentlyDeleted_emptyTrashAction(), l.noteOptions_cancel());
    if (!confirmed) co_return;
    // The app bar's spinner starts here, after the confirmation, not while the remaining pages are
    // being read.
    if (*alive) setState([this] { emptying_ = true; });
    const RepositoryResponse r = co_await notes->emptyRecentlyDeleted(count);
    port->showBanner(r.success, r.success ? ok : failed);
    if (*alive) setState([this] { emptying_ = false; });
  }
  void dispose() override {
    *alive_ = false;
    // The flag is cleared before the base class tears down, so from then on no coroutine of this
    // page takes it for alive.
    ConsumerState<RecentlyDeletedPage>::dispose();
  }
  bool emptying_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<StateBase> RecentlyDeletedPage::createState() const { return std::make_unique<RecentlyDeletedPageState>(); }

}  // namespace tess::app

// Folders on the home screen: the folders sheet (browse and move modes), the create and rename
// sheets, the folder options, filing a note into a folder and the note's options.
#include <tess/app/core/flags/app_flags.hpp>
#include <tess/app/core/flags/feature_flag_cache.hpp>
#include <tess/app/core/logging/events/folder_events.hpp>
#include <tess/app/l10n/app_localizations.hpp>
#include <tess/toolkit/basic.hpp>
#include <tess/toolkit/draggable_sheet.hpp>
#include <tess/toolkit/input.hpp>
#include <tess/toolkit/media_query.hpp>
#include <tess/toolkit/scroll.hpp>

#include "home_sheets.hpp"
#include "home_support.hpp"
#include "tess/app/features/notes/providers/shared_notes.hpp"
#include "tess/app/features/notes/providers/single_note.hpp"
#include "tess/app/features/notes/repositories/folder_repository.hpp"
#include "tess/app/features/notes/options/note_options.hpp"
#include "tess/app/presentation/home/home_page.hpp"

namespace tess::app {

using namespace tess::ui;

namespace {

using L10n = std::shared_ptr<const AppLocalizations>;

// The message of a folder failure in the interface language.
std::string folderFailureText(const AppLocalizations& l, std::exception_ptr e) {
  // An exception_ptr can only be looked into by throwing it again, so the type is picked by the
  // first matching catch clause. A type without a clause of its own ends in the last one and gets
  // the general message. The pointer must not be null, since rethrowing a null one is undefined;
  // the flows below call this only after they have tested their failure.
  try {
    std::rethrow_exception(e);
  } catch (const FolderNameInvalidException&) {
    return l.internalException_folderNameTooLong();
  } catch (const FolderAlreadyExistsException& x) {
    // The only message with a parameter: the name comes from the exception, not from what the user
    // typed.
    return l.remoteException_folderAlreadyExists(x.name());
  } catch (const CouldNotCreateFolderException&) {
    return l.internalException_couldNotCreateFolders();
  } catch (const FolderLimitReachedException&) {
    return l.internalException_folderLimitReached();
  } catch (...) {
    return l.note_somethingWentWrong();
  }
}


// ---- the rows ----
std::string rowGlyph(FolderRowVariant v) {
  switch (v) {
    case FolderRowVariant::all: return "assets/icons/phosphor/fill/folder.svg";
    case FolderRowVariant::favorites: return "assets/icons/phosphor/fill/heart.svg";
    case FolderRowVariant::sharedWithMe: return "assets/icons/phosphor/fill/users.svg";
    case FolderRowVariant::pinnedFolder: return "assets/icons/phosphor/fill/push-pin.svg";
    case FolderRowVariant::regularFolder: return "assets/icons/phosphor/regular/folder.svg";
    case FolderRowVariant::recentlyDeleted: return "assets/icons/phosphor/regular/trash.svg";
  }
  // Reached only by a variant without a case above. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point here when a variant is added.
  return "";
}

// The fixed rows have localized titles. Pinned and regular folders both fall to the default and
// show the folder's own name, or an empty title if the row carries no folder.
std::string rowTitle(const AppLocalizations& l, const FolderSheetRow& row) {
  switch (row.variant) {
    case FolderRowVariant::all: return l.filter_all();
    case FolderRowVariant::favorites: return l.filter_favorites();
    case FolderRowVariant::sharedWithMe: return l.folder_sharedWithMe();
    case FolderRowVariant::recentlyDeleted: return l.recentlyDeleted_title();
    default: return row.folder ? row.folder->name : "";
  }
}

// The button is 32 wide, the same as the spacer that folderRow puts in its place on rows without a
// menu. Change both together, or the text columns of the two kinds of row no longer end at the
// same edge.
WidgetPtr optionsButton(const std::string& key, std::function<void()> onTap) {
  const auto& p = homePalette();
  return GestureDetector({.onTap = std::move(onTap),
                          .child = Container({.key = ValueKey(key),
                                              .alignment = Alignment::center(),
                                              .width = 32,
                                              .height = 32,
                                              .child = Semantics("Folder options",
                                                                 SvgPicture::asset("assets/icons/phosphor/bold/dots-three-vertical.svg",
                                                                                   {.width = 18, .height = 18,
                                                                                    .color = p.textSecondary}))})});
}

// Builds one row from callbacks that may be empty. An empty openMenu leaves out the options
// button; a set one requires row.folder, because the button's key is made from the folder's id. An
// empty longPress leaves the row without a long-press action.
WidgetPtr folderRow(const AppLocalizations& l, const FolderSheetRow& row, std::function<void()> onTap,
                    std::function<void()> openMenu, std::function<void()> longPress) {
  const auto& p = homePalette();
  const std::string title = rowTitle(l, row);
  // Affects only the round icon: the row for all notes keeps the accent disc even when it is not
  // selected, while the background and the border below follow row.selected alone.
  const bool highlighted = row.selected || row.variant == FolderRowVariant::all;
  WidgetList text{Text(title, {.style = TextStyle{.fontSize = 16, .fontWeight = FontWeight::w600, .color = p.textPrimary},
                               .maxLines = 1,
                               .overflow = TextOverflow::ellipsis})};
  // An absent count leaves the second line out. A count of 0 is still a count and is shown.
  if (row.count)
    text.push_back(Text(l.folder_numberOfNotes(*row.count), {.style = TextStyle{.fontSize = 13, .color = p.textSecondary}}));
  // Folder rows are keyed by id, so a row keeps its identity when the list is reordered or the
  // folder renamed. Fixed rows have no id and use the number of their variant, which means that
  // reordering the enum changes their keys.
  const std::string key = row.folder ? "folder-row-" + row.folder->id
                                     : std::string("folder-row-") + std::to_string(static_cast<int>(row.variant));
  return GestureDetector(
      {.onTap = std::move(onTap),
       .onLongPress = std::move(longPress),
       .child = Container(
           {.key = ValueKey(key),
            .padding = EdgeInsets::symmetric(14, 10),
            .decoration = BoxDecoration{.color = row.selected ? p.accentMuted : p.surface,
                                        .border = Border::all(1, row.selected ? p.accent : p.border),
                                        .borderRadius = BorderRadius::circular(14)},
            .margin = EdgeInsets::fromLTRB(0, 0, 0, 8),
            .child = Row({.spacing = 12,
                          .children = {Container({.alignment = Alignment::center(),
                                                  .decoration = BoxDecoration{.color = highlighted ? p.accent : p.surfaceMuted,
                                                                              .shape = BoxShape::circle},
                                                  .width = 36,
                                                  .height = 36,
                                                  .child = SvgPicture::asset(rowGlyph(row.variant),
                                                                             {.width = 18, .height = 18,
                                                                              .color = highlighted ? p.onAccent : p.textPrimary})}),
                                       Expanded(Column({.crossAxisAlignment = CrossAxisAlignment::start,
                                                        .spacing = 2,
                                                        .children = text})),
                                       openMenu ? optionsButton("folder-options-" + row.folder->id, openMenu)
                                                : WidgetPtr(SizedBox({.width = 32}))}})})});
}

// ---- the sheet ----
class FoldersSheetContent : public StatefulWidget {
 public:
  FoldersSheetContent(std::shared_ptr<HomePort> port, FoldersSheetOptions options)
      : port(std::move(port)), options(std::move(options)) {}
  std::unique_ptr<StateBase> createState() const override;
  std::shared_ptr<HomePort> port;
  FoldersSheetOptions options;
};

// The build subscribes to the folder list, the pinned folders, the counts and the notes filter, so
// a change in one of them redraws the open sheet. Nothing is cached here; the one field of its own
// is the flag that tells a running creation whether the sheet is still up.
class FoldersSheetState : public ConsumerState<FoldersSheetContent> {
 public:
  // Cleared before the base class tears down. createFolderFlow holds its own reference to the flag
  // and can therefore still read it after this state has been destroyed.
  void dispose() override {
    *shown_ = false;
    ConsumerState<FoldersSheetContent>::dispose();
  }

  WidgetPtr buildWithRef(BuildContext& context) override {
    const auto& l = homeL10n(context);
    const auto& p = homePalette();
    const FoldersSheetOptions& o = widget().options;
    const bool browse = o.mode == FoldersSheetMode::browse;
    const HomeFoldersState& folders = ref().watch(foldersProvider);
    const PinnedFoldersState& pinned = ref().watch(pinnedFoldersProvider);
    const FolderCountsView& counts = ref().watch(folderNoteCountsProvider);
    const HomeNotesFilter filter = ref().watch(notesFilterControllerProvider);
    // As wide as the screen; its heights are shares of the height between the safe-area insets (the
    // sheet's own safe area adds the bottom one), so its top stays clear of the island.
    const MediaQueryData& media = MediaQuery::of(context);
    // A changed copy, handed to the sheet through the MediaQuery at the end of the build. With a
    // height of 844 and insets of 47 and 34 it says 763, and an opening share of 0.9 gives a sheet
    // about 687 high.
    MediaQueryData safe = media;
    // Clamped at zero, because insets larger than a very small window would otherwise give a
    // negative height.
    safe.size.height = std::max(0.0, media.size.height - media.viewPadding.top - media.viewPadding.bottom);
    // The top inset has already been taken off the height, so it must not be counted a second time
    // as padding inside the sheet.
    safe.padding.top = 0;

    WidgetList column{sheetHeader(browse ? l.folder_folders() : l.folder_moveToFolder(), [this] { widget().port->closeSheet(); })};
    // The chip appears only when moving a note that is in a folder; without a current folder there
    // is nothing to take the note out of.
    if (!browse && o.currentFolderId) {
      // The id stands in for the name until the folder list has loaded, and stays if the list does
      // not hold that folder. The build watches the list, so the real name replaces it once it
      // arrives.
      std::string name = *o.currentFolderId;
      if (folders.value.data)
        for (const Folder& f : *folders.value.data)
          if (f.id == *o.currentFolderId) name = f.name;
      // The whole chip reacts to a tap, not just the cross at its end, and does the same as
      // choosing the row for all notes: it takes the note out of its folder.
      column.push_back(GestureDetector(
          {.onTap = [this] {
             if (widget().options.onMoveToRoot) widget().options.onMoveToRoot();
           },
           .child = Container({.key = ValueKey("current-folder-chip"),
                               .padding = EdgeInsets::symmetric(12, 8),
                               .decoration = BoxDecoration{.color = p.surfaceMuted, .borderRadius = BorderRadius::circular(18)},
                               .child = Row({.mainAxisSize = MainAxisSize::min,
                                             .spacing = 6,
                                             .children = {SvgPicture::asset("assets/icons/phosphor/fill/folder.svg",
                                                                            {.width = 14, .height = 14, .color = p.accent}),
                                                          Flexible(Text(l.folder_currentlyInFolder(name),
                                                                        {.style = TextStyle{.fontSize = 14, .color = p.textPrimary},
                                                                         .maxLines = 1,
                                                                         .overflow = TextOverflow::ellipsis})),
                                                          SvgPicture::asset("assets/icons/phosphor/regular/x.svg",
                                                                            {.width = 14, .height = 14,
                                                                             .color = p.textSecondary})}})})}));
    }

    WidgetPtr body;
    // Data is tested before the error, so if the state carries both, the rows stay on screen. The
    // error text is shown only when there is no list at all, and the spinner only when there is
    // neither.
    if (folders.value.data) {
      // Gathers plain values from the providers and leaves the choice and order of the rows to
      // folderSheetRows. What this build adds to each row is its callbacks.
      FolderSheetInputs in;
      in.mode = o.mode;
      in.currentFolderId = o.currentFolderId;
      in.filter = filter;
      in.folders = *folders.value.data;
      for (const Folder& f : pinned.folders) in.pinnedIds.push_back(f.id);
      // The counts may arrive later than the folders. Until then these inputs keep their defaults,
      // and the rows can already be shown and tapped.
      if (counts.counts) {
        in.allCount = counts.counts->allCount;
        in.favoritesCount = counts.counts->favoritesCount;
        in.folderCounts = counts.counts->folderCounts;
      }
      // Watched only in this branch, so the shared notes are not subscribed to from here while the
      // folder list is loading or has failed.
      const auto& shared = ref().watch(sharedNotesProvider);
      // A shared list that is still loading or has failed counts as 0; the row's number is
      // corrected by the rebuild when the list arrives.
      in.sharedCount = shared.hasValue() ? static_cast<std::int64_t>(shared.valueOrNull()->size()) : 0;
      in.recentlyDeletedEnabled = readFlag(ref(), AppFlags::isRecentlyDeletedEnabled);
      WidgetList rows;
      for (const FolderSheetRow& row : folderSheetRows(in)) {
        // Both stay empty for a row without a menu, which is how folderRow knows to draw the
        // spacer instead of the button.
        std::function<void()> menu, longPress;
        if (row.hasMenu()) {
          // The closures own a copy of the folder, because they run long after this loop and its
          // rows are gone. The context is looked up only when they run.
          Folder f = *row.folder;
          menu = [this, f] {
            widget().port->haptic(HomeHaptic::selection);
            showFolderOptions(widget().port, ProviderScope::containerOf(this->context()), f, homeL10n(this->context()));
          };
          // A long press on the row opens the same menu with the medium haptic.
          longPress = [this, f] {
            widget().port->haptic(HomeHaptic::action);
            showFolderOptions(widget().port, ProviderScope::containerOf(this->context()), f, homeL10n(this->context()));
          };
        }
        // The row is captured by value for the same reason: the vector returned by folderSheetRows
        // lives only as long as the loop.
        rows.push_back(folderRow(l, row, [this, row] { tapRow(row); }, menu, longPress));
      }
      body = ListView({.key = ValueKey("folders-sheet-rows"), .physics = ScrollPhysics::always}, rows);
    } else if (folders.value.error) {
      body = Center(Text(l.note_somethingWentWrong(), {.style = TextStyle{.fontSize = 15, .color = p.textSecondary}}));
    } else {
      body = Center(CircularProgressIndicator());
    }
    // The header (handle, title, current folder) drags the sheet: it opens at nine tenths, stays
    // where it is let go between two fifths and nineteen twentieths, and dragged well below that it
    // closes.
    WidgetPtr header = Padding(EdgeInsets::fromLTRB(20, 8, 20, 0),
                               Column({.mainAxisSize = MainAxisSize::min,
                                       .crossAxisAlignment = CrossAxisAlignment::stretch,
                                       .spacing = 12,
                                       .children = column}));
    // The body is expanded and the button is not, so the button keeps its place at the foot
    // whether the body is the list, the error text or the spinner. A folder can be created in all
    // three cases.
    WidgetPtr content = Padding(
        EdgeInsets::fromLTRB(20, 12, 20, 16),
        Column({.key = ValueKey("folders-sheet"),
                .crossAxisAlignment = CrossAxisAlignment::stretch,
                .spacing = 12,
                .children = {Expanded(body),
                             primaryButton("folders-new-folder", l.folderCreateDialog_title(), true, [this] { createFolder(); },
                                           "assets/icons/phosphor/regular/folder-plus.svg")}}));
    // The reduced media query has to enclose the sheet, since the three shares below are taken
    // from the height found there. Dragging the sheet away ends in the same closeSheet call as the
    // button in the header.
    return MediaQuery(safe, DraggableScrollableSheet({.key = ValueKey("folders-draggable-sheet"),
                                                      .initialChildSize = 0.9,
                                                      .minChildSize = 0.4,
                                                      .maxChildSize = 0.95,
                                                      .header = header,
                                                      .body = content,
                                                      .onDismiss = [this] { widget().port->closeSheet(); }}));
  }

 private:
  // In move mode the choice goes to the callbacks in the options and the sheet is left to them:
  // moveNote closes it. In browse mode the row sets the notes filter and the sheet closes here at
  // the end, except for the two cases that return early.
  void tapRow(const FolderSheetRow& row) {
    HomePort& port = *widget().port;
    port.haptic(HomeHaptic::tap);
    const FoldersSheetOptions& o = widget().options;
    auto& filter = ref().read(notesFilterControllerProvider.notifier());
    if (o.mode == FoldersSheetMode::move) {
      // Favorites, shared notes and deleted notes are not places to put a note, so in move mode a
      // tap on them only gives the haptic. A folder with an empty id is passed over as well, since
      // the move would have no target.
      if (row.variant == FolderRowVariant::all && o.onMoveToRoot) o.onMoveToRoot();
      else if (row.folder && !row.folder->id.empty() && o.onFolderSelected) o.onFolderSelected(*row.folder);
      return;
    }
    switch (row.variant) {
      case FolderRowVariant::all: filter.fetchAll(); break;
      case FolderRowVariant::favorites: filter.fetchFavorites(); break;
      case FolderRowVariant::sharedWithMe: filter.fetchShared(); break;
      case FolderRowVariant::pinnedFolder:
      case FolderRowVariant::regularFolder:
        // Returns instead of breaking, so the sheet stays open and the filter is not set to an
        // empty id.
        if (row.folder->id.empty()) return;  // not stored yet
        filter.fetchFolder(row.folder->id);
        break;
      // Opens a page of its own rather than filtering the list, so the filter is left as it was
      // and the closeSheet call below is skipped.
      case FolderRowVariant::recentlyDeleted:
        port.logEvent(FolderEvents::recentlyDeletedOpened());
        port.openRecentlyDeleted();
        return;
    }
    port.closeSheet();
  }

  // The flow suspends while the user types, so it gets its own copy of the localized texts instead
  // of a reference obtained through this context. The future is ignored: the flow reports its
  // outcome by banner.
  void createFolder() { createFolderFlow(widget().port, ProviderScope::containerOf(context()), widget().options.mode,
                                         shown_, std::make_shared<const AppLocalizations>(homeL10n(context()))).ignore(); }

  // Static on purpose of lifetime: the sheet may be dismissed while the name dialog or the store
  // is busy, and without a `this` nothing can reach the destroyed state. The port, the flag and
  // the texts are shared pointers held by the coroutine; the container is a reference and must
  // outlive the flow.
  static Future<void> createFolderFlow(std::shared_ptr<HomePort> port, ProviderContainer& c, FoldersSheetMode mode,
                                       std::shared_ptr<bool> shown, L10n l) {
    std::optional<std::string> text =
        co_await askText(port, l->folderCreateDialog_title(), l->folderCreateDialog_placeholder(), "", l->textNote_create());
    // No value means that the dialog was left without an answer. That and a blank name end the
    // flow quietly, with no banner and no event.
    if (!text) co_return;
    // The trimmed name is the one that is stored, logged and checked: "  Work " becomes "Work",
    // and a name of spaces alone becomes empty and stops at the next line.
    const std::string name = trimmed(*text);
    if (name.empty()) co_return;
    Folders* folders = c.read(foldersProvider.notifier()).folders();
    std::string id;
    // The failure is kept and handled after the try block. Only the creation is covered by it, so
    // an exception from the event or the banner on the success path is not mistaken for a refused
    // folder.
    std::exception_ptr failure;
    try {
      // A missing folder store is turned into the same kind of exception as a failed creation, so
      // one path below reports both.
      if (!folders) throw CouldNotCreateFolderException();
      id = co_await folders->createFolder(name);
    } catch (...) {
      failure = std::current_exception();
    }
    // A refused creation is reported as such: no event, no success, no filter on an empty id.
    if (failure) {
      port->showBanner(false, folderFailureText(*l, failure));
    } else {
      port->logEvent(FolderEvents::folderCreated(id, name));
      port->showBanner(true, l->folder_createSuccess());
      // In browse mode the list jumps to the new folder. In move mode the sheet stays open,
      // because the note has yet to be filed and the new folder can now be picked. If the sheet
      // was dismissed meanwhile, the filter is left alone and closeSheet is not called, since it
      // could then hit another sheet.
      if (mode == FoldersSheetMode::browse && *shown) {
        c.read(notesFilterControllerProvider.notifier()).fetchFolder(id);
        port->closeSheet();
      }
    }
    // Either way the folder list is read again from the store (a failed creation's placeholder goes).
    c.read(foldersProvider.notifier()).refresh();
  }

  // Shared rather than a plain member, so that the flow can ask about the sheet after this object
  // is gone.
  std::shared_ptr<bool> shown_ = std::make_shared<bool>(true);
};

std::unique_ptr<StateBase> FoldersSheetContent::createState() const { return std::make_unique<FoldersSheetState>(); }

// ---- folder options ----
Future<void> renameFolderFlow(std::shared_ptr<HomePort> port, ProviderContainer& c, Folder folder, L10n l) {
  // The field starts with the present name. As with creation, an unanswered dialog or a blank name
  // ends the flow before anything is logged or written.
  std::optional<std::string> text = co_await askText(port, l->folderRenameDialog_title(),
                                                           l->folderRenameDialog_placeholder(), folder.name, l->noteOptions_save());
  if (!text) co_return;
  const std::string name = trimmed(*text);
  if (name.empty()) co_return;
  port->logEvent(FolderEvents::folderNameChanged(folder.id, folder.name, name));
  Folders* folders = c.read(foldersProvider.notifier()).folders();
  std::exception_ptr failure;
  try {
    // Thrown into the catch below, so that a missing store and a refused rename come out as the
    // same error banner.
    if (!folders) throw FolderOperationFailedException("no folders");
    co_await folders->updateFolderName(folder.id, name);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) port->showBanner(false, folderFailureText(*l, failure));
  else port->showBanner(true, l->folder_updateNameSuccess());
}

// Asks first, then moves the notes list off the folder, then deletes. The event and the success
// banner come only after the store has accepted the deletion.
Future<void> deleteFolderFlow(std::shared_ptr<HomePort> port, ProviderContainer& c, Folder folder, L10n l) {
  // Copied before the confirmation, so the comparison below uses the filter as it was when the
  // user chose to delete.
  const HomeNotesFilter filterBefore = c.read(notesFilterControllerProvider);
  const bool confirmed = co_await port->confirmDestructive(l->folderDeleteDialog_title(folder.name), l->folderDeleteDialog_subtitle(),
                                                           l->noteOptions_delete(), l->noteOptions_cancel());
  if (!confirmed) co_return;
  std::exception_ptr failure;
  try {
    // The notes list must not stay filtered by a folder that is about to vanish. With the filter
    // on folder "a", deleting "a" first switches to all notes, while deleting "b" leaves the
    // filter alone. The type is compared too, because an id only counts for a folder filter.
    if (filterBefore.type == NotesFilterType::folder && filterBefore.folderId == folder.id)
      c.read(notesFilterControllerProvider.notifier()).fetchAll();
    Folders* folders = c.read(foldersProvider.notifier()).folders();
    if (!folders) throw FolderOperationFailedException("no folders");
    co_await folders->deleteFolder(folder.id);
  } catch (...) {
    failure = std::current_exception();
  }
  // A refused delete brings the folder back (the folder list) and is reported, never as a success.
  if (failure) {
    // Unlike creating and renaming, deleting shows the general message whatever the cause.
    port->showBanner(false, l->note_somethingWentWrong());
    co_return;
  }
  port->logEvent(FolderEvents::folderDeleted(folder.id));
  port->showBanner(true, l->folder_deleteSuccess());
}

// ---- moving a note ----
Future<void> moveNote(std::shared_ptr<HomePort> port, ProviderContainer& c, std::shared_ptr<SingleNote> live,
                      std::optional<std::string> previous, std::optional<std::string> target, std::string noteId,
                      std::string source, L10n l) {
  // The note changes folder on screen before the back end is asked. The version returned here
  // identifies this change and is handed to revertFolderId if the request fails. An empty target
  // means no folder.
  const std::int64_t version = live->updateFolderIdOptimistically(target);
  c.invalidate(folderNoteCountsProvider);
  // The success banner and the closing do not wait for the request, so the move feels immediate; a
  // failure later brings a second banner that corrects the first.
  port->showBanner(true, target ? l->folder_moveNoteToFolderSuccess() : l->folder_noteRemovedFromFolderSuccess());
  port->closeSheet();
  // Starts as false and turns true only through a successful response, so an exception and a
  // response without success end in the same rollback below.
  bool ok = false;
  try {
    // Read inside the try block because obtaining the repository can itself throw, and the change
    // on screen must then be undone too. The local pointer keeps the repository alive across the
    // awaits.
    auto repo = c.read(notesRepositoryProvider);
    RepositoryResponse r;
    if (target) r = co_await repo->moveNoteToFolder(noteId, *target);
    else r = co_await repo->removeNoteFromFolder(noteId);
    ok = r.success;
    if (ok) {
      // Logged only for an accepted move. A removal logs the folder the note came from, or an
      // empty string when none was known.
      port->logEvent(target ? FolderEvents::noteAddedToFolder(*target, noteId, source)
                            : FolderEvents::noteRemovedFromFolder(noteId, previous.value_or("")));
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // Puts back the folder held before the move, which may be none.
    live->revertFolderId(previous, version);
    port->showBanner(false, l->note_somethingWentWrong());
  }
  // Counted again once the back end holds the note where it now is.
  c.invalidate(folderNoteCountsProvider);
}

}  // namespace

Future<void> showFoldersSheet(std::shared_ptr<HomePort> port, ProviderContainer& c, FoldersSheetOptions options) {
  // The counts are taken afresh for each showing: notes come and go in folders meanwhile.
  c.invalidate(folderNoteCountsProvider);
  // The builder runs after this function has returned and perhaps more than once, so it owns the
  // port and the options. The future is the one from showSheet, passed on without waiting for it.
  return port->showSheet([port, options](BuildContext&) -> WidgetPtr { return FoldersSheetContent(port, options); });
}

void showFolderOptions(std::shared_ptr<HomePort> port, ProviderContainer& c, const Folder& folder, const AppLocalizations& l10n) {
  // Read once, as the menu opens. The label, the icon and the logged event all follow this value,
  // so they agree with one another even if the pin changes while the menu is up.
  const bool pinned = c.read(pinnedFoldersProvider).isFolderPinned(folder.id);
  L10n l = std::make_shared<const AppLocalizations>(l10n);
  // The actions run after this function has returned, so they capture a pointer to the container,
  // which has to outlive the menu and the flows it starts. The folder is captured by value.
  ProviderContainer* container = &c;
  std::vector<SheetAction> actions{
      {"folder-rename", l->noteOptions_rename(), "assets/icons/phosphor/regular/pencil-simple.svg", false,
       [port, container, folder, l] { renameFolderFlow(port, *container, folder, l).ignore(); }},
      {"folder-pin", pinned ? l->folder_unpin() : l->folder_pin(),
       pinned ? "assets/icons/phosphor/fill/push-pin-slash.svg" : "assets/icons/phosphor/fill/push-pin.svg", false,
       [port, container, folder, pinned] {
         // The event names the new condition, hence the opposite of the old one: a folder that was
         // pinned logs an unpinning. The toggle below is given only the folder, not the direction.
         port->logEvent(pinned ? FolderEvents::folderUnpinned(folder.id) : FolderEvents::folderPinned(folder.id));
         container->read(pinnedFoldersProvider.notifier()).togglePinFolder(folder).ignore();
       }},
      {"folder-delete", l->noteOptions_delete(), "assets/icons/phosphor/regular/trash.svg", true,
       [port, container, folder, l] { deleteFolderFlow(port, *container, folder, l).ignore(); }},
  };
  showActionSheet(port, folder.name, std::move(actions));
}

Future<void> showMoveToFolderSheet(std::shared_ptr<HomePort> port, ProviderContainer& c, std::optional<std::string> currentFolderId,
                                   std::string noteId, std::string source, const AppLocalizations& l10n) {
  std::shared_ptr<SingleNote> live = c.read(homeSingleNoteFamilyProvider)->watch(noteId);
  // A folder given by the caller wins; otherwise the live note is asked. If neither knows one, the
  // sheet shows no chip and the note counts as being in no folder.
  if (!currentFolderId && live->state().note) currentFolderId = live->state().note->folderId;
  L10n l = std::make_shared<const AppLocalizations>(l10n);
  ProviderContainer* container = &c;
  FoldersSheetOptions options;
  options.mode = FoldersSheetMode::move;
  options.currentFolderId = currentFolderId;
  // Both callbacks hold the live note, which keeps it available for the optimistic change and a
  // rollback after the sheet has closed. The folder captured here is the one a failed move returns
  // to.
  options.onFolderSelected = [port, container, live, currentFolderId, noteId, source, l](const Folder& folder) {
    moveNote(port, *container, live, currentFolderId, folder.id, noteId, source, l).ignore();
  };
  options.onMoveToRoot = [port, container, live, currentFolderId, noteId, source, l] {
    // A note that is in no folder is already where this choice would put it, so the sheet closes
    // without a request, a banner or an event.
    if (!currentFolderId) {
      port->closeSheet();
      return;
    }
    moveNote(port, *container, live, currentFolderId, std::nullopt, noteId, source, l).ignore();
  };
  return showFoldersSheet(port, c, std::move(options));
}

// Connects the options menu to the providers of the home screen. The hooks outlive this call and
// keep a plain pointer to the container, which must therefore live at least as long as they do.
NoteOptionsHooks noteCardOptionsHooks(std::shared_ptr<HomePort> port, ProviderContainer& owner,
                                      const AppLocalizations& l10n) {
  ProviderContainer* container = &owner;
  L10n l = std::make_shared<const AppLocalizations>(l10n);
  NoteOptionsHooks hooks;
  // This hook and those below fetch the notifier on every call instead of keeping a reference to
  // it, so they reach the present one even if the provider has been rebuilt since.
  hooks.setListTitle = [container](const Note& n, const std::string& title) {
    container->read(typedPaginatedNotesProvider.notifier()).updateNoteTitleOptimistically(n, title);
  };
  hooks.setListFavorite = [container](const Note& n, bool favorite) {
    container->read(typedPaginatedNotesProvider.notifier()).setNoteFavoriteOptimistically(n, favorite);
  };
  // The position has to be read before the removal, as the note cannot be found afterwards. It
  // goes back into restoreToList when the removal is undone: a note taken from index 3 is restored
  // with 3.
  hooks.removeFromList = [container](const Note& n) {
    auto& list = container->read(typedPaginatedNotesProvider.notifier());
    const std::int64_t at = list.indexOf(n.id);
    list.removeNoteOptimistically(n);
    return at;
  };
  hooks.restoreToList = [container](const Note& n, std::int64_t at) {
    container->read(typedPaginatedNotesProvider.notifier()).restoreNoteOptimistically(n, at);
  };
  hooks.markListProcessing = [container](const Note& n) {
    container->read(typedPaginatedNotesProvider.notifier()).makeNoteProgressingOptimistically(n);
  };
  hooks.reloadList = [container] { container->read(typedPaginatedNotesProvider.notifier()).retry(); };
  hooks.reloadSharedList = [container] { container->invalidate(sharedNotesProvider); };
  // The source text travels through the sheet to moveNote, where it is logged when the note is
  // added to a folder.
  hooks.moveToFolder = [port, container, l](const std::string& id, std::optional<std::string> folder) {
    showMoveToFolderSheet(port, *container, std::move(folder), id, "options_menu", *l).ignore();
  };
  hooks.openFolder = [container](const std::string& folderId) {
    container->read(notesFilterControllerProvider.notifier()).fetchFolder(folderId);
  };
  // Gives no value while the folder list is not loaded or does not hold the id. It reads without
  // subscribing; watchFolders below is what makes a widget rebuild when the names arrive.
  hooks.folderName = [container](const std::string& folderId) -> std::optional<std::string> {
    const auto& folders = container->read(foldersProvider).value;
    if (folders.data)
      for (const Folder& f : *folders.data)
        if (f.id == folderId) return f.name;
    return std::nullopt;
  };
  hooks.ownerName = sharedNoteOwnerLookup(owner);
  // Called for the subscription alone, so the returned state is dropped.
  hooks.watchFolders = [](WidgetRef& ref) { ref.watch(foldersProvider); };
  return hooks;
}

// The note is copied into shared ownership because the menu stays open after this call, when the
// caller's reference may no longer be valid.
void showNoteOptions(std::shared_ptr<HomePort> port, ui::BuildContext& context, const Note& note, const AppLocalizations& l10n,
                     std::optional<ui::ScreenRect> anchor) {
  showNoteOptionsMenu(context, std::make_shared<const Note>(note), NoteOptionsMenuSource::noteCard, std::nullopt,
                      noteCardOptionsHooks(std::move(port), ProviderScope::containerOf(context), l10n), anchor);
}

}  // namespace tess::app

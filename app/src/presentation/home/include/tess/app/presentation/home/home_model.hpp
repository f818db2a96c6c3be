#pragma once
// The decisions of the home screen, free of widgets: which tabs exist, the app bar's title, when
// the record bar hides, the date sections of the notes list, when the first-use state is due, and
// what a note card shows for a note.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/note_models/folder.hpp"
#include "tess/app/core/note_models/learning_payloads.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"

namespace tess::app {
class LoggingEvent;
}

namespace tess::app {

class AppLocalizations;

// ---- tabs ----
enum class HomeTab { notes, todo, calendar, smartChat };
// "notes", "todo", "calendar", "smartChat" (the names analytics uses).
const char* homeTabName(HomeTab tab);
std::optional<HomeTab> homeTabFromName(const std::string& name);

struct HomeTabFlags {
  bool todo = true;
  bool calendar = false;
  bool smartChat = false;
};
// Always notes first, then each enabled optional tab in the fixed order.
std::vector<HomeTab> enabledHomeTabs(const HomeTabFlags& flags);
// The tab the page acts on: the selected one, or notes while the selected one is not enabled.
HomeTab effectiveHomeTab(HomeTab selected, const std::vector<HomeTab>& tabs);
int indexOfTab(HomeTab tab, const std::vector<HomeTab>& tabs);

// How the page moves to a newly selected tab.
enum class PageMove { none, animate, jump };
PageMove pageMoveFor(int currentPage, int targetPage);

// The app bar's title: the product name while the first-use state is due, else the tab's title.
std::string homeAppBarTitle(const AppLocalizations& l10n, HomeTab selected, bool firstUseDue);

struct BottomBarInputs {
  HomeTab selected = HomeTab::notes;
  bool firstUseDue = false;
  bool controlVariantLandingUser = false;  // variant "control" and the user came from a landing page
  bool meetingBotActive = false;
  bool recordingSessionActive = false;
};
bool homeBottomBarHidden(const BottomBarInputs& in);

// ---- notes list ----
enum class NotesFilterType { all, favorites, folder, shared };
struct HomeNotesFilter {
  NotesFilterType type = NotesFilterType::all;
  std::optional<std::string> folderId;
  bool operator==(const HomeNotesFilter&) const = default;
};

// The first-use state is due while the section's flag is on, the list shows all notes and the
// loaded notes are none or only sample notes.
bool firstUseDue(bool sectionFlagOn, const HomeNotesFilter& filter, const std::vector<Note>& loadedNotes);

struct HomeNoteBuckets {
  std::vector<Note> today;
  std::vector<Note> thisWeek;
  std::vector<Note> pastWeek;
  std::vector<Note> thisMonth;
  std::vector<Note> older;
  bool empty() const;
};
// Sorts newest first by creation time and files each note by its local creation date against
// `now` (weeks start on Monday).
HomeNoteBuckets bucketNotes(std::vector<Note> notes, DateTime now);

// "HH:mm" for a date on `now`'s local calendar day, else "d MMM yyyy, HH:mm" with the month's
// abbreviation in the interface language.
std::string noteDateLabel(DateTime date, DateTime now, const AppLocalizations& l);

// A calendar day written by an ICU date skeleton ("yMMMd": Jan 5, 2025 in English, 5. Jan. 2025 in
// German) in the locale `localeName` (a catalogue's locale name, "en", "pt_BR").
std::string localizedDayText(int year, int month, int day, const std::string& skeleton, const std::string& localeName);

// Paging and scroll events of the notes list.
struct ScrollDecision {
  bool loadMore = false;
  bool logScroll = false;
};
ScrollDecision notesScrollDecision(double position, double maxExtent, double lastLoggedPosition);

// The load-failure class of an error: "auth_null_timeout", "permission_denied" or "stream_error".
std::string classifyNotesLoadError(std::exception_ptr error);
// The error's text cut to its first 300 characters.
std::string notesLoadErrorText(std::exception_ptr error);
bool isPermissionDenied(std::exception_ptr error);

// ---- folders sheet ----
enum class FoldersSheetMode { browse, move };
enum class FolderRowVariant { all, favorites, sharedWithMe, pinnedFolder, regularFolder, recentlyDeleted };

struct FolderSheetRow {
  FolderRowVariant variant = FolderRowVariant::all;
  std::optional<Folder> folder;        // folder rows only
  std::optional<std::int64_t> count;   // no count line when absent
  bool selected = false;
  // A stored folder (pinned or not) has the options menu.
  bool hasMenu() const {
    return folder && !folder->id.empty() &&
           (variant == FolderRowVariant::pinnedFolder || variant == FolderRowVariant::regularFolder);
  }
};

struct FolderSheetInputs {
  FoldersSheetMode mode = FoldersSheetMode::browse;
  std::optional<std::string> currentFolderId;  // move mode: the note's folder
  HomeNotesFilter filter;
  std::vector<Folder> folders;
  std::vector<std::string> pinnedIds;
  std::optional<std::int64_t> allCount;
  std::optional<std::int64_t> favoritesCount;
  std::map<std::string, std::int64_t> folderCounts;  // empty while the counts are absent
  std::int64_t sharedCount = 0;
  bool recentlyDeletedEnabled = true;
};
// The rows of the sheet, top to bottom: All, pinned folders, Favorites, Shared with me, the other
// folders (each group by name without regard to case), Recently Deleted.
std::vector<FolderSheetRow> folderSheetRows(const FolderSheetInputs& in);

// ---- filter sheet ----
// The number the clear button shows: categories, plus a sort other than newest first, plus a date
// filter other than all time.
int activeFilterCount(std::size_t categories, bool sortChanged, bool dateChanged);

// The days a custom-range picker offers: never before 2020-01-01 or after today, and bounded by
// the other end of the range. Days are local midnights.
struct DayBounds {
  DateTime first;
  DateTime last;
  DateTime initial;
};
DayBounds startDayBounds(std::optional<DateTime> start, std::optional<DateTime> end, DateTime today);
DayBounds endDayBounds(std::optional<DateTime> start, std::optional<DateTime> end, DateTime today);

// ---- to-do tab ----
// One note's to-do items as the tab shows them: open items first, each group in stored order.
std::vector<TodolistItem> todoDisplayOrder(std::vector<TodolistItem> items);

// ---- note card ----
enum class NoteCardLayout { progress, compact };
enum class NoteCardTone { neutral, error, warning };
enum class NoteCardSubtitle { none, retryNow, processing, date, retryHint };

struct NoteCardView {
  NoteCardLayout layout = NoteCardLayout::compact;
  std::string title;
  NoteCardSubtitle subtitle = NoteCardSubtitle::date;
  NoteCardTone border = NoteCardTone::neutral;
  bool uploading = false;
  bool processing = false;
  bool transientError = false;
  bool opensOnTap = true;  // with the interstitial variant
};

struct NoteCardInputs {
  bool uploadRunning = false;   // the note's upload entry is running
  bool uploadEntry = false;     // the note has an upload entry at all
  bool firstNoteError = false;  // the first-note friendly error applies
};
NoteCardView noteCardView(const Note& note, const AppLocalizations& l10n, DateTime now, const NoteCardInputs& in = {});
std::string processingErrorTitle(const AppLocalizations& l10n, std::optional<ProcessingErrorType> type);
// The upload line of a card from its upload entry: "Less than 5 seconds remaining" up to 60 s left,
// "About a minute remaining" up to 90 s, "About 2 minutes remaining" beyond; none without a speed,
// with every byte sent, or with more than an hour left.
std::optional<std::string> uploadTimeLeftText(const AppLocalizations& l10n, const UploadProgress& entry);
// A meeting's length on its card: "1 hr 5 min", "59 min" (at least 1), "2 hr"; none below 1 s.
std::optional<std::string> meetingDurationText(const AppLocalizations& l10n, std::chrono::seconds duration);
// The kind icon of an input kind.
std::string noteKindIcon(const Note& note);
// The card's own picture of a note that is neither failed nor in progress: the image icon of an
// image document, the logo of a meeting's provider (`tinted`: only the unknown provider's takes
// the card's colour); none for other notes.
struct NoteCardPicture {
  std::string asset;
  bool tinted = true;
};
std::optional<NoteCardPicture> noteCardPicture(const Note& note);
// The note went from in progress to done between two snapshots of the same note (and did not
// fail or come out too short).
bool noteJustCompleted(const Note& previous, const Note& current);
// "note_processing_completed" of a note that just completed.
LoggingEvent noteProcessingCompletedEvent(const Note& note);

}  // namespace tess::app

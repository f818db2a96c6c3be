#pragma once
// The decisions of the home screen, free of widgets: which tabs exist, the app bar's title, when
// the record bar hides, the date sections of the notes list, when the first-use state is due, and
// what a note card shows for a note.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tess/app/core/records/date_time.hpp"
#include "tess/app/features/notes/models/note.hpp"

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
struct NotesFilterState {
  NotesFilterType type = NotesFilterType::all;
  std::optional<std::string> folderId;
  bool operator==(const NotesFilterState&) const = default;
};

// The first-use state is due while the section's flag is on, the list shows all notes and the
// loaded notes are none or only sample notes.
bool firstUseDue(bool sectionFlagOn, const NotesFilterState& filter, const std::vector<Note>& loadedNotes);

struct NoteBuckets {
  std::vector<Note> today;
  std::vector<Note> thisWeek;
  std::vector<Note> pastWeek;
  std::vector<Note> thisMonth;
  std::vector<Note> older;
  bool empty() const;
};
// Sorts newest first by creation time and files each note by its local creation date against
// `now` (weeks start on Monday).
NoteBuckets bucketNotes(std::vector<Note> notes, DateTime now);

// "HH:mm" for a date on `now`'s local calendar day, else "d MMM yyyy, HH:mm".
std::string noteDateLabel(DateTime date, DateTime now);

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
// The kind icon of an input kind.
std::string noteKindIcon(const Note& note);

}  // namespace tess::app

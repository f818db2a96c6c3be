#pragma once
// The options of one note (rename, edit, translate, fix the transcript language, retry, move,
// favourite, share, details, delete, leave a shared note), the details sheet and the rename sheet,
// with the decisions behind them kept apart from the views.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess/app/features/notes/repositories/repository_response.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::ui {
class WidgetRef;
}

namespace tess::app {

struct Note;
struct DateTime;
class AppLocalizations;
class LoggingEvent;
enum class NoteOutputType;

enum class NoteOptionsMenuSource { noteCard, noteDetails };
// Sent as `source` of "note_deleted": "note_card" or "note_detail".
std::string_view noteOptionsSourceName(NoteOptionsMenuSource source);

enum class NoteOptionsEntry {
  rename,
  editSummary,
  translate,
  fixLanguage,
  retry,
  moveTo,
  favorite,
  dividerAfterFavorite,
  share,
  details,
  dividerBeforeDelete,
  remove,
  dividerBeforeLeave,
  leave,
};

struct NoteOptionsFacts {
  std::optional<std::string> viewerId;
  bool retryFlag = false;          // "retry_note_on_error"
  std::string outputLanguage;      // the output language's code; "auto" for automatic
  bool originalAudioReachable = true;  // pending or failed checks count as reachable
};

// The entries the menu shows for the note, in order.
std::vector<NoteOptionsEntry> noteOptionsEntries(const Note& note, NoteOptionsMenuSource source, const NoteOptionsFacts& facts);
// The language the transcript was made in: the speaker view's, else the transcript's.
std::optional<std::string> detectedTranscriptLanguage(const Note& note);
// The stored audio a re-transcription reads: recordings, podcast episodes and meetings only.
std::optional<std::string> reprocessAudioUrl(const Note& note);
// The detected language differs from the output language (compared by their first part).
bool transcriptLanguagesMismatch(const std::optional<std::string>& detected, std::string_view outputLanguage);
// The kind the share entry opens: the shown kind when completed, else summary, else transcript.
std::optional<NoteOutputType> noteOptionsShareKind(const Note& note, std::optional<NoteOutputType> shown);

// Leading and trailing white space removed.
std::string trimNoteTitle(std::string_view text);

// ---- retry ----
enum class NoteRetryRoute {
  markCompleted,     // the outputs are there: only the state is set back to completed
  resetToUploading,  // the audio is stored: the back end processes it again
  foreignPath,       // another device holds the file
  fileMissing,
  uploadAudio,
  uploadDocument,
  replaceText,
  replaceYoutube,
  replaceVideoLink,
  nothing,
};
NoteRetryRoute noteRetryRoute(const Note& note, const std::function<bool(const std::string&)>& fileExists);
// How a retried document goes up: its stored type, else the type of its path's extension, else
// "application/octet-stream"; its stored file name, else the last part of its path.
struct NoteRetryDocumentFile {
  std::string contentType;
  std::string fileName;
  bool operator==(const NoteRetryDocumentFile&) const = default;
};
NoteRetryDocumentFile noteRetryDocumentFile(const std::optional<std::string>& contentType,
                                            const std::optional<std::string>& fileName, const std::string& localPath);

// ---- details ----
std::string formatDetailsFileSize(std::int64_t bytes);                     // "1.5 KB"
std::string formatDetailsDateTime(const DateTime& when, const DateTime& now);  // "09:05" or "3 Mar 2025 · 14:05"
std::string formatDetailsDate(const DateTime& when);                         // "3 Mar 2025"
std::string documentTypeLabel(const std::optional<std::string>& contentType, const AppLocalizations& l10n);
std::string detailsLanguageName(std::string_view code);
std::optional<std::string> extractFileNameFromPath(const std::string& path);
std::optional<std::string> originalLanguageOf(const Note& note);

struct NoteDetailsItem {
  std::string id;  // "name", "type", "created"… (the item's key)
  std::string label;
  std::string value;
  int maxLines = 1;
  bool fullWidth = false;
  std::optional<std::string> copyField;  // "note_name"… : a copy icon
  bool opensRename = false;
  bool opensFolder = false;
  bool operator==(const NoteDetailsItem&) const = default;
};
struct NoteDetailsFacts {
  std::optional<std::string> folderName;
  std::optional<std::string> sharedByName;  // only for a note the viewer cannot change
};
// `opened` is the note as the sheet opened with it, `live` its latest snapshot.
std::vector<NoteDetailsItem> noteDetailsItems(const Note& opened, const Note& live, const NoteDetailsFacts& facts,
                                              const AppLocalizations& l10n, const DateTime& now);

// ---- what the placing screen lends the menu ----
struct NoteOptionsHooks {
  // The optimistic edits of the notes list the screen shows (any may be unbound).
  std::function<void(const Note&, const std::string& title)> setListTitle;
  std::function<void(const Note&, bool favorite)> setListFavorite;
  std::function<std::int64_t(const Note&)> removeFromList;  // the old position, or -1
  std::function<void(const Note&, std::int64_t position)> restoreToList;
  std::function<void(const Note&)> markListProcessing;
  std::function<void()> reloadList;
  std::function<void()> reloadSharedList;
  std::function<void(const std::string& noteId, std::optional<std::string> folderId)> moveToFolder;
  std::function<void(const std::string& folderId)> openFolder;  // the home list filtered to it
  std::function<void(const Note&)> editSummary;
  std::function<void()> closePage;  // the note page, after leaving a shared note
  // The name of one of the user's folders and of a shared note's owner (none: not known).
  std::function<std::optional<std::string>(const std::string& folderId)> folderName;
  std::function<std::optional<std::string>(const std::string& ownerId)> ownerName;
  // Watches the folder list from a view's build, so that the view follows the folders as they load.
  std::function<void(ui::WidgetRef&)> watchFolders;
};

// The owner name of a note another user shares, from the shared notes' owners as last resolved
// (none while they load or when the owner is not among them).
std::function<std::optional<std::string>(const std::string& ownerId)> sharedNoteOwnerLookup(ProviderContainer& container);

// Where the options send their analytics events (the app's logging service by default).
extern const Provider<std::function<void(const LoggingEvent&)>> noteOptionsEventSinkProvider;
// Whether a file exists on the device (a retry's upload reads it).
extern const Provider<std::function<bool(const std::string&)>> noteOptionsFileExistsProvider;

// Sends a failed note's file again (audio or document route); unbound, the retry says it failed.
extern const Provider<std::function<Future<void>(const Note&, NoteRetryRoute)>> noteRetryUploadProvider;

// The new note that replaces a failed text or link note. `NoteRetryReplacement` reads what the
// creation needs (a YouTube video's details) before anything changes, and fails when it cannot;
// the creation it answers with runs the creation path of the note's kind. The app binds the link
// controllers and the notes controller here (a failed creation kept as a pending note, a new one
// filed and, for links, opened); by default the creation goes straight to the back end.
using NoteRetryCreation = std::function<Future<RepositoryResponse>()>;
using NoteRetryReplacement = std::function<Future<NoteRetryCreation>(const Note&)>;
extern const Provider<NoteRetryReplacement> noteRetryReplacementProvider;

// The three-dots button; a tap opens the options.
ui::WidgetPtr NoteOptionsMenu(std::shared_ptr<const Note> note, NoteOptionsMenuSource source,
                              std::optional<NoteOutputType> shownKind, NoteOptionsHooks hooks, ui::Key key = {});
// Opens the options of the note as a pull-down menu under `anchor`, the box of the control the
// user touched (what the button does).
void showNoteOptionsMenu(ui::BuildContext& context, std::shared_ptr<const Note> note, NoteOptionsMenuSource source,
                         std::optional<NoteOutputType> shownKind, NoteOptionsHooks hooks,
                         std::optional<ui::ScreenRect> anchor = std::nullopt);

// The rename flow: the sheet, then the trimmed title in the list and on the back end. A refused
// rename takes the list's title back and says so.
Future<void> showRenameNoteBottomSheet(ui::BuildContext& context, Note note, std::string trigger, NoteOptionsHooks hooks);
ui::WidgetPtr RenameNoteBottomSheet(std::shared_ptr<const Note> note);

// The details sheet; returns at once.
void showNoteDetailsBottomSheet(ui::BuildContext& context, std::shared_ptr<const Note> note, NoteOptionsHooks hooks);

// The retry of a failed note and the repair of its transcript language.
Future<void> retryNote(ui::BuildContext& context, Note note, NoteOptionsHooks hooks);
Future<void> fixTranscriptLanguage(ui::BuildContext& context, Note note, std::string detected);

}  // namespace tess::app

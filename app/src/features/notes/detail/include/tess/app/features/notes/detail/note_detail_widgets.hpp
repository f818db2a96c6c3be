#pragma once
// The note page's parts around the summary: the note's header, the summary actions, the feedback
// row and its sheet, the actions bar with the tools sheet, and the app-wide tool-ready toast —
// with the decisions behind them as plain functions.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::ui {
class OverlayState;
}

namespace tess::app {

class AppLocalizations;
class LoggingEvent;
struct Note;
struct Folder;
enum class NoteOutputType;
enum class NoteToolKind;
struct NoteToolReadyEvent;

// Where the parts' analytics events go: the logging service (tests override it).
extern const Provider<std::function<void(const LoggingEvent&)>> noteDetailEventSinkProvider;

// ---- what the parts reach outside the page (bound by the router) ----

struct NoteOptionsHooks;

struct NoteDetailHooks {
  // Pushes a page of a note by its route name ("quiz", "chat", "note-detail"…) with the note as
  // the route's extra.
  std::function<void(const std::string& routeName, const std::string& noteId, const Note* note)> pushNoteRoute;
  // Opens a modal bottom sheet; completes with the value it was closed with (empty when dismissed).
  std::function<Future<std::any>(std::function<ui::WidgetPtr(ui::BuildContext&)> builder)> showSheet;
  // Bound by the screens that own them; a row whose hook is unbound only logs its tap (the share
  // sheet of the summary opens on the page's own navigator when its hook is unbound).
  std::function<void(const Note&)> openSummaryTemplates;
  // Opens the share sheet of the note with one of its outputs selected; done once the sheet has
  // closed.
  std::function<Future<void>(const Note&, NoteOutputType)> openShareSheet;
  std::function<void(const Note&)> translateSummary;
  // The user's notes list as the home list holds it; none while it loads or failed.
  std::function<std::optional<std::vector<Note>>()> notesList;
  // One of the user's folders; none while the folders load or when it is not theirs.
  std::function<std::optional<Folder>(const std::string& folderId)> folder;
  // Shows the home list filtered to the folder.
  std::function<void(const std::string& folderId)> openFolder;
  // Files the note into a folder through the folders sheet (source: where the user asked).
  std::function<void(const std::string& noteId, const std::string& source)> moveToFolder;
  // Starts making a new note of a kind: "record" (through the recording gate, with `source`),
  // "document", "meetingBot", "text", "video" or "podcast" (their import flows).
  std::function<void(const std::string& kind, const std::string& source)> startNote;
  // The tools sheet of a note; unbound, the page's own list of the output kinds.
  std::function<ui::WidgetPtr(const std::string& noteId, const NoteDetailHooks& hooks)> toolsSheet;
  // What a failed note's "Try Again" reaches: the upload of the file still on this device, the
  // microphone permission, a new recording (true when it started; a failure carries its reason),
  // and what opens on the home screen afterwards ("recording", "video_link", "podcast_search",
  // "text_note").
  std::function<Future<void>(const Note&)> retryUploadFromLocalFile;
  std::function<Future<bool>()> requestMicrophoneAccess;
  std::function<Future<bool>(const std::string& source)> startRecording;
  std::function<void(const std::string& followUp)> openRetryFollowUp;
  // Goes home and opens the import sheet there (the example note's "Create your first note").
  std::function<void()> createFirstNote;
  // The home list's own edits that the note's options make at once (title, favourite, removal and
  // its undo, the processing mark, reloads of the notes and of the shared notes).
  std::function<NoteOptionsHooks()> listOptionsHooks;
};

// ---- feedback ----

enum class FeedbackReason { inaccurate, incorrectSpelling, missingKeyPoints, tooShort, tooLong, other };
inline constexpr FeedbackReason kFeedbackReasons[] = {FeedbackReason::inaccurate,       FeedbackReason::incorrectSpelling,
                                                      FeedbackReason::missingKeyPoints, FeedbackReason::tooShort,
                                                      FeedbackReason::tooLong,          FeedbackReason::other};
std::string_view feedbackReasonKey(FeedbackReason reason);  // "incorrect_spelling"
std::string feedbackReasonLabel(FeedbackReason reason, const AppLocalizations& l10n);

struct FeedbackResult {
  std::string comment;  // trimmed
  std::optional<std::string> reason;
  bool lengthSuggestionAccepted = false;
  bool operator==(const FeedbackResult&) const = default;
};

inline constexpr std::size_t kFeedbackCommentLimit = 500;
// The length card: longer for "too short" and "missing key points", shorter for "too long".
enum class LengthSuggestion { none, longer, shorter };
LengthSuggestion lengthSuggestionFor(std::optional<FeedbackReason> reason, bool showLonger, bool showShorter);
bool canSubmitFeedback(std::optional<FeedbackReason> reason, std::string_view text);

struct ContentFeedbackArgs {
  ui::Key key;
  std::shared_ptr<const Note> note;
  NoteOutputType outputType;
  std::string prompt;
  bool translated = false;
  std::optional<std::string> translatedLanguage;
  std::function<void()> afterThumbsUp;
  // Opens the feedback sheet and yields its result, or none when it was dismissed.
  std::function<Future<std::optional<FeedbackResult>>()> thumbsDown;
};
ui::WidgetPtr ContentFeedbackSection(ContentFeedbackArgs args);

// The sheet's content; it closes through `close` with its result (none: closed without one).
// With `customVocabularyIntroOnSpelling`, choosing "incorrect spelling" offers the custom
// vocabulary introduction.
ui::WidgetPtr FeedbackBottomSheet(bool showLongerSuggestion, bool showShorterSuggestion,
                                  std::function<void(std::optional<FeedbackResult>)> close,
                                  bool customVocabularyIntroOnSpelling = false);

// ---- summary actions ----

enum class SummaryActionRow { changeLength, applyTemplate, readFullText, share, translate, feedback };
struct SummaryActionInputs {
  std::optional<std::string> userId;  // the signed-in user
  std::string appLanguage = "en";     // the interface language
  bool templatesOn = true;            // "summary_templates_v2_enabled"
};
// The rows under a completed summary, top to bottom; none while it is not completed.
std::vector<SummaryActionRow> summaryActionRows(const Note& note, const SummaryActionInputs& in);
// The note's summary length: "short", "medium" or "long" ("medium" when unset or unknown).
std::string currentSummaryLength(const Note& note);

// The apply action of the customise-summary sheet (the sheet belongs to the template screens):
// logs the change, asks the back end to regenerate the summary at the chosen length ("short",
// "medium", "long") and says the outcome in a banner. True when the back end accepted; false, with
// nothing logged or shown, when the screen has gone meanwhile.
struct SummaryLengthApplyDeps {
  std::function<Future<std::pair<bool, std::optional<std::string>>>(const std::string& noteId, const std::string& length)>
      customize;  // success and error text
  std::function<void(const LoggingEvent&)> logEvent;
  std::function<void(const std::string&)> showSuccess;
  std::function<void(const std::string&)> showError;
  std::function<bool()> mounted;
};
Future<bool> applySummaryLength(std::shared_ptr<const Note> note, std::string length, SummaryLengthApplyDeps deps,
                                const AppLocalizations& l10n);

// Opens the customise-summary sheet of the note: an applied length regenerates its summary, and
// "Set as my default" keeps the length as the user's default (users/{uid}.default_summary_length).
// `mounted` tells whether the opening screen is still shown when the back end answers.
void openCustomizeSummary(ui::BuildContext& context, const NoteDetailHooks& hooks, std::shared_ptr<const Note> note,
                          std::function<bool()> mounted);


struct SummaryActionsArgs {
  std::shared_ptr<const Note> note;
  NoteDetailHooks hooks;
  std::function<void()> onReadFullText;
  std::function<void()> afterThumbsUp;
  std::function<bool()> mounted;  // the page is still shown
};
ui::WidgetPtr SummaryActionsSection(SummaryActionsArgs args);

// ---- actions bar and tools ----

// The bar stands unless the note has a processing error or a transcript too short.
bool showsNoteActionsBar(const Note& note);
// "Ask AI" is fully visible once the summary is completed (it keeps its place otherwise).
bool askAiVisible(const Note& note);

struct NoteActionsBarArgs {
  std::shared_ptr<const Note> note;
  NoteDetailHooks hooks;
};
ui::WidgetPtr NoteActionsBar(NoteActionsBarArgs args);

// The output kinds the tools sheet offers, in its order.
std::vector<NoteOutputType> toolsSheetOutputs();
// The tools sheet of one note: one tile per output kind with its state (start it, being made,
// open it). A start marks the kind with the tool-ready controller.
ui::WidgetPtr NoteToolsSheet(std::string noteId, NoteDetailHooks hooks);

// ---- header ----

enum class NoteHeaderChip { none, folder, addToFolder };
struct NoteHeaderInputs {
  std::optional<std::string> userId;
  bool hasEditRights = false;          // the shared-note edit rights hold true for the note
  bool firstNoteErrorState = false;    // the first-note error state holds for the note
  std::optional<std::string> folderName;  // the note's folder, when the folder list has it
  std::optional<std::string> folderColor; // its hue key ("tomato"...)
};
struct NoteHeaderModel {
  std::string title;  // empty: "Untitled Note"
  bool editable = false;
  bool showDatePill = false;
  NoteHeaderChip chip = NoteHeaderChip::none;
};
NoteHeaderModel noteHeaderModel(const Note& note, const NoteHeaderInputs& in, const AppLocalizations& l10n);

// The podcast chip: "Today", "Yesterday", "N days ago", else "Mar 3, 2025"; then " • " and the
// duration when both are known.
std::string podcastPublishedText(std::int64_t publishedMicros, std::int64_t nowMicros, const AppLocalizations& l10n);
std::string podcastDurationText(std::int64_t seconds, const AppLocalizations& l10n);

struct NoteTypeInfoArgs {
  std::shared_ptr<const Note> note;
  NoteHeaderInputs inputs;
  std::function<void(const ui::LongPressStartDetails&)> onLongPress;  // the title's box with it
  std::function<void()> onDoubleTap;
  std::function<void()> onFolderTap;
};
ui::WidgetPtr NoteTypeInfo(NoteTypeInfoArgs args);
// The date pill's tooltip: "Monday, March 3, 2025 at 14:05" in local time.
std::string noteLongDate(std::int64_t micros);

// The media card above the summary: a podcast episode's artwork with its publication date and
// length, a video-site video's card, or a video link's thumbnail; none for other notes (or
// without an image address).
ui::WidgetPtr NoteMediaCard(const Note& note);

// A video-site video's card: its thumbnail, title and "channel · Mar 03, 2025", looked up once
// per card (nothing while the lookup fails); a tap opens the address in the external application.
ui::WidgetPtr YoutubeThumbnailWidget(std::string videoUrl);
// "Mar 03, 2025".
std::string videoUploadDateText(const std::chrono::year_month_day& date, const AppLocalizations& l10n);

// ---- screenshot share ----

// The screenshots the device reports (a "taken" call on "tessivane/screenshot"), one signal each,
// to every listener.
class ScreenshotSignals {
 public:
  ScreenshotSignals();
  ~ScreenshotSignals();
  Stream<bool> screenshots() const;
  void taken();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
extern const Provider<std::shared_ptr<ScreenshotSignals>> screenshotSignalsProvider;

struct ScreenshotPromptInputs {
  bool flagOn = true;                     // "is_screenshot_share_enabled"
  std::optional<std::string> userId;      // the signed-in user
  NoteOutputType activeOutput{};          // the output on screen (value-initialised: the summary)
  std::int64_t dismissCount = 0;          // "screenshot_share_prompt_dismiss_count"
  bool alreadyShown = false;              // the prompt was shown on this page
};
// A screenshot of the note's finished summary or speaker view offers to share the note instead
// (never of the transcript; at most once a page, and no more after three dismissals).
bool screenshotPromptDue(const Note& note, const ScreenshotPromptInputs& in);

// The prompt's content; closes through `close` with true when the user chose to share.
ui::WidgetPtr ScreenshotShareSheet(std::string noteTitle, std::string outputLabel, std::string icon,
                                   std::function<void(bool)> close);

// ---- first note ----

// The transcript section of a failed first note: its segments, trimmed and joined by single
// spaces, else the message for its error.
std::string firstNoteTranscriptText(const Note& note, const AppLocalizations& l10n);

struct FirstNoteErrorViewArgs {
  std::shared_ptr<const Note> note;
  std::function<void()> onRetry;
  // The title's gestures: the options menu (opened under the pressed title) and the rename sheet.
  std::function<void(const ui::LongPressStartDetails&)> onLongPress;
  std::function<void()> onDoubleTap;
  ui::WidgetPtr media;  // the note's media block under its header
  // Each position of the page's scroll view, in points from its top (the top bar's title shows
  // once the header has scrolled away).
  std::function<void(double offset)> onScroll;
};
// A failed first note: its header, what transcript there is, a congratulating explanation with
// recording tips, and the retry button pinned below.
ui::WidgetPtr FirstNoteErrorView(FirstNoteErrorViewArgs args);

// ---- meeting attendees ----

struct AttendeeView {
  std::string shownName;
  std::optional<std::string> email;  // the second line, when a display name is shown
  std::string address;               // trimmed
  bool isUser = false;
  bool alreadyShared = false;        // only counted while sharing is on
  bool canShare = false;
};
// The attendees of a meeting note in stored order (none for other notes).
std::vector<AttendeeView> attendeeViews(const Note& note, const std::optional<std::string>& userEmail, bool shareOn);
// "View Attendees & Share" when someone can be shared with, else "View Attendees".
std::string attendeesHeading(const std::vector<AttendeeView>& attendees, bool shareOn, const AppLocalizations& l10n);

enum class AttendeeShareOutcome { success, throttled, summaryNotReady, calendarEventMissing, failed };
struct AttendeeShareResult {
  AttendeeShareOutcome outcome = AttendeeShareOutcome::failed;
  std::int64_t waitSeconds = 60;
};
// The outcome of a send from its failure ("resource-exhausted" with "retryAfterSeconds",
// "failed-precondition" with its reason); none is a success.
AttendeeShareResult attendeeShareResultOf(std::exception_ptr failure);

struct MeetingAttendeesArgs {
  std::shared_ptr<const Note> note;
  NoteDetailHooks hooks;
};
// The preview strip of a meeting note's attendees; its tap opens the attendees sheet.
ui::WidgetPtr MeetingAttendeesPreview(MeetingAttendeesArgs args);

// ---- tool-ready toast ----

std::string toolRouteName(NoteToolKind kind);   // "summary-podcast"; "note-detail" for read-aloud
std::string toolIconAsset(NoteToolKind kind);   // the regular-weight icon of the kind

// Where the user is: the last page's route name and the locations that name it.
struct ToolReadyLocation {
  std::string lastRouteName;
  std::vector<std::string> locations;  // the platform's route, the match list's address and full path, the last match's
};
// The user already sees the toast's destination: the last page is the kind's route and one of the
// locations names the note ("/note/<id>" as a whole path segment).
bool isOnToolDestination(const NoteToolReadyEvent& event, const ToolReadyLocation& where);

struct ToolReadyToastHooks {
  std::function<std::optional<ToolReadyLocation>()> location;  // none: no page matched
  std::function<ui::OverlayState*()> overlay;                   // the root navigator's overlay
  std::function<void(const std::string& routeName, const std::string& noteId, const Note& note)> push;
  std::function<void()> successHaptic;
};

// Listens to the tool-ready controller above every page and announces each event with a toast.
class NoteToolReadyToastListener : public ui::StatefulWidget {
 public:
  NoteToolReadyToastListener(ui::WidgetPtr child, ToolReadyToastHooks hooks)
      : child(std::move(child)), hooks(std::move(hooks)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  ui::WidgetPtr child;
  ToolReadyToastHooks hooks;
};

}  // namespace tess::app

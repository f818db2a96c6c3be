#pragma once
// The decisions of the note page that need no screen: which tab it opens on, which face it shows
// for the live note, the stage and texts of a note still being made, and how a failed note is
// classified and worded. The page and its tests share them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess::app {

class AppLocalizations;
struct Note;
enum class NoteOutputType;
enum class ProcessingErrorType;

// ---- opening ----

// The variant of "default_note_tab_variant" the page opened with.
enum class NoteDetailTabVariant { control, transcript };

// The words of a summary for the short-summary rules: runs of ASCII word characters, as
// "Hello, world! It's 5 o'clock" = 7. Letters outside ASCII are not word characters.
int summaryWordCount(std::string_view text);
// A summary of fewer than 20 words.
bool isShortSummary(std::string_view summary);

// A recorded or meeting note with a sound transcript whose summary is short.
bool shouldAutoSwitchToTranscript(const Note& note);

struct InitialTabInputs {
  const Note* passedNote = nullptr;
  std::optional<std::string> chunkId;
  std::optional<double> requestedTimeSec;
  std::optional<int> requestedTab;
  NoteDetailTabVariant variant = NoteDetailTabVariant::control;
};
struct InitialTab {
  int tab = 0;  // 0 summary, 1 transcript
  bool transcriptChosenAtStart = false;
  bool clearRequestedTab = false;  // the requested tab was taken
};
InitialTab chooseInitialTab(const InitialTabInputs& in);

// ---- faces ----

enum class NoteDetailFace {
  plainLoading,  // no snapshot yet: a top bar with the passed note's view or a progress indicator
  interstitial,  // the note is still being made: the loading view
  note,          // the note view with its tabs
  leave,         // failed or archived elsewhere: the page goes back (or home)
};
struct FaceInputs {
  bool isLoading = true;       // no snapshot has arrived
  bool failed = false;         // the live note failed (missing, unreadable)
  const Note* live = nullptr;  // the latest snapshot
  const Note* passed = nullptr;
  bool interstitialEnabled = true;  // "note_loading_interstitial" is not "control"
  bool selfArchiving = false;       // the page archives the note itself
};
NoteDetailFace resolveNoteDetailFace(const FaceInputs& in);

// ---- loading view ----

enum class LoadingStage { uploading, processing, creating };
LoadingStage resolveLoadingStage(const Note& note, bool uploadRunning);
std::string loadingTitle(LoadingStage stage, const Note& note, const AppLocalizations& l10n);
// The remaining time is shown only while creating; overshoot wins.
std::string loadingSubtitle(LoadingStage stage, bool isOvershoot, std::optional<std::int64_t> displayedRemainingSeconds,
                            const AppLocalizations& l10n);
// "1.5 MB / 12.0 MB": the upload's byte line.
std::string uploadByteLine(std::int64_t sentBytes, std::int64_t totalBytes);

// The status lines of an output being made, in rotation order.
std::vector<std::string> outputProcessingMessages(NoteOutputType kind, const AppLocalizations& l10n);
// The message after `current` in the list (wrapping); the first when `current` is not in it.
std::string nextRotatingMessage(const std::vector<std::string>& messages, const std::string& current);
// "No summary data available": the kind's member name.
std::string noOutputText(NoteOutputType kind, const AppLocalizations& l10n);

// ---- failures ----

enum class NoteFailureKind { network, tooShort, typed };
struct NoteFailure {
  NoteFailureKind kind = NoteFailureKind::typed;
  ProcessingErrorType type;  // unknown unless typed
};
NoteFailure classifyNoteFailure(const Note& note);
// The member name of an error type ("audioTooShort").
std::string_view memberName(ProcessingErrorType type);

struct NoteErrorTexts {
  static std::string getErrorPageTitle(const Note& note, const AppLocalizations& l10n);
  static std::string getWarningMessage(const Note& note, const AppLocalizations& l10n);
  // "network_error", "transcript_too_short", the error type's member name or "unknown".
  static std::string getErrorTypeString(const Note& note);
  static bool isAudioRelatedError(const Note& note);
  // With reprocess set: "Try Again" and the circular arrow whatever the note.
  static std::string getRetryLabel(const Note& note, bool reprocess, const AppLocalizations& l10n);
  static std::string getRetryIcon(const Note& note, bool reprocess);
};

// The error type analytics carries for a note's view: the member name of its effective type,
// "unknown" for an untyped processing error, "transcript_too_short", or none.
std::optional<std::string> viewErrorType(const Note& note);

// The summary tab shows the error state instead of the summary.
bool showsErrorState(const Note& note);

// The output the page treats as shown: the summary on tab 0; on tab 1 the speaker view when it is
// on screen for a note whose speaker separation finished with at least one segment ("speaker_
// diarization_enabled" on, and the note's input allows it), else the transcript.
NoteOutputType activeOutputType(const Note& note, int tab, bool speakerFlagOn, bool speakerViewShown);
// "summary", "diarization" or "transcript": the tab the analytics of a screenshot names.
std::string_view activeOutputTabText(NoteOutputType active);

// The second tab goes for an image or a readable document with no text taken out of it whose
// original file is known to be gone (`originalReachable` false; none while it is checked).
bool hidesSecondTab(const Note& note, std::optional<bool> originalReachable);

// What the summary part of the tab shows.
enum class SummaryPart { noOutput, processing, summary };
SummaryPart resolveSummaryPart(const Note& note);

// ---- prompts when the note is ready ----

// What the page's rating check does with a snapshot of its note while the check is pending.
enum class RatingCheckStep {
  wait,                  // still being made: the check stays pending
  end,                   // ends without asking (an old failure, or no prompt on the note page)
  recordNegativeSignal,  // failed less than 24 whole hours after it was made: a bad experience
  requestAtMilestone,    // a finished summary: the rating prompt may be asked at a milestone
};
// `promptOnNotePage`: "app_rating_dialog_on_note_detail_enabled".
RatingCheckStep ratingCheckStep(const Note& note, bool promptOnNotePage, std::int64_t nowMicros);

}  // namespace tess::app

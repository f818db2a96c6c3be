/*
 * Turns a note, the viewer's inputs and the localized texts into plain values the note detail
 * widgets can draw: label strings, action lists, header models and yes/no answers. Most functions
 * are pure, and many first ask whether the note failed, whether its transcript is too short, or
 * whether an output is completed. applySummaryLength is the one coroutine; it reaches the outside
 * through the callbacks in its deps argument. The functions for the tool-ready toast supply route
 * names and icons and decide whether the user is already where the toast would lead.
 */
#include <cctype>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "tess/app/core/logging/events/note_detail_events.hpp"
#include "tess/app/core/records/date_time.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/notes/detail/note_detail_logic.hpp"
#include "tess/app/features/notes/detail/note_detail_widgets.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/features/notes/outputs/note_tool_ready.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

namespace {

// An output the note doesn't have counts as not completed, the same as one in another state, so
// callers need no null check of their own.
bool outputCompleted(const Note& note, NoteOutputType type) {
  const BaseOutputData* o = note.outputFor(type);
  return o && o->state == NoteOutputState::completed;
}

// Returns a view into the caller's characters, so it must not outlive them. The cast to unsigned
// char is needed because std::isspace is undefined for negative char values, which UTF-8 bytes can
// be.
std::string_view trimmedView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- feedback ----

std::string_view feedbackReasonKey(FeedbackReason reason) {
  // There is no default case, so a compiler that checks enum switches can point out a reason added
  // without a key. The return after the switch covers a value outside the enumerators.
  switch (reason) {
    case FeedbackReason::inaccurate: return "inaccurate";
    case FeedbackReason::incorrectSpelling: return "incorrect_spelling";
    case FeedbackReason::missingKeyPoints: return "missing_key_points";
    case FeedbackReason::tooShort: return "too_short";
    case FeedbackReason::tooLong: return "too_long";
    case FeedbackReason::other: return "other";
  }
  return "other";
}

std::string feedbackReasonLabel(FeedbackReason reason, const AppLocalizations& l) {
  switch (reason) {
    case FeedbackReason::inaccurate: return l.noteDetail_feedbackReasonInaccurate();
    case FeedbackReason::incorrectSpelling: return l.noteDetail_feedbackReasonIncorrectSpelling();
    case FeedbackReason::missingKeyPoints: return l.noteDetail_feedbackReasonMissingPoints();
    case FeedbackReason::tooShort: return l.noteDetail_feedbackReasonTooShort();
    case FeedbackReason::tooLong: return l.noteDetail_feedbackReasonTooLong();
    case FeedbackReason::other: return l.noteDetail_feedbackReasonOther();
  }
  return l.noteDetail_feedbackReasonOther();
}

// A suggestion needs both a fitting reason and its show flag. Missing key points counts as wanting
// a longer summary, so missingKeyPoints with showLonger gives longer, while tooLong without
// showShorter gives none.
LengthSuggestion lengthSuggestionFor(std::optional<FeedbackReason> reason, bool showLonger, bool showShorter) {
  if (!reason) return LengthSuggestion::none;
  if (showLonger && (*reason == FeedbackReason::tooShort || *reason == FeedbackReason::missingKeyPoints))
    return LengthSuggestion::longer;
  if (showShorter && *reason == FeedbackReason::tooLong) return LengthSuggestion::shorter;
  return LengthSuggestion::none;
}

// A chosen reason is enough without text, even the reason "other". Without a reason the text must
// hold more than whitespace: "  " is refused, " ok " is accepted.
bool canSubmitFeedback(std::optional<FeedbackReason> reason, std::string_view text) {
  return reason.has_value() || !trimmedView(text).empty();
}

// ---- summary actions ----

std::string currentSummaryLength(const Note& note) {
  // The reference is bound to the temporary that value_or returns, which keeps that string alive
  // until the function ends.
  const std::string& s = note.summaryLength.value_or("");
  // An unset or unrecognized length reads as "medium", so callers get one of three values.
  return s == "short" || s == "long" ? s : "medium";
}

// The push order is the order of the rows. For a reader without edit rights on a finished,
// non-sample recording with a completed transcript the result is readFullText, share, feedback.
std::vector<SummaryActionRow> summaryActionRows(const Note& note, const SummaryActionInputs& in) {
  // Without a completed summary there is nothing to act on, so the list is empty and the later
  // conditions need not test for it.
  if (hasProcessingError(note) || isTranscriptTooShort(note) || !outputCompleted(note, NoteOutputType::summary)) return {};
  const bool readOnly = isReadOnlyFor(note, in.userId);
  const bool tooShort = isContentTooShortForCustomization(note);
  // A note without a language is taken as English. Both codes go through canonicalLanguageCode
  // before they are compared, so two spellings of one language don't bring up the translate row.
  const std::string noteLanguage = canonicalLanguageCode(note.lang.value_or("en"));
  const bool otherLanguage = noteLanguage != canonicalLanguageCode(in.appLanguage);
  std::vector<SummaryActionRow> rows;
  if (!readOnly && !tooShort) rows.push_back(SummaryActionRow::changeLength);
  if (in.templatesOn && !note.isSampleNote && !readOnly && !tooShort) rows.push_back(SummaryActionRow::applyTemplate);
  // Document and image notes get no full-text row even when their transcript output is completed.
  if (outputCompleted(note, NoteOutputType::transcript) && !NoteUtils::isDocumentNote(note) && !NoteUtils::isImageNote(note))
    rows.push_back(SummaryActionRow::readFullText);
  rows.push_back(SummaryActionRow::share);
  if (otherLanguage && !note.isSampleNote && !readOnly) rows.push_back(SummaryActionRow::translate);
  if (!note.isSampleNote) rows.push_back(SummaryActionRow::feedback);
  return rows;
}

// The note is held by shared_ptr and the length and deps by value because a coroutine can outlive
// its caller's locals. Texts from l10n, which is only a reference, are copied out before the first
// suspension.
Future<bool> applySummaryLength(std::shared_ptr<const Note> note, std::string length, SummaryLengthApplyDeps deps,
                                const AppLocalizations& l10n) {
  const std::string type(note->input.type());
  const std::string regenerating = l10n.noteDetail_regeneratingSummary();
  const std::string fallback = l10n.note_somethingWentWrong();
  // Logged before the request so that the event pairs the old length with the requested one.
  deps.logEvent(NoteDetailEvents::customizeSummary(note->id, type, currentSummaryLength(*note), length));
  auto pending = deps.customize(note->id, length);
  const auto [success, error] = co_await pending;
  // The widget may have gone during the wait. The result is then false even if the request
  // succeeded, and neither an outcome event nor a message follows.
  if (deps.mounted && !deps.mounted()) co_return false;
  if (success) {
    deps.logEvent(NoteDetailEvents::customizeSummarySuccess(note->id, type, length));
    deps.showSuccess(regenerating);
    co_return true;
  }
  deps.logEvent(NoteDetailEvents::customizeSummaryFailed(note->id, type, length, error.value_or("Unknown error")));
  // The user gets a localized fallback when no error text came back, while the log above gets a
  // fixed English one.
  deps.showError(error.value_or(fallback));
  co_return false;
}

// ---- actions bar ----

bool showsNoteActionsBar(const Note& note) { return !hasProcessingError(note) && !isTranscriptTooShort(note); }
bool askAiVisible(const Note& note) { return outputCompleted(note, NoteOutputType::summary); }

std::vector<NoteOutputType> toolsSheetOutputs() {
  return {NoteOutputType::quiz,     NoteOutputType::flashcards, NoteOutputType::keynotes,
          NoteOutputType::email,    NoteOutputType::todolist,   NoteOutputType::summaryPodcast};
}

// ---- header ----

NoteHeaderModel noteHeaderModel(const Note& note, const NoteHeaderInputs& in, const AppLocalizations& l10n) {
  NoteHeaderModel m;
  const bool inError = hasProcessingError(note) || isTranscriptTooShort(note);
  if (inError) {
    m.title = in.firstNoteErrorState && hasFirstNoteFriendlyError(note) ? l10n.firstNoteError_pageTitle()
                                                                          : NoteErrorTexts::getErrorPageTitle(note, l10n);
  } else {
    m.title = note.title.value_or("");
  }
  const bool readOnly = isReadOnlyFor(note, in.userId);
  // An error title is not the note's own title, so it can't be edited even by the owner. Otherwise
  // a read-only viewer needs explicit edit rights.
  m.editable = !inError && (!readOnly || in.hasEditRights);
  const bool podcast = std::holds_alternative<NoteInput::PodcastEpisode>(note.input.value());
  m.showDatePill = podcast || (isTranscriptTooShort(note) && !hasProcessingError(note));
  // A folder id without a known name matches neither branch, so no chip is set: the note is in a
  // folder, but there is nothing to print. Viewers without edit rights can still get the folder
  // chip, but not the one for adding.
  if (note.folderId && in.folderName) {
    m.chip = NoteHeaderChip::folder;
  } else if (!readOnly && !note.folderId) {
    m.chip = NoteHeaderChip::addToFolder;
  }
  return m;
}

namespace {

std::string shortMonthName(std::chrono::month month, const AppLocalizations& l) {
  const std::string months[] = {l.month_jan(), l.month_feb(), l.month_mar(), l.month_apr(), l.month_may(), l.month_jun(),
                                l.month_jul(), l.month_aug(), l.month_sep(), l.month_oct(), l.month_nov(), l.month_dec()};
  // Maps months 1 to 12 onto indexes 0 to 11: January gives (1 + 11) % 12 = 0 and December 23 % 12
  // = 11. The modulo keeps an out-of-range month inside the array.
  return months[(static_cast<unsigned>(month) + 11) % 12];
}

}  // namespace

std::string podcastPublishedText(std::int64_t publishedMicros, std::int64_t nowMicros, const AppLocalizations& l) {
  using namespace std::chrono;
  // Counts whole spans of 24 hours, not calendar days, and cuts off the rest: 23 hours ago is 0
  // and reads as today, 47 hours ago is 1 and reads as yesterday. A publish time in the future
  // gives 0 or less and also reads as today.
  const auto days = duration_cast<duration<std::int64_t, std::ratio<86400>>>(microseconds(nowMicros - publishedMicros)).count();
  if (days <= 0) return l.podcast_episode_today();
  if (days == 1) return l.podcast_episode_yesterday();
  if (days < 30) return l.podcast_episode_daysAgo(days);
  // The date as the device's calendar has it.
  int y = 1970, m = 1, d = 1;
  // Scanning stops at the "T" of the ISO text, so "2024-03-05T10:00" fills 2024, 3 and 5.
  std::sscanf(DateTime::fromMicrosecondsSinceEpoch(publishedMicros).toLocal().toIso8601String().c_str(), "%d-%d-%d", &y, &m, &d);
  return shortMonthName(std::chrono::month(static_cast<unsigned>(m)), l) + " " + std::to_string(d) + ", " + std::to_string(y);
}

// The day is padded to two digits here, "05", unlike in podcastPublishedText, which prints "5".
std::string videoUploadDateText(const std::chrono::year_month_day& date, const AppLocalizations& l) {
  return shortMonthName(date.month(), l) + " " + fmt::format("{:02}", static_cast<unsigned>(date.day())) + ", " +
         std::to_string(static_cast<int>(date.year()));
}

// Leftover seconds are dropped: 3725 gives 1 hour and 2 minutes, and 59 gives 0 minutes.
std::string podcastDurationText(std::int64_t seconds, const AppLocalizations& l) {
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = (seconds % 3600) / 60;
  return hours == 0 ? l.podcast_episode_durationMinutes(minutes) : l.podcast_episode_durationHoursMinutes(hours, minutes);
}

// ---- tool-ready toast ----

std::string toolRouteName(NoteToolKind kind) {
  // Read-aloud has no page of its own, so it leads to the note's detail page.
  switch (kind) {
    case NoteToolKind::flashcards: return "flashcards";
    case NoteToolKind::quiz: return "quiz";
    case NoteToolKind::email: return "email";
    case NoteToolKind::keynotes: return "keynotes";
    case NoteToolKind::todolist: return "todolist";
    case NoteToolKind::diarization: return "diarization";
    case NoteToolKind::summaryPodcast: return "summary-podcast";
    case NoteToolKind::readAloud: return "note-detail";
  }
  return "note-detail";
}

std::string toolIconAsset(NoteToolKind kind) {
  // Indexed by the enumerator's numeric value, so the names must follow the declaration order of
  // NoteToolKind. A new kind needs an entry here, or the lookup runs past the end of the array.
  static const char* names[] = {"squares-four", "exam",      "envelope",         "note-pencil",
                                "list-checks",  "microphone-stage", "broadcast", "speaker-high"};
  return std::string("assets/icons/phosphor/regular/") + names[static_cast<int>(kind)] + ".svg";
}

// Both must hold: the last route is the tool's page, and some location names this note. The same
// tool open for another note doesn't count.
bool isOnToolDestination(const NoteToolReadyEvent& event, const ToolReadyLocation& where) {
  if (where.lastRouteName != toolRouteName(event.kind)) return false;
  // "/note/<id>" must end at a segment boundary: a longer id with the same start is another note.
  const std::string needle = "/note/" + event.noteId;
  for (const std::string& location : where.locations) {
    // Searches on from one character further after a failed boundary check, so a later match in
    // the same location still counts. For id "ab", "/note/ab?x=1" matches and "/note/abc" doesn't.
    for (std::size_t at = location.find(needle); at != std::string::npos; at = location.find(needle, at + 1)) {
      const std::size_t end = at + needle.size();
      if (end == location.size() || location[end] == '/' || location[end] == '?' || location[end] == '#') return true;
    }
  }
  return false;
}

}  // namespace tess::app

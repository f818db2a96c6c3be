/*
 * Turns note snapshots and note creations into analytics events, and works out whether a note is
 * the user's first. The two trackers share one sink and remember in memory which note ids they
 * have reported, so repeated snapshots of a note yield at most one event per tracker. The
 * milestone controller instead reads and writes its marks through the preferences service, per
 * user. It checks the flag, the user and the marks before asking the backend for the count, then
 * logs and finally marks.
 */
#include "tess/app/features/notes/outputs/note_trackers.hpp"

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/app/core/logging/events/note_creation_events.hpp"
#include "tess/app/core/logging/events/summary_events.hpp"
#include "tess/app/core/logging/events/transcription_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/core/note_models/note_predicates.hpp"
#include "tess/app/core/note_models/note_utils.hpp"
#include "tess/app/core/note_models/transcription_data.hpp"

namespace tess::app {

namespace {

// Both windows are in microseconds, the unit of the timestamps and of the now argument.
constexpr std::int64_t kTranscriptWindow = 3'600'000'000;  // 1 h
constexpr std::int64_t kSummaryWindow = 300'000'000;       // 5 min

// The integer division drops anything below a millisecond: 1,234,567 microseconds become 1234 ms
// and then 1.234 s.
double secondsBetween(std::int64_t fromMicros, std::int64_t toMicros) {
  return static_cast<double>((toMicros - fromMicros) / 1000) / 1000.0;
}

}  // namespace

// Meant to be called with successive snapshots. The id is recorded just when the transcript is
// completed or in error, so a note still being processed is looked at again next time.
void NoteTranscriptionTracker::trackNote(const Note& note, std::int64_t now) {
  if (reported_.count(note.id)) return;
  const BaseOutputData* t = note.outputFor(NoteOutputType::transcript);
  if (!t) return;
  // A new tracker starts with no reported ids, so without this check old notes would be reported
  // again when they are next seen. A transcript updated 61 minutes ago is skipped; one updated
  // exactly an hour ago still counts.
  if (t->updatedAt.microsecondsSinceEpoch < now - kTranscriptWindow) return;
  // Measured from the creation of the note, so any wait before transcription began is included.
  const double processing = secondsBetween(note.createdAt.microsecondsSinceEpoch, t->updatedAt.microsecondsSinceEpoch);
  const double audio = noteAudioDurationSecs(note);
  if (t->state == NoteOutputState::completed) {
    reported_.insert(note.id);
    const auto data = transcriptionData(*t);
    const std::string language = data && data->language ? *data->language : "unknown";
    std::int64_t words = 0;
    std::int64_t segments = data ? static_cast<std::int64_t>(data->segments.size()) : 0;
    if (data)
      for (const auto& s : data->segments) words += countWords(s.text);
    // Two segments of one word each make 2 words and count as no speech. Missing data leaves
    // segments at 0 and also ends here, which is why the other branch can dereference data without
    // a check.
    if (segments == 0 || words < 3) {
      // The placeholder "unknown" is turned back into an absent language for this event.
      sink_(TranscriptionEvents::transcriptionNoSpeech(note.id, audio, processing,
                                                       language == "unknown" ? std::nullopt : std::optional<std::string>(language)));
    } else {
      sink_(TranscriptionEvents::transcriptionCompleted(note.id, segments, words, language, processing, !hasProcessingError(note),
                                                        audio > 0 ? std::optional<double>(audio) : std::nullopt,
                                                        data->sttProvider, data->sttModel, data->wasFallback));
    }
  } else if (t->state == NoteOutputState::error) {
    reported_.insert(note.id);
    // A transcript that failed for lack of speech is logged as the same event as a completed but
    // nearly empty one, not as a failure.
    if (effectiveProcessingErrorType(note) == ProcessingErrorType::noSpeechDetected) {
      sink_(TranscriptionEvents::transcriptionNoSpeech(note.id, audio, processing));
    } else {
      sink_(TranscriptionEvents::transcriptionFailed(note.id, t->error.value_or("Unknown error"), processing));
    }
  }
}

void NoteSummaryTracker::trackNote(const Note& note, std::int64_t now) {
  if (reported_.count(note.id)) return;
  // These notes are passed over without recording the id, so one that recovers can still be
  // reported while its summary is inside the window.
  if (isNoteError(note) || hasProcessingError(note) || isTranscriptTooShort(note)) return;
  const BaseOutputData* s = note.outputFor(NoteOutputType::summary);
  if (!s || s->state != NoteOutputState::completed) return;
  if (s->updatedAt.microsecondsSinceEpoch < now - kSummaryWindow) return;
  reported_.insert(note.id);
  std::optional<double> fromTranscript;
  const BaseOutputData* t = note.outputFor(NoteOutputType::transcript);
  if (t && t->state == NoteOutputState::completed) {
    // Clamped at zero: a transcript touched again after the summary would otherwise give a
    // negative duration. A summary updated 4.5 s after the transcript gives 4.5.
    const std::int64_t ms = std::max<std::int64_t>(
        (s->updatedAt.microsecondsSinceEpoch - t->updatedAt.microsecondsSinceEpoch) / 1000, 0);
    fromTranscript = static_cast<double>(ms) / 1000.0;
  }
  const double audio = noteAudioDurationSecs(note);
  const auto data = summaryData(*s);
  // Missing summary data is counted as empty text, and a count of 0 is then sent as absent.
  const std::int64_t words = countWords(data ? data->summary : "");
  sink_(SummaryEvents::summaryCompleted(note.id, fromTranscript, audio > 0 ? std::optional<double>(audio) : std::nullopt,
                                        data ? data->llmProvider : std::nullopt, data ? data->llmModel : std::nullopt,
                                        words >= 1 ? std::optional<std::int64_t>(words) : std::nullopt));
}

// Either tracker may be null and is then skipped.
void NoteTrackers::trackNote(const Note& note, std::int64_t now) const {
  if (transcription) transcription->trackNote(note, now);
  if (summary) summary->trackNote(note, now);
}

const Provider<NoteTrackers> noteTrackersProvider(
    [](Ref& ref) {
      EventSink sink = [ref](const LoggingEvent& e) mutable { ref.read(loggingServiceProvider)->logEvent(e).ignore(); };
      // Copies of this struct point to the same two trackers and so share their reported ids.
      return NoteTrackers{std::make_shared<NoteTranscriptionTracker>(sink), std::make_shared<NoteSummaryTracker>(sink)};
    },
    {.name = "noteTrackersProvider"});

// ---- first note ----

FirstNoteState isFirstNoteErrorState(const std::string& noteId, const FirstNoteStateInputs& in) {
  if (!in.flagOn) return {};
  // A stored id decides alone, without looking at the notes. The second value is true just in the
  // last return, where the answer comes from the note list.
  if (in.storedFirstNoteId) return {*in.storedFirstNoteId == noteId, false};
  // Without a note list there is nothing to count, and the default state is returned.
  if (!in.notes) return {};
  const Note* first = nullptr;
  int own = 0;
  for (const Note& n : *in.notes) {
    if (n.isSampleNote) continue;
    if (++own == 1) first = &n;
  }
  // The count is tested first because the pointer is null when there are no own notes. Three
  // sample notes and one own note make that own note the first; a second own note means neither
  // qualifies.
  if (own != 1 || first->id != noteId) return {};
  return {true, true};
}

// An empty list is eligible too, since it holds no own note.
bool sampleNoteCreateFirstNoteCtaEligible(const std::vector<Note>& notes) {
  for (const Note& n : notes)
    if (!n.isSampleNote) return false;
  return true;
}

// ---- milestones ----

Future<void> NoteCreationMilestoneController::reportIfMilestoneReached() const {
  // Copied into the coroutine so that the callbacks outlive a controller that is destroyed during
  // an await.
  const Dependencies d = deps_;
  // An unset flag callback counts as on, whereas an unset user callback counts as nobody signed
  // in.
  if (d.flagOn && !d.flagOn()) co_return;
  const auto uid = d.userId ? d.userId() : std::nullopt;
  if (!uid) co_return;
  const bool firstDone = d.isReported("first", *uid);
  const bool secondDone = d.isReported("second", *uid);
  // With both milestones marked, the backend is not asked for the count.
  if (firstDone && secondDone) co_return;
  std::int64_t n = 0;
  try {
    auto pending = d.notesCreated();
    n = co_await pending;
  } catch (...) {
    co_return;  // no count, no mark: the next creation tries again
  }
  // Events need the exact count, while the marks below need at least that count. With n = 2 and
  // nothing marked, the second event is logged and both marks are set; with n = 5 both are set and
  // no event is logged. This keeps users who already had notes from being reported late.
  if (n == 1 && !firstDone) {
    d.logEvent(NoteCreationEvents::firstNoteCreation(n));
  } else if (n == 2 && !secondDone) {
    d.logEvent(NoteCreationEvents::secondNoteCreation(n));
  }
  if (!firstDone && n > 0) {
    auto mark = d.markReported("first", *uid);
    co_await mark;
  }
  if (!secondDone && n > 1) {
    auto mark = d.markReported("second", *uid);
    co_await mark;
  }
}

const Provider<std::shared_ptr<const NoteCreationMilestoneController>> noteCreationMilestoneControllerProvider(
    [](Ref& ref) {
      NoteCreationMilestoneController::Dependencies d;
      d.flagOn = [ref]() mutable { return readFlag(ref, AppFlags::isNoteCreationMilestoneTrackingEnabled); };
      d.userId = [ref]() mutable -> std::optional<std::string> {
        const AuthUser& user = ref.read(authNotifierProvider);
        return user ? std::optional<std::string>(user->uid) : std::nullopt;
      };
      d.isReported = [ref](const std::string& milestone, const std::string& uid) mutable {
        return ref.read(sharedPrefsServiceProvider)->getNoteCreationMilestoneReported(milestone, uid);
      };
      d.markReported = [ref](const std::string& milestone, const std::string& uid) mutable {
        // Drops the service's bool result, as the controller waits for completion alone.
        return ref.read(sharedPrefsServiceProvider)->setNoteCreationMilestoneReported(milestone, uid).then([](bool) {});
      };
      d.notesCreated = [ref]() mutable -> Future<std::int64_t> {
        const AuthUser& user = ref.read(authNotifierProvider);
        // The user may have signed out since the controller read the id. The failed future lands
        // in the controller's catch, which leaves the milestones unmarked.
        if (!user) return Future<std::int64_t>::error(std::make_exception_ptr(std::runtime_error("Nobody is signed in")));
        return ref.read(firebaseFunctionsProvider)->getUsageStats(user->uid).then([](const UsageStatsResponse& stats) {
          // Throwing inside then fails the returned future, so an unsuccessful answer takes the
          // same path as a failed call.
          if (!stats.success) throw std::runtime_error(stats.error.value_or("Usage statistics unavailable"));
          return stats.notesCreated;
        });
      };
      // An event that cannot be logged does not keep the milestone from being marked.
      d.logEvent = [ref](const LoggingEvent& e) mutable {
        try {
          ref.read(loggingServiceProvider)->logEvent(e).ignore();
        } catch (const std::exception& error) {
          devLog(std::string("Milestone event not logged: ") + error.what(), "NoteCreationMilestoneController");
        }
      };
      return std::make_shared<const NoteCreationMilestoneController>(std::move(d));
    },
    {.name = "noteCreationMilestoneControllerProvider"});

}  // namespace tess::app

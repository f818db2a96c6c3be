#pragma once
// Analytics of a note's processing: the moment its transcript or summary arrives becomes one
// event per note and run, only for an output that changed recently. Also the first-note state
// and the creation milestones.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LoggingEvent;
struct Note;

using EventSink = std::function<void(const LoggingEvent& event)>;

// "transcription_completed", "transcription_no_speech" or "transcription_failed", once per note.
class NoteTranscriptionTracker {
 public:
  explicit NoteTranscriptionTracker(EventSink sink) : sink_(std::move(sink)) {}
  void trackNote(const Note& note, std::int64_t nowMicros);
  bool reported(const std::string& noteId) const { return reported_.count(noteId) > 0; }

 private:
  EventSink sink_;
  std::set<std::string> reported_;
};

// "summary_completed", once per note, within 5 minutes of the summary's arrival.
class NoteSummaryTracker {
 public:
  explicit NoteSummaryTracker(EventSink sink) : sink_(std::move(sink)) {}
  void trackNote(const Note& note, std::int64_t nowMicros);
  bool reported(const std::string& noteId) const { return reported_.count(noteId) > 0; }

 private:
  EventSink sink_;
  std::set<std::string> reported_;
};

// Both trackers, kept for the run (the note page hands them every snapshot).
struct NoteTrackers {
  std::shared_ptr<NoteTranscriptionTracker> transcription;
  std::shared_ptr<NoteSummaryTracker> summary;
  void trackNote(const Note& note, std::int64_t nowMicros) const;
};
extern const Provider<NoteTrackers> noteTrackersProvider;

// ---- first note ----

struct FirstNoteStateInputs {
  bool flagOn = true;                         // "first_note_error_state_store"
  std::optional<std::string> storedFirstNoteId;  // "first_note_error_note_id"
  const std::vector<Note>* notes = nullptr;   // the paged list; none while loading or failed
};
struct FirstNoteState {
  bool isFirstNote = false;
  bool storeId = false;  // store the given id as the first note's (after the frame)
};
FirstNoteState isFirstNoteErrorState(const std::string& noteId, const FirstNoteStateInputs& in);

// The sample note's call to action: no own note exists.
bool sampleNoteCreateFirstNoteCtaEligible(const std::vector<Note>& notes);

// ---- creation milestones ----

class NoteCreationMilestoneController {
 public:
  struct Dependencies {
    std::function<bool()> flagOn;                           // "note_creation_milestone_tracking_enabled"
    std::function<std::optional<std::string>()> userId;     // the signed-in user
    std::function<bool(const std::string& milestone, const std::string& uid)> isReported;
    std::function<Future<void>(const std::string& milestone, const std::string& uid)> markReported;
    std::function<Future<std::int64_t>()> notesCreated;     // the cached usage statistics
    EventSink logEvent;
  };
  explicit NoteCreationMilestoneController(Dependencies deps) : deps_(std::move(deps)) {}
  Future<void> reportIfMilestoneReached() const;

 private:
  Dependencies deps_;
};
// Kept for the whole run: the signed-in user, the milestone flag, the preferences, the usage
// statistics fetched afresh from the back end (each creation changes them) and the logging service.
extern const Provider<std::shared_ptr<const NoteCreationMilestoneController>> noteCreationMilestoneControllerProvider;

}  // namespace tess::app

#pragma once
// What a failed note's page offers: try again (upload again, reprocess on the server, or start
// over), open the example note, the recording tips sheet, and the call to make a first note under
// the example note.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class AppLocalizations;
class LoggingEvent;
struct Note;
struct NoteDetailHooks;

// What opens after a start-over, by the failed note's input.
enum class RetryFollowUp { none, recording, videoLink, podcastSearch, textNote };
RetryFollowUp retryFollowUpFor(const Note& note);
// "recording", "video_link", "podcast_search", "text_note"; "" for none.
std::string_view retryFollowUpName(RetryFollowUp followUp);

// Each output of the note as its kind's name and its state ("SUMMARY" → "COMPLETED"), for the
// deletion events.
nlohmann::ordered_json noteOutputStates(const Note& note);

// An audio recording made with the app's recorder.
bool isRecordingInput(const Note& note);

struct NoteRetryDeps {
  std::function<Future<void>(const Note&)> retryUploadFromLocalFile;
  std::function<Future<bool>(const std::string& noteId)> resetNoteToUploading;
  std::function<Future<bool>()> requestMicrophoneAccess;
  // True when a recording started; a failure carries its reason.
  std::function<Future<bool>(const std::string& source)> startRecording;
  std::function<std::string(std::exception_ptr)> recordingStartError;
  // Moves the note to the trash; true when it is there.
  std::function<Future<bool>(const Note&)> archive;
  std::function<void(const LoggingEvent&)> log;
  std::function<void(const std::string&)> showSuccess;
  std::function<void(const std::string&)> showError;
  // The page must not leave by itself when its note turns archived (it goes home on its own).
  std::function<void(bool)> setSelfArchiving;
  std::function<bool()> mounted;
  std::function<void()> goHome;
  std::function<void(RetryFollowUp)> followUp;
};
// The first that fits: the file still on this device is uploaded again; with `reprocess` the
// server runs the note again from its copy; else the user starts over (a new recording for an
// in-app recording), the note goes to the trash when nothing in it can be saved, and the page
// goes home and opens what makes the next note.
Future<void> handleRetryForNote(Note note, bool reprocess, NoteRetryDeps deps, const AppLocalizations& l10n);

struct SampleNoteDeps {
  std::function<std::optional<std::vector<Note>>()> notesList;
  std::function<Future<std::optional<Note>>(const std::string& userId)> fetchSampleNote;
  std::function<void(const LoggingEvent&)> log;
  std::function<void(const std::string&)> showError;
  std::function<bool()> mounted;
  std::function<void(const Note& sample)> open;
};
// Opens the example note (from the list, else fetched); says so when there is none.
Future<void> navigateToSampleNote(Note note, std::string errorType, SampleNoteDeps deps, const AppLocalizations& l10n);

// The recording tips sheet's content; `close` closes it.
ui::WidgetPtr BestPracticesBottomSheet(std::function<void()> close);
// Opens the sheet through the page's sheet hook; completes when it is closed.
Future<void> showBestPracticesBottomSheet(const NoteDetailHooks& hooks);

// "Create your first note" under the example note, while the user has no note of their own, the
// list shows all notes and "sample_note_create_first_note_cta_enabled" is on; else nothing.
ui::WidgetPtr SampleNoteCreateFirstNoteCta(NoteDetailHooks hooks);
// Whether the home list shows all notes and holds none of the user's own (only example notes);
// none while it loads. The app binds it to the home list; by default the call is not shown.
extern const Provider<std::optional<bool>> sampleNoteCtaListStateProvider;

}  // namespace tess::app

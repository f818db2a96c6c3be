#pragma once
// The transcript tab of a note: the plain or speaker-separated transcript with its search, the
// speaker sheets, the editor, the translation and, when the note's audio is given, the segment
// being played highlighted and followed.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tess/state/notifier.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/features/notes/transcript/player_download.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::app {

class SingleNote;
struct Note;

// What the tab needs of the note's audio player.
struct TranscriptPlaybackPort {
  std::function<double()> positionSeconds;
  std::function<bool()> isPlaying;
  std::function<void(double seconds)> seekAndPlay;
  // Moves the player to a moment without starting it (none: the player is left where it is).
  std::function<void(double seconds)> seek;
  // Calls the listener on each change of the player; the answer stops listening.
  std::function<std::function<void()>(std::function<void()>)> listen;
};

class TranscriptTab : public ui::StatefulWidget {
 public:
  struct Args {
    ui::Key key;
    std::shared_ptr<SingleNote> note;  // the live note; the tab shows its transcript output
    bool readOnly = false;
    std::shared_ptr<const TranscriptPlaybackPort> playback;  // none without playable audio
    PlayerDownloadButton downloadAudio;                       // the editor's player bar offers the recording
    // Opens the note's share sheet on the given kind (the transcript's, whichever view is shown),
    // given where it was asked for ("transcript_tab": the share row;
    // "transcript_selection_menu": the menu of a selection); unbound, the share only logs its tap.
    std::function<void(const Note&, NoteOutputType, const std::string& source)> openShareSheet;
    // The feedback row under the plain transcript (the note page's feedback flow), given whether
    // the translation is shown and its language; unbound, there is none.
    std::function<ui::WidgetPtr(const Note&, bool translated, const std::optional<std::string>& translatedLanguage)>
        feedbackRow;
    // A time (in seconds) another screen asked the note page to show, and the way to drop the
    // request once the tab has taken it.
    std::optional<double> requestedTimeSec;
    std::function<void()> clearRequestedTime;
    // Shown under the transcript, in the plain view and the speaker view alike (the example
    // note's call to make a first note); none for other notes.
    ui::WidgetPtr footer;
  };
  explicit TranscriptTab(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

// The editor of the note's transcript, or of its speaker view with `speakers`: one block per
// segment, the note's audio under it when the note plays here, and a save that changes the note
// on the device at once and then on the back end (a refused save logs its failure and fails with
// the back end's reason). Logs the press; a transcript without segments opens nothing.
void openNoteTranscriptEditor(ui::BuildContext& context, const std::shared_ptr<SingleNote>& note, bool speakers,
                              const std::shared_ptr<const TranscriptPlaybackPort>& playback,
                              const PlayerDownloadButton& downloadAudio);

// Requests of the translate flow to show a note's transcript (or speaker view) in its original
// language, each with the language asked for; the tab of the note takes its request, shows the
// original and asks the back end for the transcript in that language. Held for the app's run.
struct TranscriptShowOriginalRequests {
  std::map<std::string, std::string> plain;
  std::map<std::string, std::string> speakers;
  bool operator==(const TranscriptShowOriginalRequests&) const = default;
};
extern const StateProvider<TranscriptShowOriginalRequests> transcriptShowOriginalRequestProvider;
void requestTranscriptOriginal(ProviderContainer& container, const std::string& noteId, bool speakers,
                               const std::string& language);

}  // namespace tess::app

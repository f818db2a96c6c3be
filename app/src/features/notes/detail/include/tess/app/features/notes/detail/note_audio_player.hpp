#pragma once
// The player card of a note's own audio: loading, a readable error with a retry, or the controls
// (seek slider with elapsed and total time, speed, 10-second jumps, play/pause, download).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tess/toolkit/widget.hpp>

#include "tess/app/features/notes/transcript/player_download.hpp"
#include "tess/app/features/recording/playback_state.hpp"

namespace tess::app {

struct Note;

class NoteDetailAudioPlayer : public ui::StatefulWidget {
 public:
  NoteDetailAudioPlayer(recording::AudioRecordingInput input, std::string title, std::string sourceLabel,
                        std::string noteId, ui::Key key = {})
      : ui::StatefulWidget(std::move(key)), input(std::move(input)), title(std::move(title)),
        sourceLabel(std::move(sourceLabel)), noteId(std::move(noteId)) {}
  std::unique_ptr<ui::StateBase> createState() const override;

  recording::AudioRecordingInput input;
  std::string title;
  std::string sourceLabel;  // "recording" on the note page
  std::string noteId;
  // Runs before each seek and jump (the transcript pauses its following of the position).
  std::function<void()> suppressAutoFollow;
  double horizontalMargin = 16;
};

// The playback input of a note: an in-app recording's file and address, or a meeting recording's
// audio address (it has no file on the device); none for other kinds and for a meeting recording
// without an address.
std::optional<recording::AudioRecordingInput> noteRecordingInput(const Note& note);

// The recording's download button for a transcript's player bar: a copy of the audio (named after
// the title) through the share sheet, from the device's file when it has one, else downloaded.
PlayerDownloadButton noteAudioDownload(const recording::AudioRecordingInput& input, const std::string& title);

// The player of a note's own recording above its summary: none when the transcript's player bar
// is on the page or the note is not a recording (an empty gap then).
ui::WidgetPtr noteRecordingPlayer(const Note& note, bool transcriptBarPresent, double horizontalMargin = 16);

}  // namespace tess::app

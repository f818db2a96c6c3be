#pragma once
// The transcript tab of a note: the plain or speaker-separated transcript with its search, the
// speaker sheets, the editor, the translation and, when the note's audio is given, the segment
// being played highlighted and followed.
#include <functional>
#include <memory>

#include "tess/toolkit/widget.hpp"

namespace tess::app {

class SingleNote;

// What the tab needs of the note's audio player.
struct TranscriptPlaybackPort {
  std::function<double()> positionSeconds;
  std::function<bool()> isPlaying;
  std::function<void(double seconds)> seekAndPlay;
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
    std::function<void()> downloadAudio;                      // the editor's player bar offers the recording
  };
  explicit TranscriptTab(Args a) : StatefulWidget(a.key), args(std::move(a)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  Args args;
};

}  // namespace tess::app

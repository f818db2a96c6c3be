#pragma once
// The compact player of a recording row: play/pause, the current time, a seek slider and the total
// time; or a one-line error with a way out. It starts playing by itself once it has loaded.

#include <functional>
#include <memory>
#include <string>

#include <tess/toolkit/style.hpp>
#include <tess/toolkit/widget.hpp>

#include "tess/app/features/recording/playback_state.hpp"

namespace tess::app::recording {

// What a player shows of a playback state while its slider may be dragged: the slider's fraction
// and the two time labels (hours on both when the track is an hour or longer; "--:--" while the
// total is unknown).
struct PlaybackProgress {
  double fraction = 0;
  Duration elapsed{0};
  std::string elapsedText;
  std::string totalText;
  bool hours = false;
};
PlaybackProgress playbackProgress(const PlaybackState& state, bool dragging, double dragValue);
// Where a slider released at `fraction` seeks to (whole milliseconds of the duration).
Duration playbackDragTarget(Duration duration, double fraction);

// The drag of a player's seek slider, held while the thumb moves.
struct SeekDrag {
  bool dragging = false;
  double value = 0;
};
// A seek slider over `state`: a move updates `drag` and calls `changed` (to redraw); a release
// ends the drag and, when the duration is known, hands the target to `seek`. `drag` must outlive
// the slider (a screen state's member).
ui::WidgetPtr playbackSeekSlider(ui::Key key, const PlaybackState& state, SeekDrag& drag, std::function<void()> changed,
                                 std::function<void(Duration)> seek, ui::Color color);

class PlaybackControls : public ui::StatefulWidget {
 public:
  // `autoPlay`: both users pass true.
  explicit PlaybackControls(AudioRecordingInput input, bool autoPlay = true, ui::Key key = {})
      : ui::StatefulWidget(std::move(key)), input(std::move(input)), autoPlay(autoPlay) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  AudioRecordingInput input;
  bool autoPlay;
};

}  // namespace tess::app::recording

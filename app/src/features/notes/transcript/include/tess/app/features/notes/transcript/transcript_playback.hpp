#pragma once
// The transcript tab's view of a note's audio: the position, seeks that also start playback, and
// a listener on every change of the note's playback controller.
#include <memory>

namespace tess {
class ProviderContainer;
}
namespace tess::app::recording {
struct AudioRecordingInput;
}

namespace tess::app {

struct TranscriptPlaybackPort;

std::shared_ptr<const TranscriptPlaybackPort> transcriptPlaybackPort(ProviderContainer& container,
                                                                     const recording::AudioRecordingInput& input);

}  // namespace tess::app

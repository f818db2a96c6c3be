#pragma once
// The voices of a recording's segments as the recogniser's Whisper encoder hears them, for the
// speaker step (diarization::clusterSpeakers): the model TESS_WHISPER_MODEL names (a hub name or a
// folder), else the back end's default, run in the voice encoder program (tessivane-voice-encoder),
// one process per call, within a memory cap and a deadline.
#include "diarization.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tess::backend {

// One voice per span (empty for a span too short to carry one); none at all when the model is not
// there (said once on the standard error) or the program fails (said each time), so the speakers
// are then told apart by the frames' features alone.
std::vector<std::vector<float>> segmentVoices(std::span<const std::int16_t> pcm,
                                              const std::vector<diarization::TimedSpan>& spans);

}  // namespace tess::backend

#pragma once
// The voices of a recording's segments as the recogniser's Whisper encoder hears them, for the
// speaker step (diarization::clusterSpeakers): the model TESS_WHISPER_MODEL names (a hub name or a
// folder), else the back end's default, loaded once per process on first use.
#include "diarization.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tess::backend {

// One voice per span (empty for a span too short to carry one); none at all when the model cannot
// be loaded (said once on the standard error), so the speakers are then told apart by the frames'
// features alone.
std::vector<std::vector<float>> segmentVoices(std::span<const std::int16_t> pcm,
                                              const std::vector<diarization::TimedSpan>& spans);

}  // namespace tess::backend

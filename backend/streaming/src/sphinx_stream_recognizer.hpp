#pragma once
// The live decoder program's recogniser: PocketSphinx (US English) with a pause detector that ends
// an utterance after a stretch of quiet, so finals come while the speaker goes on.
#include "tess/backend/streaming/streaming_speech.hpp"

#include <memory>

namespace tess::backend {

// Loads the decoder (a fraction of a second, about 90 MB). Throws speech::SpeechError when the
// model cannot be loaded, std::bad_alloc when the memory for it is not there.
std::unique_ptr<StreamingRecognizer> makeSphinxStreamingRecognizer();

}  // namespace tess::backend

#pragma once
// The streaming endpoints' recogniser: PocketSphinx (US English) with a pause detector that ends
// an utterance after a stretch of quiet, so finals come while the speaker goes on.
#include "tess/backend/streaming/streaming_speech.hpp"

namespace tess::backend {

// A recogniser for "en"; nothing for other languages. Throws when the model cannot be loaded.
std::unique_ptr<StreamingRecognizer> makeSphinxStreamingRecognizer(const std::string& language);

// The options registerStreamingSpeech needs to serve with PocketSphinx.
StreamingSpeechOptions sphinxStreamingOptions();

}  // namespace tess::backend

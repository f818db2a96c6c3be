#pragma once
// The streaming endpoints' recogniser: PocketSphinx (US English) with a pause detector that ends
// an utterance after a stretch of quiet, so finals come while the speaker goes on.
#include "tess/backend/streaming/streaming_speech.hpp"

namespace tess::backend {

// A recogniser for "en"; nothing for other languages. Throws when the model cannot be loaded.
// Recognisers take turns with the decoders already loaded (a decoder is loaded only when all of
// them are in use), so the process holds as many as streams were open at once.
std::unique_ptr<StreamingRecognizer> makeSphinxStreamingRecognizer(const std::string& language);

// Decoders loaded so far in this process.
std::size_t sphinxDecodersLoaded();

// The options registerStreamingSpeech needs to serve with PocketSphinx.
StreamingSpeechOptions sphinxStreamingOptions();

}  // namespace tess::backend

#pragma once
// The live decoder programs' recognisers: a Whisper model hearing each phrase as it ends, or
// PocketSphinx (US English); each with a pause detector that ends an utterance after a stretch of
// quiet, so finals come while the speaker goes on.
#include "tess/backend/streaming/streaming_speech.hpp"

#include <memory>
#include <string>

namespace tess::backend {

// Loads the decoder (a fraction of a second, about 90 MB). Throws speech::SpeechError when the
// model cannot be loaded, std::bad_alloc when the memory for it is not there.
std::unique_ptr<StreamingRecognizer> makeSphinxStreamingRecognizer();

// Loads the Whisper model `model` (a hub name or a folder) for live phrases in `language`, decoded
// with `threads` threads. Throws speech::SpeechError when the model is missing or damaged or does
// not know the language.
std::unique_ptr<StreamingRecognizer> makeWhisperStreamingRecognizer(const std::string& model, const std::string& language,
                                                                    int threads);

}  // namespace tess::backend

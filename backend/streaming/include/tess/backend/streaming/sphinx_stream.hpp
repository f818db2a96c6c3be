#pragma once
// The streaming endpoints' recogniser: PocketSphinx (US English) with a pause detector, run in a
// program of its own (tessivane-live-decoder), one process per stream. The operating system bounds
// what a stream's decoder may cost, and a decoder that crashes or runs out of memory ends only its
// own stream; the back end's process never loads PocketSphinx (nor the BLAS it brings).
#include "tess/backend/streaming/streaming_speech.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tess::backend {

// How a stream's decoder program is started.
struct LiveDecoderProgram {
  std::string path;  // the program; default: the tessivane-live-decoder built beside the back end
  std::vector<std::string> args;  // before the bounds' arguments
  // Its address space: the loaded decoder with its libraries takes about 470 MB of it (128 MB of
  // that the reservation of the BLAS its library brings, held to one thread), an utterance (cut at
  // 30 s) some 40 MB more; under 400 MB the decoder cannot load.
  std::size_t memoryMb = 768;
  // Its processor time: as long as a stream may last (audio comes no faster than the stream reads).
  std::chrono::seconds cpu{std::chrono::hours(4) + std::chrono::minutes(10)};
  // How long the program may take to load its decoder, and to answer one request.
  std::chrono::seconds loadTimeout{60};
  std::chrono::seconds answerTimeout{60};
};

// A factory of recognisers that each start `program` for their stream, for "en". Making one throws
// RecognizerUnavailable when the program cannot be started or cannot allocate its decoder, and
// std::runtime_error when it fails otherwise (a model missing); a recogniser whose program dies or
// stops answering throws from its feed or finalize.
RecognizerFactory liveDecoderRecognizers(LiveDecoderProgram program = {});

// Decoder programs running now, started by this process (for tests and diagnostics).
std::size_t liveDecodersRunning();

// The options registerStreamingSpeech needs to serve with PocketSphinx in its own program.
StreamingSpeechOptions sphinxStreamingOptions();

}  // namespace tess::backend

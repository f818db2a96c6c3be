#pragma once
// The streaming endpoints' recogniser: a Whisper model hearing each phrase as it ends
// (tessivane-live-whisper), or PocketSphinx (US English) where no model is there
// (tessivane-live-decoder), each with a pause detector and run in a program of its own, one
// process per stream. The operating system bounds what a stream's decoder may cost, and a decoder
// that crashes or runs out of memory ends only its own stream; the back end's process never loads
// PocketSphinx, nor the network's library for the stream (nor the BLAS they bring).
#include "tess/backend/streaming/streaming_speech.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tess::backend {

// How a stream's decoder program is started.
struct LiveDecoderProgram {
  // The program; default: tessivane-live-decoder built beside the back end, or with a Whisper model
  // tessivane-live-whisper.
  std::string path;
  std::vector<std::string> args;  // before the bounds' arguments
  // The Whisper model (a hub name or a folder) that hears the stream's phrases; empty: PocketSphinx,
  // which also hears English when the model cannot be loaded.
  std::string whisperModel;
  // The threads the Whisper model decodes with: two, or one where this process may run on one core
  // only (0: that default). PocketSphinx decodes with one.
  int threads = 0;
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

// A factory of recognisers that each start `program` for their stream, in its language (with a
// Whisper model any language the model knows, else "en"). Making one throws
// RecognizerUnavailable when the program cannot be started or cannot allocate its decoder, and
// std::runtime_error when it fails otherwise (a model missing); a recogniser whose program dies or
// stops answering throws from its feed or finalize.
RecognizerFactory liveDecoderRecognizers(LiveDecoderProgram program = {});

// Decoder programs running now, started by this process (for tests and diagnostics).
std::size_t liveDecodersRunning();

// The options registerStreamingSpeech needs to serve with PocketSphinx in its own program.
StreamingSpeechOptions sphinxStreamingOptions();

// The same with the Whisper model `whisperModel` hearing each phrase as it ends (the text before it
// as its prompt), in the languages of a multilingual model (English for an English-only one);
// PocketSphinx hears English where the model is not there.
StreamingSpeechOptions whisperStreamingOptions(const std::string& whisperModel);

// The back end's live view: the Whisper model `whisperModel` (a hub name or a folder) when it is
// there, else PocketSphinx ("none" or empty: PocketSphinx).
StreamingSpeechOptions liveStreamingOptions(const std::string& whisperModel);

// The model the live view hears with: `named` (an option) if given, else $TESS_LIVE_MODEL, else
// kDefaultLiveModel where it is in the hub's cache, else the note job's model `noteModel`. "none"
// names PocketSphinx.
std::string liveModelChoice(const std::string& named, const std::string& noteModel);
// The model the live view uses when none is named: the smallest whose live text keeps to the word
// error the live view allows (docs/benchmarks.md gives the figures).
inline constexpr const char* kDefaultLiveModel = "openai/whisper-base";
inline constexpr const char* kLiveModelVariable = "TESS_LIVE_MODEL";

}  // namespace tess::backend

#pragma once
// Speech recognition by a Whisper model (an encoder-decoder network over log-mel features) in the
// spoken language, with segment times from the model's timestamp tokens.
//
//   auto folder = resolveWhisperModel("openai/whisper-base");   // the hub's cache, or a folder
//   auto model = WhisperModel::load(folder);                     // throws WhisperModelError
//   auto result = model->transcribe(pcm, {.language = "", .prompt = "Priya, Tom"});
//
// One model may be used from one thread at a time; the network's own threads are set by
// WhisperOptions::threads. This header stays free of the inference library's headers.
#include "tess/backend/speech/speech_recognizer.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tess::backend::speech {

// A model that cannot be found or read: the message says which file and why.
struct WhisperModelError : SpeechError {
  using SpeechError::SpeechError;
};

struct WhisperOptions {
  // The spoken language as a two- or three-letter code the model knows ("en", "es", "de"); empty
  // or "auto": the model detects it from the audio.
  std::string language;
  // Text the decoder is primed with (the text heard before this stretch, the user's vocabulary),
  // so names come out spelled as there. Only its last tokens are kept (half the text context).
  std::string prompt;
  // Threads for the network's operations; 0 leaves the library's default.
  int threads = 0;
  // Seconds of silence the encoder sees after the audio (its length rounded up to whole seconds)
  // in place of the rest of the 30 s window: the encoder's time grows with what it encodes, so a
  // 5 s stretch with 10 s after it takes about half the time of a whole window. 0 encodes the
  // whole window, as the model was trained. Without silence after it (the audio's own frames
  // only), the decoder often repeats itself or makes up text past the audio's end.
  int encodePadding = 0;
  // Candidates decoded side by side: the beams of the search at the first temperature, and the
  // independent samples at each higher one; of those that end, the likeliest by its
  // log-probability over its length is kept. 1 and 1: the likeliest token at each step.
  int beamSize = 5;
  int bestOf = 5;
  // The most tokens (text and timestamps) decoded; 0: as many as the audio's length allows (12 a
  // second and 16 more). A decoding cut at it keeps what it wrote.
  std::size_t maxTokens = 0;
  // Whether a decoding that repeats itself or is too unlikely is decoded again at the higher
  // temperatures; false keeps the first (one pass of the decoder, a bounded time).
  bool temperatureFallback = true;
};

struct WhisperSegment {
  double start = 0;  // seconds from the first sample given
  double end = 0;
  std::string text;  // as the model wrote it (spacing, capitals and punctuation kept), trimmed
  // The segment's words with times spread over the segment by their length (lower-case
  // words without the punctuation around them are in `word`; posterior stays 1).
  std::vector<RecognizedWord> words;
  // How sure the decoder was of the text: the mean log-probability of its text tokens (of which
  // there are `tokens`), the probability of its least likely word (its tokens' together), and the
  // temperature of the decoding it came from (above 0 after a fallback).
  double avgLogprob = 0;
  double lowestWordProb = 1;
  std::size_t tokens = 0;
  double temperature = 0;
};

struct WhisperResult {
  std::string language;  // the language it was transcribed in (given or detected)
  std::vector<WhisperSegment> segments;
};

class WhisperModel {
 public:
  // Loads a model folder in the hub's layout: config.json, model.safetensors,
  // preprocessor_config.json, and the tokenizer's vocab.json, merges.txt and added_tokens.json
  // (or tokenizer.json). Throws WhisperModelError when a file is missing or damaged.
  static std::unique_ptr<WhisperModel> load(const std::filesystem::path& folder, int threads = 0);
  virtual ~WhisperModel() = default;

  // The most likely spoken language of (the first 30 s of) the audio, as a code ("en").
  virtual std::string detectLanguage(std::span<const std::int16_t> pcm) = 0;
  // Transcribes at most 30 s of 16 kHz mono audio (a longer span is cut at 30 s), one pass of the
  // decoder over one window (transcribeToEnd below decodes a stretch of any length to its end).
  // Decoding is a
  // beam search, with the usual fallbacks: temperatures rise (sampling WhisperOptions::bestOf
  // candidates at each) while a window's text repeats itself too much (its compression ratio) or
  // is too unlikely (its average log-probability), and a window judged silent by the no-speech
  // probability gives no segment.
  virtual WhisperResult transcribe(std::span<const std::int16_t> pcm, const WhisperOptions& options) = 0;
  // Whether the model knows the language code.
  virtual bool knowsLanguage(const std::string& code) const = 0;
  // The model's name as its folder or config gives it, for messages and figures.
  virtual std::string name() const = 0;
};

// A stretch of speech of any length decoded to its end, window by window, each window primed with
// `promptAfter(the text heard so far in the stretch)` (none given: the options' prompt, then that
// text). A window that does not reach the stretch's end is cut at the end of its last sentence
// (its last segment that ends in a full stop, question or exclamation mark), and the next window
// starts there; a window without a sentence end to cut at (speech without pauses or full stops) is
// cut at its last segment's end and the next one starts kCutOverlapSeconds before it, the words of
// the overlap kept once. A decoder that stops before the stretch's end while speech remains after
// its last segment (kRestSpeechSeconds of it or more) has the rest decoded, primed with what it
// said, as long as each pass gets further. A segment's times are from the stretch's start.
WhisperResult transcribeToEnd(WhisperModel& model, std::span<const std::int16_t> pcm, const WhisperOptions& options,
                              const std::function<std::string(const std::string& said)>& promptAfter = {});
// The longest window decoded at once (the model's is 30 s).
inline constexpr double kWindowSeconds = 29.5;
// Seconds of speech (by frame energy) after the decoder's last segment that are decoded again.
inline constexpr double kRestSpeechSeconds = 0.4;
// How far a window cut inside speech reaches back before the cut.
inline constexpr double kCutOverlapSeconds = 1.0;

// For figures: the longest run of reference words that an alignment of the two (the least edits,
// a word heard in place of another counting as one) finds missing from the hypothesis.
std::size_t longestMissingRun(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis);

// The model a user asks for: a folder that holds config.json is taken as it is; otherwise a hub
// name ("openai/whisper-base") is looked up in the hub's standard cache ($HF_HUB_CACHE, else
// $HF_HOME/hub, else ~/.cache/huggingface/hub: models--openai--whisper-base/snapshots/<the
// revision refs/main names, else the newest>). Throws WhisperModelError, saying how to fetch it,
// when it is not there.
std::filesystem::path resolveWhisperModel(const std::string& nameOrFolder);

// The words of a text in lower case, without punctuation, one space between them.
std::string plainWords(const std::string& text);

// The model the back end uses when none is named.
inline constexpr const char* kDefaultWhisperModel = "openai/whisper-base";
// The model a note in each language is transcribed with while the default is in use, by the
// recogniser's threads, chosen on the quality corpus's word error and the job's time over the audio
// (docs/processing-quality.md gives the figures): the first row of the note's language (or, for a
// language no row names, of "*") whose threads the recogniser has. English keeps the default
// everywhere; French is heard far better by the large multilingual model (its matrices kept in
// bfloat16: about 1.7 GB), Spanish and German by whisper-small, each at about twice the default's
// time or more, within the job's time only on four cores or more. One row a line: scripts/setup
// reads them to fetch the models this machine would use.
struct LanguageModelChoice {
  const char* language;  // a two-letter code, or "*": any language no row names
  int threads;           // the fewest threads of the recogniser it is used with
  const char* model;     // a hub name
};
inline constexpr LanguageModelChoice kLanguageModels[] = {
    {"en", 1, kDefaultWhisperModel},
    {"fr", 4, "openai/whisper-large-v3-turbo"},
    {"fr", 1, kDefaultWhisperModel},
    {"*", 4, "openai/whisper-small"},
    {"*", 1, kDefaultWhisperModel},
};
// The hub name of the model for a note in `language` (a code, or "*") on a recogniser of `threads`.
inline std::string languageModel(const std::string& language, int threads) {
  bool named = false;
  for (const auto& row : kLanguageModels) named = named || language == row.language;
  for (const auto& row : kLanguageModels)
    if ((row.language == language || (!named && std::string(row.language) == "*")) && threads >= row.threads) return row.model;
  return kDefaultWhisperModel;
}
// The variable that names the model (a hub name or a folder) when no option does.
inline constexpr const char* kWhisperModelVariable = "TESS_WHISPER_MODEL";

}  // namespace tess::backend::speech

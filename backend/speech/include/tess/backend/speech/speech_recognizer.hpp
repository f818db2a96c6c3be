#pragma once
// English speech recognition on 16 kHz mono signed 16-bit PCM, with word times.
//
// Incremental use (a live transcript):
//   SpeechRecognizer rec;                      // loads the model (a fraction of a second)
//   rec.feed(chunk.data(), chunk.size());      // any chunk size, as audio arrives
//   rec.partial();                             // the current hypothesis of the open utterance
//   auto words = rec.endUtterance();           // final words; times count from the first sample fed
// Batch use: transcribePcm(samples) splits the audio at pauses and returns one utterance per
// stretch of speech. One recognizer belongs to one thread at a time; separate recognizers may run
// on separate threads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess::backend::speech {

inline constexpr int kSampleRate = 16000;

struct SpeechModel {
  std::filesystem::path acousticModel;
  std::filesystem::path languageModel;
  std::filesystem::path dictionary;
  // The Debian US English model (pocketsphinx-en-us).
  static SpeechModel englishDefault();
};

struct RecognizedWord {
  std::string word;  // lower case, without pronunciation variant marks
  double start = 0;  // seconds from the first sample fed to the recognizer
  double end = 0;
  // The share of the decoder's word lattice that passes through this word over its time (1 when
  // the decoder has no lattice): low where competing words hold much of the evidence.
  double posterior = 1;
};

struct Utterance {
  double start = 0;
  double end = 0;
  std::vector<RecognizedWord> words;
  std::string text() const;  // the words joined by spaces
};

struct SpeechError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SpeechRecognizer {
 public:
  // Throws SpeechError when the model cannot be loaded.
  explicit SpeechRecognizer(const SpeechModel& model = SpeechModel::englishDefault());
  ~SpeechRecognizer();
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // Makes the words of a custom vocabulary (names, terms; phrases count word by word) likelier from
  // the next utterance on: the language model becomes the general one interpolated with a model of
  // those words. Words the pronunciation dictionary lacks are left out; returns how many were used.
  std::size_t favourWords(const std::vector<std::string>& terms);
  // Adds audio to the open utterance (one is opened on the first feed after an end).
  void feed(const std::int16_t* samples, std::size_t count);
  void feed(std::span<const std::int16_t> samples) { feed(samples.data(), samples.size()); }
  // The best hypothesis so far of the open utterance; empty when none is open.
  std::string partial();
  // Closes the open utterance and returns its final words (empty when nothing was recognized).
  std::vector<RecognizedWord> endUtterance();
  // Skips audio without recognizing it (a pause between utterances): later times stay true.
  void skip(std::size_t count);
  // Seconds of audio fed or skipped so far.
  double position() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Stretches of speech in the audio, split at pauses of at least minPause seconds, found from the
// frame energy against the recording's own noise floor. Each is [startSample, endSample).
struct SpeechStretch {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::vector<SpeechStretch> findSpeechStretches(std::span<const std::int16_t> samples, double minPause = 0.35);

// The audio's loudness in 10 ms frames (dB of full scale), and the level above which a frame holds
// sound rather than the recording's own noise: 15 dB above its quietest tenth, at most 35 dB below
// its loudest frames, and at least -60 dB. No frames: an empty list.
struct FrameLevels {
  std::vector<double> db;
  double soundThreshold = 0;
};
FrameLevels frameLevels(std::span<const std::int16_t> samples);

// The word-level edit distance (substitutions, insertions, deletions) of a hypothesis from a
// reference: the numerator of the word error rate.
std::size_t wordEditDistance(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis);

// Recognizes a whole recording, one utterance per stretch of speech. progress, when given, is
// called with the fraction done after each utterance.
std::vector<Utterance> transcribePcm(SpeechRecognizer& recognizer, std::span<const std::int16_t> samples,
                                     const std::function<void(double)>& progress = {});

}  // namespace tess::backend::speech

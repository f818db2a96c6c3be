// The PocketSphinx decoder behind SpeechRecognizer, and transcribePcm. It is a unit of its own, so
// that a program that uses only the audio helpers of speech_recognizer.hpp (the stretches, the edit
// distance) does not load PocketSphinx and the BLAS it brings, which reserves address space for
// every core when it loads.
#include "tess/backend/speech/speech_recognizer.hpp"

#include "vocabulary_model.hpp"

#include <ngram_model.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace tess::backend::speech {

namespace {

constexpr double kFrameRate = 100.0;  // the decoder's frames per second
// The shares of probability of the general model and of a custom vocabulary when both are mixed.
constexpr double kGeneralShare = 0.998455;
constexpr double kVocabularyShare = 0.492388;

// Words the decoder emits that are not speech: sentence marks, silence and filler noises.
bool isFiller(const char* word) {
  if (!word || !*word) return true;
  std::string_view w(word);
  return w == "<s>" || w == "</s>" || w == "<sil>" || w == "NULL" || w.front() == '[' || w.front() == '+' ||
         w.front() == '<';
}

std::string cleanWord(const char* word) {
  std::string w(word);
  if (auto paren = w.find('('); paren != std::string::npos && paren > 0) w.erase(paren);
  for (char& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
  return w;
}

}  // namespace

// A low noise floor (about -53 dBFS) under the audio. The acoustic model was trained on
// recordings that always carry some noise; digital silence and very clean (synthetic or gated)
// speech lie outside what it knows. The noise is seeded at each utterance's start, so the same
// audio always gives the same words (unlike the decoder's own dither, which draws from a
// process-wide random state).
constexpr int kNoiseFloor = 128;

struct SpeechRecognizer::Impl {
  ps_decoder_t* decoder = nullptr;
  cmd_ln_t* config = nullptr;
  bool open = false;
  std::size_t samplesSeen = 0;   // fed or skipped since construction
  std::size_t utteranceStart = 0;
  std::uint32_t noise = 1;
  std::vector<std::int16_t> buffer;

  ~Impl() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }
};

SpeechRecognizer::SpeechRecognizer(const SpeechModel& model) : impl_(std::make_unique<Impl>()) {
  for (const auto& p : {model.acousticModel, model.languageModel, model.dictionary}) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) throw SpeechError("speech model file missing: " + p.string());
  }
  // Keeping the silence in the features makes every decoder frame one 10 ms step of the input,
  // so word times map straight onto the audio. No dither: the noise floor added in feed() does its
  // work without drawing on shared random state.
  // Loading sets the library's process-wide logging; one load at a time.
  static std::mutex loading;
  std::lock_guard lock(loading);
  impl_->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-lm",
                              model.languageModel.c_str(), "-dict", model.dictionary.c_str(), "-logfn", "/dev/null",
                              "-remove_silence", "no", "-dither", "no", "-samprate", "16000", nullptr);
  if (!impl_->config) throw SpeechError("speech recognizer configuration rejected");
  impl_->decoder = ps_init(impl_->config);
  if (!impl_->decoder) throw SpeechError("speech model could not be loaded");
}

std::size_t SpeechRecognizer::favourWords(const std::vector<std::string>& terms) {
  if (impl_->open) throw SpeechError("the vocabulary cannot change inside an utterance");
  // The words the dictionary knows, lower case; a phrase counts word by word.
  std::set<std::string> known;
  for (const auto& term : terms) {
    std::string word;
    auto take = [&] {
      if (word.empty()) return;
      if (char* phones = ps_lookup_word(impl_->decoder, word.c_str())) {
        known.insert(word);
        ckd_free(phones);
      }
      word.clear();
    };
    for (char c : term) {
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') word += char(std::tolower(static_cast<unsigned char>(c)));
      else take();
    }
    take();
  }
  if (known.empty()) return 0;
  // The general model mixed with a model of those words: each word of the vocabulary becomes likelier
  // wherever it may stand. The general model keeps nearly all of its probability; each vocabulary
  // word gets at least 0.49 x 10^-0.5, about 16 %, anywhere. Smaller shares hear the vocabulary's
  // words less often where nobody said them, but also where they were said, and get more words
  // wrong around them (docs/processing-quality.md has the figures).
  ngram_model_t* general = ps_get_lm(impl_->decoder, "_default");
  if (!general) throw SpeechError("the recognizer has no language model");
  ngram_model_t* adapted = mixVocabulary(impl_->config, ps_get_logmath(impl_->decoder), general, known,
                                         kGeneralShare, kVocabularyShare);
  if (!adapted || ps_set_lm(impl_->decoder, "adapted", adapted) < 0 || ps_set_search(impl_->decoder, "adapted") < 0) {
    if (adapted) ngram_model_free(adapted);
    throw SpeechError("the vocabulary could not be applied");
  }
  ngram_model_free(adapted);  // the decoder holds its own reference
  return known.size();
}

SpeechRecognizer::~SpeechRecognizer() {
  if (impl_->open) ps_end_utt(impl_->decoder);
}

void SpeechRecognizer::feed(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return;
  if (!impl_->open) {
    if (ps_start_utt(impl_->decoder) < 0) throw SpeechError("speech recognizer could not start an utterance");
    impl_->open = true;
    impl_->utteranceStart = impl_->samplesSeen;
    impl_->noise = 1;
  }
  auto& buffer = impl_->buffer;
  buffer.assign(samples, samples + count);
  for (auto& v : buffer) {
    impl_->noise = impl_->noise * 1664525u + 1013904223u;
    const int n = int((impl_->noise >> 16) % (2 * kNoiseFloor + 1)) - kNoiseFloor;
    v = std::int16_t(std::clamp(int(v) + n, -32768, 32767));
  }
  if (ps_process_raw(impl_->decoder, buffer.data(), count, FALSE, FALSE) < 0)
    throw SpeechError("speech recognizer failed on its input");
  impl_->samplesSeen += count;
}

std::string SpeechRecognizer::partial() {
  if (!impl_->open) return {};
  const char* hyp = ps_get_hyp(impl_->decoder, nullptr);
  return hyp ? std::string(hyp) : std::string();
}

std::vector<RecognizedWord> SpeechRecognizer::endUtterance() {
  std::vector<RecognizedWord> words;
  if (!impl_->open) return words;
  impl_->open = false;
  if (ps_end_utt(impl_->decoder) < 0) throw SpeechError("speech recognizer could not end an utterance");
  const double base = double(impl_->utteranceStart) / kSampleRate;
  // The decoder keeps counting frames across utterances; the first segment (the sentence start)
  // begins at the utterance's first frame, so times are taken relative to it.
  bool first = true;
  int origin = 0;
  for (ps_seg_t* seg = ps_seg_iter(impl_->decoder); seg; seg = ps_seg_next(seg)) {
    int sf = 0, ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    if (first) origin = sf, first = false;
    const char* word = ps_seg_word(seg);
    if (isFiller(word)) continue;
    // The decoder's bestpath pass leaves each word's posterior over the lattice (log base of its
    // own logmath).
    int32 ascr = 0, lscr = 0, lback = 0;
    const double posterior = logmath_exp(ps_get_logmath(impl_->decoder), ps_seg_prob(seg, &ascr, &lscr, &lback));
    words.push_back({cleanWord(word), base + (sf - origin) / kFrameRate, base + (ef + 1 - origin) / kFrameRate,
                     std::clamp(posterior, 0.0, 1.0)});
  }
  return words;
}

void SpeechRecognizer::skip(std::size_t count) {
  if (impl_->open) throw SpeechError("audio cannot be skipped inside an utterance");
  impl_->samplesSeen += count;
}

double SpeechRecognizer::position() const { return double(impl_->samplesSeen) / kSampleRate; }

std::vector<Utterance> transcribePcm(SpeechRecognizer& recognizer, std::span<const std::int16_t> samples,
                                     const std::function<void(double)>& progress) {
  std::vector<Utterance> out;
  recognizer.endUtterance();
  const std::size_t origin = std::size_t(std::llround(recognizer.position() * kSampleRate));
  std::size_t at = 0;
  for (const auto& stretch : findSpeechStretches(samples)) {
    recognizer.skip(stretch.start - at);
    recognizer.feed(samples.subspan(stretch.start, stretch.end - stretch.start));
    at = stretch.end;
    Utterance u;
    u.start = double(origin + stretch.start) / kSampleRate;
    u.end = double(origin + stretch.end) / kSampleRate;
    u.words = recognizer.endUtterance();
    if (!u.words.empty()) {
      u.start = std::max(u.start, u.words.front().start);
      u.end = std::min(u.end, u.words.back().end);
      out.push_back(std::move(u));
    }
    if (progress) progress(samples.empty() ? 1.0 : double(at) / double(samples.size()));
  }
  recognizer.skip(samples.size() - at);
  if (progress) progress(1.0);
  return out;
}

}  // namespace tess::backend::speech

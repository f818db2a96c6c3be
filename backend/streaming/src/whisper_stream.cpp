#include "sphinx_stream_recognizer.hpp"

#include "tess/backend/speech/whisper.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>

namespace tess::backend {

namespace {

namespace speech = tess::backend::speech;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRate = speech::kSampleRate;
constexpr std::size_t kFrame = kRate / 50;                       // judged in 20 ms frames
constexpr std::size_t kLeadIn = std::size_t(0.3 * kRate);        // quiet kept before a phrase
constexpr std::size_t kPause = std::size_t(0.5 * kRate);         // quiet that ends a phrase
constexpr std::size_t kLongPhrase = std::size_t(4 * kRate);      // a phrase this long ends at
constexpr std::size_t kShortPause = std::size_t(0.25 * kRate);   // a shorter pause
constexpr std::size_t kLongest = std::size_t(8 * kRate);         // and is cut here at the latest,
constexpr std::size_t kCutSearch = std::size_t(1.5 * kRate);     // in its quietest frame of the last 1.5 s
constexpr std::size_t kTail = std::size_t(0.2 * kRate);          // quiet a phrase keeps after it
constexpr std::size_t kPartialEvery = kRate;                     // growth between partials
constexpr std::size_t kPartialLeast = std::size_t(0.8 * kRate);  // the shortest phrase given a partial
constexpr std::size_t kPromptChars = 200;
constexpr int kPadding = 2;                                      // seconds of quiet encoded after a phrase
// A decode holds up the audio after it, and with it the phrase's final: a partial is decoded only
// when it would be over (at the pace of the decodes before it) well before a pause that starts
// with it could end the phrase, within this share of the pause's rest.
constexpr double kPartialShare = 0.5;

// Phrases cut at pauses as they end, each decoded once by the Whisper model in the stream's
// language with the stream's text before it as the prompt: the encoder sees the phrase and a
// little quiet after it (not the model's whole 30 s window), the decoder picks the likeliest token
// at each step up to a cap that grows with the phrase, with no second pass at higher temperatures.
// Phrases stay short (a long one ends at a short pause, and is cut at its quietest moment at 8 s),
// so that each decode takes a fraction of a second. While a phrase grows, it is decoded again
// every second for a partial, when that decode would be over well before a pause could end the
// phrase (so that a partial does not hold up the phrase's final).
class WhisperStreamingRecognizer : public StreamingRecognizer {
 public:
  // The first decoding is slower (the library prepares its operations): done once here, while the
  // stream starts, and not on its first phrase; it also times the decodes for the first partial.
  WhisperStreamingRecognizer(std::unique_ptr<speech::WhisperModel> model, std::string language, int threads)
      : model_(std::move(model)), language_(std::move(language)), threads_(threads) {
    decode(std::vector<std::int16_t>(kRate, 0), true);
  }

  std::vector<Recognition> feed(std::span<const std::int16_t> samples) override {
    std::vector<Recognition> out;
    for (std::size_t at = 0; at < samples.size(); at += kFrame) {
      const auto frame = samples.subspan(at, std::min(kFrame, samples.size() - at));
      const double level = levelOf(frame);
      const bool loud = !quiet(level);
      heard_ += frame.size();
      if (!open_) {
        leadIn_.insert(leadIn_.end(), frame.begin(), frame.end());
        if (leadIn_.size() > kLeadIn) leadIn_.erase(leadIn_.begin(), leadIn_.end() - std::ptrdiff_t(kLeadIn));
        if (!loud) continue;
        open_ = true;
        phraseStart_ = heard_ - leadIn_.size();
        phrase_ = std::move(leadIn_);
        leadIn_.clear();
        levels_.assign(phrase_.size() / kFrame, 0.0);
        levels_.push_back(level);
        quiet_ = 0;
        lastPartial_ = phrase_.size();
        continue;
      }
      phrase_.insert(phrase_.end(), frame.begin(), frame.end());
      levels_.push_back(level);
      quiet_ = loud ? 0 : quiet_ + frame.size();
      if (quiet_ >= kPause || (phrase_.size() >= kLongPhrase && quiet_ >= kShortPause)) {
        if (auto r = endPhrase(phrase_.size() - (quiet_ > kTail ? quiet_ - kTail : 0))) out.push_back(std::move(*r));
      } else if (phrase_.size() >= kLongest) {
        if (auto r = endPhrase(quietestCut())) out.push_back(std::move(*r));
      }
    }
    // A partial at most once a call, of the phrase as it stands after the call's audio.
    if (open_ && phrase_.size() >= kPartialLeast && phrase_.size() >= lastPartial_ + kPartialEvery && partialFits()) {
      lastPartial_ = phrase_.size();
      Recognition r = decode(phrase_, false);
      if (!r.words.empty()) out.push_back(std::move(r));
    }
    return out;
  }

  std::vector<Recognition> finalize() override {
    if (!open_) return {};
    if (auto r = endPhrase(phrase_.size())) return {std::move(*r)};
    return {};
  }

 private:
  static double levelOf(std::span<const std::int16_t> frame) {
    double sum = 0;
    for (std::int16_t v : frame) sum += double(v) * v;
    return std::sqrt(sum / double(std::max<std::size_t>(frame.size(), 1)));
  }

  // As the PocketSphinx stream judges it: below about -50 dBFS, or close to the background heard
  // (the quietest frame of the last two seconds; twice its level, never above about -32 dBFS).
  bool quiet(double rms) {
    recent_[recentAt_++ % recent_.size()] = rms;
    const std::size_t n = std::min(recentAt_, recent_.size());
    const double floor = *std::min_element(recent_.begin(), recent_.begin() + std::ptrdiff_t(n));
    return rms < std::clamp(2 * floor, 100.0, 800.0);
  }

  // Where a phrase that reached the longest is cut: after its quietest frame of the last stretch.
  std::size_t quietestCut() const {
    const std::size_t frames = levels_.size();
    const std::size_t first = frames > kCutSearch / kFrame ? frames - kCutSearch / kFrame : 0;
    std::size_t best = frames - 1;
    for (std::size_t i = first; i < frames; ++i)
      if (levels_[i] <= levels_[best]) best = i;
    return std::min(phrase_.size(), (best + 1) * kFrame);
  }

  bool partialFits() const {
    const std::size_t pause = phrase_.size() >= kLongPhrase ? kShortPause : kPause;
    if (quiet_ >= pause) return false;
    const double most = kPartialShare * double(pause - quiet_) / double(kRate);
    return secondsPerEncoded_ * (double(phrase_.size()) / double(kRate) + kPadding) <= most;
  }

  // Ends the open phrase after its first `keep` samples, which are decoded for its final; the rest
  // starts the next phrase when it is loud, else is the next phrase's lead-in.
  std::optional<Recognition> endPhrase(std::size_t keep) {
    open_ = false;
    std::vector<std::int16_t> rest(phrase_.begin() + std::ptrdiff_t(keep), phrase_.end());
    phrase_.resize(keep);
    Recognition r = decode(phrase_, true);
    const std::size_t restStart = phraseStart_ + keep;
    phrase_.clear();
    levels_.clear();
    const bool restLoud = quiet_ < rest.size();
    quiet_ = 0;
    if (restLoud) {
      // Cut inside speech: what follows the cut is the next phrase's beginning.
      open_ = true;
      phraseStart_ = restStart;
      for (std::size_t at = 0; at < rest.size(); at += kFrame)
        levels_.push_back(levelOf(std::span<const std::int16_t>(rest).subspan(at, std::min(kFrame, rest.size() - at))));
      phrase_ = std::move(rest);
      lastPartial_ = phrase_.size();
    } else {
      leadIn_ = std::move(rest);
      if (leadIn_.size() > kLeadIn) leadIn_.erase(leadIn_.begin(), leadIn_.end() - std::ptrdiff_t(kLeadIn));
    }
    if (r.words.empty()) return std::nullopt;
    std::string text;
    for (const RecognizedWord& w : r.words) text += (text.empty() ? "" : " ") + w.text;
    prompt_ += (prompt_.empty() ? "" : " ") + said_;
    said_ = std::move(text);
    if (prompt_.size() > kPromptChars) prompt_.erase(0, prompt_.size() - kPromptChars);
    return r;
  }

  // Primed with text like the phrase's own, the decoder may say it twice or more: a run of two
  // words or more said again right after itself is kept once.
  static void dropRepeats(std::vector<RecognizedWord>& words) {
    const auto same = [](const RecognizedWord& a, const RecognizedWord& b) { return a.text == b.text; };
    for (std::size_t n = words.size() / 2; n >= 2; --n)
      for (std::size_t i = 0; i + 2 * n <= words.size();) {
        const auto at = words.begin() + std::ptrdiff_t(i);
        const auto half = std::ptrdiff_t(n);
        if (std::equal(at, at + half, at + half, same)) words.erase(at + half, at + 2 * half);
        else ++i;
      }
  }

  // Primed with the text before, the decoder may go on past the phrase's end with the words the
  // phrase began with: a tail that says the phrase's first words again is left out.
  static void dropRepeatedBeginning(std::vector<RecognizedWord>& words) {
    const auto same = [](const RecognizedWord& a, const RecognizedWord& b) { return a.text == b.text; };
    for (std::size_t n = words.size() / 2; n >= 1; --n) {
      const auto tail = words.end() - std::ptrdiff_t(n);
      if (words.size() >= 2 * n + 1 && std::equal(tail, words.end(), words.begin(), same)) {
        words.erase(tail, words.end());
        return;
      }
    }
  }

  Recognition decode(const std::vector<std::int16_t>& pcm, bool final) {
    const auto started = Clock::now();
    const double seconds = double(pcm.size()) / double(kRate);
    speech::WhisperOptions options;
    options.language = language_;
    options.prompt = prompt_.empty() ? said_ : prompt_ + " " + said_;
    options.threads = threads_;
    options.encodePadding = kPadding;
    options.beamSize = 1;
    options.bestOf = 1;
    // Fast speech is some four words, six tokens, a second; a segment's timestamps two more.
    options.maxTokens = std::size_t(std::ceil(6 * seconds)) + 8;
    options.temperatureFallback = false;
    Recognition r;
    r.final = final;
    const double origin = double(phraseStart_) / double(kRate);
    for (const speech::WhisperSegment& s : model_->transcribe(pcm, options).segments)
      for (const speech::RecognizedWord& w : s.words)
        r.words.push_back({w.word, origin + w.start, origin + w.end, final ? 1.0 : 0.5});
    dropRepeats(r.words);
    dropRepeatedBeginning(r.words);
    secondsPerEncoded_ = std::chrono::duration<double>(Clock::now() - started).count() / (seconds + kPadding);
    return r;
  }

  std::unique_ptr<speech::WhisperModel> model_;
  std::string language_;
  int threads_;
  std::string prompt_;  // the stream's text before the last phrase (its last characters)
  std::string said_;    // the last phrase's text
  std::vector<std::int16_t> leadIn_, phrase_;
  std::vector<double> levels_;  // the open phrase's frames' levels
  std::array<double, 100> recent_{};
  std::size_t recentAt_ = 0;
  std::size_t heard_ = 0;        // samples of the stream so far
  std::size_t phraseStart_ = 0;  // where the open phrase starts in the stream
  std::size_t quiet_ = 0;        // quiet at the end of the open phrase
  std::size_t lastPartial_ = 0;  // the open phrase's length at its last partial
  double secondsPerEncoded_ = 0;  // the last decode's time over the seconds it encoded
  bool open_ = false;
};

}  // namespace

std::unique_ptr<StreamingRecognizer> makeWhisperStreamingRecognizer(const std::string& model, const std::string& language,
                                                                    int threads) {
  auto whisper = speech::WhisperModel::load(speech::resolveWhisperModel(model), threads);
  if (!whisper->knowsLanguage(language)) throw speech::SpeechError(whisper->name() + " does not know the language " + language);
  return std::make_unique<WhisperStreamingRecognizer>(std::move(whisper), language, threads);
}

}  // namespace tess::backend

#include "tess/backend/streaming/sphinx_stream.hpp"

#include "tess/backend/speech/speech_recognizer.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>

namespace tess::backend {

namespace {

namespace speech = tess::backend::speech;

// Loaded decoders waiting for the next stream. A decoder takes a fraction of a second and about
// 90 MB to load, so streams take turns with the few that were loaded instead of loading their own:
// at most as many are ever loaded as streams were open at once (the server caps those).
class SphinxDecoderPool {
 public:
  static SphinxDecoderPool& instance() {
    static auto* pool = new SphinxDecoderPool;  // kept to the end: recognition threads may still give back
    return *pool;
  }
  std::unique_ptr<speech::SpeechRecognizer> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto decoder = std::move(idle_.back());
        idle_.pop_back();
        return decoder;
      }
    }
    auto decoder = std::make_unique<speech::SpeechRecognizer>();
    ++loaded_;
    return decoder;
  }
  std::size_t loaded() const { return loaded_; }
  void give(std::unique_ptr<speech::SpeechRecognizer> decoder) {
    try {
      decoder->endUtterance();  // an utterance cut off by the end of its stream is dropped
    } catch (const speech::SpeechError&) {
      return;
    }
    std::lock_guard lock(mutex_);
    if (idle_.size() < kKept) idle_.push_back(std::move(decoder));
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::atomic<std::size_t> loaded_{0};
  std::mutex mutex_;
  std::vector<std::unique_ptr<speech::SpeechRecognizer>> idle_;
};

class SphinxStreamingRecognizer : public StreamingRecognizer {
 public:
  SphinxStreamingRecognizer() : decoder_(SphinxDecoderPool::instance().take()), rec_(*decoder_), origin_(rec_.position()) {}
  ~SphinxStreamingRecognizer() override { SphinxDecoderPool::instance().give(std::move(decoder_)); }
  SphinxStreamingRecognizer(const SphinxStreamingRecognizer&) = delete;
  SphinxStreamingRecognizer& operator=(const SphinxStreamingRecognizer&) = delete;

  std::vector<Recognition> feed(std::span<const std::int16_t> samples) override {
    std::vector<Recognition> out;
    rec_.feed(samples);
    open_ = true;
    sinceUpdate_ += samples.size();
    // Quiet is judged in 20 ms frames against a fixed level (about -50 dBFS RMS).
    for (std::size_t at = 0; at + 320 <= samples.size(); at += 320) {
      double sum = 0;
      for (std::size_t i = at; i < at + 320; ++i) sum += double(samples[i]) * samples[i];
      if (std::sqrt(sum / 320) < 100) quiet_ += 320;
      else quiet_ = 0, heardSpeech_ = true;
    }
    if (heardSpeech_ && quiet_ >= std::size_t(0.6 * speech::kSampleRate)) {
      if (auto r = endUtterance()) out.push_back(std::move(*r));
      return out;
    }
    if (sinceUpdate_ >= std::size_t(0.5 * speech::kSampleRate)) {
      sinceUpdate_ = 0;
      const std::string text = rec_.partial();
      if (text != lastPartial_ && !text.empty()) {
        lastPartial_ = text;
        Recognition r;
        std::istringstream words(text);
        for (std::string w; words >> w;) r.words.push_back({w, utteranceStart_, position(), 0.5});
        out.push_back(std::move(r));
      }
    }
    return out;
  }

  std::vector<Recognition> finalize() override {
    if (auto r = endUtterance()) return {std::move(*r)};
    return {};
  }

 private:
  // Seconds of this stream's audio (the decoder counts all the audio it was ever fed).
  double position() const { return rec_.position() - origin_; }

  std::optional<Recognition> endUtterance() {
    if (!open_) return std::nullopt;
    open_ = false;
    heardSpeech_ = false;
    quiet_ = 0;
    lastPartial_.clear();
    utteranceStart_ = position();
    Recognition r;
    r.final = true;
    for (const speech::RecognizedWord& w : rec_.endUtterance())
      r.words.push_back({w.word, w.start - origin_, w.end - origin_, 1.0});
    if (r.words.empty()) return std::nullopt;
    return r;
  }

  std::unique_ptr<speech::SpeechRecognizer> decoder_;
  speech::SpeechRecognizer& rec_;
  double origin_ = 0;
  bool open_ = false;
  bool heardSpeech_ = false;
  std::size_t quiet_ = 0;
  std::size_t sinceUpdate_ = 0;
  double utteranceStart_ = 0;
  std::string lastPartial_;
};

}  // namespace

std::unique_ptr<StreamingRecognizer> makeSphinxStreamingRecognizer(const std::string& language) {
  if (language != "en") return nullptr;
  return std::make_unique<SphinxStreamingRecognizer>();
}

std::size_t sphinxDecodersLoaded() { return SphinxDecoderPool::instance().loaded(); }

StreamingSpeechOptions sphinxStreamingOptions() {
  StreamingSpeechOptions options;
  options.recognizers = makeSphinxStreamingRecognizer;
  options.languages = {"en"};
  return options;
}

}  // namespace tess::backend

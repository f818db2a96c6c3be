#include "tess/backend/streaming/sphinx_stream.hpp"

#include "tess/backend/speech/speech_recognizer.hpp"

#include <cmath>
#include <optional>
#include <sstream>

namespace tess::backend {

namespace {

namespace speech = tess::backend::speech;

class SphinxStreamingRecognizer : public StreamingRecognizer {
 public:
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
        for (std::string w; words >> w;) r.words.push_back({w, utteranceStart_, rec_.position(), 0.5});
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
  std::optional<Recognition> endUtterance() {
    if (!open_) return std::nullopt;
    open_ = false;
    heardSpeech_ = false;
    quiet_ = 0;
    lastPartial_.clear();
    utteranceStart_ = rec_.position();
    Recognition r;
    r.final = true;
    for (const speech::RecognizedWord& w : rec_.endUtterance()) r.words.push_back({w.word, w.start, w.end, 1.0});
    if (r.words.empty()) return std::nullopt;
    return r;
  }

  speech::SpeechRecognizer rec_;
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

StreamingSpeechOptions sphinxStreamingOptions() {
  StreamingSpeechOptions options;
  options.recognizers = makeSphinxStreamingRecognizer;
  options.languages = {"en"};
  return options;
}

}  // namespace tess::backend

#include "sphinx_stream_recognizer.hpp"

#include "tess/backend/speech/speech_recognizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

namespace tess::backend {

namespace {

namespace speech = tess::backend::speech;

class SphinxStreamingRecognizer : public StreamingRecognizer {
 public:
  SphinxStreamingRecognizer() : rec_(std::make_unique<speech::SpeechRecognizer>()), origin_(rec_->position()) {}
  SphinxStreamingRecognizer(const SphinxStreamingRecognizer&) = delete;
  SphinxStreamingRecognizer& operator=(const SphinxStreamingRecognizer&) = delete;

  std::vector<Recognition> feed(std::span<const std::int16_t> samples) override {
    std::vector<Recognition> out;
    sinceUpdate_ += samples.size();
    // Judged in 20 ms frames. Between utterances the quiet is not recognised: the decoder would
    // spend most of its time on it (a pause of seconds before each phrase, decoded again in the
    // utterance's second pass) and hear words in it. It waits in a short lead-in instead, which
    // goes to the decoder with the first loud frame, and what falls out of it is skipped.
    std::size_t pending = 0;  // frames of this call not yet given to the decoder, from `at - pending`
    for (std::size_t at = 0; at < samples.size();) {
      const std::size_t n = std::min<std::size_t>(320, samples.size() - at);
      const bool loud = !quietFrame(samples.subspan(at, n));
      if (loud) quiet_ = 0, heardSpeech_ = true;
      else quiet_ += n;
      if (!open_ && !loud) {
        leadIn_.insert(leadIn_.end(), samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + n));
        if (leadIn_.size() > kLeadIn) {
          const std::size_t drop = leadIn_.size() - kLeadIn;
          rec_->skip(drop);
          leadIn_.erase(leadIn_.begin(), leadIn_.begin() + std::ptrdiff_t(drop));
        }
      } else {
        if (!open_) {
          open_ = true;
          utteranceStart_ = position();
          if (!leadIn_.empty()) rec_->feed(leadIn_);
          leadIn_.clear();
        }
        pending += n;
      }
      at += n;
      // A pause ends the utterance; the rest of the audio waits for the next one.
      if (heardSpeech_ && quiet_ >= std::size_t(0.6 * speech::kSampleRate)) {
        if (pending) rec_->feed(samples.subspan(at - pending, pending));
        pending = 0;
        if (auto r = endUtterance()) out.push_back(std::move(*r));
        sinceUpdate_ = 0;
      }
    }
    if (pending) rec_->feed(samples.subspan(samples.size() - pending, pending));
    if (open_ && sinceUpdate_ >= std::size_t(0.5 * speech::kSampleRate)) {
      sinceUpdate_ = 0;
      const std::string text = rec_->partial();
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
  double position() const { return rec_->position() - origin_; }

  // Quiet: below a fixed level (about -50 dBFS RMS), or close to the background the stream has
  // heard: a microphone's automatic gain and noise suppression leave a floor that can sit above
  // that level. The background is the quietest frame of the last two seconds, and frames up to
  // twice its level, but never above about -32 dBFS, count as quiet.
  bool quietFrame(std::span<const std::int16_t> frame) {
    double sum = 0;
    for (std::int16_t v : frame) sum += double(v) * v;
    const double rms = std::sqrt(sum / double(frame.size()));
    recent_[recentAt_++ % recent_.size()] = rms;
    const std::size_t n = std::min(recentAt_, recent_.size());
    const double floor = *std::min_element(recent_.begin(), recent_.begin() + std::ptrdiff_t(n));
    return rms < std::clamp(2 * floor, 100.0, 800.0);
  }

  std::optional<Recognition> endUtterance() {
    if (!leadIn_.empty()) {
      rec_->skip(leadIn_.size());
      leadIn_.clear();
    }
    heardSpeech_ = false;
    quiet_ = 0;
    if (!open_) return std::nullopt;
    open_ = false;
    lastPartial_.clear();
    Recognition r;
    r.final = true;
    for (const speech::RecognizedWord& w : rec_->endUtterance())
      r.words.push_back({w.word, w.start - origin_, w.end - origin_, 1.0});
    if (r.words.empty()) return std::nullopt;
    return r;
  }

  std::unique_ptr<speech::SpeechRecognizer> rec_;
  double origin_ = 0;
  static constexpr std::size_t kLeadIn = std::size_t(0.3 * speech::kSampleRate);
  std::vector<std::int16_t> leadIn_;  // quiet before the next utterance, not yet given to the decoder
  std::array<double, 100> recent_{};  // the levels (RMS) of the last 100 frames
  std::size_t recentAt_ = 0;           // frames judged so far
  bool open_ = false;                 // an utterance is open in the decoder
  bool heardSpeech_ = false;
  std::size_t quiet_ = 0;
  std::size_t sinceUpdate_ = 0;
  double utteranceStart_ = 0;
  std::string lastPartial_;
};

}  // namespace

std::unique_ptr<StreamingRecognizer> makeSphinxStreamingRecognizer() {
  return std::make_unique<SphinxStreamingRecognizer>();
}

}  // namespace tess::backend

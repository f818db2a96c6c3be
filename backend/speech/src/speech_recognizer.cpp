/*
 * Measures loudness in 10 ms frames, cuts recordings into stretches of speech by it, and compares
 * word lists. Stretches are worked out in frame numbers and turned into sample positions only on
 * output. The functions share no state.
 */
#include "tess/backend/speech/speech_recognizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace tess::backend::speech {

namespace {

constexpr double kFrameRate = 100.0;  // the decoder's frames per second
// 16000 / 100 = 160 samples; it must agree with kFrameRate.
constexpr std::size_t kFrame = kSampleRate / 100;

}  // namespace

SpeechModel SpeechModel::englishDefault() {
  const std::filesystem::path root = "/usr/share/pocketsphinx/model/en-us";
  return {root / "en-us", root / "en-us.lm.bin", root / "cmudict-en-us.dict"};
}

std::string Utterance::text() const {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w.word;
  }
  return out;
}

FrameLevels frameLevels(std::span<const std::int16_t> samples) {
  // A last partial frame is dropped: 1700 samples give 10 frames.
  const std::size_t frames = samples.size() / kFrame;
  FrameLevels out;
  if (frames == 0) return out;
  out.db.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t i = 0; i < kFrame; ++i) {
      const double s = samples[f * kFrame + i] / 32768.0;
      sum += s * s;
    }
    // The lower bound keeps digital silence at -120 dB instead of the logarithm of zero.
    out.db[f] = 10.0 * std::log10(std::max(sum / kFrame, 1e-12));
  }
  std::vector<double> sorted = out.db;
  std::sort(sorted.begin(), sorted.end());
  const double floor = sorted[frames / 10];
  const double loud = sorted[std::min(frames - 1, frames * 95 / 100)];
  // With noise at -80 and loud frames at -20 this is max(-65, -55, -60) = -55.
  out.soundThreshold = std::max({floor + 15.0, loud - 35.0, -60.0});
  return out;
}

std::vector<SpeechStretch> findSpeechStretches(std::span<const std::int16_t> samples, double minPause) {
  std::vector<SpeechStretch> out;
  const auto [db, threshold] = frameLevels(samples);
  const std::size_t frames = db.size();
  if (frames == 0) return out;

  const std::size_t maxGap = std::size_t(minPause * kFrameRate);
  const std::size_t pad = 15;  // frames kept around speech (150 ms)
  std::size_t f = 0;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // speech frames [a, b)
  while (f < frames) {
    if (db[f] < threshold) {
      ++f;
      continue;
    }
    std::size_t a = f;
    while (f < frames && db[f] >= threshold) ++f;
    // Joining comes before the length test below, so two 5-frame bursts 10 frames apart form one
    // run of 20 and are kept.
    if (!runs.empty() && a - runs.back().second < maxGap) runs.back().second = f;
    else runs.push_back({a, f});
  }
  for (auto [a, b] : runs) {
    if (b - a < 8) continue;  // clicks shorter than 80 ms
    std::size_t s = a > pad ? a - pad : 0;
    std::size_t e = std::min(frames, b + pad);
    // Very long stretches are cut at their quietest frame so each utterance stays short enough
    // for the decoder's search.
    const std::size_t maxLen = 30 * 100, minLen = 10 * 100;
    // Each cut falls 10 to 30 s after the start, and the next piece begins exactly there: 40 s
    // with its quietest frame at 18 s gives 18 s and 22 s.
    while (e - s > maxLen) {
      auto from = db.begin() + long(s + minLen), to = db.begin() + long(s + maxLen);
      std::size_t cut = std::size_t(std::min_element(from, to) - db.begin());
      out.push_back({s * kFrame, cut * kFrame});
      s = cut;
    }
    // With a short minPause the padding of neighbours can overlap; the later stretch then starts
    // where the earlier one ends.
    if (!out.empty() && out.back().end > s * kFrame) s = out.back().end / kFrame;
    out.push_back({s * kFrame, std::min(samples.size(), e * kFrame)});
  }
  return out;
}

std::size_t wordEditDistance(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
  // Two rows suffice: prev holds the distances for one reference word fewer. After the swap it is
  // the newest row, so the result is read from it, also for an empty reference.
  std::vector<std::size_t> prev(hypothesis.size() + 1), cur(hypothesis.size() + 1);
  for (std::size_t j = 0; j <= hypothesis.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= hypothesis.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return prev[hypothesis.size()];
}

}  // namespace tess::backend::speech

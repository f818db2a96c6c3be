#pragma once
// Speaker clustering: each timed segment gets a signature (the median pitch of its voiced frames
// and the mean of its MFCCs, both computed with aubio over 32 ms frames), and segments are merged
// bottom-up (average linkage) while the closest two clusters stay within a distance threshold.
// Speakers are numbered by first appearance.
#include <cstdint>
#include <span>
#include <vector>

namespace tess::backend::diarization {

struct TimedSpan {
  double start = 0;
  double end = 0;
};

// The spectral signature of [start, end) of 16 kHz mono audio; empty when the span is too short.
std::vector<double> signature(std::span<const std::int16_t> pcm, double start, double end);

// One speaker number per span (0, 1, ...). threshold is a distance between normalised signatures.
std::vector<int> clusterSpeakers(std::span<const std::int16_t> pcm, const std::vector<TimedSpan>& spans,
                                 double threshold = 0);
// The same on ready signatures (spans too short for one are given the nearest neighbour's speaker).
std::vector<int> clusterSignatures(const std::vector<std::vector<double>>& signatures, double threshold = 0);

}  // namespace tess::backend::diarization

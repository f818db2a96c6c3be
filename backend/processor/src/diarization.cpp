#include "diarization.hpp"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace tess::backend::diarization {

namespace {

constexpr int kRate = 16000;
constexpr uint_t kWindow = 512;
constexpr uint_t kHop = 256;
constexpr uint_t kFilters = 40;
constexpr uint_t kCoeffs = 13;
// Signatures of one voice sit within this of each other, different voices further apart (chosen on
// synthetic speech of two voices, see the processor's tests).
constexpr double kDefaultThreshold = 1.9;

double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

}  // namespace

std::vector<double> signature(std::span<const std::int16_t> pcm, double start, double end) {
  const std::size_t a = std::size_t(std::max(0.0, start) * kRate);
  const std::size_t b = std::min(pcm.size(), std::size_t(std::max(0.0, end) * kRate));
  if (b <= a || b - a < kWindow * 4) return {};
  // The FFT plans behind aubio's objects are made and freed one thread at a time.
  static std::mutex planMutex;
  std::unique_lock plans(planMutex);
  std::unique_ptr<aubio_pvoc_t, void (*)(aubio_pvoc_t*)> pv(new_aubio_pvoc(kWindow, kHop), del_aubio_pvoc);
  std::unique_ptr<aubio_mfcc_t, void (*)(aubio_mfcc_t*)> mfcc(new_aubio_mfcc(kWindow, kFilters, kCoeffs, kRate),
                                                               del_aubio_mfcc);
  std::unique_ptr<fvec_t, void (*)(fvec_t*)> in(new_fvec(kHop), del_fvec);
  std::unique_ptr<fvec_t, void (*)(fvec_t*)> out(new_fvec(kCoeffs), del_fvec);
  std::unique_ptr<cvec_t, void (*)(cvec_t*)> spec(new_cvec(kWindow), del_cvec);
  std::unique_ptr<aubio_pitch_t, void (*)(aubio_pitch_t*)> pitch(new_aubio_pitch("yinfast", kWindow * 2, kHop, kRate),
                                                                  del_aubio_pitch);
  std::unique_ptr<fvec_t, void (*)(fvec_t*)> f0(new_fvec(1), del_fvec);
  plans.unlock();
  // Freed under the lock too, whatever way this function ends.
  struct Relock {
    std::unique_lock<std::mutex>& lock;
    ~Relock() { lock.lock(); }
  } relock{plans};
  if (!pv || !mfcc || !in || !out || !spec) return {};
  std::vector<std::vector<double>> frames;
  std::vector<double> energy;
  for (std::size_t at = a; at + kHop <= b; at += kHop) {
    double e = 0;
    for (uint_t i = 0; i < kHop; ++i) {
      const double v = pcm[at + i] / 32768.0;
      in->data[i] = smpl_t(v);
      e += v * v;
    }
    aubio_pvoc_do(pv.get(), in.get(), spec.get());
    aubio_mfcc_do(mfcc.get(), spec.get(), out.get());
    std::vector<double> c(kCoeffs - 1);
    for (uint_t i = 1; i < kCoeffs; ++i) c[i - 1] = out->data[i];  // c0 is loudness
    frames.push_back(std::move(c));
    energy.push_back(e);
  }
  // Only voiced frames speak for the voice: the louder half.
  std::vector<double> sorted = energy;
  std::sort(sorted.begin(), sorted.end());
  const double gate = sorted[sorted.size() / 2];
  std::vector<double> mean(kCoeffs - 1, 0);
  std::size_t n = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (energy[f] < gate || energy[f] <= 0) continue;
    ++n;
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += frames[f][i];
  }
  if (n < 4) return {};
  for (auto& m : mean) m /= double(n);
  // The voice's pitch: median of the confident YIN estimates, in semitones.
  std::vector<double> pitches;
  if (pitch) {
    aubio_pitch_set_unit(pitch.get(), "Hz");
    aubio_pitch_set_tolerance(pitch.get(), 0.15f);
    for (std::size_t at = a; at + kHop <= b; at += kHop) {
      for (uint_t i = 0; i < kHop; ++i) in->data[i] = smpl_t(pcm[at + i] / 32768.0);
      aubio_pitch_do(pitch.get(), in.get(), f0.get());
      const double hz = f0->data[0];
      if (hz > 60 && hz < 400 && aubio_pitch_get_confidence(pitch.get()) > 0.8) pitches.push_back(hz);
    }
  }
  if (pitches.size() < 4) return {};
  std::nth_element(pitches.begin(), pitches.begin() + long(pitches.size() / 2), pitches.end());
  std::vector<double> sig{12.0 * std::log2(pitches[pitches.size() / 2] / 100.0)};
  sig.insert(sig.end(), mean.begin(), mean.end());
  return sig;
}

std::vector<int> clusterSignatures(const std::vector<std::vector<double>>& signatures, double threshold) {
  if (threshold <= 0) threshold = kDefaultThreshold;
  const std::size_t n = signatures.size();
  std::vector<int> label(n, -1);
  std::vector<std::size_t> valid;
  for (std::size_t i = 0; i < n; ++i)
    if (!signatures[i].empty()) valid.push_back(i);
  if (valid.empty()) {
    std::fill(label.begin(), label.end(), 0);
    return label;
  }
  // Distances weigh the pitch (semitones, first) against the timbre (mean MFCCs): about three
  // semitones count as much as one and a half MFCC units.
  std::vector<std::vector<double>> z;
  for (auto i : valid) {
    std::vector<double> v = signatures[i];
    for (std::size_t d = 0; d < v.size(); ++d) v[d] /= d == 0 ? 3.0 : 1.5;
    z.push_back(std::move(v));
  }
  // Average-linkage agglomeration.
  std::vector<std::vector<std::size_t>> clusters;
  for (std::size_t k = 0; k < valid.size(); ++k) clusters.push_back({k});
  auto linkage = [&](const std::vector<std::size_t>& x, const std::vector<std::size_t>& y) {
    double s = 0;
    for (auto a : x)
      for (auto b : y) s += distance(z[a], z[b]);
    return s / double(x.size() * y.size());
  };
  while (clusters.size() > 1) {
    double best = std::numeric_limits<double>::max();
    std::size_t bi = 0, bj = 1;
    for (std::size_t i = 0; i < clusters.size(); ++i)
      for (std::size_t j = i + 1; j < clusters.size(); ++j) {
        const double d = linkage(clusters[i], clusters[j]);
        if (d < best) best = d, bi = i, bj = j;
      }
    if (best > threshold) break;
    clusters[bi].insert(clusters[bi].end(), clusters[bj].begin(), clusters[bj].end());
    clusters.erase(clusters.begin() + long(bj));
  }
  for (std::size_t c = 0; c < clusters.size(); ++c)
    for (auto k : clusters[c]) label[valid[k]] = int(c);
  // Spans without a signature take the speaker of the nearest span before (else after) them.
  for (std::size_t i = 0; i < n; ++i) {
    if (label[i] >= 0) continue;
    for (std::size_t d = 1; d < n; ++d) {
      if (i >= d && label[i - d] >= 0 && !signatures[i - d].empty()) { label[i] = label[i - d]; break; }
      if (i + d < n && label[i + d] >= 0 && !signatures[i + d].empty()) { label[i] = label[i + d]; break; }
    }
    if (label[i] < 0) label[i] = 0;
  }
  // Number speakers by first appearance.
  std::vector<int> renumber(clusters.size() + 1, -1);
  int next = 0;
  for (auto& l : label) {
    if (renumber[std::size_t(l)] < 0) renumber[std::size_t(l)] = next++;
    l = renumber[std::size_t(l)];
  }
  return label;
}

std::vector<int> clusterSpeakers(std::span<const std::int16_t> pcm, const std::vector<TimedSpan>& spans,
                                 double threshold) {
  std::vector<std::vector<double>> sigs;
  for (const auto& s : spans) sigs.push_back(signature(pcm, s.start, s.end));
  return clusterSignatures(sigs, threshold);
}

}  // namespace tess::backend::diarization

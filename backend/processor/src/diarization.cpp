#include "diarization.hpp"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace tess::backend::diarization {

namespace {

constexpr int kRate = 16000;
constexpr uint_t kWindow = 512;
constexpr uint_t kHop = 256;
constexpr uint_t kFilters = 40;
constexpr uint_t kCoeffs = 13;
// The least voiced frames (about 0.15 s) for a segment to speak for its voice.
constexpr std::size_t kMinFrames = 10;
// The criterion's cost of a second voice, relative to the textbook value (chosen on the processor's
// spoken corpus of two- and three-voice meetings and single-voice lectures).
constexpr double kDefaultPenalty = 2.0;
constexpr double kVarianceFloor = 1e-2;  // in units of the recording's own spread
// The criterion grows with the frames it weighs, so on a long recording it tells apart two stretches
// of one voice that differ only in what was said. Clusters it leaves apart are joined while the
// closest pair's criterion per frame (which does not grow so) stays below this: on the corpus, one
// voice split in two measured 0.24 and the closest two voices 0.54.
constexpr double kSameVoicePerFrame = 0.5;
// A cluster of several turns is split in two only where its parts are farther apart per frame than
// this: over the whole band one voice's turns, cut where they part most, measured up to 0.58 on the
// corpus (a natural-sounding voice whose questions and answers differ in their intonation); over
// the whole band the first passes leave no two voices of the corpus in one cluster.
constexpr double kSplitPerFrame = 0.65;
// The least voiced frames (about 0.65 s of a voice's louder sound, some two seconds of speech) a
// voice needs to be told apart as a speaker of its own. A shorter stretch holds only a few sounds, so
// its frames spread far less than the voice's do over a recording and the criterion finds it far
// from every cluster, its own voice's too (a last "bye" measured 0.55 per frame from its voice, more
// than the closest two voices of the corpus, whose smaller part held 95 frames). A cluster this short
// after the clustering joins the cluster it is closest to instead of standing as a speaker.
constexpr double kLeastSpeakerFrames = 40;
// A short turn: at most two segments holding fewer voiced frames than this (some five seconds of
// speech). Left as a cluster of its own, it joins the voice it is closest to unless it lies farther
// from that voice per frame than kShortTurnApart times the farthest any of the voice's own turns
// lies from the rest of them. A turn of a few seconds holds only a few sounds, so it may sit apart
// from every cluster, its own voice's too, by more than two voices of the corpus are apart; but a
// voice of its own lies much farther from the others than their own turns do from one another. On
// the corpus, a last turn of 4.4 s (55 frames) measured 1.22 times from its own voice, and every
// voice of one or two short turns 2.08 times or more from the voice it was closest to over a whole
// recording (1.43 times or more while a stream goes on, with fewer of the voices' turns heard).
constexpr std::size_t kShortTurnSegments = 2;
constexpr double kShortTurnFrames = 100;
constexpr double kShortTurnApart = 1.3;
// A live stream's utterance of too little voice to stand as a speaker (under kLeastSpeakerFrames),
// in a cluster of its own, takes the speaker it is closest to unless it lies farther from that
// speaker's utterances per frame than this many times the farthest of them lies from the rest: so
// short a stretch spreads still less than a short turn, and lies farther from its own voice (a
// turn of 35 frames measured 1.69 times from its voice on the corpus; a new voice's first sentence
// of as few frames, 3.9 times from the voice closest to it).
constexpr double kTooLittleVoiceApart = 2.5;
// A voice heard in a single utterance gives no measure of how far its own utterances lie apart,
// and while only a few voices are known, their first utterances are all there is to weigh: a voice's
// second utterance of too little voice may lie farther from its first than two close voices' first
// utterances lie from each other (two voices of one synthesiser in one language measured 1.24 apart,
// and one of them 1.40 from its own first utterance). What the frames then tell apart is the voice's
// pitch, which no line or wording changes, and which voice the utterance lies nearest. Such an
// utterance takes the speaker it is closest to when its median pitch lies within kSamePitch
// semitones of that speaker's, and every other known speaker lies at least kClearlyNearer times as
// far from it per frame. On the corpus, a voice's second utterance lay within 1.5 semitones of its
// first but one (3.9, one long enough to cluster), that short one 0.9 and 1.34 times nearer its own
// voice than the other; of the 12 new voices' first utterances of too little voice, 11 lay 3.5
// semitones or more from the speaker closest to them and one as near to both speakers known (1.02).
constexpr double kSamePitch = 2.0;
constexpr double kClearlyNearer = 1.2;
// A segment with too little voice to be weighed (fewer than kMinFrames of its louder pitched frames;
// a voice on a telephone line gives fewer clearly pitched frames) but at least kFewPitched pitched
// frames in all takes the speaker whose median pitch lies nearest its own, when every other
// speaker's lies at least kPitchNearer semitones farther (half an octave: a man's voice and a
// woman's, not two voices of one kind); else the speaker of the segment nearest in time. A reply of
// a few words at the end of a call ("Thank you. Bye.", its pitch falling 4.5 semitones below its
// voice's median and 15 below the other voice's) would otherwise take the speaker of the turn
// before it, the other voice's. Such segments no more than kOneTurnGap seconds apart (the
// recogniser's pieces of one short reply) are heard together.
constexpr std::size_t kFewPitched = 5;
constexpr double kPitchNearer = 6.0;
constexpr double kOneTurnGap = 0.5;
// Pitched frames (about 50 ms) a stretch needs to hold any voice at all.
constexpr std::size_t kLeastVoice = 3;
// What a live stream clusters each utterance with: the latest utterances, and the latest few of
// every speaker besides (so that the cost of an utterance stays bounded on a long stream).
constexpr std::size_t kLiveLatest = 30;
constexpr std::size_t kLivePerSpeaker = 3;
// The voice is described over the whole band the recording holds (300 Hz to 7.6 kHz): within one
// recording a voice keeps its channel, so a voice on a telephone line (nothing above 3.4 kHz) or sent
// at 8 kHz and upsampled differs from the voices in the room in its upper filters as well as in its
// timbre, and two voices in the room that are much alike below 3.4 kHz (two women, two men a pitch
// step or two apart) still differ above it. Every feature is taken in units of its spread over the
// recording, so a recording made wholly over a line is weighed by its own band.
constexpr double kBandLow = 300;
constexpr double kBandHigh = 7600;

// Sufficient statistics of a diagonal Gaussian.
struct Stats {
  double n = 0;
  std::vector<double> sum, squares;
  void add(const Stats& o) {
    if (sum.empty()) sum.assign(o.sum.size(), 0), squares.assign(o.sum.size(), 0);
    n += o.n;
    for (std::size_t d = 0; d < sum.size(); ++d) sum[d] += o.sum[d], squares[d] += o.squares[d];
  }
  // n times the log-determinant of the covariance.
  double spread() const {
    double logDet = 0;
    for (std::size_t d = 0; d < sum.size(); ++d) {
      const double mean = sum[d] / n;
      logDet += std::log(std::max(squares[d] / n - mean * mean, kVarianceFloor));
    }
    return n * logDet;
  }
};

}  // namespace

namespace {

// Every loud, clearly pitched frame of [start, end), with its energy.
struct PitchedFrames {
  std::vector<std::vector<double>> frames;
  std::vector<double> energy;
};

// Samples [a, b) of the audio, scaled to [-1, 1].
std::vector<double> scaled(std::span<const std::int16_t> pcm, std::size_t a, std::size_t b) {
  std::vector<double> out(b - a);
  for (std::size_t i = a; i < b; ++i) out[i - a] = pcm[i] / 32768.0;
  return out;
}

PitchedFrames pitchedFrames(std::span<const std::int16_t> pcm, double start, double end) {
  const std::size_t a = std::size_t(std::max(0.0, start) * kRate);
  const std::size_t b = std::min(pcm.size(), std::size_t(std::max(0.0, end) * kRate));
  if (b <= a || b - a < kWindow * 4) return {};
  const auto band = scaled(pcm, a, b);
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
  if (!pv || !mfcc || !in || !out || !spec || !pitch || !f0) return {};
  aubio_mfcc_set_mel_coeffs(mfcc.get(), smpl_t(kBandLow), smpl_t(kBandHigh));
  aubio_pitch_set_unit(pitch.get(), "Hz");
  aubio_pitch_set_tolerance(pitch.get(), 0.15f);
  std::vector<std::vector<double>> frames;
  std::vector<double> energy;
  for (std::size_t at = 0; at + kHop <= band.size(); at += kHop) {
    double e = 0;
    for (uint_t i = 0; i < kHop; ++i) {
      const double v = band[at + i];
      in->data[i] = smpl_t(v);
      e += v * v;
    }
    aubio_pvoc_do(pv.get(), in.get(), spec.get());
    aubio_mfcc_do(mfcc.get(), spec.get(), out.get());
    aubio_pitch_do(pitch.get(), in.get(), f0.get());
    const double hz = f0->data[0];
    if (hz <= 60 || hz >= 400 || aubio_pitch_get_confidence(pitch.get()) <= 0.8 || e <= 0) continue;
    std::vector<double> f{12.0 * std::log2(hz / 100.0)};
    for (uint_t i = 1; i < kCoeffs; ++i) f.push_back(out->data[i]);  // c0 is loudness
    frames.push_back(std::move(f));
    energy.push_back(e);
  }
  return {std::move(frames), std::move(energy)};
}

using Segments = std::vector<std::vector<std::vector<double>>>;

// The statistics of a segment's frames, each dimension in units of the recording's spread.
Stats standardised(const std::vector<std::vector<double>>& frames, const std::vector<double>& mean,
                   const std::vector<double>& deviation) {
  Stats st;
  st.sum.assign(mean.size(), 0), st.squares.assign(mean.size(), 0);
  for (const auto& f : frames) {
    st.n += 1;
    for (std::size_t d = 0; d < mean.size() && d < f.size(); ++d) {
      const double z = (f[d] - mean[d]) / deviation[d];
      st.sum[d] += z, st.squares[d] += z * z;
    }
  }
  return st;
}

// The criterion per frame between two clusters: how much more the joined frames spread than the parts.
double apartPerFrame(const Stats& a, const Stats& b) {
  Stats joined = a;
  joined.add(b);
  return 0.5 * (joined.spread() - a.spread() - b.spread()) / joined.n;
}

double medianPitch(const std::vector<std::vector<double>>& frames) {
  std::vector<double> p;
  for (const auto& f : frames) p.push_back(f[0]);
  std::nth_element(p.begin(), p.begin() + long(p.size() / 2), p.end());
  return p[p.size() / 2];
}

// The criterion's first pass weighs a second voice's cost by the frames, so of two voices each heard in
// a few short turns it may build one cluster whose two voices are farther apart per frame than one
// voice's turns ever are. Such a cluster is split where its turns' own pitch (the median of each
// turn's frames, which does not depend on the band a line carries) divides it best: its turns in order
// of pitch, into a lower and a higher part of two turns or more and enough voice each, the cut whose
// parts are farthest apart per frame; the split stands when that is beyond the bound for one voice.
// Where the segments' voices as a neural encoder hears them are given (one vector per segment, each
// dimension in units of its spread over the recording's segments), the turns are also put in the
// order of their place along the cluster's widest direction in those voices (its first principal
// axis, found by power iteration), and the cuts of that order are weighed the same way: the
// encoder proposes where two voices part, the frames' criterion and its bound decide.
std::vector<double> alongWidest(const std::vector<std::vector<double>>& voices, const std::vector<std::size_t>& turns) {
  const std::size_t dims = voices[turns.front()].size();
  std::vector<double> centre(dims, 0);
  for (auto k : turns)
    for (std::size_t d = 0; d < dims; ++d) centre[d] += voices[k][d] / double(turns.size());
  std::vector<std::vector<double>> x;
  for (auto k : turns) {
    std::vector<double> v(dims);
    for (std::size_t d = 0; d < dims; ++d) v[d] = voices[k][d] - centre[d];
    x.push_back(std::move(v));
  }
  // The axis: power iteration on X^T X, started from the turn farthest from the centre.
  std::size_t far = 0;
  double farthest = -1;
  for (std::size_t q = 0; q < x.size(); ++q) {
    double n2 = 0;
    for (double v : x[q]) n2 += v * v;
    if (n2 > farthest) farthest = n2, far = q;
  }
  std::vector<double> axis = x[far];
  for (int it = 0; it < 50; ++it) {
    std::vector<double> next(dims, 0);
    for (const auto& row : x) {
      double p = 0;
      for (std::size_t d = 0; d < dims; ++d) p += row[d] * axis[d];
      for (std::size_t d = 0; d < dims; ++d) next[d] += p * row[d];
    }
    double n2 = 0;
    for (double v : next) n2 += v * v;
    if (n2 <= 0) break;
    for (auto& v : next) v /= std::sqrt(n2);
    axis = std::move(next);
  }
  std::vector<double> place;
  for (const auto& row : x) {
    double p = 0;
    for (std::size_t d = 0; d < dims; ++d) p += row[d] * axis[d];
    place.push_back(p);
  }
  return place;
}

void splitByPitch(const Segments& segments, const std::vector<std::size_t>& valid, const std::vector<double>& mean,
                  const std::vector<double>& deviation, std::vector<Stats>& clusters,
                  std::vector<std::vector<std::size_t>>& members, const std::vector<std::vector<double>>& voices) {
  const std::size_t before = clusters.size();
  for (std::size_t c = 0; c < before; ++c) {
    if (members[c].size() < 4) continue;
    std::vector<std::vector<std::size_t>> orders;
    auto turns = members[c];
    std::vector<double> pitch(valid.size(), 0);
    for (auto k : turns) pitch[k] = medianPitch(segments[valid[k]]);
    std::stable_sort(turns.begin(), turns.end(), [&](std::size_t a, std::size_t b) { return pitch[a] < pitch[b]; });
    orders.push_back(turns);
    if (!voices.empty()) {
      turns = members[c];
      std::vector<double> place(valid.size(), 0);
      const auto along = alongWidest(voices, turns);
      for (std::size_t q = 0; q < turns.size(); ++q) place[turns[q]] = along[q];
      std::stable_sort(turns.begin(), turns.end(), [&](std::size_t a, std::size_t b) { return place[a] < place[b]; });
      orders.push_back(turns);
    }
    double best = kSplitPerFrame;
    std::size_t bestCut = 0;
    std::vector<std::size_t> bestOrder;
    Stats bestLow, bestHigh;
    for (const auto& order : orders) {
      std::vector<Stats> each;
      for (auto k : order) each.push_back(standardised(segments[valid[k]], mean, deviation));
      for (std::size_t cut = 2; cut + 2 <= order.size(); ++cut) {
        Stats low, high;
        for (std::size_t q = 0; q < order.size(); ++q) (q < cut ? low : high).add(each[q]);
        if (low.n < kLeastSpeakerFrames || high.n < kLeastSpeakerFrames) continue;
        if (const double d = apartPerFrame(low, high); d >= best)
          best = d, bestCut = cut, bestOrder = order, bestLow = low, bestHigh = high;
      }
    }
    if (!bestCut) continue;
    clusters[c] = bestLow;
    members[c].assign(bestOrder.begin(), bestOrder.begin() + long(bestCut));
    clusters.push_back(bestHigh);
    members.emplace_back(bestOrder.begin() + long(bestCut), bestOrder.end());
  }
}

// How far the farthest of a cluster's turns lies from the rest of them, per frame: how far apart one
// voice's own turns are in this recording. None (0) for a cluster of a single turn.
double ownTurnsApart(const Segments& segments, const std::vector<std::size_t>& valid, const std::vector<double>& mean,
                     const std::vector<double>& deviation, const std::vector<std::size_t>& turns) {
  if (turns.size() < 2) return 0;
  std::vector<Stats> each;
  for (auto k : turns) each.push_back(standardised(segments[valid[k]], mean, deviation));
  double farthest = 0;
  for (std::size_t t = 0; t < each.size(); ++t) {
    Stats rest;
    for (std::size_t q = 0; q < each.size(); ++q)
      if (q != t) rest.add(each[q]);
    farthest = std::max(farthest, apartPerFrame(each[t], rest));
  }
  return farthest;
}

// Short turns left as clusters of their own join the voice each is closest to (by the whole ratio,
// as a cluster of too little voice does) unless clearly apart from it (kShortTurnApart), the
// shortest first. Only a voice heard at more length than a short turn gives a measure of how far
// its own turns lie apart (one or two short turns give one reading, at most, of a few sounds), so a
// short turn closest to a voice heard in a single turn or in short turns only stands.
void joinShortTurns(const Segments& segments, const std::vector<std::size_t>& valid, const std::vector<double>& mean,
                    const std::vector<double>& deviation, std::vector<Stats>& clusters,
                    std::vector<std::vector<std::size_t>>& members) {
  std::vector<bool> stands(clusters.size(), false);
  auto ratio = [&](std::size_t i, std::size_t j) {
    Stats joined = clusters[i];
    joined.add(clusters[j]);
    return joined.spread() - clusters[i].spread() - clusters[j].spread();
  };
  while (clusters.size() > 1) {
    std::size_t shortest = clusters.size();
    for (std::size_t i = 0; i < clusters.size(); ++i)
      if (!stands[i] && members[i].size() <= kShortTurnSegments && clusters[i].n < kShortTurnFrames &&
          (shortest == clusters.size() || clusters[i].n < clusters[shortest].n))
        shortest = i;
    if (shortest == clusters.size()) break;
    std::size_t nearest = shortest == 0 ? 1 : 0;
    for (std::size_t i = 0; i < clusters.size(); ++i)
      if (i != shortest && ratio(shortest, i) < ratio(shortest, nearest)) nearest = i;
    const double own = ownTurnsApart(segments, valid, mean, deviation, members[nearest]);
    const bool heardAtLength = members[nearest].size() > kShortTurnSegments || clusters[nearest].n >= kShortTurnFrames;
    if (!heardAtLength || own <= 0 || apartPerFrame(clusters[shortest], clusters[nearest]) >= kShortTurnApart * own) {
      stands[shortest] = true;
      continue;
    }
    const std::size_t i = std::min(shortest, nearest), j = std::max(shortest, nearest);
    clusters[i].add(clusters[j]);
    members[i].insert(members[i].end(), members[j].begin(), members[j].end());
    clusters.erase(clusters.begin() + long(j));
    members.erase(members.begin() + long(j));
    stands.erase(stands.begin() + long(j));
  }
}

}  // namespace

bool holdsVoice(std::span<const std::int16_t> pcm, double start, double end) {
  return pitchedFrames(pcm, start, end).frames.size() >= kLeastVoice;
}

std::vector<std::vector<double>> voiceFrames(std::span<const std::int16_t> pcm, double start, double end) {
  auto [frames, energy] = pitchedFrames(pcm, start, end);
  if (frames.size() < kMinFrames) return {};
  // Only the louder half of the pitched frames speaks for the voice.
  std::vector<double> sorted = energy;
  std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
  const double gate = sorted[sorted.size() / 2];
  std::vector<std::vector<double>> voiced;
  for (std::size_t f = 0; f < frames.size(); ++f)
    if (energy[f] >= gate) voiced.push_back(std::move(frames[f]));
  if (voiced.size() < kMinFrames) return {};
  return voiced;
}

std::vector<int> clusterFrames(const std::vector<std::vector<std::vector<double>>>& segments, double penalty,
                               const std::vector<TimedSpan>& spans, bool joinShort,
                               const std::vector<std::vector<float>>& segmentVoices) {
  if (penalty <= 0) penalty = kDefaultPenalty;
  const std::size_t n = segments.size();
  std::vector<int> label(n, -1);
  std::vector<std::size_t> valid;
  for (std::size_t i = 0; i < n; ++i)
    if (segments[i].size() >= kMinFrames) valid.push_back(i);
  if (valid.empty()) {
    std::fill(label.begin(), label.end(), 0);
    return label;
  }
  // Every dimension in units of its spread over the whole recording.
  const std::size_t dims = segments[valid.front()].front().size();
  std::vector<double> mean(dims, 0), deviation(dims, 0);
  double frames = 0;
  for (auto i : valid)
    for (const auto& f : segments[i]) {
      frames += 1;
      for (std::size_t d = 0; d < dims; ++d) mean[d] += f[d];
    }
  for (auto& m : mean) m /= frames;
  for (auto i : valid)
    for (const auto& f : segments[i])
      for (std::size_t d = 0; d < dims; ++d) deviation[d] += (f[d] - mean[d]) * (f[d] - mean[d]);
  for (auto& v : deviation) v = std::max(std::sqrt(v / frames), 1e-6);
  std::vector<Stats> clusters;
  std::vector<std::vector<std::size_t>> members;
  for (std::size_t k = 0; k < valid.size(); ++k) {
    clusters.push_back(standardised(segments[valid[k]], mean, deviation));
    members.push_back({k});
  }
  auto join = [&](std::size_t i, std::size_t j) {
    clusters[i].add(clusters[j]);
    members[i].insert(members[i].end(), members[j].begin(), members[j].end());
    clusters.erase(clusters.begin() + long(j));
    members.erase(members.begin() + long(j));
  };
  // How much the joined frames spread beyond the parts' spreads (the log-likelihood ratio).
  auto apart = [&](std::size_t i, std::size_t j) {
    Stats joined = clusters[i];
    joined.add(clusters[j]);
    return std::pair{0.5 * (joined.spread() - clusters[i].spread() - clusters[j].spread()), joined.n};
  };
  // Merge the pair that the criterion finds likeliest one voice, while it does: the joined frames'
  // spread against the parts' spreads, less the cost of a second voice's parameters.
  const double parameters = 2.0 * double(dims);
  while (clusters.size() > 1) {
    double best = std::numeric_limits<double>::max();
    std::size_t bi = 0, bj = 1;
    for (std::size_t i = 0; i < clusters.size(); ++i)
      for (std::size_t j = i + 1; j < clusters.size(); ++j) {
        const auto [ratio, frames] = apart(i, j);
        const double gain = ratio - penalty * 0.5 * parameters * std::log(frames);
        if (gain < best) best = gain, bi = i, bj = j;
      }
    if (best > 0) break;
    join(bi, bj);
  }
  // Then while the closest pair's criterion per frame is small.
  auto perFrame = [&](std::size_t i, std::size_t j) {
    const auto [ratio, frames] = apart(i, j);
    return ratio / frames;
  };
  while (clusters.size() > 1) {
    double best = std::numeric_limits<double>::max();
    std::size_t bi = 0, bj = 1;
    for (std::size_t i = 0; i < clusters.size(); ++i)
      for (std::size_t j = i + 1; j < clusters.size(); ++j)
        if (const double d = perFrame(i, j); d < best) best = d, bi = i, bj = j;
    if (best >= kSameVoicePerFrame) break;
    join(bi, bj);
  }
  // The encoder's voices of the valid segments, each dimension in units of its spread over them.
  std::vector<std::vector<double>> voices;
  if (segmentVoices.size() == n) {
    bool all = true;
    for (auto i : valid) all = all && !segmentVoices[i].empty() && segmentVoices[i].size() == segmentVoices[valid[0]].size();
    if (all && valid.size() >= 4) {
      const std::size_t vd = segmentVoices[valid[0]].size();
      std::vector<double> m(vd, 0), sd(vd, 0);
      for (auto i : valid)
        for (std::size_t d = 0; d < vd; ++d) m[d] += segmentVoices[i][d] / double(valid.size());
      for (auto i : valid)
        for (std::size_t d = 0; d < vd; ++d) sd[d] += (segmentVoices[i][d] - m[d]) * (segmentVoices[i][d] - m[d]) / double(valid.size());
      for (auto i : valid) {
        std::vector<double> v(vd);
        for (std::size_t d = 0; d < vd; ++d) v[d] = (segmentVoices[i][d] - m[d]) / std::max(std::sqrt(sd[d]), 1e-6);
        voices.push_back(std::move(v));
      }
    }
  }
  splitByPitch(segments, valid, mean, deviation, clusters, members, voices);
  // A cluster too short to stand as a voice of its own joins the one it is closest to, the shortest
  // first. Closest by the whole ratio, not per frame: per joined frame, a larger cluster would look
  // closer for its size alone.
  while (joinShort && clusters.size() > 1) {
    std::size_t shortest = 0;
    for (std::size_t i = 1; i < clusters.size(); ++i)
      if (clusters[i].n < clusters[shortest].n) shortest = i;
    if (clusters[shortest].n >= kLeastSpeakerFrames) break;
    std::size_t nearest = shortest == 0 ? 1 : 0;
    for (std::size_t i = 0; i < clusters.size(); ++i)
      if (i != shortest && apart(shortest, i).first < apart(shortest, nearest).first) nearest = i;
    join(std::min(shortest, nearest), std::max(shortest, nearest));
  }
  joinShortTurns(segments, valid, mean, deviation, clusters, members);
  for (std::size_t c = 0; c < members.size(); ++c)
    for (auto k : members[c]) label[valid[k]] = int(c);
  // Segments with too few voiced frames take the speaker of the nearest segment that has enough:
  // nearest in time when the times are known (a short word belongs to the turn it is closest to),
  // else in order, the one before first.
  const auto known = label;
  auto gap = [&](std::size_t i, std::size_t j) {
    const auto& a = spans[std::min(i, j)];
    const auto& b = spans[std::max(i, j)];
    return std::max(0.0, b.start - a.end);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (label[i] >= 0) continue;
    std::size_t before = n, after = n;
    for (std::size_t d = i; d-- > 0;)
      if (known[d] >= 0) { before = d; break; }
    for (std::size_t d = i + 1; d < n; ++d)
      if (known[d] >= 0) { after = d; break; }
    std::size_t pick = before != n ? before : after;
    if (before != n && after != n && spans.size() == n && gap(after, i) < gap(before, i)) pick = after;
    label[i] = pick == n ? 0 : known[pick];
  }
  // Number speakers by first appearance.
  std::vector<int> renumber(members.size() + 1, -1);
  int next = 0;
  for (auto& l : label) {
    if (renumber[std::size_t(l)] < 0) renumber[std::size_t(l)] = next++;
    l = renumber[std::size_t(l)];
  }
  return label;
}

namespace {

// The speaker a few pitched frames name by their pitch (kFewPitched or more, kPitchNearer semitones
// nearer one speaker's median pitch than any other's), if any.
std::optional<int> namedByPitch(const std::vector<std::vector<double>>& few, const std::map<int, double>& pitchOf) {
  if (few.size() < kFewPitched || pitchOf.size() < 2) return std::nullopt;
  const double pitch = medianPitch(few);
  int closest = -1;
  double nearest = std::numeric_limits<double>::max(), next = std::numeric_limits<double>::max();
  for (const auto& [speaker, p] : pitchOf) {
    const double d = std::abs(p - pitch);
    if (d < nearest) next = nearest, nearest = d, closest = speaker;
    else next = std::min(next, d);
  }
  if (next - nearest < kPitchNearer) return std::nullopt;
  return closest;
}

}  // namespace

std::vector<int> clusterSpeakers(std::span<const std::int16_t> pcm, const std::vector<TimedSpan>& spans,
                                 double penalty, const std::vector<std::vector<float>>& voices) {
  std::vector<std::vector<std::vector<double>>> frames;
  for (const auto& s : spans) frames.push_back(voiceFrames(pcm, s.start, s.end));
  auto labels = clusterFrames(frames, penalty, spans, true, voices);
  // Each speaker's median pitch over the segments weighed; a segment too short to be weighed that
  // holds a few pitched frames goes by its pitch where that clearly names one speaker. Neighbouring
  // such segments no more than kOneTurnGap apart (the recogniser's pieces of one short reply:
  // "Perfect." "Thank you. Bye.") are heard together and go as one.
  std::map<int, std::vector<std::vector<double>>> bySpeaker;
  for (std::size_t i = 0; i < frames.size(); ++i)
    bySpeaker[labels[i]].insert(bySpeaker[labels[i]].end(), frames[i].begin(), frames[i].end());
  std::map<int, double> pitchOf;
  for (const auto& [speaker, fs] : bySpeaker)
    if (!fs.empty()) pitchOf[speaker] = medianPitch(fs);
  if (pitchOf.size() < 2) return labels;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].empty()) continue;
    const std::size_t first = i;
    while (i + 1 < frames.size() && frames[i + 1].empty() && spans[i + 1].start - spans[i].end <= kOneTurnGap) ++i;
    if (const auto named = namedByPitch(pitchedFrames(pcm, spans[first].start, spans[i].end).frames, pitchOf))
      for (std::size_t k = first; k <= i; ++k) labels[k] = *named;
  }
  // Still numbered by first appearance.
  std::map<int, int> renumber;
  for (auto& l : labels) l = renumber.try_emplace(l, int(renumber.size())).first->second;
  return labels;
}

LiveSpeakers::LiveSpeakers(double penalty) : penalty_(penalty) {}

LiveSpeakers::Found LiveSpeakers::cluster(const std::vector<std::vector<double>>& frames) const {
  if (kept_.empty()) return {};
  std::vector<std::vector<std::vector<double>>> segments;
  segments.reserve(kept_.size() + 1);
  for (const Heard& h : kept_) segments.push_back(h.frames);
  segments.push_back(frames);
  const std::vector<int> labels = clusterFrames(segments, penalty_, {}, false);
  const int mine = labels.back();
  // Each cluster's speakers: how many of its utterances each has, and the first of them.
  struct Vote {
    int cluster = 0, speaker = 0, count = 0;
    std::size_t first = 0;
  };
  std::map<std::pair<int, int>, Vote> tally;
  Found found;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    Vote& v = tally[{labels[i], kept_[i].speaker}];
    if (!v.count) v.cluster = labels[i], v.speaker = kept_[i].speaker, v.first = i;
    ++v.count;
    found.alone = found.alone && labels[i] != mine;
  }
  std::vector<Vote> votes;
  for (const auto& [key, v] : tally) votes.push_back(v);
  // Clusters and speakers are matched one to one, the strongest votes first (most utterances, then
  // the cluster holding the speaker's earliest one): two clusters never share a speaker, so a voice
  // whose first utterance was taken for another's gets a speaker of its own once its own utterances
  // cluster apart from the other's.
  std::sort(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) {
    return a.count != b.count ? a.count > b.count : a.first < b.first;
  });
  std::set<int> clustersTaken, speakersTaken;
  for (const Vote& v : votes) {
    if (clustersTaken.count(v.cluster) || speakersTaken.count(v.speaker)) continue;
    if (v.cluster == mine) {
      found.speaker = v.speaker;
      break;
    }
    clustersTaken.insert(v.cluster), speakersTaken.insert(v.speaker);
  }
  return found;
}

LiveSpeakers::Closest LiveSpeakers::nearest(const std::vector<std::vector<double>>& frames) const {
  // Every dimension in units of its spread over the kept utterances and this one, as the
  // clustering weighs them.
  const std::size_t dims = frames.front().size();
  std::vector<double> mean(dims, 0), deviation(dims, 0);
  double count = 0;
  auto each = [&](auto&& visit) {
    for (const Heard& h : kept_)
      for (const auto& f : h.frames) visit(f);
    for (const auto& f : frames) visit(f);
  };
  each([&](const std::vector<double>& f) {
    count += 1;
    for (std::size_t d = 0; d < dims && d < f.size(); ++d) mean[d] += f[d];
  });
  for (auto& m : mean) m /= count;
  each([&](const std::vector<double>& f) {
    for (std::size_t d = 0; d < dims && d < f.size(); ++d) deviation[d] += (f[d] - mean[d]) * (f[d] - mean[d]);
  });
  for (auto& v : deviation) v = std::max(std::sqrt(v / count), 1e-6);
  auto statsOf = [&](const std::vector<std::vector<double>>& fs, Stats& st) {
    if (st.sum.empty()) st.sum.assign(dims, 0), st.squares.assign(dims, 0);
    for (const auto& f : fs) {
      st.n += 1;
      for (std::size_t d = 0; d < dims && d < f.size(); ++d) {
        const double z = (f[d] - mean[d]) / deviation[d];
        st.sum[d] += z, st.squares[d] += z * z;
      }
    }
  };
  Stats mine;
  statsOf(frames, mine);
  std::map<int, std::vector<Stats>> utterances;
  std::map<int, Stats> voices;
  for (const Heard& h : kept_) {
    utterances[h.speaker].emplace_back();
    statsOf(h.frames, utterances[h.speaker].back());
    voices[h.speaker].add(utterances[h.speaker].back());
  }
  Closest best{last_ >= 0 ? last_ : 0};
  double closest = std::numeric_limits<double>::max();
  for (const auto& [speaker, st] : voices) {
    Stats joined = st;
    joined.add(mine);
    const double ratio = joined.spread() - st.spread() - mine.spread();
    if (ratio < closest) closest = ratio, best.speaker = speaker, best.apart = 0.5 * ratio / joined.n;
  }
  best.otherApart = std::numeric_limits<double>::infinity();
  for (const auto& [speaker, st] : voices)
    if (speaker != best.speaker) best.otherApart = std::min(best.otherApart, apartPerFrame(mine, st));
  std::vector<std::vector<double>> theirs;
  for (const Heard& h : kept_)
    if (h.speaker == best.speaker) theirs.insert(theirs.end(), h.frames.begin(), h.frames.end());
  if (!theirs.empty()) best.pitchApart = std::abs(medianPitch(frames) - medianPitch(theirs));
  best.heard = utterances[best.speaker].size();
  // How far the farthest of that speaker's utterances lies from the rest of them.
  const auto& own = utterances[best.speaker];
  for (std::size_t u = 0; own.size() >= 2 && u < own.size(); ++u) {
    Stats rest;
    for (std::size_t q = 0; q < own.size(); ++q)
      if (q != u) rest.add(own[q]);
    best.ownApart = std::max(best.ownApart, apartPerFrame(own[u], rest));
  }
  return best;
}

int LiveSpeakers::add(std::vector<std::vector<double>> frames) {
  if (frames.size() < kMinFrames) return last_ = std::max(last_, 0);
  const Found found = cluster(frames);
  int speaker = 0;
  if (found.speaker) {
    speaker = *found.speaker;
  } else if (next_ >= kMostSpeakers) {
    speaker = nearest(frames).speaker;
  } else if (found.alone && next_ > 0 && double(frames.size()) < kLeastSpeakerFrames) {
    // Too little voice to stand as a speaker: the voice it is closest to, where that voice has been
    // heard in two utterances or more and the utterance is not clearly apart from them, or heard
    // once and the utterance has its pitch and lies clearly nearer it than any other voice; else a
    // speaker of its own.
    const Closest closest = nearest(frames);
    const bool near = closest.heard >= 2
                          ? closest.apart < kTooLittleVoiceApart * closest.ownApart
                          : closest.pitchApart <= kSamePitch && closest.otherApart >= kClearlyNearer * closest.apart;
    speaker = near ? closest.speaker : next_++;
  } else {
    speaker = next_++;
  }
  kept_.push_back({std::move(frames), speaker});
  // Keep the latest utterances and the latest few of each speaker.
  std::map<int, std::size_t> perSpeaker;
  std::vector<Heard> kept;
  for (std::size_t i = kept_.size(); i-- > 0;) {
    const bool latest = kept_.size() - i <= kLiveLatest;
    if (latest || perSpeaker[kept_[i].speaker] < kLivePerSpeaker) {
      ++perSpeaker[kept_[i].speaker];
      kept.push_back(std::move(kept_[i]));
    }
  }
  std::reverse(kept.begin(), kept.end());
  kept_ = std::move(kept);
  return last_ = speaker;
}

int LiveSpeakers::hear(std::span<const std::int16_t> pcm, double start, double end) {
  auto frames = voiceFrames(pcm, start, end);
  if (frames.size() < kMinFrames && !kept_.empty()) {
    std::map<int, std::vector<std::vector<double>>> bySpeaker;
    for (const Heard& h : kept_) bySpeaker[h.speaker].insert(bySpeaker[h.speaker].end(), h.frames.begin(), h.frames.end());
    std::map<int, double> pitchOf;
    for (const auto& [speaker, fs] : bySpeaker) pitchOf[speaker] = medianPitch(fs);
    if (const auto named = namedByPitch(pitchedFrames(pcm, start, end).frames, pitchOf)) return last_ = *named;
  }
  return add(std::move(frames));
}

std::optional<int> LiveSpeakers::guess(const std::vector<std::vector<double>>& frames) const {
  if (frames.size() < kMinFrames) return std::nullopt;
  if (kept_.empty()) return 0;  // the first voice heard is the first speaker
  return cluster(frames).speaker;
}

}  // namespace tess::backend::diarization

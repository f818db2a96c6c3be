#pragma once
// Speaker clustering: each timed segment is described by its voiced frames (aubio over 32 ms
// windows, a 16 ms hop): the pitch in semitones and MFCCs 1 to 12 over mel filters of 300 Hz to
// 7.6 kHz of each frame that is both loud and clearly pitched (a voice keeps its channel through a
// recording, so a voice on a telephone line differs from those in the room above 3.4 kHz too, and
// voices much alike below it still differ above it). Every feature is then taken in units of its
// spread over the whole recording (the recording's own channel is normalised out). Each segment is a Gaussian (diagonal covariance) over its frames, and segments
// are merged bottom-up while the Bayesian information criterion prefers one voice to two for the
// closest pair: the criterion weighs how much the joined frames spread against the spread of each
// part, so it is calibrated by the recording itself rather than by a fixed distance. Since it grows
// with the frames weighed, clusters it keeps apart are then joined while the closest pair's
// criterion per frame is small. A cluster of several turns whose lower- and higher-pitched turns are
// farther apart per frame than one voice's turns are (two voices in short turns, which the first
// pass weighs too lightly to keep apart) is split in two there. A cluster of too little voice to be
// told apart (a short last word) joins the closest one, and so does a short turn (one or two
// segments of a few seconds) left standing alone, unless it lies clearly farther from that voice
// than the voice's own turns lie from one another. Speakers are numbered by first appearance.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tess::backend::diarization {

struct TimedSpan {
  double start = 0;
  double end = 0;
};

// The voiced frames of [start, end) of 16 kHz mono audio, each {pitch in semitones above 100 Hz,
// MFCC 1, ..., MFCC 12}; empty when the span holds too little voiced sound.
std::vector<std::vector<double>> voiceFrames(std::span<const std::int16_t> pcm, double start, double end);

// One speaker number per span (0, 1, ...). A span with too little voice to be weighed that holds a
// few pitched frames (with its neighbours of the kind close by) takes the speaker its pitch clearly
// names, half an octave nearer one speaker's than any other's. penalty scales the criterion's cost of a second voice
// (1 is the textbook value; larger merges more readily); 0 takes the default.
// voices: each span's voice as a neural encoder hears it (VoiceEncoder::embed), or none; given, a
// cluster of several turns is also tested for two voices in the order they take along those voices.
std::vector<int> clusterSpeakers(std::span<const std::int16_t> pcm, const std::vector<TimedSpan>& spans,
                                 double penalty = 0, const std::vector<std::vector<float>>& voices = {});
// The same on ready frames per segment (segments with too few frames take the speaker of the
// nearest segment that has enough: nearest in time when the segments' spans are given). With
// joinShort, a cluster left with too little voice to be told apart as a speaker (a last "bye")
// joins the cluster it is closest to; without it (a stream still going on, where a new voice's first
// words are all there is of it), it stands. Either way a short turn standing alone joins the voice
// it is closest to unless it is clearly apart from it (a voice heard only in one turn, or only in
// short turns, gives no measure of that, so a short turn closest to it stands).
std::vector<int> clusterFrames(const std::vector<std::vector<std::vector<double>>>& segments, double penalty = 0,
                               const std::vector<TimedSpan>& spans = {}, bool joinShort = true,
                               const std::vector<std::vector<float>>& voices = {});
// Whether [start, end) holds any voiced sound at all (a few clearly pitched frames): a stretch the
// recogniser heard words in without it holds noise, not speech.
bool holdsVoice(std::span<const std::int16_t> pcm, double start, double end);

// Speakers told apart while a stream goes on, one finished utterance at a time: a live transcript
// cannot wait for the whole recording, and a line once shown keeps its speaker. Each utterance is
// clustered with the utterances heard before it (clusterFrames over the latest ones and a few of
// each speaker's own, so that a voice that has been quiet a while is still known). The clusters and
// the known speakers are matched one to one, the clusters holding most utterances of a speaker
// first, so two clusters never share a speaker: a voice whose first utterance was taken for another
// voice's takes a speaker of its own once its utterances cluster apart. An utterance takes its
// cluster's speaker; in a cluster of its own, or one matched to no speaker, a new one, except that
// an utterance of too little voice alone in its cluster takes the speaker it is closest to when
// that speaker has been heard twice or more and the utterance is not clearly apart from it, or
// heard once and the utterance has its pitch and lies clearly nearer it than any other speaker.
// Speakers are numbered by first appearance. A stream
// tells apart at most kMostSpeakers voices: once that many are known, an utterance matched to no
// speaker takes the known speaker it is closest to, so what a stream keeps stays bounded however
// many voices it is sent.
class LiveSpeakers {
 public:
  // penalty as for clusterFrames (0 takes the default).
  explicit LiveSpeakers(double penalty = 0);
  // The speaker of a finished utterance, from its voiced frames (voiceFrames); one with too few
  // frames to speak for a voice takes the speaker of the utterance before (0 at the start).
  int add(std::vector<std::vector<double>> frames);
  // The same for the utterance [start, end) of 16 kHz audio; one with too few frames to speak for a
  // voice that holds a few pitched frames takes the speaker its pitch clearly names (as a segment
  // of too little voice does in clusterSpeakers), else the speaker of the utterance before.
  int hear(std::span<const std::int16_t> pcm, double start, double end);
  // Whom an utterance in progress sounds like, learning nothing from it: none while it holds too
  // few frames, or when it sounds like no voice heard yet (the first voice of all is speaker 0).
  std::optional<int> guess(const std::vector<std::vector<double>>& frames) const;
  int speakers() const { return next_; }
  static constexpr int kMostSpeakers = 20;

 private:
  struct Heard {
    std::vector<std::vector<double>> frames;
    int speaker = 0;
  };
  struct Found {
    std::optional<int> speaker;  // the speaker matched to the frames' cluster, if any
    bool alone = true;           // whether the frames are a cluster of their own
  };
  // The frames clustered with the kept utterances, and the speaker their cluster is matched to.
  Found cluster(const std::vector<std::vector<double>>& frames) const;
  // The known speaker whose kept utterances the frames would spread least when joined to (by the
  // whole criterion, as a cluster of too little voice joins the closest one).
  struct Closest {
    int speaker = 0;
    double apart = 0;     // the criterion per frame between the frames and that speaker's utterances
    double ownApart = 0;  // how far the farthest of those lies from the rest of them (0: one alone)
    std::size_t heard = 0;  // how many of that speaker's utterances are kept
    double otherApart = 0;  // the criterion per frame to the next closest speaker (infinite: none)
    double pitchApart = 0;  // semitones between the frames' median pitch and that speaker's
  };
  Closest nearest(const std::vector<std::vector<double>>& frames) const;

  double penalty_;
  std::vector<Heard> kept_;  // oldest first
  int next_ = 0;
  int last_ = -1;
};

}  // namespace tess::backend::diarization

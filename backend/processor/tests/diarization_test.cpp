#include "diarization.hpp"
#include "segment_voices.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <cstdlib>
#include <set>

#include <unistd.h>

namespace tess::backend::diarization {
namespace {

namespace fs = std::filesystem;

// Alternating turns of two synthetic voices, and one voice alone: the clustering finds two
// speakers in the first, in the right turns, and one in the second.
TEST(Diarization, TwoVoicesAreTwoSpeakersAndOneVoiceIsOne) {
  const fs::path wav = fs::temp_directory_path() / ("tess-diar-" + std::to_string(getpid()) + ".wav");
  const std::vector<test::Turn> turns{
      {0, "Good morning, how was the trip to the coast?"},
      {1, "It was lovely, the weather stayed warm all week."},
      {0, "Did you get to visit the old lighthouse?"},
      {1, "Yes, we climbed to the top on Thursday."},
      {0, "That sounds wonderful, I should go there too."},
      {1, "You really should, the view is worth it."},
  };
  auto pcm = test::to16k(test::dialogue(turns), wav);
  // The turns' spans, found as the transcription finds them: at the pauses.
  std::vector<TimedSpan> spans;
  const double rate = 16000;
  bool in = false;
  std::size_t quiet = 0, start = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const bool loud = std::abs(pcm[i]) > 300;
    if (loud && !in) in = true, start = i;
    quiet = loud ? 0 : quiet + 1;
    if (in && quiet > rate * 0.5) {
      spans.push_back({start / rate, (i - quiet) / rate});
      in = false;
    }
  }
  if (in) spans.push_back({start / rate, pcm.size() / rate});
  ASSERT_EQ(spans.size(), turns.size());
  auto speakers = clusterSpeakers(pcm, spans);
  ASSERT_EQ(speakers.size(), turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) EXPECT_EQ(speakers[i], turns[i].speaker) << "turn " << i;

  std::vector<test::Turn> alone;
  for (auto t : turns) alone.push_back({0, t.text});
  auto one = test::to16k(test::dialogue(alone), wav);
  std::vector<TimedSpan> oneSpans;
  double at = 0;
  for (std::size_t i = 0; i < alone.size(); ++i) {
    // Equal thirds of the audio are enough here: one voice throughout.
    oneSpans.push_back({at, at + one.size() / rate / double(alone.size())});
    at = oneSpans.back().end;
  }
  for (int s : clusterSpeakers(one, oneSpans)) EXPECT_EQ(s, 0);

  // The room before anyone speaks (hiss, hum, the tap that starts the recording) holds no voice;
  // every turn does.
  std::vector<std::int16_t> room(16000 * 2);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < room.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double tap = i >= 3200 && i < 3360 ? 2500.0 * std::exp(-double(i - 3200) / 40.0) : 0;
    room[i] = std::int16_t(double((seed >> 8) & 0xff) - 128 + 40 * std::sin(2 * M_PI * 50 * double(i) / 16000) + tap);
  }
  EXPECT_FALSE(holdsVoice(room, 0, 2));
  for (const auto& span : spans) EXPECT_TRUE(holdsVoice(pcm, span.start, span.end));
  fs::remove(wav);
}

// Three voices of different pitch and timbre, in turns: three speakers, each in its own turns.
TEST(Diarization, ThreeVoicesAreThreeSpeakers) {
  const fs::path wav = fs::temp_directory_path() / ("tess-diar3-" + std::to_string(getpid()) + ".wav");
  const std::vector<std::pair<std::string, int>> voices{{"en-us+klatt2", 35}, {"en-gb+klatt4", 80}, {"en-us+m3", 58}};
  const std::vector<test::Turn> turns{
      {0, "Welcome to the planning meeting for the new library."},
      {1, "Thank you. The builders can start in the spring."},
      {2, "The council approved the budget on Tuesday."},
      {0, "Then we should order the shelves this month."},
      {1, "I will ask three companies for their prices."},
      {2, "Please send the prices to the council as well."},
  };
  synthesis::Pcm all;
  std::vector<TimedSpan> spans;
  for (const auto& t : turns) {
    auto pcm = synthesis::speak(t.text, voices[std::size_t(t.speaker)].first, 150, voices[std::size_t(t.speaker)].second);
    all.sampleRate = pcm.sampleRate;
    const double start = all.samples.empty() ? 0.0 : all.seconds() + 0.8;
    synthesis::append(all, pcm, 0.8);
    spans.push_back({start, all.seconds()});
  }
  auto pcm = test::to16k(all, wav);
  fs::remove(wav);
  auto speakers = clusterSpeakers(pcm, spans);
  ASSERT_EQ(speakers.size(), turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) EXPECT_EQ(speakers[i], turns[i].speaker) << "turn " << i;
}

TEST(Diarization, SegmentsWithTooFewVoicedFramesTakeTheirNeighboursSpeaker) {
  // Two voices far apart in every dimension, frames spread a little around each.
  auto voice = [](double centre, std::size_t frames) {
    std::vector<std::vector<double>> out;
    for (std::size_t f = 0; f < frames; ++f) {
      std::vector<double> v;
      for (std::size_t d = 0; d < 13; ++d) v.push_back(centre + double((f * 7 + d * 3) % 5) * 0.2);
      out.push_back(std::move(v));
    }
    return out;
  };
  const std::vector<std::vector<std::vector<double>>> segments{voice(0, 40), voice(0, 3), voice(10, 40),
                                                               voice(10, 50), {}};
  EXPECT_EQ(clusterFrames(segments), (std::vector<int>{0, 0, 1, 1, 1}));
  EXPECT_EQ(clusterFrames({{}, {}}), (std::vector<int>{0, 0}));
  EXPECT_TRUE(clusterFrames({}).empty());
  // Given the segments' times, a short word goes to the turn it is nearest to: here the one after it.
  const std::vector<TimedSpan> spans{{0, 3}, {3.2, 4}, {7.4, 7.8}, {8, 11}, {11.2, 12}};
  EXPECT_EQ(clusterFrames({voice(0, 40), voice(0, 40), {}, voice(10, 40), voice(10, 40)}, 0, spans),
            (std::vector<int>{0, 0, 1, 1, 1}));
}

// A voiced sound of `pitch` Hz (a slow vibrato about it), its harmonics weighted by `tilt` (the
// larger, the duller), from `from` to `to` seconds of 16 kHz audio.
void hum(std::vector<std::int16_t>& pcm, double from, double to, double pitch, double tilt) {
  const double rate = 16000;
  if (pcm.size() < std::size_t(to * rate)) pcm.resize(std::size_t(to * rate) + 1, 0);
  double phase = 0;
  for (std::size_t i = std::size_t(from * rate); i < std::size_t(to * rate); ++i) {
    const double t = double(i) / rate;
    phase += 2 * M_PI * pitch * (1 + 0.01 * std::sin(2 * M_PI * 5 * t)) / rate;
    double v = 0;
    for (int k = 1; k * pitch < 7000; ++k) v += std::sin(k * phase) / std::pow(k, tilt);
    pcm[i] = std::int16_t(std::clamp(6000 * v, -32000.0, 32000.0));
  }
}

// Five alternating turns of a low voice and a higher one (two seconds each, half a second apart),
// then a short reply the recogniser cut into two pieces of `pitch` Hz, each with too little voice to
// be weighed: "Perfect." (0.12 s, too short to be heard alone) and "Thank you. Bye." (0.2 s), 0.3 s
// apart.
struct ShortReply {
  std::vector<std::int16_t> pcm;
  std::vector<TimedSpan> spans;  // the turns', then the pieces'
};
ShortReply shortReply(double pitch) {
  ShortReply r;
  for (int turn = 0; turn < 5; ++turn) {
    const double at = turn * 2.5;
    hum(r.pcm, at, at + 2, turn % 2 ? 220 : 110, turn % 2 ? 1.0 : 2.0);
    r.spans.push_back({at, at + 2});
  }
  hum(r.pcm, 12.6, 12.72, pitch, 1.0);
  hum(r.pcm, 13.02, 13.22, pitch, 1.0);
  r.spans.push_back({12.6, 12.72});
  r.spans.push_back({13.02, 13.22});
  r.pcm.resize(r.pcm.size() + 8000, 0);
  return r;
}

// The reply's pieces, after the low voice's turn, go by their pitch to the voice whose pitch they
// have, half an octave nearer it than the other voice's, not to the turn before them in time: in a
// note heard together, in a live stream the piece with pitched frames enough. Pitch a little off
// both voices goes by time as before.
TEST(Diarization, ShortPiecesOfAReplyGoToTheVoiceTheirPitchNames) {
  struct Case {
    const char* what;
    double pitch;  // of the reply, Hz
    int speaker;
  } cases[] = {
      {"the higher voice's pitch", 220, 1},
      {"a little below the higher voice's", 200, 1},
      {"midway between the voices", 155, 0},
  };
  for (const Case& c : cases) {
    const ShortReply reply = shortReply(c.pitch);
    ASSERT_FALSE(holdsVoice(reply.pcm, 12.6, 12.72));
    ASSERT_TRUE(voiceFrames(reply.pcm, 13.02, 13.22).empty());
    EXPECT_EQ(clusterSpeakers(reply.pcm, reply.spans), (std::vector<int>{0, 1, 0, 1, 0, c.speaker, c.speaker})) << c.what;

    LiveSpeakers live;
    std::vector<int> heard;
    for (std::size_t t = 0; t < 5; ++t) heard.push_back(live.hear(reply.pcm, reply.spans[t].start, reply.spans[t].end));
    ASSERT_EQ(heard, (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(live.hear(reply.pcm, 13.02, 13.22), c.speaker) << c.what << ", live";
    EXPECT_EQ(live.speakers(), 2);
  }
}

// Frames of made-up voices: 13 values each, `centre` (plus `lowShift` on the first four, the
// sound being said) and uniform noise `spread` wide, from a seeded generator.
class SyntheticVoices {
 public:
  explicit SyntheticVoices(std::uint32_t seed) : seed_(seed) {}
  std::vector<std::vector<double>> frames(double centre, double lowShift, double spread, std::size_t count) {
    std::vector<std::vector<double>> out;
    for (std::size_t f = 0; f < count; ++f) {
      std::vector<double> v;
      for (std::size_t d = 0; d < 13; ++d) v.push_back(centre + (d < 4 ? lowShift : 0) + spread * noise());
      out.push_back(std::move(v));
    }
    return out;
  }

 private:
  double noise() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return double(seed_ >> 8) / double(1u << 24) - 0.5;
  }
  std::uint32_t seed_;
};

// A long recording of one voice: what is said moves its frames about (here between two sounds a
// little apart), and over thousands of frames the criterion alone would take each sound for a voice
// of its own. Two voices as far apart as two real ones stay two.
TEST(Diarization, OneVoiceOfALongRecordingStaysOneSpeaker) {
  SyntheticVoices voices(7);
  auto voice = [&](double centre, double sound, std::size_t frames) { return voices.frames(centre, sound, 2.0, frames); };
  std::vector<std::vector<std::vector<double>>> one, two;
  for (int k = 0; k < 24; ++k) one.push_back(voice(0, k % 2 ? 0.45 : 0, 120));
  for (int s : clusterFrames(one)) EXPECT_EQ(s, 0);
  for (int k = 0; k < 24; ++k) two.push_back(voice(k % 3 ? 0 : 3, k % 2 ? 0.45 : 0, 120));
  std::set<int> found;
  for (int s : clusterFrames(two)) found.insert(s);
  EXPECT_EQ(found.size(), 2u);
}

// A short last word ("bye Mark") holds only a sound or two, so its frames spread far less than its
// voice does and the criterion per frame finds it farther from its own voice than a second voice is
// from the first: no fixed bound joins it and keeps the voices apart. Too short to stand as a voice,
// it takes the voice it is closest to; a stream going on leaves it standing (a new voice's first
// words are all there is of it so far).
TEST(Diarization, AShortLastWordJoinsTheClosestVoice) {
  SyntheticVoices voices(11);
  auto voice = [&](double centre, double spread, std::size_t frames) { return voices.frames(centre, 0, spread, frames); };
  // Two voices close together (the second one's turns hold 100 frames), then a short word of the
  // first: farther from the first voice per frame (1.18) than the second voice is (0.98).
  const auto a1 = voice(0, 2, 70), b1 = voice(0.5, 2, 40), a2 = voice(0, 2, 80), b2 = voice(0.5, 2, 30),
             a3 = voice(0, 2, 60), b3 = voice(0.5, 2, 30);
  const auto shortWord = voice(0, 0.3, 14);
  EXPECT_EQ(clusterFrames({a1, b1, a2, b2, a3, b3, shortWord}), (std::vector<int>{0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(clusterFrames({a1, b1, a2, b2, a3, b3, shortWord}, 0, {}, false), (std::vector<int>{0, 1, 0, 1, 0, 1, 2}));
  // Said by the second voice, it goes to the second.
  EXPECT_EQ(clusterFrames({a1, b1, a2, b2, a3, b3, voice(0.5, 0.3, 14)}), (std::vector<int>{0, 1, 0, 1, 0, 1, 1}));
}

// A turn of a few seconds holds only a few sounds: its frames spread less than its voice's do over
// the recording, so the criterion may leave it standing apart from every cluster though it is
// nearer its voice than that voice's own turns (each saying other sounds) lie from one another by
// much. It joins that voice; a third voice as short, in one turn or two, lies far beyond that and
// stays a speaker of its own.
TEST(Diarization, AShortTurnJoinsTheClosestVoiceUnlessClearlyApart) {
  SyntheticVoices voices(11);
  auto voice = [&](double centre, double sound, double spread, std::size_t frames) {
    return voices.frames(centre, sound, spread, frames);
  };
  const auto a1 = voice(0, 0, 2, 70), b1 = voice(1.5, 0, 2, 60), a2 = voice(0, 0.4, 2, 80), b2 = voice(1.5, 0.4, 2, 60),
             a3 = voice(0, -0.4, 2, 60), b3 = voice(1.5, -0.4, 2, 60);
  // 70 frames: more than too little voice to be told apart, fewer than a voice heard at length.
  EXPECT_EQ(clusterFrames({a1, b1, a2, b2, a3, b3, voice(0, 0, 1.2, 70)}), (std::vector<int>{0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(clusterFrames({a1, b1, a2, b2, a3, b3, voice(2.5, 0, 1.2, 70)}), (std::vector<int>{0, 1, 0, 1, 0, 1, 2}));
  EXPECT_EQ(clusterFrames({a1, b1, a2, voice(2.5, 0, 1.2, 70), b2, a3, b3, voice(2.5, 0, 1.2, 70)}),
            (std::vector<int>{0, 1, 0, 2, 1, 0, 1, 2}));
}

// A woman in the room in long turns and two men in short ones, the second man's voice a little
// higher and otherwise the same (as a man on a telephone line sounds beside one in the room, below
// the band the line cuts off). On so few frames a turn, the criterion's first pass takes the two men
// for one voice; their turns split by pitch are farther apart per frame than one voice's turns, so
// they are two (two semitones apart here, beyond the bound a cluster must pass to split). One man
// in the same short turns, or two whose pitch differs less, stays one.
TEST(Diarization, TwoVoicesInShortTurnsApartInPitchAreTwoSpeakers) {
  for (const auto& [higher, expected] : std::vector<std::pair<double, std::vector<int>>>{
           {2.0, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
           {0.8, {0, 1, 1, 0, 1, 1, 0, 1, 1, 0}},
           {0.0, {0, 1, 1, 0, 1, 1, 0, 1, 1, 0}},
       }) {
    SyntheticVoices voices(3);
    auto voice = [&](double centre, double pitch, std::size_t frames) {
      auto out = voices.frames(centre, 0, 2.0, frames);
      for (auto& f : out) f[0] += pitch;
      return out;
    };
    std::vector<std::vector<std::vector<double>>> segments;
    for (int round = 0; round < 3; ++round)
      for (auto turn : {voice(3, 3, 80), voice(0, 0, 25), voice(0, higher, 25)}) segments.push_back(std::move(turn));
    segments.push_back(voice(3, 3, 80));
    EXPECT_EQ(clusterFrames(segments), expected) << "the second man " << higher << " higher";
  }
}

// The turns spoken one after another, 0.8 s apart, in 16 kHz samples, and where each one lies.
struct SpokenTurns {
  std::vector<std::int16_t> pcm;
  std::vector<TimedSpan> spans;
};
SpokenTurns spokenTurns(const std::vector<test::Turn>& turns, const std::vector<std::pair<std::string, int>>& voices,
                        const fs::path& wav) {
  synthesis::Pcm all;
  std::vector<TimedSpan> spans;
  for (const auto& t : turns) {
    auto pcm = synthesis::speak(t.text, voices[std::size_t(t.speaker)].first, 150, voices[std::size_t(t.speaker)].second);
    all.sampleRate = pcm.sampleRate;
    const double start = all.samples.empty() ? 0.0 : all.seconds() + 0.8;
    synthesis::append(all, pcm, 0.8);
    spans.push_back({start, all.seconds()});
  }
  return {test::to16k(all, wav), std::move(spans)};
}

// A live stream's utterances one at a time: two voices in turns keep two speakers, numbered by
// first appearance; one voice alone stays one; an utterance in progress is known by its voice
// once it has enough of it, and a first voice not heard before is named by no one.
TEST(Diarization, LiveSpeakersFollowTheVoicesOneUtteranceAtATime) {
  const fs::path wav = fs::temp_directory_path() / ("tess-live-" + std::to_string(getpid()) + ".wav");
  const std::vector<std::pair<std::string, int>> voices{{"en-us+klatt2", 40}, {"en-us+klatt4", 80}, {"en-us+m3", 58}};
  const std::vector<test::Turn> turns{
      {0, "Good morning, how was the trip to the coast?"},
      {1, "It was lovely, the weather stayed warm all week."},
      {1, "We walked along the cliffs every morning."},
      {0, "Did you get to visit the old lighthouse?"},
      {1, "Yes, we climbed to the top on Thursday."},
      {0, "That sounds wonderful, I should go there too."},
      {0, "Which month would you choose for it?"},
      {1, "You really should, the view is worth it."},
  };
  const auto [pcm, spans] = spokenTurns(turns, voices, wav);

  LiveSpeakers live;
  // Before anything is heard, the first voice is the first speaker.
  EXPECT_EQ(live.guess(voiceFrames(pcm, spans[1].start, spans[1].end)), 0);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (i == 1) {
      // The second voice, not heard yet, is nobody's while it speaks.
      EXPECT_EQ(live.guess(voiceFrames(pcm, spans[i].start, spans[i].start + 2)), std::nullopt);
    }
    if (i == 4) {
      // Heard before: known by its first two seconds.
      EXPECT_EQ(live.guess(voiceFrames(pcm, spans[i].start, spans[i].start + 2)), 1);
    }
    EXPECT_EQ(live.add(voiceFrames(pcm, spans[i].start, spans[i].end)), turns[i].speaker) << "turn " << i;
  }
  EXPECT_EQ(live.speakers(), 2);
  // Too little voice to tell: the speaker of the utterance before.
  EXPECT_EQ(live.add({}), 1);
  EXPECT_EQ(live.guess({}), std::nullopt);

  // One voice alone, however many turns, stays one speaker.
  LiveSpeakers one;
  synthesis::Pcm alone;
  std::vector<TimedSpan> aloneSpans;
  for (const auto& t : turns) {
    auto spoken = synthesis::speak(t.text, voices[0].first, 150, voices[0].second);
    alone.sampleRate = spoken.sampleRate;
    const double start = alone.samples.empty() ? 0.0 : alone.seconds() + 0.8;
    synthesis::append(alone, spoken, 0.8);
    aloneSpans.push_back({start, alone.seconds()});
  }
  const auto onePcm = test::to16k(alone, wav);
  for (const auto& span : aloneSpans) EXPECT_EQ(one.add(voiceFrames(onePcm, span.start, span.end)), 0);

  // A third voice joining later is a third speaker.
  LiveSpeakers three;
  for (std::size_t i = 0; i < 4; ++i) three.add(voiceFrames(pcm, spans[i].start, spans[i].end));
  auto third = test::to16k(synthesis::speak("The council approved the budget on Tuesday.", voices[2].first, 150, voices[2].second), wav);
  EXPECT_EQ(three.add(voiceFrames(third, 0, double(third.size()) / 16000)), 2);
  fs::remove(wav);
}


// A stream sent more voices than it tells apart: the first kMostSpeakers are speakers 0, 1, ... in
// turn, every later one takes a speaker already known, and a voice heard before the cap is still
// known by its speaker after it. Voices are made-up frames: each a point of its own with a little
// spread around it.
TEST(Diarization, LiveSpeakersAreBoundedHoweverManyVoicesAStreamIsSent) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> place(-10, 10);
  std::normal_distribution<double> spread(0, 0.6);
  constexpr int kVoices = LiveSpeakers::kMostSpeakers + 12;
  std::vector<std::vector<double>> centres(kVoices, std::vector<double>(13));
  for (auto& c : centres)
    for (auto& d : c) d = place(rng);
  auto utterance = [&](int voice) {
    std::vector<std::vector<double>> frames(60, std::vector<double>(13));
    for (auto& f : frames)
      for (std::size_t d = 0; d < f.size(); ++d) f[d] = centres[std::size_t(voice)][d] + spread(rng);
    return frames;
  };
  LiveSpeakers live;
  for (int v = 0; v < kVoices; ++v) {
    const int speaker = live.add(utterance(v));
    if (v < LiveSpeakers::kMostSpeakers) {
      EXPECT_EQ(speaker, v) << "voice " << v;
    } else {
      EXPECT_GE(speaker, 0) << "voice " << v;
      EXPECT_LT(speaker, LiveSpeakers::kMostSpeakers) << "voice " << v;
    }
  }
  EXPECT_EQ(live.speakers(), LiveSpeakers::kMostSpeakers);
  for (int v : {3, 11, LiveSpeakers::kMostSpeakers - 1}) EXPECT_EQ(live.add(utterance(v)), v) << "voice " << v;
  for (int v = LiveSpeakers::kMostSpeakers; v < kVoices; ++v) EXPECT_LT(live.add(utterance(v)), LiveSpeakers::kMostSpeakers);
  EXPECT_EQ(live.speakers(), LiveSpeakers::kMostSpeakers);
}

// Made-up utterances for a live stream: frames around `centre` in every dimension, normally
// distributed `spread` wide, from a seeded generator.
class LiveVoices {
 public:
  explicit LiveVoices(std::uint32_t seed) : rng_(seed) {}
  std::vector<std::vector<double>> utterance(double centre, double spread, std::size_t frames) {
    std::vector<std::vector<double>> out(frames, std::vector<double>(13));
    for (auto& f : out)
      for (auto& d : f) d = centre + spread * noise_(rng_);
    return out;
  }

 private:
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0, 1};
};

// Two voices in short utterances, close enough that their first two utterances, all there is of
// them yet, cluster together: the second voice's first utterance takes the first speaker. Once
// each voice's utterances cluster apart, the two clusters never share a speaker: the cluster
// holding the first speaker's first utterance keeps it and the other voice takes a speaker of its
// own, so the stream shows two speakers and not one.
TEST(Diarization, LiveSpeakersGiveAVoiceTakenForAnotherItsOwnOnceItClustersApart) {
  LiveVoices voices(2);
  LiveSpeakers live;
  std::vector<int> heard;
  for (int i = 0; i < 8; ++i) heard.push_back(live.add(voices.utterance(i % 2 ? 0.8 : 0, 1, 40)));
  EXPECT_EQ(heard, (std::vector<int>{0, 0, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(live.speakers(), 2);
}

// An utterance of too little voice to stand as a speaker, alone in its cluster, takes the voice it
// is closest to once that voice has been heard twice (here the first voice, whose utterances say
// different sounds); one clearly apart from it is a speaker of its own.
TEST(Diarization, LiveSpeakersGiveAnUtteranceOfTooLittleVoiceTheClosestKnownVoice) {
  LiveVoices voices(5);
  LiveSpeakers live;
  for (int i = 0; i < 4; ++i) live.add(voices.utterance(i % 2 ? 3 : i ? 0.5 : 0, 1, 60));
  EXPECT_EQ(live.add(voices.utterance(0, 0.5, 35)), 0);
  EXPECT_EQ(live.speakers(), 2);
  EXPECT_EQ(live.add(voices.utterance(8, 0.5, 35)), 2);
}

// While each voice has been heard in one utterance only, an utterance of too little voice alone in
// its cluster takes the voice it is closest to only when it has that voice's pitch (the first
// dimension, in semitones) and lies clearly nearer it than the other voice; else it is a speaker of
// its own.
TEST(Diarization, LiveSpeakersGiveAShortUtteranceAVoiceHeardOnceOnlyOnItsPitchAndClearNearness) {
  struct Case {
    const char* what;
    double centre;  // of every dimension but the pitch
    double pitch;
    int speaker;
  } cases[] = {
      {"the first voice's pitch, its sounds a little apart", 0.5, 0, 0},
      {"the second voice's pitch and sounds", 3, 3, 1},
      {"the first voice's sounds, three semitones higher", 0, 3, 2},
      {"the first voice's pitch, midway between the voices' sounds", 1.5, 0, 2},
  };
  for (const Case& c : cases) {
    LiveVoices voices(9);
    LiveSpeakers live;
    ASSERT_EQ(live.add(voices.utterance(0, 1, 60)), 0);
    ASSERT_EQ(live.add(voices.utterance(3, 1, 60)), 1);
    auto shortOne = voices.utterance(c.centre, 0.5, 35);
    for (auto& frame : shortOne) frame[0] += c.pitch - c.centre;
    EXPECT_EQ(live.add(std::move(shortOne)), c.speaker) << c.what;
  }
}

// What a telephone line or an 8 kHz voice leaves of 16 kHz audio: nothing above 4 kHz (a steep
// windowed-sinc low-pass at 3.9 kHz), and for the 8 kHz voice every other sample, upsampled again
// by straight lines, which puts the resampler's images above 4 kHz.
std::vector<std::int16_t> lowPassed(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to,
                                    bool through8k) {
  const int taps = 201, m = taps / 2;
  std::vector<double> h(static_cast<std::size_t>(taps));
  for (int i = 0; i < taps; ++i) {
    const double n = i - m, fc = 3900.0 / 16000;
    h[std::size_t(i)] = (n == 0 ? 2 * fc : std::sin(2 * M_PI * fc * n) / (M_PI * n)) *
                        (0.42 - 0.5 * std::cos(2 * M_PI * i / (taps - 1)) + 0.08 * std::cos(4 * M_PI * i / (taps - 1)));
  }
  auto out = pcm;
  for (std::size_t i = from; i < to; ++i) {
    double acc = 0;
    for (int k = 0; k < taps; ++k) {
      const long j = long(i) + k - m;
      if (j >= 0 && j < long(pcm.size())) acc += h[std::size_t(k)] * pcm[std::size_t(j)];
    }
    out[i] = std::int16_t(std::clamp(std::lround(acc), -32768l, 32767l));
  }
  if (through8k)
    for (std::size_t i = from + 1; i + 1 < to; i += 2) out[i] = std::int16_t((out[i - 1] + out[i + 1]) / 2);
  return out;
}

// The decision rests on the band a telephone carries: the same turns low-passed at 4 kHz give the
// same speakers, and a voice whose turns come partly through an 8 kHz line stays one speaker (it
// was split in two on the energy above 4 kHz that its line turns lack).
TEST(Diarization, SpeakersDoNotDependOnTheBandAboveFourKilohertz) {
  const fs::path wav = fs::temp_directory_path() / ("tess-diar-band-" + std::to_string(getpid()) + ".wav");
  const std::vector<std::pair<std::string, int>> voices{{"en-us+klatt2", 35}, {"en-gb+klatt4", 80}};
  const std::vector<test::Turn> turns{
      {0, "Good morning, can you check the fire exits by Friday?"},
      {1, "Yes, I will check every exit on Friday morning."},
      {0, "Thank you. The alarm company comes on Monday."},
      {1, "Then I will let them in at the back door."},
      {0, "So you check the exits and open the back door."},
      {1, "That is right, and I will write it down."},
  };
  const auto [pcm, spans] = spokenTurns(turns, voices, wav);
  fs::remove(wav);
  auto at = [](double seconds) { return std::size_t(seconds * 16000); };

  const auto fullBand = clusterSpeakers(pcm, spans);
  EXPECT_EQ(clusterSpeakers(lowPassed(pcm, 0, pcm.size(), false), spans), fullBand) << "all low-passed at 4 kHz";
  // The first voice's later turns (and nothing else) come through the line.
  auto line = pcm;
  for (std::size_t i = 2; i < turns.size(); i += 2) line = lowPassed(line, at(spans[i].start), at(spans[i].end), true);
  EXPECT_EQ(clusterSpeakers(line, spans), fullBand) << "one voice partly through an 8 kHz line";
}


// Two men a few pitch steps apart, one of them on a telephone line (his turns band-limited and
// through 8 kHz), beside a woman: the frames' features over the whole band tell the two men apart
// (described by the telephone band alone they were one voice), and so they do with the segments'
// voices as the Whisper encoder hears them (whisper-tiny from the hub's cache unless
// TESS_WHISPER_MODEL names another).
TEST(Diarization, TwoCloseMenOneOnATelephoneLineAreTwoSpeakers) {
  ::setenv("TESS_WHISPER_MODEL", "openai/whisper-tiny", 0);
  const fs::path wav = fs::temp_directory_path() / ("tess-diar-close-" + std::to_string(getpid()) + ".wav");
  const std::vector<std::pair<std::string, int>> voices{{"en-gb+f2", 95}, {"en-us+klatt3", 40}, {"en-us+klatt2", 35}};
  const std::vector<test::Turn> turns{
      {0, "Hello Adam. Frank, are you on the phone with us?"},
      {1, "Yes, I am here, I can hear you well."},
      {2, "Hello Frank. Did you have a good week?"},
      {1, "Yes, a very good week, thank you."},
      {0, "The choir concert is on the second of May. Adam, can you print the tickets by Tuesday?"},
      {2, "Yes, I will print the tickets on Tuesday."},
      {0, "Frank, could you book the church hall for the concert by Friday?"},
      {1, "Sure, I will book the church hall on Friday."},
      {0, "So Adam prints the tickets on Tuesday, and Frank books the hall on Friday. Thanks both."},
      {2, "Bye Helen, see you soon."},
  };
  auto [pcm, spans] = spokenTurns(turns, voices, wav);
  fs::remove(wav);
  auto at = [](double s) { return std::size_t(s * 16000); };
  for (std::size_t i = 0; i < turns.size(); ++i)
    if (turns[i].speaker == 1) pcm = lowPassed(pcm, at(spans[i].start), std::min(pcm.size(), at(spans[i].end)), true);
  const auto segmentVoices = tess::backend::segmentVoices(pcm, spans);
  ASSERT_EQ(segmentVoices.size(), turns.size()) << "the voice encoder's model is not in the hub's cache";
  std::vector<int> expected;
  for (const auto& t : turns) expected.push_back(t.speaker);
  EXPECT_EQ(clusterSpeakers(pcm, spans, 0, segmentVoices), expected);
  EXPECT_EQ(clusterSpeakers(pcm, spans), expected) << "the frames' features alone";
}

}  // namespace
}  // namespace tess::backend::diarization

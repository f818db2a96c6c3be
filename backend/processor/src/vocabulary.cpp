/*
 * Recognises a recording stretch by stretch with a recogniser that favours a vocabulary, and
 * checks its vocabulary words against a second, unboosted hearing of the same samples. The stretch
 * loop skips both recognisers over whatever they don't hear, so their word times lie on one clock.
 * That shared clock lets the evidence step match words purely by overlapping time. The vocabulary
 * set must hold words spelled as the recogniser spells them, because it is searched by exact
 * match.
 */
#include "vocabulary.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tess::backend::lexicon {

// Anything but a letter or an apostrophe ends a word and is dropped, so "Type-2 Crohn's" gives
// "type" and "crohn's". Duplicates merge in the set.
std::set<std::string> wordsOf(const std::vector<std::string>& terms) {
  std::set<std::string> out;
  for (const auto& term : terms) {
    std::string word;
    // The added space ends the term's last word, which would otherwise never be inserted.
    for (char c : term + " ") {
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
        word += char(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        out.insert(word);
        word.clear();
      }
    }
  }
  return out;
}

namespace {

// Shared seconds of two words; 0 when they are apart or only touch.
double overlap(const speech::RecognizedWord& a, const speech::RecognizedWord& b) {
  return std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

}  // namespace

std::vector<speech::RecognizedWord> byEvidence(const std::vector<speech::RecognizedWord>& favoured,
                                               const std::vector<speech::RecognizedWord>& plain,
                                               const std::set<std::string>& vocabulary, double closePerSecond) {
  std::vector<speech::RecognizedWord> out;
  for (const auto& w : favoured) {
    if (!vocabulary.count(w.word)) {
      out.push_back(w);
      continue;
    }
    // The plain hearing's words over the word's time, each weighed by the share of it the word covers.
    bool same = false;
    double plainScore = 0;
    for (const auto& p : plain) {
      const double o = overlap(w, p);
      if (o <= 0) continue;
      same |= p.word == w.word;
      // A plain word from 1.0 to 1.4 s scoring -200, half covered by w, adds -100. The floor on
      // the length prevents division by zero.
      plainScore += p.acoustic * o / std::max(p.end - p.start, 1e-3);
    }
    const double seconds = std::max(w.end - w.start, 0.01);
    // The allowance grows with the word's length: at 120 per second, a 0.5 s word may score up to
    // 60 below the plain words.
    const bool close = same || plainScore - w.acoustic <= closePerSecond * seconds;
    if (std::getenv("TESS_VOCABULARY_TRACE"))
      std::fprintf(stderr, "vocabulary %s %.2f-%.2f favoured %.1f plain %.1f per second %.1f %s\n", w.word.c_str(),
                   w.start, w.end, w.acoustic, plainScore, (plainScore - w.acoustic) / seconds,
                   same ? "same" : close ? "close" : "dropped");
    if (close) {
      out.push_back(w);
      continue;
    }
    // What was heard there without the boost: the plain words centred in the word's time.
    for (const auto& p : plain) {
      // The range is half-open, so a plain word centred on the border of two adjacent dropped
      // words is taken once, by the later one.
      const double centre = (p.start + p.end) / 2;
      if (centre >= w.start && centre < w.end) out.push_back(p);
    }
  }
  return out;
}

std::vector<speech::Utterance> transcribe(speech::SpeechRecognizer& favouring, std::span<const std::int16_t> pcm,
                                          const std::set<std::string>& vocabulary) {
  std::vector<speech::Utterance> out;
  // Flushes what was fed before this call, so that its words don't end up in the first stretch.
  favouring.endUtterance();
  // The recogniser may have heard audio already; times count on from its position, in samples here
  // to keep the sums exact.
  const std::size_t origin = std::size_t(std::llround(favouring.position() * speech::kSampleRate));
  std::unique_ptr<speech::SpeechRecognizer> plain;  // made on the first stretch that needs it
  std::size_t at = 0;
  for (const auto& stretch : speech::findSpeechStretches(pcm)) {
    const auto samples = pcm.subspan(stretch.start, stretch.end - stretch.start);
    favouring.skip(stretch.start - at);
    favouring.feed(samples);
    at = stretch.end;
    speech::Utterance u;
    u.start = double(origin + stretch.start) / speech::kSampleRate;
    u.end = double(origin + stretch.end) / speech::kSampleRate;
    u.words = favouring.endUtterance();
    if (std::any_of(u.words.begin(), u.words.end(), [&](const auto& w) { return vocabulary.count(w.word) > 0; })) {
      if (!plain) plain = std::make_unique<speech::SpeechRecognizer>();
      // Moves the plain recogniser over all it has not heard, including stretches without
      // vocabulary words. With origin 16000, a stretch at 32000 and a new recogniser at 0, it
      // skips 48000 samples.
      plain->skip(origin + stretch.start - std::size_t(std::llround(plain->position() * speech::kSampleRate)));
      plain->feed(samples);
      u.words = byEvidence(u.words, plain->endUtterance(), vocabulary);
    }
    if (!u.words.empty()) {
      // Narrows the utterance to its words without passing the stretch's own bounds; a stretch
      // without words yields no utterance.
      u.start = std::max(u.start, u.words.front().start);
      u.end = std::min(u.end, u.words.back().end);
      out.push_back(std::move(u));
    }
  }
  // Passes the trailing silence, so that the position ends at the end of pcm and a following call
  // continues from there.
  favouring.skip(pcm.size() - at);
  return out;
}

}  // namespace tess::backend::lexicon

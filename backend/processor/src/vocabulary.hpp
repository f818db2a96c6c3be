#pragma once
// The user's custom vocabulary in recognition, by evidence: the recogniser with the vocabulary
// favoured says a vocabulary word wherever the boost tips its search, also where nobody said it.
// Each stretch of speech that comes out holding a vocabulary word is heard again without the
// vocabulary; the word stands where that hearing has it too, or where the sounds fit it about as
// well as they fit what was heard without the boost (its acoustic score over its own time is close
// to theirs). Elsewhere the words heard without the boost take its place.
#include "tess/backend/speech/speech_recognizer.hpp"

#include <set>
#include <span>
#include <string>
#include <vector>

namespace tess::backend::lexicon {

// How much worse, per second of the word, the acoustic score of a vocabulary word may be than that
// of the words heard without the boost over the same time, for the word to stand (natural log). A
// word said but heard otherwise without the boost ("glucose" in the lecture of the quality corpus)
// measured up to 91.
inline constexpr double kCloseEvidencePerSecond = 120.0;

// The words of a vocabulary, as the recogniser spells them: lower case, a phrase word by word.
std::set<std::string> wordsOf(const std::vector<std::string>& terms);

// One stretch's words heard with the vocabulary favoured, its vocabulary words kept only where the
// words heard without it (plain, the same stretch) give them close evidence.
std::vector<speech::RecognizedWord> byEvidence(const std::vector<speech::RecognizedWord>& favoured,
                                               const std::vector<speech::RecognizedWord>& plain,
                                               const std::set<std::string>& vocabulary,
                                               double closePerSecond = kCloseEvidencePerSecond);

// A whole recording as speech::transcribePcm gives it, recognised by a recogniser whose
// favourWords was given the vocabulary, each stretch holding a vocabulary word heard again by a
// plain recogniser and taken by evidence.
std::vector<speech::Utterance> transcribe(speech::SpeechRecognizer& favouring, std::span<const std::int16_t> pcm,
                                          const std::set<std::string>& vocabulary);

}  // namespace tess::backend::lexicon

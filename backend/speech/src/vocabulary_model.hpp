#pragma once

#include <pocketsphinx.h>

#include <set>
#include <string>

namespace tess::backend::speech {

// The general language model mixed with a unigram model of a custom vocabulary's words. The weights
// are shares of probability. The decoder scores a word as its log probability times the language
// weight (`-lw`) plus the word penalty, and a model set mixes those scores, not the probabilities:
// a weight w given to the set itself acts on the probabilities as its lw-th root (0.01 as 0.49, 1e-7
// as 0.08). So the shares are raised to the language weight first: a vocabulary share of 0 scores
// every word exactly as the general model does, and each model's score in the mix is at least that
// of its share of its probability (and at most that of the shares' sum).
// Returns a new reference (free it with ngram_model_free), or null when the vocabulary's model cannot
// be made.
ngram_model_t* mixVocabulary(cmd_ln_t* config, logmath_t* lmath, ngram_model_t* general,
                             const std::set<std::string>& words, double generalShare, double vocabularyShare);

}  // namespace tess::backend::speech

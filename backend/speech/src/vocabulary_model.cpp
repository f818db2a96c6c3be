/*
 * Writes the words to a temporary ARPA file, reads it back as a unigram model and joins it to the
 * general model in a weighted set. The file is needed only while it is read and is removed whether
 * or not the read succeeds.
 */
#include "vocabulary_model.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace tess::backend::speech {

ngram_model_t* mixVocabulary(cmd_ln_t* config, logmath_t* lmath, ngram_model_t* general,
                             const std::set<std::string>& words, double generalShare, double vocabularyShare) {
  if (!general || words.empty()) return nullptr;
  // Each word of the vocabulary at 10^-0.5, wherever it may stand.
  char path[] = "/tmp/tess-vocabulary-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return nullptr;
  ::close(fd);
  {
    // The inner scope closes the stream, so the whole text is on disk before the model is read by
    // path.
    std::ofstream arpa(path);
    // The count includes the two sentence marks: three words give ngram 1=5.
    arpa << "\\data\\\nngram 1=" << words.size() + 2 << "\n\n\\1-grams:\n-1.0 </s>\n-99 <s> 0\n";
    for (const auto& w : words) arpa << "-0.5 " << w << " 0\n";
    arpa << "\n\\end\\\n";
  }
  ngram_model_t* vocabulary = ngram_model_read(config, path, NGRAM_ARPA, lmath);
  std::remove(path);
  if (!vocabulary) return nullptr;
  // Both models were read with the language weight applied to their scores.
  const double lw = cmd_ln_float32_r(config, "-lw");
  // The extra reference to the general model is for the set, so the caller's own stays as it was;
  // if no set is made, both references are released below.
  ngram_model_t* models[2] = {ngram_model_retain(general), vocabulary};
  const char* names[2] = {"general", "vocabulary"};
  const float32 weights[2] = {float32(std::pow(generalShare, lw)), float32(std::pow(vocabularyShare, lw))};
  ngram_model_t* mixed = ngram_model_set_init(config, models, const_cast<char**>(names), weights, 2);
  if (!mixed) {
    ngram_model_free(general);
    ngram_model_free(vocabulary);
  }
  return mixed;
}

}  // namespace tess::backend::speech

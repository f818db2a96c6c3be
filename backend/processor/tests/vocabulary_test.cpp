#include "vocabulary.hpp"

#include <gtest/gtest.h>

namespace tess::backend::lexicon {
namespace {

using speech::RecognizedWord;

std::vector<std::string> wordsIn(const std::vector<RecognizedWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.word);
  return out;
}

TEST(Vocabulary, WordsAreTheRecognisersSpelling) {
  EXPECT_EQ(wordsOf({"Alps", "New York", "O'Brien", "  ", "beta-test"}),
            (std::set<std::string>{"alps", "new", "york", "o'brien", "beta", "test"}));
}

// Heard with the vocabulary favoured: "we hiked the alps" and "alps" once more where the plain
// hearing has "else up". The first has the plain hearing's "helps" over its time at a close score;
// the second fits the sounds far worse than "else up" does and gives way to it.
TEST(Vocabulary, AWordStandsOnlyWhereTheSoundsBearItOut) {
  const std::set<std::string> vocabulary{"alps"};
  const std::vector<RecognizedWord> favoured{
      {"we", 0.0, 0.2, -8}, {"hiked", 0.2, 0.6, -20}, {"the", 0.6, 0.7, -4}, {"alps", 0.7, 1.1, -30},
      {"and", 1.5, 1.7, -6}, {"alps", 1.7, 2.1, -160}, {"again", 2.1, 2.5, -18}};
  const std::vector<RecognizedWord> plain{
      {"we", 0.0, 0.2, -8}, {"hiked", 0.2, 0.6, -20}, {"the", 0.6, 0.7, -4}, {"helps", 0.7, 1.1, -26},
      {"and", 1.5, 1.7, -6}, {"else", 1.7, 1.9, -20}, {"up", 1.9, 2.1, -15}, {"again", 2.1, 2.5, -18}};
  EXPECT_EQ(wordsIn(byEvidence(favoured, plain, vocabulary)),
            (std::vector<std::string>{"we", "hiked", "the", "alps", "and", "else", "up", "again"}));
  // Where the plain hearing has the word too, it stands however it scores.
  auto same = plain;
  same[5] = {"alps", 1.7, 2.1, -150};
  same.erase(same.begin() + 6);
  EXPECT_EQ(wordsIn(byEvidence(favoured, same, vocabulary)),
            (std::vector<std::string>{"we", "hiked", "the", "alps", "and", "alps", "again"}));
  // Words outside the vocabulary are never touched, nor is a stretch without vocabulary words.
  EXPECT_EQ(wordsIn(byEvidence(favoured, plain, {})), wordsIn(favoured));
  EXPECT_EQ(wordsIn(byEvidence(plain, favoured, vocabulary)), wordsIn(plain));
}

}  // namespace
}  // namespace tess::backend::lexicon

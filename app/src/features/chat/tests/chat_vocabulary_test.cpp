// Which suggested words the custom vocabulary takes, and which it already holds.
#include <gtest/gtest.h>

#include "tess/app/features/chat/chat_vocabulary.hpp"

namespace tess::app {
namespace {

TEST(ChatVocabularyTest, SuggestionsFollowTheVocabularyRules) {
  const std::vector<std::string> known{"kubernetes", "Tessivane"};
  std::vector<std::string> full;
  for (int i = 0; i < 100; ++i) full.push_back("word" + std::to_string(i));
  struct Case {
    std::vector<std::string> known;
    std::string word;
    ChatVocabularyRefusal refusal;
  };
  const std::vector<Case> cases{
      {known, "Zettelkasten", ChatVocabularyRefusal::none},
      {known, "  Zettelkasten \n", ChatVocabularyRefusal::none},
      {known, "   ", ChatVocabularyRefusal::empty},
      {known, std::string(51, 'a'), ChatVocabularyRefusal::tooLong},
      {known, std::string(50, 'a'), ChatVocabularyRefusal::none},
      {known, "Kubernetes", ChatVocabularyRefusal::duplicate},
      {known, " tessivane ", ChatVocabularyRefusal::duplicate},
      {full, "another", ChatVocabularyRefusal::full},
      {full, "WORD7", ChatVocabularyRefusal::duplicate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(chatVocabularyRefusal(c.known, c.word), c.refusal);
  }

  // Shown as added whatever the letter case; both spellings of one word turn added together.
  EXPECT_TRUE(chatVocabularyKnows(known, "KUBERNETES"));
  EXPECT_TRUE(chatVocabularyKnows(known, "tessivane"));
  EXPECT_FALSE(chatVocabularyKnows(known, "Zettelkasten"));
  EXPECT_FALSE(chatVocabularyKnows({}, ""));

  // Letter case is set aside in every script, not only for ASCII letters.
  const std::vector<std::string> places{"Zürich", "москва", "Σοφία"};
  EXPECT_TRUE(chatVocabularyKnows(places, "ZÜRICH"));
  EXPECT_TRUE(chatVocabularyKnows(places, "МОСКВА"));
  EXPECT_TRUE(chatVocabularyKnows(places, "ΣΟΦΊΑ"));
  EXPECT_EQ(chatVocabularyRefusal(places, "ZÜRICH"), ChatVocabularyRefusal::duplicate);
  EXPECT_FALSE(chatVocabularyKnows(places, "Zurich"));
}

}  // namespace
}  // namespace tess::app

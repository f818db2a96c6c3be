// The neural translator: T5's relative position buckets, the pairs a model names, sentences, and
// google-t5/t5-small from the hub's cache (scripts/setup fetches it) translating English to French
// and German, in this process and in the translator program.
#include "t5_model.hpp"
#include "t5_tokenizer.hpp"

#include <tess/backend/neural/safetensors.hpp>
#include <tess/backend/translator/neural_translator.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tess::backend::translator {
namespace {

// Checks the translator from its smallest parts up: first functions that need no model, then the
// tokenizer against the real vocabulary, then a loaded model, and last the program run as a child
// process through the shell. The tests from the tokenizer on need the model's folder to be found.
// Those on the loaded model share one translator, made before the first of them and deleted after
// the last. The program's test exists only in a build that defines TESS_TRANSLATOR_BIN.
TEST(T5PositionBuckets, ExactNearLogarithmicFarAndDirectionOnlyBothWays) {
  struct Case {
    std::int64_t relative;
    bool bidirectional;
    std::int64_t bucket;
  };
  // 32 buckets up to 128: both ways, 16 a side (8 exact); one way, 32 looking back (16 exact).
  const Case cases[] = {
      {0, true, 0},    {-1, true, 1},   {1, true, 17},    {-7, true, 7},     {-8, true, 8},    {-20, true, 10},
      {20, true, 26},  {-127, true, 15}, {-500, true, 15}, {500, true, 31},   {0, false, 0},    {5, false, 0},
      {-5, false, 5},  {-15, false, 15}, {-20, false, 17}, {-1000, false, 31},
  };
  for (const auto& c : cases) {
    // Worked both ways for -20: 8 + ln(20/8) / ln(128/8) * 8 = 10.6, cut to 10; +20 adds the other
    // side's 16 and gives 26. Looking back only, -20 is 16 + ln(20/16) / ln(128/16) * 16 = 17.7,
    // cut to 17. Distances past 128 stay in the last bucket, 15 or 31.
    auto got = relativePositionBucket(torch::tensor({c.relative}, torch::kLong), c.bidirectional, 32, 128);
    EXPECT_EQ(got.item<std::int64_t>(), c.bucket) << c.relative << (c.bidirectional ? " both ways" : " looking back");
  }
}

TEST(NeuralPairs, TheTranslationTasksOfAConfigWithTheirPrompts) {
  const auto pairs = pairsOfConfig(R"({"model_type": "t5", "task_specific_params": {
      "summarization": {"prefix": "summarize: "},
      "translation_en_to_de": {"prefix": "translate English to German: ", "num_beams": 4},
      "translation_en_to_fr": {"prefix": "translate English to French: ", "num_beams": 64},
      "translation_bad": {"prefix": "x"},
      "translation_en_to_ro": {"num_beams": 4}}})");
  // Just two of the five tasks survive: a pair needs both a name that gives two languages and a
  // prefix. The beam count is capped, so the 64 asked for French comes back as 8.
  EXPECT_EQ(pairs, (std::vector<NeuralPair>{{"en", "de", "translate English to German: ", 4},
                                            {"en", "fr", "translate English to French: ", 8}}));
  // No tasks, broken JSON and a missing folder all give an empty list, not an exception.
  EXPECT_TRUE(pairsOfConfig(R"({"model_type": "t5"})").empty());
  EXPECT_TRUE(pairsOfConfig("{not json").empty());
  EXPECT_TRUE(pairsOfModel("/nonexistent-model-folder").empty());
}

TEST(NeuralPairs, SentencesSplitAfterTheirMarks) {
  EXPECT_EQ(sentencesOf("We ship in May. Anna owns it!  Really?"),
            (std::vector<std::string>{"We ship in May.", "Anna owns it!", "Really?"}));
  // The stop inside "2.5" has no blank after it and splits nothing, while a closing quote stays
  // with the sentence it ends.
  EXPECT_EQ(sentencesOf("Version 2.5 is out.\nHe said \"done.\" Then left"),
            (std::vector<std::string>{"Version 2.5 is out.", "He said \"done.\"", "Then left"}));
  EXPECT_TRUE(sentencesOf("  ").empty());
}

std::filesystem::path t5Small() { return neural::resolveHubModel("google-t5/t5-small"); }

TEST(T5Tokenizer, TextToIdsWithTheEndAndBack) {
  T5Tokenizer tokenizer(t5Small() / "spiece.model");
  const auto ids = tokenizer.encode("translate English to French: Hello world", 256);
  // An assertion, not an expectation: back() on an empty vector would be undefined.
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids.back(), 1);
  EXPECT_EQ(tokenizer.decode(ids), "translate English to French: Hello world");
  // The limit of 2 counts the text's ids without the end id, hence 3.
  EXPECT_EQ(tokenizer.encode("one two three four five", 2).size(), 3u);  // cut, then the end
  EXPECT_EQ(tokenizer.decode({0, 32099, 1}), "");  // padding, a sentinel and the end say nothing
}

class T5SmallTest : public ::testing::Test {
 protected:
  // release() hands the translator to the raw pointer, so TearDownTestSuite must delete it.
  static void SetUpTestSuite() { translator_ = NeuralTranslator::load(t5Small(), 2).release(); }
  static void TearDownTestSuite() {
    delete translator_;
    translator_ = nullptr;
  }
  static NeuralTranslator* translator_;
};
NeuralTranslator* T5SmallTest::translator_ = nullptr;

TEST_F(T5SmallTest, TranslatesEnglishToFrenchAndGermanSentenceBySentence) {
  const auto pairs = translator_->pairs();
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), NeuralPair{"en", "fr", "translate English to French: ", 4}), pairs.end());
  const std::vector<std::string> texts{"The meeting is tomorrow morning.", "",
                                       "We need to send the budget to finance. Thank you very much."};
  const auto french = translator_->translate(texts, "en", "fr");
  // Stops the test here on a wrong count, since the lines below index all three. An empty text
  // keeps its place, so answers line up with their texts.
  ASSERT_EQ(french.size(), 3u);
  EXPECT_NE(french[0].find("demain matin"), std::string::npos) << french[0];
  EXPECT_EQ(french[1], "");
  EXPECT_NE(french[2].find("budget"), std::string::npos) << french[2];
  // "budget" comes from the text's first sentence and "remercie" from its second, so together they
  // show that neither is lost when the text is split and joined again.
  EXPECT_NE(french[2].find("remercie"), std::string::npos) << french[2];
  const auto german = translator_->translate({"The house is wonderful."}, "en", "de");
  EXPECT_EQ(german, std::vector<std::string>{"Das Haus ist wunderbar."});
  // The model's own search (4 beams) finds the greeting that the greedy one misses.
  const std::vector<std::string> greeting{"Good morning everyone, thanks for joining the weekly planning meeting."};
  EXPECT_NE(translator_->translate(greeting, "en", "fr")[0].find("Bonjour à tous"), std::string::npos);
  NeuralTranslateOptions greedy;
  greedy.beams = 1;
  // Expects the greeting to be missing, which ties this check to the model's weights: another
  // model may fail it with the code unchanged.
  EXPECT_EQ(translator_->translate(greeting, "en", "fr", greedy)[0].find("Bonjour à tous"), std::string::npos);
  EXPECT_THROW(translator_->translate({"Hello"}, "en", "ja"), NeuralTranslatorError);
  // Pairs have a direction: English to French being offered does not bring French to English.
  EXPECT_THROW(translator_->translate({"Hello"}, "fr", "en"), NeuralTranslatorError);
}

#ifdef TESS_TRANSLATOR_BIN
// The program: one request in, its answer out; a request it cannot serve, or a process whose
// memory runs out, ends with its error and nothing else.
std::pair<int, nlohmann::json> runTranslator(const std::string& request, const std::string& options = "") {
  const std::string input = ::testing::TempDir() + "/translator_request.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell reads it.
  std::ofstream(input) << request;
  // The options stay unquoted so that the shell splits "--memory-mb 64" into two arguments.
  const std::string command = std::string(TESS_TRANSLATOR_BIN) + " '" + t5Small().string() + "' " + options + " < '" + input + "'";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the program and returns a wait status, from which WEXITSTATUS takes the exit
  // code.
  const int status = pclose(p);
  // With exceptions off, output that is not JSON gives a discarded value, on which contains() is
  // false.
  return {WEXITSTATUS(status), nlohmann::json::parse(out, nullptr, false)};
}

TEST(TranslatorProgram, AnswersARequestAndEndsAloneWhenItCannot) {
  auto [ok, answer] = runTranslator(R"({"from": "en", "to": "fr", "texts": ["Thank you very much."]})");
  EXPECT_EQ(ok, 0);
  ASSERT_TRUE(answer.contains("texts")) << answer.dump();
  EXPECT_NE(answer["texts"][0].get<std::string>().find("remercie"), std::string::npos) << answer.dump();

  auto [refused, why] = runTranslator(R"({"from": "en", "to": "ja", "texts": ["Hello"]})");
  EXPECT_EQ(refused, 2);
  EXPECT_NE(why.value("error", "").find("not supported"), std::string::npos) << why.dump();

  auto [bad, unreadable] = runTranslator(R"({"texts": "Hello"})");
  // A request of the wrong shape ends with the same code as an unsupported pair; the error text
  // tells them apart.
  EXPECT_EQ(bad, 2);
  EXPECT_TRUE(unreadable.contains("error"));

  // 64 MB cannot hold the model: the process fails on its own.
  auto [starved, answerStarved] = runTranslator(R"({"from": "en", "to": "fr", "texts": ["Hello"]})", "--memory-mb 64");
  // Any failing code will do here, and the program may print nothing at all: the check below holds
  // for empty output too.
  EXPECT_NE(starved, 0);
  EXPECT_FALSE(answerStarved.contains("texts"));
}
#endif

}  // namespace
}  // namespace tess::backend::translator

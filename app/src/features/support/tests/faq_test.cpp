/*
 * Exercises the FAQ's pure functions with small hand-built data and no widgets or providers. The
 * search tests climb from single tokens and edit distances through article scores to the filtering
 * and ordering of a whole FAQ. The data tests follow a file from its language code through strict
 * parsing and the English fallback to the platform filter and the lookups. Expected scores add up
 * as 5 for a token found in the question, 4 in the keywords, 1 in the answer, and 10 more when the
 * question holds the whole phrase.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "tess/app/features/support/faq_models.hpp"
#include "tess/app/features/support/faq_search.hpp"

namespace tess::app {
namespace {

std::u16string u16(const std::string& s) {
  auto u = icu::UnicodeString::fromUTF8(s);
  // The length is passed along because ICU's buffer need not end in a NUL.
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

FaqItem item(std::string id, std::string question, std::vector<std::string> keywords = {}, std::string answer = "",
             std::optional<std::string> platform = std::nullopt) {
  // Aggregate initialisation follows the field order of FaqItem, where the answer comes before the
  // platform and the keywords, unlike this helper's parameters.
  return FaqItem{std::move(id), std::move(question), std::move(answer), std::nullopt, std::move(platform), std::move(keywords)};
}

// An exact match includes a prefix, as "rec" begins "recording". Longer tokens may also match with
// a few edits, and the table holds cases on both sides of that allowance.
TEST(FaqSearch, TokenMatchingFollowsTheLengthAllowance) {
  struct Case {
    std::string token;
    std::vector<std::string> words;
    FuzzyQuality expected;
  } cases[] = {
      {"rec", {"recording"}, FuzzyQuality::exact},
      {"rex", {"recording"}, FuzzyQuality::none},        // 3 units: never fuzzy
      {"recrd", {"record"}, FuzzyQuality::fuzzy},        // one insertion
      {"exprot", {"export"}, FuzzyQuality::fuzzy},       // one transposition
      {"tarnsl", {"translation"}, FuzzyQuality::fuzzy},  // against the word's first 6 units
      {"what's", {"what", "s"}, FuzzyQuality::fuzzy},    // distance 2, allowance 2
      {"zzzz", {"record"}, FuzzyQuality::none},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> words;
    for (const auto& w : c.words) words.push_back(u16(w));
    EXPECT_EQ(matchTokenAgainstWords(u16(c.token), words), c.expected) << c.token;
  }
}

TEST(FaqSearch, WordsAreLowerCasedAndSplitAtNonLettersAndDistanceIsBounded) {
  EXPECT_EQ(tokenizeWords("What's new, version 3?"),
            (std::vector<std::u16string>{u"what", u"s", u"new", u"version", u"3"}));
  // Lower-casing and splitting go by Unicode letters: "Ü" becomes "ü", and "ß" does not break the
  // word.
  EXPECT_EQ(tokenizeWords("Ünïcode Straße"), (std::vector<std::u16string>{u"ünïcode", u"straße"}));
  EXPECT_EQ(boundedOsaDistance(u"ca", u"abc", 3), 3);  // OSA, not full Damerau
  // The true distance is 5. Past the bound of 2 the function stops at bound + 1, so a result above
  // the bound only means "too far".
  EXPECT_EQ(boundedOsaDistance(u"abcdef", u"a", 2), 3);
  EXPECT_EQ(boundedOsaDistance(u"kitten", u"sitting", 5), 3);
  EXPECT_GT(boundedOsaDistance(u"kitten", u"sitting", 2), 2);
}

TEST(FaqSearch, RanksByScoreAndCutsWeakHitsRelativeToTheBest) {
  FaqData data{{{"share", "Sharing", "note",
                 {item("share", "Can I share a note?", {"share", "export"}, "You can exporting it too.")}},
                {"export", "Export", "note",
                 {item("pdf", "How do I export a note as PDF?", {"export", "pdf"}, "Use export, then pdf.")}}}};
  // Both tokens stand in question, keywords and answer, so 2 × (5 + 4 + 1) = 20. "export pdf" is
  // not a phrase of the question and earns no bonus.
  EXPECT_EQ(scoreFaqItem(data.categories[1].items[0], u"export pdf", {u"export", u"pdf"}), 20);
  // Only "export" counts here: 4 for the keyword and 1 for the answer, where it begins
  // "exporting".
  EXPECT_EQ(scoreFaqItem(data.categories[0].items[0], u"export pdf", {u"export", u"pdf"}), 5);
  auto result = filterFaqDataByQuery(data, "Export PDF");
  ASSERT_EQ(result.categories.size(), 1u);  // threshold 8 drops the 5
  EXPECT_EQ(result.categories[0].id, "export");
  // Whole phrase bonus only with the same spacing.
  EXPECT_EQ(scoreFaqItem(data.categories[1].items[0], u"export a note", {u"export", u"note"}), 10 + 5 + 4 + 1 + 5);
  EXPECT_EQ(scoreFaqItem(data.categories[1].items[0], u"export  a note", {u"export", u"note"}), 5 + 4 + 1 + 5);
  // Blank query: the FAQ unchanged; no token of two units: nothing.
  EXPECT_EQ(filterFaqDataByQuery(data, "   "), data);
  EXPECT_TRUE(filterFaqDataByQuery(data, "a b").categories.empty());
  // A link address inside the answer still counts.
  FaqItem linked = item("l", "Other", {}, "[see](https://x.test/recovery)");
  // The single point is the answer's weight; question and keywords do not match.
  EXPECT_EQ(scoreFaqItem(linked, u"recovery", {u"recovery"}), 1);
}

TEST(FaqSearch, CategoriesFollowTheirBestArticleAndTiesKeepFileOrder) {
  FaqData data{{{"a", "A", "mic", {item("a1", "Record audio"), item("a2", "Recording phone calls", {"record"})}},
                {"b", "B", "mic", {item("b1", "Record a meeting", {"record", "meeting"})}}}};
  // a1 scores 15 (10 + 5, no keyword) and b1 ties with a2 at 19. Category "a" therefore leads only
  // by its place in the file.
  auto result = filterFaqDataByQuery(data, "record");
  ASSERT_EQ(result.categories.size(), 2u);
  EXPECT_EQ(result.categories[0].id, "a");  // a2 scores 19 (10+5+4)
  EXPECT_EQ(result.categories[0].items[0].id, "a2");
  EXPECT_EQ(result.categories[0].items[1].id, "a1");
  EXPECT_EQ(result.categories[1].id, "b");
}

// Each odd entry serves a test: null keywords, a platform in capitals, an unknown "extra" key, a
// category with nothing but an android article, and an article id that occurs in two categories.
const char* kValid = R"({"categories":[{"id":"getting_started","title":"Start","icon":"rocket_launch","items":[
  {"id":"phone_call_recording","question":"Q1","answer":"A1","keywords":null},
  {"id":"droid","question":"Q2","answer":"A2","platform":"android"},
  {"id":"caps","question":"Q3","answer":"A3","platform":"IOS"},
  {"id":"mine","question":"Q4","answer":"A4","platform":"ios","action":"contact_support","keywords":["k"],"extra":1}]},
 {"id":"other","title":"Other","icon":"x","items":[{"id":"only_droid","question":"Q","answer":"A","platform":"android"}]},
 {"id":"dup","title":"Dup","icon":"mic","items":[{"id":"phone_call_recording","question":"Later","answer":"A"}]}]})";

TEST(FaqData, ReadsTheFileWholeOrNotAtAll) {
  auto data = parseFaqFile(kValid);
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->categories[0].items[0].keywords.empty());
  EXPECT_EQ(data->categories[0].items[3].action, "contact_support");
  EXPECT_EQ(FaqData::fromJson(nlohmann::json::parse(data->toJson().dump())), *data);
  // One item without its question, or one keyword that is no string, rejects the file as a whole.
  // The others fail on the root's type, the syntax and the type of "categories".
  for (const char* bad : {R"({"categories":[{"id":"c","title":"t","icon":"i","items":[{"id":"x","answer":"a"}]}]})",
                          R"({"categories":[{"id":"c","title":"t","icon":"i","items":[{"id":"x","question":"q","answer":"a","keywords":[1]}]}]})",
                          R"([])", "not json", R"({"categories":{}})"})
    EXPECT_FALSE(parseFaqFile(bad)) << bad;
}

TEST(FaqData, DeprecatedLanguageCodesReadTheirPreferredFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},        // the two-letter ones
      {"drw", "prs"}, {"tnf", "prs"}, {"kzj", "dtp"}, {"ncp", "kdz"}, {"yuu", "yug"},  // three-letter ones
      {"aju", "aju"}, {"jrb", "jrb"}, {"de", "de"}, {"pt", "pt"}, {"he", "he"},      // current codes stay
      {"IW", "en"}, {"", "en"}, {"pt_BR", "en"},                                     // not a language code
  };
  for (const auto& [code, file] : cases) EXPECT_EQ(faqAssetPath(code), "assets/faq/faq_" + file + ".json") << code;
}

TEST(FaqData, LanguageFileFallsBackToEnglishThenToNothing) {
  const std::string spanish = R"({"categories":[{"id":"es","title":"Empezar","icon":"mic","items":[{"id":"e","question":"P","answer":"R"}]}]})";
  const std::string english = R"({"categories":[{"id":"en","title":"Start","icon":"mic","items":[{"id":"e","question":"Q","answer":"A"}]}]})";
  // The category id shows which file was read. The "he" file holds the Spanish text on purpose, so
  // that reading it cannot be mistaken for the English fallback.
  std::map<std::string, std::string> files = {{"assets/faq/faq_es.json", spanish}, {"assets/faq/faq_en.json", english},
                                              {"assets/faq/faq_de.json", R"({"categories":[{"id":"c","title":"t","icon":"i","items":[{"id":"x","answer":"a"}]}]})"},
                                              {"assets/faq/faq_he.json", spanish}};
  // Captures files by reference, so the later erase is seen by the same reader.
  auto reader = [&](const std::string& p) -> std::optional<std::string> {
    auto it = files.find(p);
    return it == files.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_EQ(loadFaqFor("es", reader).categories[0].id, "es");
  EXPECT_EQ(loadFaqFor("fr", reader).categories[0].id, "en");  // missing
  EXPECT_EQ(loadFaqFor("de", reader).categories[0].id, "en");  // one item lacks its question
  EXPECT_EQ(loadFaqFor("iw", reader).categories[0].id, "es");  // the deprecated code reads "he"
  EXPECT_EQ(loadFaqFor("../x", reader).categories[0].id, "en");
  files.erase("assets/faq/faq_en.json");
  // With no English file left, the result is an empty FAQ and not an error.
  EXPECT_TRUE(loadFaqFor("fr", reader).categories.empty());
}

TEST(FaqData, PlatformFilterPopularListAndLookups) {
  // The comparison of platforms is case-sensitive: "caps" asks for "IOS" and is dropped, while
  // "mine" with "ios" stays. Articles without a platform always stay.
  auto data = filterFaqByPlatform(*parseFaqFile(kValid));
  ASSERT_EQ(data.categories.size(), 2u);  // "other" had only android articles
  std::vector<std::string> ids;
  for (const auto& i : data.categories[0].items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"phone_call_recording", "mine"}));
  auto popular = popularFaqItemsOf(data);
  // "mine" survives the filter but is not among the popular ids, and the repeated id is listed
  // once.
  ASSERT_EQ(popular.size(), 1u);
  EXPECT_EQ(popular[0].first.id, "dup");  // the last occurrence
  EXPECT_EQ(faqArticleOf(data, "phone_call_recording")->first.id, "getting_started");  // the first
  // Lookups run on the filtered data, so an article of another platform is as unknown as one that
  // never existed.
  EXPECT_FALSE(faqArticleOf(data, "droid"));
  EXPECT_EQ(faqCategoryOf(data, "dup")->title, "Dup");
  EXPECT_FALSE(faqCategoryOf(data, "other"));
  EXPECT_TRUE(popularFaqItemsOf(FaqData{}).empty());
}

}  // namespace
}  // namespace tess::app

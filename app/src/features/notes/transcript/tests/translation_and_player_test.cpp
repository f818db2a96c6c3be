// The player bar's size moves, the translate sheet's language list and likely languages.
#include <gtest/gtest.h>

#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/l10n/locale_tag.hpp"

namespace tess::app {
namespace {

TEST(PlayerSizeTest, FlingsMoveOneStepAndOnlyWhenFastEnough) {
  struct Case {
    PlayerSize from;
    double velocity;
    std::optional<PlayerSize> to;
  };
  using enum PlayerSize;
  const std::vector<Case> cases{
      {collapsed, 300, minimized}, {collapsed, -300, expanded}, {minimized, -201, collapsed},
      {expanded, 201, collapsed},  {expanded, -900, std::nullopt}, {minimized, 900, std::nullopt},
      {collapsed, 200, std::nullopt}, {collapsed, -200, std::nullopt}, {expanded, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(playerSizeName(c.from)) + " " + std::to_string(c.velocity));
    EXPECT_EQ(playerSizeAfterFling(c.from, c.velocity), c.to);
  }
}

TEST(TranslateSheetTest, CurrentFirstThenLikelyThenTheRestByName) {
  const auto all = translateSheetCodes("pt_BR", {"fr", "pt_BR", "auto", "xx"}, "");
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0], "pt_BR");
  EXPECT_EQ(all[1], "fr");
  EXPECT_EQ(all.size(), 83u) << "every language once, no \"auto\"";
  EXPECT_EQ(std::count(all.begin(), all.end(), "auto"), 0);
  // By full name in code unit order: "Bahasa Indonesia" under B, "Íslenska" after plain Latin.
  const auto at = [&](const char* code) { return std::find(all.begin(), all.end(), code) - all.begin(); };
  EXPECT_LT(at("id"), at("bg"));        // "Bahasa Indonesia" < "Български"
  EXPECT_GT(at("is"), at("vi"));        // "Íslenska" after "Tiếng Việt"
  // A code outside the table, or "auto", reads as English.
  EXPECT_EQ(translateSheetCodes("xx", {}, "").front(), "en");
  EXPECT_EQ(translateSheetCodes("auto", {}, "").front(), "en");
}

TEST(TranslateSheetTest, SearchIsTrimmedLowerCasedAndMatchesNamesOrCodes) {
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases{
      {"  GER ", {"de"}},
      {"port", {"pt", "pt_BR"}},
      {"ZH", {"zh", "zh_TW"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto found = translateSheetCodes("en", {}, c.query);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found);
  }
  // The current code takes part in the filter like any other.
  EXPECT_EQ(translateSheetCodes("de", {}, "span"), std::vector<std::string>{"es"});
}

TEST(TranslateSheetTest, LikelyLanguagesComeFromTheLocalesTheRegionAndRecentNotes) {
  EXPECT_EQ(likelyLanguageCodes("de", LocaleTag("en", "IN"), LocaleTag("fr"), {}),
            (std::vector<std::string>{"en", "fr", "hi"}));
  // The region's language is the current one: nothing more.
  EXPECT_EQ(likelyLanguageCodes("de", LocaleTag("de", "AT"), LocaleTag("de"), {}), std::vector<std::string>{});
  // Recent languages come last, each once, never "auto" or the current or a locale's language.
  EXPECT_EQ(likelyLanguageCodes("es", LocaleTag("en"), LocaleTag("en"), {"auto", "es", "en", "it", "it", "xx", "ja"}),
            (std::vector<std::string>{"en", "it", "ja"}));
  EXPECT_EQ(regionLanguage("br"), std::optional<std::string_view>("pt_BR"));
  EXPECT_EQ(regionLanguage("ZZ"), std::nullopt);
}

TEST(TranslateSheetTest, NamesComeFromTheTableOrAreTheCode) {
  EXPECT_EQ(languageDisplayName("de"), "Deutsch (German)");
  EXPECT_EQ(languageDisplayName("ha"), "Hausa");
  EXPECT_EQ(languageDisplayName("xx_YY"), "xx_YY");
}

}  // namespace
}  // namespace tess::app

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_data.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Serbian catalogue (Latin script only): one (1, 21, 101 ...), few (2-4, 22-24, 122 ...)
// and other (0, 5-20, 111-114 ...); messages that give only one and other show other for 2-4.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectLookup;
using translation_test::withCount;

class SerbianCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsSr l;
};

TEST(SerbianLookup, EverySerbianLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsSr>({LocaleTag("sr"), LocaleTag("sr", "RS"), LocaleTag("sr", "ME", "Latn")}, "sr",
                                   "Otkaži");
}

TEST_F(SerbianCatalogue, OneFewOtherByCount) {
  for (const std::int64_t n : {1, 21, 101}) {
    EXPECT_EQ(l.calendar_event_starts_in_hours(n), withCount("Počinje za # sat", n)) << n;
    EXPECT_EQ(l.statsSheet_notesCreated(n), withCount("Kreirana # beleška", n)) << n;
    EXPECT_EQ(l.folder_numberOfNotes(n), withCount("# beleška", n)) << n;
  }
  for (const std::int64_t n : {2, 3, 4, 22, 122}) {
    EXPECT_EQ(l.calendar_event_starts_in_hours(n), withCount("Počinje za # sata", n)) << n;
    EXPECT_EQ(l.statsSheet_notesCreated(n), withCount("Kreirane # beleške", n)) << n;
    // one and other only: the few counts show other
    EXPECT_EQ(l.folder_numberOfNotes(n), withCount("# beleški", n)) << n;
  }
  for (const std::int64_t n : {0, 5, 11, 12, 14, 25, 111, 112}) {
    EXPECT_EQ(l.calendar_event_starts_in_hours(n), withCount("Počinje za # sati", n)) << n;
    EXPECT_EQ(l.statsSheet_notesCreated(n), withCount("Kreirano # beležaka", n)) << n;
    EXPECT_EQ(l.folder_numberOfNotes(n), withCount("# beleški", n)) << n;
  }
}

TEST_F(SerbianCatalogue, FixedOneFormsAndPatterns) {
  expectAll({
      {l.share_scope_cardCount(1), "1 kartica"},
      {l.share_scope_cardCount(21), "21 kartice"},
      {l.share_scope_cardCount(3), "3 kartice"},
      {l.recentlyDeleted_relativeDaysAgo(1), "Obrisano pre 1 dan"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Obrisano pre 21 dana"},
      {l.note_wordCount(0), "0 reči"},
      {l.note_wordCount(1), "1 reč"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 beleški će biti trajno obrisana. Ovo se ne može poništiti."},
      {l.noteDetail_summaryChangeFromTo("Kratko", "Dugo"), "Promeni sa „Kratko“ na „Dugo“"},
      {l.chatVocabulary_added("Tessi"), "„Tessi” dodato"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1č 5m"},
      {l.diarization_mergeOnRenameMessage("Ana"),
       "Govornik pod imenom \"Ana\" već postoji. Preimenovanje će ih spojiti u jednog govornika."},
  });
}

// Every Serbian text is written in Latin letters, whichever screen it serves: a Cyrillic
// letter anywhere (U+0400 to U+04FF, lead bytes 0xD0 to 0xD3 in UTF-8) is a fault.
TEST(SerbianScript, NoTextOfTheCatalogueIsInCyrillic) {
  const l10n_detail::CatalogueTable* table = nullptr;
  for (std::size_t i = 0; i < l10n_detail::kCatalogueTableCount; ++i) {
    if (l10n_detail::kCatalogueTables[i].localeName == "sr") table = &l10n_detail::kCatalogueTables[i];
  }
  ASSERT_NE(table, nullptr);
  std::vector<std::string_view> cyrillic;
  for (std::size_t id = 0; id < l10n_detail::kKeyCount; ++id) {
    for (const unsigned char c : table->texts[id]) {
      if (c >= 0xD0 && c <= 0xD3) {
        cyrillic.push_back(l10n_detail::kKeyNames[id]);
        break;
      }
    }
  }
  EXPECT_TRUE(cyrillic.empty()) << "first: " << cyrillic.front() << " (" << cyrillic.size() << " texts)";
}

TEST_F(SerbianCatalogue, StatedLimitsAndTheGivenSupportAddress) {
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Možete dodati najviše 100 reči.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "Reči mogu imati najviše 50 karaktera.");
  const std::string text = l.support_emailClientUnavailable("help@x.example");
  EXPECT_NE(text.find("Kopirali smo help@x.example u"), std::string::npos) << text;
  EXPECT_EQ(l.destructive_confirmation_word_delete(), "OBRIŠI");
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

}  // namespace
}  // namespace tess::app

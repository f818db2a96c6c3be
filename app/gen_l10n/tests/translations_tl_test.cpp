#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Tagalog catalogue: the one forms state "1" and serve the count 1 only, although CLDR puts
// most counts (0, 2, 5, 11, 21, 101, ...) in "one"; the count-taking forms are "other".
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class TagalogCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsTl l;
};

TEST(TagalogLookup, TlIsSupportedAndFilIsNot) {
  expectLookup<AppLocalizationsTl>({LocaleTag("tl"), LocaleTag("tl", "PH")}, "tl", "Kanselahin");
  // "fil" is not a code of the lookup and maps to nothing: no catalogue for it.
  EXPECT_ANY_THROW(lookupAppLocalizations(LocaleTag("fil", "PH")));
}

TEST_F(TagalogCatalogue, OnlyTheCountOneTakesTheFixedForm) {
  EXPECT_EQ(l.search_resultsCount(1), "1 resulta");
  for (const std::int64_t n : {0, 2, 5, 11, 21, 22, 25, 101, 111}) {
    EXPECT_EQ(l.search_resultsCount(n), withCount("# mga resulta", n)) << n;
    EXPECT_EQ(l.share_scope_cardCount(n), withCount("# card", n)) << n;
  }
  EXPECT_EQ(l.savedRecordings_discardAllConfirmTitle(5), "Tanggalin ang 5 recording?");
  EXPECT_EQ(l.calendar_event_starts_in_hours(1), "Magsisimula sa 1 oras");
  EXPECT_EQ(l.calendar_event_starts_in_hours(3), "Magsisimula sa 3 oras");
}

TEST_F(TagalogCatalogue, PatternsAndStatedLimits) {
  expectAll({
      {l.note_wordCount(0), "0 salita"},
      {l.note_wordCount(1), "1 salita"},
      {l.share_quiz_subtitle(4), "Quiz · 4 tanong"},
      {l.recentlyDeleted_relativeDaysAgo(1), "Na-delete 1 araw na ang nakalipas"},
      {l.cancelSurveyCharactersToGo(9), "9 na karakter pa"},
      {l.customVocabulary_deleteMessage("Nguyen"), "Alisin ang \"Nguyen\" sa iyong bokabularyo?"},
      {l.folderDeleteDialog_title("Trabaho"), "Sigurado ka bang gusto mong tanggalin ang Trabaho folder?"},
  });
  expectFixedTexts(l, "Maaari kang magdagdag ng hanggang 100 na salita.",
                   "Ang mga salita ay maaaring hanggang 50 na karakter.",
                   "Walang naka-set up na email app sa device na ito.");
  // The maker is named in the footer (never an empty text).
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

// The calendar connection errors, the notification prompt and the phone-call tutorial address
// the user in the polite plural; everything else uses the familiar singular.
TEST_F(TagalogCatalogue, PolitePluralOnlyWhereItBelongs) {
  const std::regex polite(R"(\b(kayo|kayong|ninyo|ninyong|inyo|inyong|Inyong)\b)");
  for (const std::string& text :
       {l.calendarConnect_failedGeneric(), l.disconnect_calendar_dialog_subtitleNoEmail(),
        l.notifications_permissionDialogTitle(), l.notifications_permissionDialogMessage(),
        l.phone_call_tutorial_first_content_one(), l.phone_call_tutorial_second_title()}) {
    EXPECT_TRUE(std::regex_search(text, polite)) << text;
  }
  for (const std::string& text : {l.firstUx_useCase_coffee_cta(), l.firstUx_useCase_meeting_cta(), l.emptyNotes_welcome()}) {
    EXPECT_FALSE(std::regex_search(text, polite)) << text;
  }
  EXPECT_EQ(l.destructive_confirmation_word_delete(), "TANGGALIN");
}

}  // namespace
}  // namespace tess::app

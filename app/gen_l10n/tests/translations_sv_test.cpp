#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Swedish catalogue: one and other forms (only exactly 1 takes "one"; the word count
// also has a zero form), Swedish quotation marks, and texts inserted raw.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;

class SwedishCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsSv l;
};

TEST(SwedishLookup, EverySwedishSpeakingCountryGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsSv>({LocaleTag("sv"), LocaleTag("sv", "FI"), LocaleTag("sv", "AX")}, "sv", "Avbryt");
}

TEST_F(SwedishCatalogue, PluralFormsByCount) {
  expectAll({
      {l.folder_numberOfNotes(0), "0 anteckningar"},
      {l.folder_numberOfNotes(1), "1 anteckning"},
      {l.folder_numberOfNotes(2), "2 anteckningar"},
      {l.folder_numberOfNotes(5), "5 anteckningar"},
      {l.folder_numberOfNotes(21), "21 anteckningar"},
      {l.folder_numberOfNotes(22), "22 anteckningar"},
      {l.search_resultsCount(1), "1 resultat"},
      {l.search_resultsCount(11), "11 resultat"},
      {l.calendar_event_starts_in_hours(1), "Startar om 1 timme"},
      {l.calendar_event_starts_in_hours(5), "Startar om 5 timmar"},
      {l.upcoming_meeting_started_minutes_ago(1), "Startade för 1 minut sedan"},
      {l.upcoming_meeting_started_minutes_ago(0), "Startade för 0 minuter sedan"},
      {l.interruptedRecording_daysAgo(101), "101 dagar sedan"},
      {l.share_scope_questionCount(0), "0 frågor"},
      {l.share_scope_questionCount(1), "1 fråga"},
      {l.share_scope_questionCount(2), "2 frågor"},
      {l.share_scope_questionCount(21), "21 frågor"},
      {l.recentlyDeleted_relativeHoursAgo(1), "Raderad för 1 timme sedan"},
      {l.recentlyDeleted_relativeHoursAgo(0), "Raderad för 0 timmar sedan"},
      {l.note_wordCount(0), "0 ord"},
      {l.note_wordCount(1), "1 ord"},
      {l.note_wordCount(2), "2 ord"},
      {l.note_wordCount(1000), "1000 ord"},
      {l.meeting_bot_active_sessions_count(1), "1 Aktiv Session"},
      {l.meeting_bot_active_sessions_count(2), "2 Aktiva Sessioner"},
  });
  for (const std::int64_t n : {0, 1, 2, 5, 21}) {
    EXPECT_EQ(l.notesAttention_sheetTitle(n), l.notesAttention_bannerTitle(n)) << n;
  }
  EXPECT_EQ(l.notesAttention_sheetTitle(1), "1 anteckning behöver uppmärksamhet");
  EXPECT_EQ(l.notesAttention_sheetTitle(3), "3 anteckningar behöver uppmärksamhet");
}

TEST_F(SwedishCatalogue, FixedTextAroundTheChosenForm) {
  const std::string tail = " kommer att raderas permanent. Detta kan inte ångras.";
  expectAll({
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1 anteckning" + tail},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 anteckningar" + tail},
      {l.share_quiz_subtitle(1), "Quiz · 1 fråga"},
      {l.share_quiz_subtitle(7), "Quiz · 7 frågor"},
  });
}

TEST_F(SwedishCatalogue, PatternsAndNumbers) {
  expectAll({
      {l.podcast_episode_durationHoursMinutes(1, 5), "1t 5m"},
      {l.hoursShort(2), "2h"},
      {l.podcast_episode_durationMinutes(45), "45m"},
      {l.smartChat_progressCounter(3, 10), "3 av 10 anteckningar"},
      {l.podcast_episode_daysAgo(1), "1 dagar sedan"},
      {l.meeting_duration_hours_minutes(2, 5), "2 tim 5 min"},
      {l.savedRecordings_discardAllButton(1200), "Radera alla (1200)"},
      {l.general_error_videoFileTooLarge("300", "250"),
       "Videofilen är för stor (300MB). Välj en fil under 250MB."},
  });
}

TEST_F(SwedishCatalogue, QuotesAndRawArguments) {
  expectAll({
      {l.search_noResults_askAi(""), "Fråga dina anteckningar om ””"},
      {l.search_noResults_askAi("\"a\" **b** {c}"), "Fråga dina anteckningar om ”\"a\" **b** {c}”"},
      {l.chatVocabulary_add("Tessi"), "Lägg till ”Tessi”"},
      {l.crossNoteChat_activitySearchingForQuery("budget"), "Söker i dina anteckningar efter \"budget\"…"},
      {l.share_tutorial_step1("WhatsApp"), "Gå till **WhatsApp-appen** på din telefon."},
      {l.apple_watch_tutorial_step_2(), "Leta upp **Tessivane** bland apparna och tryck på **”Installera”**."},
  });
}

TEST_F(SwedishCatalogue, FixedTextsIgnoreTheirArgument) {
  expectFixedTexts(l, "Du kan lägga till upp till 100 ord.", "Ord kan vara upp till 50 tecken.",
                   "Ingen e-postapp är konfigurerad på den här enheten. Vi har kopierat ");
  EXPECT_EQ(l.settings_footer(), "Gjord med omsorg av DoziReri");
  EXPECT_EQ(l.summaryTips_title(), l.bestPractices_title());
}

}  // namespace
}  // namespace tess::app

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Turkish catalogue: one is exactly 1, every other count is other, and the noun stays
// singular after a numeral; some counted English messages are single patterns here.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectLookup;

class TurkishCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsTr l;
};

TEST(TurkishLookup, EveryTurkishLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsTr>({LocaleTag("tr"), LocaleTag("tr", "TR"), LocaleTag("tr", "CY")}, "tr", "İptal");
}

TEST_F(TurkishCatalogue, CountsAndSinglePatterns) {
  expectAll({
      {l.search_resultsCount(0), "0 sonuç"},
      {l.search_resultsCount(1), "1 sonuç"},
      {l.search_resultsCount(21), "21 sonuç"},
      {l.folder_numberOfNotes(0), "Not yok"},
      {l.folder_numberOfNotes(1), "1 not"},
      {l.folder_numberOfNotes(101), "101 not"},
      {l.note_wordCount(0), "0 kelime"},
      {l.note_wordCount(11), "11 kelime"},
      {l.note_wordCount(1000), "1000 kelime"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(21), "21 not kalıcı olarak silinecek. Bu işlem geri alınamaz."},
      {l.recentlyDeleted_relativeMinutesAgo(1), "1 dakika önce silindi"},
      {l.recentlyDeleted_relativeMinutesAgo(22), "22 dakika önce silindi"},
      {l.notesAttention_sheetTitle(3), "3 Not \u0130lgi Bekliyor"},
      {l.share_flashcards_subtitle(2), "Bilgi kartları · 2 kart"},
      {l.share_quiz_subtitle(1), "Test · 1 soru"},
      {l.calendar_event_starts_in_hours(1), "1 saat içinde başlıyor"},
      {l.calendar_event_starts_in_hours(3), "3 saat içinde başlıyor"},
      {l.upcoming_meeting_started_minutes_ago(25), "25 dakika önce başladı"},
      {l.meeting_bot_recording_timeout_description_with_hours(1),
       "Botunuz 1 saat sonra kaydı durdurdu — bu, planınız için maksimum süre. Notunuz hâlâ işleniyor."},
      {l.meeting_bot_recording_timeout_description_with_hours(3),
       "Botunuz 3 saat sonra kaydı durdurdu — bu, planınız için maksimum süre. Notunuz hâlâ işleniyor."},
  });
}

TEST_F(TurkishCatalogue, ArgumentOrderUnitsAndSuffixes) {
  expectAll({
      {l.smartChat_progressCounter(3, 12), "12 nottan 3 tanesi"},
      {l.podcast_episode_count(20, 57), "57 bölümden 20"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1s 5d"},
      {l.hoursShort(2), "2 sa"},
      {l.meeting_duration_hours_minutes(1, 5), "1 sa 5 dk"},
      {l.time_minutes(45), "45 dk"},
      {l.recording_lowBattery_critical(5), "Pil kritik (5%)! Kaydınızı şimdi kaydedin."},
      {l.general_error_videoFileTooLarge("250", "200"),
       "Video dosyası çok büyük (250MB). Lütfen 200MB'den küçük bir dosya seçin."},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "48 MB"),
       "Bunların 2 tanesi hâlâ nota dönüştürülebilir. Bu işlem 5 ses dosyasını (48 MB) bu cihazdan kalıcı olarak "
       "siler. Bu geri alınamaz."},
      {l.translationBanner_translatedTo("Deutsch"), "Deutsch diline çevrildi"},
      {l.chatVocabulary_added("Tessi"), "“Tessi” eklendi"},
      {l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()),
       "Onaylamak için S\u0130L yazın"},
  });
}

TEST_F(TurkishCatalogue, StatedLimitsAndTheGivenSupportAddress) {
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "En fazla 100 kelime ekleyebilirsiniz.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "Kelimeler en fazla 50 karakter olabilir.");
  const std::string text = l.support_emailClientUnavailable("help@x.example");
  EXPECT_NE(text.find("için help@x.example adresini"), std::string::npos) << text;
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

}  // namespace
}  // namespace tess::app

/*
 * Compares Hungarian texts with literal expected strings, from the choice of catalogue by locale
 * tag to counts, word order and inserted arguments. The fixture's catalogue object supplies the
 * texts for all tests but the lookup one. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Hungarian catalogue: one is exactly 1, every other count is other; the noun stays
// singular after a numeral, and some counted English messages are single patterns here.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectLookup;

class HungarianCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsHu l;
};

TEST(HungarianLookup, EveryHungarianLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsHu>({LocaleTag("hu"), LocaleTag("hu", "HU")}, "hu", "Mégse");
}

TEST_F(HungarianCatalogue, CountsAndSinglePatterns) {
  // Since the noun is the same after 1 and after 21, these cases prove the inserted number and the
  // wording, but not which plural form was picked. The 1000 also shows that no thousands separator
  // is added.
  expectAll({
      {l.search_resultsCount(0), "0 találat"},
      {l.search_resultsCount(1), "1 találat"},
      {l.search_resultsCount(21), "21 találat"},
      {l.search_resultsCount(101), "101 találat"},
      {l.interruptedRecording_minutesAgo(25), "25 perce"},
      {l.upcoming_meeting_started_minutes_ago(1), "1 perce kezdődött"},
      {l.upcoming_meeting_started_minutes_ago(25), "25 perce kezdődött"},
      {l.meeting_bot_recording_timeout_description_with_hours(2),
       "A bot 2 óra után leállította a felvételt — ez a csomagja maximuma. A jegyzete továbbra is feldolgozás alatt áll."},
      {l.note_wordCount(0), "0 szó"},
      {l.note_wordCount(1000), "1000 szó"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(0), "0 jegyzet véglegesen törlődik. Ez nem vonható vissza."},
      {l.recentlyDeleted_relativeMinutesAgo(45), "45 perce törölve"},
      {l.share_quiz_subtitle(3), "Kvíz · 3 kérdés"},
  });
}

TEST_F(HungarianCatalogue, NumbersFirstAndPatterns) {
  // Labels such as "3. lépés" are ordinals, so the number and its period come before the noun. The
  // deletion hint gets its word from the catalogue itself; a change to that word also changes the
  // hint expected here.
  expectAll({
      {l.apple_watch_tutorial_step_label(3), "3. lépés"},
      {l.share_quiz_questionNumber(4), "4. kérdés."},
      {l.recording_live_transcript_speaker_label(3), "3. beszélő"},
      {l.quiz_questionCount(3, 10), "Kérdés 3/10"},
      {l.flashcard_progress(3, 10), "Kártya 3 / 10"},
      {l.smartChat_progressCounter(3, 12), "3 / 12 jegyzet"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1ó 5p"},
      {l.general_error_videoFileTooLarge("250", "200"), "A videó fájl túl nagy (250MB). Válassz egy 200MB-nál kisebb fájlt."},
      {l.chatVocabulary_add("Tessi"), "„Tessi” hozzáadása"},
      {l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()),
       "Írja be: TÖRLÉS a megerősítéshez"},
  });
}

TEST_F(HungarianCatalogue, StatedLimitsAndTheGivenSupportAddress) {
  // The arguments 7 and 3 differ from the stated limits on purpose: the text must show 100 and 50
  // whatever is passed. A new limit therefore means a new text.
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Legfeljebb 100 szót adhatsz hozzá.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "A szavak legfeljebb 50 karakter hosszúak lehetnek.");
  // Here the argument does appear in the result. Only the words right around it are compared,
  // which leaves the rest of the message free to change.
  const std::string text = l.support_emailClientUnavailable("help@x.example");
  EXPECT_NE(text.find("A help@x.example címet"), std::string::npos) << text;
  // Only the presence of the name is checked, not the wording around it.
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

}  // namespace
}  // namespace tess::app

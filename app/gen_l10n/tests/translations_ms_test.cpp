/*
 * Checks the Malay catalogue in three ways: through locale lookup, against literal texts and count
 * templates, and against the Indonesian catalogue for keys the two have in common. The Malay
 * object comes from the fixture, and the Indonesian one is created only in the test that compares
 * them. A reworded shared key therefore has to change in both catalogues at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Malay catalogue: every count is CLDR "other"; forms for exactly 0 or 1 serve that count only.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class MalayCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsMs l;
};

TEST(MalayLookup, EveryMalayLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsMs>({LocaleTag("ms"), LocaleTag("ms", "MY"), LocaleTag("ms", "SG")}, "ms", "Batal");
}

TEST_F(MalayCatalogue, ExactlyOneElseTheCountInserted) {
  // The Malay noun doesn't change with the count, so the text for 1 reads just like the template
  // with 1 put in.
  EXPECT_EQ(l.search_resultsCount(1), "1 hasil");
  EXPECT_EQ(l.meeting_bot_active_sessions_count(1), "1 Sesi Aktif");
  // Leaves out 1, which is checked above, and keeps 0: these two messages have no special text for
  // zero, so 0 gives "0 hasil".
  for (const std::int64_t n : {0, 2, 3, 5, 11, 21, 22, 25, 101, 111}) {
    EXPECT_EQ(l.search_resultsCount(n), withCount("# hasil", n)) << n;
    EXPECT_EQ(l.meeting_bot_active_sessions_count(n), withCount("# Sesi Aktif", n)) << n;
  }
  EXPECT_EQ(l.calendar_event_starts_in_hours(1), "Bermula dalam 1 jam");
}

TEST_F(MalayCatalogue, ExamplesOfBothGroups) {
  // Numbers come out as plain digits: 1000 has no separator, and 5 minutes after 1 hour is "5m",
  // not "05m". Empty arguments leave their surroundings untouched, so the quote marks stay around
  // nothing and "Kini dalam " keeps its final space.
  expectAll({
      {l.note_wordCount(0), "0 perkataan"},
      {l.note_wordCount(1), "1 perkataan"},
      {l.note_wordCount(2), "2 perkataan"},
      {l.note_wordCount(1000), "1000 perkataan"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(0),
       "0 nota akan dipadam secara kekal. Tindakan ini tidak boleh dibatalkan."},
      {l.recentlyDeleted_relativeDaysAgo(2), "Dipadam 2 hari lalu"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1j 5m"},
      {l.general_error_videoFileTooLarge("600", "500"),
       "Fail video terlalu besar (600MB). Sila pilih fail di bawah 500MB."},
      {l.chatVocabulary_added(""), "“” ditambah"},
      {l.share_quiz_subtitle(1), "Kuiz · 1 soalan"},
      {l.time_seconds(45), "45 saat"},
      {l.folder_currentlyInFolder(""), "Kini dalam "},
  });
  expectFixedTexts(l, "Anda boleh menambah sehingga 100 perkataan.", "Perkataan boleh sehingga 50 aksara.",
                   "Tiada aplikasi e-mel disediakan pada peranti ini.");
  // Looks for the name alone, so the words around it may change without breaking this test; find
  // returns npos when the name is absent.
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

// The keys Malay shares with Indonesian read the same in both catalogues, word for word.
TEST_F(MalayCatalogue, SharedKeysReadAsInIndonesian) {
  // Being const, this object allows only const message methods, so the compared getters must stay
  // const.
  const AppLocalizationsId id;
  // The first ten pairs hold each catalogue to the same literal. The last seven compare the
  // catalogues with each other, so the same rewording in both passes there, while a change in just
  // one fails.
  expectAll({
      {l.chat_title(), "Tanya Nota Anda"},
      {id.chat_title(), "Tanya Nota Anda"},
      {l.selectLanguage(), "Pilih Bahasa Aplikasi"},
      {id.selectLanguage(), "Pilih Bahasa Aplikasi"},
      {l.search_filter_oldestToNewest(), "Terlama ke Terbaru"},
      {id.search_filter_oldestToNewest(), "Terlama ke Terbaru"},
      {l.settings_rate_ios(), "Nilai kami di App Store"},
      {id.settings_rate_ios(), "Nilai kami di App Store"},
      {l.translationBanner_translatedTo("Inggeris"), "Diterjemahkan ke Inggeris"},
      {id.translationBanner_translatedTo("Inggeris"), "Diterjemahkan ke Inggeris"},
      {l.search_filter_newestToOldest(), id.search_filter_newestToOldest()},
      {l.meeting_bot_dismiss_confirm_title(), id.meeting_bot_dismiss_confirm_title()},
      {l.note_language_subtitle_document(), id.note_language_subtitle_document()},
      {l.note_language_subtitle_recording(), id.note_language_subtitle_recording()},
      {l.podcast_search_hint(), id.podcast_search_hint()},
      {l.settings_whatsNew(), id.settings_whatsNew()},
      {l.transcriptSearch_placeholder(), id.transcriptSearch_placeholder()},
  });
}

}  // namespace
}  // namespace tess::app

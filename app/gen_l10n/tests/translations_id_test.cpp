/*
 * Compares Indonesian texts with literal expected strings and also checks the tone of a chosen set
 * of them. Locale lookup, counts, inserted arguments and fixed texts are compared directly. The
 * tone test instead searches each text of its set for one form of address and for the absence of
 * the other. All but the lookup test read from the fixture's catalogue object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Indonesian catalogue: every count is CLDR "other"; a form for exactly 1 (or 0) is used for
// that count only, and a few count messages are single patterns.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class IndonesianCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsId l;
};

TEST(IndonesianLookup, TheOldCodeInSelectsIndonesianToo) {
  // "in" is the former ISO 639 code for Indonesian, which older Java and Android systems still
  // report. Both codes must lead to the locale name "id".
  expectLookup<AppLocalizationsId>({LocaleTag("id"), LocaleTag("id", "ID"), LocaleTag("in"), LocaleTag("in", "ID")}, "id",
                                   "Batal");
}

TEST_F(IndonesianCatalogue, ExactlyOneElseTheCountInserted) {
  // Indonesian nouns don't change with number, so the text for 1 reads like the pattern used for
  // the other counts below.
  EXPECT_EQ(l.notesAttention_bannerTitle(1), "1 catatan perlu perhatian");
  for (const std::int64_t n : {0, 2, 5, 11, 21, 22, 25, 101, 111, 1000}) {
    EXPECT_EQ(l.notesAttention_bannerTitle(n), withCount("# catatan perlu perhatian", n)) << n;
    EXPECT_EQ(l.recentlyDeleted_relativeHoursAgo(n), withCount("Dihapus # jam yang lalu", n)) << n;
  }
  // other alone, and single patterns: 1 is inserted like any count
  EXPECT_EQ(l.meeting_bot_recording_timeout_description_with_hours(1),
            "Bot Anda berhenti merekam setelah 1 jam — durasi maksimum untuk paket Anda. Catatan Anda masih sedang diproses.");
  // The same message with 1 needs no form of its own: the number simply goes into the pattern.
  EXPECT_EQ(l.calendar_event_starts_in_hours(1), "Dimulai dalam 1 jam");
}

TEST_F(IndonesianCatalogue, ExamplesOfBothGroups) {
  // Empty arguments are neither trimmed nor replaced: the folder text keeps its trailing space and
  // the vocabulary text shows a bare pair of quotes. File sizes arrive as strings, and the pattern
  // adds the unit, so "250" becomes 250MB.
  expectAll({
      {l.folder_currentlyInFolder(""), "Saat ini di "},
      {l.note_wordCount(0), "0 kata"},
      {l.note_wordCount(1), "1 kata"},
      {l.note_wordCount(2), "2 kata"},
      {l.note_wordCount(1000), "1000 kata"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(0),
       "0 catatan akan dihapus secara permanen. Tindakan ini tidak dapat dibatalkan."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1),
       "1 catatan akan dihapus secara permanen. Tindakan ini tidak dapat dibatalkan."},
      {l.share_quiz_subtitle(1), "Kuis · 1 pertanyaan"},
      {l.share_quiz_subtitle(12), "Kuis · 12 pertanyaan"},
      {l.general_error_audioFileTooLarge("250", "200"),
       "File audio terlalu besar (250MB). Silakan pilih file di bawah 200MB."},
      {l.noteDetail_summaryAlreadyDefault("Sedang"), "Sedang sudah menjadi default Anda"},
      {l.chatVocabulary_add(""), "Tambahkan “”"},
      {l.podcast_episode_count(3, 10), "3 dari 10 episode"},
      {l.time_seconds(45), "45 dtk"},
      {l.customVocabulary_deleteMessage("Nguyen"), "Hapus \"Nguyen\" dari kosakata Anda?"},
      // four marked phrases where English has three
      {l.widget_tutorial_home_step_2(), "**Ketuk** **'Edit'** di sudut kiri atas, lalu **ketuk** **'Tambah Widget'**."},
  });
  expectFixedTexts(l, "Anda dapat menambahkan hingga 100 kata.", "Kata dapat memiliki hingga 50 karakter.",
                   "Tidak ada aplikasi email yang diatur di perangkat ini.");
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

// Onboarding, the meeting tutorial and a few prompts speak to the user as "kamu" (or -mu), the
// rest as "Anda"; a text never mixes the two.
TEST_F(IndonesianCatalogue, FamiliarTextsSayKamuAndNeverAnda) {
  // The first alternative finds the separate word, the second any word ending in mu, as with the
  // possessive in "catatanmu". The closing boundary keeps a word that merely begins with mu from
  // matching.
  const std::regex familiar(R"(\bkamu\b|mu\b)");
  // The braced list becomes one std::initializer_list, so an accessor added here must return the
  // same type as the others. The argument "x" contains neither form of address, so a match has to
  // come from the text itself.
  for (const std::string& text :
       {l.firstUx_useCase_meeting_cta(), l.firstUx_howPeopleUseTessivane(), l.stats_empty_title(),
        l.calendarConnect_failedAdminConsent(), l.chat_navigateConfirm_message(), l.search_noResults_askAi("x"),
        l.firstUx_whatToSummarize(), l.folder_introTitle(), l.summaryTemplateSegment_yours()}) {
    // The search is case-sensitive and finds the capitalized polite form even inside a longer
    // word.
    EXPECT_EQ(text.find("Anda"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, familiar)) << text;
  }
  EXPECT_EQ(l.firstUx_whatToSummarize(), "Apa yang ingin kamu ringkas?");
  // This question is worded in the user's own voice, with the prefix ku- for "I". It contains
  // neither form of address and would fail the search above, so it is compared whole.
  EXPECT_EQ(l.secondNote_screen4_chatQuestion(), "Apa yang sudah kuputuskan soal apartemen?");
}

}  // namespace
}  // namespace tess::app

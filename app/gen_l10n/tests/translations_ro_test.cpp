/*
 * Tests the Romanian catalogue, where the wording can change again at 20 because "de" comes
 * between number and noun. A table couples message methods with their three expected texts, and
 * shared loops try counts on both sides of the borders. Literal pairs then cover the word count,
 * number patterns, quotes and raw arguments, and a last test covers texts that ignore what they
 * are given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Romanian catalogue: one (exactly 1), few (0, 2-19, 101-119 ...) and other (20-100,
// 120 ...). Messages without a few form show their other form for every count but 1.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class RomanianCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsRo l;
};

TEST(RomanianLookup, RomanianAndTheDeprecatedMoldavianCodeGetTheOneCatalogue) {
  // The tag "mo" is expected to report the name "ro", so the name comes from the catalogue served,
  // not from the tag asked for.
  expectLookup<AppLocalizationsRo>({LocaleTag("ro"), LocaleTag("ro", "MD"), LocaleTag("mo")}, "ro", "Anulează");
}

TEST_F(RomanianCatalogue, FormsByCount) {
  struct Message {
    const char* key;
    // Wraps each row's lambda in one common type so that the rows fit in a vector. The lambdas use
    // the fixture's l through this, so they are valid only while the test runs.
    std::function<std::string(std::int64_t)> text;
    std::string one, few, other;  // few == other for messages without a few form
  };
  // The first three rows differ between few and other by the word "de". The last three repeat one
  // template in both places, so that the loops below need no special case for messages without a
  // few form.
  const std::vector<Message> messages = {
      {"search_resultsCount", [&](std::int64_t n) { return l.search_resultsCount(n); },
       "1 rezultat", "# rezultate", "# de rezultate"},
      {"calendar_event_starts_in_hours", [&](std::int64_t n) { return l.calendar_event_starts_in_hours(n); },
       "Începe în 1 oră", "Începe în # ore", "Începe în # de ore"},
      {"upcoming_meeting_started_minutes_ago",
       [&](std::int64_t n) { return l.upcoming_meeting_started_minutes_ago(n); },
       "A început acum 1 minut", "A început acum # minute", "A început acum # de minute"},
      {"folder_numberOfNotes", [&](std::int64_t n) { return l.folder_numberOfNotes(n); },
       "1 notă", "# note", "# note"},
      {"recentlyDeleted_relativeMinutesAgo",
       [&](std::int64_t n) { return l.recentlyDeleted_relativeMinutesAgo(n); },
       "Ștearsă acum 1 minut", "Ștearsă acum # minute", "Ștearsă acum # minute"},
      {"share_quiz_subtitle", [&](std::int64_t n) { return l.share_quiz_subtitle(n); },
       "Test · 1 întrebare", "Test · # întrebări", "Test · # întrebări"},
  };
  for (const auto& m : messages) {
    EXPECT_EQ(m.text(1), m.one) << m.key;
    // The last two digits decide: 101, 111 and 119 end in 01, 11 and 19 and belong with 2 to 19.
    // So search_resultsCount(119) is "119 rezultate".
    for (const std::int64_t n : {0, 2, 5, 11, 19, 101, 111, 119}) {
      EXPECT_EQ(m.text(n), withCount(m.few, n)) << m.key << " " << n;
    }
    // Begins right at the border: 19 gives "19 rezultate", 20 gives "20 de rezultate". 100 is here
    // although its last two digits are 00, because only 0 itself counts as few.
    for (const std::int64_t n : {20, 21, 22, 25, 100, 120}) {
      EXPECT_EQ(m.text(n), withCount(m.other, n)) << m.key << " " << n;
    }
  }
  // 119 and 120 lie on either side of a border, yet both read "cuvinte" without "de" in this
  // message.
  expectAll({
      {l.note_wordCount(0), "0 cuvinte"},
      {l.note_wordCount(1), "1 cuvânt"},
      {l.note_wordCount(119), "119 cuvinte"},
      {l.note_wordCount(120), "120 cuvinte"},
  });
}

TEST_F(RomanianCatalogue, PatternsAndFixedText) {
  // These wordings don't follow the "de" rule of the table: 21 days is "acum 21 zile".
  // meeting_duration_hours keeps a single word for 1 and 10. In the trash message only the noun
  // varies, while the sentence after it is the same for 1 and 4.
  expectAll({
      {l.recentlyDeleted_emptyTrashConfirmMessage(1),
       "1 notiță va fi ștearsă definitiv. Această acțiune nu poate fi anulată."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(4),
       "4 notițe va fi ștearsă definitiv. Această acțiune nu poate fi anulată."},
      {l.share_flashcards_subtitle(1), "Carduri · 1 card"},
      {l.share_flashcards_subtitle(12), "Carduri · 12 carduri"},
      {l.podcast_episode_daysAgo(5), "acum 5 zile"},
      {l.podcast_episode_daysAgo(21), "acum 21 zile"},
      {l.time_seconds(45), "45 sec"},
      {l.time_minutes(90), "90 min"},
      {l.meeting_duration_hours(1), "1 oră"},
      {l.meeting_duration_hours(10), "10 oră"},
      {l.smartChat_progressCounter(3, 40), "3 din 40 notițe"},
      {l.podcast_episode_count(10, 25), "10 din 25 episoade"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1h 5m"},
      {l.youtube_durationExceedsProLimit(95, 90),
       "Durata videoclipului (95 minute) depășește limita maximă de 90 minute"},
      {l.general_error_videoFileTooLarge("600", "500"),
       "Fișierul video este prea mare (600MB). Selectați un fișier sub 500MB."},
  });
}

TEST_F(RomanianCatalogue, QuotesAndRawArguments) {
  // The spaces around a and the quote inside a"b stay as passed, even where they touch the
  // message's own quote marks.
  expectAll({
      {l.chatVocabulary_add("Cluj"), "Adaugă „Cluj”"},
      {l.chatVocabulary_added("Cluj"), "„Cluj” adăugat"},
      {l.search_noResults_askAi(" a "), "Întreabă-ți notițele despre „ a ”"},
      {l.vocabTeachToast_message("a\"b"), "Scriem mereu \"a\"b\" așa?"},
      {l.noteOptions_translatingInto("franceză"), "Se traduce în franceză..."},
  });
}

TEST_F(RomanianCatalogue, FixedTextsIgnoreTheirArgument) {
  // The first two texts name 100 and 50 themselves; the third is cut off after "Am copiat ", so it
  // gives only how that message begins.
  expectFixedTexts(l, "Poți adăuga până la 100 cuvinte.", "Cuvintele pot avea până la 50 caractere.",
                   "Nicio aplicație de email nu este configurată pe acest dispozitiv. Am copiat ");
  EXPECT_EQ(l.settings_footer(), "Realizat cu grijă de DoziReri");
}

}  // namespace
}  // namespace tess::app

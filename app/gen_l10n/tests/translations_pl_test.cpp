/*
 * Tests the Polish catalogue with a table for the messages that have three count forms and with
 * literal pairs for the rest. Each table row couples a message method with its expected forms, and
 * the same loops run over all rows, so a new message of that kind needs only a new row. Literal
 * pairs cover messages with a zero form or just two forms, as well as number patterns, quotes and
 * ignored arguments.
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

// Polish catalogue: one (exactly 1), few (2-4, 22-24, 102-104 ...) and many (0, 5-21,
// 25-31, 112 ...) forms; the other form is never reached by a whole number. Some
// second-range messages give only one and other.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class PolishCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsPl l;
};

TEST(PolishLookup, EveryPolishLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsPl>({LocaleTag("pl"), LocaleTag("pl", "PL")}, "pl", "Anuluj");
}

// 1 takes the one form; 2, 3, 22, 23, 102 the few form; 0, 5, 11, 12, 14, 21, 25, 101,
// 111, 112 the many form.
TEST_F(PolishCatalogue, OneFewAndManyByCount) {
  struct Message {
    // Only a label for failure output; without it a failed check in the loops wouldn't tell which
    // row it belongs to.
    const char* key;
    // std::function lets lambdas of different types sit in one vector. They reach l through the
    // captured this pointer, so the table must not outlive the running test; as a local variable
    // it doesn't.
    std::function<std::string(std::int64_t)> text;
    // The one text is compared as it stands, with its 1 written in. few and many are templates
    // with # for the count.
    std::string one, few, many;
  };
  // For interruptedRecording_daysAgo the few and many texts are the same, "# dni temu", so that
  // row reads alike for 2 and for 5.
  const std::vector<Message> messages = {
      {"folder_numberOfNotes", [&](std::int64_t n) { return l.folder_numberOfNotes(n); },
       "1 notatka", "# notatki", "# notatek"},
      {"calendar_event_starts_in_hours", [&](std::int64_t n) { return l.calendar_event_starts_in_hours(n); },
       "Zaczyna się za 1 godzinę", "Zaczyna się za # godziny", "Zaczyna się za # godzin"},
      {"upcoming_meeting_started_minutes_ago",
       [&](std::int64_t n) { return l.upcoming_meeting_started_minutes_ago(n); },
       "Rozpoczęto 1 minutę temu", "Rozpoczęto # minuty temu", "Rozpoczęto # minut temu"},
      {"interruptedRecording_daysAgo", [&](std::int64_t n) { return l.interruptedRecording_daysAgo(n); },
       "1 dzień temu", "# dni temu", "# dni temu"},
      {"search_resultsCount", [&](std::int64_t n) { return l.search_resultsCount(n); },
       "1 wynik", "# wyniki", "# wyników"},
      {"shareOthers_tilePendingRequests", [&](std::int64_t n) { return l.shareOthers_tilePendingRequests(n); },
       "1 osoba prosi o dostęp", "# osoby proszą o dostęp", "# osób prosi o dostęp"},
      {"notesAttention_sheetTitle", [&](std::int64_t n) { return l.notesAttention_sheetTitle(n); },
       "1 notatka wymaga uwagi", "# notatki wymagają uwagi", "# notatek wymaga uwagi"},
      {"share_scope_questionCount", [&](std::int64_t n) { return l.share_scope_questionCount(n); },
       "1 pytanie", "# pytania", "# pytań"},
      {"meeting_bot_active_sessions_count", [&](std::int64_t n) { return l.meeting_bot_active_sessions_count(n); },
       "1 aktywna sesja", "# aktywne sesje", "# aktywnych sesji"},
  };
  for (const auto& m : messages) {
    EXPECT_EQ(m.text(1), m.one) << m.key;
    // The last digit decides here: 22 and 102 end in 2 and take the few form, so
    // folder_numberOfNotes(102) is "102 notatki".
    for (const std::int64_t n : {2, 3, 22, 23, 102}) EXPECT_EQ(m.text(n), withCount(m.few, n)) << m.key << " " << n;
    // 12, 14 and 112 end in 2 or 4, but the teens go to many, so 112 gives "112 notatek" where 102
    // gave "102 notatki". 21 and 101 end in 1 and are many as well, since the one form is for 1
    // alone.
    for (const std::int64_t n : {0, 5, 11, 12, 14, 21, 25, 101, 111, 112}) {
      EXPECT_EQ(m.text(n), withCount(m.many, n)) << m.key << " " << n;
    }
  }
  for (const std::int64_t n : {0, 1, 2, 5, 21, 22}) {
    // The banner title has no table row of its own; this comparison carries the checked sheet
    // wording over to it.
    EXPECT_EQ(l.notesAttention_sheetTitle(n), l.notesAttention_bannerTitle(n)) << n;
  }
}

TEST_F(PolishCatalogue, ZeroFormAndOneOtherMessages) {
  // The same count can read differently by message: 22 takes a few form in share_quiz_subtitle
  // ("22 pytania") but the other form in recentlyDeleted_relativeHoursAgo ("22 godzin").
  expectAll({
      {l.note_wordCount(0), "0 słów"},
      {l.note_wordCount(1), "1 słowo"},
      {l.note_wordCount(4), "4 słowa"},
      {l.note_wordCount(112), "112 słów"},
      // one and other only: every count but 1 shows the other form.
      {l.recentlyDeleted_relativeHoursAgo(0), "Usunięto 0 godzin temu"},
      {l.recentlyDeleted_relativeHoursAgo(1), "Usunięto 1 godzinę temu"},
      {l.recentlyDeleted_relativeHoursAgo(2), "Usunięto 2 godzin temu"},
      {l.recentlyDeleted_relativeHoursAgo(22), "Usunięto 22 godzin temu"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1 notatka zostanie trwale usunięta. Tego nie można cofnąć."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 notatek zostanie trwale usunięta. Tego nie można cofnąć."},
      {l.share_quiz_subtitle(1), "Quiz · 1 pytanie"},
      {l.share_quiz_subtitle(22), "Quiz · 22 pytania"},
      {l.share_flashcards_subtitle(5), "Fiszki · 5 fiszek"},
  });
}

TEST_F(PolishCatalogue, PatternsAndNumbers) {
  // The hour mark belongs to the message: "1g 5m" for an episode, but "3h" from hoursShort. Where
  // there are two numbers they appear in argument order, so (95, 60) prints the film's 95 minutes
  // before the limit of 60.
  expectAll({
      {l.podcast_episode_durationHoursMinutes(1, 5), "1g 5m"},
      {l.podcast_episode_durationMinutes(45), "45m"},
      {l.hoursShort(3), "3h"},
      {l.podcast_episode_count(3, 12), "3 z 12 odcinków"},
      {l.smartChat_progressCounter(4, 20), "4 z 20 notatek"},
      {l.youtube_durationExceedsProLimit(95, 60),
       "Czas trwania filmu (95 minut) przekracza maksymalny limit 60 minut"},
      {l.attendeesSheet_shareThrottled(30), "Poczekaj 30s przed ponownym udostępnieniem."},
      {l.savedRecordings_discardAllButton(1000), "Usuń wszystkie (1000)"},
  });
}

TEST_F(PolishCatalogue, QuotesAndRawArguments) {
  // Quote marks in an argument are neither escaped nor swapped for others. „x” inside the
  // message's own „…” gives doubled marks at the start, and a"b keeps its plain quote between the
  // two plain quotes of the message.
  expectAll({
      {l.search_noResults_askAi("„x” {y}"), "Zapytaj swoje notatki o „„x” {y}”"},
      {l.chatVocabulary_add("Tessi"), "Dodaj „Tessi”"},
      {l.chatVocabulary_added("Tessi"), "Dodano „Tessi”"},
      {l.remoteException_folderAlreadyExists("a\"b"),
       "Folder o nazwie \"a\"b\" już istnieje. Wybierz inną nazwę."},
  });
}

TEST_F(PolishCatalogue, FixedTextsIgnoreTheirArgument) {
  expectFixedTexts(l, "Możesz dodać maksymalnie 100 słów.", "Słowa mogą mieć maksymalnie 50 znaków.",
                   "Na tym urządzeniu nie skonfigurowano aplikacji e-mail. Skopiowaliśmy adres ");
  EXPECT_EQ(l.settings_footer(), "Stworzone z troską przez DoziReri");
}

}  // namespace
}  // namespace tess::app

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Ukrainian catalogue: one (1, 21, 31, 101 ...), few (2-4, 22-24 ...) and many (0, 5-20,
// 25-30, 111 ...); every form inserts the count, so 21 and 101 keep the one form.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectLookup;
using translation_test::withCount;

class UkrainianCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsUk l;
};

TEST(UkrainianLookup, EveryUkrainianLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsUk>({LocaleTag("uk"), LocaleTag("uk", "UA")}, "uk", "Скасувати");
}

TEST_F(UkrainianCatalogue, OneFewManyByCount) {
  struct Message {
    const char* key;
    std::function<std::string(std::int64_t)> text;
    std::string one, few, many;
  };
  const std::vector<Message> messages = {
      {"calendar_event_starts_in_minutes", [&](std::int64_t n) { return l.calendar_event_starts_in_minutes(n); },
       "Починається через # хвилину", "Починається через # хвилини", "Починається через # хвилин"},
      {"notesAttention_interruptedSection",
       [&](std::int64_t n) { return l.notesAttention_interruptedSection(n); }, "# перерваний запис",
       "# перервані записи", "# перерваних записів"},
      {"upcoming_meeting_started_minutes_ago",
       [&](std::int64_t n) { return l.upcoming_meeting_started_minutes_ago(n); }, "Розпочалась # хвилину тому",
       "Розпочалась # хвилини тому", "Розпочалась # хвилин тому"},
      {"recentlyDeleted_relativeDaysAgo", [&](std::int64_t n) { return l.recentlyDeleted_relativeDaysAgo(n); },
       "Видалено # день тому", "Видалено # дні тому", "Видалено # днів тому"},
      {"share_scope_cardCount", [&](std::int64_t n) { return l.share_scope_cardCount(n); }, "# картка",
       "# картки", "# карток"},
      {"notesAttention_orphanedSection", [&](std::int64_t n) { return l.notesAttention_orphanedSection(n); },
       "Знайдено # запис для відновлення", "Знайдено # записи для відновлення",
       "Знайдено # записів для відновлення"},
  };
  for (const auto& m : messages) {
    for (const std::int64_t n : {1, 21, 31, 101}) EXPECT_EQ(m.text(n), withCount(m.one, n)) << m.key << " " << n;
    for (const std::int64_t n : {2, 3, 22, 104}) EXPECT_EQ(m.text(n), withCount(m.few, n)) << m.key << " " << n;
    for (const std::int64_t n : {0, 5, 11, 12, 14, 25, 111}) {
      EXPECT_EQ(m.text(n), withCount(m.many, n)) << m.key << " " << n;
    }
  }
}

TEST_F(UkrainianCatalogue, ZeroFormsFixedPiecesAndPatterns) {
  expectAll({
      {l.note_wordCount(0), "0 слів"},
      {l.note_wordCount(1), "1 слово"},
      {l.note_wordCount(5), "5 слів"},
      {l.note_wordCount(22), "22 слова"},
      {l.recentlyDeleted_emptyTrashSuccess(0), "0 нотаток остаточно видалено"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3),
       "3 нотатки буде остаточно видалено. Цю дію не можна скасувати."},
      {l.share_flashcards_subtitle(21), "Flashcards · 21 картка"},
      {l.share_quiz_subtitle(5), "Quiz · 5 питань"},
      {l.meeting_bot_recording_timeout_description_with_hours(1),
       "Бот зупинив запис після 1 години — максимум для вашого плану. Ваша нотатка все ще обробляється."},
      {l.meeting_bot_recording_timeout_description_with_hours(3),
       "Бот зупинив запис після 3 годин — максимум для вашого плану. Ваша нотатка все ще обробляється."},
      {l.flashcard_progress(3, 10), "Картка 3 з 10"},
      {l.quiz_questionCount(4, 12), "Питання 4/12"},
      {l.hoursShort(2), "2год"},
      {l.time_seconds(40), "40 с"},
      {l.general_error_audioFileTooLarge("30", "25"), "Аудіофайл завеликий (30 МБ). Виберіть файл менше 25 МБ."},
      {l.diarization_mergeOnRenameMessage("Олена"),
       "Мовець з ім'ям \"Олена\" уже існує. Перейменування об'єднає їх в одного мовця."},
      {l.chatVocabulary_add("«a»"), "Додати ««a»»"},
  });
}

TEST_F(UkrainianCatalogue, StatedLimitsAndTheGivenSupportAddress) {
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Ви можете додати до 100 слів.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "Слова можуть містити до 50 символів.");
  const std::string text = l.support_emailClientUnavailable("help@x.example");
  EXPECT_NE(text.find("скопіювали help@x.example до вашого"), std::string::npos) << text;
  EXPECT_EQ(l.destructive_confirmation_word_delete(), "ВИДАЛИТИ");
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

}  // namespace
}  // namespace tess::app

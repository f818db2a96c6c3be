#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Russian catalogue: one (1, 21, 31, 101 ...), few (2-4, 22-24 ...) and many (0, 5-20,
// 25-30, 111 ...); the other form is reached by no whole number. Forms that state "1"
// themselves serve exactly 1, so 21 and 101 fall to other there.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectLookup;
using translation_test::withCount;

class RussianCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsRu l;
};

TEST(RussianLookup, EveryRussianLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsRu>({LocaleTag("ru"), LocaleTag("ru", "RU"), LocaleTag("ru", "UA")}, "ru", "Отмена");
}

// Counted messages whose one form inserts the count: 1, 21, 101 one; 2, 3, 22 few;
// 0, 5, 11, 12, 25, 111 many.
TEST_F(RussianCatalogue, OneFewManyByCount) {
  struct Message {
    const char* key;
    std::function<std::string(std::int64_t)> text;
    std::string one, few, many;
  };
  const std::vector<Message> messages = {
      {"interruptedRecording_minutesAgo", [&](std::int64_t n) { return l.interruptedRecording_minutesAgo(n); },
       "# минуту назад", "# минуты назад", "# минут назад"},
      {"calendar_event_starts_in_hours", [&](std::int64_t n) { return l.calendar_event_starts_in_hours(n); },
       "Начнётся через # час", "Начнётся через # часа", "Начнётся через # часов"},
      {"upcoming_meeting_started_minutes_ago",
       [&](std::int64_t n) { return l.upcoming_meeting_started_minutes_ago(n); },
       "Началось # минуту назад", "Началось # минуты назад", "Началось # минут назад"},
      {"shareOthers_tilePendingRequests", [&](std::int64_t n) { return l.shareOthers_tilePendingRequests(n); },
       "# человек запрашивает доступ", "# человека запрашивают доступ", "# человек запрашивают доступ"},
      {"statsSheet_notesCreated", [&](std::int64_t n) { return l.statsSheet_notesCreated(n); },
       "Создана # заметка", "Создано # заметки", "Создано # заметок"},
      {"notesAttention_bannerTitleRecordings",
       [&](std::int64_t n) { return l.notesAttention_bannerTitleRecordings(n); },
       "# запись требует внимания", "# записи требуют внимания", "# записей требуют внимания"},
      {"search_resultsCount", [&](std::int64_t n) { return l.search_resultsCount(n); },
       "# результат", "# результата", "# результатов"},
  };
  for (const auto& m : messages) {
    for (const std::int64_t n : {1, 21, 101}) EXPECT_EQ(m.text(n), withCount(m.one, n)) << m.key << " " << n;
    for (const std::int64_t n : {2, 3, 22}) EXPECT_EQ(m.text(n), withCount(m.few, n)) << m.key << " " << n;
    for (const std::int64_t n : {0, 5, 11, 12, 25, 111}) {
      EXPECT_EQ(m.text(n), withCount(m.many, n)) << m.key << " " << n;
    }
  }
}

TEST_F(RussianCatalogue, ZeroFormAndFixedOneForms) {
  expectAll({
      {l.folder_numberOfNotes(0), "Нет заметок"},
      {l.folder_numberOfNotes(21), "21 заметка"},
      {l.folder_numberOfNotes(111), "111 заметок"},
      // "1 карточка" states its number: 21 and 101 take the other form.
      {l.share_scope_cardCount(1), "1 карточка"},
      {l.share_scope_cardCount(24), "24 карточки"},
      {l.share_scope_cardCount(14), "14 карточек"},
      {l.share_scope_cardCount(21), "21 карточки"},
      {l.share_scope_cardCount(101), "101 карточки"},
      {l.share_quiz_subtitle(1), "Тест · 1 вопрос"},
      {l.share_quiz_subtitle(5), "Тест · 5 вопросов"},
      {l.notesAttention_orphanedSection(1), "Найдена 1 восстанавливаемая запись"},
      {l.notesAttention_orphanedSection(3), "Найдены 3 восстанавливаемые записи"},
      {l.notesAttention_orphanedSection(21), "Найдены 21 восстанавливаемые записи"},
      // one and other only: every count but 1 shows other.
      {l.recentlyDeleted_relativeMinutesAgo(1), "Удалено 1 минуту назад"},
      {l.recentlyDeleted_relativeMinutesAgo(2), "Удалено 2 минут назад"},
      {l.recentlyDeleted_relativeMinutesAgo(21), "Удалено 21 минут назад"},
      {l.meeting_bot_active_sessions_count(21), "21 активных сессий"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(7),
       "7 заметок будет удалена навсегда. Это действие нельзя отменить."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1),
       "1 заметка будет удалена навсегда. Это действие нельзя отменить."},
      // a single pattern for every count
      {l.note_wordCount(1), "1 слов"},
      {l.note_wordCount(0), "0 слов"},
      {l.recording_timeWarning(5), "Запись автоматически завершится через 5 минут"},
      {l.meeting_bot_recording_timeout_description_with_hours(5),
       "Ваш бот прекратил запись через 5 часов — это максимум для вашего тарифа. Заметка всё ещё обрабатывается."},
  });
}

TEST_F(RussianCatalogue, PatternsNumbersAndRawArguments) {
  expectAll({
      {l.flashcard_progress(3, 10), "Карточка 3 из 10"},
      {l.quiz_questionCount(4, 12), "Вопрос 4/12"},
      {l.meeting_duration_hours_minutes(1, 5), "1 ч 5 мин"},
      {l.hoursShort(2) + l.minutesShort(30), "2ч30мин"},
      {l.savedRecordings_discardAllButton(1000), "Удалить все (1000)"},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "48 МБ"),
       "2 из них ещё можно превратить в заметки. Это навсегда удалит 5 аудиофайлов (48 МБ) с этого устройства. "
       "Отменить это действие будет невозможно."},
      {l.diarization_mergeOnRenameMessage("Анна"),
       "Говорящий с именем \"Анна\" уже существует. Переименование объединит их в одного говорящего."},
      {l.search_noResults_askAi("«x» **y**"), "Спросите свои заметки о ««x» **y**»"},
      {l.chatVocabulary_added("Tessi"), "«Tessi» добавлено"},
      {l.youtube_durationExceedsProLimit(95, 60), "Длительность видео (95 мин.) превышает максимальный лимит в 60 мин."},
      {l.general_error_audioFileTooLarge("30", "25"), "Аудиофайл слишком большой (30МБ). Выберите файл меньше 25МБ."},
  });
}

TEST_F(RussianCatalogue, StatedLimitsAndTheGivenSupportAddress) {
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Вы можете добавить до 100 слов.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "Слова могут содержать до 50 символов.");
  // Unlike most catalogues, this text inserts the address it is given.
  EXPECT_EQ(l.support_emailClientUnavailable("help@x.example"),
            "На этом устройстве не настроено ни одно почтовое приложение. Мы скопировали help@x.example в буфер "
            "обмена, чтобы вы могли с нами связаться.");
  EXPECT_EQ(l.destructive_confirmation_word_delete(), "УДАЛИТЬ");
  EXPECT_EQ(l.noteDetail_showTimestamps(), "Показать временны\u0301е метки");
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

}  // namespace
}  // namespace tess::app

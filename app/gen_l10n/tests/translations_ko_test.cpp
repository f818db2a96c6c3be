/*
 * Pins the wording of the Korean catalogue by exact string comparison. The lookup test starts from
 * locale tags, while the fixture tests call message methods on a catalogue object they hold
 * directly, so a lookup failure and a wording failure show up apart. Texts for special counts are
 * written out in full, and the loops build theirs from a template in which # stands for the count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Korean catalogue. Korean has the single plural category other: a zero or one form serves
// exactly 0 or 1, every other count shows other. Particles after arguments are written in both
// forms ("(으)로", "을(를)"); nothing is chosen from an argument's value.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class KoreanCatalogue : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each TEST_F, so no test sees a catalogue another one has
  // used.
  AppLocalizationsKo l;
};

TEST(KoreanLookup, EveryKoreanLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsKo>({LocaleTag("ko"), LocaleTag("ko", "KR"), LocaleTag("ko", "KP", "Kore")}, "ko",
                                   "취소");
}

TEST_F(KoreanCatalogue, ExactZeroAndOneFormsElseOther) {
  expectAll({
      {l.folder_numberOfNotes(0), "노트 없음"},
      {l.folder_numberOfNotes(1), "1개의 노트"},
      {l.notesAttention_pendingSection(0), "0개의 대기 중인 노트"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1개의 노트가 영구적으로 삭제됩니다. 이 작업은 되돌릴 수 없습니다."},
      {l.share_quiz_subtitle(1), "퀴즈 · 문제 1개"},
      {l.share_flashcards_subtitle(1), "플래시카드 · 카드 1개"},
  });
  // Starts at 2 because 0 and 1 may have forms of their own. 21 and 101 end in 1 but must not pick
  // the one form: folder_numberOfNotes(21) is "21개의 노트".
  for (const std::int64_t n : {2, 3, 5, 11, 21, 22, 25, 100, 101, 111}) {
    EXPECT_EQ(l.folder_numberOfNotes(n), withCount("#개의 노트", n)) << n;
    EXPECT_EQ(l.recentlyDeleted_emptyTrashConfirmMessage(n),
              withCount("#개의 노트가 영구적으로 삭제됩니다. 이 작업은 되돌릴 수 없습니다.", n))
        << n;
    EXPECT_EQ(l.share_quiz_subtitle(n), withCount("퀴즈 · 문제 #개", n)) << n;
    EXPECT_EQ(l.savedRecordings_discardAllConfirmTitle(n), withCount("녹음 #개를 버릴까요?", n)) << n;
  }
  // plain templates in Korean, for every count
  for (const std::int64_t n : {0, 1, 2, 21}) {
    EXPECT_EQ(l.calendar_event_starts_in_hours(n), withCount("#시간 후 시작", n)) << n;
    EXPECT_EQ(l.note_wordCount(n), withCount("#자", n)) << n;
  }
}

TEST_F(KoreanCatalogue, TemplatesKeepTheirPiecesAndArgumentOrder) {
  // Both progress texts turn the argument order round: (3, 10) prints the total 10 first, then 3.
  // An empty language name leaves the particle at the start, with no substitute word.
  expectAll({
      {l.smartChat_progressCounter(3, 10), "10개 중 3개 노트"},
      {l.podcast_episode_count(2, 40), "40개 에피소드 중 2"},
      {l.translationBanner_translatedTo(""), "(으)로 번역됨"},
      {l.translationBanner_translatedTo("영어"), "영어(으)로 번역됨"},
      {l.noteLimit_reachedDaily_message(1500), "일일 노트 한도(1500개)에 도달했습니다. 내일 다시 노트를 만들 수 있습니다."},
      {l.recording_timeWarning(5), "녹음이 5분 후 자동으로 종료됩니다"},
      {l.chatVocabulary_add("Tessi"), "“Tessi” 추가"},
  });
  expectFixedTexts(l, "최대 100개의 단어를 추가할 수 있습니다.", l.customVocabulary_errorTooLong(50),
                   "이 기기에 설정된 이메일 앱이 없습니다. 저희에게 연락하실 수 있도록 ");
  // 7 and 50 must give the same text, so the number passed in can't show up in the message.
  EXPECT_EQ(l.customVocabulary_errorTooLong(7), l.customVocabulary_errorTooLong(50));
  EXPECT_EQ(l.settings_footer(), "DoziReri가 정성껏 만들었습니다");
  // This key reads in English inside the Korean catalogue, and translating it means changing this
  // line too.
  EXPECT_EQ(l.flashcard_restart(), "Start Over");
}

}  // namespace
}  // namespace tess::app

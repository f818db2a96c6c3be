/*
 * Compares Japanese texts with literal expected strings, covering lookup by locale tag, counts,
 * argument order and fixed texts. Counted messages are checked both as single examples and in
 * loops that put each number into a pattern. All tests except the lookup one read from the
 * fixture's catalogue object, and none relies on another having run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Japanese catalogue. Japanese has the single plural category other: a zero or one form serves
// exactly 0 or 1, and every other count (2, 5, 11, 21, 101 ...) shows other.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class JapaneseCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsJa l;
};

TEST(JapaneseLookup, EveryJapaneseLocaleGetsTheOneCatalogue) {
  // The language decides alone: Japanese with region US gets the same catalogue as with JP.
  expectLookup<AppLocalizationsJa>({LocaleTag("ja"), LocaleTag("ja", "JP"), LocaleTag("ja", "US")}, "ja",
                                   "キャンセル");
}

TEST_F(JapaneseCatalogue, ExactZeroAndOneFormsElseOther) {
  expectAll({
      {l.folder_numberOfNotes(0), "ノートなし"},
      {l.folder_numberOfNotes(1), "1件のノート"},
      {l.folder_numberOfNotes(1000), "1000件のノート"},
      {l.note_wordCount(0), "0単語"},
      {l.note_wordCount(1), "1単語"},
      {l.note_wordCount(12345), "12345単語"},
      // no one form: 1 shows other
      {l.notesAttention_bannerTitle(1), "1件のノートに対応が必要です"},
      {l.meeting_bot_recording_timeout_description_with_hours(1),
       "ボットは1時間後に録音を停止しました — お使いのプランの最大時間です。ノートは現在処理中です。"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1件のノートが完全に削除されます。この操作は取り消せません。"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(7), "7件のノートが完全に削除されます。この操作は取り消せません。"},
      {l.savedRecordings_showMoreFound(1), "見つかった録音をあと1件表示"},
      {l.statsSheet_notesCreated(1), "ノート1件作成"},
  });
  // 0 and 1 can be in this list because both messages word them just like any other count.
  for (const std::int64_t n : {0, 1, 2, 3, 11, 21, 22, 25, 100, 101, 111}) {
    EXPECT_EQ(l.recentlyDeleted_relativeDaysAgo(n), withCount("#日前に削除", n)) << n;
    EXPECT_EQ(l.share_quiz_subtitle(n), withCount("クイズ · #問", n)) << n;
  }
  // 0 is left out because the folder message has a text of its own for it, "ノートなし", which no
  // pattern with a number would match.
  for (const std::int64_t n : {2, 3, 11, 21, 100}) {
    EXPECT_EQ(l.folder_numberOfNotes(n), withCount("#件のノート", n)) << n;
    EXPECT_EQ(l.statsSheet_notesCreated(n), withCount("ノート#件作成", n)) << n;
  }
}

TEST_F(JapaneseCatalogue, TemplatesKeepTheirPiecesAndArgumentOrder) {
  // Japanese names the total first, so the call (3, 10) gives "10件中3件", while the quiz counter
  // keeps the call order as 3/10. A closing bracket inside an argument is inserted unchanged. The
  // battery text adds its own full-width percent sign, so the caller passes just the number.
  expectAll({
      {l.smartChat_progressCounter(3, 10), "10件中3件のノート"},
      {l.podcast_episode_count(2, 40), "40エピソード中2"},
      {l.quiz_questionCount(3, 10), "問題 3/10"},
      {l.chatVocabulary_add(""), "「」を追加"},
      {l.settings_error(""), "エラー："},
      {l.customVocabulary_deleteMessage("a」b"), "「\"a」b\"」を辞書から削除しますか？"},
      {l.savedRecordings_discardAllButton(1500), "すべて破棄 (1500)"},
      {l.recording_lowBattery_critical(5), "バッテリー残量が危険です（5%）！今すぐ録音を保存してください。"},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "48 MB"),
       "このうち2件はまだノートに変換できます。このデバイスから5件の音声ファイル（48 MB）が完全に削除されます。"
       "この操作は元に戻せません。"},
  });
  // The third text ends in a comma, so it is only the opening of the support message.
  expectFixedTexts(l, "最大100個まで単語を追加できます。", "単語は最大50文字までです。",
                   "このデバイスにはメールアプリが設定されていません。ご連絡いただけるよう、");
  EXPECT_EQ(l.settings_footer(), "DoziReriが心を込めて作りました");
}

}  // namespace
}  // namespace tess::app

/*
 * Compares the messages of the Chinese catalogue with literal texts, covering the locale lookup,
 * the plural forms and the order of the inserted values. The lookup test starts from locale tags,
 * while the others use the catalogue object held by the fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Chinese catalogue, Simplified script for every Chinese locale. Chinese has the single plural
// category other: a message's one form serves exactly 1, its zero form exactly 0, and every
// other count (2, 5, 11, 21, 101 ...) shows other.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class ChineseCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsZh l;
};

TEST(ChineseLookup, TraditionalScriptAndRegionsGetTheSimplifiedCatalogue) {
  // Neither the script Hant nor the regions TW and HK may lead to a fallback: the language code zh
  // alone picks the catalogue.
  expectLookup<AppLocalizationsZh>({LocaleTag("zh"), LocaleTag("zh", "CN"), LocaleTag("zh", "TW", "Hant"),
                                    LocaleTag("zh", "HK"), LocaleTag("zh", "", "Hant")},
                                   "zh", "取消");
}

TEST_F(ChineseCatalogue, ExactZeroAndOneFormsElseOther) {
  // Zero has a wording of its own in folder_numberOfNotes (无笔记), while search_resultsCount(0)
  // keeps the digit. Spacing after the number also differs between messages (1条笔记 but 1 条待处理笔记),
  // so one text can't be derived from another.
  expectAll({
      {l.folder_numberOfNotes(0), "无笔记"},
      {l.folder_numberOfNotes(1), "1条笔记"},
      {l.notesAttention_pendingSection(0), "0 条待处理笔记"},
      {l.notesAttention_pendingSection(1), "1 条待处理笔记"},
      {l.search_resultsCount(1), "1个结果"},
      {l.search_resultsCount(0), "0个结果"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1条笔记将被永久删除。此操作无法撤销。"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3条笔记将被永久删除。此操作无法撤销。"},
      {l.share_quiz_subtitle(1), "测验 · 1道题"},
      {l.share_flashcards_subtitle(12), "闪卡 · 12张卡"},
      {l.statsSheet_notesCreated(1), "已创建 1 条笔记"},
      {l.notesAttention_orphanedSection(1), "发现 1 条可恢复的录音"},
  });
  // The streamed n names the failing count in the test output.
  for (const std::int64_t n : {2, 5, 11, 21, 22, 25, 101, 111, 1000}) {
    EXPECT_EQ(l.folder_numberOfNotes(n), withCount("#条笔记", n)) << n;
    EXPECT_EQ(l.notesAttention_pendingSection(n), withCount("# 条待处理笔记", n)) << n;
    EXPECT_EQ(l.recentlyDeleted_relativeDaysAgo(n), withCount("#天前删除", n)) << n;
    EXPECT_EQ(l.savedRecordings_discardAllConfirmTitle(n), withCount("删除 # 条录音？", n)) << n;
  }
}

TEST_F(ChineseCatalogue, TemplatesKeepTheirPiecesAndArgumentOrder) {
  // Text order can differ from argument order: smartChat_progressCounter(3, 10) shows the total 10
  // before the position 3, while flashcard_progress(2, 40) keeps the call order. Numbers carry no
  // grouping mark, so 12345 stays 12345.
  expectAll({
      {l.smartChat_progressCounter(3, 10), "10 条笔记中的第 3 条"},
      {l.flashcard_progress(2, 40), "第 2 张，共 40 张"},
      {l.note_wordCount(0), "0 词"},
      {l.note_wordCount(12345), "12345 词"},
      {l.chatVocabulary_add(""), "添加“”"},
      {l.customVocabulary_deleteMessage("Tessi"), "从你的词汇中移除 \"Tessi\"？"},
      {l.general_error_videoFileTooLarge("812", "500"), "视频文件过大（812MB）。请选择小于500MB的文件。"},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "1.2 GB"),
       "其中 2 个仍可以转换为笔记。这将从此设备永久删除 5 个音频文件 (1.2 GB)。此操作无法撤销。"},
      {l.recording_lowBattery_warning(8), "电量不足 (8%)。请尽快保存录音以免丢失。"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1小时5分钟"},
      {l.settings_error(""), "错误："},
  });
  expectFixedTexts(l, "你最多可以添加 100 个词语。", "词语最多可包含 50 个字符。", "此设备上未设置任何电子邮件应用。我们已将 ");
  EXPECT_EQ(l.settings_footer(), "由DoziReri用心制作");
  // The line break and the ** pairs belong to the message and must survive a new translation.
  EXPECT_EQ(l.auth_welcome_title(), "欢迎使用\n**Tessivane**");
}

}  // namespace
}  // namespace tess::app

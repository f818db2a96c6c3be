/*
 * Compares the messages of the Vietnamese catalogue with literal texts, so a changed word, space
 * or accent shows up as a failed case. One test goes from locale to catalogue; the others call a
 * catalogue that the fixture builds directly. The shared helpers do the comparing, so a new case
 * is a pair of call and expected text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Vietnamese catalogue (NFC text). Vietnamese has the single plural category other: a zero or
// one form serves exactly 0 or 1, every other count shows other.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

// GoogleTest builds a new fixture for each TEST_F, so no test sees a catalogue used by another.
// Building it without a locale keeps these tests independent of the lookup.
class VietnameseCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsVi l;
};

TEST(VietnameseLookup, EveryVietnameseLocaleGetsTheOneCatalogue) {
  // The language code alone decides: a region such as US must not lead to a fallback in another
  // language.
  expectLookup<AppLocalizationsVi>({LocaleTag("vi"), LocaleTag("vi", "VN"), LocaleTag("vi", "US")}, "vi", "Hủy");
}

TEST_F(VietnameseCatalogue, ExactZeroAndOneFormsElseOther) {
  expectAll({
      {l.note_wordCount(0), "0 từ"},
      {l.note_wordCount(1), "1 từ"},
      {l.note_wordCount(1000), "1000 từ"},
      {l.search_resultsCount(1), "1 kết quả"},
      {l.share_quiz_subtitle(1), "Bài kiểm tra · 1 câu hỏi"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 ghi chú sẽ bị xóa vĩnh viễn. Không thể hoàn tác."},
      {l.calendar_event_starts_in_hours(1), "Bắt đầu sau 1 giờ"},
  });
  // 21 and 101 end in 1, which selects a singular form in some languages; here they must read like
  // 5 or 11. For n = 21 the first check expects "21 từ".
  for (const std::int64_t n : {2, 5, 11, 12, 21, 22, 25, 101, 111}) {
    EXPECT_EQ(l.note_wordCount(n), withCount("# từ", n)) << n;
    EXPECT_EQ(l.share_quiz_subtitle(n), withCount("Bài kiểm tra · # câu hỏi", n)) << n;
    EXPECT_EQ(l.calendar_event_starts_in_hours(n), withCount("Bắt đầu sau # giờ", n)) << n;
    EXPECT_EQ(l.notesAttention_bannerTitle(n), withCount("# ghi chú cần chú ý", n)) << n;
  }
}

TEST_F(VietnameseCatalogue, TemplatesKeepTheirPiecesAndArgumentOrder) {
  expectAll({
      {l.languagePicker_useLanguage(""), "Dùng "},
      {l.settings_error(""), "Lỗi: "},
      {l.noteDetail_summaryChangeFromTo("ngắn", "dài"), "Đổi từ ngắn sang dài"},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "12 MB"),
       "2 trong số này vẫn có thể được chuyển thành ghi chú. Thao tác này sẽ xóa vĩnh viễn 5 tệp âm thanh (12 MB) "
       "khỏi thiết bị này. Không thể hoàn tác."},
      {l.general_error_audioFileTooLarge("250", "200"),
       "Tập tin âm thanh quá lớn (250MB). Vui lòng chọn tập tin dưới 200MB."},
      {l.savedRecordings_freeUpSpaceLabel("12.5"), "Giải phóng 12.5 MB"},
      {l.hoursShort(2), "2h"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1g 5p"},
      {l.share_tutorial_step1("WhatsApp"), "Mở **ứng dụng WhatsApp** trên điện thoại của bạn."},
      {l.chatVocabulary_add("Nguyen"), "Thêm “Nguyen”"},
      {l.customVocabulary_deleteMessage("Nguyen"), "Xóa \"Nguyen\" khỏi từ vựng của bạn?"},
      // the word to type holds the precomposed "Ó" (U+00D3)
      {l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()), "Nhập X\u00d3A để xác nhận"},
  });
  expectFixedTexts(l, "Bạn có thể thêm tối đa 100 từ.", "Từ có thể dài tối đa 50 ký tự.",
                   "Thiết bị này chưa thiết lập ứng dụng email nào. Chúng tôi đã sao chép ");
  EXPECT_EQ(l.settings_footer(), "Được tạo ra với sự quan tâm bởi DoziReri");
}

}  // namespace
}  // namespace tess::app

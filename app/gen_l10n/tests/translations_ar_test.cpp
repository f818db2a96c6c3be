/*
 * Checks the Arabic catalogue in two ways: through its accessors, compared with literal texts, and
 * by scanning the JSON file itself for characters it must not contain. The plural tests cover
 * messages with all six forms as well as messages with fewer, where the missing forms fall to
 * other. The file scan decodes each text from UTF-8 to code points first, because the forbidden
 * characters take several bytes each.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Arabic catalogue: zero (0), one (1), two (2), few (n % 100 in 3..10), many (n % 100 in
// 11..99) and other (100..102, ...). One and two forms are whole words ("ملاحظة واحدة",
// "ملاحظتان") and serve exactly 1 and 2; a message without a zero form shows other for 0.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

// Holds a catalogue created directly, so these tests do not depend on the locale lookup.
class ArabicCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsAr l;
};

// Both regions must share the catalogue named "ar"; the cancel text shows that its wording is
// Arabic.
TEST(ArabicLookup, EveryArabicLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsAr>({LocaleTag("ar"), LocaleTag("ar", "SA"), LocaleTag("ar", "EG")}, "ar", "إلغاء");
}

TEST_F(ArabicCatalogue, SixCategoriesAcrossTheCountsThatMatter) {
  // One count with the text three messages show for it. A "#" is replaced by the count; a text
  // without one is compared as it stands, as for the words used for 1 and 2.
  struct Row {
    std::int64_t n;
    const char* results;  // search_resultsCount: no zero form
    const char* words;    // note_wordCount: all six forms, a fixed zero
    const char* people;   // shareOthers_tilePendingRequests: all six forms
  };
  // The counts sit on the edges of the categories: 3 and 10 for few, 11 and 99 for many, 100 to
  // 102 for other. Larger ones go by the last two digits: 103 leaves 3 and is few, 111 leaves 11
  // and is many, 12345 leaves 45 and is many. The first two columns read the same for many and
  // other, so only the third tells those two apart.
  const Row rows[] = {
      {0, "# نتيجة", "0 كلمات", "لا أحد يطلب الوصول"},
      {1, "نتيجة واحدة", "كلمة واحدة", "شخص واحد يطلب الوصول"},
      {2, "نتيجتان", "كلمتان", "شخصان يطلبان الوصول"},
      {3, "# نتائج", "# كلمات", "# أشخاص يطلبون الوصول"},
      {5, "# نتائج", "# كلمات", "# أشخاص يطلبون الوصول"},
      {10, "# نتائج", "# كلمات", "# أشخاص يطلبون الوصول"},
      {11, "# نتيجة", "# كلمة", "# شخصًا يطلبون الوصول"},
      {21, "# نتيجة", "# كلمة", "# شخصًا يطلبون الوصول"},
      {22, "# نتيجة", "# كلمة", "# شخصًا يطلبون الوصول"},
      {25, "# نتيجة", "# كلمة", "# شخصًا يطلبون الوصول"},
      {99, "# نتيجة", "# كلمة", "# شخصًا يطلبون الوصول"},
      {100, "# نتيجة", "# كلمة", "# شخص يطلبون الوصول"},
      {101, "# نتيجة", "# كلمة", "# شخص يطلبون الوصول"},
      {102, "# نتيجة", "# كلمة", "# شخص يطلبون الوصول"},
      {103, "# نتائج", "# كلمات", "# أشخاص يطلبون الوصول"},
      {111, "# نتيجة", "# كلمة", "# شخصًا يطلبون الوصول"},
      {12345, "# نتيجة", "# كلمة", "# شخصًا يطلبون الوصول"},
  };
  // The count is printed on failure, as the loop would not otherwise show which row failed.
  for (const Row& r : rows) {
    EXPECT_EQ(l.search_resultsCount(r.n), withCount(r.results, r.n)) << r.n;
    EXPECT_EQ(l.note_wordCount(r.n), withCount(r.words, r.n)) << r.n;
    EXPECT_EQ(l.shareOthers_tilePendingRequests(r.n), withCount(r.people, r.n)) << r.n;
  }
}

// Compares what 0 gives with and without a zero form: the notes-created message has a sentence of
// its own, while the folder count shows the digit 0 with the other form. In messages with only one
// and other, 2, 11 and 100 share a single wording, so the dual word does not appear.
TEST_F(ArabicCatalogue, ZeroFormsAndTheShapesWithoutThem) {
  expectAll({
      {l.calendar_event_starts_in_hours(0), "يبدأ بعد 0 ساعة"},
      {l.calendar_event_starts_in_hours(2), "يبدأ بعد ساعتين"},
      {l.statsSheet_notesCreated(0), "لم يتم إنشاء أي ملاحظة"},
      {l.statsSheet_notesCreated(11), "11 ملاحظة تم إنشاؤها"},
      {l.folder_numberOfNotes(0), "0 ملاحظة"},
      {l.folder_numberOfNotes(1), "ملاحظة واحدة"},
      {l.folder_numberOfNotes(2), "ملاحظتان"},
      // one and other only: 0 and 2 take other, with their digits
      {l.interruptedRecording_daysAgo(0), "منذ 0 أيام"},
      {l.interruptedRecording_daysAgo(1), "منذ يوم واحد"},
      {l.savedRecordings_discardAllConfirmTitle(2), "تجاهل 2 تسجيلات؟"},
      {l.recentlyDeleted_relativeHoursAgo(1), "حُذفت منذ ساعة واحدة"},
      {l.recentlyDeleted_relativeHoursAgo(2), "حُذفت منذ 2 ساعات"},
      {l.recentlyDeleted_relativeHoursAgo(100), "حُذفت منذ 100 ساعات"},
      // plural in Arabic although English has a single pattern
      {l.quiz_moreQuestionsAdded(2), "تمت إضافة سؤالين جديدين!"},
      {l.quiz_moreQuestionsAdded(0), "تمت إضافة 0 سؤال جديد!"},
      {l.quiz_moreQuestionsAdded(11), "تمت إضافة 11 سؤالًا جديدًا!"},
      {l.recording_timeWarning(1), "تبقى أقل من دقيقة واحدة من وقت التسجيل"},
      {l.podcast_episode_daysAgo(0), "منذ 0 يوم"},
      {l.podcast_episode_daysAgo(2), "منذ يومين"},
      {l.podcast_episode_daysAgo(5), "منذ 5 أيام"},
      {l.podcast_episode_daysAgo(30), "منذ 30 يومًا"},
      // text around the choice
      {l.share_quiz_subtitle(0), "اختبار · لا توجد أسئلة"},
      {l.share_quiz_subtitle(2), "اختبار · سؤالان"},
      {l.share_quiz_subtitle(11), "اختبار · 11 سؤالاً"},
      {l.share_quiz_subtitle(100), "اختبار · 100 سؤال"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "ملاحظة واحدة سيتم حذفها نهائيًا. لا يمكن التراجع عن هذا الإجراء."},
  });
}

// Empty arguments leave the surrounding text as it is, trailing space included. Logical order
// means the string holds characters in reading order, so an app name placed first is first in
// memory whatever side it is drawn on. Asterisks and a line break in an argument pass through, and
// 1250 gets no separator.
TEST_F(ArabicCatalogue, PatternsInsertArgumentsRawInLogicalOrder) {
  expectAll({
      {l.auth_alreadyLinkedToAccount("Google"), "Google مرتبط بالفعل بحسابك"},
      {l.share_tutorial_step1("WhatsApp"), "انتقل إلى **تطبيق WhatsApp** على هاتفك."},
      {l.shareOthers_shareFailed(""), "تعذرت المشاركة مع "},
      {l.languagePicker_useLanguage(""), "استخدم "},
      {l.smartChat_progressCounter(3, 12), "3 من 12 ملاحظة"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1س 5د"},
      {l.quiz_questionCount(3, 1250), "السؤال 3/1250"},
      {l.customVocabulary_deleteMessage("Nguyen"), "إزالة \"Nguyen\" من مفرداتك؟"},
      {l.chatVocabulary_add("Tessi"), "إضافة “Tessi”"},
      {l.wrongLanguage_confirmTitle("الفرنسية"), "إعادة المعالجة بـ الفرنسية؟"},
      {l.transcript_translate_confirm_title("**x**\n"), "ترجمة النص إلى **x**\n؟"},
  });
}

TEST_F(ArabicCatalogue, StatedLimitsFooterAndConfirmationWord) {
  expectFixedTexts(l, "يمكنك إضافة حتى 100 كلمة.", "يمكن أن يصل طول الكلمات إلى 50 حرفًا.",
                   "لا يوجد تطبيق بريد إلكتروني مُعدّ على هذا الجهاز. لقد نسخنا ");
  // The maker is named in the footer in every language (never an empty text).
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
  // Feeds the hint the word from the catalogue's own accessor, so the word the user is told to
  // type is the one this language defines.
  EXPECT_EQ(l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()), "اكتب حذف للتأكيد");
}

// The code points of a UTF-8 text (the catalogue files are valid UTF-8).
std::u32string codePoints(const std::string& text) {
  std::u32string out;
  // The step is at the end of the body, since a character takes one to four bytes.
  for (std::size_t i = 0; i < text.size();) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
    // ASCII.
    const auto c = static_cast<unsigned char>(text[i]);
    // The first byte tells the length of the sequence: below 0x80 one byte, below 0xE0 two, below
    // 0xF0 three, otherwise four.
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
    // Each further byte adds six bits. For D9 A0, the first byte leaves 0x19, shifted to 0x640,
    // and 0x20 from the second makes 0x660. The sequence must be complete, as the length comes
    // from its first byte alone.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Texts run right to left by the layout alone: no directional controls, and only ASCII digits.
TEST(ArabicCatalogueFile, NoDirectionMarksAndNoArabicIndicDigits) {
  // Reads the file rather than the class, so every text is covered without calling its accessor. A
  // missing or malformed file makes parse throw, which fails the test.
  std::ifstream in(std::string(TESS_L10N_DIR) + "/ar.json");
  const auto file = nlohmann::json::parse(in);
  for (const auto& [key, value] : file.items()) {
    // Skips metadata objects, which are not shown as text.
    if (!value.is_string()) continue;
    for (const char32_t cp : codePoints(value.get<std::string>())) {
      // Covers the single marks, the embeddings and overrides (U+202A to U+202E) and the isolates
      // (U+2066 to U+2069).
      const bool mark = cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
                        (cp >= 0x2066 && cp <= 0x2069);
      // Both digit sets count: Arabic-Indic from U+0660 and the extended one from U+06F0.
      const bool indicDigit = (cp >= 0x0660 && cp <= 0x0669) || (cp >= 0x06F0 && cp <= 0x06F9);
      EXPECT_FALSE(mark) << key;
      EXPECT_FALSE(indicDigit) << key;
    }
  }
}

}  // namespace
}  // namespace tess::app

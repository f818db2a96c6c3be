/*
 * Compares Hindi texts with literal expected strings and scans the catalogue's JSON source for
 * unwanted code points. The tests that read texts take them from a catalogue object held by the
 * fixture. The lookup test starts from locale tags instead, and the file test reads raw bytes from
 * disk, so neither needs the fixture. No test depends on another's result or order.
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

// Hindi catalogue: CLDR puts 0 and 1 in "one", but every one form states "1" itself, so only
// the count 1 takes it; 0 takes other (or note_wordCount's own zero form).
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class HindiCatalogue : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each TEST_F, so no test sees a catalogue object used by
  // another.
  AppLocalizationsHi l;
};

TEST(HindiLookup, EveryHindiLocaleGetsTheOneCatalogue) {
  // The tag with script Latn is expected to give the same Devanagari texts, so there is no
  // separate romanized Hindi.
  expectLookup<AppLocalizationsHi>({LocaleTag("hi"), LocaleTag("hi", "IN"), LocaleTag("hi", "IN", "Latn")}, "hi",
                                   "रद्द करें");
}

TEST_F(HindiCatalogue, OnlyTheCountOneTakesTheFixedOneForm) {
  EXPECT_EQ(l.interruptedRecording_hoursAgo(1), "1 घंटा पहले");
  EXPECT_EQ(l.shareOthers_tilePendingRequests(1), "1 व्यक्ति एक्सेस का अनुरोध कर रहा है");
  EXPECT_EQ(l.folder_numberOfNotes(1), "1 नोट");
  // 0 is the telling case: a choice by CLDR category alone would show "1 घंटा पहले" for it instead
  // of "0 घंटे पहले". 21 and 101 would expose a rule that looks at the last digit.
  for (const std::int64_t n : {0, 2, 5, 11, 21, 22, 25, 101, 111, 1000}) {
    EXPECT_EQ(l.interruptedRecording_hoursAgo(n), withCount("# घंटे पहले", n)) << n;
    EXPECT_EQ(l.shareOthers_tilePendingRequests(n), withCount("# लोग एक्सेस का अनुरोध कर रहे हैं", n)) << n;
    EXPECT_EQ(l.folder_numberOfNotes(n), withCount("# नोट्स", n)) << n;
    EXPECT_EQ(l.share_scope_cardCount(n), withCount("# कार्ड", n)) << n;
  }
}

TEST_F(HindiCatalogue, ExamplesOfTheSecondGroup) {
  // Arguments keep their call order even where Hindi turns the sentence round: (3, 40) is done and
  // total, yet the total is written first, "40 में से 3". An empty argument leaves the pattern's
  // space standing, so the share title starts with a blank.
  expectAll({
      {l.share_scope_cardCount(1), "1 कार्ड"},
      {l.note_wordCount(0), "0 शब्द"},
      {l.note_wordCount(1), "1 शब्द"},
      {l.note_wordCount(1000), "1000 शब्द"},
      {l.notesAttention_bannerTitleRecordings(1), "1 रिकॉर्डिंग पर ध्यान देने की ज़रूरत है"},
      {l.notesAttention_bannerTitleRecordings(4), "4 रिकॉर्डिंग्स पर ध्यान देने की ज़रूरत है"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 नोट स्थायी रूप से हटा दिया जाएगा। इसे पूर्ववत नहीं किया जा सकता।"},
      {l.share_quiz_subtitle(5), "क्विज़ · 5 प्रश्न"},
      {l.smartChat_progressCounter(3, 40), "40 में से 3 नोट्स"},
      {l.podcast_episode_count(2, 12), "12 में से 2 एपिसोड"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1घ 5म"},
      {l.hoursShort(2), "2घं"},
      {l.minutesShort(45), "45मि"},
      {l.noteLoading_subtitle_timeRemaining(45), "शेष समय: ~45 सेकंड"},
      {l.general_error_audioFileTooLarge("512", "300"), "ऑडियो फाइल बहुत बड़ी है (512MB)। कृपया 300MB से छोटी फाइल चुनें।"},
      {l.note_language_confirm_title("English"), "भाषा बदलकर English करें?"},
      {l.share_tutorial_title(""), " से शेयर करें"},
  });
}

TEST_F(HindiCatalogue, PatternsOfTheFirstRange) {
  expectAll({
      {l.cancelSurveyCharactersToGo(12), "12 अक्षर और चाहिए"},
      {l.customVocabulary_deleteMessage("Nguyen"), "अपनी शब्दावली से \"Nguyen\" हटाएँ?"},
      {l.share_tutorial_step1("WhatsApp"), "अपने फ़ोन पर **WhatsApp ऐप** पर जाएं।"},
      {l.calendar_event_starts_in_hours(0), "0 घंटे में शुरू होगा"},
      {l.quiz_questionCount(3, 12), "प्रश्न 3/12"},
  });
  // The third text breaks off after "हमने ", so it is the start of a longer message and not the
  // whole of it.
  expectFixedTexts(l, "आप अधिकतम 100 शब्द जोड़ सकते हैं।", "शब्द अधिकतम 50 अक्षरों तक के हो सकते हैं।",
                   "इस डिवाइस पर कोई ईमेल ऐप सेट अप नहीं है। हमने ");
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
  EXPECT_EQ(l.auth_welcome_title(), "**Tessivane** में\nआपका स्वागत है");
}

// Nukta letters are the base letter and U+093C (NFC), never U+0958..U+095F; no joiners.
TEST(HindiCatalogueFile, TextsAreNormalizedWithoutPrecomposedNuktaLetters) {
  // TESS_L10N_DIR has to be defined by the build. If the file can't be opened, the parser gets no
  // input and throws, so the test fails instead of passing over nothing.
  std::ifstream in(std::string(TESS_L10N_DIR) + "/hi.json");
  const auto file = nlohmann::json::parse(in);
  int nuktas = 0;
  for (const auto& [key, value] : file.items()) {
    // Calling get<std::string>() on an object or number would throw, so values of other types are
    // passed over.
    if (!value.is_string()) continue;
    const std::string text = value.get<std::string>();
    // U+0958..U+095F are E0 A5 98..9F; U+200C/U+200D are E2 80 8C/8D; U+093C is E0 A4 BC.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
      // The cast matters because char may be signed, and 0xE0 would then compare as a negative
      // number. The window moves by one byte, but E0 and E2 only ever start a UTF-8 character, so
      // no match can begin in the middle of one.
      const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]),
                 c = static_cast<unsigned char>(text[i + 2]);
      EXPECT_FALSE(a == 0xE0 && b == 0xA5 && c >= 0x98 && c <= 0x9F) << key;
      EXPECT_FALSE(a == 0xE2 && b == 0x80 && (c == 0x8C || c == 0x8D)) << key;
      // For example, a decomposed ज़ is E0 A4 9C E0 A4 BC and counts once here, while the
      // precomposed U+095B is E0 A5 9B and fails the first check above.
      if (a == 0xE0 && b == 0xA4 && c == 0xBC) ++nuktas;
    }
  }
  // Without this, a catalogue that had lost its nukta signs altogether would still pass the loop.
  EXPECT_GT(nuktas, 0) << "the texts write nukta letters (ज़, फ़) decomposed";
}

}  // namespace
}  // namespace tess::app

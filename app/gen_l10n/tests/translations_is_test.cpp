/*
 * Compares Icelandic texts with literal expected strings, with most weight on the choice between
 * the singular and plural wording. A table pairs accessors with their two patterns, and a loop
 * runs every entry through counts from both sides of the rule. The remaining tests cover messages
 * with a single pattern, quoting, and texts that don't show their argument. The fixture's
 * catalogue object serves all of them except the lookup test.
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

// Icelandic catalogue: the one form inserts its count and serves every number ending
// in 1 except those ending in 11 (1, 21, 31, 101, 121); all others take the other form.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class IcelandicCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsIs l;
};

TEST(IcelandicLookup, EveryIcelandicLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsIs>({LocaleTag("is"), LocaleTag("is", "IS")}, "is", "Hætta við");
}

TEST_F(IcelandicCatalogue, OneFormForNumbersEndingInOneButNotEleven) {
  // One row of the table: the key only labels a failure, text calls the accessor, and one and
  // other hold the expected patterns with # where the count goes.
  struct Message {
    const char* key;
    std::function<std::string(std::int64_t)> text;
    std::string one, other;
  };
  // The lambdas reach the catalogue through the running test object, so the table must not outlive
  // the test body. A new message needs only a new row.
  const std::vector<Message> messages = {
      {"folder_numberOfNotes", [&](std::int64_t n) { return l.folder_numberOfNotes(n); }, "# glósa", "# glósur"},
      {"calendar_event_starts_in_hours", [&](std::int64_t n) { return l.calendar_event_starts_in_hours(n); },
       "Hefst eftir # klukkustund", "Hefst eftir # klukkustundir"},
      {"interruptedRecording_daysAgo", [&](std::int64_t n) { return l.interruptedRecording_daysAgo(n); },
       "fyrir # degi", "fyrir # dögum"},
      {"search_resultsCount", [&](std::int64_t n) { return l.search_resultsCount(n); },
       "# niðurstaða", "# niðurstöður"},
      {"recentlyDeleted_relativeDaysAgo", [&](std::int64_t n) { return l.recentlyDeleted_relativeDaysAgo(n); },
       "Eytt fyrir # degi", "Eytt fyrir # dögum"},
      {"notesAttention_bannerTitleRecordings",
       [&](std::int64_t n) { return l.notesAttention_bannerTitleRecordings(n); },
       "# upptaka þarf athygli", "# upptökur þurfa athygli"},
      {"share_flashcards_subtitle", [&](std::int64_t n) { return l.share_flashcards_subtitle(n); },
       "Spjöld · # spjald", "Spjöld · # spjöld"},
  };
  for (const auto& m : messages) {
    // For example, 21 must give "21 glósa", while 11 in the next loop must give "11 glósur". 111
    // ends in 11 as well and belongs there too, although 101 and 121 belong here.
    for (const std::int64_t n : {1, 21, 31, 41, 101, 121}) EXPECT_EQ(m.text(n), withCount(m.one, n)) << m.key << " " << n;
    for (const std::int64_t n : {0, 2, 5, 11, 12, 22, 25, 111}) {
      EXPECT_EQ(m.text(n), withCount(m.other, n)) << m.key << " " << n;
    }
  }
  // "orð" is the same in singular and plural, so these word counts show only that the number is
  // inserted.
  expectAll({
      {l.note_wordCount(0), "0 orð"},
      {l.note_wordCount(21), "21 orð"},
      {l.note_wordCount(1000), "1000 orð"},
      // Same counts, different texts: the sheet and the banner word it differently.
      {l.notesAttention_sheetTitle(1), "1 glósa þarfnast athygli"},
      {l.notesAttention_bannerTitle(1), "1 glósa þarf athygli"},
  });
  // 21 takes the singular "klukkustund" here too, in the middle of a longer sentence.
  EXPECT_EQ(l.meeting_bot_recording_timeout_description_with_hours(21),
            "Bottinn þinn hætti upptöku eftir 21 klukkustund — hámarkið fyrir áætlunina þína. Verið er enn að "
            "vinna úr glósunni þinni.");
}

TEST_F(IcelandicCatalogue, PatternsAndFixedText) {
  // In the trash message only the noun follows the count; the words after it are the same for 1
  // and 3. The episode age has one pattern for 1 and 21 alike, unlike the "fyrir # degi" message
  // in the table. 1200 is written without a separator.
  expectAll({
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1 glósa verður varanlega eytt. Þetta er ekki hægt að afturkalla."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 glósur verður varanlega eytt. Þetta er ekki hægt að afturkalla."},
      {l.podcast_episode_daysAgo(1), "Fyrir 1 dögum"},
      {l.podcast_episode_daysAgo(21), "Fyrir 21 dögum"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1klst 5mín"},
      {l.hoursShort(3), "3klst"},
      {l.time_seconds(30), "30 sek"},
      {l.smartChat_progressCounter(3, 10), "3 af 10 glósum"},
      {l.meeting_duration_hours_minutes(2, 5), "2 klst 5 mín"},
      {l.savedRecordings_discardAllButton(1200), "Fleygja öllum (1200)"},
  });
}

TEST_F(IcelandicCatalogue, QuotesAndRawArguments) {
  // Quotes, asterisks and braces in an argument come out as they went in: nothing is escaped, and
  // {c} is not taken for a further placeholder. Quote marks belong to each text, so the folder
  // title has straight ones where the search prompt has the low-high pair.
  expectAll({
      {l.search_noResults_askAi(""), "Spyrðu glósurnar þínar um „“"},
      {l.search_noResults_askAi("\"a\" **b** {c}"), "Spyrðu glósurnar þínar um „\"a\" **b** {c}“"},
      {l.folderDeleteDialog_title("Vinna"), "Ertu viss um að þú viljir eyða möppunni \"Vinna\"?"},
      {l.share_tutorial_step1("WhatsApp"), "Farðu í **WhatsApp appið** í símanum þínum."},
      {l.chatVocabulary_add("Reykjavík"), "Bæta við „Reykjavík“"},
      {l.widget_tutorial_lock_step_2(), "Ýttu á hnappinn **„Sérsníða“**."},
  });
}

TEST_F(IcelandicCatalogue, FixedTextsIgnoreTheirArgument) {
  expectFixedTexts(l, "Þú getur bætt við allt að 100 orðum.", "Orð geta verið allt að 50 stafir.",
                   "Ekkert tölvupóstforrit er sett upp á þessu tæki. Við afrituðum ");
  // The whole footer is compared, so any rewording of it has to be made here as well.
  EXPECT_EQ(l.settings_footer(), "Gert af alúð af DoziReri");
  // Two accessors must return the same title; changing the translation of only one of them breaks
  // this.
  EXPECT_EQ(l.summaryTips_title(), l.bestPractices_title());
}

}  // namespace
}  // namespace tess::app

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Telugu catalogue: one (exactly 1, stated as "1") and other (every other count, 0 included,
// except note_wordCount's own zero form). Case suffixes join the inserted value.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class TeluguCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsTe l;
};

TEST(TeluguLookup, EveryTeluguLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsTe>({LocaleTag("te"), LocaleTag("te", "IN")}, "te", "రద్దు చేయి");
}

TEST_F(TeluguCatalogue, OneAndOtherByCount) {
  EXPECT_EQ(l.upcoming_meeting_started_minutes_ago(1), "1 నిమిషం క్రితం ప్రారంభమైంది");
  EXPECT_EQ(l.shareOthers_tilePendingRequests(1), "1 వ్యక్తి యాక్సెస్ కోరుతున్నారు");
  EXPECT_EQ(l.share_scope_questionCount(1), "1 ప్రశ్న");
  for (const std::int64_t n : {0, 2, 5, 11, 21, 22, 25, 101, 111}) {
    EXPECT_EQ(l.upcoming_meeting_started_minutes_ago(n), withCount("# నిమిషాల క్రితం ప్రారంభమైంది", n)) << n;
    EXPECT_EQ(l.shareOthers_tilePendingRequests(n), withCount("# మంది యాక్సెస్ కోరుతున్నారు", n)) << n;
    EXPECT_EQ(l.share_scope_questionCount(n), withCount("# ప్రశ్నలు", n)) << n;
  }
}

TEST_F(TeluguCatalogue, ExamplesOfBothGroups) {
  expectAll({
      {l.note_wordCount(0), "0 పదాలు"},
      {l.note_wordCount(1), "1 పదం"},
      {l.note_wordCount(2), "2 పదాలు"},
      {l.note_wordCount(12000), "12000 పదాలు"},
      {l.share_quiz_subtitle(1), "క్విజ్ · 1 ప్రశ్న"},
      {l.share_quiz_subtitle(12), "క్విజ్ · 12 ప్రశ్నలు"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 నోట్లు శాశ్వతంగా తొలగించబడతాయి. దీన్ని రద్దు చేయలేరు."},
      {l.podcast_episode_count(3, 40), "40 ఎపిసోడ్లలో 3"},
      {l.smartChat_progressCounter(12, 80), "80 నోట్లలో 12"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1గం 5ని"},
      {l.podcast_episode_durationMinutes(45), "45ని"},
      {l.general_error_audioFileTooLarge("612", "500"),
       "ఆడియో ఫైల్ చాలా పెద్దది (612MB). దయచేసి 500MB కన్నా తక్కువ ఫైల్ని ఎంచుకోండి."},
      {l.note_language_confirm_title("English"), "భాషను Englishకి మార్చాలా?"},
      {l.chatVocabulary_add(""), "“” జోడించండి"},
      {l.calendarTab_nowShowingCalendar(""), "ఇప్పుడు  చూపబడుతోంది"},
      {l.cancelSurveyCharactersToGo(7), "మరో 7 అక్షరాలు అవసరం"},
      {l.customVocabulary_deleteMessage("Nguyen"), "మీ పదజాలం నుండి \"Nguyen\"ని తీసివేయాలా?"},
  });
  expectFixedTexts(l, "మీరు గరిష్టంగా 100 పదాలను జోడించవచ్చు.", "పదాలు గరిష్టంగా 50 అక్షరాల వరకు ఉండవచ్చు.",
                   "ఈ పరికరంలో ఏ ఇమెయిల్ యాప్ కూడా సెటప్ చేయబడలేదు.");
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

}  // namespace
}  // namespace tess::app

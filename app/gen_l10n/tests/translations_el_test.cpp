/*
 * Checks the Greek texts by comparing catalogue results with literal strings, mostly in lists
 * handed to expectAll. The lookup has a test of its own; the rest work on the catalogue object in
 * the fixture. Limits, the support address and the footer are checked one by one, partly by
 * searching for a fragment.
 */
#include <gtest/gtest.h>

#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Greek catalogue: one is exactly 1, every other count (0 included) is other; the
// question mark is the semicolon.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectLookup;

class GreekCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsEl l;
};

TEST(GreekLookup, EveryGreekLocaleGetsTheOneCatalogue) {
  // Greece and Cyprus must both lead to the catalogue named "el", as must the language without a
  // country.
  expectLookup<AppLocalizationsEl>({LocaleTag("el"), LocaleTag("el", "GR"), LocaleTag("el", "CY")}, "el", "Ακύρωση");
}

TEST_F(GreekCatalogue, OneAndOtherByCount) {
  // 21 and 101 take the other form although they end in 1, so the last digit plays no part. The
  // podcast message has a single pattern and keeps its plural noun for 1, unlike
  // recentlyDeleted_relativeDaysAgo(1).
  expectAll({
      {l.search_resultsCount(0), "0 αποτελέσματα"},
      {l.search_resultsCount(1), "1 αποτέλεσμα"},
      {l.search_resultsCount(2), "2 αποτελέσματα"},
      {l.search_resultsCount(21), "21 αποτελέσματα"},
      {l.search_resultsCount(101), "101 αποτελέσματα"},
      {l.calendar_event_starts_in_hours(1), "Ξεκινά σε 1 ώρα"},
      {l.calendar_event_starts_in_hours(3), "Ξεκινά σε 3 ώρες"},
      {l.upcoming_meeting_started_minutes_ago(0), "Ξεκίνησε πριν από 0 λεπτά"},
      {l.note_wordCount(0), "0 λέξεις"},
      {l.note_wordCount(1), "1 λέξη"},
      {l.note_wordCount(11), "11 λέξεις"},
      {l.recentlyDeleted_relativeDaysAgo(1), "Διαγράφηκε πριν 1 ημέρα"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Διαγράφηκε πριν 21 ημέρες"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 σημειώσεις θα διαγραφεί οριστικά. Αυτό δεν μπορεί να αναιρεθεί."},
      {l.podcast_episode_daysAgo(1), "Πριν από 1 μέρες"},
      {l.share_quiz_subtitle(1), "Κουίζ · 1 ερώτηση"},
      {l.share_flashcards_subtitle(4), "Κάρτες · 4 κάρτες"},
  });
}

TEST_F(GreekCatalogue, PatternsAndPunctuation) {
  // The abbreviations differ between messages and can't be swapped: 15 minutes is "15 λεπ" in a
  // meeting duration but "15 λεπ." in time_minutes. An empty vocabulary word leaves the guillemets
  // empty, with no space between them.
  expectAll({
      {l.flashcard_progress(3, 10), "Κάρτα 3 από 10"},
      {l.quiz_questionCount(3, 10), "Ερώτηση 3/10"},
      {l.meeting_duration_hours_minutes(2, 15), "2 ώρα 15 λεπ"},
      {l.meeting_duration_minutes(15), "15 λεπ"},
      {l.time_minutes(15), "15 λεπ."},
      {l.hoursShort(2), "2ώ"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1ω 5λ"},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "34 MB"),
       "2 από αυτά μπορούν ακόμη να μετατραπούν σε σημειώσεις. Αυτό διαγράφει οριστικά 5 αρχεία ήχου (34 MB) από "
       "αυτή τη συσκευή. Δεν είναι δυνατή η αναίρεση."},
      {l.folderDeleteDialog_title("Ιδέες"), "Είσαι σίγουρος ότι θέλεις να διαγράψεις τον φάκελο Ιδέες;"},
      {l.note_language_confirm_title("Ελληνικά"), "Αλλαγή γλώσσας σε Ελληνικά;"},
      {l.chatVocabulary_add(""), "Προσθήκη «»"},
      {l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()),
       "Πληκτρολογήστε ΔΙΑΓΡΑΦΗ για επιβεβαίωση"},
  });
  // The Greek question mark is the ASCII semicolon, never U+037E.
  EXPECT_EQ(l.noteDetail_everythingGood().find("\u037e"), std::string::npos);
}

TEST_F(GreekCatalogue, StatedLimitsAndTheGivenSupportAddress) {
  // The number passed in has no effect: 7 still gives a limit of 100, and 3 below still gives 50.
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Μπορείτε να προσθέσετε έως 100 λέξεις.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "Οι λέξεις μπορούν να έχουν έως 50 χαρακτήρες.");
  const std::string text = l.support_emailClientUnavailable("help@x.example");
  // This message does insert the address it is given. Searching for it together with the words on
  // both sides shows that it stands at the right place in the sentence.
  EXPECT_NE(text.find("το help@x.example στο"), std::string::npos) << text;
  // Only the name is searched for, so the wording around it is left open.
  EXPECT_NE(l.settings_footer().find("DoziReri"), std::string::npos);
}

}  // namespace
}  // namespace tess::app

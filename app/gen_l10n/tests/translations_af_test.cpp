/*
 * Checks the Afrikaans catalogue by calling its accessors and comparing the results with literal
 * texts. One test goes through the locale lookup; the others use a catalogue object held by the
 * fixture, so a lookup fault does not hide a wording fault. Most comparisons are rows of a table
 * given to a shared helper, which goes on after a mismatch and reports the row's position counted
 * from 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Afrikaans catalogue: one and other forms (only exactly 1 takes "one"; the word count
// also has a zero form), fixed text around the chosen form, and texts inserted raw.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;

// Creates the Afrikaans class directly, without the lookup, anew for each test.
class AfrikaansCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsAf l;
};

// The language alone and two regions must all give the same class, with the locale name "af" and
// no region in it. The class is tested first, so a fallback to another catalogue ends the helper
// at that tag.
TEST(AfrikaansLookup, EveryAfrikaansLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsAf>({LocaleTag("af"), LocaleTag("af", "ZA"), LocaleTag("af", "NA")}, "af", "Kanselleer");
}

// The counts 21 and 101 end in 1 yet take the other form, unlike in languages that look at the
// last digit. Zero also reads as a plural here. Some messages use the same noun in both forms:
// starting in 1 or 25 hours says "uur", while the "hours ago" message changes from "uur" to "ure".
// Large counts are written without a thousands separator, as in "1000 woorde".
TEST_F(AfrikaansCatalogue, PluralFormsByCount) {
  expectAll({
      {l.folder_numberOfNotes(1), "1 nota"},
      {l.folder_numberOfNotes(0), "0 notas"},
      {l.folder_numberOfNotes(2), "2 notas"},
      {l.folder_numberOfNotes(5), "5 notas"},
      {l.folder_numberOfNotes(21), "21 notas"},
      {l.folder_numberOfNotes(22), "22 notas"},
      {l.folder_numberOfNotes(101), "101 notas"},
      {l.interruptedRecording_hoursAgo(1), "1 uur gelede"},
      {l.interruptedRecording_hoursAgo(11), "11 ure gelede"},
      {l.calendar_event_starts_in_hours(1), "Begin oor 1 uur"},
      {l.calendar_event_starts_in_hours(25), "Begin oor 25 uur"},
      {l.upcoming_meeting_started_minutes_ago(1), "1 minuut gelede begin"},
      {l.upcoming_meeting_started_minutes_ago(0), "0 minute gelede begin"},
      {l.recentlyDeleted_relativeDaysAgo(0), "0 dae gelede uitgevee"},
      {l.recentlyDeleted_relativeDaysAgo(1), "1 dag gelede uitgevee"},
      {l.recentlyDeleted_relativeDaysAgo(2), "2 dae gelede uitgevee"},
      {l.recentlyDeleted_relativeDaysAgo(21), "21 dae gelede uitgevee"},
      {l.note_wordCount(0), "0 woorde"},
      {l.note_wordCount(1), "1 woord"},
      {l.note_wordCount(2), "2 woorde"},
      {l.note_wordCount(1000), "1000 woorde"},
      {l.meeting_bot_active_sessions_count(1), "1 Aktiewe Sessie"},
      {l.meeting_bot_active_sessions_count(2), "2 Aktiewe Sessies"},
      // The sheet title is the banner title with every word capitalised.
      {l.notesAttention_bannerTitle(1), "1 nota benodig aandag"},
      {l.notesAttention_sheetTitle(1), "1 Nota Benodig Aandag"},
      {l.notesAttention_sheetTitle(111), "111 Notas Benodig Aandag"},
  });
}

TEST_F(AfrikaansCatalogue, FixedTextAndPatterns) {
  // Shared ending of both trash messages: only the part before it changes with the count, "1 nota"
  // or "3 notas".
  const std::string tail = " sal permanent uitgevee word. Dit kan nie ongedaan gemaak word nie.";
  // Rows with two arguments use different values, so swapped arguments would show: 3 and 10 must
  // give "3 van 10 notas". Minutes are not padded with a zero, so 1 and 5 give "1u 5m".
  expectAll({
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1 nota" + tail},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 notas" + tail},
      {l.share_quiz_subtitle(1), "Vasvra · 1 vraag"},
      {l.share_quiz_subtitle(7), "Vasvra · 7 vrae"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1u 5m"},
      {l.hoursShort(3), "3h"},
      {l.podcast_episode_durationMinutes(45), "45m"},
      {l.time_seconds(30), "30 sek"},
      {l.attendeesSheet_shareThrottled(30), "Wag 30s voordat jy weer deel."},
      {l.podcast_episode_daysAgo(1), "1 dae gelede"},
      {l.shareOthers_removeFailed("Ann"), "Kon nie Ann verwyder nie"},
      {l.shareOthers_shareFailed("a@b.co.za"), "Kon nie met a@b.co.za deel nie"},
      {l.general_error_videoFileTooLarge("300", "250"),
       "Video lêer is te groot (300MB). Kies asseblief 'n lêer onder 250MB."},
      {l.smartChat_progressCounter(3, 10), "3 van 10 notas"},
      {l.meeting_duration_hours_minutes(2, 5), "2 u 5 min"},
      {l.savedRecordings_discardAllButton(1200), "Skrap alles (1200)"},
  });
}

// Quotes, asterisks and braces inside an argument must come out unchanged; "{c}" in the search
// text is not taken for a placeholder. The curly quotes and the asterisks around the app name
// belong to the message itself.
TEST_F(AfrikaansCatalogue, QuotesAndRawArguments) {
  expectAll({
      {l.search_noResults_askAi("\"a\" **b** {c}"), "Vra jou notas oor “\"a\" **b** {c}”"},
      {l.share_tutorial_step1("WhatsApp"), "Gaan na die **WhatsApp-app** op jou foon."},
      {l.chatVocabulary_add("Kaapstad"), "Voeg “Kaapstad” by"},
  });
}

TEST_F(AfrikaansCatalogue, FixedTextsIgnoreTheirArgument) {
  // The support message is given only up to the point where the address would follow, since the
  // helper compares it as a prefix.
  expectFixedTexts(l, "Jy kan tot 100 woorde byvoeg.", "Woorde kan tot 50 karakters lank wees.",
                   "Daar is geen e-posprogram op hierdie toestel opgestel nie. Ons het ");
  EXPECT_EQ(l.settings_footer(), "Met sorg gemaak deur DoziReri");
  // Expected in English wording even from the Afrikaans class, so translating this title means
  // changing this line too.
  EXPECT_EQ(l.processingError_fileEmpty_title(), "Empty File");
}

}  // namespace
}  // namespace tess::app

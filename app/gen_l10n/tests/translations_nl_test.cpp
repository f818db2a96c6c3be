/*
 * Covers the Dutch catalogue from locale lookup down to single characters in its texts. Literal
 * pairs of actual and expected text go to a shared helper, grouped by what can go wrong: the
 * plural form, the fixed part of a sentence, number output, raw arguments, ignored arguments and
 * markup. Two tests also compare one message with another, which ties those keys together without
 * repeating the wording.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Dutch catalogue: one and other forms (only exactly 1 takes "one"; the word count
// also has a zero form), fixed text around a chosen form, and texts inserted raw.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;

class DutchCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsNl l;
};

TEST(DutchLookup, EveryDutchSpeakingCountryGetsTheOneCatalogue) {
  // The bare language and two regions, BE and SR, are all expected to end at the same class, with
  // the name "nl" and no region in it.
  expectLookup<AppLocalizationsNl>({LocaleTag("nl"), LocaleTag("nl", "BE"), LocaleTag("nl", "SR")}, "nl", "Annuleren");
}

TEST_F(DutchCatalogue, PluralFormsByCount) {
  // Counts that end in 1 are here to show that only 1 itself is singular: 101 gives "101 dagen
  // geleden" and 111 gives "111 resultaten". For hours the noun is "uur" at 1 and at 5, while
  // minutes change from "minuut" to "minuten". In shareOthers_tilePendingRequests the verb changes
  // along with the noun, "vraagt" to "vragen", so the whole sentence depends on the form.
  expectAll({
      {l.folder_numberOfNotes(0), "0 notities"},
      {l.folder_numberOfNotes(1), "1 notitie"},
      {l.folder_numberOfNotes(2), "2 notities"},
      {l.folder_numberOfNotes(5), "5 notities"},
      {l.folder_numberOfNotes(21), "21 notities"},
      {l.folder_numberOfNotes(22), "22 notities"},
      {l.search_resultsCount(1), "1 resultaat"},
      {l.search_resultsCount(111), "111 resultaten"},
      {l.calendar_event_starts_in_hours(1), "Start over 1 uur"},
      {l.calendar_event_starts_in_hours(5), "Start over 5 uur"},
      {l.calendar_event_starts_in_minutes(11), "Start over 11 minuten"},
      {l.upcoming_meeting_started_minutes_ago(1), "1 minuut geleden gestart"},
      {l.upcoming_meeting_started_minutes_ago(0), "0 minuten geleden gestart"},
      {l.interruptedRecording_daysAgo(1), "1 dag geleden"},
      {l.interruptedRecording_daysAgo(101), "101 dagen geleden"},
      {l.shareOthers_tilePendingRequests(1), "1 persoon vraagt om toegang"},
      {l.shareOthers_tilePendingRequests(25), "25 mensen vragen om toegang"},
      {l.recentlyDeleted_relativeMinutesAgo(0), "0 minuten geleden verwijderd"},
      {l.recentlyDeleted_relativeMinutesAgo(1), "1 minuut geleden verwijderd"},
      {l.recentlyDeleted_relativeMinutesAgo(2), "2 minuten geleden verwijderd"},
      {l.recentlyDeleted_relativeMinutesAgo(21), "21 minuten geleden verwijderd"},
      {l.recentlyDeleted_relativeHoursAgo(1), "1 uur geleden verwijderd"},
      {l.recentlyDeleted_relativeHoursAgo(3), "3 uur geleden verwijderd"},
      {l.note_wordCount(0), "0 woorden"},
      {l.note_wordCount(1), "1 woord"},
      {l.note_wordCount(2), "2 woorden"},
      {l.note_wordCount(1500), "1500 woorden"},
      {l.meeting_bot_active_sessions_count(1), "1 Actieve Sessie"},
      {l.statsSheet_notesCreated(2), "2 Notities Aangemaakt"},
  });
  for (const std::int64_t n : {0, 1, 2, 5, 21}) {
    // Sheet and banner have separate keys for one title; editing either alone fails here for the
    // counts where they differ.
    EXPECT_EQ(l.notesAttention_sheetTitle(n), l.notesAttention_bannerTitle(n)) << n;
  }
  // The loop compares the two titles only with each other, so this literal is what ties the sheet
  // title to real wording.
  EXPECT_EQ(l.notesAttention_sheetTitle(4), "4 notities hebben aandacht nodig");
}

TEST_F(DutchCatalogue, FixedTextAroundTheChosenForm) {
  // Holds what follows the noun and is the same for 1 and 3; only "1 notitie" or "3 notities" in
  // front of it varies. The leading space belongs to it. It has to be a std::string, because "1
  // notitie" + tail needs its operator+, and two string literals can't be added.
  const std::string tail = " wordt permanent verwijderd. Dit kan niet ongedaan worden gemaakt.";
  expectAll({
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1 notitie" + tail},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 notities" + tail},
      {l.share_quiz_subtitle(1), "Quiz · 1 vraag"},
      {l.share_quiz_subtitle(12), "Quiz · 12 vragen"},
      {l.share_flashcards_subtitle(1), "Flashcards · 1 kaart"},
  });
}

TEST_F(DutchCatalogue, PatternsAndNumbers) {
  // podcast_episode_daysAgo has one pattern for all the counts tried here, so 1 gives "1 dagen
  // geleden", whereas interruptedRecording_daysAgo(1) gives "1 dag geleden". Digits are not
  // grouped (1200, 1000) and minutes are not padded (5 is "5m"). File sizes are passed as text, so
  // "25.3" keeps its decimal point as given.
  expectAll({
      {l.podcast_episode_daysAgo(1), "1 dagen geleden"},
      {l.podcast_episode_daysAgo(4), "4 dagen geleden"},
      {l.podcast_episode_durationHoursMinutes(1, 5), "1u 5m"},
      {l.podcast_episode_durationMinutes(45), "45m"},
      {l.attendeesSheet_shareThrottled(30), "Wacht 30s voordat je opnieuw deelt."},
      {l.smartChat_progressCounter(2, 7), "2 van 7 notities"},
      {l.podcast_episode_count(2, 7), "2 van 7 afleveringen"},
      {l.meeting_duration_hours_minutes(2, 5), "2 u 5 min"},
      {l.savedRecordings_discardAllButton(1200), "Alles verwijderen (1200)"},
      {l.cancelSurveyCharactersToGo(1000), "Nog 1000 tekens"},
      {l.cancelSurveyCharactersToGo(0), "Nog 0 tekens"},
      {l.time_minutes(3), "3 min"},
      {l.general_error_audioFileTooLarge("25.3", "100"),
       "Audiobestand is te groot (25.3MB). Selecteer een bestand onder 100MB."},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "12 MB"),
       "2 hiervan kunnen nog in notities worden omgezet. Hiermee worden 5 audiobestanden (12 MB) "
       "permanent van dit apparaat verwijderd. Dit kan niet ongedaan worden gemaakt."},
      {l.auth_credentialInUseWithNotesNamed("Apple", "ann@example.com"),
       "Dit Apple-account (ann@example.com) is al gekoppeld aan een ander Tessivane-account. Stuur ons "
       "een samenvoegverzoek om ze te combineren, dan helpen we je."},
  });
}

TEST_F(DutchCatalogue, ArgumentsAreInsertedRaw) {
  // Quotes, asterisks and braces in an argument come out as they went in. Passing "{query}" must
  // print "{query}", which shows that inserted text is not searched for placeholders again. In
  // share_tutorial_step1 the ** pair comes from the message, so the name lands inside it:
  // "**WhatsApp-app**".
  expectAll({
      {l.search_noResults_askAi("\"a\" **b** {c}"), "Vraag je notities over “\"a\" **b** {c}”"},
      {l.share_tutorial_step1("WhatsApp"), "Ga naar de **WhatsApp-app** op je telefoon."},
      {l.customVocabulary_deleteMessage("Nguyen"), "\"Nguyen\" uit je woordenlijst verwijderen?"},
      {l.crossNoteChat_activitySearchingForQuery("{query}"), "Je notities doorzoeken op \"{query}\"…"},
      {l.chatVocabulary_add("Tessi"), "“Tessi” toevoegen"},
  });
}

TEST_F(DutchCatalogue, FixedTextsIgnoreTheirArgument) {
  // The third text stops in mid-sentence after a space: it is the opening of the message, not the
  // whole of it.
  expectFixedTexts(l, "Je kunt maximaal 100 woorden toevoegen.", "Woorden mogen maximaal 50 tekens bevatten.",
                   "Er is geen e-mailapp ingesteld op dit apparaat. We hebben ");
}

TEST_F(DutchCatalogue, MarkersQuotesAndLineBreaks) {
  // The line break and the ** pairs are part of the stored text, so losing one fails the
  // comparison. The two title keys are compared with each other, so one can't be reworded alone.
  // settings_haptics_title reads in English here.
  expectAll({
      {l.auth_welcome_title(), "Welkom bij\n**Tessivane**"},
      {l.apple_watch_tutorial_step_2(), "Zoek in de apps naar **Tessivane** en tik op **\"Installeer\"**."},
      {l.settings_footer(), "Met zorg gemaakt door DoziReri"},
      {l.summaryTips_title(), l.bestPractices_title()},
      {l.settings_haptics_title(), "Haptic Feedback"},
  });
}

}  // namespace
}  // namespace tess::app

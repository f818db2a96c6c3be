/*
 * Compares what the German catalogue returns with expected strings, in which letters outside ASCII
 * are written as UTF-8 byte escapes. One test fetches the catalogue through
 * lookupAppLocalizations; the others call the fixture's own object directly, so a broken lookup
 * doesn't hide errors in the texts. Most checks pass pairs of actual and expected text to
 * expectAll. Long messages, and those with a link or an address, are checked only by a prefix or a
 * phrase.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "translation_cases.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"

// German catalogue: texts with arguments, plural choices (a "1 ..." form serves
// the count 1 only; 0 takes the plural form except for the word count), and the
// texts whose markers, quotes and line breaks matter.
namespace tess::app {
namespace {

using translation_test::Case;
using translation_test::expectAll;

class GermanCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsDe l;
};

TEST(GermanLookup, EveryGermanSpeakingCountryGetsTheOneCatalogue) {
  // The list of tags lives until the loop ends, so binding each tag by reference is enough.
  for (const auto& tag : {LocaleTag("de"), LocaleTag("de", "AT"), LocaleTag("de", "CH")}) {
    const auto cat = lookupAppLocalizations(tag);
    // The cast gives null both for an empty result and for a catalogue of another type. ASSERT
    // leaves the test at that point, because the next lines dereference cat.
    ASSERT_NE(dynamic_cast<AppLocalizationsDe*>(cat.get()), nullptr);
    EXPECT_EQ(cat->localeName(), "de");
    // A count of 0 also tells catalogues apart by their wording, beyond the type and the name.
    EXPECT_EQ(cat->folder_numberOfNotes(0), "0 Notizen");
  }
}

TEST_F(GermanCatalogue, PluralFormsByCount) {
  expectAll({
      {l.folder_numberOfNotes(0), "0 Notizen"},
      {l.folder_numberOfNotes(1), "1 Notiz"},
      {l.folder_numberOfNotes(2), "2 Notizen"},
      {l.folder_numberOfNotes(-1), "-1 Notizen"},
      {l.search_resultsCount(0), "0 Ergebnisse"},
      {l.search_resultsCount(1), "1 Ergebnis"},
      {l.search_resultsCount(1000000), "1000000 Ergebnisse"},
      {l.upcoming_meeting_started_minutes_ago(1), "Vor 1 Minute gestartet"},
      {l.upcoming_meeting_started_minutes_ago(5), "Vor 5 Minuten gestartet"},
      {l.interruptedRecording_daysAgo(1), "vor 1 Tag"},
      {l.interruptedRecording_daysAgo(3), "vor 3 Tagen"},
      {l.interruptedRecording_hoursAgo(0), "vor 0 Stunden"},
      {l.calendar_event_starts_in_hours(1), "Startet in 1 Stunde"},
      {l.calendar_event_starts_in_minutes(10), "Startet in 10 Minuten"},
      {l.shareOthers_tilePendingRequests(1), "1 Person bittet um Zugriff"},
      {l.shareOthers_tilePendingRequests(2), "2 Personen bitten um Zugriff"},
      {l.notesAttention_bannerTitle(1), "1 Notiz erfordert Aufmerksamkeit"},
      {l.notesAttention_bannerTitle(4), "4 Notizen erfordern Aufmerksamkeit"},
      {l.notesAttention_sheetTitle(1), "1 Notiz erfordert Aufmerksamkeit"},
      {l.notesAttention_sheetTitle(0), "0 Notizen erfordern Aufmerksamkeit"},
      {l.note_wordCount(0), "0 W\xC3\xB6rter"},
      {l.note_wordCount(1), "1 Wort"},
      {l.note_wordCount(2), "2 W\xC3\xB6rter"},
      {l.note_wordCount(21), "21 W\xC3\xB6rter"},
      {l.share_scope_cardCount(0), "0 Karten"},
      {l.recentlyDeleted_relativeDaysAgo(1), "Vor 1 Tag gel\xC3\xB6scht"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Vor 21 Tagen gel\xC3\xB6scht"},
      {l.recentlyDeleted_relativeMinutesAgo(22), "Vor 22 Minuten gel\xC3\xB6scht"},
      {l.meeting_bot_active_sessions_count(1), "1 Aktive Sitzung"},
      {l.meeting_bot_active_sessions_count(1000000), "1000000 Aktive Sitzungen"},
  });
}

TEST_F(GermanCatalogue, FixedTextAroundTheChosenForm) {
  // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
  // and the c of the next syllable is one. Joined, it would be read as \xBCc, which doesn't fit in
  // a char. The same split appears below before b, c, e and f.
  const std::string tail = " wird dauerhaft gel\xC3\xB6scht. Dies kann nicht r\xC3\xBC" "ckg\xC3\xA4ngig gemacht werden.";
  expectAll({
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1 Notiz" + tail},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 Notizen" + tail},
      {l.share_flashcards_subtitle(1), "Karteikarten \xC2\xB7 1 Karte"},
      {l.share_flashcards_subtitle(0), "Karteikarten \xC2\xB7 0 Karten"},
      {l.share_quiz_subtitle(5), "Quiz \xC2\xB7 5 Fragen"},
  });
  // The description is long, so only the phrase with the count is searched for. Including the word
  // after the noun makes the ending count: "nach 1 Stunde beendet" isn't found in a text that says
  // "1 Stunden beendet".
  const std::string one = l.meeting_bot_recording_timeout_description_with_hours(1);
  const std::string two = l.meeting_bot_recording_timeout_description_with_hours(2);
  EXPECT_NE(one.find("nach 1 Stunde beendet"), std::string::npos) << one;
  EXPECT_NE(two.find("nach 2 Stunden beendet"), std::string::npos) << two;
}

TEST_F(GermanCatalogue, PatternsThatAreNotPlurals) {
  // These messages have one wording for every count, so 1 gives "vor 1 Tagen" here although
  // interruptedRecording_daysAgo(1) gives "vor 1 Tag". A negative number keeps its sign.
  expectAll({
      {l.podcast_episode_daysAgo(1), "vor 1 Tagen"},
      {l.flashcard_moreAdded(1), "1 neue Karteikarten hinzugef\xC3\xBCgt!"},
      {l.time_seconds(1), "1 Sek."},
      {l.meeting_duration_hours_minutes(2, 5), "2 Std. 5 Min."},
      {l.time_minutes(45), "45 Min."},
      {l.readAloud_secondsRemaining(12), "Noch ~12 Sek."},
      {l.cancelSurveyCharactersToGo(1000), "Noch 1000 Zeichen"},
      {l.quiz_streak(-3), "-3 in Folge!"},
  });
}

TEST_F(GermanCatalogue, ArgumentsLandWhereGermanWantsThem) {
  // Sizes arrive as text and are inserted as given, so the caller chooses the decimal mark:
  // "1.234,5" stays as it is. Some messages add the unit themselves, as in "25.3MB", while others
  // expect it in the argument, as in "12 MB"; mixing them up would double or lose it. The language
  // name must already fit after "ins", hence "Englische". With an empty error text the space after
  // "Fehler:" remains.
  expectAll({
      {l.recording_lowBattery_warning(15),
       "Akku niedrig (15%). Speichern Sie Ihre Aufnahme bald, um sie nicht zu verlieren."},
      {l.auth_credentialInUseWithNotesProvider("Google"),
       "Dieses Google-Konto ist bereits mit einem anderen Tessivane-Konto verkn\xC3\xBCpft. Um sie "
       "zusammenzuf\xC3\xBChren, sende uns eine Zusammenf\xC3\xBChrungsanfrage und wir helfen dir."},
      {l.auth_credentialInUseWithNotesNamed("Apple", "ann@example.com"),
       "Dieses Apple-Konto (ann@example.com) ist bereits mit einem anderen Tessivane-Konto "
       "verkn\xC3\xBCpft. Um sie zusammenzuf\xC3\xBChren, sende uns eine Zusammenf\xC3\xBChrungsanfrage "
       "und wir helfen dir."},
      {l.savedRecordings_freeUpSpaceLabel("1.234,5"), "1.234,5 MB freigeben"},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "12 MB"),
       "2 davon k\xC3\xB6nnen noch in Notizen umgewandelt werden. Dadurch werden 5 Audiodateien "
       "(12 MB) dauerhaft von diesem Ger\xC3\xA4t gel\xC3\xB6scht. Dies kann nicht r\xC3\xBC"
       "ckg\xC3\xA4ngig gemacht werden."},
      {l.languagePicker_useLanguage("Deutsch"), "Deutsch verwenden"},
      {l.auth_emailSent_subtitle("a@b.de"), "Wir haben einen Anmeldelink an a@b.de gesendet"},
      {l.transcript_translate_confirm_title("Englische"), "Transkript ins Englische \xC3\xBC" "bersetzen?"},
      {l.share_tutorial_step1("WhatsApp"), "\xC3\x96" "ffnen Sie die **WhatsApp-App** auf Ihrem Telefon."},
      {l.folderDeleteDialog_title("Arbeit"),
       "Sind Sie sicher, dass Sie den Ordner Arbeit l\xC3\xB6schen m\xC3\xB6" "chten?"},
      {l.remoteException_folderAlreadyExists("Arbeit"),
       "Ein Ordner mit dem Namen \"Arbeit\" existiert bereits. Bitte w\xC3\xA4hlen Sie einen anderen Namen."},
      {l.noteDetail_summaryChangeFromTo("Kurz", "Lang"), "Von Kurz zu Lang \xC3\xA4ndern"},
      {l.general_error_audioFileTooLarge("25.3", "100"),
       "Audio-Datei ist zu gro\xC3\x9F (25.3MB). Bitte w\xC3\xA4hlen Sie eine Datei unter 100MB."},
      {l.customVocabulary_deleteMessage("Nguyen"), "\"Nguyen\" aus deinem Vokabular entfernen?"},
      {l.vocabTeachToast_message("Tessi"), "\"Tessi\" immer so schreiben?"},
      {l.crossNoteChat_backfillProgress(3, 40), "3 von 40 Notizen"},
      {l.settings_error(""), "Fehler: "},
  });
}

TEST_F(GermanCatalogue, ArgumentsAreInsertedRaw) {
  // The German quotation marks belong to the message, so an empty query leaves the pair with
  // nothing between them. A line break or straight quotes in the argument pass through unchanged.
  expectAll({
      {l.search_noResults_askAi(""), "Frag deine Notizen zu \xE2\x80\x9E\xE2\x80\x9C"},
      {l.search_noResults_askAi("{x} **y**\n"),
       "Frag deine Notizen zu \xE2\x80\x9E{x} **y**\n\xE2\x80\x9C"},
      {l.chatVocabulary_add("\"A\""), "\xE2\x80\x9E\"A\"\xE2\x80\x9C hinzuf\xC3\xBCgen"},
  });
}

TEST_F(GermanCatalogue, FixedTextsIgnoreTheirArgument) {
  // The arguments 7 and 3 differ from the stated limits 100 and 50 on purpose: if a message began
  // to use its argument, the number in the text would change and the comparison would fail.
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Du kannst bis zu 100 W\xC3\xB6rter hinzuf\xC3\xBCgen.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "W\xC3\xB6rter d\xC3\xBCrfen bis zu 50 Zeichen lang sein.");
  const std::string unavailable = l.support_emailClientUnavailable("someone@else.example");
  EXPECT_EQ(unavailable.find("someone@else.example"), std::string::npos);
  // Calling rfind with position 0 can match only at the very start, so a result of 0 means the
  // text begins with this prefix. The prefix ends before the part that was copied, which is left
  // unchecked.
  EXPECT_EQ(unavailable.rfind("Auf diesem Ger\xC3\xA4t ist keine E-Mail-App eingerichtet. Wir haben ", 0), 0u);
  // An empty argument must give the same text, which also rules out any change that the search for
  // the address above would miss.
  EXPECT_EQ(unavailable, l.support_emailClientUnavailable(""));
  // Only the opening up to "http" is compared, so the rest of the link can change without touching
  // this test. The second form must open a Markdown link around the name.
  EXPECT_EQ(l.note_shareAttribution().rfind("Notizen erstellt mit Tessivane: http", 0), 0u);
  EXPECT_EQ(l.note_shareAttribution_markdown().rfind("Notizen erstellt mit [Tessivane](http", 0), 0u);
}

TEST_F(GermanCatalogue, MarkersQuotesAndLineBreaks) {
  // The welcome sentence is joined from pieces. The prefix brings its own trailing space, the
  // caller adds the spaces around the "and" piece, and the closing "zu." comes with the last
  // piece, so a change to one piece can break the whole sentence. The confirmation hint receives
  // the catalogue's own word, which keeps the two in step.
  expectAll({
      {l.auth_welcome_title(), "Willkommen bei\n**Tessivane**"},
      {l.auth_welcome_disclaimerPrefix() + l.auth_welcome_privacyPolicy() + " " + l.auth_welcome_and() +
           " " + l.auth_welcome_termsOfService(),
       "Durch Fortfahren stimmst du unseren Datenschutzrichtlinien und Nutzungsbedingungen zu."},
      {l.widget_tutorial_lock_step_2(), "Tippe auf die **'Anpassen'**-Taste."},
      {l.widget_tutorial_lock_step_6(), "Tippe auf die **'Fertig'-Taste** oben rechts und **genie\xC3\x9F" "e es!**"},
      {l.apple_watch_tutorial_step_2(),
       "Suchen Sie unter den Apps **Tessivane** und tippen Sie auf **\"Installieren\"**."},
      {l.notification_lowBattery_critical_title(), "Akku Kritisch - Aufnahme Speichern"},
      {l.settings_footer(), "Mit Liebe gemacht von DoziReri"},
      {l.folder_moveToFolder(), "In Ordner verschieben"},
      {l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()),
       "Geben Sie L\xC3\x96SCHEN ein, um zu best\xC3\xA4tigen"},
  });
}

}  // namespace
}  // namespace tess::app

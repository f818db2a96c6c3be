/*
 * Compares Italian texts with literal expected strings, grouped by what can go wrong in them:
 * plural choice, single patterns, text around a plural part, inserted arguments and typography.
 * The lookup test works through the base interface and checks the concrete class behind it. The
 * other tests call the Italian catalogue directly through the fixture. Each comparison is exact,
 * so spaces, quotes, dashes and emphasis marks count as part of the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "translation_cases.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"

// Italian catalogue: texts with arguments, plural choices (a singular form that
// writes "1" itself serves the count 1 only) and texts whose typography matters.
namespace tess::app {
namespace {

using translation_test::Case;
using translation_test::expectAll;

class ItalianCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsIt l;
};

TEST(ItalianLookup, EveryItalianSpeakingCountryGetsTheOneCatalogue) {
  for (const auto& tag : {LocaleTag("it"), LocaleTag("it", "CH"), LocaleTag("it", "SM")}) {
    // cat owns the catalogue for one pass of the loop, and the raw pointer from get() is only used
    // within that pass.
    const auto cat = lookupAppLocalizations(tag);
    // The cast yields null for a missing catalogue as well as for one of another class. ASSERT
    // ends the test at that point, which keeps the next line from dereferencing a null pointer.
    ASSERT_NE(dynamic_cast<AppLocalizationsIt*>(cat.get()), nullptr);
    // The name is the language alone: a lookup for Switzerland still reports "it", without the
    // region.
    EXPECT_EQ(cat->localeName(), "it");
  }
}

TEST_F(ItalianCatalogue, SingularFormsWrittenWithTheDigitOneServeOneOnly) {
  // A message may have its own zero text, as with "Nessuna nota", or show the number, as with "0
  // risultati". In the last two cases the form changes more than the noun: 1 gives "1 altra
  // registrazione", but 4 gives "altre 4 registrazioni", with the count in another place. 21 must
  // take the plural, since only the exact count 1 is singular.
  expectAll({
      {l.folder_numberOfNotes(0), "Nessuna nota"},
      {l.folder_numberOfNotes(1), "1 nota"},
      {l.folder_numberOfNotes(7), "7 note"},
      {l.calendar_event_starts_in_hours(1), "Inizia tra 1 ora"},
      {l.calendar_event_starts_in_hours(3), "Inizia tra 3 ore"},
      {l.interruptedRecording_minutesAgo(1), "1 minuto fa"},
      {l.interruptedRecording_minutesAgo(0), "0 minuti fa"},
      {l.interruptedRecording_minutesAgo(59), "59 minuti fa"},
      {l.search_resultsCount(0), "0 risultati"},
      {l.search_resultsCount(1), "1 risultato"},
      {l.search_resultsCount(2), "2 risultati"},
      {l.meeting_bot_active_sessions_count(1), "1 Sessione Attiva"},
      {l.meeting_bot_active_sessions_count(0), "0 Sessioni Attive"},
      {l.recentlyDeleted_relativeMinutesAgo(0), "Eliminata 0 minuti fa"},
      {l.recentlyDeleted_relativeMinutesAgo(1), "Eliminata 1 minuto fa"},
      {l.recentlyDeleted_relativeDaysAgo(2), "Eliminata 2 giorni fa"},
      {l.recentlyDeleted_relativeDaysAgo(5), "Eliminata 5 giorni fa"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Eliminata 21 giorni fa"},
      {l.recentlyDeleted_relativeDaysAgo(22), "Eliminata 22 giorni fa"},
      {l.recentlyDeleted_relativeDaysAgo(1000000), "Eliminata 1000000 giorni fa"},
      {l.savedRecordings_showMoreFound(1), "Mostra 1 altra registrazione trovata"},
      {l.savedRecordings_showMoreFound(4), "Mostra altre 4 registrazioni trovate"},
  });
}

TEST_F(ItalianCatalogue, SinglePatternsShowEveryCountTheSameWay) {
  // These messages have no singular, so 1 yields "1 parole" by design of the pattern. The last two
  // don't show their argument at all: 7 and 999 are passed, and the texts still say 100 and 50.
  expectAll({
      {l.note_wordCount(0), "0 parole"},
      {l.note_wordCount(1), "1 parole"},
      {l.podcast_episode_daysAgo(1), "1 giorni fa"},
      {l.flashcard_moreAdded(1), "1 nuove flashcard aggiunte!"},
      {l.customVocabulary_errorLimitReached(7), "Puoi aggiungere fino a 100 parole."},
      {l.customVocabulary_errorTooLong(999), "Le parole possono avere fino a 50 caratteri."},
  });
}

TEST_F(ItalianCatalogue, PluralPartsKeepTheirSurroundingText) {
  // Only the counted noun switches, from "1 nota" to "3 note"; the sentence after it is the same
  // in both cases. Text ahead of the plural part, such as "Flashcard · ", is kept as well.
  expectAll({
      {l.recentlyDeleted_emptyTrashConfirmMessage(3),
       "3 note verrà eliminata definitivamente. Questa azione non può essere annullata."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1),
       "1 nota verrà eliminata definitivamente. Questa azione non può essere annullata."},
      {l.share_flashcards_subtitle(1), "Flashcard · 1 carta"},
      {l.share_flashcards_subtitle(12), "Flashcard · 12 carte"},
      {l.share_quiz_subtitle(0), "Quiz · 0 domande"},
  });
}

TEST_F(ItalianCatalogue, ArgumentsAreInsertedUnchangedInTheirQuotes) {
  // Nothing is trimmed or escaped: leading blanks, a line break and inner quotes survive, so a
  // quoted name stands in doubled quotes. An empty query leaves an empty pair. In the discard
  // message the arguments 2, 5 and "12 MB" appear in call order.
  expectAll({
      {l.search_noResults_askAi("budget"), "Chiedi alle tue note su “budget”"},
      {l.diarization_mergeOnRenameMessage("Anna"),
       "Esiste già un relatore di nome \"Anna\". La rinomina li unirà in un unico relatore."},
      {l.remoteException_folderAlreadyExists("Lavoro \"X\""),
       "Esiste già una cartella con il nome \"Lavoro \"X\"\". Scegli un altro nome."},
      {l.crossNoteChat_activitySearchingForQuery(""), "Sto cercando \"\" nelle tue note…"},
      {l.settings_error("  a \"b\"\nc"), "Errore:   a \"b\"\nc"},
      {l.share_tutorial_step1("Note"), "Vai sull'**app Note** del tuo telefono."},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "12 MB"),
       "2 di queste possono ancora essere trasformate in note. Questa operazione elimina "
       "definitivamente 5 file audio (12 MB) da questo dispositivo. Non può essere annullata."},
      {l.auth_credentialInUseWithNotesNamed("Google", "a@b.it"),
       "Questo account Google (a@b.it) è già collegato a un altro account Tessivane. Per unirli, "
       "inviaci una richiesta di unione e ti aiuteremo."},
  });
}

TEST_F(ItalianCatalogue, SupportAddressIsTheConfiguredOneWhateverIsPassed) {
  // Two different arguments must give the same text, which shows that the result doesn't depend on
  // them. This differs from the Hungarian catalogue, whose message contains the address passed in.
  EXPECT_EQ(l.support_emailClientUnavailable("x@y.z"),
            l.support_emailClientUnavailable("other@example.org"));
  // Also rules out that the passed address gets into the text in some other way.
  EXPECT_EQ(l.support_emailClientUnavailable("x@y.z").find("x@y.z"), std::string::npos);
}

TEST_F(ItalianCatalogue, TellingPlainTextsKeepTheirTypography) {
  // The conversion to std::string gives each text the type of the formatted messages in the other
  // tests. Note that the sign-in text has a plain hyphen and the upload title an em dash; swapping
  // them would fail.
  expectAll({
      {std::string(l.auth_welcome_title()), "Benvenuto su\n**Tessivane**"},
      {std::string(l.widget_tutorial_home_step_2()),
       "**Tocca** **'Modifica'** nell'angolo sinistro, poi tocca **'Aggiungi Widget'**"},
      {std::string(l.auth_emailSignIn_subtitle()),
       "Ti invieremo un link magico per accedere - nessuna password richiesta"},
      {std::string(l.noteUpload_interruptedTitle()), "Caricamento interrotto — nuovo tentativo"},
      {std::string(l.settings_footer()), "Fatto con cura da DoziReri"},
  });
}

TEST_F(ItalianCatalogue, ProductAndWidgetNamesStandAsWritten) {
  // Only the beginning of the attribution is compared, so the link target can change freely. The
  // 23 is the byte length of the expected text: 11 for "Creato con ", 11 for the name in brackets
  // and 1 for the parenthesis. It must be adjusted together with that text. A shorter result fails
  // the comparison and doesn't throw, because substr starts at 0.
  expectAll({
      {std::string(l.widget_tutorial_home_step_3()),
       "**Trova** e **scegli** il **Tessivane Widget** nella lista."},
      {std::string(l.widget_tutorial_prompt_message()),
       "Aggiungi il widget Tessivane per avviare una registrazione con un tocco."},
      {std::string(l.meeting_bot_joining_stuck_description()),
       "L'host potrebbe dover ammettere Tessivane Duzidevev dalla sala d'attesa."},
      {std::string(l.tessivaneForWeb_dialogTitle()), "Scopri Tessivane per il Web"},
      {l.note_shareAttribution_markdown().substr(0, 23), "Creato con [Tessivane]("},
  });
}

}  // namespace
}  // namespace tess::app

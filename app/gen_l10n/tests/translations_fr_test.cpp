/*
 * Compares the French catalogue's results with literal texts, spaces before punctuation included.
 * The lookup is tested on its own; the other tests call the fixture's catalogue directly. The
 * plural checks are split into two tests because the treatment of 0 depends on how a message
 * writes its singular. Further tests cover inserted arguments, messages that ignore their
 * argument, and typography.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "translation_cases.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"

// French catalogue: texts with arguments, plural choices and the texts whose
// typography matters (ordinary spaces before "?", "!" and ":", guillemets).
namespace tess::app {
namespace {

using translation_test::Case;
using translation_test::expectAll;

class FrenchCatalogue : public ::testing::Test {
 protected:
  // Each test gets its own catalogue, since Google Test creates the fixture anew for every TEST_F.
  AppLocalizationsFr l;
};

TEST(FrenchLookup, EveryFrenchSpeakingCountryGetsTheOneCatalogue) {
  for (const auto& tag : {LocaleTag("fr"), LocaleTag("fr", "CA"), LocaleTag("fr", "BE")}) {
    const auto cat = lookupAppLocalizations(tag);
    // A null result and a catalogue of another language both make the cast null. The assertion
    // then ends the test, which keeps the lines below from using cat.
    ASSERT_NE(dynamic_cast<AppLocalizationsFr*>(cat.get()), nullptr);
    EXPECT_EQ(cat->localeName(), "fr");
    // This sample also covers the choice of form through the base interface: 0 gives the plural
    // here, "0 résultats".
    EXPECT_EQ(cat->search_resultsCount(0), "0 résultats");
  }
}

// Counts where the singular form states "1" itself: 0 falls to the plural form,
// and the zero form of folder_numberOfNotes wins for exactly 0.
TEST_F(FrenchCatalogue, SingularFormsWrittenWithTheDigitOneServeOneOnly) {
  // If 0 took the singular of such a message, the text would claim "1 résultat" for no results at
  // all. Negative counts go to the plural too, so -3 gives "-3 résultats". The apostrophes are the
  // plain ASCII character, and the space before "?" is an ordinary one.
  expectAll({
      {l.folder_numberOfNotes(0), "Aucune note"},
      {l.folder_numberOfNotes(1), "1 note"},
      {l.folder_numberOfNotes(2), "2 notes"},
      {l.search_resultsCount(0), "0 résultats"},
      {l.search_resultsCount(1), "1 résultat"},
      {l.search_resultsCount(25), "25 résultats"},
      {l.search_resultsCount(1000000), "1000000 résultats"},
      {l.search_resultsCount(-3), "-3 résultats"},
      {l.savedRecordings_discardAllConfirmTitle(1), "Supprimer 1 enregistrement ?"},
      {l.savedRecordings_discardAllConfirmTitle(4), "Supprimer 4 enregistrements ?"},
      {l.calendar_event_starts_in_minutes(1), "Commence dans 1 minute"},
      {l.calendar_event_starts_in_hours(0), "Commence dans 0 heures"},
      {l.upcoming_meeting_started_minutes_ago(12), "Commencée il y a 12 minutes"},
      {l.interruptedRecording_daysAgo(1), "il y a 1 jour"},
      {l.interruptedRecording_daysAgo(3), "il y a 3 jours"},
      {l.shareOthers_tilePendingRequests(2), "2 personnes demandent l'accès"},
      {l.notesAttention_sheetTitle(1), "1 note nécessite votre attention"},
      {l.notesAttention_sheetTitle(0), "0 notes nécessitent votre attention"},
  });
}

// Counts where the singular form inserts the number: French puts 0 and 1 in it.
TEST_F(FrenchCatalogue, SingularFormsThatInsertTheCountServeZeroAndOne) {
  // With the number inserted, the singular reads correctly for 0 as well: "0 carte", then "1
  // carte", and the plural starts at 2. The word count stands apart, since its 0 gives "0 mots".
  // 21 is plural, so the last digit has no say. In the trash message only the counted noun
  // changes, and the words after it are the same for 1 and 3.
  expectAll({
      {l.share_scope_cardCount(0), "0 carte"},
      {l.share_scope_cardCount(1), "1 carte"},
      {l.share_scope_cardCount(2), "2 cartes"},
      {l.recentlyDeleted_relativeMinutesAgo(0), "Supprimée il y a 0 minute"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Supprimée il y a 21 jours"},
      {l.recentlyDeleted_relativeDaysAgo(1000000), "Supprimée il y a 1000000 jours"},
      {l.meeting_bot_active_sessions_count(0), "0 Session Active"},
      {l.meeting_bot_active_sessions_count(5), "5 Sessions Actives"},
      {l.note_wordCount(0), "0 mots"},
      {l.note_wordCount(1), "1 mot"},
      {l.note_wordCount(2), "2 mots"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1),
       "1 note sera définitivement supprimée. Cette action est irréversible."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3),
       "3 notes sera définitivement supprimée. Cette action est irréversible."},
      {l.share_flashcards_subtitle(1), "Cartes mémoire · 1 carte"},
      {l.share_flashcards_subtitle(12), "Cartes mémoire · 12 cartes"},
      {l.share_quiz_subtitle(0), "Quiz · 0 question"},
      {l.share_quiz_subtitle(7), "Quiz · 7 questions"},
      // One pattern for every count keeps its plural wording for 1.
      {l.podcast_episode_daysAgo(1), "il y a 1 jours"},
      {l.flashcard_moreAdded(1), "1 nouvelles fiches ajoutées !"},
      {l.recording_timeWarning(1), "Il vous reste moins de 1 minutes d'enregistrement"},
  });
}

TEST_F(FrenchCatalogue, ArgumentsAreInsertedUnchangedWhereTheSentenceNeedsThem) {
  // The guillemets and their inner spaces belong to the message, so an empty word gives "«  »"
  // with two spaces, one from each side. The speaker message puts straight quotes inside the
  // guillemets, although the argument has none. In settings_error one space comes from the message
  // and one from the argument. The decimal comma of "12,4 MB" is the caller's choice, and "25.3"
  // likewise stays unconverted.
  expectAll({
      {l.diarization_mergeOnRenameMessage("Client"),
       "Un intervenant nommé « \"Client\" » existe déjà. Le renommer les fusionnera en un seul "
       "intervenant."},
      {l.search_noResults_askAi("budget"), "Interrogez vos notes sur « budget »"},
      {l.recording_lowBattery_critical(5),
       "Batterie critique (5%) ! Sauvegardez votre enregistrement maintenant."},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "12,4 MB"),
       "2 de ces enregistrements peuvent encore être transformés en notes. Cela supprime "
       "définitivement 5 fichiers audio (12,4 MB) de cet appareil. Cette action est irréversible."},
      {l.auth_credentialInUseWithNotesNamed("Google", "ann@example.com"),
       "Ce compte Google (ann@example.com) est déjà lié à un autre compte Tessivane. Pour les "
       "fusionner, envoyez-nous une demande de fusion et nous vous aiderons."},
      {l.general_error_audioFileTooLarge("25.3", "100"),
       "Le fichier audio est trop volumineux (25.3MB). Veuillez sélectionner un fichier de moins "
       "de 100MB."},
      {l.time_seconds(45), "45 sec"},
      {l.settings_error(" \"x\"\nY"), "Erreur :  \"x\"\nY"},
      {l.chatVocabulary_add(""), "Ajouter «  »"},
      {l.chatVocabulary_added("Nguyen"), "« Nguyen » ajouté"},
      {l.crossNoteChat_activitySearchingForQuery("budget"), "Recherche de « budget » dans tes notes…"},
      {l.customVocabulary_deleteMessage("Nguyen"), "Supprimer \"Nguyen\" de votre vocabulaire ?"},
      {l.vocabTeachToast_message("Nguyen"), "Toujours écrire \"Nguyen\" ainsi ?"},
      {l.remoteException_folderAlreadyExists("Travail"),
       "Un dossier nommé \"Travail\" existe déjà. Veuillez choisir un autre nom."},
      {l.share_tutorial_step1("WhatsApp"), "Accédez à l'**app WhatsApp** sur votre téléphone."},
      {l.noteLimit_reachedDaily_message(1000000),
       "Limite quotidienne de notes (1000000) atteinte — vous pourrez créer de nouvelles notes demain."},
      {l.quiz_streak(-3), "-3 d'affilée !"},
      {l.meeting_duration_hours_minutes(1, 5), "1 h 5 min"},
  });
}

TEST_F(FrenchCatalogue, FixedTextsIgnoreTheirArgument) {
  // 7 and 3 are unlike the limits 100 and 50 in the texts, so a message that started to insert its
  // argument would fail here.
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Vous pouvez ajouter jusqu'à 100 mots.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "Les mots peuvent comporter jusqu'à 50 caractères.");
  const std::string unavailable = l.support_emailClientUnavailable("someone@else.example");
  // Two different addresses must give the same text, which shows that the result doesn't depend on
  // the argument.
  EXPECT_EQ(unavailable, l.support_emailClientUnavailable("other@else.example"));
  EXPECT_EQ(unavailable.find("someone@else.example"), std::string::npos);
  // The match is allowed at position 0 only, so this holds when the text begins with these words.
  // The prefix ends where the copied part starts.
  EXPECT_EQ(unavailable.rfind("Aucune application e-mail n'est configurée sur cet appareil. Nous avons copié ", 0),
            0u);
  // Some address must still be in the text, although the one passed in was ruled out above. The
  // check asks only for the sign, so the address can change without a change here.
  EXPECT_NE(unavailable.find('@'), std::string::npos);
  // The link is compared only as far as "http"; its target is left open.
  EXPECT_EQ(l.note_shareAttribution().rfind("Notes créées avec Tessivane: http", 0), 0u);
  EXPECT_EQ(l.note_shareAttribution_markdown().rfind("Notes créées avec [Tessivane](http", 0), 0u);
  // The Markdown form must end with the bracket that closes the link, without trailing text.
  EXPECT_EQ(l.note_shareAttribution_markdown().back(), ')');
}

TEST_F(FrenchCatalogue, TypographyOfCharacteristicTexts) {
  // The line break and the ** markers are part of the string, so whoever displays it has to deal
  // with both.
  EXPECT_EQ(l.auth_welcome_title(), "Bienvenue sur\n**Tessivane**");
  // The apostrophe in "L’original" is the typographic one, while the texts further up use the
  // ASCII one, so a blanket replacement would break one group or the other. The hint is built from
  // the catalogue's own confirmation word, so changing "SUPPRIMER" there also changes the hint and
  // this expected text.
  expectAll({
      {l.auth_emailSent_resend(), "Pas reçu ? Renvoyer"},
      {l.apple_watch_tutorial_step_2(),
       "Parmi les apps, trouvez **Tessivane** et appuyez sur **\"Installer\"**."},
      {l.widget_tutorial_lock_step_6(), "Appuyez sur le **bouton 'OK'** en haut à droite et **profitez !**"},
      {l.chat_saveSummary_confirm_message(),
       "Cela remplace le résumé actuel de votre note par la version réécrite. L’original sera perdu."},
      {l.settings_footer(), "Créé avec soin par DoziReri"},
      {l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()),
       "Tapez SUPPRIMER pour confirmer"},
      // Aliases follow their target in French too.
      {l.general_cancel(), "Annuler"},
  });
}

}  // namespace
}  // namespace tess::app

// Spanish catalogue: the texts with arguments, the plural choices and the texts
// whose exact wording other screens rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "translation_cases.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"

namespace tess::app {
namespace {

using translation_test::Case;
using translation_test::expectAll;

class SpanishCatalogue : public ::testing::Test {
 protected:
  // Declared with its concrete type, so the tests below call the Spanish texts without passing
  // through the lookup.
  AppLocalizationsEs l;
};

TEST(SpanishLookup, EverySpanishSpeakingCountryGetsTheOneCatalogue) {
  // The empty country covers the language on its own. The others include the United States, where
  // "es" must win over any default tied to the country. The country is added to each check so that
  // a failure names the tag concerned.
  for (const char* country : {"", "ES", "MX", "AR", "US"}) {
    const auto found = lookupAppLocalizations(LocaleTag("es", country));
    EXPECT_EQ(found->localeName(), "es") << country;
    EXPECT_NE(dynamic_cast<AppLocalizationsEs*>(found.get()), nullptr) << country;
  }
}

TEST_F(SpanishCatalogue, ZeroOneAndOtherFormsOfTheNoteCounts) {
  // folder_numberOfNotes has a zero form without a digit, "Sin notas", which serves exactly 0; -3
  // falls through to the other form and keeps its sign. In the sheet title the verb changes with
  // the noun: "Necesita" for 1, "Necesitan" for 5. Counts in the millions are printed as plain
  // digits, without a separator.
  expectAll({
      {l.folder_numberOfNotes(0), "Sin notas"},
      {l.folder_numberOfNotes(1), "1 nota"},
      {l.folder_numberOfNotes(2), "2 notas"},
      {l.folder_numberOfNotes(-3), "-3 notas"},
      {l.note_wordCount(0), "0 palabras"},
      {l.note_wordCount(1), "1 palabra"},
      {l.note_wordCount(2), "2 palabras"},
      {l.note_wordCount(21), "21 palabras"},
      {l.note_wordCount(22), "22 palabras"},
      // Without a zero form, 0 takes the other form: the "1" forms serve 1 alone.
      {l.search_resultsCount(0), "0 resultados"},
      {l.search_resultsCount(1), "1 resultado"},
      {l.search_resultsCount(2), "2 resultados"},
      {l.search_resultsCount(1000000), "1000000 resultados"},
      {l.recentlyDeleted_relativeMinutesAgo(0), "Eliminada hace 0 minutos"},
      {l.recentlyDeleted_relativeDaysAgo(1), "Eliminada hace 1 día"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Eliminada hace 21 días"},
      {l.recentlyDeleted_relativeHoursAgo(2000000), "Eliminada hace 2000000 horas"},
      {l.meeting_bot_active_sessions_count(1), "1 Sesión Activa"},
      {l.meeting_bot_active_sessions_count(0), "0 Sesiones Activas"},
      {l.notesAttention_sheetTitle(1), "1 Nota Necesita Atención"},
      {l.notesAttention_sheetTitle(5), "5 Notas Necesitan Atención"},
      {l.statsSheet_notesCreated(1), "1 nota creada"},
      {l.statsSheet_notesCreated(4), "4 notas creadas"},
  });
}

TEST_F(SpanishCatalogue, FixedTextAroundTheChosenForm) {
  // Only the counted words vary, and everything outside them is shared by all counts. For
  // share_quiz_subtitle, 0 gives "0 preguntas" and 1 gives "1 pregunta", both after the same
  // "Cuestionario · ". In the trash message the verb belongs to the shared part, so it reads the
  // same for 1 and 3.
  expectAll({
      {l.calendar_event_starts_in_hours(1), "Comienza en 1 hora"},
      {l.calendar_event_starts_in_hours(3), "Comienza en 3 horas"},
      {l.calendar_event_starts_in_minutes(1), "Comienza en 1 minuto"},
      {l.upcoming_meeting_started_minutes_ago(5), "Comenzó hace 5 minutos"},
      {l.upcoming_meeting_started_minutes_ago(1), "Comenzó hace 1 minuto"},
      {l.savedRecordings_discardAllConfirmTitle(1), "¿Descartar 1 grabación?"},
      {l.savedRecordings_discardAllConfirmTitle(4), "¿Descartar 4 grabaciones?"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1),
       "1 nota se eliminará permanentemente. Esta acción no se puede deshacer."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3),
       "3 notas se eliminará permanentemente. Esta acción no se puede deshacer."},
      {l.share_flashcards_subtitle(1), "Tarjetas de estudio · 1 tarjeta"},
      {l.share_flashcards_subtitle(12), "Tarjetas de estudio · 12 tarjetas"},
      {l.share_quiz_subtitle(0), "Cuestionario · 0 preguntas"},
      {l.share_quiz_subtitle(1), "Cuestionario · 1 pregunta"},
  });
}

TEST_F(SpanishCatalogue, OnePatternForEveryCount) {
  // No form is chosen here, so 1 is followed by the plural words. The number goes in directly
  // after the opening exclamation mark, and a negative one brings its minus sign along: "¡-3
  // seguidas!".
  expectAll({
      {l.podcast_episode_daysAgo(1), "hace 1 días"},
      {l.flashcard_moreAdded(1), "¡1 nuevas tarjetas añadidas!"},
      {l.quiz_streak(3), "¡3 seguidas!"},
      {l.quiz_streak(-3), "¡-3 seguidas!"},
  });
}

TEST_F(SpanishCatalogue, ArgumentsInsertedInCallOrder) {
  // The arguments in one call differ from each other, so a swap would change the text: 2
  // recordings, 5 files and "12.4 MB" each have one place. The percent sign comes from the
  // message, not from the caller. The unit of "25.3MB" is also added by the message, while "12.4
  // MB" arrives complete.
  expectAll({
      {l.recording_lowBattery_critical(5), "¡Batería crítica (5%)! Guarda tu grabación ahora."},
      {l.search_noResults_askAi("presupuesto"), "Pregunta a tus notas sobre «presupuesto»"},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "12.4 MB"),
       "2 de estas grabaciones todavía se pueden convertir en notas. Esto elimina "
       "permanentemente 5 archivos de audio (12.4 MB) de este dispositivo. Esta acción no se "
       "puede deshacer."},
      {l.auth_credentialInUseWithNotesNamed("Google", "ana@example.com"),
       "Esta cuenta de Google (ana@example.com) ya está vinculada a otra cuenta de Tessivane. "
       "Para combinarlas, envíanos una solicitud de fusión y te ayudaremos."},
      {l.diarization_mergeOnRenameMessage("Ana"),
       "Ya existe un hablante llamado \"Ana\". Al renombrarlo, se combinarán en un solo hablante."},
      {l.noteDetail_summaryChangeFromTo("Corto", "Largo"), "Cambiar de Corto a Largo"},
      {l.general_error_audioFileTooLarge("25.3", "100"),
       "El archivo de audio es demasiado grande (25.3MB). Selecciona un archivo de menos de "
       "100MB."},
      {l.noteLimit_reachedDaily_message(1000),
       "Límite diario de notas (1000) alcanzado — mañana podrás crear más notas."},
      {l.notification_recording_ongoing("12:05"), "Grabación en curso - 12:05"},
      {l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()),
       "Escribe ELIMINAR para confirmar"},
  });
}

TEST_F(SpanishCatalogue, TextArgumentsAreNotReinterpreted) {
  // The error text starts with two spaces and the message adds one after its colon, which makes
  // three in the result. Nothing is trimmed, and the line break, braces and asterisks stay as they
  // are. An empty query leaves two straight quotes side by side.
  expectAll({
      {l.settings_error("  \"x\"\n{y} **z**"), "Error:   \"x\"\n{y} **z**"},
      {l.crossNoteChat_activitySearchingForQuery(""), "Buscando \"\" en tus notas…"},
      {l.customVocabulary_deleteMessage("Nguyen"), "¿Quitar \"Nguyen\" de tu vocabulario?"},
  });
}

TEST_F(SpanishCatalogue, FixedMessagesIgnoreTheirArgument) {
  // The messages state their own limits: 7 goes in and 100 comes out, and below 3 goes in and 50
  // comes out. A caller can't change the limit shown by passing another number.
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Puedes añadir hasta 100 palabras.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "Las palabras pueden tener hasta 50 caracteres.");
  const std::string unavailable = l.support_emailClientUnavailable("someone@else.example");
  // The address given must not appear anywhere in the result, which shows that the parameter isn't
  // used for the text.
  EXPECT_EQ(unavailable.find("someone@else.example"), std::string::npos);
  // With a start position of 0, rfind looks at the beginning only, so this checks a prefix without
  // searching the rest of the text.
  EXPECT_EQ(unavailable.rfind("No hay ninguna app de correo configurada en este dispositivo. "
                              "Hemos copiado ",
                              0),
            0u);
  // Together with the prefix above, this fixes the words on both sides of the copied part but
  // leaves that part itself open.
  EXPECT_NE(unavailable.find(" en tu portapapeles para que puedas contactarnos."),
            std::string::npos);
  // The comparison stops at "http", so the target of the link isn't fixed here.
  EXPECT_EQ(l.note_shareAttribution().rfind("Notas creadas con Tessivane: http", 0), 0u);
  EXPECT_EQ(l.note_shareAttribution_markdown().rfind("Notas creadas con [Tessivane](http", 0), 0u);
  // The closing bracket shows that the Markdown link is finished and that nothing, not even a full
  // stop or a space, follows it.
  EXPECT_EQ(l.note_shareAttribution_markdown().back(), ')');
}

TEST_F(SpanishCatalogue, MarkupAndTypographyOfTheFixedTexts) {
  // Line breaks and ** markers are part of the returned text, so removing one fails the
  // comparison. Quotation marks depend on the message: chatVocabulary_add uses curly ones, while
  // search_noResults_askAi above uses guillemets.
  expectAll({
      {l.auth_welcome_title(), "Bienvenido a\n**Tessivane**"},
      {l.phone_call_tutorial_first_title(), "Resume tus\nllamadas telefónicas"},
      {l.widget_tutorial_lock_step_6(),
       "Toca el **botón 'Listo'** en la parte superior derecha y **¡disfruta!**"},
      {l.apple_watch_tutorial_step_2(), "Entre las apps, busca **Tessivane** y toca **\"Instalar\"**."},
      {l.settings_footer(), "Hecho con cariño por DoziReri"},
      {l.chatVocabulary_add("Nguyen"), "Añadir “Nguyen”"},
      {l.auth_magicLinkRequestNewLink(), "Solicitar Nuevo Enlace"},
  });
}

}  // namespace
}  // namespace tess::app

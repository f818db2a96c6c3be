/*
 * Tests the European Portuguese catalogue, which serves the locales tried here other than Brazil.
 * The plural tests are split by how a singular form is written, because that decides what 0 shows.
 * The remaining tests cover inserted arguments, arguments that must have no effect, and texts
 * compared whole for their spelling and marks. The Brazilian tests compare some of their texts
 * with this catalogue's, so a rewording here can show up there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "translation_cases.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"

// European Portuguese catalogue: texts with arguments, the two kinds of
// singular form (fixed "1 …" versus inserting the count) and the texts whose
// markings and wording matter.
namespace tess::app {
namespace {

using translation_test::Case;
using translation_test::expectAll;

class PortugueseCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsPt l;
};

TEST(PortugueseLookup, EveryCountryButBrazilGetsTheEuropeanCatalogue) {
  // AO stands for a region with no catalogue of its own: it must get the same name and text as the
  // plain language tag.
  for (const auto& tag : {LocaleTag("pt"), LocaleTag("pt", "PT"), LocaleTag("pt", "AO")}) {
    const auto cat = lookupAppLocalizations(tag);
    // A null result ends the whole test, not just this round, because the next lines dereference
    // cat.
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(cat->localeName(), "pt");
    EXPECT_EQ(cat->savedRecordings_discardAllConfirmTitle(4), "Eliminar 4 gravações?");
  }
}

// Singular forms that write "1" themselves serve exactly 1; 0 takes the plural
// form, and folder_numberOfNotes has its own text for 0.
TEST_F(PortugueseCatalogue, SingularFormsWrittenWithTheDigitOneServeOneOnly) {
  // Portuguese plural rules put 0 together with 1, so a form with a written "1" would show the
  // wrong number for 0. That is why search_resultsCount(0) must read "0 resultados". A million
  // comes out as 1000000, without grouping.
  expectAll({
      {l.folder_numberOfNotes(0), "Nenhuma nota"},
      {l.folder_numberOfNotes(1), "1 nota"},
      {l.folder_numberOfNotes(2), "2 notas"},
      {l.search_resultsCount(0), "0 resultados"},
      {l.search_resultsCount(1), "1 resultado"},
      {l.search_resultsCount(1000000), "1000000 resultados"},
      {l.calendar_event_starts_in_minutes(1), "Começa em 1 minuto"},
      {l.calendar_event_starts_in_minutes(45), "Começa em 45 minutos"},
      {l.interruptedRecording_hoursAgo(1), "há 1 hora"},
      {l.interruptedRecording_hoursAgo(3), "há 3 horas"},
      {l.notesAttention_interruptedSection(0), "0 Gravações Interrompidas"},
      {l.notesAttention_interruptedSection(1), "1 Gravação Interrompida"},
      {l.savedRecordings_discardAllConfirmTitle(1), "Eliminar 1 gravação?"},
      {l.shareOthers_tilePendingRequests(2), "2 pessoas estão solicitando acesso"},
  });
}

// Singular forms that insert the count: Portuguese puts 0 and 1 in them.
TEST_F(PortugueseCatalogue, SingularFormsThatInsertTheCountServeZeroAndOne) {
  // Here the singular form has a place for the count, so it can serve 0 truthfully:
  // recentlyDeleted_relativeMinutesAgo(0) is "há 0 minuto", and the plural starts at 2 with "há 2
  // minutos". Turning such a form into a fixed "1 …" would change what 0 shows.
  expectAll({
      {l.recentlyDeleted_relativeMinutesAgo(0), "Eliminada há 0 minuto"},
      {l.recentlyDeleted_relativeMinutesAgo(1), "Eliminada há 1 minuto"},
      {l.recentlyDeleted_relativeMinutesAgo(2), "Eliminada há 2 minutos"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Eliminada há 21 dias"},
      {l.recentlyDeleted_relativeDaysAgo(1000000), "Eliminada há 1000000 dias"},
      {l.meeting_bot_active_sessions_count(0), "0 Sessão Ativa"},
      {l.meeting_bot_active_sessions_count(22), "22 Sessões Ativas"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3),
       "3 notas será eliminada permanentemente. Esta ação não pode ser desfeita."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1),
       "1 nota será eliminada permanentemente. Esta ação não pode ser desfeita."},
      {l.share_flashcards_subtitle(1), "Flashcards · 1 cartão"},
      {l.share_flashcards_subtitle(5), "Flashcards · 5 cartões"},
      {l.share_quiz_subtitle(0), "Questionário · 0 pergunta"},
      // One pattern for every count.
      {l.note_wordCount(0), "0 palavras"},
      {l.note_wordCount(1), "1 palavras"},
  });
}

TEST_F(PortugueseCatalogue, ArgumentsAreInsertedUnchangedWhereTheSentenceNeedsThem) {
  // Whitespace and quotes survive: settings_error keeps the two leading spaces, which with the
  // message's own make three after the colon, and also the final line break. An empty query leaves
  // a pair of quotes with nothing between them. The three arguments of the recoverable message
  // appear in the order they are passed.
  expectAll({
      {l.recording_lowBattery_critical(15), "Bateria crítica (15%)! Guarde a sua gravação agora."},
      {l.recording_lowBattery_warning(20),
       "Bateria fraca (20%). Guarde a sua gravação em breve para evitar perdê-la."},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "48 MB"),
       "2 destas ainda podem ser convertidas em notas. Isto elimina permanentemente 5 ficheiros de "
       "áudio (48 MB) deste dispositivo. Esta ação não pode ser anulada."},
      {l.meeting_duration_hours_minutes(1, 5), "1 h 5 min"},
      {l.share_tutorial_step1("WhatsApp"), "Aceda à **app WhatsApp** no seu telemóvel."},
      {l.auth_alreadyLinkedToAccount("Google"), "Google já está ligado à sua conta"},
      {l.recording_timeWarning(5), "A gravação terminará automaticamente em 5 minutos"},
      {l.settings_error("  \"x\"\n"), "Erro:   \"x\"\n"},
      {l.crossNoteChat_activitySearchingForQuery(""), "A pesquisar nas suas notas por \"\"…"},
      {l.diarization_mergeOnRenameMessage("Ana"),
       "Já existe um orador com o nome \"Ana\". Mudar o nome irá uni-los num único orador."},
      {l.search_noResults_askAi("orçamento"), "Pergunte às suas notas sobre “orçamento”"},
      {l.general_error_audioFileTooLarge("250", "200"),
       "Ficheiro de áudio muito grande (250MB). Selecione um ficheiro menor que 200MB."},
  });
}

TEST_F(PortugueseCatalogue, FixedTextsIgnoreTheirArgument) {
  // 7 and 3 are chosen to differ from the 100 and 50 in the texts, so an inserted argument would
  // be noticed.
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Pode adicionar até 100 palavras.");
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), "As palavras podem ter até 50 caracteres.");
  const std::string unavailable = l.support_emailClientUnavailable("someone@else.example");
  EXPECT_EQ(unavailable, l.support_emailClientUnavailable("other@else.example"));
  // Two different arguments giving equal texts shows the argument has no effect; this line also
  // rules out the address itself.
  EXPECT_EQ(unavailable.find("someone@else.example"), std::string::npos);
  EXPECT_EQ(unavailable.rfind("Não há nenhuma aplicação de email configurada neste dispositivo. Copiámos ", 0),
            0u);
  // The message must still hold an @ of its own, even though the address passed in is left out.
  EXPECT_NE(unavailable.find('@'), std::string::npos);
  // The comparison stops at "http", so the rest of the link may change freely; position 0 makes
  // rfind a prefix test.
  EXPECT_EQ(l.note_shareAttribution().rfind("Criado com Tessivane: http", 0), 0u);
  // The Markdown variant puts the name in square brackets and opens the link's parenthesis right
  // after it. With the next check, which wants ")" as the last character, the link has to be
  // closed and nothing may follow it, not even a full stop.
  EXPECT_EQ(l.note_shareAttribution_markdown().rfind("Criado com [Tessivane](http", 0), 0u);
  EXPECT_EQ(l.note_shareAttribution_markdown().back(), ')');
}

TEST_F(PortugueseCatalogue, TextsThatCarryTheLanguageDecisions) {
  // The two messages about missing speech are separate keys with different spellings, "detetada"
  // and "detectada", so each is checked by itself. note_shareRecording is also the text the
  // Brazilian test compares with; a new wording must reach both catalogues.
  expectAll({
      {l.auth_welcome_title(), "Bem-vindo ao\n**Tessivane**"},
      {l.auth_welcome_subtitle(), "Voz para texto nas suas reuniões,\nem todos os seus dispositivos."},
      {l.settings_footer(), "Feito com carinho pela DoziReri"},
      {l.note_shareRecording(), "Compartilhar gravação"},
      {l.phone_call_tutorial_fifth_title(),
       "Toque em Partilhar e seleccione Tessivane das opções disponíveis"},
      {l.online_meeting_tutorial_first_title(),
       "Copia e cola **uma ligação do Google Meet, Zoom ou Microsoft Teams** e toca em **‘Iniciar "
       "Gravação’**. O visto verde significa que colaste a ligação correta!"},
      {l.noteError_title_noSpeechDetected(), "Nenhuma fala detetada"},
      {l.processingError_noSpeechDetected_title(), "Nenhuma fala detectada"},
  });
}

}  // namespace
}  // namespace tess::app

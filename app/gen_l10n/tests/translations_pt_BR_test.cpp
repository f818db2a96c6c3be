/*
 * Checks how the Brazilian catalogue relates to the European Portuguese one. Lookup must send
 * pt_BR to its own class and pt_PT elsewhere; after that, the fixture tests look at texts both
 * catalogues share, then at plurals, arguments and wording that are Brazilian. For some shared
 * texts a European object is built beside the fixture's and the two answers are compared directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "translation_cases.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"

// Brazilian Portuguese catalogue: its own texts where the wording differs from
// the European catalogue, and the European texts everywhere else.
namespace tess::app {
namespace {

using translation_test::Case;
using translation_test::expectAll;

class BrazilianCatalogue : public ::testing::Test {
 protected:
  AppLocalizationsPtBr l;
};

TEST(BrazilianLookup, OnlyBrazilGetsTheBrazilianCatalogue) {
  const auto br = lookupAppLocalizations(LocaleTag("pt", "BR"));
  // dynamic_cast gives null both for an object of another class and for a null pointer, so this
  // one check covers both. It has to be an ASSERT: it ends the test before br is dereferenced
  // below.
  ASSERT_NE(dynamic_cast<AppLocalizationsPtBr*>(br.get()), nullptr);
  EXPECT_EQ(br->localeName(), "pt_BR");
  // The verb tells the catalogues apart: "Excluir" here, "Eliminar" in the European text for the
  // same call.
  EXPECT_EQ(br->savedRecordings_discardAllConfirmTitle(4), "Excluir 4 gravações?");
  const auto pt = lookupAppLocalizations(LocaleTag("pt", "PT"));
  ASSERT_EQ(dynamic_cast<AppLocalizationsPtBr*>(pt.get()), nullptr);
  EXPECT_EQ(pt->localeName(), "pt");
  EXPECT_EQ(pt->savedRecordings_discardAllConfirmTitle(4), "Eliminar 4 gravações?");
}

TEST_F(BrazilianCatalogue, KeysItDoesNotChangeShowTheEuropeanText) {
  const AppLocalizationsPt pt;
  // Three pairs take the expected text from pt instead of a literal. Those messages can be
  // reworded in the European catalogue without an edit here, as long as the Brazilian one follows.
  // customVocabulary_errorTooLong(9) still says 50, because that number is part of the text.
  expectAll({
      {l.auth_welcome_title(), "Bem-vindo ao\n**Tessivane**"},
      {l.quiz_streak(3), "3 seguidas!"},
      {l.search_resultsCount(1), "1 resultado"},
      {l.search_resultsCount(2), "2 resultados"},
      {l.search_resultsCount(0), "0 resultados"},
      {l.folder_numberOfNotes(0), "Nenhuma nota"},
      {l.settings_footer(), "Feito com carinho pela DoziReri"},
      {l.customVocabulary_errorTooLong(9), "As palavras podem ter até 50 caracteres."},
      {l.recording_timeWarning(5), pt.recording_timeWarning(5)},
      {l.meeting_bot_active_sessions_count(0), "0 Sessão Ativa"},
      {l.note_shareRecording(), pt.note_shareRecording()},
      {l.noteError_title_fileTooLarge(), pt.noteError_title_fileTooLarge()},
  });
}

TEST_F(BrazilianCatalogue, ChangedPluralsKeepTheFixedAndInsertingForms) {
  // Zero splits the two kinds of singular. savedRecordings_discardAllConfirmTitle(0) takes the
  // plural, "0 gravações", while recentlyDeleted_relativeMinutesAgo(0) takes the singular, "0
  // minuto". In the timeout message only "1 hora" or "2 horas" varies, in the middle of an
  // otherwise equal sentence.
  expectAll({
      {l.savedRecordings_discardAllConfirmTitle(1), "Excluir 1 gravação?"},
      {l.savedRecordings_discardAllConfirmTitle(4), "Excluir 4 gravações?"},
      {l.savedRecordings_discardAllConfirmTitle(0), "Excluir 0 gravações?"},
      {l.meeting_bot_recording_timeout_description_with_hours(2),
       "Seu bot parou de gravar após 2 horas — a duração máxima do seu plano. Sua nota continua "
       "sendo processada."},
      {l.meeting_bot_recording_timeout_description_with_hours(1),
       "Seu bot parou de gravar após 1 hora — a duração máxima do seu plano. Sua nota continua "
       "sendo processada."},
      {l.recentlyDeleted_relativeMinutesAgo(0), "Excluída há 0 minuto"},
      {l.recentlyDeleted_relativeMinutesAgo(1), "Excluída há 1 minuto"},
      {l.recentlyDeleted_relativeMinutesAgo(22), "Excluída há 22 minutos"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Excluída há 21 dias"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(2),
       "2 notas será excluída permanentemente. Essa ação não pode ser desfeita."},
      {l.share_quiz_subtitle(1), "Quiz · 1 pergunta"},
      {l.share_quiz_subtitle(5), "Quiz · 5 perguntas"},
  });
}

TEST_F(BrazilianCatalogue, ArgumentsAreInsertedUnchanged) {
  // Spaces in an argument are not trimmed: "  Trabalho " brings two in front, and with the one in
  // the message that makes three before the word, plus one after it. The percent sign after 15
  // belongs to the message, so callers pass the bare number.
  expectAll({
      {l.recording_lowBattery_critical(15), "Bateria crítica (15%)! Salve sua gravação agora."},
      {l.share_tutorial_step1("WhatsApp"), "Acesse o **app WhatsApp** no seu celular."},
      {l.auth_alreadyLinkedToAccount("Google"), "Google já está vinculado à sua conta"},
      {l.savedRecordings_discardAllConfirmMessageRecoverable(2, 5, "48 MB"),
       "2 destas ainda podem ser convertidas em notas. Isso exclui permanentemente 5 arquivos de "
       "áudio (48 MB) deste dispositivo. Esta ação não pode ser desfeita."},
      {l.calendarTab_nowShowingCalendar("  Trabalho "), "Agora mostrando   Trabalho "},
      {l.vocabTeachToast_message("Nguyen"), "Sempre escrever \"Nguyen\" desse jeito?"},
      {l.diarization_mergeOnRenameMessage("Ana"),
       "Já existe um falante chamado \"Ana\". Renomear irá mesclá-los em um único falante."},
  });
}

TEST_F(BrazilianCatalogue, FixedTextsIgnoreTheirArgument) {
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "Você pode adicionar até 100 palavras.");
  // The address passed in is a marker: it differs from anything the message should contain, so
  // finding it in the result would show that the argument was used.
  const std::string unavailable = l.support_emailClientUnavailable("someone@else.example");
  EXPECT_EQ(unavailable, l.support_emailClientUnavailable("x"));
  EXPECT_EQ(unavailable.find("someone@else.example"), std::string::npos);
  // rfind with position 0 can match only at the very start, so this tests for a prefix and leaves
  // the rest of the message open. 0u keeps the comparison between unsigned values.
  EXPECT_EQ(unavailable.rfind("Nenhum app de e-mail está configurado neste dispositivo. Copiamos ", 0), 0u);
}

TEST_F(BrazilianCatalogue, TextsThatCarryTheBrazilianDecisions) {
  // Whole strings are compared, so the line break, the ** pairs and the long dash count as much as
  // the words do.
  expectAll({
      {l.auth_guestConfirmSignIn(), "Fazer login"},
      {l.widget_tutorial_home_step_1(), "**Toque e segure** na **Tela Inicial**"},
      {l.phone_call_tutorial_first_title(), "Resume suas\nchamadas telefônicas"},
      {l.sharedNoteViewer_meta(), "Compartilhada via Tessivane"},
      {l.noteUpload_interruptedTitle(), "Upload interrompido — tentando novamente"},
  });
}

}  // namespace
}  // namespace tess::app

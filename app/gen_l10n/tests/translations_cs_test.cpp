/*
 * Compares what the Czech catalogue returns with strings written out here, accents and quotation
 * marks included. One test goes through the locale lookup; the others call the catalogue held by
 * the fixture, so they don't depend on the lookup. The count forms run from a table of messages
 * and a set of loops, while the other tests list actual and expected text side by side. A change
 * of wording in the catalogue therefore needs the same change here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "translation_cases.hpp"

// Czech catalogue: one (exactly 1), few (2, 3, 4 only) and other (0, 5 and up); the note
// count has a two form for exactly 2, and messages without a few form show other for 2-4.
namespace tess::app {
namespace {

using translation_test::expectAll;
using translation_test::expectFixedTexts;
using translation_test::expectLookup;
using translation_test::withCount;

class CzechCatalogue : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each TEST_F, so no test can see a catalogue that another
  // has used.
  AppLocalizationsCs l;
};

TEST(CzechLookup, EveryCzechLocaleGetsTheOneCatalogue) {
  expectLookup<AppLocalizationsCs>({LocaleTag("cs"), LocaleTag("cs", "CZ")}, "cs", "Zrušit");
}

TEST_F(CzechCatalogue, FormsByCount) {
  // One row holds one message. The texts one and two are compared as written, while threeAndFour
  // and rest go through withCount, which puts the count in place of #. For folder_numberOfNotes,
  // "# poznámky" is expected to read "3 poznámky" for 3.
  struct Message {
    const char* key;
    std::function<std::string(std::int64_t)> text;
    std::string one, two, threeAndFour, rest;
  };
  // The lambdas reach l through the fixture's this pointer, so the table must not outlive the
  // running test. Storing them as std::function gives different methods one type, which lets all
  // rows share the loops below. A message without a few form repeats its text in the last two
  // columns, as "Smazat # nahrávek?" does.
  const std::vector<Message> messages = {
      {"folder_numberOfNotes", [&](std::int64_t n) { return l.folder_numberOfNotes(n); },
       "1 poznámka", "2 poznámky", "# poznámky", "# poznámek"},
      {"calendar_event_starts_in_hours", [&](std::int64_t n) { return l.calendar_event_starts_in_hours(n); },
       "Začíná za 1 hodinu", "Začíná za 2 hodiny", "Začíná za # hodiny", "Začíná za # hodin"},
      {"upcoming_meeting_started_minutes_ago",
       [&](std::int64_t n) { return l.upcoming_meeting_started_minutes_ago(n); },
       "Začalo před 1 minutou", "Začalo před 2 minutami", "Začalo před # minutami", "Začalo před # minutami"},
      {"notesAttention_bannerTitle", [&](std::int64_t n) { return l.notesAttention_bannerTitle(n); },
       "1 poznámka vyžaduje pozornost", "2 poznámek vyžaduje pozornost", "# poznámek vyžaduje pozornost",
       "# poznámek vyžaduje pozornost"},
      {"savedRecordings_discardAllConfirmTitle",
       [&](std::int64_t n) { return l.savedRecordings_discardAllConfirmTitle(n); },
       "Smazat 1 nahrávku?", "Smazat 2 nahrávek?", "Smazat # nahrávek?", "Smazat # nahrávek?"},
      {"search_resultsCount", [&](std::int64_t n) { return l.search_resultsCount(n); },
       "1 výsledek", "2 výsledky", "# výsledky", "# výsledků"},
      {"shareOthers_tilePendingRequests", [&](std::int64_t n) { return l.shareOthers_tilePendingRequests(n); },
       "1 osoba žádá o přístup", "2 osoby žádají o přístup", "# osoby žádají o přístup", "# osob žádá o přístup"},
      {"note_wordCount", [&](std::int64_t n) { return l.note_wordCount(n); },
       "1 slovo", "2 slova", "# slova", "# slov"},
      {"share_scope_questionCount", [&](std::int64_t n) { return l.share_scope_questionCount(n); },
       "1 otázka", "2 otázky", "# otázky", "# otázek"},
      {"recentlyDeleted_relativeDaysAgo", [&](std::int64_t n) { return l.recentlyDeleted_relativeDaysAgo(n); },
       "Smazáno před 1 dnem", "Smazáno před 2 dny", "Smazáno před # dny", "Smazáno před # dny"},
  };
  for (const auto& m : messages) {
    EXPECT_EQ(m.text(1), m.one) << m.key;
    EXPECT_EQ(m.text(2), m.two) << m.key;
    for (const std::int64_t n : {3, 4}) EXPECT_EQ(m.text(n), withCount(m.threeAndFour, n)) << m.key << " " << n;
    // The whole number decides, not its last digit: 21 and 101 don't return to the one form, nor
    // 22 to the few form. So 22 notes must read "22 poznámek", not "22 poznámky".
    for (const std::int64_t n : {5, 11, 12, 21, 22, 25, 101, 111}) {
      EXPECT_EQ(m.text(n), withCount(m.rest, n)) << m.key << " " << n;
    }
  }
  // The sheet title is only compared with the banner title. The table fixes the banner's wording
  // for 1, 2, 3, 5 and 22; for 0 this loop shows that the two agree, not what they say.
  for (const std::int64_t n : {0, 1, 2, 3, 5, 22}) {
    EXPECT_EQ(l.notesAttention_sheetTitle(n), l.notesAttention_bannerTitle(n)) << n;
  }
  expectAll({
      {l.folder_numberOfNotes(0), "0 poznámek"},
      {l.note_wordCount(0), "0 slov"},
      {l.share_scope_questionCount(0), "0 otázek"},
  });
}

TEST_F(CzechCatalogue, FixedTextAroundTheChosenForm) {
  // The words around the form stay the same whatever the count. Messages with two numbers get
  // different ones, such as 3 and 40, so that swapped arguments would show.
  expectAll({
      {l.recentlyDeleted_emptyTrashSuccess(3), "3 poznámek trvale smazáno"},
      {l.recentlyDeleted_emptyTrashConfirmMessage(1), "1 poznámka bude trvale smazána. Toto nelze vrátit zpět."},
      {l.recentlyDeleted_emptyTrashConfirmMessage(3), "3 poznámek bude trvale smazána. Toto nelze vrátit zpět."},
      {l.share_flashcards_subtitle(4), "Kartičky · 4 kartičky"},
      {l.share_quiz_subtitle(1), "Kvíz · 1 otázka"},
      {l.smartChat_progressCounter(3, 40), "3 z 40 poznámek"},
      {l.youtube_durationExceedsProLimit(95, 90), "Délka videa (95 minut) překračuje maximální limit 90 minut"},
  });
}

TEST_F(CzechCatalogue, QuotesAndRawArguments) {
  // Braces and asterisks inside an argument must come out as they went in, neither filled as a
  // placeholder nor dropped as markup.
  expectAll({
      {l.chatVocabulary_add("Brno"), "Přidat „Brno“"},
      {l.search_noResults_askAi("{q} **b**"), "Zeptejte se svých poznámek na „{q} **b**“"},
      {l.vocabTeachToast_message("Tessi"), "Psát \"Tessi\" vždy takto?"},
  });
}

TEST_F(CzechCatalogue, FixedTextsIgnoreTheirArgument) {
  // The third text stops in mid-sentence, so it can only be the start of its message, not the
  // whole of it.
  expectFixedTexts(l, "Můžete přidat až 100 slov.", "Slova mohou mít až 50 znaků.",
                   "V tomto zařízení není nastavena žádná e-mailová aplikace. Zkopírovali jsme ");
  EXPECT_EQ(l.settings_footer(), "S láskou vytvořeno v DoziReri");
}

}  // namespace
}  // namespace tess::app

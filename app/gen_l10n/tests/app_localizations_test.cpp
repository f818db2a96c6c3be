/*
 * Checks catalogue texts, the plural choice, the locale lookup and the delegate. The English tests
 * share a fixture and compare real catalogue texts with literals, so rewording one of those texts
 * means changing it here too. The plural tests bypass the catalogues and give handwritten messages
 * to the formatter under many locales. The lookup tests build catalogues from locale tags and
 * examine their names, types and errors.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/message_syntax.hpp"

namespace tess::app {
namespace {

using l10n_detail::FormatArg;
using l10n_detail::formatMessage;

// The count is the only argument, at index 0, so the messages write it as {0}. The text stays
// empty because a numeric argument is inserted from its number.
std::string pick(std::string_view message, std::string_view locale, std::int64_t n) {
  const std::array<FormatArg, 1> args = {FormatArg{{}, n, true}};
  return formatMessage(message, args, locale);
}

class EnglishCatalogue : public ::testing::Test {
 protected:
  // Built directly as a class, without the lookup. GoogleTest makes a new fixture object for each
  // test, so tests share no state.
  AppLocalizationsEn l;
};

TEST_F(EnglishCatalogue, PlainTextsComeBackAsWritten) {
  EXPECT_EQ(l.localeName(), "en");
  EXPECT_EQ(l.account_calendars_header(), "Calendars");
  // Line breaks and the ** markers belong to the text and must come through untouched; turning
  // them into styling is not the catalogue's work.
  EXPECT_EQ(l.auth_welcome_title(), "Welcome to\n**Tessivane**");
  EXPECT_EQ(l.apple_watch_tutorial_step_2(), "From the apps, find **Tessivane** and tap **\"Install\"**.");
  EXPECT_EQ(l.noteOutput_creaingEmail(), "Creating email...");  // the key's spelling is kept
  EXPECT_EQ(l.quiz(), "Quiz");
}

// An entry left empty in the table would come back as an empty string, which these comparisons
// catch.
TEST_F(EnglishCatalogue, TextsLeftOpenAreWritten) {
  EXPECT_EQ(l.general_paste(), "Paste");
  EXPECT_EQ(l.note_today(), "Today");
  EXPECT_EQ(l.sharedNoteViewer_retry(), "Try again");
  EXPECT_EQ(l.meeting_bot_dismiss(), "Dismiss");
}

TEST_F(EnglishCatalogue, ArgumentsAreInsertedInOrder) {
  // Both arguments are strings, so swapping their indexes would still compile; only the full
  // sentence shows that each lands in its place.
  EXPECT_EQ(l.auth_credentialInUseWithNotesNamed("Google", "ann@example.com"),
            "This Google account (ann@example.com) is already linked to a different Tessivane "
            "account. To combine them, send us a merge request and we'll help.");
  // The argument is itself a catalogue text, so the word to type and the hint that names it come
  // from the same language.
  EXPECT_EQ(l.destructive_confirmation_type_hint(l.destructive_confirmation_word_delete()),
            "Type DELETE to confirm");
  // The sizes arrive as finished text, so "25.3" keeps its decimal; the unit comes from the
  // message.
  EXPECT_EQ(l.general_error_audioFileTooLarge("25.3", "100"),
            "Audio file is too large (25.3MB). Please select a file under 100MB.");
  EXPECT_EQ(l.noteDetail_summaryChangeFromTo("Short", "Detailed"), "Change from Short to Detailed");
  EXPECT_EQ(l.attendeesSheet_shareThrottled(30), "Wait 30s before sharing again.");
  EXPECT_EQ(l.apple_watch_tutorial_step_label(2), "Step 2");
  // The plural is only part of this message: the text around it is kept and just the counted words
  // change.
  EXPECT_EQ(l.noteLoading_subtitle_timeRemaining(1), "Time remaining: ~1 second");
  EXPECT_EQ(l.noteLoading_subtitle_timeRemaining(2), "Time remaining: ~2 seconds");
  EXPECT_EQ(l.remoteException_folderAlreadyExists("Work"),
            "A folder named \"Work\" already exists. Please choose another name.");
  // Arguments are inserted raw: braces, markers and backslashes stay as given.
  EXPECT_EQ(l.search_noResults_askAi("{x} **y** \\"), "Ask your notes about \xE2\x80\x9C{x} **y** \\\xE2\x80\x9D");
  // An empty argument is valid: the quotation marks end up side by side and nothing else is added.
  EXPECT_EQ(l.search_noResults_askAi(""), "Ask your notes about \xE2\x80\x9C\xE2\x80\x9D");
}

TEST_F(EnglishCatalogue, IntegersHaveNoGrouping) {
  EXPECT_EQ(l.search_filter_clearCount(1234), "Clear Filters (1234)");
  // A formatter that follows the locale would write 1,000,000 here; the catalogue inserts the bare
  // digits.
  EXPECT_EQ(l.noteLimit_reachedDaily_message(1000000),
            "Daily note limit (1000000) reached \xE2\x80\x94 you can create more notes tomorrow.");
  // The sign is kept when a number is shown, although the plural choice works on the magnitude.
  EXPECT_EQ(l.quiz_streak(-3), "-3 in a row!");
}

TEST_F(EnglishCatalogue, FixedTextsIgnoreTheirArgument) {
  // The method takes a number, but the text states its own limit, so passing 7 must not change the
  // 100.
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), "You can add up to 100 words.");
  // Two different arguments have to give the same text, which proves that the argument is not used
  // without fixing the wording here.
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), l.customVocabulary_errorTooLong(50));
  const std::string unavailable = l.support_emailClientUnavailable("someone@else.example");
  EXPECT_EQ(unavailable.find("someone@else.example"), std::string::npos);
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
  // sentence is left open and may change without breaking the test.
  EXPECT_EQ(unavailable.rfind("No email app is set up on this device. We've copied ", 0), 0u);
  // No brace may remain, which would be the sign of a placeholder or setting that nobody replaced.
  EXPECT_EQ(unavailable.find('{'), std::string::npos);
  EXPECT_EQ(l.note_shareAttribution().rfind("Notes powered by Tessivane: http", 0), 0u);
  EXPECT_EQ(l.note_shareAttribution_markdown().rfind("Notes powered by [Tessivane](http", 0), 0u);
}

TEST_F(EnglishCatalogue, PluralForms) {
  // The texts are produced while the list is built, so each row holds a finished result beside its
  // expected text.
  struct Case {
    std::string got;
    std::string want;
  };
  // The row for -1 is the unusual one. A negative count skips the step for exactly 0, 1 or 2; its
  // magnitude is in the English category "one", but a form with a written-out 1 does not serve it,
  // so "other" is used and gives "-1 words". The rows for 0 show that English counts zero with the
  // plural noun.
  const std::vector<Case> cases = {
      {l.note_wordCount(0), "0 words"},
      {l.note_wordCount(1), "1 word"},
      {l.note_wordCount(2), "2 words"},
      {l.note_wordCount(7), "7 words"},
      {l.note_wordCount(1000000), "1000000 words"},
      {l.note_wordCount(-1), "-1 words"},
      {l.search_resultsCount(0), "0 results"},
      {l.search_resultsCount(1), "1 result"},
      {l.folder_numberOfNotes(0), "0 notes"},
      {l.folder_numberOfNotes(1), "1 note"},
      {l.recentlyDeleted_relativeMinutesAgo(1), "Deleted 1 minute ago"},
      {l.recentlyDeleted_relativeMinutesAgo(5), "Deleted 5 minutes ago"},
      {l.recentlyDeleted_relativeDaysAgo(21), "Deleted 21 days ago"},
      {l.share_flashcards_subtitle(1), "Flashcards \xC2\xB7 1 card"},
      {l.share_flashcards_subtitle(12), "Flashcards \xC2\xB7 12 cards"},
      {l.notesAttention_bannerTitleMixed(1), "1 item needs attention"},
      {l.notesAttention_bannerTitleMixed(3), "3 items need attention"},
      {l.calendar_event_starts_in_minutes(1), "Starts in 1 minute"},
      {l.calendar_event_starts_in_minutes(10), "Starts in 10 minutes"},
      {l.upcoming_meeting_started_minutes_ago(10), "Started 10 minutes ago"},
      {l.meeting_bot_active_sessions_count(2), "2 Active Sessions"},
      {l.statsSheet_notesCreated(1), "1 Note Created"},
      {l.statsSheet_notesCreated(4), "4 Notes Created"},
  };
  // EXPECT_EQ does not end the test, so one run reports each row that differs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(EnglishCatalogue, AliasesShowTheirTargetsText) {
  EXPECT_EQ(l.general_cancel(), "Cancel");
  // Comparing two methods with each other holds through a rewording; the literal above also fixes
  // the text itself.
  EXPECT_EQ(l.general_cancel(), l.noteOptions_cancel());
  EXPECT_EQ(l.signOutDialog_title(), l.settings_sign_out());
  EXPECT_EQ(l.offlineBanner_closeLabel(), l.sharedNoteViewer_close());
  EXPECT_EQ(l.widget_tutorial_shortcut_step_5(), l.widget_tutorial_lock_step_6());
  EXPECT_EQ(l.profile_prefMeetingFormatLabel(), "Where do you usually take notes?");
}

// The screens' own names for shared texts read as those screens show them.
TEST_F(EnglishCatalogue, AliasesReadAsTheScreensShowThem) {
  // got is a std::string, so comparing it with the C string compares the characters and not the
  // pointers.
  struct Case {
    std::string got;
    const char* want;
  };
  const std::vector<Case> cases = {
      {l.general_delete(), "Delete"},
      {l.forceTranslate_cancel(), "Cancel"},
      {l.summaryTemplates_createRowTitle(), "New Template"},
      {l.summaryTemplates_createRowAction(), "Create"},
      {l.appBar_notesTitle(), "Notes"},
      {l.appBar_calendarTitle(), "Calendar"},
      {l.search_filterCategory_text(), "Text"},
      {l.search_filter_yesterday(), "Yesterday"},
      {l.note_actions_sharePlainText(), "Plain Text"},
      {l.note_actions_sharePlainTextDesc(), "Simple text, no formatting"},
      {l.share_video(), "Video"},
      {l.quiz_correctRate(), "Correct"},
      {l.quiz_correctLabel(), "Correct"},
      {l.widget_tutorial_add_widget(), "Add Widget"},
      {l.apple_watch_tutorial_title(), "Record on Apple Watch"},
      {l.phone_call_tutorial_sixth_title(),
       "Tessivane will summarize the call for you in a matter of seconds."},
  };
  // Some rows expect the same text, such as the two that want "Correct", so the index is printed
  // to tell which one failed.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// Texts that must stay equal in every language, translated catalogues included.
TEST(TranslatedCatalogues, AliasesKeepTheirTargetsText) {
  // Languages are named one by one, and each needs a table of its own: one without a table would
  // show the English texts, which the last check in the loop rejects.
  for (const char* language : {"de", "es", "fr", "it", "pt", "nl", "sv", "pl", "cs", "ro", "is", "af"}) {
    const auto l = lookupAppLocalizations(LocaleTag(language));
    EXPECT_EQ(l->phone_call_tutorial_sixth_title(), l->phone_call_tutorial_first_content_four()) << language;
    EXPECT_EQ(l->widget_tutorial_shortcut_step_1(), l->widget_tutorial_lock_step_1()) << language;
    EXPECT_EQ(l->quiz_correctLabel(), l->flashcard_correctRate()) << language;
    EXPECT_NE(l->general_cancel(), "Cancel") << language;  // translated, not the English fallback
  }
  const auto brazil = lookupAppLocalizations(LocaleTag("pt", "BR"));
  // Both sides come from the Brazilian object, so the alias has to hold within that catalogue,
  // whether it reads its own table or the Portuguese one.
  EXPECT_EQ(brazil->general_cancel(), brazil->noteOptions_cancel());
}

// The plural choice under other locales' rules, as the translated catalogues use it.
TEST(PluralChoice, ExactFormsWinThenTheCategoryForm) {
  // Each row is one message formatted for one count. The short letters in the forms only mark
  // which form was chosen.
  struct Case {
    const char* locale;
    const char* message;
    std::int64_t n;
    const char* want;
  };
  // The rows follow the order of the choice. In Russian 21 is "one", 3 is "few" and 11 is "many";
  // with a fixed "one" text, 21 moves to "other" while 1 still gets the fixed text. In Arabic 103
  // is "few", 11 is "many" and 100 is "other". In Tagalog 4 is "other" but 5 is "one". Hindi puts
  // 0 in "one", yet "1 a" does not show the count, so "0 b" is expected.
  const std::vector<Case> cases = {
      // A "one" form that states "1" as text serves 1 only; one that inserts the
      // count serves the whole category (0 and 1 in French).
      {"fr", "{0, plural, one{1 r\xC3\xA9sultat} other{{0} r\xC3\xA9sultats}}", 0, "0 r\xC3\xA9sultats"},
      {"fr", "{0, plural, one{1 r\xC3\xA9sultat} other{{0} r\xC3\xA9sultats}}", 1, "1 r\xC3\xA9sultat"},
      {"fr", "{0, plural, one{{0} carte} other{{0} cartes}}", 0, "0 carte"},
      {"pt_BR", "{0, plural, one{{0} dia} other{{0} dias}}", 0, "0 dia"},
      {"ru", "{0, plural, one{{0} a} few{{0} b} many{{0} c} other{{0} d}}", 21, "21 a"},
      {"ru", "{0, plural, one{{0} a} few{{0} b} many{{0} c} other{{0} d}}", 3, "3 b"},
      {"ru", "{0, plural, one{{0} a} few{{0} b} many{{0} c} other{{0} d}}", 11, "11 c"},
      {"ru", "{0, plural, one{{0} a} few{{0} b} many{{0} c} other{{0} d}}", 0, "0 c"},
      {"ru", "{0, plural, one{fixed one} few{{0} b} many{{0} c} other{{0} d}}", 21, "21 d"},
      {"ru", "{0, plural, one{fixed one} few{{0} b} many{{0} c} other{{0} d}}", 1, "fixed one"},
      {"ar", "{0, plural, zero{z} one{o} two{t} few{{0} f} many{{0} m} other{{0} x}}", 0, "z"},
      {"ar", "{0, plural, zero{z} one{o} two{t} few{{0} f} many{{0} m} other{{0} x}}", 2, "t"},
      {"ar", "{0, plural, zero{z} one{o} two{t} few{{0} f} many{{0} m} other{{0} x}}", 103, "103 f"},
      {"ar", "{0, plural, zero{z} one{o} two{t} few{{0} f} many{{0} m} other{{0} x}}", 11, "11 m"},
      {"ar", "{0, plural, zero{z} one{o} two{t} few{{0} f} many{{0} m} other{{0} x}}", 100, "100 x"},
      {"ro", "{0, plural, one{{0} a} few{{0} b} other{{0} c}}", 0, "0 b"},
      {"ro", "{0, plural, one{{0} a} few{{0} b} other{{0} c}}", 20, "20 c"},
      {"tl", "{0, plural, one{{0} a} other{{0} b}}", 4, "4 b"},
      {"tl", "{0, plural, one{{0} a} other{{0} b}}", 5, "5 a"},
      {"hi", "{0, plural, one{1 a} other{{0} b}}", 0, "0 b"},
      {"ja", "{0, plural, one{1 a} other{{0} b}}", 1, "1 a"},
      {"ja", "{0, plural, one{1 a} other{{0} b}}", 5, "5 b"},
      // "zero" applies to exactly 0 even where the language has no such category.
      {"en", "{0, plural, zero{none} one{1 a} other{{0} b}}", 0, "none"},
      // "=N" overrides whatever the category says.
      {"en", "{0, plural, =5{five} one{1 a} other{{0} b}}", 5, "five"},
      {"en", "{0, plural, =0{nothing} other{{0} b}}", 0, "nothing"},
      // Text around the choice; escapes.
      {"en", "Seen {0, plural, one{once} other{{0} times}} \\{ok\\}", 3, "Seen 3 times {ok}"},
  };
  for (const auto& c : cases) {
    // Many rows share a locale or a message, so locale, message and count are all printed to
    // identify a failure.
    EXPECT_EQ(pick(c.message, c.locale, c.n), c.want) << c.locale << " " << c.message << " " << c.n;
  }
}

TEST(Lookup, ResolvesLanguageAndTheBrazilianCatalogue) {
  struct Case {
    LocaleTag locale;
    const char* name;
  };
  // Country and script do not matter except for pt_BR: "en" with GB or US reports "en", and the
  // Chinese tag with TW and Hant reports "zh". "in" and "mo" were already replaced when their tags
  // were constructed, so the lookup meets "id" and "ro".
  const std::vector<Case> cases = {
      {LocaleTag("en", "GB"), "en"}, {LocaleTag("en", "US"), "en"},
      {LocaleTag("pt", "BR"), "pt_BR"}, {LocaleTag("pt", "PT"), "pt"},
      {LocaleTag("pt"), "pt"},        {LocaleTag("in"), "id"},
      {LocaleTag("mo"), "ro"},        {LocaleTag("zh", "TW", "Hant"), "zh"},
      {LocaleTag("sr", "RS", "Cyrl"), "sr"},
  };
  for (const auto& c : cases) {
    const auto l = lookupAppLocalizations(c.locale);
    EXPECT_EQ(l->localeName(), c.name) << c.locale.toString();
  }
  // The name alone would not prove the type, since any class accepts any locale name. The cast
  // gives null when the object is of another class.
  EXPECT_NE(dynamic_cast<AppLocalizationsPtBr*>(lookupAppLocalizations(LocaleTag("pt", "BR")).get()),
            nullptr);
  const auto european = lookupAppLocalizations(LocaleTag("pt", "PT"));
  EXPECT_NE(dynamic_cast<AppLocalizationsPt*>(european.get()), nullptr);
  // The Brazilian class derives from the Portuguese one, so the check before this would pass for
  // it as well; this one rules it out.
  EXPECT_EQ(dynamic_cast<AppLocalizationsPtBr*>(european.get()), nullptr);
  EXPECT_NE(dynamic_cast<AppLocalizationsId*>(lookupAppLocalizations(LocaleTag("in")).get()),
            nullptr);
  // A country without a script is enough to reach the Chinese catalogue, as only the language is
  // compared.
  EXPECT_NE(dynamic_cast<AppLocalizationsZh*>(lookupAppLocalizations(LocaleTag("zh", "HK")).get()),
            nullptr);
}

TEST(Lookup, BrazilianCatalogueSharesThePortugueseTextsItDoesNotChange) {
  const auto brazil = lookupAppLocalizations(LocaleTag("pt", "BR"));
  const auto portugal = lookupAppLocalizations(LocaleTag("pt"));
  // Holds in either case: when the Brazilian table repeats the Portuguese text, and when there is
  // no such table and the "pt" one is read.
  EXPECT_EQ(brazil->settings_footer(), portugal->settings_footer());
}

TEST(Lookup, UnsupportedLanguageFailsWithTheLocaleInTheMessage) {
  // "iw" is expected to print as "he_IL", because the tag replaces the code before the error is
  // worded. "fil" is neither replaced nor listed, so it fails even though "tl" has a catalogue.
  for (const auto& [locale, text] : std::vector<std::pair<LocaleTag, std::string>>{
           {LocaleTag("he", "IL"), "he_IL"},
           {LocaleTag("iw", "IL"), "he_IL"},
           {LocaleTag("hr"), "hr"},
           {LocaleTag("fil"), "fil"}}) {
    try {
      lookupAppLocalizations(locale);
      // Reached only when the lookup did not throw. The failure is recorded and the loop goes on
      // to the next locale.
      ADD_FAILURE() << text;
    } catch (const UnsupportedLocaleError& error) {
      const std::string want =
          "AppLocalizations.delegate failed to load unsupported locale \"" + text +
          "\". This is likely an issue with the localizations generation tool. Please file an issue on "
          "GitHub with a reproducible sample app and the gen-l10n configuration that was used.";
      // Compares the whole message, so any change to its wording in the error class has to be made
      // here too.
      EXPECT_EQ(std::string(error.what()), want);
    }
  }
}

TEST(Delegate, SupportsTheTwentyNineLanguagesOnly) {
  const auto& delegate = AppLocalizations::delegate;
  for (const char* code : {"af", "ar", "cs", "de", "el", "en", "es", "fr", "hi", "hu",
                           "id", "is", "it", "ja", "ko", "ms", "nl", "pl", "pt", "ro",
                           "ru", "sr", "sv", "te", "tl", "tr", "uk", "vi", "zh"}) {
    // The country "XX" stands for no particular place; support must depend on the language alone.
    EXPECT_TRUE(delegate.isSupported(LocaleTag(code, "XX"))) << code;
    // Loading by the bare code must report that same code, which checks each class's default
    // locale name and its place in the list together.
    EXPECT_EQ(delegate.load(LocaleTag(code))->localeName(), code);
  }
  // "iw" becomes "he", which has no catalogue, so the replacement does not make it supported. An
  // empty language code must be refused as well and not fall back to English.
  for (const char* code : {"he", "iw", "hr", "bs", "fil", "yi", ""}) {
    EXPECT_FALSE(delegate.isSupported(LocaleTag(code))) << code;
  }
  // "in" is accepted only because the tag turns it into "id" first; the list itself has no such
  // entry.
  EXPECT_TRUE(delegate.isSupported(LocaleTag("in")));
  EXPECT_TRUE(delegate.isSupported(LocaleTag("zh", "TW")));
  // The one locale whose country changes the result: the same language without BR reports "pt".
  EXPECT_EQ(delegate.load(LocaleTag("pt", "BR"))->localeName(), "pt_BR");
  const AppLocalizationsDelegate other;
  // Neither another delegate nor the same one may ask for a reload, since what load returns
  // depends only on the locale.
  EXPECT_FALSE(delegate.shouldReload(other));
  EXPECT_FALSE(delegate.shouldReload(delegate));
}

TEST(LocaleTagTest, ReplacesDeprecatedCodesAndPrints) {
  EXPECT_EQ(LocaleTag("iw", "IL").toString(), "he_IL");
  // The region is replaced on its own, without regard to the language it comes with.
  EXPECT_EQ(LocaleTag("de", "DD").countryCode(), "DE");
  // The constructor takes the country before the script, but the printed form puts the script
  // first.
  EXPECT_EQ(LocaleTag("zh", "TW", "Hant").toString(), "zh_Hant_TW");
  // Empty parts must leave no underscore behind.
  EXPECT_EQ(LocaleTag("en").toString(), "en");
}

}  // namespace
}  // namespace tess::app

// The settings rules that do not need a screen: the vocabulary's normalisation, its change applied
// to a stored copy and its grouping, the shortened user id, the theme mode's stored names and the
// footer's version line; and the rows drawn flat inside a section. The output-language picker's
// choice is logged with the screen it was opened from.
#include <gtest/gtest.h>

#include "../../../core/analytics/tests/analytics_test_support.hpp"
#include "flags_test_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/navigator.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using Terms = std::vector<std::string>;

TEST(CustomVocabulary, NormalizeTrimsDropsEmptyLongAndCaseCopiesAndStopsAtOneHundred) {
  EXPECT_EQ(CustomVocabulary::normalize({"  Kubernetes ", "", "   ", "Acme", "acme", "Beta"}), (Terms{"Kubernetes", "Acme", "Beta"}));
  const std::string fifty(50, 'x');
  EXPECT_EQ(CustomVocabulary::normalize({fifty, fifty + "y"}), Terms{fifty});
  // 50 two-byte letters are 50 characters, not 100.
  std::string accented;
  for (int i = 0; i < 50; ++i) accented += "é";
  EXPECT_EQ(CustomVocabulary::normalize({accented}).size(), 1u);
  Terms many;
  for (int i = 0; i < 120; ++i) many.push_back("t" + std::to_string(i));
  const Terms kept = CustomVocabulary::normalize(many);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.back(), "t99");
}

TEST(CustomVocabulary, AChangeKeepsWhatAnotherDeviceAddedToTheStoredCopy) {
  // The page knew Acme and Beta; it removes Beta and adds Gamma, while the stored copy also holds
  // Delta from elsewhere.
  EXPECT_EQ(CustomVocabulary::applyDelta({"Acme", "Beta", "Delta"}, {"Acme", "Beta"}, {"Acme", "Gamma"}),
            (Terms{"Gamma", "Acme", "Delta"}));
  // A term added again in another case is not doubled; removing the last term empties it.
  EXPECT_EQ(CustomVocabulary::applyDelta({"acme"}, {}, {"Acme"}), Terms{"Acme"});
  EXPECT_EQ(CustomVocabulary::applyDelta({"Acme"}, {"Acme"}, {}), Terms{});
}

TEST(CustomVocabulary, GroupsByFirstLetterWithOthersLast) {
  const auto groups = groupVocabulary({"zeta", "Alpha", "42", "Élan", "beta"});
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0], (std::pair<std::string, Terms>{"A", {"Alpha"}}));
  EXPECT_EQ(groups[1], (std::pair<std::string, Terms>{"B", {"beta"}}));
  EXPECT_EQ(groups[2], (std::pair<std::string, Terms>{"Z", {"zeta"}}));
  EXPECT_EQ(groups[3], (std::pair<std::string, Terms>{"#", {"42", "Élan"}}));
}

TEST(Settings, UserIdThemeNamesAndVersionLine) {
  EXPECT_EQ(truncateUserId("abcdefgh"), "abcdefgh");
  EXPECT_EQ(truncateUserId("abcdefghij"), "abcd...ij");
  for (const auto& [stored, mode] : std::vector<std::pair<std::optional<std::string>, ThemeMode>>{
           {"dark", ThemeMode::dark}, {"light", ThemeMode::light}, {"Dark", ThemeMode::system}, {"sepia", ThemeMode::system},
           {std::nullopt, ThemeMode::system}}) {
    EXPECT_EQ(themeModeFromName(stored), mode) << stored.value_or("(none)");
  }
  EXPECT_EQ(themeModeName(ThemeMode::dark), "dark");
  EXPECT_EQ(settingsVersionLine("Version", "2.4.1", "311"), "Version 2.4.1 (311)");
  EXPECT_EQ(settingsVersionLine("Version", std::nullopt, std::nullopt), "Version ... (...)");
  EXPECT_EQ(storedValue(DeleteAccountSurveyReason::technicalIssues), "technical_issues");
}

TEST(LanguagePicker, OnlyTheBrazilianRowIsMarkedForBrazilianPortuguese) {
  const LocaleTag pt("pt"), ptBR("pt", "BR"), en("en");
  EXPECT_TRUE(isCurrentInterfaceLocale(ptBR, ptBR));
  EXPECT_FALSE(isCurrentInterfaceLocale(pt, ptBR));
  EXPECT_TRUE(isCurrentInterfaceLocale(pt, LocaleTag("pt", "PT")));
  EXPECT_FALSE(isCurrentInterfaceLocale(ptBR, LocaleTag("pt", "PT")));
  EXPECT_TRUE(isCurrentInterfaceLocale(en, LocaleTag("en", "DE")));
  EXPECT_FALSE(isCurrentInterfaceLocale(en, pt));
}

TEST(LanguagePicker, SearchFindsRowsByLabelOrCodeInAnyScriptAndCase) {
  EXPECT_TRUE(languagePickerMatches("", "English", "en"));
  EXPECT_TRUE(languagePickerMatches("port", "Portugu\xC3\xAAs (Brasil)", "pt"));
  EXPECT_TRUE(languagePickerMatches("ZH", "\xE4\xB8\xAD\xE6\x96\x87 (Chinese)", "zh"));
  // Upper-case Greek and Cyrillic find their lower-case names.
  EXPECT_TRUE(languagePickerMatches("\xCE\x95\xCE\xBB\xCE\xBB", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", "el"));
  EXPECT_TRUE(languagePickerMatches("\xD0\xA0\xD0\xA3\xD0\xA1", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 (Russian)", "ru"));
  EXPECT_FALSE(languagePickerMatches("xyz", "English", "en"));
}

TEST(SettingsSection, DrawsNothingWhenEmptyAndTheRowsFlatInsideOneCard) {
  ui::WidgetTester t;
  int taps = 0;
  t.pumpWidget(ui::Column({.children = {SettingsSection({}),
                                         SettingsSection({SettingsTile({.title = "One", .onTap = [&] { ++taps; }}),
                                                          SettingsTile({.title = "Two", .trailing = SettingsValueTrailing("Value")})})}}));
  EXPECT_TRUE(t.any(ui::find::text("One")));
  EXPECT_TRUE(t.any(ui::find::text("Value")));
  t.tap(ui::find::text("One"));
  EXPECT_EQ(taps, 1);
  EXPECT_THROW(t.tap(ui::find::text("Two")), std::exception);  // a row without an action takes no tap
}

// A title whose longest word would not fit beside the trailing value keeps its words whole: the
// value goes under it. Short words stay on one row with their value, at any text size.
TEST(SettingsTile, ATitleWithAWordTooWideForTheRowTakesTheValueUnderIt) {
  struct Case {
    const char* title;
    double scale;
    bool under;
  };
  for (const Case& c : {Case{"Zusammenfassungssprache", 1.3, true}, Case{"Zusammenfassungssprache", 1.0, true},
                        Case{"Yhteenvetokieli", 1.3, true}, Case{"Summary Language", 1.3, false},
                        Case{"\xD0\xAF\xD0\xB7\xD1\x8B\xD0\xBA \xD1\x80\xD0\xB5\xD0\xB7\xD1\x8E\xD0\xBC\xD0\xB5", 1.3, false},
                        Case{"Language", 1.0, false}}) {
    ui::WidgetTester t;
    ui::MediaQueryData media;
    media.textScaleFactor = c.scale;
    t.pumpWidget(ui::MediaQuery(media, SettingsTile({.title = c.title,
                                                     .onTap = [] {},
                                                     .trailing = SettingsValueTrailing("Deutsch"),
                                                     .leadingIcon = "globe"})));
    const auto titleRow = ui::find::ancestor(ui::find::text(c.title), ui::find::byType<ui::Row>());
    ASSERT_TRUE(t.any(titleRow)) << c.title;
    EXPECT_EQ(t.any(ui::find::descendant(titleRow, ui::find::text("Deutsch"))), !c.under) << c.title << " at " << c.scale;
    EXPECT_TRUE(t.any(ui::find::text("Deutsch"))) << c.title;
  }
}

TEST(OutputLanguagePicker, AChosenLanguageIsLoggedWithTheScreenItWasOpenedFrom) {
  ui::WidgetTester t;
  testing::PipelineFixture pipeline;
  auto logging = pipeline.make();
  logging->initialize().ignore();
  ProviderContainer container(std::vector<Override>{
      loggingServiceProvider.overrideWithValue(logging),
      flagAnalyticsServiceProvider.overrideWithValue(
          std::static_pointer_cast<FlagAnalyticsService>(std::make_shared<testing::FakeFlags>())),
      sharedPrefsServiceProvider.overrideWithValue(std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current()))});
  ui::BuildContext* at = nullptr;
  t.pumpWidget(ui::ProviderScope::withContainer(
      container, ui::Theme(AppTheme::lightTheme().themeData(),
                           ThemeProvider(AppTheme::lightTheme(), ui::Navigator({.initialRoute = [&at] {
                                           return std::make_shared<ui::PageRoute>([&at](ui::BuildContext& context) -> ui::WidgetPtr {
                                             at = &context;
                                             return ui::SizedBox::shrink();
                                           });
                                         }})))));
  t.pumpAndSettle();
  ASSERT_NE(at, nullptr);
  showOutputLanguagePickerSheet(*at, container, "settings").ignore();
  t.pumpAndSettle();
  t.tap(ui::find::text("Afrikaans"));
  t.pumpAndSettle();

  const LoggingEvent* changed = nullptr;
  for (const auto& e : pipeline.sink->events)
    if (e.name() == "output_language_changed") changed = &e;
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->parametersOrEmpty()["output_language"], "af");
  EXPECT_EQ(changed->parametersOrEmpty()["source"], "settings");
  EXPECT_TRUE(changed->parametersOrEmpty().contains("timestamp"));
}

}  // namespace
}  // namespace tess::app

#include "tess/app/core/locale/locale_notifier.hpp"

#include <gtest/gtest.h>

#include "locale_test_support.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"

namespace tess::app {
namespace {

using testing::FakeLocalePlatform;
using testing::RecordingAnalytics;

LocaleTag L(const std::string& text) { return LocaleNotifier::localeFromString(text); }

TEST(LocaleChoice, AppLocaleFromDevice) {
  struct Case {
    LocaleTag device;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {LocaleTag("pt", "BR"), "pt_BR"}, {LocaleTag("pt", "PT"), "pt"},   {LocaleTag("pt"), "pt"},
      {LocaleTag("hr", "HR"), "sr"},    {LocaleTag("bs", "BA"), "sr"},   {LocaleTag("en", "US"), "en"},
      {LocaleTag("zh", "TW"), "zh"},    {LocaleTag("nb", "NO"), "en"},   {LocaleTag("fil", "PH"), "en"},
      {LocaleTag("in", "ID"), "id"},    {LocaleTag("iw", "IL"), "en"},   {LocaleTag("de", "AT"), "de"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findAppLocaleFor(c.device).toString(), c.expected) << c.device.toString();
  }
}

TEST(LocaleChoice, OutputLocaleFromDevice) {
  struct Case {
    LocaleTag device;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {LocaleTag("pt", "BR"), "pt_BR"}, {LocaleTag("pt", "PT"), "pt"}, {LocaleTag("hr", "HR"), "hr"},
      {LocaleTag("bs", "BA"), "bs"},    {LocaleTag("en", "US"), "en"}, {LocaleTag("zh", "TW"), "zh_TW"},
      {LocaleTag("zh", "CN"), "zh"},    {LocaleTag("nb", "NO"), "en"}, {LocaleTag("fil", "PH"), "en"},
      {LocaleTag("en"), "en"},          {LocaleTag("jv", "ID"), "en"}, {LocaleTag("yue", "HK"), "yue"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findOutputLocaleFor(c.device).toString(), c.expected) << c.device.toString();
  }
}

TEST(LocaleChoice, LocaleFromStringAndCanonicalForms) {
  struct Case {
    std::string text;
    std::string language;
    std::string country;
  };
  const std::vector<Case> cases = {
      {"en_US", "en", "US"}, {"auto", "auto", ""}, {"pt_BR_x", "pt", "BR"}, {"de_", "de", ""},
      {"", "", ""},          {"jw", "jv", ""},     {"iw_IL", "he", "IL"},   {"sr_ZR", "sr", "CD"},
      {"zh_TW", "zh", "TW"},
  };
  for (const Case& c : cases) {
    const LocaleTag tag = L(c.text);
    EXPECT_EQ(tag.languageCode(), c.language) << c.text;
    EXPECT_EQ(tag.countryCode(), c.country) << c.text;
  }
  EXPECT_EQ(L("en_"), LocaleTag("en"));
}

TEST(LocaleChoice, SupportedListOrderAndTies) {
  ASSERT_EQ(supportedAppLocales().size(), 30u);
  EXPECT_EQ(supportedAppLocales()[9].toString(), "pt");
  EXPECT_EQ(supportedAppLocales()[10].toString(), "pt_BR");
  EXPECT_EQ(supportedAppLocales()[24].toString(), "ms");
  // Every supported interface locale has a message catalogue.
  for (const LocaleTag& locale : supportedAppLocales()) {
    EXPECT_NO_THROW(lookupAppLocalizations(locale)) << locale.toString();
  }
}

TEST(OutputLanguages, CodesAndNames) {
  ASSERT_EQ(outputLanguageNames().size(), 84u);
  EXPECT_EQ(outputLanguageNames().front().code, "auto");
  EXPECT_EQ(outputLanguageNames().back().code, "zh_TW");

  EXPECT_EQ(outputLocaleCode(LocaleTag("en", "US")), "en");
  EXPECT_EQ(outputLocaleCode(LocaleTag("zh", "TW")), "zh_TW");
  EXPECT_EQ(outputLocaleCode(L("auto")), "auto");
  EXPECT_EQ(outputLocaleCode(L("pt_BR")), "pt_BR");
  EXPECT_EQ(outputLocaleCode(LocaleTag("xx", "YY")), "xx");
  // The table's Javanese code survives the trip through a locale.
  EXPECT_EQ(outputLocaleCode(L("jw")), "jw");

  EXPECT_EQ(getLocaleDisplayName(L("pt_BR")), "Português (Brasil)");
  EXPECT_EQ(getLocaleDisplayName(L("pt")), "Português (Portugal)");
  EXPECT_EQ(getLocaleDisplayName(L("de")), "Deutsch (German)");
  EXPECT_EQ(getLocaleDisplayName(L("xx")), "xx");

  EXPECT_EQ(extractNativeName("de"), "Deutsch");
  EXPECT_EQ(extractNativeName("en"), "English");
  EXPECT_EQ(extractNativeName("tl"), "Tagalog");
  EXPECT_EQ(extractNativeName("pt_BR"), "Português Brasil");
  EXPECT_EQ(extractNativeName("qq"), "qq");
}

TEST(DatePattern, NormalisesLoneDayAndMonthLetters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d/M/yy", "dd/MM/yy"},       {"dd.MM.yyyy", "dd.MM.yyyy"}, {"M/d/yy", "MM/dd/yy"},
      {"y-MM-dd", "y-MM-dd"},       {"d MMM y", "dd MMM y"},      {"ddd", "ddd"},
      {"d", "dd"},                  {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizeDatePattern(in), out) << in;
  EXPECT_EQ(shortDatePatternFor("en_US").value_or(""), "M/d/yy");
}

class LocaleNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { setDefaultDateLocale("en_US"); }
  void TearDown() override { setDefaultDateLocale("en_US"); }

  ProviderContainer& container() {
    if (!container_) {
      container_ = std::make_unique<ProviderContainer>(std::vector<Override>{
          sharedPrefsServiceProvider.overrideWithValue(prefs),
          localePlatformProvider.overrideWithValue(platform),
          coreAnalyticsProvider.overrideWithValue(analytics),
      });
      sub_.emplace(container_->listen(localeNotifierProvider,
                                      [this](const LocaleNotifierState*, const LocaleNotifierState&) { ++changes; }));
    }
    return *container_;
  }
  void disposeContainer() {
    sub_->close();
    container_->dispose();
  }
  LocaleNotifierState state() { return container().read(localeNotifierProvider); }
  LocaleNotifier& notifier() { return container().read(localeNotifierProvider.notifier()); }
  void settle(Future<void> f) {
    loop.runPending();
    ASSERT_TRUE(f.isCompleted());
    f.get();
  }

  FakeEventLoop loop;
  FakeClock clock;
  std::shared_ptr<PreferencesStore> store = PreferencesStore::inMemory();
  std::shared_ptr<SharedPrefsService> prefs = std::make_shared<SharedPrefsService>(store, clock);
  std::shared_ptr<FakeLocalePlatform> platform = std::make_shared<FakeLocalePlatform>();
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  int changes = 0;

 private:
  std::unique_ptr<ProviderContainer> container_;
  std::optional<ProviderSubscription<LocaleNotifierState>> sub_;
};

TEST_F(LocaleNotifierTest, FirstBuildFollowsTheDeviceAndStoredChoicesWin) {
  platform->device = LocaleTag("pt", "BR");
  platform->pattern = "M/d/yy";
  EXPECT_EQ(state().appLocale.toString(), "pt_BR");
  EXPECT_EQ(state().outputLocale.toString(), "pt_BR");
  EXPECT_EQ(notifier().datePattern, "dd/MM/yyyy");
  loop.runPending();
  EXPECT_EQ(notifier().datePattern, "MM/dd/yy");
  EXPECT_EQ(platform->authLanguages, std::vector<std::string>{"pt"});
  EXPECT_EQ(notifier().getAppLocalizations()->localeName(), "pt_BR");
  // Nothing is written or logged by the first build.
  EXPECT_FALSE(prefs->containsKey("selected_locale"));
  EXPECT_TRUE(analytics->events.empty());
}

TEST_F(LocaleNotifierTest, StoredTextsAreParsed) {
  settle(prefs->setString("selected_locale", "en_US").then([](bool) {}));
  settle(prefs->setString("selected_output_locale", "auto").then([](bool) {}));
  platform->device = LocaleTag("de", "DE");
  EXPECT_EQ(state().appLocale, LocaleTag("en", "US"));
  EXPECT_EQ(state().outputLocale, LocaleTag("auto"));
  EXPECT_EQ(outputLocaleCode(state().outputLocale), "auto");
}

TEST_F(LocaleNotifierTest, ADatePatternFailureKeepsTheDefault) {
  platform->patternFails = true;
  auto capture = DevLog::capture();
  state();
  loop.runPending();
  EXPECT_EQ(notifier().datePattern, "dd/MM/yyyy");
  EXPECT_TRUE(capture.contains("Error fetching date format pattern: "));
}

TEST_F(LocaleNotifierTest, ChangingTheInterfaceLocale) {
  platform->device = LocaleTag("en", "US");
  ASSERT_EQ(state().appLocale.toString(), "en");
  platform->authFails = true;  // swallowed
  settle(notifier().changeAppLocale(LocaleTag("de")));
  EXPECT_EQ(state().appLocale.toString(), "de_US");
  EXPECT_EQ(prefs->getString("selected_locale").value_or(""), "de_US");
  EXPECT_EQ(defaultDateLocale(), "de_US");
  EXPECT_EQ(platform->authLanguages.back(), "de");
  ASSERT_EQ(analytics->properties.size(), 1u);
  EXPECT_EQ(analytics->properties[0].dump(), R"({"app_locale":"de_US"})");
  ASSERT_EQ(analytics->events.size(), 1u);
  EXPECT_EQ(analytics->events[0].name(), "app_language_changed");
  EXPECT_EQ((*analytics->events[0].parameters())["previous_locale"], "en");
  EXPECT_EQ((*analytics->events[0].parameters())["new_locale"], "de_US");
  EXPECT_EQ(notifier().getAppLocalizations()->localeName(), "de");

  // The locale already active changes nothing and logs nothing.
  const int before = changes;
  settle(notifier().changeAppLocale(LocaleTag("de")));
  settle(notifier().changeAppLocale(LocaleTag("de", "US")));
  EXPECT_EQ(changes, before);
  EXPECT_EQ(analytics->events.size(), 1u);
}

TEST_F(LocaleNotifierTest, PortugalCanBeChosenOnABrazilRegionDevice) {
  platform->device = LocaleTag("pt", "BR");
  ASSERT_EQ(state().appLocale.toString(), "pt_BR");
  settle(notifier().changeAppLocale(LocaleTag("pt")));
  EXPECT_EQ(state().appLocale.toString(), "pt");
  EXPECT_EQ(prefs->getString("selected_locale").value_or(""), "pt");
  EXPECT_EQ(notifier().getAppLocalizations()->localeName(), "pt");
  settle(notifier().changeAppLocale(LocaleTag("pt", "BR")));
  EXPECT_EQ(state().appLocale.toString(), "pt_BR");
  // Other languages still take the device's country.
  settle(notifier().changeAppLocale(LocaleTag("en")));
  EXPECT_EQ(state().appLocale.toString(), "en_BR");
}

TEST_F(LocaleNotifierTest, ADeviceLanguageChangeIsFollowedUntilTheUserChooses) {
  platform->device = LocaleTag("en", "US");
  ASSERT_EQ(state().appLocale.toString(), "en");
  ASSERT_EQ(platform->localeListeners, 1);

  platform->pattern = "d.M.yy";
  platform->switchDevice(LocaleTag("de", "DE"));
  EXPECT_EQ(state().appLocale.toString(), "de");
  EXPECT_EQ(state().outputLocale.toString(), "de");
  EXPECT_EQ(platform->authLanguages.back(), "de");
  loop.runPending();
  EXPECT_EQ(notifier().datePattern, "dd.MM.yy");
  platform->switchDevice(LocaleTag("pt", "BR"));
  EXPECT_EQ(state().appLocale.toString(), "pt_BR");
  platform->switchDevice(LocaleTag("nb", "NO"));
  EXPECT_EQ(state().appLocale.toString(), "en") << "a language the app lacks falls back to English";
  // Following the device is no choice of the user's: nothing stored, nothing logged.
  EXPECT_FALSE(prefs->containsKey("selected_locale"));
  EXPECT_FALSE(prefs->containsKey("selected_output_locale"));
  EXPECT_TRUE(analytics->events.empty());

  // A chosen interface language stays; the output language, not chosen, still follows.
  settle(notifier().changeAppLocale(LocaleTag("fr")));
  ASSERT_EQ(state().appLocale.toString(), "fr_NO");
  const int before = changes;
  platform->switchDevice(LocaleTag("es", "ES"));
  EXPECT_EQ(state().appLocale.toString(), "fr_NO");
  EXPECT_EQ(state().outputLocale.toString(), "es");
  settle(notifier().changeOutputLocale(LocaleTag("it")));
  platform->switchDevice(LocaleTag("es", "MX"));
  EXPECT_EQ(state(), (LocaleNotifierState{LocaleTag("fr", "NO"), LocaleTag("it")}));
  EXPECT_EQ(changes, before + 2) << "an unchanged state notifies nobody";

  disposeContainer();
  EXPECT_EQ(platform->localeListeners, 0);
}

TEST_F(LocaleNotifierTest, ChangingTheOutputLocaleStoresAndSetsTheProperty) {
  state();
  settle(notifier().changeOutputLocale(LocaleTag("zh", "TW")));
  EXPECT_EQ(state().outputLocale.toString(), "zh_TW");
  EXPECT_EQ(prefs->getString("selected_output_locale").value_or(""), "zh_TW");
  ASSERT_EQ(analytics->properties.size(), 1u);
  EXPECT_EQ(analytics->properties[0].dump(), R"({"output_locale":"zh_TW"})");
  EXPECT_TRUE(analytics->events.empty());
  // A Javanese choice is sent back to the back end with the table's code.
  settle(notifier().changeOutputLocale(L("jw")));
  EXPECT_EQ(outputLocaleCode(state().outputLocale), "jw");
}

}  // namespace
}  // namespace tess::app

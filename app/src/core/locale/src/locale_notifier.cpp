/*
 * Decides the interface locale and the output language, and spreads a change of either. A choice
 * stored in the preferences wins; without one the device's locale is matched against the supported
 * tables, and that match is not stored, so it can follow the device later. The user's changes are
 * written to the preferences first, then to the state, then to analytics. The date pattern is
 * fetched on the side and lives outside the state. Methods that wait hold a shared pointer to the
 * notifier, because it can be disposed meanwhile.
 */
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/locale/locale_platform.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/logging/events/app_language_events.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/text_utils.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {
namespace {

// Each index is spelled out, so a longer name table needs its new index added here and the size
// raised in both array types; the order must stay that of the names.
std::array<LocaleTag, 30> makeSupportedLocales() {
  auto make = [](std::string_view name) { return LocaleNotifier::localeFromString(name); };
  return {make(supportedAppLocaleNames[0]),  make(supportedAppLocaleNames[1]),  make(supportedAppLocaleNames[2]),
          make(supportedAppLocaleNames[3]),  make(supportedAppLocaleNames[4]),  make(supportedAppLocaleNames[5]),
          make(supportedAppLocaleNames[6]),  make(supportedAppLocaleNames[7]),  make(supportedAppLocaleNames[8]),
          make(supportedAppLocaleNames[9]),  make(supportedAppLocaleNames[10]), make(supportedAppLocaleNames[11]),
          make(supportedAppLocaleNames[12]), make(supportedAppLocaleNames[13]), make(supportedAppLocaleNames[14]),
          make(supportedAppLocaleNames[15]), make(supportedAppLocaleNames[16]), make(supportedAppLocaleNames[17]),
          make(supportedAppLocaleNames[18]), make(supportedAppLocaleNames[19]), make(supportedAppLocaleNames[20]),
          make(supportedAppLocaleNames[21]), make(supportedAppLocaleNames[22]), make(supportedAppLocaleNames[23]),
          make(supportedAppLocaleNames[24]), make(supportedAppLocaleNames[25]), make(supportedAppLocaleNames[26]),
          make(supportedAppLocaleNames[27]), make(supportedAppLocaleNames[28]), make(supportedAppLocaleNames[29])};
}

// Swallows whatever the platform throws. Otherwise a failure here would abort build(), or leave
// deviceLocaleChanged() before it sets the new state.
void setAuthLanguage(LocalePlatform& platform, const std::string& languageCode) {
  try {
    platform.setAuthLanguageCode(languageCode);
  } catch (...) {
    // The sign-in service's language only affects its own messages.
  }
}

}  // namespace

// An absent argument keeps the current field, so one locale can be replaced without touching the
// other.
LocaleNotifierState LocaleNotifierState::copyWith(std::optional<LocaleTag> app,
                                                  std::optional<LocaleTag> output) const {
  return LocaleNotifierState{app ? std::move(*app) : appLocale, output ? std::move(*output) : outputLocale};
}

const std::array<LocaleTag, 30>& supportedAppLocales() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::array<LocaleTag, 30> locales = makeSupportedLocales();
  return locales;
}

// Matches in two passes, exact country first. A pt_BR device gets "pt_BR" from the first pass;
// pt_PT finds nothing there and gets plain "pt" from the second, as de_AT gets "de". A language
// without an entry ends at "en".
LocaleTag findAppLocaleFor(const LocaleTag& deviceLocale) {
  LocaleTag device = deviceLocale;
  // These two languages have no entry of their own and use the Serbian one; the device's country
  // is dropped with them.
  if (device.languageCode() == "hr" || device.languageCode() == "bs") device = LocaleTag("sr");
  const std::string& country = device.countryCode();
  for (const LocaleTag& supported : supportedAppLocales()) {
    // A supported locale without a country never matches here, even for a device without one.
    if (supported.languageCode() == device.languageCode() && !supported.countryCode().empty() &&
        supported.countryCode() == country) {
      return supported;
    }
  }
  for (const LocaleTag& supported : supportedAppLocales()) {
    if (supported.languageCode() == device.languageCode() && supported.countryCode().empty()) return supported;
  }
  return LocaleTag("en");
}

// Tries language and country together, then the language alone, then "en". For pt_BR the joined
// key is a table code and is kept whole; pt_PT is not, so "pt" is looked up. A device without a
// country yields a key such as "de_", which matches no code and falls through to "de".
LocaleTag findOutputLocaleFor(const LocaleTag& device) {
  const std::string key = device.languageCode() + "_" + device.countryCode();
  std::string code = "en";
  if (outputLanguageName(key)) {
    code = key;
  } else if (outputLanguageName(device.languageCode())) {
    code = device.languageCode();
  }
  return LocaleNotifier::localeFromString(code);
}

std::string normalizeDatePattern(std::string_view pattern) {
  auto widen = [](std::string_view in, char letter) {
    std::string out;
    out.reserve(in.size() + 4);
    for (std::size_t i = 0; i < in.size(); ++i) {
      // Neighbours are checked in the input, not in the output, so a letter just added cannot
      // affect the next test. "M/d/yy" becomes "M/dd/yy" and then "MM/dd/yy", while "MMM" and "dd"
      // stay as they are.
      const bool lone = in[i] == letter && (i == 0 || in[i - 1] != letter) &&
                        (i + 1 == in.size() || in[i + 1] != letter);
      out += in[i];
      if (lone) out += letter;
    }
    return out;
  };
  return widen(widen(pattern, 'd'), 'M');
}

// Splits at underscores and uses the first two parts: "pt_BR" gives language "pt" and country
// "BR", "en" gives an empty country. Further parts are ignored.
LocaleTag LocaleNotifier::localeFromString(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find('_', start);
    parts.push_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  if (parts.empty()) return LocaleTag("en");
  return LocaleTag(std::string(parts[0]), parts.size() > 1 ? std::string(parts[1]) : std::string());
}

LocaleTag LocaleNotifier::findAppLocale() {
  return findAppLocaleFor(ref().read(localePlatformProvider)->currentLocale());
}

LocaleTag LocaleNotifier::findOutputLocale() {
  return findOutputLocaleFor(ref().read(localePlatformProvider)->currentLocale());
}

// Needs the notifier to be owned by a shared pointer already, since both the pattern fetch and the
// listener ask for one.
LocaleNotifierState LocaleNotifier::build() {
  auto prefs = ref().read(sharedPrefsServiceProvider);
  const std::optional<std::string> storedApp = prefs->getString(selectedLocaleKey);
  const std::optional<std::string> storedOutput = prefs->getString(selectedOutputLocaleKey);
  LocaleTag app = storedApp ? localeFromString(*storedApp) : findAppLocale();
  LocaleTag output = storedOutput ? localeFromString(*storedOutput) : findOutputLocale();
  // Not awaited: the locales are returned whether or not the pattern has arrived, and datePattern
  // keeps its default until then.
  fetchDateFormatPattern().ignore();
  auto platform = ref().read(localePlatformProvider);
  setAuthLanguage(*platform, app.languageCode());
  // The listener holds a weak pointer so that it does not keep the notifier alive, and checks
  // mounted() because a change may arrive after disposal. The stop function that
  // listenLocaleChanges returns is run on dispose.
  std::weak_ptr<NotifierBase> weak = weak_from_this();
  ref().onDispose(platform->listenLocaleChanges([weak] {
    if (auto self = std::static_pointer_cast<LocaleNotifier>(weak.lock()); self && self->mounted()) {
      self->deviceLocaleChanged();
    }
  }));
  return LocaleNotifierState{std::move(app), std::move(output)};
}

// A missing preference key is what marks a locale as not chosen. With "fr" stored for the
// interface and no output stored, a device going from en_US to de_DE keeps "fr" and moves the
// output to "de".
void LocaleNotifier::deviceLocaleChanged() {
  auto prefs = ref().read(sharedPrefsServiceProvider);
  LocaleNotifierState next = state();
  if (!prefs->getString(selectedLocaleKey)) next.appLocale = findAppLocale();
  if (!prefs->getString(selectedOutputLocaleKey)) next.outputLocale = findOutputLocale();
  // Stays ahead of the early return, because a new region can change the date pattern while both
  // locales remain equal.
  fetchDateFormatPattern().ignore();
  if (next == state()) return;
  if (next.appLocale != state().appLocale) {
    setAuthLanguage(*ref().read(localePlatformProvider), next.appLocale.languageCode());
  }
  setState(next);
}

Future<void> LocaleNotifier::changeAppLocale(LocaleTag chosen) {
  // Keeps the notifier alive across the wait below. The services are read here as well, so nothing
  // after the wait has to go through ref(), which may belong to a disposed notifier by then.
  auto self = std::static_pointer_cast<LocaleNotifier>(shared_from_this());
  auto platform = ref().read(localePlatformProvider);
  auto prefs = ref().read(sharedPrefsServiceProvider);
  auto analytics = ref().read(coreAnalyticsProvider);

  std::string country = chosen.countryCode();
  if (country.empty()) {
    // The device's country completes a bare choice (en on a US device is en_US), except where
    // that would turn it into another supported interface locale: pt chosen on a Brazil-region
    // device stays European Portuguese.
    const std::string deviceCountry = platform->currentLocale().countryCode();
    const LocaleTag completed(chosen.languageCode(), deviceCountry);
    bool becomesOther = false;
    for (const LocaleTag& supported : supportedAppLocales()) {
      if (!supported.countryCode().empty() && supported == completed) becomesOther = true;
    }
    if (!becomesOther) country = deviceCountry;
  }
  LocaleTag next(chosen.languageCode(), country);
  const LocaleTag previous = state().appLocale;
  // Compared after the country is filled in. On a US device, choosing "en" while the state is
  // en_US ends here with nothing stored or logged, but a state of plain "en" picked from the
  // device differs from en_US and goes on.
  if (next == previous) co_return;

  // Stored before the state changes, so whoever reacts to the new state finds the choice in the
  // preferences, where deviceLocaleChanged() also looks for it.
  co_await prefs->setString(selectedLocaleKey, next.toString());
  // If the notifier was disposed during the write, the stored choice still counts for the next
  // build().
  if (!self->mounted()) co_return;
  setState(state().copyWith(next));
  setDefaultDateLocale(next.toString());
  setAuthLanguage(*platform, next.languageCode());
  nlohmann::ordered_json properties = {{"app_locale", next.toString()}};
  // Analytics calls are not awaited, so neither a slow nor a failed one holds up the change.
  analytics->setUserProperties(properties).ignore();
  analytics->logEvent(AppLanguageEvents::appLanguageChanged(previous.toString(), next.toString())).ignore();
}

// Unlike the interface locale, the choice is kept exactly as given, with no country added, since
// it has to remain a code of the output table. Choosing the current language again still writes
// and reports it.
Future<void> LocaleNotifier::changeOutputLocale(LocaleTag chosen) {
  auto self = std::static_pointer_cast<LocaleNotifier>(shared_from_this());
  auto prefs = ref().read(sharedPrefsServiceProvider);
  auto analytics = ref().read(coreAnalyticsProvider);
  const std::string text = chosen.toString();
  co_await prefs->setString(selectedOutputLocaleKey, text);
  if (!self->mounted()) co_return;
  setState(state().copyWith(std::nullopt, chosen));
  nlohmann::ordered_json properties = {{"output_locale", text}};
  analytics->setUserProperties(properties).ignore();
}

std::unique_ptr<AppLocalizations> LocaleNotifier::getAppLocalizations() const {
  return lookupAppLocalizations(state().appLocale);
}

Future<void> LocaleNotifier::fetchDateFormatPattern() {
  auto self = std::static_pointer_cast<LocaleNotifier>(shared_from_this());
  try {
    auto platform = ref().read(localePlatformProvider);
    std::optional<std::string> pattern = co_await platform->dateFormatPattern();
    // An absent or empty pattern leaves the previous one in place. The field is not part of the
    // state, so setting it notifies no listener.
    if (pattern && !pattern->empty()) self->datePattern = normalizeDatePattern(*pattern);
  } catch (const std::exception& e) {
    devLog(std::string("Error fetching date format pattern: ") + e.what());
  } catch (...) {
    devLog("Error fetching date format pattern: unknown error");
  }
}

// Automatic disposal is why the waiting methods check mounted() before they touch the state.
const NotifierProvider<LocaleNotifier> localeNotifierProvider =
    NotifierProvider<LocaleNotifier>::autoDispose({.name = "localeNotifierProvider"});

Override functionsLocaleFromInterfaceLocale() {
  return functionsLocaleProvider.overrideWith([](Ref& ref) {
    // Watches the whole state, so a change of the output language runs this again too, with the
    // same two values.
    const LocaleTag& locale = ref.watch(localeNotifierProvider).appLocale;
    return FunctionsLocale{locale.languageCode(), locale.countryCode()};
  });
}

}  // namespace tess::app

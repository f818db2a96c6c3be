#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tess/app/l10n/locale_tag.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"

namespace tess::app {

class AppLocalizations;

// The interface locale and the output language, held together.
struct LocaleNotifierState {
  LocaleTag appLocale;
  LocaleTag outputLocale;

  LocaleNotifierState copyWith(std::optional<LocaleTag> appLocale = std::nullopt,
                               std::optional<LocaleTag> outputLocale = std::nullopt) const;
  bool operator==(const LocaleNotifierState&) const = default;
};

// Interface locales the app offers, in this order (the order decides ties when the device's
// locale is matched against them). Only "pt_BR" carries a country.
inline constexpr std::array<std::string_view, 30> supportedAppLocaleNames = {
    "en", "tr", "es", "it", "fr", "de", "nl", "ja", "ko", "pt", "pt_BR", "ru", "uk", "zh", "cs",
    "pl", "sv", "ro", "hu", "sr", "tl", "hi", "te", "af", "ms", "id", "vi", "el", "ar", "is"};

// The supported interface locales as locales, in the order above.
const std::array<LocaleTag, 30>& supportedAppLocales();

// Holds the interface and the output locale; picks them from the device on first use, keeps
// the user's choices in the preferences ("selected_locale", "selected_output_locale") and pushes
// an interface change to date formatting, the sign-in service and analytics.
class LocaleNotifier : public Notifier<LocaleNotifierState> {
 public:
  static constexpr std::string_view defaultDatePattern = "dd/MM/yyyy";
  static constexpr const char* selectedLocaleKey = "selected_locale";
  static constexpr const char* selectedOutputLocaleKey = "selected_output_locale";

  LocaleNotifierState build() override;

  Future<void> changeAppLocale(LocaleTag chosen);
  Future<void> changeOutputLocale(LocaleTag chosen);

  // The message catalogue of the current interface locale, for code outside a screen's build.
  // Throws UnsupportedLocaleError for a language without a catalogue.
  std::unique_ptr<AppLocalizations> getAppLocalizations() const;

  LocaleTag findAppLocale();
  LocaleTag findOutputLocale();
  static LocaleTag localeFromString(std::string_view text);

  // The device's locale changed: the interface locale and the output language that the user has
  // not chosen follow it, as they would on the next start.
  void deviceLocaleChanged();

  // Fetches the device's date pattern into datePattern (d and M widened to dd and MM).
  Future<void> fetchDateFormatPattern();

  // The device's date pattern once fetched; "dd/MM/yyyy" until then.
  std::string datePattern{defaultDatePattern};
};

// The pure choices behind the notifier, for a given device locale.
LocaleTag findAppLocaleFor(const LocaleTag& device);
LocaleTag findOutputLocaleFor(const LocaleTag& device);
// Every lone "d" becomes "dd", then every lone "M" becomes "MM".
std::string normalizeDatePattern(std::string_view pattern);

extern const NotifierProvider<LocaleNotifier> localeNotifierProvider;

// The binding of the callables' language to the interface locale: every call carries it as
// "language_code", and a change of the interface locale replaces the callables' service.
Override functionsLocaleFromInterfaceLocale();

}  // namespace tess::app

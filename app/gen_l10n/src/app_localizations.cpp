/*
 * Turns a locale into a catalogue object and serves its texts from the generated tables. The
 * lookup scans a fixed language list and calls the matching creator; the base constructor then
 * resolves the catalogue name to a table index kept in the object, so later calls need only a
 * message id. Plain texts are copied as stored, while messages with arguments pass through the
 * formatter with the object's locale name, which decides the plural rules.
 */
#include "tess/app/l10n/app_localizations.hpp"

#include <array>
#include <utility>

#include "catalogue_data.hpp"
#include "tess/app/l10n/app_localizations_languages.hpp"
#include "tess/app/l10n/message_syntax.hpp"

namespace tess::app {
namespace {

using l10n_detail::kCatalogueTableCount;
using l10n_detail::kCatalogueTables;

// Returns -1 for an unknown name, so callers test for >= 0; index 0 is a valid table.
int findTable(std::string_view name) {
  for (std::size_t i = 0; i < kCatalogueTableCount; ++i) {
    if (kCatalogueTables[i].localeName == name) return static_cast<int>(i);
  }
  return -1;
}

// The table of a catalogue: its own file; for a regional catalogue without a file,
// its language's; for a language whose file is not written yet, English.
int tableFor(std::string_view catalogue) {
  if (const int table = findTable(catalogue); table >= 0) return table;
  // The full name was tried first, so a "pt_BR" table wins; without one the name is cut at the
  // underscore and "pt" is tried.
  if (const auto underscore = catalogue.find('_'); underscore != std::string_view::npos) {
    if (const int table = findTable(catalogue.substr(0, underscore)); table >= 0) return table;
  }
  // The result is later used as an array index without a check, so an "en" table has to exist.
  return findTable("en");
}

// Gives each class the same function signature, which lets the constexpr list hold plain function
// pointers.
template <class T>
std::unique_ptr<AppLocalizations> make() {
  return std::make_unique<T>();
}

struct Language {
  std::string_view code;
  std::unique_ptr<AppLocalizations> (*create)();
};

// In the order the lookup compares them.
constexpr std::array<Language, 29> kLanguages = {{
    {"af", make<AppLocalizationsAf>}, {"ar", make<AppLocalizationsAr>},
    {"cs", make<AppLocalizationsCs>}, {"de", make<AppLocalizationsDe>},
    {"el", make<AppLocalizationsEl>}, {"en", make<AppLocalizationsEn>},
    {"es", make<AppLocalizationsEs>}, {"fr", make<AppLocalizationsFr>},
    {"hi", make<AppLocalizationsHi>}, {"hu", make<AppLocalizationsHu>},
    {"id", make<AppLocalizationsId>}, {"is", make<AppLocalizationsIs>},
    {"it", make<AppLocalizationsIt>}, {"ja", make<AppLocalizationsJa>},
    {"ko", make<AppLocalizationsKo>}, {"ms", make<AppLocalizationsMs>},
    {"nl", make<AppLocalizationsNl>}, {"pl", make<AppLocalizationsPl>},
    {"pt", make<AppLocalizationsPt>}, {"ro", make<AppLocalizationsRo>},
    {"ru", make<AppLocalizationsRu>}, {"sr", make<AppLocalizationsSr>},
    {"sv", make<AppLocalizationsSv>}, {"te", make<AppLocalizationsTe>},
    {"tl", make<AppLocalizationsTl>}, {"tr", make<AppLocalizationsTr>},
    {"uk", make<AppLocalizationsUk>}, {"vi", make<AppLocalizationsVi>},
    {"zh", make<AppLocalizationsZh>},
}};

}  // namespace

const AppLocalizationsDelegate AppLocalizations::delegate{};

AppLocalizations::~AppLocalizations() = default;

AppLocalizations::AppLocalizations(std::string localeName, std::string_view catalogue)
    : localeName_(std::move(localeName)), catalogue_(tableFor(catalogue)) {}

// The id is a table position and is not range-checked; braces and backslashes are not interpreted
// here.
std::string AppLocalizations::text(int id) const {
  return std::string(kCatalogueTables[catalogue_].texts[id]);
}

std::string AppLocalizations::format(int id, std::initializer_list<Arg> args) const {
  std::array<l10n_detail::FormatArg, 4> converted{};
  std::size_t count = 0;
  for (const Arg& arg : args) {
    // At most four arguments are passed on; a placeholder for a later one would insert nothing.
    if (count == converted.size()) break;
    converted[count++] = {arg.text, arg.number, arg.isNumber};
  }
  return l10n_detail::formatMessage(kCatalogueTables[catalogue_].texts[id],
                                    std::span(converted.data(), count), localeName_);
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const LocaleTag& locale) {
  // This has to come before the list, where "pt" matches whatever the country.
  if (locale.languageCode() == "pt" && locale.countryCode() == "BR") {
    return std::make_unique<AppLocalizationsPtBr>("pt_BR");
  }
  for (const Language& language : kLanguages) {
    if (language.code == locale.languageCode()) return language.create();
  }
  throw UnsupportedLocaleError(locale);
}

// Compares the same codes as the lookup, so a locale accepted here is one that load can build.
bool AppLocalizationsDelegate::isSupported(const LocaleTag& locale) const {
  for (const Language& language : kLanguages) {
    if (language.code == locale.languageCode()) return true;
  }
  return false;
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const LocaleTag& locale) const {
  return lookupAppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate& /*old*/) const {
  return false;
}

}  // namespace tess::app

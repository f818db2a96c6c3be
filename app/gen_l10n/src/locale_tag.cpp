/*
 * Normalises locale codes, prints them, and words the error for a language without a catalogue.
 * Replacement happens while the tag is constructed, so getters, comparison, lookup and messages
 * see only the replaced codes.
 */
#include "tess/app/l10n/locale_tag.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tess::app {
namespace {

using Replacement = std::pair<std::string_view, std::string_view>;

// Matching is exact, so "IW" stays as it is. One pass is enough because no replacement is itself a
// deprecated code in the table.
constexpr std::array<Replacement, 5> kDeprecatedLanguages = {{
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
}};

constexpr std::array<Replacement, 6> kDeprecatedRegions = {{
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
}};

// A code without an entry, the empty one included, comes back unchanged.
template <std::size_t N>
std::string replaced(std::string code, const std::array<Replacement, N>& table) {
  for (const auto& [from, to] : table) {
    if (code == from) return std::string(to);
  }
  return code;
}

}  // namespace

LocaleTag::LocaleTag(std::string languageCode, std::string countryCode, std::string scriptCode)
    : languageCode_(replaced(std::move(languageCode), kDeprecatedLanguages)),
      countryCode_(replaced(std::move(countryCode), kDeprecatedRegions)),
      scriptCode_(std::move(scriptCode)) {}

std::string LocaleTag::toString() const {
  std::string out = languageCode_;
  // The script goes before the country, unlike in the constructor: ("zh", "TW", "Hant") prints
  // "zh_Hant_TW".
  for (const std::string* part : {&scriptCode_, &countryCode_}) {
    if (!part->empty()) {
      out += '_';
      out += *part;
    }
  }
  return out;
}

UnsupportedLocaleError::UnsupportedLocaleError(const LocaleTag& locale)
    : std::runtime_error("AppLocalizations.delegate failed to load unsupported locale \"" +
                         locale.toString() +
                         "\". This is likely an issue with the localizations generation tool. "
                         "Please file an issue on GitHub with a reproducible sample app and the "
                         "gen-l10n configuration that was used.") {}

}  // namespace tess::app

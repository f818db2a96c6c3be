#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tess::app {

class LocaleTag;

// One entry of the output-language table: the code sent to the back end and its display name.
struct OutputLanguage {
  std::string_view code;
  std::string_view name;
};

// The languages the back end can write outputs in, in display order ("auto" first). Only
// "pt_BR" and "zh_TW" carry a country.
std::span<const OutputLanguage> outputLanguageNames();

// The display name of an output code, or nothing when the table has no such code.
const std::string_view* outputLanguageName(std::string_view code);

// The output code for a locale: language_COUNTRY when that is a table code, else the language.
// A language read in its current form ("jv") gives back the table's code for it ("jw").
std::string outputLocaleCode(const LocaleTag& locale);

// Name of an interface locale in the interface-language picker.
std::string getLocaleDisplayName(const LocaleTag& locale);

// The own-language part of an output language's display name ("Deutsch (German)" -> "Deutsch").
std::string extractNativeName(std::string_view code);

}  // namespace tess::app

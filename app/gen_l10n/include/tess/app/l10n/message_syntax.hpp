#pragma once

// The message syntax of the catalogue files and the plural choice, shared by the
// catalogue and by the checks of the catalogue files.
//
//   text          literal characters; "\{", "\}" and "\\" stand for themselves
//   {name}        inserts an argument (the generated tables use its index)
//   {@name}       a build setting (replaced by the generator)
//   {name, plural, zero{..} one{..} two{..} few{..} many{..} other{..} =N{..}}
//                 chooses a form by the count "name"; "other" is required

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tess::app::l10n_detail {

enum class PluralCategory { zero, one, two, few, many, other };

std::string_view toString(PluralCategory category);

// CLDR category of |n| for a catalogue locale name ("pt_BR", "ru"), from ICU.
PluralCategory pluralCategory(std::string_view localeName, std::int64_t n);

// The integer categories of a locale among the counts 0 to 999 (always with "other").
std::vector<PluralCategory> integerCategories(std::string_view localeName);

// Every category ICU knows for the locale (also those of fractions).
std::vector<PluralCategory> allCategories(std::string_view localeName);

struct FormatArg {
  std::string_view text;
  std::int64_t number = 0;
  bool isNumber = false;
};

// Formats a message whose arguments are written by index ("{0}"). Integers are
// inserted as plain ASCII digits without grouping.
std::string formatMessage(std::string_view message, std::span<const FormatArg> args,
                          std::string_view localeName);

struct PluralFormInfo {
  std::string selector;  // "one", "other", "=3", ...
  bool insertsCount = false;
};

struct MessageInfo {
  bool ok = true;
  std::string error;
  std::vector<std::string> arguments;  // every argument used, in first-use order
  std::vector<std::string> settings;   // every {@name}
  bool plural = false;
  std::string pluralArgument;
  std::vector<PluralFormInfo> forms;
};

// Reads a message written with argument names, for checks.
MessageInfo analyseMessage(std::string_view message);

}  // namespace tess::app::l10n_detail

/*
 * Reads the message syntax for two purposes: formatting, which carries on past text it cannot
 * read, and checking, which stops at the first error. Both walk the message by offset and share
 * the readers for placeholders and plural forms, and both handle a form's body by calling
 * themselves on it. When a plural is formatted, the form is chosen from exact numbers first and
 * then from ICU's category, whose rules are cached per locale name.
 */
#include "tess/app/l10n/message_syntax.hpp"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace tess::app::l10n_detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The order must match PluralCategory: toString indexes this array with the enum value, and
// categoryFromKeyword casts an index back.
constexpr std::array<std::string_view, 6> kCategoryNames = {"zero", "one",  "two",
                                                            "few",  "many", "other"};

// Digits count as name characters, so the generated "{0}" and the written "{name}" are read by the
// same code.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isCategoryName(std::string_view s) {
  return std::find(kCategoryNames.begin(), kCategoryNames.end(), s) != kCategoryNames.end();
}

// A lone "=" is refused, and so is "=-1", since only digits may follow.
bool isExactSelector(std::string_view s) {
  return s.size() >= 2 && s[0] == '=' &&
         std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The index of the "}" that closes a form body starting at pos, or npos.
std::size_t findClose(std::string_view s, std::size_t pos) {
  // The scan starts after the opening brace, so a "}" at depth 0 is its partner. In "{0} dias}"
  // the inner pair raises and lowers the depth, and index 8 is returned.
  int depth = 0;
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '\\') {
      // Steps over the escaped character, so "\}" does not close the form.
      ++pos;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return pos;
      --depth;
    }
  }
  return npos;
}

// The name is a view into the message and lives no longer than it. readPlaceholder sets the flags
// but does not clear them, so each read needs a fresh object.
struct Placeholder {
  bool setting = false;
  bool plural = false;
  std::string_view name;
  std::size_t end = 0;  // after "}" of a simple placeholder, after "plural," of a plural
};

// Reads "{name}", "{@name}" or "{name, plural," at s[pos] == '{'.
bool readPlaceholder(std::string_view s, std::size_t pos, Placeholder& out) {
  std::size_t i = pos + 1;
  if (i < s.size() && s[i] == '@') {
    out.setting = true;
    ++i;
  }
  const std::size_t nameStart = i;
  while (i < s.size() && isNameChar(s[i])) ++i;
  // Refuses "{}" and also "{ name}", as spaces are allowed only after the name.
  if (i == nameStart) return false;
  out.name = s.substr(nameStart, i - nameStart);
  auto skipSpaces = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  skipSpaces();
  if (i < s.size() && s[i] == '}') {
    out.end = i + 1;
    return true;
  }
  if (i >= s.size() || s[i] != ',') return false;
  ++i;
  skipSpaces();
  constexpr std::string_view kPlural = "plural";
  // i may equal the size here; substr then gives an empty view instead of throwing, and the
  // comparison fails.
  if (s.substr(i, kPlural.size()) != kPlural) return false;
  i += kPlural.size();
  skipSpaces();
  if (i >= s.size() || s[i] != ',') return false;
  out.plural = true;
  // Points at the first form, not past the plural; readForms finds the real end from there.
  out.end = i + 1;
  return true;
}

struct Form {
  std::string_view selector;
  std::string_view body;
};

// Reads the forms of a plural from pos up to and including its closing "}". Calls
// onForm for each form; returns the position after the plural, or npos when malformed.
template <class OnForm>
std::size_t readForms(std::string_view s, std::size_t pos, OnForm&& onForm) {
  while (true) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
    if (pos >= s.size()) return npos;
    // A plural without forms is accepted here; requiring "other" is left to analyseRange.
    if (s[pos] == '}') return pos + 1;
    const std::size_t open = s.find('{', pos);
    if (open == npos) return npos;
    // The selector is not trimmed: spaces may stand between forms, but "one {..}" with a space
    // before the brace is refused.
    const std::string_view selector = s.substr(pos, open - pos);
    if (!isCategoryName(selector) && !isExactSelector(selector)) return npos;
    const std::size_t close = findClose(s, open + 1);
    if (close == npos) return npos;
    // Forms are reported while reading, so a caller may already have received some when npos is
    // returned.
    onForm(Form{selector, s.substr(open + 1, close - open - 1)});
    pos = close + 1;
  }
}

// Whether a form body inserts the argument `name` (outside escapes).
bool insertsArgument(std::string_view body, std::string_view name) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\') {
      ++i;
    } else if (body[i] == '{') {
      Placeholder ph;
      // A plural on the same name does not count, because it chooses by the number without showing
      // it.
      if (readPlaceholder(body, i, ph) && !ph.setting && !ph.plural && ph.name == name) return true;
    }
  }
  return false;
}

int argumentIndex(std::string_view name) {
  int index = -1;
  const auto result = std::from_chars(name.data(), name.data() + name.size(), index);
  // The whole name must be a number that fits an int: "1a" and an overflowing value both give -1.
  if (result.ec != std::errc() || result.ptr != name.data() + name.size()) return -1;
  return index;
}

void appendNumber(std::string& out, std::int64_t n) {
  // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run out
  // of room.
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
  out.append(buffer.data(), result.ptr);
}

void appendArgument(std::string& out, std::span<const FormatArg> args, std::string_view name) {
  const int index = argumentIndex(name);
  // An unknown argument inserts nothing and the surrounding text stays.
  if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return;
  const FormatArg& arg = args[static_cast<std::size_t>(index)];
  if (arg.isNumber) {
    appendNumber(out, arg.number);
  } else {
    // The text goes straight to the output and is not read again, so braces in an argument stay
    // literal.
    out.append(arg.text);
  }
}

// The plural choice: an exact form "=N"; a zero, one or two form for exactly 0, 1
// or 2; else the CLDR category's form, but only when that form inserts the count
// (a form that states its number as fixed text serves that exact count only); else
// "other".
const Form* chooseForm(std::span<const Form> forms, std::int64_t count, std::string_view countName,
                       std::string_view localeName) {
  auto find = [&](std::string_view selector) -> const Form* {
    for (const Form& form : forms) {
      if (form.selector == selector) return &form;
    }
    return nullptr;
  };
  for (const Form& form : forms) {
    if (!isExactSelector(form.selector)) continue;
    std::int64_t exact = 0;
    const auto digits = form.selector.substr(1);
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), exact);
    // Compares values, so "=05" also serves 5. A number too large for 64 bits is skipped.
    if (result.ec == std::errc() && exact == count) return &form;
  }
  // Tried whatever the locale's categories are: in Japanese, which has only "other", a "one" form
  // still serves 1. If the form is absent, the category step follows.
  if (count >= 0 && count <= 2) {
    static constexpr std::array<std::string_view, 3> kExact = {"zero", "one", "two"};
    if (const Form* form = find(kExact[static_cast<std::size_t>(count)])) return form;
  }
  const PluralCategory category = pluralCategory(localeName, count);
  if (category != PluralCategory::other) {
    const Form* form = find(toString(category));
    // Russian 21 is in category "one": "{0} a" gives "21 a", but a form reading "fixed one" would
    // be wrong for 21, so "other" is taken.
    if (form != nullptr && insertsArgument(form->body, countName)) return form;
  }
  // Null when there is no "other" form; formatInto then inserts nothing for the plural.
  return find("other");
}

void formatInto(std::string_view s, std::span<const FormatArg> args, std::string_view localeName,
                std::string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Here a backslash makes any next character literal, while the check allows only braces and
    // backslashes. A backslash at the very end is shown as it is.
    if (c == '\\' && i + 1 < s.size()) {
      out += s[i + 1];
      i += 2;
      continue;
    }
    Placeholder ph;
    // A brace that opens no readable placeholder is shown as plain text, and reading goes on with
    // the next character.
    if (c != '{' || !readPlaceholder(s, i, ph)) {
      out += c;
      ++i;
      continue;
    }
    if (!ph.plural) {
      // A setting has no value at this point, so one still in the text is dropped from the output.
      if (!ph.setting) appendArgument(out, args, ph.name);
      i = ph.end;
      continue;
    }
    std::array<Form, 16> forms{};
    std::size_t formCount = 0;
    const std::size_t end = readForms(s, ph.end, [&](const Form& form) {
      // Forms beyond the sixteenth are ignored but still read, so the end position stays right.
      if (formCount < forms.size()) forms[formCount++] = form;
    });
    if (end == npos) {  // malformed: show the rest as it is
      out.append(s.substr(i));
      return;
    }
    const int index = argumentIndex(ph.name);
    // Stays 0 when the count's index is not among the arguments.
    std::int64_t count = 0;
    if (index >= 0 && static_cast<std::size_t>(index) < args.size()) {
      count = args[static_cast<std::size_t>(index)].number;
    }
    if (const Form* form = chooseForm(std::span<const Form>(forms.data(), formCount), count,
                                      ph.name, localeName)) {
      // The body can hold placeholders and escapes of its own, so it is formatted in turn, onto
      // the same output.
      formatInto(form->body, args, localeName, out);
    }
    i = end;
  }
}

// Loads the rules once per locale name. The returned pointer stays valid after the lock is
// released, because entries are never removed and map nodes do not move.
const icu::PluralRules* rulesFor(std::string_view localeName) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<icu::PluralRules>, std::less<>> cache;
  const std::lock_guard lock(mutex);
  auto it = cache.find(localeName);
  if (it == cache.end()) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU needs a null-terminated name, which a string view does not promise.
    const std::string name(localeName);
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(name.c_str()), status));
    // The null is cached too, so a failed locale is not tried again; callers must handle a null
    // result.
    if (U_FAILURE(status)) rules.reset();
    it = cache.emplace(name, std::move(rules)).first;
  }
  return it->second.get();
}

PluralCategory categoryFromKeyword(const icu::UnicodeString& keyword) {
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (keyword == icu::UnicodeString::fromUTF8(kCategoryNames[i])) {
      return static_cast<PluralCategory>(i);
    }
  }
  return PluralCategory::other;
}

void addUnique(std::vector<std::string>& list, std::string_view value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.emplace_back(value);
}

// Collects into the shared info and stops at the first error. Offsets in errors count from the
// start of s, so inside a form they count from the start of its body.
bool analyseRange(std::string_view s, bool inForm, MessageInfo& info) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '{' && s[i + 1] != '}' && s[i + 1] != '\\')) {
        info.error = "bad escape at " + std::to_string(i);
        return false;
      }
      i += 2;
      continue;
    }
    if (c == '}') {
      info.error = "unbalanced \"}\" at " + std::to_string(i);
      return false;
    }
    if (c != '{') {
      ++i;
      continue;
    }
    Placeholder ph;
    if (!readPlaceholder(s, i, ph) || (ph.setting && ph.plural)) {
      info.error = "bad placeholder at " + std::to_string(i);
      return false;
    }
    if (ph.setting) {
      addUnique(info.settings, ph.name);
      i = ph.end;
      continue;
    }
    // Done before the plural test, so the count of a plural is listed among the arguments too.
    addUnique(info.arguments, ph.name);
    if (!ph.plural) {
      i = ph.end;
      continue;
    }
    // info is shared with the nested calls, so this refuses both a plural inside a form and a
    // second one beside the first.
    if (inForm || info.plural) {
      info.error = "only one plural per message, not nested";
      return false;
    }
    info.plural = true;
    info.pluralArgument = std::string(ph.name);
    bool formsOk = true;
    const std::size_t end = readForms(s, ph.end, [&](const Form& form) {
      // readForms cannot be stopped from here, so later forms are skipped to keep the first error.
      if (!formsOk) return;
      for (const PluralFormInfo& seen : info.forms) {
        if (seen.selector == form.selector) {
          info.error = "form \"" + std::string(form.selector) + "\" given twice";
          formsOk = false;
          return;
        }
      }
      info.forms.push_back({std::string(form.selector), insertsArgument(form.body, ph.name)});
      formsOk = analyseRange(form.body, true, info);
    });
    // Tested before the end position, so that a form's own error is not replaced by the general
    // one.
    if (!formsOk) return false;
    if (end == npos) {
      info.error = "malformed plural";
      return false;
    }
    if (std::none_of(info.forms.begin(), info.forms.end(),
                     [](const PluralFormInfo& f) { return f.selector == "other"; })) {
      info.error = "plural without an \"other\" form";
      return false;
    }
    i = end;
  }
  return true;
}

}  // namespace

std::string_view toString(PluralCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category)];
}

// Rules that could not be loaded give "other". Converting to double before taking the magnitude
// avoids negating the smallest 64-bit integer, which would overflow.
PluralCategory pluralCategory(std::string_view localeName, std::int64_t n) {
  const icu::PluralRules* rules = rulesFor(localeName);
  if (rules == nullptr) return PluralCategory::other;
  // The category of the magnitude; the sign is kept only when the number is shown.
  return categoryFromKeyword(rules->select(std::fabs(static_cast<double>(n))));
}

std::vector<PluralCategory> integerCategories(std::string_view localeName) {
  std::vector<PluralCategory> out;
  // Found by trying the counts, so the order is that of first appearance: Russian gives many (0),
  // one (1), few (2), and then "other" is added below. A category first reached at 1000 or above
  // is not listed.
  for (std::int64_t n = 0; n < 1000; ++n) {
    const PluralCategory category = pluralCategory(localeName, n);
    if (std::find(out.begin(), out.end(), category) == out.end()) out.push_back(category);
  }
  if (std::find(out.begin(), out.end(), PluralCategory::other) == out.end()) {
    out.push_back(PluralCategory::other);
  }
  return out;
}

std::vector<PluralCategory> allCategories(std::string_view localeName) {
  std::vector<PluralCategory> out;
  const icu::PluralRules* rules = rulesFor(localeName);
  if (rules == nullptr) return {PluralCategory::other};
  UErrorCode status = U_ZERO_ERROR;
  // The caller owns the enumeration, while the strings it hands out belong to it and must not be
  // deleted.
  std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
  if (U_FAILURE(status) || !keywords) return {PluralCategory::other};
  while (const icu::UnicodeString* keyword = keywords->snext(status)) {
    if (U_FAILURE(status)) break;
    out.push_back(categoryFromKeyword(*keyword));
  }
  return out;
}

std::string formatMessage(std::string_view message, std::span<const FormatArg> args,
                          std::string_view localeName) {
  std::string out;
  out.reserve(message.size() + 16);
  formatInto(message, args, localeName, out);
  return out;
}

MessageInfo analyseMessage(std::string_view message) {
  MessageInfo info;
  // On failure info keeps what was collected before the error, so callers must look at ok first.
  info.ok = analyseRange(message, false, info);
  return info;
}

}  // namespace tess::app::l10n_detail

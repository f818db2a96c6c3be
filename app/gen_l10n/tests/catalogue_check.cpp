/*
 * Loads a folder of JSON catalogues and lists, as plain strings, where one locale departs from the
 * English template. Loading names each catalogue by its file name without the extension; the check
 * takes that map and a locale, goes through the locale's own keys, then the English keys, and last
 * the English aliases. A text may be inherited from a parent file, so the check notes which file
 * it was found in and reads the metadata kept there. Findings are collected in a list, so one run
 * can report several.
 */
#include "catalogue_check.hpp"

#include <algorithm>
#include <fstream>
#include <set>

#include "tess/app/l10n/message_syntax.hpp"

namespace tess::app::l10n_check {
namespace {

using l10n_detail::PluralCategory;

// Names a message may show as {@name}; other names are reported as unknown settings.
const std::set<std::string> kSettings = {"supportEmail", "attributionLink"};

// Keys starting with "@" are metadata: "@greet" describes "greet", while "@@" keys concern the
// whole file. An empty key is no message.
bool isMessageKey(const std::string& key) { return !key.empty() && key[0] != '@'; }

std::vector<std::string> stringList(const Json& meta, const char* field) {
  std::vector<std::string> out;
  // The contains test comes first because operator[] on a const Json must not be given an absent
  // key. A field that is absent or not an array gives an empty list, and items that are not
  // strings are dropped silently.
  if (meta.is_object() && meta.contains(field) && meta[field].is_array()) {
    for (const Json& item : meta[field]) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  return out;
}

const Json* metaOf(const Json& file, const std::string& key) {
  const auto it = file.find("@" + key);
  // Null means the key has no metadata. Otherwise the pointer leads into file and is valid only as
  // long as that Json is.
  return it == file.end() ? nullptr : &*it;
}

// The text of a key in a locale, following "@@parent".
const Json* resolve(const CatalogueFiles& files, const std::string& locale, const std::string& key,
                    std::string& owner) {
  std::string current = locale;
  // Looks in at most eight files, so two catalogues naming each other as parent end in nullptr,
  // not in an endless loop. For "hello" in pt_BR with parent pt, the first round misses, the
  // second finds it and sets owner to "pt".
  for (int depth = 0; depth < 8; ++depth) {
    const auto file = files.find(current);
    if (file == files.end()) return nullptr;
    if (const auto it = file->second.find(key); it != file->second.end()) {
      owner = current;
      return &*it;
    }
    const auto parent = file->second.find("@@parent");
    if (parent == file->second.end() || !parent->is_string()) return nullptr;
    current = parent->get<std::string>();
  }
  return nullptr;
}

bool hasForm(const l10n_detail::MessageInfo& info, std::string_view selector) {
  return std::any_of(info.forms.begin(), info.forms.end(),
                     [&](const auto& form) { return form.selector == selector; });
}

}  // namespace

CatalogueFiles loadCatalogueFiles(const std::filesystem::path& folder,
                                  std::vector<std::string>& problems) {
  CatalogueFiles files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    // With exceptions off, a syntax error gives a discarded value. Such a file is reported and
    // stays out of the map, so a child naming it as parent gets a problem too.
    Json data = Json::parse(in, nullptr, /*allow_exceptions=*/false);
    const std::string stem = entry.path().stem().string();
    if (data.is_discarded() || !data.is_object()) {
      problems.push_back(stem + ": not a JSON object");
      continue;
    }
    files.emplace(stem, std::move(data));
  }
  return files;
}

std::vector<std::string> checkCatalogue(const CatalogueFiles& files, const std::string& locale) {
  std::vector<std::string> problems;
  // An empty key marks a problem of the whole file; otherwise the result reads like: de: "hello":
  // missing. The tests compare these strings exactly.
  auto problem = [&](const std::string& key, const std::string& what) {
    problems.push_back(locale + ": " + (key.empty() ? "" : "\"" + key + "\": ") + what);
  };
  const auto englishIt = files.find("en");
  const auto fileIt = files.find(locale);
  if (englishIt == files.end() || fileIt == files.end()) {
    problem("", "file missing");
    return problems;
  }
  const Json& english = englishIt->second;
  const Json& file = fileIt->second;

  if (!file.contains("@@locale") || file["@@locale"] != locale) {
    problem("", "\"@@locale\" must be \"" + locale + "\"");
  }
  if (file.contains("@@parent") &&
      (!file["@@parent"].is_string() || !files.contains(file["@@parent"].get<std::string>()))) {
    problem("", "\"@@parent\" names no catalogue file");
  }
  if (locale != "en" && file.contains("@@aliases")) {
    problem("", "aliases belong to the English file only");
  }

  // Keys the locale has but English does not.
  for (const auto& [key, value] : file.items()) {
    if (key.rfind("@@", 0) == 0) continue;
    // Metadata is judged by the key it describes: "@bye" becomes "bye", so notes on a key English
    // lacks are reported as well.
    const std::string name = isMessageKey(key) ? key : key.substr(1);
    if (!english.contains(name) || !isMessageKey(name)) problem(key, "not a key of English");
    if (isMessageKey(key) && !value.is_string()) problem(key, "text must be a string");
  }

  // The first set holds the forms a plural must provide, the second the forms it may name.
  const auto integerCategories = l10n_detail::integerCategories(locale);
  const auto allCategories = l10n_detail::allCategories(locale);

  // Going through English rather than the locale is what reveals absent keys; it also puts the
  // problems in the order of the English file.
  for (const auto& [key, englishText] : english.items()) {
    if (!isMessageKey(key)) continue;
    std::string owner;
    const Json* text = resolve(files, locale, key, owner);
    if (text == nullptr) {
      problem(key, "missing");
      continue;
    }
    // An inherited text that is not a string is reported only when the locale owning it is
    // checked.
    if (!text->is_string()) continue;  // reported above
    const auto info = l10n_detail::analyseMessage(text->get<std::string>());
    // A message that fails analysis gets this one problem; its arguments and forms are not
    // compared.
    if (!info.ok) {
      problem(key, "bad message: " + info.error);
      continue;
    }

    // Arguments: the English names, each used unless the file says it omits it.
    const Json* englishMeta = metaOf(english, key);
    std::map<std::string, std::string> declared;  // name -> type
    if (englishMeta != nullptr && englishMeta->contains("placeholders")) {
      for (const auto& [name, spec] : (*englishMeta)["placeholders"].items()) {
        declared[name] = spec.value("type", "String");
      }
    }
    // English can excuse an argument for every locale, and the file owning the text can excuse
    // more. The list only permits absence: an omitted argument may still be used.
    std::vector<std::string> omits = stringList(englishMeta ? *englishMeta : Json(), "omits");
    const Json* ownerMeta = metaOf(files.at(owner), key);
    for (const auto& name : stringList(ownerMeta ? *ownerMeta : Json(), "omits")) {
      omits.push_back(name);
    }
    for (const auto& name : info.arguments) {
      if (!declared.contains(name)) problem(key, "unknown argument {" + name + "}");
    }
    // With {name} declared and the text "Hallo {nam}", the loop above reports nam and this one
    // reports name.
    for (const auto& [name, type] : declared) {
      const bool used = std::find(info.arguments.begin(), info.arguments.end(), name) !=
                        info.arguments.end();
      const bool omitted = std::find(omits.begin(), omits.end(), name) != omits.end();
      if (!used && !omitted) problem(key, "argument {" + name + "} not used");
    }
    for (const auto& setting : info.settings) {
      if (!kSettings.contains(setting)) problem(key, "unknown setting {@" + setting + "}");
    }

    // A single pattern in place of an English plural is accepted, so the form checks are skipped.
    if (!info.plural) continue;
    if (declared.contains(info.pluralArgument) && declared[info.pluralArgument] != "int") {
      problem(key, "plural count {" + info.pluralArgument + "} must be an integer");
    }
    for (const auto& form : info.forms) {
      if (form.selector[0] == '=') continue;
      // These three names pass in every locale, even where the language has no such category;
      // "few" in German is reported.
      const bool exactName = form.selector == "zero" || form.selector == "one" ||
                             form.selector == "two";
      const bool known = std::any_of(allCategories.begin(), allCategories.end(), [&](auto c) {
        return l10n_detail::toString(c) == form.selector;
      });
      if (!known && !exactName) problem(key, "form \"" + form.selector + "\" unknown to " + locale);
    }
    // Read from the owning file, so a child that inherits the text inherits the mark. It waives
    // missing forms only; unknown ones were reported above.
    const bool partial = ownerMeta != nullptr && ownerMeta->value("partialForms", false);
    if (partial) continue;
    for (const PluralCategory category : integerCategories) {
      const std::string_view name = l10n_detail::toString(category);
      // An exact form can stand in for its category, as "=1" does for one. Categories beyond these
      // three need a form of their own name.
      const bool covered =
          hasForm(info, name) || (category == PluralCategory::zero && hasForm(info, "=0")) ||
          (category == PluralCategory::one && hasForm(info, "=1")) ||
          (category == PluralCategory::two && hasForm(info, "=2"));
      if (!covered) problem(key, "plural form \"" + std::string(name) + "\" missing");
    }
  }

  if (locale == "en" && english.contains("@@aliases")) {
    for (const auto& [alias, target] : english["@@aliases"].items()) {
      if (english.contains(alias)) problem(alias, "alias shadows a key");
      // The string test must come before get, which throws on another type.
      if (!target.is_string() || !english.contains(target.get<std::string>())) {
        problem(alias, "alias of no key");
      }
    }
  }
  return problems;
}

}  // namespace tess::app::l10n_check

/*
 * Tests the catalogue files on disk, the tables built from them, and the checker itself. The first
 * tests load the real folder and expect no problems, a fixed number of English keys, and built
 * English texts equal to those in the file. The fixture tests instead hold a tiny English template
 * in memory, add a translation as JSON text and compare the exact problem strings. Since the Json
 * type keeps keys in file order, position in the English file can be matched with the numeric id
 * in the built tables.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_check.hpp"
#include "catalogue_data.hpp"
#include "tess/app/l10n/message_syntax.hpp"

namespace tess::app::l10n_check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Loading problems and the findings of each locale go into one list, so a failure prints them
// together.
TEST(CatalogueFiles, EveryLocaleFileIsComplete) {
  std::vector<std::string> problems;
  const CatalogueFiles files = loadCatalogueFiles(TESS_L10N_DIR, problems);
  // Stops here without English, as each locale would otherwise only report a missing file.
  ASSERT_TRUE(files.contains("en"));
  for (const auto& [locale, file] : files) {
    const auto found = checkCatalogue(files, locale);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  EXPECT_THAT(problems, IsEmpty());
}

TEST(CatalogueFiles, EnglishHasTheWholeCatalogue) {
  std::vector<std::string> problems;
  const CatalogueFiles files = loadCatalogueFiles(TESS_L10N_DIR, problems);
  const Json& en = files.at("en");
  // Counts messages alone; metadata and the "@@" entries, aliases among them, start with "@".
  // Adding or removing a key means changing the number below.
  const auto keys = std::count_if(en.items().begin(), en.items().end(),
                                  [](const auto& item) { return item.key()[0] != '@'; });
  EXPECT_EQ(keys, 1846);  // with the podcast search's empty state and a language without a translator
  // Further names the screens use for texts the catalogue already has.
  ASSERT_TRUE(en.contains("@@aliases"));
  EXPECT_EQ(en.at("@@aliases").size(), 39u);
}

// Every English text in the built tables reads as written in en.json, with its
// arguments in the declared order (plural messages checked for a count of 7).
TEST(CatalogueFiles, BuiltEnglishTableMatchesTheFile) {
  std::vector<std::string> problems;
  const CatalogueFiles files = loadCatalogueFiles(TESS_L10N_DIR, problems);
  const Json& en = files.at("en");
  const l10n_detail::CatalogueTable* table = nullptr;
  for (std::size_t i = 0; i < l10n_detail::kCatalogueTableCount; ++i) {
    if (l10n_detail::kCatalogueTables[i].localeName == "en") table = &l10n_detail::kCatalogueTables[i];
  }
  ASSERT_NE(table, nullptr);
  // Advances once per message key and must stay in step with the file order, because it indexes
  // both the key names and the texts.
  std::size_t id = 0;
  for (const auto& [key, value] : en.items()) {
    if (key[0] == '@') continue;
    // Guards the array accesses below when the file has more keys than the built tables.
    ASSERT_LT(id, l10n_detail::kKeyCount);
    EXPECT_EQ(l10n_detail::kKeyNames[id], key);
    std::string expected = value.get<std::string>();
    if (expected.find("{@") != std::string::npos) {
      ++id;  // shows a build setting; checked through its accessor
      continue;
    }
    std::vector<l10n_detail::FormatArg> args;
    std::vector<std::string> samples;
    // Growing past the reserved size would move the strings and leave the earlier args pointing at
    // freed memory, so a message with more than eight placeholders needs a larger number here.
    samples.reserve(8);  // args point into samples
    if (en.contains("@" + key)) {
      const Json placeholders = en["@" + key].value("placeholders", Json::object());
      // Placeholders come in the order they are declared, which is the argument order the built
      // text is formatted with.
      for (const auto& [name, spec] : placeholders.items()) {
        samples.push_back("<" + name + ">");
        // Each argument carries both a marker such as "<name>" and the number 7; the flag, set for
        // type int, tells which one is shown.
        args.push_back({samples.back(), 7, spec.value("type", "") == "int"});
      }
    }
    const auto info = l10n_detail::analyseMessage(expected);
    if (info.plural) {
      // Reduces a plural to its other form, the one English uses for 7. From "{count, plural,
      // one{1 note} other{{count} notes}}" the cut starts after the six characters of "other{" and
      // ends before the last "}}", leaving "{count} notes".
      const auto other = expected.find("other{");
      expected = expected.substr(other + 6, expected.rfind("}}") - other - 6);
    }
    for (std::size_t a = 0; a < args.size(); ++a) {
      // Cuts the angle brackets off the marker to get the name back: "<count>" gives "count".
      const std::string name = samples[a].substr(1, samples[a].size() - 2);
      const std::string shown = args[a].isNumber ? "7" : samples[a];
      // Searching from the start each time replaces repeated uses too. It ends because neither "7"
      // nor "<name>" contains the braced name; the 2 counts the braces. "{count} notes" becomes "7
      // notes".
      for (auto at = expected.find("{" + name + "}"); at != std::string::npos;
           at = expected.find("{" + name + "}")) {
        expected.replace(at, name.size() + 2, shown);
      }
    }
    const std::string_view stored = table->texts[id];
    // A text without arguments is compared exactly as stored, without going through the formatter.
    const std::string got =
        args.empty() ? std::string(stored) : l10n_detail::formatMessage(stored, args, "en");
    EXPECT_EQ(got, expected) << key;
    ++id;
  }
  // Fails if the built tables hold keys beyond those in the file.
  EXPECT_EQ(id, l10n_detail::kKeyCount);
}

// A small English template and translations with one fault each.
class CatalogueCheck : public ::testing::Test {
 protected:
  // Each key stands for one case: plain text, a String argument, a plural over an int, and an
  // argument declared but left out of the wording. The alias is not a message key.
  CatalogueFiles files = {
      {"en", Json::parse(R"({
        "@@locale": "en",
        "hello": "Hello",
        "greet": "Hi {name}",
        "@greet": {"placeholders": {"name": {"type": "String"}}},
        "notes": "{count, plural, one{1 note} other{{count} notes}}",
        "@notes": {"placeholders": {"count": {"type": "int"}}},
        "limit": "Up to 100 words",
        "@limit": {"placeholders": {"max": {"type": "int"}}, "omits": ["max"]},
        "@@aliases": {"hello_again": "hello"}
      })")},
  };

  // The parsed file stays in the fixture after the check, so a later call can name it as parent,
  // and a second call for the same locale replaces it. Malformed JSON throws here.
  std::vector<std::string> check(const std::string& locale, const char* text) {
    files[locale] = Json::parse(text);
    return checkCatalogue(files, locale);
  }
};

TEST_F(CatalogueCheck, TemplateItselfPasses) { EXPECT_THAT(checkCatalogue(files, "en"), IsEmpty()); }

TEST_F(CatalogueCheck, CompleteTranslationPasses) {
  EXPECT_THAT(check("ru", R"({"@@locale": "ru", "hello": "a", "greet": "b {name}",
      "notes": "{count, plural, one{{count} a} few{{count} b} many{{count} c} other{{count} d}}",
      "limit": "e"})"),
              IsEmpty());
  // Japanese needs only "other"; a single pattern in place of a plural is allowed.
  EXPECT_THAT(check("ja", R"({"@@locale": "ja", "hello": "a", "greet": "{name} b",
      "notes": "{count} c", "limit": "e"})"),
              IsEmpty());
}

// The misspelt {nam} yields two findings, one for the unknown name and one for the argument it
// leaves unused.
TEST_F(CatalogueCheck, MissingExtraAndArgumentFaults) {
  EXPECT_THAT(check("de", R"({"@@locale": "de", "greet": "Hallo {nam}", "bye": "x",
      "notes": "{count, plural, one{1 Notiz} other{{count} Notizen}}", "limit": "y"})"),
              UnorderedElementsAre("de: \"bye\": not a key of English", "de: \"hello\": missing",
                                   "de: \"greet\": unknown argument {nam}",
                                   "de: \"greet\": argument {name} not used"));
}

TEST_F(CatalogueCheck, PluralFormsTheLocaleNeeds) {
  EXPECT_THAT(check("ru", R"({"@@locale": "ru", "hello": "a", "greet": "{name}", "limit": "e",
      "notes": "{count, plural, one{{count} a} many{{count} c} other{{count} d}}"})"),
              ElementsAre("ru: \"notes\": plural form \"few\" missing"));
  // German is satisfied by one and other, so the extra few is the only finding.
  EXPECT_THAT(check("de", R"({"@@locale": "de", "hello": "a", "greet": "{name}", "limit": "e",
      "notes": "{count, plural, one{1 a} few{{count} b} other{{count} c}}"})"),
              ElementsAre("de: \"notes\": form \"few\" unknown to de"));
  // A form the translation leaves out on purpose is marked ("partialForms"): no finding.
  EXPECT_THAT(check("pl", R"({"@@locale": "pl", "hello": "a", "greet": "{name}", "limit": "e",
      "notes": "{count, plural, one{1 a} other{{count} c}}", "@notes": {"partialForms": true}})"),
              IsEmpty());
  // The plural lacks its closing braces. Only the analysis error is expected, as argument and form
  // checks are skipped after it.
  EXPECT_THAT(check("fr", R"({"@@locale": "fr", "hello": "a", "greet": "{name}", "limit": "e",
      "notes": "{count, plural, one{1 a} other{{count} c"})"),
              ElementsAre("fr: \"notes\": bad message: malformed plural"));
}

TEST_F(CatalogueCheck, ChildCatalogueInheritsFromItsParent) {
  // Called for its side effect: it stores pt as the parent for the checks below.
  check("pt", R"({"@@locale": "pt", "hello": "Ol\u00e1", "greet": "Oi {name}",
      "notes": "{count, plural, one{{count} nota} other{{count} notas}}", "limit": "x"})");
  EXPECT_THAT(check("pt_BR", R"({"@@locale": "pt_BR", "@@parent": "pt", "greet": "E a\u00ed {name}"})"),
              IsEmpty());
  // This replaces the earlier pt_BR. The unknown parent gives one problem for the file, and with
  // nothing to inherit all four keys are missing, in English order.
  EXPECT_THAT(check("pt_BR", R"({"@@locale": "pt_BR", "@@parent": "xx"})"),
              ElementsAre("pt_BR: \"@@parent\" names no catalogue file", "pt_BR: \"hello\": missing",
                          "pt_BR: \"greet\": missing", "pt_BR: \"notes\": missing",
                          "pt_BR: \"limit\": missing"));
}

TEST_F(CatalogueCheck, AliasesAndOmittedArguments) {
  // An alias name is not a key a translation may define. Using {max} raises nothing, since English
  // declares it and merely allows its omission.
  EXPECT_THAT(check("it", R"({"@@locale": "it", "hello": "a", "greet": "{name}", "limit": "{max}",
      "notes": "{count, plural, one{1 a} other{{count} c}}", "hello_again": "b"})"),
              ElementsAre("it: \"hello_again\": not a key of English"));
  // Changes this test's own copy only; each test gets a new fixture.
  files["en"]["@@aliases"]["broken"] = "nothing";
  EXPECT_THAT(checkCatalogue(files, "en"), ElementsAre("en: \"broken\": alias of no key"));
}

}  // namespace
}  // namespace tess::app::l10n_check

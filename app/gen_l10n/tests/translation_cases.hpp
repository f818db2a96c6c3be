#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/l10n/locale_tag.hpp"

// A table of (what an accessor gave, what the catalogue must say) pairs, shared by the
// per-locale translation tests.
namespace tess::app::translation_test {

struct Case {
  std::string got;
  std::string want;
};

inline void expectAll(const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

// The text a count form shows, with "#" standing for the count.
inline std::string withCount(std::string form, std::int64_t n) {
  const auto at = form.find('#');
  if (at != std::string::npos) form.replace(at, 1, std::to_string(n));
  return form;
}

// Every locale of the list gets a catalogue of class Catalogue named `name`, and it is that
// language's catalogue, not the English fallback (`cancel` is its text of general_cancel).
template <class Catalogue>
void expectLookup(std::initializer_list<LocaleTag> tags, std::string_view name, std::string_view cancel) {
  for (const auto& tag : tags) {
    const auto cat = lookupAppLocalizations(tag);
    ASSERT_NE(dynamic_cast<Catalogue*>(cat.get()), nullptr) << tag.toString();
    EXPECT_EQ(cat->localeName(), name) << tag.toString();
    EXPECT_EQ(cat->general_cancel(), cancel) << tag.toString();
  }
}

// The messages that state their own limit or the configured support address: the argument
// passed changes nothing.
inline void expectFixedTexts(const AppLocalizations& l, const std::string& limitReached, const std::string& tooLong,
                             const std::string& unavailablePrefix) {
  EXPECT_EQ(l.customVocabulary_errorLimitReached(7), limitReached);
  EXPECT_EQ(l.customVocabulary_errorLimitReached(1000), limitReached);
  EXPECT_EQ(l.customVocabulary_errorTooLong(3), tooLong);
  const std::string unavailable = l.support_emailClientUnavailable("someone@else.example");
  EXPECT_EQ(unavailable.find("someone@else.example"), std::string::npos) << unavailable;
  EXPECT_EQ(unavailable.rfind(unavailablePrefix, 0), 0u) << unavailable;
  EXPECT_EQ(unavailable, l.support_emailClientUnavailable(""));
}

}  // namespace tess::app::translation_test

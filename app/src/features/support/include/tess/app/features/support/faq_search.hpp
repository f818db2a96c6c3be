#pragma once
// The help centre's on-device search: a forgiving word match with a score per article.

#include <string>
#include <string_view>
#include <vector>

#include "tess/app/features/support/faq_models.hpp"

namespace tess::app {

enum class FuzzyQuality { exact, fuzzy, none };

// The lower-cased words of a text, split at everything that is neither a letter nor a digit.
std::vector<std::u16string> tokenizeWords(std::string_view text);
// The optimal string alignment distance when it is at most `bound`; something larger otherwise.
int boundedOsaDistance(std::u16string_view a, std::u16string_view b, int bound);
FuzzyQuality matchTokenAgainstWords(std::u16string_view token, const std::vector<std::u16string>& words);
// `query` trimmed and lower-cased; `tokens` its whitespace-separated words of 2+ units.
int scoreFaqItem(const FaqItem& item, std::u16string_view query, const std::vector<std::u16string>& tokens);
// The articles that match `query`, best first, in sections ordered by their best article.
FaqData filterFaqDataByQuery(const FaqData& data, std::string_view query);

}  // namespace tess::app

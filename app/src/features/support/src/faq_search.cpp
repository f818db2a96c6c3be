/*
 * Ranks FAQ articles against a typed query without a network call. filterFaqDataByQuery
 * lower-cases and trims the query, splits it into tokens, scores each article with scoreFaqItem,
 * drops weak matches and sorts what remains. Scoring splits the article's question and keywords
 * into words and asks matchTokenAgainstWords for an exact or near match, which uses
 * boundedOsaDistance for typos. Lengths and distances count UTF-16 units throughout.
 */
#include "tess/app/features/support/faq_search.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tess::app {

namespace {

std::u16string lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the device language; Turkish rules would turn
  // "I" into a dotless letter and miss English words.
  s.toLower(icu::Locale::getRoot());
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

bool isSpace(char16_t c) { return u_isUWhiteSpace(c); }

std::u16string trim(std::u16string s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Splits at whitespace only, so "wi-fi" stays one token here while tokenizeWords makes it "wi" and
// "fi". Single-unit words are dropped, as they would match nearly everything.
std::vector<std::u16string> queryTokens(const std::u16string& query) {
  std::vector<std::u16string> tokens;
  std::u16string cur;
  for (char16_t c : query) {
    if (isSpace(c)) {
      if (cur.size() >= 2) tokens.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (cur.size() >= 2) tokens.push_back(cur);
  return tokens;
}

bool contains(const std::u16string& haystack, std::u16string_view needle) {
  return std::u16string_view(haystack).find(needle) != std::u16string_view::npos;
}

}  // namespace

std::vector<std::u16string> tokenizeWords(std::string_view text) {
  const std::u16string s = lower(text);
  std::vector<std::u16string> words;
  std::u16string cur;
  for (std::size_t i = 0; i < s.size();) {
    UChar32 cp = s[i];
    std::size_t n = 1;
    // A surrogate pair is joined to classify the real character, and both units are then appended
    // or skipped together. An unpaired surrogate is classified alone and ends a word.
    if (U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
      cp = U16_GET_SUPPLEMENTARY(s[i], s[i + 1]);
      n = 2;
    }
    const auto mask = U_GET_GC_MASK(cp);
    if (mask & (U_GC_L_MASK | U_GC_N_MASK)) {
      cur.append(s, i, n);
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      cur.clear();
    }
    i += n;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

int boundedOsaDistance(std::u16string_view a, std::u16string_view b, int bound) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  // Each missing unit costs at least one edit, so the length difference alone can rule a pair out.
  if (std::abs(n - m) > bound) return bound + 1;
  if (a == b) return 0;
  std::vector<int> before(m + 1, 0), prev(m + 1), cur(m + 1);
  for (int j = 0; j <= m; ++j) prev[j] = j;
  for (int i = 1; i <= n; ++i) {
    cur[0] = i;
    int rowMin = i;
    for (int j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // Swapped neighbours cost one edit: "teh" to "the" is 1, not 2. This needs the row before
      // the previous one.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, before[j - 2] + 1);
      cur[j] = v;
      rowMin = std::min(rowMin, v);
    }
    // Later rows cannot fall back under the bound. A swap reaches two rows back, but it also adds
    // one, so the exit holds for it too.
    if (rowMin > bound) return bound + 1;
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

FuzzyQuality matchTokenAgainstWords(std::u16string_view token, const std::vector<std::u16string>& words) {
  for (const auto& w : words)
    if (contains(w, token)) return FuzzyQuality::exact;
  // Short tokens must match exactly; 4 or 5 units allow one edit, 6 or more allow two.
  const int allowed = token.size() < 4 ? 0 : token.size() < 6 ? 1 : 2;
  if (allowed == 0) return FuzzyQuality::none;
  for (const auto& w : words) {
    if (boundedOsaDistance(token, w, allowed) <= allowed) return FuzzyQuality::fuzzy;
    // Comparing with the start of a longer word forgives typos in unfinished words: "recrod" is
    // three units shorter than "recording", but one swap away from "record".
    if (w.size() > token.size() &&
        boundedOsaDistance(token, std::u16string_view(w).substr(0, token.size()), allowed) <= allowed)
      return FuzzyQuality::fuzzy;
  }
  return FuzzyQuality::none;
}

int scoreFaqItem(const FaqItem& item, std::u16string_view query, const std::vector<std::u16string>& tokens) {
  const std::u16string question = lower(item.question);
  const std::u16string answer = lower(item.answer);
  int score = contains(question, query) ? 10 : 0;
  const auto questionWords = tokenizeWords(item.question);
  std::vector<std::u16string> keywordWords;
  for (const auto& k : item.keywords)
    for (auto& w : tokenizeWords(k)) keywordWords.push_back(std::move(w));
  for (const auto& t : tokens) {
    switch (matchTokenAgainstWords(t, questionWords)) {
      case FuzzyQuality::exact: score += 5; break;
      case FuzzyQuality::fuzzy: score += 3; break;
      case FuzzyQuality::none: break;
    }
    switch (matchTokenAgainstWords(t, keywordWords)) {
      case FuzzyQuality::exact: score += 4; break;
      case FuzzyQuality::fuzzy: score += 2; break;
      case FuzzyQuality::none: break;
    }
    if (contains(answer, t)) score += 1;
  }
  return score;
}

FaqData filterFaqDataByQuery(const FaqData& data, std::string_view query) {
  const std::u16string whole = trim(lower(query));
  // A blank query means no search and returns everything, whereas one made of single characters,
  // such as "a b", returns nothing.
  if (whole.empty()) return data;
  const auto tokens = queryTokens(whole);
  if (tokens.empty()) return {};

  struct Scored {
    const FaqCategory* category;
    std::vector<std::pair<int, const FaqItem*>> items;
    int best = 0;
  };
  std::vector<Scored> scored;
  int best = 0;
  for (const auto& c : data.categories) {
    Scored s{&c, {}, 0};
    for (const auto& i : c.items) {
      const int score = scoreFaqItem(i, whole, tokens);
      if (score > 0) {
        s.items.emplace_back(score, &i);
        best = std::max(best, score);
      }
    }
    if (!s.items.empty()) scored.push_back(std::move(s));
  }
  // Integer division: a best score of 20 gives 8, so an article with 7 goes and one with 8 stays.
  // The threshold never exceeds the best score, so the top article survives.
  const int threshold = 2 * best / 5;
  std::vector<Scored> kept;
  for (auto& s : scored) {
    std::erase_if(s.items, [&](const auto& p) { return p.first < threshold; });
    // A stable sort keeps articles with equal scores in file order.
    std::stable_sort(s.items.begin(), s.items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (s.items.empty()) continue;
    s.best = s.items.front().first;
    kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.best > b.best; });
  FaqData out;
  for (const auto& s : kept) {
    FaqCategory c{s.category->id, s.category->title, s.category->icon, {}};
    for (const auto& [score, item] : s.items) c.items.push_back(*item);
    out.categories.push_back(std::move(c));
  }
  return out;
}

}  // namespace tess::app

#include "glued_words.hpp"

#include <tess/backend/speech/speech_recognizer.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tess::backend::recognition {

namespace {

bool lowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

std::string lower(std::string w) {
  for (char& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
  return w;
}

// The words of a text: runs of ASCII letters, with where each starts. A run next to an apostrophe,
// a digit or a letter outside ASCII is part of a longer word and is left out.
struct Run {
  std::size_t at = 0;
  std::string word;
  bool whole = true;
};

std::vector<Run> runsOf(const std::string& text) {
  std::vector<Run> out;
  for (std::size_t i = 0; i < text.size();) {
    if (!letter(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && letter(text[j])) ++j;
    auto joins = [&](std::size_t k) {
      const unsigned char u = static_cast<unsigned char>(text[k]);
      return text[k] == '\'' || std::isdigit(u) || u >= 0x80;
    };
    out.push_back({i, text.substr(i, j - i), !((i > 0 && joins(i - 1)) || (j < text.size() && joins(j)))});
    i = j;
  }
  return out;
}

}  // namespace

std::unordered_set<std::string> readDictionaryWords(const std::filesystem::path& file) {
  std::unordered_set<std::string> words;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::string w = line.substr(0, line.find_first_of(" \t"));
    if (const auto paren = w.find('('); paren != std::string::npos && paren > 0) w.erase(paren);
    if (!w.empty()) words.insert(lower(std::move(w)));
  }
  return words;
}

const std::unordered_set<std::string>& englishWords() {
  static const std::unordered_set<std::string> words = readDictionaryWords(speech::SpeechModel::englishDefault().dictionary);
  return words;
}

std::vector<std::string> apartWhereSaidApart(std::vector<std::string> texts, const std::unordered_set<std::string>& known,
                                             const std::vector<std::string>& vocabulary) {
  if (known.empty()) return texts;
  std::unordered_set<std::string> said, own;
  for (const auto& t : texts)
    for (const auto& r : runsOf(t)) said.insert(lower(r.word));
  for (const auto& term : vocabulary)
    for (const auto& r : runsOf(term)) own.insert(lower(r.word));
  constexpr std::size_t kShortest = 6, kPart = 3, kSaidPart = 4;
  for (auto& t : texts) {
    const auto runs = runsOf(t);
    // From the last word back, so that the places of the words before stay right.
    for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
      const std::string& w = r->word;
      if (!r->whole || w.size() < kShortest || known.count(w) || own.count(w)) continue;
      if (!std::all_of(w.begin(), w.end(), lowerLetter)) continue;
      // The cut whose said part is longest: "newscanners" is "new" and "scanners" (said), not
      // "news" and "canners".
      std::size_t best = 0, bestSaid = 0;
      for (std::size_t k = kPart; k + kPart <= w.size(); ++k) {
        const std::string a = w.substr(0, k), b = w.substr(k);
        if (!known.count(a) || !known.count(b)) continue;
        const std::size_t evidence = std::max(a.size() >= kSaidPart && said.count(a) ? a.size() : 0,
                                              b.size() >= kSaidPart && said.count(b) ? b.size() : 0);
        if (evidence > bestSaid) {
          best = k;
          bestSaid = evidence;
        }
      }
      if (best) t.insert(r->at + best, " ");
    }
  }
  return texts;
}

}  // namespace tess::backend::recognition

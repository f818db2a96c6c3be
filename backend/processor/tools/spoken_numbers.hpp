#pragma once
// Numbers as a speaker says them, for scoring a transcript against its script: a recogniser that
// writes "12,000 dollars", "$5", "10%" or "April 10th" heard the words the script spells out
// ("twelve thousand dollars", "April tenth"). Shared by the processor's quality benchmark and the
// developer tools that score stretches the same way.
#include <cctype>
#include <map>
#include <string>
#include <utility>

namespace tess::backend::scoring {

// A whole number in words ("twelve thousand", "two hundred five").
inline std::string numberWords(unsigned long long n) {
  static const char* ones[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                               "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static const char* tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  if (n < 20) return ones[n];
  if (n < 100) return std::string(tens[n / 10]) + (n % 10 ? std::string(" ") + ones[n % 10] : "");
  if (n < 1000) return std::string(ones[n / 100]) + " hundred" + (n % 100 ? " " + numberWords(n % 100) : "");
  for (auto [size, name] : {std::pair{1'000'000'000ull, "billion"}, std::pair{1'000'000ull, "million"}, std::pair{1000ull, "thousand"}})
    if (n >= size) return numberWords(n / size) + " " + name + (n % size ? " " + numberWords(n % size) : "");
  return {};
}

// The ordinal of the last word of a number in words ("twenty one" gives "twenty first").
inline std::string ordinalWords(const std::string& words) {
  static const std::map<std::string, std::string> irregular{{"one", "first"}, {"two", "second"}, {"three", "third"},
                                                            {"five", "fifth"}, {"eight", "eighth"}, {"nine", "ninth"},
                                                            {"twelve", "twelfth"}};
  const auto at = words.rfind(' ');
  const std::string head = at == std::string::npos ? "" : words.substr(0, at + 1), last = words.substr(at == std::string::npos ? 0 : at + 1);
  if (auto it = irregular.find(last); it != irregular.end()) return head + it->second;
  if (last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ieth";
  return head + last + "th";
}

// Numbers as a speaker says them: a recogniser that writes "12,000 dollars", "$5", "10%" or
// "April 10th" heard the words the script spells out ("twelve thousand dollars", "April tenth").
inline std::string spokenNumbers(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool currency = (c == '$' || text.compare(i, 2, "\xc2\xa3") == 0 || text.compare(i, 3, "\xe2\x82\xac") == 0);
    const std::size_t digitsAt = c == '$' ? i + 1 : text.compare(i, 2, "\xc2\xa3") == 0 ? i + 2 : currency ? i + 3 : i;
    if (digitsAt >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digitsAt])) ||
        (digitsAt == i && i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = digitsAt;
    std::string digits;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) ||
                               (text[j] == ',' && j + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[j + 1])))))
      if (text[j++] != ',') digits += text[j - 1];
    std::string said = digits.size() <= 12 ? numberWords(std::stoull(digits)) : digits;
    if (j + 1 < text.size() && text[j] == '.' && std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
      said += " point";
      for (++j; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])); ++j) said += " " + numberWords(std::size_t(text[j] - '0'));
    }
    const std::string rest = text.substr(j, 2);
    if (rest == "st" || rest == "nd" || rest == "rd" || rest == "th") said = ordinalWords(said), j += 2;
    if (j < text.size() && text[j] == '%') said += " percent", ++j;
    if (c == '$') said += " dollars";
    else if (currency) said += text.compare(i, 2, "\xc2\xa3") == 0 ? " pounds" : " euros";
    out += said;
    i = j;
  }
  return out;
}

}  // namespace tess::backend::scoring

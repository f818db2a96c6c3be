/*
 * Formats a double with fixed decimals by rounding its written-out digits by hand, so that ties
 * don't depend on printf's rounding.
 */
#include "number_text.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace tess::app::number_text {

std::string toStringAsFixed(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  const bool negative = std::signbit(value) && value != 0.0;
  char buf[512];
  // The largest double has 309 integer digits, so with 60 decimals it still fits the buffer. The
  // digit after the last kept one is read below, so digits must be from 0 to 59.
  std::snprintf(buf, sizeof buf, "%.60f", std::fabs(value));
  std::string s(buf);
  const auto dot = s.find('.');
  std::string intPart = s.substr(0, dot);
  std::string frac = s.substr(dot + 1);
  std::string kept = frac.substr(0, static_cast<std::size_t>(digits));
  const bool roundUp = frac[static_cast<std::size_t>(digits)] >= '5';
  std::string all = intPart + kept;
  if (roundUp) {
    int i = static_cast<int>(all.size()) - 1;
    while (i >= 0) {
      if (all[static_cast<std::size_t>(i)] == '9') {
        all[static_cast<std::size_t>(i)] = '0';
        --i;
      } else {
        ++all[static_cast<std::size_t>(i)];
        break;
      }
    }
    // The carry ran off the front: 9.96 with one decimal goes from "99" to "00" to "100", read as
    // "10.0".
    if (i < 0) all = std::string(1, '1') + all;
  }
  const std::size_t intLen = all.size() - static_cast<std::size_t>(digits);
  std::string out = all.substr(0, intLen);
  if (digits > 0) {
    out += '.';
    out.append(all, intLen, std::string::npos);
  }
  // A value rounded to zero loses its sign: -0.04 gives "0.0".
  bool allZero = true;
  for (char c : out)
    if (c != '0' && c != '.') allZero = false;
  if (negative && !allZero) out = std::string(1, '-') + out;
  return out;
}

}  // namespace tess::app::number_text

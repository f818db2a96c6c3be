/*
 * Converts between UTF-8 and code points. decode and truncateCodePoints share a lenient scanner
 * and take a byte it rejects as one code point, so they count alike and get through malformed
 * input. wellFormedSequenceAt is the strict counterpart that reports such input to its caller.
 */
#include "tess/app/core/utils/unicode_text.hpp"

namespace tess::app::unicode_text {

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {
// Length of the UTF-8 sequence at i, or 0 when it is not a valid one.
std::size_t sequenceAt(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // A continuation byte must look like 10xxxxxx and adds six bits. On failure cp is left half
    // built, so callers must test the length before using it.
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}
}  // namespace

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  // There are never more code points than bytes, so the vector does not grow again.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = sequenceAt(text, i, cp);
    if (len == 0) {
      // Stepping one byte over bad input keeps the loop moving; a lone 0xFF comes out as U+00FF.
      cp = static_cast<unsigned char>(text[i]);
      len = 1;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::size_t wellFormedSequenceAt(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  // 0xC0 and 0xC1 could only start overlong forms, so they are refused here.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80 for zero, and values beyond Unicode.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

// Picks the shortest form: U+20AC becomes E2 82 AC.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string truncateCodePoints(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Tested before scanning, so the cut falls on a boundary and n = 0 gives an empty string.
    if (count == n) return std::string(text.substr(0, i));
    char32_t cp = 0;
    std::size_t len = sequenceAt(text, i, cp);
    i += len == 0 ? 1 : len;
    ++count;
  }
  return std::string(text);
}

std::size_t codePointCount(std::string_view text) { return decode(text).size(); }

}  // namespace tess::app::unicode_text

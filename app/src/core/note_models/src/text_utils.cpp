/*
 * Steps through UTF-8 text one code point at a time to trim it, measure and cut it in UTF-16
 * units, and count its words. Each public function relies on decode moving forward by at least one
 * byte, so the loops end on malformed input too. trim and utf16Prefix return views into the
 * caller's text, which must outlive them.
 */
#include "text_utils.hpp"

#include <cstdint>

namespace tess::app::notes_text {

namespace {

// Decodes one code point at pos; malformed bytes count as one replacement character each.
char32_t decode(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // Number of continuation bytes after the lead byte: 0xE4 gives 2, 0xF0 gives 3. A stray
  // continuation byte or 0xF8 and above gives -1.
  int extra = b0 >= 0xF8 ? -1 : b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
  if (extra < 0 || pos + static_cast<std::size_t>(extra) >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3 further
  // bytes.
  char32_t cp = b0 & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      // Skips just the lead byte, so the byte that broke the sequence is decoded afresh.
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

bool isWordSeparator(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x2028 || c == 0x2029 ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF1F);
}

bool isCjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2EBEF);
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  std::size_t pos = 0;
  bool seenNonSpace = false;
  while (pos < text.size()) {
    std::size_t before = pos;
    char32_t c = decode(text, pos);
    if (!isWhiteSpace(c)) {
      if (!seenNonSpace) start = before;
      seenNonSpace = true;
      // Moves past each non-space character, so it ends up just after the last one.
      end = pos;
    }
  }
  if (!seenNonSpace) return {};
  return text.substr(start, end - start);
}

std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) n += decode(text, pos) > 0xFFFF ? 2 : 1;
  return n;
}

std::string_view utf16Prefix(std::string_view text, std::size_t n) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t before = pos;
    std::size_t width = decode(text, pos) > 0xFFFF ? 2 : 1;
    // For one letter and an emoji with n = 2, the emoji would bring the count to 3, so the letter
    // alone is returned.
    if (units + width > n) return text.substr(0, before);
    units += width;
  }
  return text;
}

std::size_t countWords(std::string_view text) {
  std::string_view t = trim(text);
  std::size_t words = 0;
  bool inRun = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    char32_t c = decode(t, pos);
    if (isWordSeparator(c)) {
      inRun = false;
    } else if (isCjk(c)) {
      ++words;
      // Ends the run, so "a世b" counts as three words.
      inRun = false;
    } else if (!inRun) {
      ++words;
      inRun = true;
    }
  }
  return words;
}

}  // namespace tess::app::notes_text

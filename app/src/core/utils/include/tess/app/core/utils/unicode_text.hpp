#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Small UTF-8 helpers shared by the utilities.
namespace tess::app::unicode_text {

std::string toLowerAscii(std::string_view text);
// Decodes UTF-8; an invalid byte reads as one code point of its own value.
std::vector<char32_t> decode(std::string_view text);
void append(std::string& out, char32_t cp);
// Length of the well-formed UTF-8 sequence at i, its code point in cp; 0 for an ill-formed one
// (a stray or missing continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
std::size_t wellFormedSequenceAt(std::string_view text, std::size_t i, char32_t& cp);
// The first n code points.
std::string truncateCodePoints(std::string_view text, std::size_t n);
std::size_t codePointCount(std::string_view text);

}  // namespace tess::app::unicode_text

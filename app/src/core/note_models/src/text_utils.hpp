#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tess::app::notes_text {

// Unicode white space removed at both ends (the set a text field's trim uses).
std::string_view trim(std::string_view text);
// Length in UTF-16 code units.
std::size_t utf16Length(std::string_view text);
// The first n UTF-16 code units, never splitting a character (a pair that would be split is left out).
std::string_view utf16Prefix(std::string_view text, std::size_t n);
// Words in the trimmed text: each CJK character is a word by itself, every other maximal run of
// non-separators is one word.
std::size_t countWords(std::string_view text);

}  // namespace tess::app::notes_text

#pragma once
// JSON from outside (requests, page messages, files others may edit) is parsed through here, so
// that no nesting deep enough to exhaust the stack of a recursive copy, comparison or dump ever
// becomes a value.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace tess {

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kMaxJsonInputDepth = 64;

// True when no array or object in `text` is nested deeper than `maxDepth` (strings are skipped;
// the text need not be valid JSON).
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonInputDepth);

// The parsed value, or a discarded value when `text` is malformed or nested too deeply.
nlohmann::json parseJsonInput(std::string_view text, std::size_t maxDepth = kMaxJsonInputDepth);

}  // namespace tess

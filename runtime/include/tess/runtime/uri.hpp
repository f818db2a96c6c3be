#pragma once

#include <string>
#include <string_view>

namespace tess {

// Percent-encodes every byte except the unreserved characters of RFC 3986
// (ALPHA, DIGIT, "-", ".", "_", "~"), as a URI path segment or query component needs.
std::string percentEncode(std::string_view text);

}  // namespace tess

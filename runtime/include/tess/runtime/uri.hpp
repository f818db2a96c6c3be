#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

// Percent-encodes every byte except the unreserved characters of RFC 3986
// (ALPHA, DIGIT, "-", ".", "_", "~"), as a URI path segment or query component needs.
std::string percentEncode(std::string_view text);

// Decodes "%XX" escapes; a malformed escape stays as written. With plusIsSpace (query
// components), "+" reads as a space.
std::string percentDecode(std::string_view text, bool plusIsSpace);

// The parts of a plain "http://host[:port][/target]" address (the local services are reached
// without TLS). The target defaults to "/", the port to 80.
struct HttpUrl {
    std::string host;
    std::uint16_t port = 80;
    std::string target = "/";
};
// Nothing for another scheme, an empty host or a port outside 1..65535.
std::optional<HttpUrl> parseHttpUrl(std::string_view url);

// True for "127.0.0.1", "localhost" or "[::1]", each with an optional ":port" (a Host header's
// form): what a request to a loopback-only server may name, so that a page of another site whose
// name was made to point here (DNS rebinding) is refused.
bool isLoopbackAuthority(std::string_view authority);

}  // namespace tess

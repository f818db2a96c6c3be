#include "tess/runtime/uri.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tess {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/c?d=e&f#g", "a%20b%2Fc%3Fd%3De%26f%23g"},
        {"..", ".."},
        {"100%", "100%25"},
        {"é", "%C3%A9"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentEncode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tess

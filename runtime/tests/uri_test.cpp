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

namespace tess {
namespace {

TEST(HttpUrlTest, PlainHttpAddressesSplitIntoHostPortAndTarget) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* target;
    } cases[] = {
        {"http://127.0.0.1:7761/functions/x?y=1", true, "127.0.0.1", 7761, "/functions/x?y=1"},
        {"http://localhost", true, "localhost", 80, "/"},
        {"http://example.com/", true, "example.com", 80, "/"},
        {"https://example.com/", false, "", 0, ""},
        {"http://:80/", false, "", 0, ""},
        {"http://host:0/", false, "", 0, ""},
        {"http://host:65536/", false, "", 0, ""},
        {"http://host:8a/", false, "", 0, ""},
        {"http://host:/", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        auto parsed = parseHttpUrl(c.url);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parsed->host, c.host) << c.url;
        EXPECT_EQ(parsed->port, c.port) << c.url;
        EXPECT_EQ(parsed->target, c.target) << c.url;
    }
}

}  // namespace
}  // namespace tess

namespace tess {
namespace {

TEST(PercentDecodeTest, EscapesDecodeAndMalformedOnesStay) {
    EXPECT_EQ(percentDecode("a%20b%2Fc", false), "a b/c");
    EXPECT_EQ(percentDecode("a+b", false), "a+b");
    EXPECT_EQ(percentDecode("a+b", true), "a b");
    EXPECT_EQ(percentDecode("100%", true), "100%");
    EXPECT_EQ(percentDecode("%zz%4", true), "%zz%4");
    EXPECT_EQ(percentDecode(percentEncode("é & ü?"), false), "é & ü?");
}

}  // namespace
}  // namespace tess

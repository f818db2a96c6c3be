/*
 * Exercises the value semantics, JSON and text forms, and parameter readers of LoggingEvent, then
 * the text produced by formatEventTimestamp. The event tests build their own objects and share
 * nothing. The timestamp tests depend on the process-wide TZ setting, which a global test
 * environment sets to UTC before the first test runs and which the zone test must put back.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/logging/logging_event.hpp"

namespace tess::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

class UtcZone : public ::testing::Environment {
public:
    void SetUp() override {
        // The expected timestamps are written in UTC, so the host's own zone must not leak in;
        // tzset makes the C library pick up the new TZ value.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
// Registration happens during static initialization, before RUN_ALL_TESTS, and googletest takes
// ownership of the pointer, so it must not be deleted here.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcZone);

system_clock::time_point at(std::int64_t epochMicros) { return system_clock::time_point(microseconds(epochMicros)); }

TEST(LoggingEvent, EqualityAndHashIgnoreKeyOrderButNotValues) {
    LoggingEvent a("e", Json{{"x", 1}, {"y", Json{{"p", true}, {"q", "t"}}}});
    LoggingEvent b("e", Json{{"y", Json{{"q", "t"}, {"p", true}}}, {"x", 1}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(LoggingEvent("e", Json{{"n", 1}}), LoggingEvent("e", Json{{"n", 1.0}}));  // numbers compare by value
    // Equal events need equal hashes, so the hash cannot depend on whether 1 is stored as integer
    // or float.
    EXPECT_EQ(LoggingEvent("e", Json{{"n", 1}}).hash(), LoggingEvent("e", Json{{"n", 1.0}}).hash());

    EXPECT_NE(a, LoggingEvent("other", *a.parameters()));
    EXPECT_NE(a, LoggingEvent("e", Json{{"x", 2}, {"y", Json{{"p", true}, {"q", "t"}}}}));
    EXPECT_NE(a, LoggingEvent("e", Json{{"x", 1}}));
    EXPECT_NE(LoggingEvent("e", Json{{"l", {1, 2}}}), LoggingEvent("e", Json{{"l", {2, 1}}}));  // lists keep order
    // Absent parameters and an empty object are distinct states.
    EXPECT_NE(LoggingEvent("e"), LoggingEvent("e", Json::object()));
    EXPECT_NE(LoggingEvent("e", Json{{"b", true}}), LoggingEvent("e", Json{{"b", "true"}}));

    std::unordered_set<LoggingEvent> set{a, b};
    EXPECT_EQ(set.size(), 1u);
}

TEST(LoggingEvent, JsonFormHasParametersOnlyWhenPresent) {
    EXPECT_EQ(LoggingEvent("bare").toJson().dump(), R"({"name":"bare"})");
    EXPECT_FALSE(LoggingEvent("bare").hasParameters());
    EXPECT_TRUE(LoggingEvent("bare").parametersOrEmpty().empty());
    Json params = Json::object();
    // Inserting z before a shows that output follows insertion order; sorted keys would put a
    // first.
    params["z"] = 1;
    params["a"] = "x";
    EXPECT_EQ(LoggingEvent("e", params).toJson().dump(), R"({"name":"e","parameters":{"z":1,"a":"x"}})");
    EXPECT_THROW(LoggingEvent("e", Json::array()), std::invalid_argument);
}

TEST(LoggingEvent, TextForm) {
    Json params = Json::object();
    params["id"] = "n1";
    params["count"] = 3;
    params["ratio"] = 1.0;
    params["secs"] = 1.234;
    params["ok"] = false;
    params["data"] = Json{{"k", "v"}};
    params["list"] = {1, "a"};
    EXPECT_EQ(LoggingEvent("e", params).toString(),
              "LoggingEvent(name: e, parameters: {id: n1, count: 3, ratio: 1.0, secs: 1.234, ok: false, data: {k: v}, list: [1, a]})");
    EXPECT_EQ(LoggingEvent("e").toString(), "LoggingEvent(name: e, parameters: null)");
}

TEST(LoggingEvent, CopiesReplaceNameOrParameters) {
    LoggingEvent e("a", Json{{"k", 1}});
    EXPECT_EQ(e.copyWithName("b"), LoggingEvent("b", Json{{"k", 1}}));
    EXPECT_EQ(e.copyWithParameters(Json{{"k", 2}}), LoggingEvent("a", Json{{"k", 2}}));
    // Passing null removes the parameters rather than keeping the old ones.
    EXPECT_FALSE(e.copyWithParameters(nullptr).hasParameters());
    EXPECT_EQ(e, LoggingEvent("a", Json{{"k", 1}}));  // the original is unchanged
}

TEST(LoggingEvent, StandardParameterReaders) {
    LoggingEvent e("e", Json{{"device_locale", "pt_BR"}, {"app_build_number", "42"}, {"app_version", "1.2.3"}, {"platform", 7}});
    EXPECT_EQ(e.deviceLocale(), "pt_BR");
    EXPECT_EQ(e.buildNumber(), "42");
    EXPECT_EQ(e.appVersion(), "1.2.3");
    // A present value of the wrong type throws, whereas a missing key or absent parameters give
    // nullopt.
    EXPECT_THROW((void)e.platform(), std::invalid_argument);
    EXPECT_EQ(LoggingEvent("e", Json::object()).deviceLocale(), std::nullopt);
    EXPECT_EQ(LoggingEvent("e").appVersion(), std::nullopt);
}

TEST(EventTimestamp, MillisecondsAndMicrosecondsOnlyWhenNonZero) {
    struct Case {
        std::int64_t micros;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000"},
        {1'772'600'767'123'000, "2026-03-04T05:06:07.123"},
        {1'772'600'767'123'456, "2026-03-04T05:06:07.123456"},
        {1'772'600'767'000'001, "2026-03-04T05:06:07.000001"},
        {-1, "1969-12-31T23:59:59.999999"},
    };
    // The -1 case needs rounding down to the earlier second: it is second -1 plus 999999
    // microseconds, not second 0 minus one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatEventTimestamp(at(c.micros)), c.text);
    }
    EXPECT_EQ(formatEventTimestamp(at(1'772'600'767'123'000)).size(), 23u);
    // 123400 microseconds prints as .123400: once the last three digits are not all zero, six are
    // written, trailing zeros included.
    EXPECT_EQ(formatEventTimestamp(at(1'772'600'767'123'400)).size(), 26u);
}

TEST(EventTimestamp, UsesTheLocalZone) {
    setenv("TZ", "Asia/Kolkata", 1);  // UTC+05:30, no daylight saving
    tzset();
    EXPECT_EQ(formatEventTimestamp(at(0)), "1970-01-01T05:30:00.000");
    // EXPECT_EQ does not abort the test, so UTC is restored even after a mismatch and later tests
    // keep their zone.
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace
}  // namespace tess::app

#include <gtest/gtest.h>

#include "tess/runtime/regex.hpp"
#include <set>
#include <string>

#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess {
namespace {

TEST(ClockTest, FakeLoopDrivesTheFakeClockAndStopwatch) {
    Clock* before = &Clock::current();
    {
        FakeEventLoop loop;
        EXPECT_EQ(&Clock::current(), &loop.clock());
        const auto t0 = Clock::current().nowUtc();
        EXPECT_EQ(t0, FakeClock::defaultStart());
        loop.clock().setUtcOffset(std::chrono::hours(2));
        EXPECT_EQ(Clock::current().nowLocal() - Clock::current().nowUtc(), std::chrono::hours(2));

        Stopwatch sw;
        sw.start();
        loop.elapse(1500ms);
        EXPECT_EQ(sw.elapsedMilliseconds(), 1500);
        sw.stop();
        loop.elapse(1s);
        EXPECT_EQ(sw.elapsed(), Duration(1500ms));
        sw.start();  // carries on from where it stopped
        loop.elapse(500ms);
        EXPECT_EQ(sw.elapsedMilliseconds(), 2000);
        sw.reset();
        EXPECT_TRUE(sw.isRunning());
        EXPECT_EQ(sw.elapsedMilliseconds(), 0);
        EXPECT_EQ(Clock::current().nowUtc() - t0, std::chrono::seconds(3));
    }
    EXPECT_EQ(&Clock::current(), before);
}

TEST(ClockTest, UuidV4IsRandomAndWellFormed) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = Uuid::v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(DevLogTest, CaptureKeepsLinesWithTheirNames) {
    auto capture = DevLog::capture();
    devLog("Initializing Firebase...");
    devLog("Token service initialized successfully", "FcmToken");
    EXPECT_EQ(capture.lines(), (std::vector<DevLog::Line>{{"", "Initializing Firebase..."},
                                                          {"FcmToken", "Token service initialized successfully"}}));
    EXPECT_TRUE(capture.contains("Token service"));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace tess

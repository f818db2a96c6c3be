/*
 * Tests the fake clock and stopwatch in virtual time, the form and uniqueness of generated UUIDs,
 * including across a fork, and the capture of development log lines.
 */
#include <gtest/gtest.h>

#include "tess/runtime/regex.hpp"
#include <set>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <string>

#include "tess/runtime/clock.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess {
namespace {

TEST(ClockTest, FakeLoopDrivesTheFakeClockAndStopwatch) {
    // The loop lives in an inner block so that its destruction can be seen to put the previous
    // clock back.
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
        // The second spent stopped is not counted: 1500 ms here, then 500 ms more gives 2000 ms.
        EXPECT_EQ(sw.elapsed(), Duration(1500ms));
        sw.start();  // carries on from where it stopped
        loop.elapse(500ms);
        EXPECT_EQ(sw.elapsedMilliseconds(), 2000);
        sw.reset();
        EXPECT_TRUE(sw.isRunning());
        EXPECT_EQ(sw.elapsedMilliseconds(), 0);
        // The clock itself counts everything: 1.5 s, 1 s and 0.5 s make 3 s, whatever the
        // stopwatch did.
        EXPECT_EQ(Clock::current().nowUtc() - t0, std::chrono::seconds(3));
    }
    EXPECT_EQ(&Clock::current(), before);
}

TEST(ClockTest, UuidV4IsRandomAndWellFormed) {
    // The fixed 4 is the version digit, and [89ab] holds the variant bits.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = Uuid::v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ClockTest, AForkedChildDoesNotRepeatItsParentsUuids) {
    // The fork copies the generator's state, so a child that went on from it would produce the
    // parent's next id.
    Uuid::v4();  // the parent's generator is in use before the fork
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = Uuid::v4();
        const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        // _Exit leaves without running exit handlers or the rest of the test program in the child.
        std::_Exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    const std::string parentNext = Uuid::v4();
    std::string childFirst(36, '\0');
    // The parent has closed its write end, so if the child dies without writing, this read returns
    // 0 instead of blocking.
    const ssize_t n = ::read(fds[0], childFirst.data(), childFirst.size());
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked after waitpid, so a failure here does not leave the child unreaped.
    ASSERT_EQ(n, 36);
    EXPECT_NE(childFirst, parentNext);
}

TEST(DevLogTest, CaptureKeepsLinesWithTheirNames) {
    auto capture = DevLog::capture();
    devLog("Initializing Firebase...");
    devLog("Token service initialized successfully", "FcmToken");
    // A line logged without a name is kept with an empty one.
    EXPECT_EQ(capture.lines(), (std::vector<DevLog::Line>{{"", "Initializing Firebase..."},
                                                          {"FcmToken", "Token service initialized successfully"}}));
    EXPECT_TRUE(capture.contains("Token service"));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace tess

/*
 * Pins down the order in which the event loop runs microtasks, posted tasks and timers, and how
 * timers tick, cancel and see virtual time. The order cases are a table: a case schedules work
 * that appends names to a log, the shared test body lets virtual time pass, and the log is
 * compared with the expected one. Timers and futures are not handed the loop, so a FakeEventLoop
 * has to exist before they are created. Time moves when a test calls elapse, so no test really
 * waits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"

namespace tess {
namespace {

using Log = std::vector<std::string>;

// Each case schedules work with one hand of the loop and says in which
// order the loop must run it.
struct OrderCase {
    const char* name;
    // Runs before "sync" is logged, so a callback run at once instead of being queued would show
    // up ahead of "sync".
    std::function<void(FakeEventLoop&, Log&)> schedule;
    // Virtual time to pass after scheduling. Zero is still useful: it runs microtasks, tasks and
    // timers that are already due.
    Duration elapse;
    Log expected;
};

class LoopOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LoopOrderTest, RunsInOrder) {
    FakeEventLoop loop;
    Log log;
    GetParam().schedule(loop, log);
    log.push_back("sync");
    loop.elapse(GetParam().elapse);
    EXPECT_EQ(log, GetParam().expected);
}

// The name is taken by value so that the frame owns it across the suspension, while log is a
// reference and must outlive the coroutine. The awaited future is already complete, yet the body
// continues in a later microtask.
Future<void> awaitAndLog(Log& log, std::string name) {
    co_await Future<void>::value();
    log.push_back(name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopOrderTest,
    ::testing::Values(
        OrderCase{"microtasks_before_tasks_before_timers",
                  [](FakeEventLoop& loop, Log& log) {
                      // Scheduled in the reverse of the expected order, so creation order cannot
                      // produce the right log by accident.
                      Timer::run(0ms, [&log] { log.push_back("timer"); });
                      loop.post([&log] { log.push_back("task"); });
                      loop.scheduleMicrotask([&log] { log.push_back("microtask"); });
                  },
                  0ms, Log{"sync", "microtask", "task", "timer"}},
        OrderCase{"microtasks_drained_after_each_timer",
                  [](FakeEventLoop& loop, Log& log) {
                      // Both timers are due at 5 ms, yet the microtask queued by the first must
                      // run before the second, so timers due together are not run as one batch.
                      Timer::run(5ms, [&loop, &log] {
                          log.push_back("timer 1");
                          loop.scheduleMicrotask([&log] { log.push_back("microtask of 1"); });
                      });
                      Timer::run(5ms, [&log] { log.push_back("timer 2"); });
                  },
                  5ms, Log{"sync", "timer 1", "microtask of 1", "timer 2"}},
        OrderCase{"timers_by_due_time_then_creation",
                  [](FakeEventLoop&, Log& log) {
                      Timer::run(20ms, [&log] { log.push_back("20 a"); });
                      Timer::run(10ms, [&log] { log.push_back("10"); });
                      Timer::run(20ms, [&log] { log.push_back("20 b"); });
                      // Due at 30 ms while the case elapses 20 ms, so it must stay out of the log.
                      // A timer due exactly at the end of the span, like the two at 20 ms, does
                      // run.
                      Timer::run(30ms, [&log] { log.push_back("30 never"); });
                  },
                  20ms, Log{"sync", "10", "20 a", "20 b"}},
        OrderCase{"await_resumes_in_scheduling_order_with_microtasks",
                  [](FakeEventLoop& loop, Log& log) {
                      loop.scheduleMicrotask([&log] { log.push_back("microtask 1"); });
                      // The coroutine runs up to its co_await inside this call, which queues its
                      // continuation between the two microtasks.
                      awaitAndLog(log, "await");
                      loop.scheduleMicrotask([&log] { log.push_back("microtask 2"); });
                  },
                  0ms, Log{"sync", "microtask 1", "await", "microtask 2"}},
        OrderCase{"microtask_queued_by_microtask_runs_before_next_task",
                  [](FakeEventLoop& loop, Log& log) {
                      loop.post([&log] { log.push_back("task"); });
                      loop.scheduleMicrotask([&loop, &log] {
                          log.push_back("outer");
                          loop.scheduleMicrotask([&log] { log.push_back("inner"); });
                      });
                  },
                  0ms, Log{"sync", "outer", "inner", "task"}},
        OrderCase{"timer_scheduled_by_timer_at_same_time_runs_after",
                  [](FakeEventLoop&, Log& log) {
                      Timer::run(1ms, [&log] {
                          log.push_back("first");
                          // Due at 1 ms like "second", since the clock stands at 1 ms when it is
                          // created, but created later and so run later.
                          Timer::run(0ms, [&log] { log.push_back("nested"); });
                      });
                      Timer::run(1ms, [&log] { log.push_back("second"); });
                  },
                  1ms, Log{"sync", "first", "second", "nested"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimerTest, PeriodicTicksAndCancellation) {
    FakeEventLoop loop;
    std::vector<int> ticks;
    Timer periodic = Timer::periodic(100ms, [&](Timer& t) {
        ticks.push_back(t.tick());
        if (t.tick() == 3) t.cancel();
    });
    EXPECT_TRUE(periodic.isActive());
    EXPECT_EQ(loop.pendingTimerCount(), 1u);
    loop.elapse(99ms);
    EXPECT_TRUE(ticks.empty());
    loop.elapse(1ms);
    EXPECT_EQ(ticks, (std::vector<int>{1}));
    // Ten periods fit in this second, but the callback cancels its own timer at tick 3, so two
    // more ticks follow the first one.
    loop.elapse(1s);
    EXPECT_EQ(ticks, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(periodic.isActive());
    EXPECT_EQ(loop.pendingTimerCount(), 0u);

    // Cancelled from outside, through a copy of the handle.
    int count = 0;
    Timer other = Timer::periodic(10ms, [&](Timer&) { ++count; });
    Timer copy = other;
    // Covers the ticks at 10 and 20 ms; the next would be at 30 ms. Cancelling through the copy
    // then stops the original, so copies of a handle share one timer, and tick() keeps its last
    // count.
    loop.elapse(25ms);
    copy.cancel();
    EXPECT_FALSE(other.isActive());
    loop.elapse(100ms);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(other.tick(), 2);
}

TEST(TimerTest, DroppingTheHandleDoesNotCancelButCancelDoes) {
    FakeEventLoop loop;
    int fired = 0;
    Timer::run(10ms, [&] { ++fired; });
    // Adds 100 so that a wrong firing is easy to tell from the other timer: fired would be 101
    // instead of 1.
    Timer cancelled = Timer::run(10ms, [&] { fired += 100; });
    EXPECT_EQ(loop.pendingTimerCount(), 2u);
    cancelled.cancel();
    // A second cancel has no effect; the pending count goes from 2 to 1, not lower.
    cancelled.cancel();
    EXPECT_EQ(loop.pendingTimerCount(), 1u);
    loop.elapse(10ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(cancelled.isActive());
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST(TimerTest, VirtualTimeMovesToEachTimer) {
    FakeEventLoop loop;
    const TimePoint start = loop.now();
    std::vector<Duration> firedAt;
    Timer::run(7ms, [&] { firedAt.push_back(loop.now() - start); });
    Timer::run(3ms, [&] { firedAt.push_back(loop.now() - start); });
    loop.elapse(10ms);
    EXPECT_EQ(firedAt, (std::vector<Duration>{3ms, 7ms}));
    // The clock ends at the full 10 ms asked for, not at 7 ms where the last timer fired.
    EXPECT_EQ(loop.now() - start, Duration(10ms));
}

}  // namespace
}  // namespace tess

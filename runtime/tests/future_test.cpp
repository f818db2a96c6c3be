/*
 * Tests futures and coroutines on a FakeEventLoop, where time is virtual: nothing suspended goes
 * on until a test calls elapse, flushMicrotasks or runPending. This lets the tests check the state
 * just before and just after a future settles. The small helper coroutines finish or fail after a
 * chosen delay and serve as sources for chaining, timeouts and gathering. The stack tests at the
 * end build their own loop on a thread with little stack.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/runtime/zone.hpp"

namespace tess {
namespace {

// Each test gets a fresh loop and an empty log, so no timers or entries carry over from one test
// to the next.
class FutureTest : public ::testing::Test {
protected:
    FakeEventLoop loop;
    std::vector<std::string> log;
};

Future<int> addOneLater(int v, Duration d) {
    co_await Future<void>::delayed(d);
    co_return v + 1;
}

// The message is taken by value because it is read after the suspension, when a temporary passed
// by the caller no longer exists.
Future<int> failLater(std::string message, Duration d) {
    co_await Future<void>::delayed(d);
    throw std::runtime_error(message);
}

// Puts one more coroutine between failure and catcher, so the exception has to cross two co_await
// expressions.
Future<int> middle(Duration d) {
    int v = co_await failLater("deep failure", d);
    co_return v * 2;  // never reached
}

TEST_F(FutureTest, CoroutineStartsEagerlyAndResumesInAMicrotask) {
    auto body = [this]() -> Future<int> {
        log.push_back("start");
        // The future is already complete, yet the await still suspends. That is why "after call"
        // is logged before "resumed", and the result 41 + 1 appears only after the flush.
        int v = co_await Future<int>::value(41);
        log.push_back("resumed");
        co_return v + 1;
    };
    Future<int> f = body();
    log.push_back("after call");
    EXPECT_EQ(log, (std::vector<std::string>{"start", "after call"}));
    EXPECT_FALSE(f.isCompleted());
    loop.flushMicrotasks();
    EXPECT_EQ(log, (std::vector<std::string>{"start", "after call", "resumed"}));
    ASSERT_TRUE(f.isCompleted());
    EXPECT_EQ(f.get(), 42);
}

TEST_F(FutureTest, ExceptionsRethrowThroughCoAwaitChains) {
    std::string caught;
    auto outer = [&]() -> Future<void> {
        try {
            co_await middle(10ms);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    };
    Future<void> f = outer();
    loop.elapse(5ms);
    EXPECT_EQ(caught, "");
    // The two steps add up to the 10 ms delay; the exception then passes from failLater through
    // middle to outer within this one call.
    loop.elapse(5ms);
    EXPECT_EQ(caught, "deep failure");
    EXPECT_TRUE(f.isCompleted());
    // The coroutine caught the exception itself, so its own future completes normally.
    EXPECT_FALSE(f.hasError());

    Future<int> failing = middle(1ms);
    loop.elapse(1ms);
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST_F(FutureTest, SynchronousThrowBecomesAFailedFuture) {
    // The co_return on the other path makes this lambda a coroutine. A plain function would throw
    // at the call instead of returning a failed future.
    auto thrower = [](bool fail) -> Future<int> {
        if (fail) throw std::invalid_argument("bad input");
        co_return 0;
    };
    Future<int> f = thrower(true);
    ASSERT_TRUE(f.isCompleted());
    EXPECT_THROW(f.get(), std::invalid_argument);
}

TEST_F(FutureTest, GetBeforeCompletionIsAStateError) {
    Completer<int> c;
    EXPECT_THROW(c.future().get(), StateError);
    c.complete(3);
    // The refused second completion leaves the first value, 3, in place.
    EXPECT_THROW(c.complete(4), StateError);
    EXPECT_EQ(c.future().get(), 3);
}

TEST_F(FutureTest, ManyListenersEachGetTheValue) {
    Completer<std::string> c;
    Future<std::string> f = c.future();
    std::vector<std::string> got;
    // Takes the future by value, so the coroutine frame holds its own handle while it waits.
    auto listener = [&](Future<std::string> g) -> Future<void> { got.push_back(co_await g); };
    listener(f);
    listener(f);
    f.then([&](const std::string& s) { got.push_back("then:" + s); });
    c.complete("x");
    EXPECT_TRUE(got.empty());  // delivery is asynchronous
    loop.flushMicrotasks();
    // Listeners are served in the order they registered, whether they used co_await or then().
    EXPECT_EQ(got, (std::vector<std::string>{"x", "x", "then:x"}));
}

TEST_F(FutureTest, ThenCatchErrorWhenComplete) {
    // The value goes 2, 20, 21, "21" and then the length 2. The second step returns a future, and
    // the chain waits 5 ms for it rather than passing the future on.
    Future<int> chained = Future<int>::value(2)
                              .then([](int v) { return v * 10; })
                              .then([](int v) { return addOneLater(v, 5ms); })
                              .then([](int v) { return std::to_string(v); })
                              .then([](const std::string& s) { return static_cast<int>(s.size()); });
    const std::string kept = "kept";
    // The callback returns a reference, but the resulting future holds a plain std::string.
    Future<std::string> byReference = Future<int>::value(0).then([&kept](int) -> const std::string& { return kept; });
    loop.elapse(5ms);
    EXPECT_EQ(chained.get(), 2);  // "21"
    EXPECT_EQ(byReference.get(), "kept");

    // A failure skips the then() callback. Had it run, the message would be "skipped" and the
    // result -1 instead of 7.
    Future<int> recovered = failLater("nope", 1ms).then([](int) -> int { throw std::logic_error("skipped"); }).catchError(
        [](std::exception_ptr e) { return exceptionMessage(e) == "nope" ? 7 : -1; });
    loop.elapse(1ms);
    EXPECT_EQ(recovered.get(), 7);

    // A typed catchError lets other failures through.
    Future<int> typed = Future<int>::error(std::runtime_error("runtime"))
                            .catchError<std::logic_error>([](const std::logic_error&) { return 1; });
    // std::invalid_argument derives from std::logic_error, so a handler for the base type catches
    // it.
    Future<int> typedMatch = Future<int>::error(std::invalid_argument("arg"))
                                 .catchError<std::logic_error>([](const std::logic_error&) { return 2; });
    loop.flushMicrotasks();
    EXPECT_THROW(typed.get(), std::runtime_error);
    EXPECT_EQ(typedMatch.get(), 2);

    Future<int> cleaned = Future<int>::value(5).whenComplete([&] { log.push_back("cleanup"); });
    // The cleanup returns a future, so the result waits 1 ms for it and then still carries the
    // original error.
    Future<int> cleanedFailure =
        Future<int>::error(std::runtime_error("x")).whenComplete([&]() -> Future<void> {
            log.push_back("async cleanup");
            return Future<void>::delayed(1ms);
        });
    cleanedFailure.ignore();
    loop.elapse(1ms);
    EXPECT_EQ(cleaned.get(), 5);
    EXPECT_THROW(cleanedFailure.get(), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"cleanup", "async cleanup"}));
}

// One row of the timeout table. When both expect flags are false, expectedValue is compared.
// completesAfter must be at least 1 ms away from limit, because the test looks at the result 1 ms
// before the limit.
struct TimeoutCase {
    const char* name;
    Duration completesAfter;
    bool fails;
    Duration limit;
    bool withFallback;
    int expectedValue;      // when no exception is expected
    bool expectTimeout;     // TimeoutException
    bool expectSourceError; // the source's own failure
};

class FutureTimeoutTest : public FutureTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(FutureTimeoutTest, Timeout) {
    const auto& c = GetParam();
    // A source that succeeds gives 0 + 1 = 1, which cannot be confused with the fallback's -1.
    Future<int> source = c.fails ? failLater("source failed", c.completesAfter) : addOneLater(0, c.completesAfter);
    Future<int> limited = c.withFallback ? source.timeout(c.limit, [] { return Future<int>::value(-1); })
                                         : source.timeout(c.limit);
    // Some rows are meant to fail before get() is called, so the failure is marked as expected.
    limited.ignore();
    loop.elapse(c.limit - 1ms);
    // With a limit of 100 ms the check is made at 99 ms: a 50 ms source is done by then, a 150 ms
    // source is not.
    const bool earlier = c.completesAfter < c.limit;
    EXPECT_EQ(limited.isCompleted(), earlier) << c.name;
    // Long enough for the slowest source, 200 ms, to finish too, so a late result would show up if
    // it replaced the timeout.
    loop.elapse(1s);
    ASSERT_TRUE(limited.isCompleted()) << c.name;
    if (c.expectTimeout) {
        EXPECT_THROW(limited.get(), TimeoutException) << c.name;
    } else if (c.expectSourceError) {
        EXPECT_THROW(limited.get(), std::runtime_error) << c.name;
    } else {
        EXPECT_EQ(limited.get(), c.expectedValue) << c.name;
    }
    // A source that wins must also cancel the timeout's timer, or one could be left behind.
    EXPECT_EQ(loop.pendingTimerCount(), 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FutureTimeoutTest,
    ::testing::Values(TimeoutCase{"in time", 50ms, false, 100ms, false, 1, false, false},
                      TimeoutCase{"too late", 150ms, false, 100ms, false, 0, true, false},
                      TimeoutCase{"too late with fallback", 150ms, false, 100ms, true, -1, false, false},
                      TimeoutCase{"in time with fallback", 20ms, false, 100ms, true, 1, false, false},
                      TimeoutCase{"fails in time", 20ms, true, 100ms, false, 0, false, true},
                      TimeoutCase{"fails too late", 200ms, true, 100ms, false, 0, true, false}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "too late" becomes
        // "too_late".
        std::string n = info.param.name;
        for (auto& ch : n) {
            if (ch == ' ') ch = '_';
        }
        return n;
    });

TEST_F(FutureTest, TimeoutFailureIsTheFailureOfTheAwaitingCoroutine) {
    std::string message;
    auto step = [&]() -> Future<void> {
        try {
            // The fallback throws instead of returning a future. The exception becomes the failure
            // of the limited future, and co_await rethrows it into the catch below.
            co_await Future<void>::delayed(20s).timeout(10s, []() -> Future<void> {
                throw std::runtime_error("Initialization timed out after 10 seconds");
            });
        } catch (const std::exception& e) {
            message = e.what();
        }
    };
    step();
    loop.elapse(10s);
    EXPECT_EQ(message, "Initialization timed out after 10 seconds");
}

TEST_F(FutureTest, StaticsDelayedMicrotaskSync) {
    Future<int> delayed = Future<int>::delayed(30ms, [] { return 3; });
    Future<int> micro = Future<int>::microtask([&] {
        log.push_back("microtask");
        return 4;
    });
    Future<int> sync = Future<int>::sync([&] {
        log.push_back("sync");
        return 5;
    });
    Future<int> syncThrow = Future<int>::sync([]() -> int { throw std::runtime_error("sync failure"); });
    // The callback returns a future, so the result follows it and gives 5 + 1 = 6 after 1 ms.
    Future<int> syncFuture = Future<int>::sync([] { return addOneLater(5, 1ms); });
    syncThrow.ignore();
    // The microtask was created first but has not run yet, while the sync callback ran during the
    // call.
    EXPECT_EQ(log, (std::vector<std::string>{"sync"}));
    EXPECT_TRUE(sync.isCompleted());
    EXPECT_TRUE(syncThrow.hasError());
    loop.flushMicrotasks();
    EXPECT_EQ(micro.get(), 4);
    loop.elapse(29ms);
    EXPECT_FALSE(delayed.isCompleted());
    loop.elapse(1ms);
    EXPECT_EQ(delayed.get(), 3);
    EXPECT_EQ(syncFuture.get(), 6);
}

TEST_F(FutureTest, WaitGathersInOrderAndFailsWithTheFirstFailure) {
    auto all = wait(std::vector<Future<int>>{addOneLater(1, 30ms), addOneLater(2, 10ms), Future<int>::value(9)});
    loop.elapse(30ms);
    // Results keep the order of the inputs, not of completion: the value 9 was ready first but
    // stays last.
    EXPECT_EQ(all.get(), (std::vector<int>{2, 3, 9}));

    int reported = 0;
    Future<std::vector<int>> failing;
    // The zone counts errors that nobody handles. The futures are created inside it, so an
    // unhandled failure among them would raise the count.
    runZonedGuarded([&] { failing = wait(std::vector<Future<int>>{failLater("second", 20ms), failLater("first", 10ms), addOneLater(0, 5ms)}); },
                    [&](std::exception_ptr, const StackTrace&) { ++reported; });
    failing.ignore();  // the other failures are handled by wait itself
    loop.elapse(10ms);
    EXPECT_FALSE(failing.isCompleted());  // waits for all
    loop.elapse(10ms);
    try {
        failing.get();
        ADD_FAILURE() << "expected a failure";
    } catch (const std::runtime_error& e) {
        // The failure reported is the earliest in time, at 10 ms, although it is second in the
        // list and the result comes only at 20 ms.
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(reported, 0);

    Future<void> none = waitAll({});
    Future<void> voids = waitAll({Future<void>::delayed(1ms), Future<void>::delayed(2ms)});
    // With nothing to wait for, the result is complete at once, without a flush.
    EXPECT_TRUE(none.isCompleted());
    loop.elapse(1ms);
    EXPECT_FALSE(voids.isCompleted());
    loop.elapse(1ms);
    EXPECT_TRUE(voids.isCompleted());
    EXPECT_TRUE(wait(std::vector<Future<int>>{}).isCompleted());
}

TEST_F(FutureTest, CompleterCompletesFromAnotherFuture) {
    Completer<int> c;
    // The completer follows the given future and takes on its value, 1 + 1 = 2, when that
    // completes at 5 ms.
    c.complete(addOneLater(1, 5ms));
    loop.elapse(5ms);
    EXPECT_EQ(c.future().get(), 2);
    EXPECT_TRUE(c.isCompleted());
}

TEST_F(FutureTest, MoveOnlyValuesPassThroughASingleAwait) {
    auto make = []() -> Future<std::unique_ptr<int>> {
        co_await Future<void>::delayed(1ms);
        co_return std::make_unique<int>(8);
    };
    int got = 0;
    auto use = [&]() -> Future<void> {
        // A unique_ptr cannot be copied, so the await has to move the value out of the future.
        // That is why a single awaiter is used.
        std::unique_ptr<int> p = co_await make();
        got = *p;
    };
    use();
    loop.elapse(1ms);
    EXPECT_EQ(got, 8);
}

// Runs body on a thread whose stack is only stackBytes deep, so a stack that
// grows with every await overflows it.
void futureRunOnSmallStack(std::size_t stackBytes, std::function<void()> body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    // The thread gets a pointer to the local body, which stays valid because the join below comes
    // before this function returns.
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

Future<int> futureReadyChain(int depth) {
    // Each level suspends here before calling the next. Without this await, the eager start would
    // nest all the calls on the stack while the chain is being built.
    co_await Future<void>::value();
    if (depth == 0) co_return 0;
    // Each level adds 1 to a base of 0, so the result equals the starting depth.
    co_return 1 + co_await futureReadyChain(depth - 1);
}

// Awaiting completed futures over and over, or a long chain of coroutines
// that each await the next, must not use more stack per await: the awaiter
// is resumed from the loop, never from inside the one that completed it.
TEST(FutureStackTest, ManyReadyAwaitsKeepTheStackFlat) {
    // 256 KiB shared by 200000 awaits leaves little more than one byte each, so any stack kept per
    // await would overflow.
    futureRunOnSmallStack(256 * 1024, [] {
        FakeEventLoop loop;
        constexpr int kAwaits = 200000;
        auto spin = []() -> Future<long> {
            long sum = 0;
            for (int i = 0; i < kAwaits; ++i) sum += co_await Future<int>::value(i % 3);
            co_return sum;
        };
        Future<long> spun = spin();
        Future<int> chained = futureReadyChain(20000);
        loop.runPending();
        ASSERT_TRUE(spun.isCompleted());
        // The terms repeat 0, 1, 2: 66666 full rounds give 199998, and the last two terms, 0 and
        // 1, bring the sum to 199999.
        EXPECT_EQ(spun.get(), 199999L);
        ASSERT_TRUE(chained.isCompleted());
        EXPECT_EQ(chained.get(), 20000);
    });
}

}  // namespace
}  // namespace tess

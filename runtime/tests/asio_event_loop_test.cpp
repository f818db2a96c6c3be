/*
 * Exercises AsioEventLoop on the real clock: timers, microtasks, posts from other threads, a
 * borrowed io_context and a loop run on its own thread. Each test ends its loop with stop(),
 * because run() must return before the results are checked.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"

namespace tess {
namespace {

TEST(AsioEventLoopTest, RealTimersPostsFromAnotherThreadAndMicrotasks) {
    AsioEventLoop loop;
    std::vector<std::string> log;
    const TimePoint start = loop.now();
    Timer::run(30ms, [&] { log.push_back("timer 30"); });
    Timer::run(10ms, [&] {
        log.push_back("timer 10");
        loop.scheduleMicrotask([&] { log.push_back("microtask after 10"); });
    });
    int ticks = 0;
    // Cancels itself on the third tick, which the later check for zero pending timers depends on.
    Timer::periodic(5ms, [&](Timer& t) {
        if (++ticks == 3) t.cancel();
    });
    bool postedRanOnLoop = false;
    Completer<void> posted;
    std::thread other([&loop, &postedRanOnLoop, posted] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The flag is written on the loop's thread, the same thread that later reads it, and the
        // completer wakes the coroutine there too.
        loop.post([&loop, &postedRanOnLoop, posted]() mutable {
            postedRanOnLoop = loop.isLoopThread();
            posted.complete();
        });
    });
    // The lambda is a named variable because the coroutine reaches its captures through it after
    // each suspension; a temporary would be gone by then.
    auto body = [&]() -> Future<void> {
        co_await Future<void>::delayed(40ms);
        co_await posted.future();
        log.push_back("coroutine");
        loop.stop();
    };
    body();
    loop.run();
    other.join();
    const auto took = loop.now() - start;
    // Only a lower bound is checked, since real timers may fire late.
    EXPECT_GE(took, Duration(40ms));
    EXPECT_EQ(log, (std::vector<std::string>{"timer 10", "microtask after 10", "timer 30", "coroutine"}));
    EXPECT_TRUE(postedRanOnLoop);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST(AsioEventLoopTest, WrapsAnIoContextAndDrainsMicrotasksAfterItsHandlers) {
    boost::asio::io_context context;
    AsioEventLoop loop(context);
    EXPECT_EQ(&loop.ioContext(), &context);
    std::vector<std::string> log;
    boost::asio::post(context, [&] {
        log.push_back("asio handler");
        // The continuation must run before "next handler", which shows that microtasks drain
        // between two asio handlers.
        Future<void>::value().then([&] { log.push_back("continuation"); });
        boost::asio::post(context, [&] {
            log.push_back("next handler");
            loop.stop();
        });
    });
    loop.run();
    EXPECT_EQ(log, (std::vector<std::string>{"asio handler", "continuation", "next handler"}));
    EXPECT_TRUE(loop.isLoopThread());
    EXPECT_EQ(&EventLoop::current(), &loop);
}

TEST(AsioEventLoopTest, RunsOnAnotherThreadAndStopsFromOutside) {
    AsioEventLoop loop;
    std::atomic<int> ran{0};
    std::atomic<bool> onLoopThread{false};
    std::thread runner([&] { loop.run(); });
    for (int i = 0; i < 100; ++i) {
        loop.post([&] {
            // Stored before the counter goes up, so once the main thread sees 100 the flag is set.
            onLoopThread = loop.isLoopThread();
            ++ran;
        });
    }
    while (ran < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopping only after the count reaches 100 keeps posted work from being cut off.
    loop.stop();
    runner.join();
    EXPECT_TRUE(onLoopThread);
}

}  // namespace
}  // namespace tess

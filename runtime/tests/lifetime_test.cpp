/*
 * Checks when the runtime frees suspended coroutines, callback chains and stream controllers. A
 * coroutine's end is seen through a probe in its frame that sets a flag, and a callback's end
 * through a weak_ptr to an object it captured. Where the owner has an inner scope, the flags and
 * weak pointers sit outside it, so they can still be read once the owner is gone. What keeps a
 * waiting frame alive here is the producer of its result, not the future handed to the caller.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

namespace tess {
namespace {

// Sets a flag when the coroutine frame holding it is destroyed.
struct FrameProbe {
    bool* destroyed;
    ~FrameProbe() { *destroyed = true; }
};

// The probe is a local of the coroutine, so it dies with the frame, whether the body ran to
// co_return or was destroyed while suspended. The two flags tell these endings apart: resumed is
// set after the await and stays false if the frame is dropped there. Both pointers must outlive
// the frame.
Future<int> waitOn(Future<int> f, bool* destroyed, bool* resumed) {
    FrameProbe probe{destroyed};
    int v = co_await f;
    *resumed = true;
    co_return v;
}

Future<int> waitOnWaiter(Future<int> f, bool* innerDestroyed, bool* outerDestroyed, bool* resumed) {
    FrameProbe probe{outerDestroyed};
    bool innerResumed = false;
    int v = co_await waitOn(std::move(f), innerDestroyed, &innerResumed);
    *resumed = true;
    co_return v;
}

TEST(LifetimeTest, CoroutineWaitingOnADroppedCompleterIsDestroyed) {
    FakeEventLoop loop;
    bool innerDestroyed = false;
    bool outerDestroyed = false;
    bool resumed = false;
    {
        auto completer = std::make_unique<Completer<int>>();
        Future<int> outer = waitOnWaiter(completer->future(), &innerDestroyed, &outerDestroyed, &resumed);
        loop.flushMicrotasks();
        EXPECT_FALSE(innerDestroyed);
        EXPECT_FALSE(outerDestroyed);
        completer.reset();  // nothing can complete the inner future any more
        EXPECT_TRUE(innerDestroyed);
        EXPECT_TRUE(outerDestroyed);
        // The handle in outer still exists, so holding a result does not keep the frames behind it
        // alive, and their destruction leaves that result uncompleted.
        EXPECT_FALSE(outer.isCompleted());
    }
    loop.flushMicrotasks();
    EXPECT_FALSE(resumed);
}

TEST(LifetimeTest, CoroutineDroppedByAllHandlesKeepsRunningWhileItsProducerLives) {
    FakeEventLoop loop;
    Completer<int> completer;
    bool destroyed = false;
    bool resumed = false;
    waitOn(completer.future(), &destroyed, &resumed);  // result dropped at once
    EXPECT_FALSE(destroyed);
    completer.complete(1);
    loop.flushMicrotasks();
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(destroyed);
}

TEST(LifetimeTest, CoroutinesPendingOnTimersAndMicrotasksDieWithTheLoop) {
    bool onTimer = false;
    bool onMicrotask = false;
    bool resumed = false;
    {
        FakeEventLoop loop;
        // The flag comes in as a parameter because parameters are copied into the coroutine frame,
        // while lambda captures stay in the closure object.
        auto sleeper = [](bool* d) -> Future<void> {
            FrameProbe probe{d};
            co_await Future<void>::delayed(1h);
        };
        sleeper(&onTimer);
        waitOn(Future<int>::value(1), &onMicrotask, &resumed);  // its resumption is queued
        EXPECT_FALSE(onTimer);
        EXPECT_FALSE(onMicrotask);
    }
    EXPECT_TRUE(onTimer);
    EXPECT_TRUE(onMicrotask);
    EXPECT_FALSE(resumed);
}

TEST(LifetimeTest, AwaitForOnAStreamWhoseControllerIsDroppedIsDestroyed) {
    FakeEventLoop loop;
    bool destroyed = false;
    int seen = 0;
    auto consume = [](Stream<int> s, bool* d, int* count) -> Future<void> {
        FrameProbe probe{d};
        StreamIterator<int> it(std::move(s));
        while (co_await it.moveNext()) ++*count;
    };
    {
        StreamController<int> controller;
        consume(controller.stream(), &destroyed, &seen);
        controller.add(1);
        controller.add(2);
        loop.flushMicrotasks();
        EXPECT_EQ(seen, 2);
        EXPECT_FALSE(destroyed);
    }
    // The flag is read after a flush, so the frame may be released by a queued microtask as well
    // as directly by the controller's destructor.
    loop.flushMicrotasks();
    EXPECT_TRUE(destroyed);
}

TEST(LifetimeTest, ThenChainsOnAnAbandonedFutureAreReleased) {
    FakeEventLoop loop;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
        Completer<int> completer;
        completer.future().then([held](int v) { return v + *held; }).then([held](int v) { return v; });
        // From here the two callbacks hold the last references, so the weak_ptr expires exactly
        // when both closures are gone.
        held.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(LifetimeTest, ControllerCapturedInItsOwnCallbacksIsFreedOnceTheStreamEnds) {
    FakeEventLoop loop;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::vector<int> got;
    {
        StreamController<int> controller;
        // The callback holds a copy of the controller that stores it, which is a reference cycle.
        // Leaving the scope cannot break it; closing the controller and delivering the end of the
        // stream must.
        controller.onListen([controller, token]() mutable { controller.add(1); });
        controller.onCancel([controller, token] {});
        controller.onPause([controller, token] {});
        token.reset();
        controller.stream().listen([&](int v) { got.push_back(v); });
        loop.flushMicrotasks();
        controller.close();
        loop.flushMicrotasks();
    }
    EXPECT_EQ(got, (std::vector<int>{1}));
    EXPECT_TRUE(watch.expired());

    auto broadcastToken = std::make_shared<int>(0);
    std::weak_ptr<int> broadcastWatch = broadcastToken;
    {
        StreamController<int> broadcast(true);
        broadcast.onListen([broadcast, broadcastToken] {});
        broadcastToken.reset();
        auto sub = broadcast.stream().listen([](int) {});
        broadcast.close();
        loop.flushMicrotasks();
    }
    EXPECT_TRUE(broadcastWatch.expired());
}

}  // namespace
}  // namespace tess

// Lifecycles: auto-dispose, keepAlive, onDispose, disposal order and use after disposal.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/state/state.hpp"

using namespace tess;
using namespace std::chrono_literals;

namespace {

// Checks when a provider's state is created, kept and discarded, and what callers get who still
// hold something of it afterwards. Microtasks and delays run when a test calls flushMicrotasks or
// elapse, so a test can look at the state between a close and the disposal it leads to. loop is
// declared before container, so the container is destroyed first. The container also outlives the
// locals of a test body, which is why tests whose onDispose callbacks write to such locals dispose
// it before they return.
struct LifecycleTest : ::testing::Test {
    FakeEventLoop loop;
    ProviderContainer container;
};

// Closing the last listener does not discard the state; the later microtask does, if nothing
// listens by then. Here a closes and b listens before the flush, so disposals stays 0; b closes,
// and the next flush makes it 1.
TEST_F(LifecycleTest, AutoDisposeWaitsForALaterMicrotaskAfterTheLastListener) {
    int builds = 0, disposals = 0;
    auto session = Provider<int>::autoDispose([&](Ref& ref) {
        ref.onDispose([&] { ++disposals; });
        return ++builds;
    });
    auto a = container.listen(session, [](const int*, const int&) {});
    a.close();
    // Re-listened before the microtask: the state survives.
    auto b = container.listen(session, [](const int*, const int&) {});
    loop.flushMicrotasks();
    EXPECT_EQ(disposals, 0);
    b.close();
    EXPECT_TRUE(container.exists(session));
    loop.flushMicrotasks();
    EXPECT_EQ(disposals, 1);
    EXPECT_FALSE(container.exists(session));
    EXPECT_EQ(container.read(session), 2);  // a fresh state
    // The fresh state registered another onDispose callback that writes to the local disposals, so
    // it has to run before this body returns.
    container.dispose();
}

TEST_F(LifecycleTest, ReadAloneDoesNotKeepAnAutoDisposeProvider) {
    auto temp = Provider<int>::autoDispose([](Ref&) { return 1; });
    Provider<int> keeper([](Ref&) { return 1; });
    container.read(temp);
    container.read(keeper);
    loop.flushMicrotasks();
    EXPECT_FALSE(container.exists(temp));
    EXPECT_TRUE(container.exists(keeper));
}

// outer's watch holds inner, which has no subscription of its own. Discarding outer drops that
// watch, so one flush takes both away, the dependant first.
TEST_F(LifecycleTest, WatchersKeepTheirAutoDisposeDependenciesAndReleaseThemInChain) {
    std::vector<std::string> disposed;
    auto inner = Provider<int>::autoDispose([&](Ref& ref) {
        ref.onDispose([&] { disposed.push_back("inner"); });
        return 1;
    });
    auto outer = Provider<int>::autoDispose([&](Ref& ref) {
        ref.onDispose([&] { disposed.push_back("outer"); });
        return ref.watch(inner) + 1;
    });
    auto sub = container.listen(outer, [](const int*, const int&) {});
    loop.flushMicrotasks();
    EXPECT_TRUE(container.exists(inner));
    sub.close();
    loop.flushMicrotasks();
    EXPECT_EQ(disposed, (std::vector<std::string>{"outer", "inner"}));
    container.dispose();
}

TEST_F(LifecycleTest, KeepAliveHoldsUntilClosedAndIsDroppedOnRebuild) {
    KeepAliveLink link;
    int builds = 0;
    auto cached = Provider<int>::autoDispose([&](Ref& ref) {
        link = ref.keepAlive();
        return ++builds;
    });
    container.read(cached);
    loop.flushMicrotasks();
    EXPECT_TRUE(container.exists(cached));
    link.close();
    loop.flushMicrotasks();
    EXPECT_FALSE(container.exists(cached));

    // The build asks again each time; an invalidation drops the old link and the state goes.
    container.read(cached);
    loop.flushMicrotasks();
    EXPECT_TRUE(container.exists(cached));
    // Nothing reads or listens after this, so no build runs to ask for a new link, and the flush
    // finds the state unheld.
    container.invalidate(cached);
    loop.flushMicrotasks();
    EXPECT_FALSE(container.exists(cached));
    link.close();  // a link of a state that is gone closes quietly
    link.close();

}

// A state is held while one of its links is open. Merely counting the closes would give 2 - 2 = 0
// after the second a.close() and discard the state while b is still open.
TEST_F(LifecycleTest, EachKeepAliveLinkCountsOnce) {
    KeepAliveLink a, b;
    auto cached = Provider<int>::autoDispose([&](Ref& ref) {
        a = ref.keepAlive();
        b = ref.keepAlive();
        return 1;
    });
    container.read(cached);
    a.close();
    a.close();  // closing twice counts once: b still holds
    loop.flushMicrotasks();
    EXPECT_TRUE(container.exists(cached));
    b.close();
    loop.flushMicrotasks();
    EXPECT_FALSE(container.exists(cached));
}

// The callbacks belong to the build that registered them and run, in reverse order, when its
// result is discarded. v is captured by value, so a log line names the value its build saw, not
// the input's value at the time of the call.
TEST_F(LifecycleTest, OnDisposeRunsNewestFirstOnInvalidateRebuildAndDisposal) {
    std::vector<std::string> log;
    StateProvider<int> input([](Ref&) { return 0; });
    Provider<int> holder([&](Ref& ref) {
        int v = ref.watch(input);
        ref.onDispose([&log, v] { log.push_back("timer " + std::to_string(v)); });
        ref.onDispose([&log, v] { log.push_back("subscription " + std::to_string(v)); });
        return v;
    });
    container.read(holder);
    container.invalidate(holder);  // released at once, before the rebuild
    EXPECT_EQ(log, (std::vector<std::string>{"subscription 0", "timer 0"}));
    container.read(input.notifier()).setState(1);
    container.read(holder);
    container.read(input.notifier()).setState(2);
    container.read(holder);
    container.dispose();
    EXPECT_EQ(log, (std::vector<std::string>{"subscription 0", "timer 0", "subscription 1", "timer 1", "subscription 2",
                                             "timer 2"}));
}

// Newest first alone would put logger and config ahead of repository, which created them during
// its own build; its watches on them put it first. unrelated was read before the others and so
// comes last.
TEST_F(LifecycleTest, ContainerDisposesDependantsFirstThenNewestFirst) {
    std::vector<std::string> log;
    auto make = [&](const std::string& name) {
        return [&log, name](Ref& ref) {
            ref.onDispose([&log, name] { log.push_back(name); });
            return 0;
        };
    };
    Provider<int> config(make("config"));
    Provider<int> logger(make("logger"));
    Provider<int> repository([&](Ref& ref) {
        ref.onDispose([&] { log.push_back("repository"); });
        return ref.watch(config) + ref.watch(logger);
    });
    Provider<int> unrelated(make("unrelated"));
    {
        // Locals go in reverse order, so sub is destroyed before c, and c's destructor then does
        // the disposing.
        ProviderContainer c;
        c.read(unrelated);
        c.read(repository);  // created before config and logger, which it watches
        auto sub = c.listen(repository, [](const int*, const int&) {});
    }
    EXPECT_EQ(log, (std::vector<std::string>{"repository", "logger", "config", "unrelated"}));
}

// A shared pointer keeps the notifier object in memory after its provider's state is gone. The
// object is then unmounted, and setting its state or reading through its ref throws StateError.
TEST_F(LifecycleTest, RefAndNotifierAfterDisposalFailCleanly) {
    struct Timer : Notifier<int> {
        int build() override { return 0; }
    };
    auto timer = NotifierProvider<Timer>::autoDispose();
    std::shared_ptr<Timer> kept;
    {
        auto sub = container.listen(timer, [](const int*, const int&) {});
        Timer& t = container.read(timer.notifier());
        kept = std::static_pointer_cast<Timer>(t.shared_from_this());
        sub.close();
    }
    loop.flushMicrotasks();
    EXPECT_FALSE(kept->mounted());
    EXPECT_THROW(kept->setState(1), StateError);
    EXPECT_THROW(kept->ref().read(timer), StateError);
}

// The coroutine goes on using this after the delay, since ref() is a member call, so the notifier
// object has to live until the build has finished.
struct SlowLoader : AsyncNotifier<int> {
    Future<int> build() override {
        co_await Future<void>::delayed(50ms);
        // Runs after the provider went away; the ref says so instead of touching freed state.
        if (!ref().mounted()) co_return -1;
        co_return 1;
    }
};

TEST_F(LifecycleTest, AsyncBuildOutlivingItsProviderIsSafe) {
    auto loader = AsyncNotifierProvider<SlowLoader>::autoDispose();
    auto sub = container.listen(loader, [](const AsyncValue<int>*, const AsyncValue<int>&) {});
    sub.close();
    loop.flushMicrotasks();
    EXPECT_FALSE(container.exists(loader));
    loop.elapse(60ms);  // the build resumes with its notifier still alive
}

// The listener ends its own container in the middle of a notification round. b comes next in that
// round but must not be called, so calls stops at 1.
TEST_F(LifecycleTest, ContainerDisposedFromAListener) {
    auto c = std::make_unique<ProviderContainer>();
    StateProvider<int> value([](Ref&) { return 0; });
    int calls = 0;
    auto a = c->listen(value, [&](const int*, const int&) {
        ++calls;
        c->dispose();
    });
    auto b = c->listen(value, [&](const int*, const int&) { ++calls; });
    c->read(value.notifier()).setState(1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(c->isDisposed());
    EXPECT_TRUE(b.isClosed());
    EXPECT_THROW(c->read(value), StateError);
}

// The build still runs on the element when the container goes: the element stays until the
// build returns, and the build's ref fails cleanly.
TEST_F(LifecycleTest, ContainerDisposedFromABuild) {
    auto c = std::make_unique<ProviderContainer>();
    StateProvider<int> trigger([](Ref&) { return 0; });
    StateProvider<int> other([](Ref&) { return 0; });
    bool refFailed = false;
    // The first build sees 0 and passes. The rebuild sees 1, disposes the container and tries one
    // more watch, which throws StateError; catching it here lets the build run on to its return.
    Provider<int> p([&](Ref& ref) {
        const int t = ref.watch(trigger);
        if (t == 1) {
            c->dispose();
            try {
                ref.watch(other);
            } catch (const StateError&) {
                refFailed = true;
            }
            EXPECT_FALSE(ref.mounted());
        }
        return t;
    });
    int calls = 0;
    auto sub = c->listen(p, [&](const int*, const int&) { ++calls; });
    c->read(trigger.notifier()).setState(1);
    loop.flushMicrotasks();  // p rebuilds here and disposes the container meanwhile
    EXPECT_TRUE(c->isDisposed());
    EXPECT_TRUE(refFailed);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(sub.isClosed());
}

// The container goes while a provider is being brought up to date: in its first build, or in a
// dependency it pulls (a check of what changed, or a watch in its rebuild). Whatever started it
// fails cleanly or stops; nothing is touched after it was freed.
TEST_F(LifecycleTest, ContainerDisposedWhileAProviderIsBroughtUpToDate) {
    // What sets off the update during which the container goes. The first three start with dep and
    // top not built yet, the other four with a top that is built and listened to.
    enum class Start { readDep, readTop, listenTop, readAfterChange, subscriptionRead, flush, rebuildWatch };
    struct Case {
        const char* name;
        Start start;
    };
    const Case cases[] = {
        {"first build by read", Start::readDep},
        {"first build of a watched provider", Start::readTop},
        {"first build by listen", Start::listenTop},
        {"check of a changed dependency by read", Start::readAfterChange},
        {"check of a changed dependency by a subscription", Start::subscriptionRead},
        {"check of a changed dependency on the microtask", Start::flush},
        {"rebuild watching a changed dependency", Start::rebuildWatch},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto c = std::make_unique<ProviderContainer>();
        StateProvider<int> trigger([](Ref&) { return 0; });
        // Disposes the container in the build that sees trigger at 1. top reaches dep by its
        // watch, so an update of top meets the disposal one level down.
        Provider<int> dep([&](Ref& ref) {
            const int t = ref.watch(trigger);
            if (t == 1) c->dispose();
            return t;
        });
        Provider<int> top([&](Ref& ref) { return ref.watch(dep) + 1; });
        int calls = 0;
        auto listenTop = [&] { return c->listen(top, [&](const int*, const int&) { ++calls; }); };
        switch (tc.start) {
        case Start::readDep:
            c->read(trigger.notifier()).setState(1);
            EXPECT_THROW(c->read(dep), StateError);
            break;
        case Start::readTop:
            c->read(trigger.notifier()).setState(1);
            EXPECT_THROW(c->read(top), StateError);
            break;
        case Start::listenTop:
            c->read(trigger.notifier()).setState(1);
            EXPECT_THROW(listenTop(), StateError);
            break;
        case Start::readAfterChange:
        case Start::subscriptionRead:
        case Start::flush:
        case Start::rebuildWatch: {
            auto sub = listenTop();
            ASSERT_EQ(sub.read(), 1);
            // Once invalidated, top has to rebuild in any case and meets the changed dep through
            // its watch. In the other cases dep is brought up to date first, to find out whether
            // top needs a rebuild.
            if (tc.start == Start::rebuildWatch) c->invalidate(top);
            c->read(trigger.notifier()).setState(1);
            if (tc.start == Start::flush) {
                // No caller waits for a value here, so the update just stops and the flush returns
                // without throwing.
                loop.flushMicrotasks();
            } else if (tc.start == Start::subscriptionRead) {
                EXPECT_THROW(sub.read(), StateError);
            } else {
                EXPECT_THROW(c->read(top), StateError);
            }
            EXPECT_TRUE(sub.isClosed());
            break;
        }
        }
        EXPECT_TRUE(c->isDisposed());
        EXPECT_EQ(calls, 0);
        loop.flushMicrotasks();
    }
}

// An onDispose callback that disposes the whole container, run as a provider's state is
// discarded: by invalidating it (alone or with its family), or by a rebuild it needs.
TEST_F(LifecycleTest, ContainerDisposedByAnOnDisposeCallback) {
    enum class Start { invalidate, invalidateFamily, rebuild };
    for (Start start : {Start::invalidate, Start::invalidateFamily, Start::rebuild}) {
        SCOPED_TRACE(static_cast<int>(start));
        auto c = std::make_unique<ProviderContainer>();
        StateProvider<int> trigger([](Ref&) { return 0; });
        // Both members carry this callback, so disposing the container from one of them runs the
        // other's too, which calls dispose() again while the first call is still at work.
        auto member = Provider<int>::family<int>([&](Ref& ref, const int& k) {
            ref.onDispose([&] { c->dispose(); });
            return ref.watch(trigger) + k;
        });
        auto sub = c->listen(member(1), [](const int*, const int&) {});
        c->read(member(2));
        switch (start) {
        case Start::invalidate:
            c->invalidate(member(1));
            break;
        case Start::invalidateFamily:
            c->invalidate(member);
            break;
        case Start::rebuild:
            c->read(trigger.notifier()).setState(1);
            // Member 2 has no listener, so it is this read that discards its old state and runs
            // the callback. With the container gone there is no value to return.
            EXPECT_THROW(c->read(member(2)), StateError);
            break;
        }
        loop.flushMicrotasks();
        EXPECT_TRUE(c->isDisposed());
        EXPECT_TRUE(sub.isClosed());
    }
}

// A coroutine's captures live in its closure: the closure must outlive the provider's state.
TEST_F(LifecycleTest, CoroutineBuildOutlivingItsProviderKeepsItsCaptures) {
    // answer is read after the delay, when the flush has already discarded the state that started
    // the coroutine.
    auto slow = Provider<Future<int>>::autoDispose([answer = 42](Ref&) -> Future<int> {
        co_await Future<void>::delayed(10ms);
        co_return answer;
    });
    Future<int> pending = container.read(slow);
    loop.flushMicrotasks();
    EXPECT_FALSE(container.exists(slow));  // read alone does not keep it
    loop.elapse(10ms);
    ASSERT_TRUE(pending.isCompleted());
    EXPECT_EQ(pending.get(), 42);
}

// A build may write to another provider's state. The listener of counter has heard 5, once, by the
// time the read of sideEffect returns, with no flush in between.
TEST_F(LifecycleTest, SetStateOnAnotherProviderDuringBuildReachesItsListenersLater) {
    StateProvider<int> counter([](Ref&) { return 0; });
    Provider<int> sideEffect([&](Ref& ref) {
        ref.read(counter.notifier()).setState(5);
        return 1;
    });
    std::vector<int> seen;
    auto sub = container.listen(counter, [&](const int*, const int& v) { seen.push_back(v); });
    container.read(sideEffect);
    EXPECT_EQ(seen, (std::vector<int>{5}));
}

}  // namespace

// Notifiers, listeners, async notifiers, future and stream providers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/state/state.hpp"

using namespace tess;
using namespace std::chrono_literals;

namespace {

// Exercises how values reach those who watch or listen, from plain notifiers to loads that finish
// later, streams and selections of a part. A typical test subscribes, changes something upstream
// through a notifier, a completer or a stream controller, lets the fake loop run and compares a
// log of what was heard. Direct listeners of a written state hear setState at once, whereas a
// listened provider that watches it is rebuilt on the microtask or by an earlier read. container
// is declared after loop and is therefore destroyed before it.
struct NotifierTest : ::testing::Test {
    FakeEventLoop loop;
    ProviderContainer container;
};

// build() returns 0, so a rebuild resets the state, while builds belongs to the object and goes on
// counting across rebuilds.
struct NotifierCounter : Notifier<int> {
    int builds = 0;
    int build() override {
        ++builds;
        return 0;
    }
    void increment() { setState(state() + 1); }
};

// An invalidation discards the state but not the notifier: two increments give 2, the rebuild runs
// build() on the same object and gives 0, and n stays a valid reference throughout.
TEST_F(NotifierTest, NotifierKeepsItsObjectAcrossRebuilds) {
    NotifierProvider<NotifierCounter> counter({.name = "counterProvider"});
    NotifierCounter& n = container.read(counter.notifier());
    n.increment();
    n.increment();
    EXPECT_EQ(container.read(counter), 2);
    container.invalidate(counter);
    EXPECT_EQ(container.read(counter), 0);
    EXPECT_EQ(&container.read(counter.notifier()), &n);
    EXPECT_EQ(n.builds, 2);
}

TEST_F(NotifierTest, WatchingTheNotifierDoesNotRebuildOnStateChanges) {
    NotifierProvider<NotifierCounter> counter;
    int builds = 0;
    Provider<NotifierCounter*> handle([&](Ref& ref) {
        ++builds;
        return &ref.watch(counter.notifier());
    });
    auto sub = container.listen(handle, [](NotifierCounter* const*, NotifierCounter* const&) {});
    sub.read()->increment();
    loop.flushMicrotasks();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(container.read(counter), 1);
}

TEST_F(NotifierTest, ListenGetsPreviousAndNextAndFiresImmediatelyOnlyWhenAsked) {
    NotifierProvider<NotifierCounter> counter;
    std::vector<std::pair<std::optional<int>, int>> quiet, eager;
    // prev is null when there is no earlier value, as in the immediate call that only eager asks
    // for. The recorder copies what prev points to, since the log outlives the call.
    auto record = [](auto& log) {
        return [&log](const int* prev, const int& next) {
            log.emplace_back(prev ? std::optional<int>(*prev) : std::nullopt, next);
        };
    };
    auto a = container.listen(counter, record(quiet));
    auto b = container.listen(counter, record(eager), /*fireImmediately=*/true);
    container.read(counter.notifier()).increment();
    using Log = std::vector<std::pair<std::optional<int>, int>>;
    EXPECT_EQ(quiet, (Log{{0, 1}}));
    EXPECT_EQ(eager, (Log{{std::nullopt, 0}, {0, 1}}));

    a.close();
    EXPECT_TRUE(a.isClosed());
    EXPECT_THROW(a.read(), StateError);
    container.read(counter.notifier()).increment();
    EXPECT_EQ(quiet.size(), 1u);
    EXPECT_EQ(b.read(), 2);
}

// std::function needs a copyable callable, so a listener that captures a unique_ptr cannot be
// stored in one; both container.listen and ref.listen have to take it as it is. Listeners are
// called in the order they subscribed, which fixes the order of heard.
TEST_F(NotifierTest, ListenTakesStdFunctionsAndMoveOnlyCallablesAndReleasesThemOnClose) {
    StateProvider<int> value([](Ref&) { return 0; });
    std::vector<std::string> heard;
    std::function<void(const int*, const int&)> fn = [&](const int* prev, const int& next) {
        heard.push_back("fn " + std::to_string(prev ? *prev : -1) + ">" + std::to_string(next));
    };
    auto owned = std::make_unique<std::string>("owned");
    auto token = std::make_shared<int>(0);
    auto a = container.listen(value, fn);
    auto b = container.listen(value, [&heard, s = std::move(owned), token](const int*, const int& next) {
        heard.push_back(*s + " " + std::to_string(next));
    });
    // From inside a provider too.
    Provider<int> watcher([&](Ref& ref) {
        ref.listen(value, [&heard, u = std::make_unique<int>(7)](const int*, const int& next) {
            heard.push_back("ref " + std::to_string(next + *u));
        });
        return 0;
    });
    container.read(watcher);
    container.read(value.notifier()).setState(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"fn 0>1", "owned 1", "ref 8"}));
    EXPECT_EQ(token.use_count(), 2);
    b.close();
    // b is also replaced by an empty subscription, so that neither the container nor the handle
    // can still keep the callable; the local token is then the one share left.
    b = ProviderSubscription<int>();
    EXPECT_EQ(token.use_count(), 1);  // a closed and dropped listener's callable is gone with it
    a.close();
}

TEST_F(NotifierTest, ListenerMayCloseItselfAndOthersWhileBeingNotified) {
    StateProvider<int> value([](Ref&) { return 0; });
    int firstCalls = 0, secondCalls = 0;
    // Declared ahead of first's listener, which captures it by reference, but subscribed after it,
    // so that first is called first and can close second before its turn.
    ProviderSubscription<int> second;
    ProviderSubscription<int> first = container.listen(value, [&](const int*, const int&) {
        ++firstCalls;
        first.close();
        second.close();
    });
    second = container.listen(value, [&](const int*, const int&) { ++secondCalls; });
    container.read(value.notifier()).setState(1);
    container.read(value.notifier()).setState(2);
    // The write of 1 calls first and skips second, although second was subscribed when the round
    // began. The write of 2 finds no listener.
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(NotifierTest, ListenerListKeepsItsPlacesUntilTheOuterNotificationEnds) {
    StateProvider<int> source([](Ref&) { return 0; });
    int builds = 0;
    // The build count makes each value new, so a rebuild is a change to announce: 0 * 10 + 1 = 1
    // on listening, then 1 * 10 + 2 = 12.
    Provider<int> shown([&](Ref& ref) { return ref.watch(source) * 10 + ++builds; });
    std::vector<std::string> heard;
    ProviderSubscription<int> first, second, third;
    first = container.listen(shown, [&](const int*, const int& v) {
        heard.push_back("first " + std::to_string(v));
        first.close();
        // Rebuilt and announced again inside this call: the closed listener leaves the list
        // only once this outer notification is done with it too.
        container.invalidate(shown);
        // This read rebuilds to 1 * 10 + 3 = 13 and calls second and third from inside first's
        // call, so their lines precede the one pushed here.
        heard.push_back("read " + std::to_string(container.read(shown)));
    });
    second = container.listen(shown, [&](const int*, const int& v) { heard.push_back("second " + std::to_string(v)); });
    third = container.listen(shown, [&](const int*, const int& v) { heard.push_back("third " + std::to_string(v)); });
    container.read(source.notifier()).setState(1);
    loop.flushMicrotasks();
    // Back in the outer round, second and third are called once more and get the value as it is
    // now, 13, not the 12 the round began with.
    EXPECT_EQ(heard, (std::vector<std::string>{"first 12", "second 13", "third 13", "read 13", "second 13", "third 13"}));
    heard.clear();
    container.read(source.notifier()).setState(2);
    loop.flushMicrotasks();
    EXPECT_EQ(heard, (std::vector<std::string>{"second 24", "third 24"}));
}

TEST_F(NotifierTest, RefListenIsClosedWhenTheListenerRebuilds) {
    StateProvider<int> source([](Ref&) { return 0; });
    StateProvider<int> trigger([](Ref&) { return 0; });
    std::vector<int> heard;
    // The listen is tied to the build that made it: rebuilding because trigger changed closes it
    // and opens a new one. If both stayed open, the write of 2 would be heard twice and heard
    // would be 1, 2, 2.
    Provider<int> watcher([&](Ref& ref) {
        ref.listen(source, [&](const int*, const int& next) { heard.push_back(next); });
        return ref.watch(trigger);
    });
    auto sub = container.listen(watcher, [](const int*, const int&) {});
    container.read(source.notifier()).setState(1);
    container.read(trigger.notifier()).setState(1);
    loop.flushMicrotasks();  // watcher rebuilt: one listen again, not two
    container.read(source.notifier()).setState(2);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
}

TEST_F(NotifierTest, ListenerErrorsGoToTheZoneAndOtherListenersStillRun) {
    StateProvider<int> value([](Ref&) { return 0; });
    std::vector<std::string> reported;
    int laterCalls = 0;
    // The error goes to the zone's handler and not to the caller of setState, which has to get
    // past a's failure and still reach b.
    runZonedGuarded(
        [&] {
            auto a = container.listen(value, [](const int*, const int&) { throw std::runtime_error("listener broke"); });
            auto b = container.listen(value, [&](const int*, const int&) { ++laterCalls; });
            container.read(value.notifier()).setState(1);
        },
        [&](std::exception_ptr e, const StackTrace&) { reported.push_back(exceptionMessage(e)); });
    EXPECT_EQ(reported, (std::vector<std::string>{"listener broke"}));
    EXPECT_EQ(laterCalls, 1);
}

TEST_F(NotifierTest, NotifierBuildErrorIsItsState) {
    struct Broken : Notifier<int> {
        int build() override { throw std::runtime_error("corrupt store"); }
    };
    NotifierProvider<Broken> broken;
    EXPECT_THROW(container.read(broken), std::runtime_error);
    EXPECT_THROW(container.read(broken.notifier()).state(), std::runtime_error);
}

// Async notifiers ------------------------------------------------------------

struct Profile : AsyncNotifier<std::string> {
    // The test finishes a load by completing this. A completer can be completed once, so a build
    // puts a new one here, and the test then settles the latest load.
    Completer<std::string> pending;
    int builds = 0;
    Future<std::string> build() override {
        ++builds;
        pending = Completer<std::string>();
        return pending.future();
    }
};

TEST_F(NotifierTest, AsyncNotifierGoesLoadingDataReloadingError) {
    AsyncNotifierProvider<Profile> profile;
    std::vector<std::string> log;
    auto sub = container.listen(profile, [&](const AsyncValue<std::string>*, const AsyncValue<std::string>& next) {
        log.push_back(next.when([](const std::string& v) { return "data " + v; },
                                [](std::exception_ptr e, const StackTrace&) { return "error " + exceptionMessage(e); },
                                [] { return std::string("loading"); }));
    });
    AsyncValue<std::string> first = container.read(profile);
    EXPECT_TRUE(first.isLoading());
    EXPECT_FALSE(first.hasValue());
    EXPECT_THROW(first.value(), StateError);

    Profile& n = container.read(profile.notifier());
    n.pending.complete("ada");
    loop.flushMicrotasks();
    EXPECT_EQ(container.read(profile).value(), "ada");

    container.invalidate(profile);
    loop.flushMicrotasks();
    AsyncValue<std::string> refreshing = container.read(profile);
    EXPECT_TRUE(refreshing.isLoading());
    EXPECT_TRUE(refreshing.isRefreshing());
    EXPECT_EQ(refreshing.value(), "ada");  // the previous value stays while reloading

    // The rebuild ran on the same notifier, so pending is now the second build's completer, and
    // this fails the reload, not the first load.
    n.pending.completeError(std::make_exception_ptr(std::runtime_error("offline")));
    loop.flushMicrotasks();
    AsyncValue<std::string> failed = container.read(profile);
    EXPECT_TRUE(failed.hasError());
    EXPECT_FALSE(failed.isLoading());
    // A failed reload keeps the last good value beside the error, yet when picks the error branch,
    // as the last log line shows.
    EXPECT_EQ(*failed.valueOrNull(), "ada");
    EXPECT_EQ(exceptionMessage(failed.error()), "offline");
    EXPECT_EQ(n.builds, 2);
    // A refresh keeps showing data, so `when` reports it rather than loading.
    EXPECT_EQ(log, (std::vector<std::string>{"data ada", "data ada", "error offline"}));
}

TEST_F(NotifierTest, AsyncReloadFromADependencyShowsLoadingWithThePreviousValue) {
    StateProvider<int> userId([](Ref&) { return 1; });
    // Ref comes by value because the build is a coroutine: the copy lives in the coroutine's frame
    // and stays usable after a co_await. The watch comes before the wait here, so id is fixed at
    // the start of a load.
    FutureProvider<std::string> user([&](Ref ref) -> Future<std::string> {
        int id = ref.watch(userId);
        co_await Future<void>::delayed(10ms);
        co_return "user" + std::to_string(id);
    });
    auto sub = container.listen(user, [](const AsyncValue<std::string>*, const AsyncValue<std::string>&) {});
    loop.elapse(10ms);
    EXPECT_EQ(sub.read().value(), "user1");

    container.read(userId.notifier()).setState(2);
    loop.flushMicrotasks();
    AsyncValue<std::string> reloading = sub.read();
    // A changed dependency counts as reloading, an invalidation as refreshing. The old value is
    // kept in both cases, but here when takes the loading branch and returns 2, though user1 is
    // still there.
    EXPECT_TRUE(reloading.isReloading());
    EXPECT_FALSE(reloading.isRefreshing());
    EXPECT_EQ(reloading.value(), "user1");
    EXPECT_EQ(reloading.when([](const std::string&) { return 0; }, [](std::exception_ptr, const StackTrace&) { return 1; },
                             [] { return 2; }),
              2);
    loop.elapse(10ms);
    EXPECT_EQ(sub.read().value(), "user2");
}

TEST_F(NotifierTest, FutureOfAnAsyncProviderCompletesWithTheLoad) {
    AsyncNotifierProvider<Profile> profile;
    Future<std::string> f = container.read(profile.future());
    FutureProvider<std::size_t> length([&](Ref ref) -> Future<std::size_t> {
        std::string name = co_await ref.watch(profile.future());
        co_return name.size();
    });
    auto sub = container.listen(length, [](const AsyncValue<std::size_t>*, const AsyncValue<std::size_t>&) {});
    EXPECT_FALSE(f.isCompleted());
    container.read(profile.notifier()).pending.complete("grace");
    // One flush carries the result through both steps: profile gets grace, the build awaiting its
    // future resumes, and length ends with 5.
    loop.flushMicrotasks();
    ASSERT_TRUE(f.isCompleted());
    EXPECT_EQ(f.get(), "grace");
    EXPECT_EQ(sub.read().value(), 5u);
}

// A watch after the first await (the build's synchronous part is over) is a dependency too.
TEST_F(NotifierTest, WatchAfterAnAwaitRebuildsOnChange) {
    StateProvider<int> factor([](Ref&) { return 1; });
    int builds = 0;
    // The dependency on factor exists from the moment the build resumes and reaches the watch, 5
    // ms in. The value is then 1 * 10 = 10, and the change to 2 starts another build, which gives
    // 2 * 10 = 20.
    auto scaled = FutureProvider<int>([&](Ref ref) -> Future<int> {
        ++builds;
        co_await Future<void>::delayed(5ms);
        co_return ref.watch(factor) * 10;
    });
    auto sub = container.listen(scaled, [](const AsyncValue<int>*, const AsyncValue<int>&) {});
    loop.elapse(5ms);
    EXPECT_EQ(sub.read().value(), 10);
    container.read(factor.notifier()).setState(2);
    // Advancing the clock also runs the waiting microtask, so the rebuild starts and its 5 ms
    // delay ends within this one call.
    loop.elapse(5ms);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(sub.read().value(), 20);
}

TEST_F(NotifierTest, SynchronousFailureOfAsyncBuildBecomesAnErrorState) {
    // Without co_await or co_return this is an ordinary function, so it throws before any Future
    // exists. The read still returns normally, with the error as its value and no flush needed.
    FutureProvider<int> failing([](Ref) -> Future<int> { throw std::runtime_error("bad config"); });
    AsyncValue<int> v = container.read(failing);
    EXPECT_TRUE(v.hasError());
    EXPECT_FALSE(v.isLoading());
    EXPECT_THROW(v.value(), std::runtime_error);
    Future<int> f = container.read(failing.future());
    EXPECT_TRUE(f.hasError());
}

// A void load has no value to compare, so hasValue() tells a finished load from a running one.
TEST_F(NotifierTest, AsyncNotifierOfVoid) {
    struct Startup : AsyncNotifier<void> {
        Future<void> build() override { co_await Future<void>::delayed(5ms); }
    };
    AsyncNotifierProvider<Startup> startup;
    auto sub = container.listen(startup, [](const AsyncValue<void>*, const AsyncValue<void>&) {});
    EXPECT_TRUE(container.read(startup).isLoading());
    loop.elapse(5ms);
    EXPECT_TRUE(container.read(startup).hasValue());
    EXPECT_FALSE(container.read(startup).isLoading());
}

TEST_F(NotifierTest, FutureProviderOverrideWithValueHasDataAtOnce) {
    // The override takes the place of this function; if it still ran, its throw would become the
    // state and value() would rethrow it.
    FutureProvider<int> remote([](Ref) -> Future<int> { throw std::logic_error("no network in tests"); });
    ProviderContainer c({remote.overrideWithValue(42)});
    EXPECT_EQ(c.read(remote).value(), 42);
}

// Stream providers -----------------------------------------------------------

TEST_F(NotifierTest, StreamProviderFollowsEventsAndErrors) {
    StreamController<int> controller;
    int listens = 0;
    // The function hands over the stream once; later events, the error included, arrive through
    // that one subscription and do not run it again.
    StreamProvider<int> ticks([&](Ref) {
        ++listens;
        return controller.stream();
    });
    std::vector<std::string> log;
    auto sub = container.listen(ticks, [&](const AsyncValue<int>*, const AsyncValue<int>& next) {
        log.push_back(next.hasError() ? "error" : std::to_string(next.value()));
    });
    EXPECT_TRUE(sub.read().isLoading());
    // Two events added before a flush are announced as two changes, not merged into the later one.
    controller.add(1);
    controller.add(2);
    loop.flushMicrotasks();
    // The error becomes the current state but does not end the subscription, so 3 still arrives
    // and replaces it.
    controller.addError(std::make_exception_ptr(std::runtime_error("dropped")));
    loop.flushMicrotasks();
    controller.add(3);
    loop.flushMicrotasks();
    EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "error", "3"}));
    EXPECT_EQ(listens, 1);
}

TEST_F(NotifierTest, StreamProviderCancelsItsSubscriptionWhenDisposed) {
    StreamController<int> controller(/*broadcast=*/true);
    bool cancelled = false;
    controller.onCancel([&] { cancelled = true; });
    // The stream subscription belongs to the provider's state, so it is cancelled when that state
    // is discarded, on the microtask after the last listener closes.
    auto ticks = StreamProvider<int>::autoDispose([&](Ref) { return controller.stream(); });
    auto sub = container.listen(ticks, [](const AsyncValue<int>*, const AsyncValue<int>&) {});
    EXPECT_TRUE(controller.hasListener());
    sub.close();
    loop.flushMicrotasks();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(container.exists(ticks));
}

// Selections -----------------------------------------------------------------

struct Note {
    std::string title;
    int words = 0;
    bool operator==(const Note&) const = default;
};

TEST_F(NotifierTest, SelectRebuildsAndNotifiesOnlyWhenTheSelectedPartChanges) {
    StateProvider<Note> note([](Ref&) { return Note{"draft", 0}; });
    int titleBuilds = 0;
    Provider<std::string> heading([&](Ref& ref) {
        ++titleBuilds;
        // The dependency is on the title alone. Going from {draft, 0} to {draft, 12} leaves it
        // equal, so heading is not rebuilt; going on to {final, 12} rebuilds it.
        return "# " + ref.watch(note.select([](const Note& n) { return n.title; }));
    });
    std::vector<std::string> changes;
    auto headingSub = container.listen(heading, [](const std::string*, const std::string&) {});
    // prev can be dereferenced without a null check because this listen asks for no immediate
    // call, so its first call comes with a change from 0 to 12.
    auto wordsSub = container.listen(
        note.select([](const Note& n) { return n.words; }),
        [&](const int* prev, const int& next) { changes.push_back(std::to_string(*prev) + "->" + std::to_string(next)); });

    container.read(note.notifier()).update([](const Note& n) { return Note{n.title, 12}; });
    loop.flushMicrotasks();
    EXPECT_EQ(titleBuilds, 1);
    EXPECT_EQ(wordsSub.read(), 12);

    container.read(note.notifier()).update([](const Note& n) { return Note{"final", n.words}; });
    loop.flushMicrotasks();
    EXPECT_EQ(titleBuilds, 2);
    EXPECT_EQ(headingSub.read(), "# final");
    EXPECT_EQ(changes, (std::vector<std::string>{"0->12"}));
    EXPECT_EQ(container.read(note.select([](const Note& n) { return n.words * 2; })), 24);
}

}  // namespace

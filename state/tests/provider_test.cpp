// Plain providers: lazy builds, dependency tracking, equality, errors, cascades and overrides.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/state/state.hpp"

using namespace tess;

namespace {

struct Fixture : ::testing::Test {
    FakeEventLoop loop;
    ProviderContainer container;
};

using ProviderTest = Fixture;

// A settable source plus counters of how often its dependants build.
struct Graph {
    int sourceBuilds = 0;
    int doubledBuilds = 0;
    int labelBuilds = 0;
    StateProvider<int> source{[this](Ref&) {
        ++sourceBuilds;
        return 1;
    }};
    Provider<int> doubled{[this](Ref& ref) {
        ++doubledBuilds;
        return ref.watch(source) * 2;
    }};
    Provider<std::string> label{[this](Ref& ref) {
        ++labelBuilds;
        return "v" + std::to_string(ref.watch(doubled));
    }};
};

TEST_F(ProviderTest, BuildsLazilyOnceAndCachesTheValue) {
    Graph g;
    EXPECT_FALSE(container.exists(g.label));
    EXPECT_EQ(container.read(g.label), "v2");
    EXPECT_EQ(container.read(g.label), "v2");
    EXPECT_EQ(g.sourceBuilds, 1);
    EXPECT_EQ(g.doubledBuilds, 1);
    EXPECT_EQ(g.labelBuilds, 1);
    EXPECT_TRUE(container.exists(g.doubled));
}

TEST_F(ProviderTest, CopiesOfAProviderAreTheSameProvider) {
    int builds = 0;
    Provider<int> p([&](Ref&) { return ++builds; });
    Provider<int> copy = p;
    EXPECT_EQ(container.read(p), 1);
    EXPECT_EQ(container.read(copy), 1);
    EXPECT_EQ(builds, 1);
}

TEST_F(ProviderTest, DependantRebuildsWhenAWatchedValueChanges) {
    Graph g;
    std::vector<std::string> seen;
    auto sub = container.listen(g.label, [&](const std::string*, const std::string& next) { seen.push_back(next); });

    container.read(g.source.notifier()).setState(5);
    // Lazy until the next read, or until the microtask flush for listened providers.
    EXPECT_EQ(g.labelBuilds, 1);
    loop.flushMicrotasks();
    EXPECT_EQ(seen, (std::vector<std::string>{"v10"}));
    EXPECT_EQ(g.doubledBuilds, 2);
    EXPECT_EQ(g.labelBuilds, 2);
    sub.close();
}

// A rebuilt provider tells the listeners open at that moment, one or several, whatever closed
// before; a listener may close itself while it is told.
TEST_F(ProviderTest, RebuildsTellTheListenersOpenAtThatMoment) {
    Graph g;
    std::vector<std::string> heard;
    auto set = [&](int v) {
        container.read(g.source.notifier()).setState(v);
        loop.flushMicrotasks();
    };
    ProviderSubscription<int> a = container.listen(g.doubled, [&](const int* prev, const int& next) {
        heard.push_back("a " + std::to_string(prev ? *prev : -1) + ">" + std::to_string(next));
    });
    ProviderSubscription<std::string> once;
    once = container.listen(g.label, [&](const std::string*, const std::string& next) {
        heard.push_back("once " + next);
        once.close();  // the only listener of label, closing in its own call
    });
    set(2);
    ProviderSubscription<int> b;
    b = container.listen(g.doubled, [&](const int*, const int& next) {
        heard.push_back("b " + std::to_string(next));
        b.close();
    });
    set(3);
    set(4);  // a alone again
    a.close();
    set(5);
    EXPECT_EQ(heard, (std::vector<std::string>{"a 2>4", "once v4", "a 4>6", "b 6", "a 6>8"}));
    EXPECT_EQ(container.read(g.label), "v10");
}

TEST_F(ProviderTest, ReadPullsAChangedValueSynchronously) {
    Graph g;
    EXPECT_EQ(container.read(g.label), "v2");
    container.read(g.source.notifier()).setState(3);
    EXPECT_EQ(container.read(g.label), "v6");
}

TEST_F(ProviderTest, EqualValueDoesNotRebuildDependantsOrNotify) {
    Graph g;
    int parityBuilds = 0;
    Provider<bool> parity([&](Ref& ref) { return ref.watch(g.source) % 2 == 0; });
    Provider<std::string> parityText([&](Ref& ref) {
        ++parityBuilds;
        return std::string(ref.watch(parity) ? "even" : "odd");
    });
    int calls = 0;
    auto sub = container.listen(parityText, [&](const std::string*, const std::string&) { ++calls; });
    auto sourceSub = container.listen(g.source, [&](const int*, const int&) { ++calls; });

    container.read(g.source.notifier()).setState(1);  // same value: nothing at all
    loop.flushMicrotasks();
    EXPECT_EQ(calls, 0);

    container.read(g.source.notifier()).setState(3);  // changed, but parity stays odd
    loop.flushMicrotasks();
    EXPECT_EQ(calls, 1);  // only the source listener
    EXPECT_EQ(parityBuilds, 1);
    EXPECT_EQ(sub.read(), "odd");
}

struct NoEquality {
    int n;
};

TEST_F(ProviderTest, ValuesWithoutEqualityAlwaysNotify) {
    StateProvider<NoEquality> box([](Ref&) { return NoEquality{1}; });
    int calls = 0;
    auto sub = container.listen(box, [&](const NoEquality* prev, const NoEquality& next) {
        ASSERT_NE(prev, nullptr);
        EXPECT_EQ(prev->n, 1);
        EXPECT_EQ(next.n, 1);
        ++calls;
    });
    container.read(box.notifier()).setState(NoEquality{1});
    EXPECT_EQ(calls, 1);
}

TEST_F(ProviderTest, BuildErrorIsHeldAndRethrownOnEveryRead) {
    int builds = 0;
    Provider<int> failing([&](Ref&) -> int {
        ++builds;
        throw std::runtime_error("no service");
    });
    Provider<int> dependant([&](Ref& ref) { return ref.watch(failing) + 1; });
    EXPECT_THROW(container.read(failing), std::runtime_error);
    EXPECT_THROW(container.read(failing), std::runtime_error);
    EXPECT_EQ(builds, 1);
    try {
        container.read(dependant);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no service");
    }
}

// After an error there is no previous value to hand over, even when the value after it equals
// the one before it; a dependant rebuilds from that value instead of keeping the error.
TEST_F(ProviderTest, ErrorsReachListenersOnErrorAndTheNextValueIsNew) {
    for (int after : {4, 1}) {
        ProviderContainer c;
        StateProvider<int> input([](Ref&) { return 1; });
        Provider<int> checked([&](Ref& ref) {
            int v = ref.watch(input);
            if (v < 0) throw std::invalid_argument("negative");
            return v;
        });
        Provider<int> dependant([&](Ref& ref) { return ref.watch(checked) * 10; });
        std::vector<std::string> events;
        auto sub = c.listen(
            checked, [&](const int* prev, const int& next) {
                events.push_back((prev ? std::to_string(*prev) : "none") + "->" + std::to_string(next));
            },
            false, [&](std::exception_ptr) { events.push_back("error"); });
        EXPECT_EQ(c.read(dependant), 10);
        c.read(input.notifier()).setState(-1);
        loop.flushMicrotasks();
        EXPECT_THROW(c.read(dependant), std::invalid_argument);
        c.read(input.notifier()).setState(after);
        loop.flushMicrotasks();
        EXPECT_EQ(events, (std::vector<std::string>{"error", "none->" + std::to_string(after)})) << "after " << after;
        EXPECT_EQ(c.read(dependant), after * 10) << "after " << after;
    }
}

TEST_F(ProviderTest, CircularDependencyBecomesTheProvidersError) {
    struct Cycle {
        Provider<int> a{[this](Ref& ref) { return ref.watch(b) + 1; }};
        Provider<int> b{[this](Ref& ref) { return ref.watch(a) + 1; }};
    } cycle;
    EXPECT_THROW(container.read(cycle.a), CircularDependencyError);
}

TEST_F(ProviderTest, InvalidationCascadesLazilyAndStopsAtEqualValues) {
    int rootBuilds = 0, midBuilds = 0, leafBuilds = 0, otherBuilds = 0;
    int rootValue = 1;
    Provider<int> root([&](Ref&) {
        ++rootBuilds;
        return rootValue;
    });
    Provider<int> mid([&](Ref& ref) {
        ++midBuilds;
        return ref.watch(root) * 10;
    });
    Provider<int> leaf([&](Ref& ref) {
        ++leafBuilds;
        return ref.watch(mid) + 1;
    });
    Provider<int> unlistened([&](Ref& ref) {
        ++otherBuilds;
        return ref.watch(root);
    });
    std::vector<int> seen;
    auto sub = container.listen(leaf, [&](const int*, const int& v) { seen.push_back(v); });
    EXPECT_EQ(container.read(unlistened), 1);

    // Same value after invalidation: the root rebuilds, nothing downstream does.
    container.invalidate(root);
    loop.flushMicrotasks();
    EXPECT_EQ(rootBuilds, 2);
    EXPECT_EQ(midBuilds, 1);
    EXPECT_TRUE(seen.empty());

    rootValue = 2;
    container.invalidate(root);
    EXPECT_EQ(rootBuilds, 2);  // nothing runs before the microtask
    loop.flushMicrotasks();
    EXPECT_EQ(rootBuilds, 3);
    EXPECT_EQ(midBuilds, 2);
    EXPECT_EQ(seen, (std::vector<int>{21}));
    EXPECT_EQ(otherBuilds, 1);  // not listened: waits for a read
    EXPECT_EQ(container.read(unlistened), 2);
    EXPECT_EQ(otherBuilds, 2);
}

// Listened providers are brought up to date in the order a change reaches them: depth first,
// the latest dependant first, each once however many paths lead to it. What a listener changes
// meanwhile (another provider, or one already brought up to date) follows after the rest.
TEST_F(ProviderTest, ListenersRunInTheOrderTheChangeReachesThem) {
    int rootValue = 0, aExtra = 0, otherValue = 0;
    Provider<int> root([&](Ref&) { return rootValue; });
    Provider<int> a([&](Ref& ref) { return ref.watch(root) + aExtra; });
    Provider<int> c([&](Ref& ref) { return ref.watch(root) + 1; });
    Provider<int> c1([&](Ref& ref) { return ref.watch(c) + ref.watch(a); });  // reached through c and a
    Provider<int> other([&](Ref&) { return otherValue; });
    // More listened dependants of one provider than the flush looks ahead.
    std::vector<Provider<int>> wide;
    for (int i = 0; i < 20; ++i) wide.emplace_back([&a, i](Ref& ref) { return ref.watch(a) * 100 + i; });

    std::vector<std::string> calls;
    bool changedOther = false, changedA = false;
    std::vector<ProviderSubscription<int>> subs;
    for (int i = 0; i < 20; ++i) {
        subs.push_back(container.listen(wide[i], [&, i](const int*, const int&) {
            calls.push_back("w" + std::to_string(i));
            if (i == 10 && !changedA) {  // w10 (and what follows it) is stale again at once
                changedA = true;
                ++aExtra;
                container.invalidate(a);
            }
        }));
    }
    subs.push_back(container.listen(c1, [&](const int*, const int&) {
        calls.push_back("c1");
        if (!changedOther) {
            changedOther = true;
            ++otherValue;
            container.invalidate(other);
        }
    }));
    subs.push_back(container.listen(other, [&](const int*, const int&) { calls.push_back("other"); }));

    ++rootValue;
    container.invalidate(root);
    loop.flushMicrotasks();

    std::vector<std::string> expected{"c1"};
    for (int i = 19; i >= 0; --i) expected.push_back("w" + std::to_string(i));
    expected.push_back("other");
    expected.push_back("c1");
    for (int i = 19; i >= 10; --i) expected.push_back("w" + std::to_string(i));
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(container.read(wide[3]), 203);
}

// Several invalidations before one flush: each walk appends to what the earlier ones queued,
// and a provider reached by all of them is queued (and notified) once, where it was first reached.
TEST_F(ProviderTest, InvalidationsBeforeAFlushQueueEachListenedDependantOnceInOrder) {
    constexpr int kSources = 3, kWide = 100;  // more than the queue first holds
    int sourceValue = 0;
    std::vector<Provider<int>> sources;
    std::vector<Provider<int>> wide;
    for (int s = 0; s < kSources; ++s) sources.emplace_back([&](Ref&) { return sourceValue; });
    for (int s = 0; s < kSources; ++s) {
        for (int i = 0; i < kWide; ++i) {
            wide.emplace_back([&sources, s, i](Ref& ref) { return ref.watch(sources[s]) * 1000 + s * kWide + i; });
        }
    }
    Provider<int> all([&](Ref& ref) {
        int sum = 0;
        for (auto& p : sources) sum += ref.watch(p);
        return sum;
    });
    std::vector<std::string> calls;
    std::vector<ProviderSubscription<int>> subs;
    for (int k = 0; k < kSources * kWide; ++k) {
        subs.push_back(container.listen(wide[k], [&calls, k](const int*, const int& v) {
            calls.push_back(std::to_string(k) + "=" + std::to_string(v));
        }));
    }
    subs.push_back(container.listen(all, [&](const int*, const int& v) { calls.push_back("all=" + std::to_string(v)); }));

    sourceValue = 1;
    for (auto& p : sources) container.invalidate(p);
    loop.flushMicrotasks();

    // Each walk goes through the dependants from the last one: `all` first, then each source's own.
    std::vector<std::string> expected{"all=" + std::to_string(kSources)};
    for (int s = 0; s < kSources; ++s) {
        for (int i = kWide - 1; i >= 0; --i) {
            const int k = s * kWide + i;
            expected.push_back(std::to_string(k) + "=" + std::to_string(1000 + k));
        }
    }
    EXPECT_EQ(calls, expected);
}

// A long chain with a listened provider beside every link: the change goes down the whole
// chain before it comes back up through the side branches, deepest first.
TEST_F(ProviderTest, ChangeReachesTheEndOfALongChainWithBranchesAtEveryLink) {
    constexpr int kLength = 200;
    int rootValue = 0;
    std::vector<Provider<int>> chain;
    std::vector<Provider<int>> side;
    chain.reserve(kLength);
    chain.emplace_back([&](Ref&) { return rootValue; });
    for (int i = 1; i < kLength; ++i) chain.emplace_back([&chain, i](Ref& ref) { return ref.watch(chain[i - 1]) + 1; });
    for (int i = 0; i < kLength; ++i) side.emplace_back([&chain, i](Ref& ref) { return ref.watch(chain[i]) * 1000; });
    std::vector<std::pair<int, int>> calls;  // (branch, value)
    std::vector<ProviderSubscription<int>> subs;
    for (int i = 0; i < kLength; ++i) {
        subs.push_back(container.listen(side[i], [&calls, i](const int*, const int& v) { calls.emplace_back(i, v); }));
    }

    rootValue = 1;
    container.invalidate(chain[0]);
    loop.flushMicrotasks();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kLength));
    for (int k = 0; k < kLength; ++k) {
        const int i = kLength - 1 - k;
        EXPECT_EQ(calls[k], std::make_pair(i, (i + 1) * 1000));
    }
}

TEST_F(ProviderTest, RefreshRebuildsAtOnce) {
    int n = 0;
    Provider<int> counter([&](Ref&) { return ++n; });
    EXPECT_EQ(container.read(counter), 1);
    EXPECT_EQ(container.refresh(counter), 2);
    EXPECT_EQ(container.read(counter), 2);
}

// Functions of every shape: one whose own state changes between builds (the declaration keeps
// that one closure, shared by every container) and ones too big or not plain enough to travel
// with the element, as provider and as family.
TEST_F(ProviderTest, FunctionsKeepTheirCapturesAndStateAcrossRebuilds) {
    Provider<int> counting([n = 0](Ref&) mutable { return ++n; });
    const std::string prefix = "a prefix longer than any small string buffer: ";
    Provider<std::string> big([prefix, counting](Ref& ref) { return prefix + std::to_string(ref.watch(counting)); });
    auto bigFamily = Provider<std::string>::family<int>(
        [prefix, counting](Ref& ref, const int& k) { return prefix + std::to_string(k + ref.watch(counting)); });

    EXPECT_EQ(container.read(big), prefix + "1");
    EXPECT_EQ(container.read(bigFamily(10)), prefix + "11");
    EXPECT_EQ(container.refresh(counting), 2);
    EXPECT_EQ(container.read(big), prefix + "2");
    EXPECT_EQ(container.read(bigFamily(10)), prefix + "12");

    ProviderContainer other;
    EXPECT_EQ(other.read(big), prefix + "3");
    EXPECT_EQ(container.read(counting), 2);
}

TEST_F(ProviderTest, DroppedDependencyNoLongerRebuilds) {
    StateProvider<bool> useA([](Ref&) { return true; });
    StateProvider<int> a([](Ref&) { return 1; });
    StateProvider<int> b([](Ref&) { return 100; });
    int builds = 0;
    Provider<int> pick([&](Ref& ref) {
        ++builds;
        return ref.watch(useA) ? ref.watch(a) : ref.watch(b);
    });
    auto sub = container.listen(pick, [](const int*, const int&) {});
    container.read(useA.notifier()).setState(false);
    loop.flushMicrotasks();
    EXPECT_EQ(sub.read(), 100);
    EXPECT_EQ(builds, 2);
    container.read(a.notifier()).setState(5);  // no longer watched
    loop.flushMicrotasks();
    EXPECT_EQ(builds, 2);
}

// A rebuild confirms its dependencies in the order it watches them: watches in another order,
// repeated, added in the middle or left out must all leave exactly the watched ones linked.
TEST_F(ProviderTest, WatchesInAnotherOrderRepeatedOrAddedKeepExactlyTheWatchedOnes) {
    StateProvider<int> shape([](Ref&) { return 0; });
    std::vector<StateProvider<int>> inputs;
    for (int i = 0; i < 3; ++i) inputs.emplace_back([i](Ref&) { return 1 << i; });
    const std::vector<std::vector<int>> orders = {
        {0, 1},     // the first build
        {1, 0, 0},  // swapped, and one watched twice
        {1, 2, 0},  // one added in the middle
        {2},        // two left out
        {0, 1},     // back
    };
    int builds = 0;
    Provider<int> mix([&](Ref& ref) {
        ++builds;
        int total = 0;
        for (int i : orders[ref.watch(shape)]) total += ref.watch(inputs[i]);
        return total;
    });
    int heard = 0;
    auto sub = container.listen(mix, [&](const int*, const int& v) { heard = v; });
    std::vector<int> values = {1, 2, 4};
    auto expected = [&](int o) {
        int total = 0;
        for (int i : orders[o]) total += values[i];
        return total;
    };
    for (int o = 0; o < static_cast<int>(orders.size()); ++o) {
        container.read(shape.notifier()).setState(o);
        loop.flushMicrotasks();
        ASSERT_EQ(sub.read(), expected(o)) << "order " << o;
        for (int i = 0; i < 3; ++i) {
            const bool watched = std::count(orders[o].begin(), orders[o].end(), i) > 0;
            builds = 0;
            values[i] += 10;
            container.read(inputs[i].notifier()).setState(values[i]);
            loop.flushMicrotasks();
            EXPECT_EQ(builds, watched ? 1 : 0) << "order " << o << ", input " << i;
            EXPECT_EQ(heard, expected(o)) << "order " << o << ", input " << i;
        }
    }
}

// Wide nodes: more dependants and dependencies than an element keeps inline, with links
// dropped from the middle of those lists.
TEST_F(ProviderTest, WideGraphKeepsEveryLinkThroughRebuildsAndDrops) {
    constexpr int kInputs = 6;
    constexpr int kSums = 9;
    std::vector<StateProvider<int>> inputs;
    for (int i = 0; i < kInputs; ++i) inputs.emplace_back([i](Ref&) { return i; });
    StateProvider<int> skip([](Ref&) { return -1; });  // the input each sum leaves out
    std::vector<int> builds(kSums, 0);
    std::vector<Provider<int>> sums;
    for (int s = 0; s < kSums; ++s) {
        sums.push_back(Provider<int>::autoDispose([&, s](Ref& ref) {
            ++builds[s];
            const int left = ref.watch(skip);
            int total = s * 100;
            for (int i = 0; i < kInputs; ++i) {
                if (i != left) total += ref.watch(inputs[i]);
            }
            return total;
        }));
    }
    std::vector<int> heard(kSums, 0);
    std::vector<ProviderSubscription<int>> subs;
    for (int s = 0; s < kSums; ++s) {
        subs.push_back(container.listen(sums[s], [&heard, s](const int*, const int& v) { heard[s] = v; }));
    }
    auto setInput = [&](int i, int v) {
        container.read(inputs[i].notifier()).setState(v);
        loop.flushMicrotasks();
    };

    setInput(0, 10);  // 0+1+...+5 = 15, now 25
    for (int s = 0; s < kSums; ++s) EXPECT_EQ(heard[s], s * 100 + 25) << s;

    // Every sum drops input 2 (a link from the middle of each list) and keeps the others.
    container.read(skip.notifier()).setState(2);
    loop.flushMicrotasks();
    for (int s = 0; s < kSums; ++s) EXPECT_EQ(heard[s], s * 100 + 23) << s;
    std::fill(builds.begin(), builds.end(), 0);
    setInput(2, 1000);  // no longer watched by anyone
    EXPECT_EQ(builds, std::vector<int>(kSums, 0));
    setInput(5, 50);
    for (int s = 0; s < kSums; ++s) EXPECT_EQ(heard[s], s * 100 + 68) << s;

    // Sums going away one by one leave the inputs' lists of dependants consistent.
    for (int s = 0; s < kSums; s += 2) subs[s].close();
    loop.flushMicrotasks();
    for (int s = 0; s < kSums; ++s) EXPECT_EQ(container.exists(sums[s]), s % 2 == 1) << s;
    std::fill(builds.begin(), builds.end(), 0);
    setInput(1, 7);
    for (int s = 0; s < kSums; ++s) EXPECT_EQ(builds[s], s % 2) << s;
    for (int s = 1; s < kSums; s += 2) EXPECT_EQ(heard[s], s * 100 + 74) << s;

    // Invalidating one input reaches every remaining dependant through the marking walk.
    container.invalidate(inputs[0]);
    loop.flushMicrotasks();
    for (int s = 1; s < kSums; s += 2) EXPECT_EQ(subs[s].read(), s * 100 + 64) << s;
}

// Overrides -----------------------------------------------------------------

struct Service {
    std::string name;
    bool operator==(const Service&) const = default;
};

TEST_F(ProviderTest, OverridesReplaceValuesAndBuilds) {
    Provider<Service> service([](Ref&) -> Service { throw std::logic_error("must be overridden at the root"); },
                              {.name = "serviceProvider"});
    Provider<std::string> greeting([&](Ref& ref) { return "hi " + ref.watch(service).name; });
    StateProvider<int> setting([](Ref&) { return 1; });

    {
        ProviderContainer plain;
        EXPECT_THROW(plain.read(greeting), std::logic_error);
    }
    ProviderContainer c({service.overrideWithValue(Service{"prefs"}), setting.overrideWith([](Ref&) { return 7; })});
    EXPECT_EQ(c.read(greeting), "hi prefs");
    EXPECT_EQ(c.read(setting), 7);
    c.read(setting.notifier()).setState(8);
    EXPECT_EQ(c.read(setting), 8);
}

struct Greeter : Notifier<std::string> {
    std::string build() override { return "real"; }
    virtual void greet() { setState("hello"); }
};
struct FakeGreeter : Greeter {
    std::string build() override { return "fake"; }
    void greet() override { setState("fake hello"); }
};

TEST_F(ProviderTest, NotifierOverrideBuildsTheSubstitute) {
    NotifierProvider<Greeter> greeter;
    ProviderContainer c({greeter.overrideWith([] { return std::make_shared<FakeGreeter>(); })});
    EXPECT_EQ(c.read(greeter), "fake");
    c.read(greeter.notifier()).greet();
    EXPECT_EQ(c.read(greeter), "fake hello");
    EXPECT_EQ(container.read(greeter), "real");  // other containers are untouched
}

}  // namespace

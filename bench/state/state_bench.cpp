// A tree of 10,000 values, each computed from its parent, with a listener on every leaf.
// The root is invalidated and everything recomputes: through the provider container (one
// provider per node, and one family with a member per node), and through a hand-written
// observer list of the same shape. Prints the ratios.
//
// The observer list pushes each new value straight down and tells leaves the new value only.
// Invalidation in the container has more to do for the same outcome: it marks everything
// downstream as stale first (a node nobody listens to is only recomputed when read), then
// recomputes what is listened to by pulling its dependencies, and gives listeners the previous
// value as well. A third, hand-written mark-and-pull tree of the same shape does exactly that
// work and is printed beside the other two.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/state/state.hpp"

namespace {

constexpr int kNodes = 10000;
constexpr int kFanOut = 4;

int parentOf(int i) { return (i - 1) / kFanOut; }
bool isLeaf(int i) { return i * kFanOut + 1 >= kNodes; }

// The provider graphs run their flushes on the loop they are given (the current one, which the
// container posts to): graphs measured side by side share one.
struct ProviderGraph {
    tess::FakeEventLoop& loop;
    int rootInput = 0;
    long sum = 0;
    std::vector<tess::Provider<int>> nodes;
    std::unique_ptr<tess::ProviderContainer> container;
    std::vector<tess::ProviderSubscription<int>> subs;

    explicit ProviderGraph(tess::FakeEventLoop& l) : loop(l) {
        nodes.reserve(kNodes);
        nodes.emplace_back([this](tess::Ref&) { return rootInput; });
        for (int i = 1; i < kNodes; ++i) {
            nodes.emplace_back([this, i](tess::Ref& ref) { return ref.watch(nodes[parentOf(i)]) + 1; });
        }
        container = std::make_unique<tess::ProviderContainer>();
        for (int i = 0; i < kNodes; ++i) {
            if (isLeaf(i)) subs.push_back(container->listen(nodes[i], [this](const int*, const int& v) { sum += v; }));
        }
    }
    void invalidateRoot() {
        ++rootInput;
        container->invalidate(nodes[0]);
        loop.flushMicrotasks();
    }
};

void BM_ProviderGraph(benchmark::State& state) {
    tess::FakeEventLoop loop;
    ProviderGraph g(loop);
    for (auto _ : state) g.invalidateRoot();
    benchmark::DoNotOptimize(g.sum);
    if (g.sum == 0) state.SkipWithError("listeners were not called");
    state.SetItemsProcessed(state.iterations() * kNodes);
}

// The same tree as one family keyed by the node's index, as the app names its members: each
// build names its parent's member anew (`node(parentOf(i))`).
struct ProviderFamilyGraph {
    tess::FakeEventLoop& loop;
    int rootInput = 0;
    long sum = 0;
    tess::ProviderFamily<tess::Provider<int>, int> node = tess::Provider<int>::family<int>(
        [this](tess::Ref& ref, const int& i) { return i == 0 ? rootInput : ref.watch(node(parentOf(i))) + 1; });
    tess::ProviderContainer container;
    std::vector<tess::ProviderSubscription<int>> subs;
    tess::Provider<int> root = node(0);

    explicit ProviderFamilyGraph(tess::FakeEventLoop& l) : loop(l) {
        for (int i = 0; i < kNodes; ++i) {
            if (isLeaf(i)) subs.push_back(container.listen(node(i), [this](const int*, const int& v) { sum += v; }));
        }
    }
    void invalidateRoot() {
        ++rootInput;
        container.invalidate(root);
        loop.flushMicrotasks();
    }
};

void BM_ProviderFamilyGraph(benchmark::State& state) {
    tess::FakeEventLoop loop;
    ProviderFamilyGraph g(loop);
    for (auto _ : state) g.invalidateRoot();
    benchmark::DoNotOptimize(g.sum);
    if (g.sum == 0) state.SkipWithError("listeners were not called");
    state.SetItemsProcessed(state.iterations() * kNodes);
}

// The same tree by hand: each node keeps a list of observers and pushes its new value down.
struct ObservedNode {
    int value = 0;
    std::vector<std::function<void(int)>> observers;
    void set(int v) {
        if (v == value) return;
        value = v;
        for (auto& o : observers) o(v);
    }
};

struct HandWrittenGraph {
    std::vector<std::unique_ptr<ObservedNode>> nodes;
    long sum = 0;
    int rootInput = 0;

    HandWrittenGraph() {
        nodes.reserve(kNodes);
        for (int i = 0; i < kNodes; ++i) nodes.push_back(std::make_unique<ObservedNode>());
        for (int i = 1; i < kNodes; ++i) {
            ObservedNode* self = nodes[i].get();
            nodes[parentOf(i)]->observers.emplace_back([self](int parent) { self->set(parent + 1); });
            if (isLeaf(i)) self->observers.emplace_back([this](int v) { sum += v; });
        }
        for (int i = 1; i < kNodes; ++i) nodes[i]->value = nodes[parentOf(i)]->value + 1;
    }
    void invalidateRoot() { nodes[0]->set(++rootInput); }
};

void BM_HandWrittenObservers(benchmark::State& state) {
    HandWrittenGraph g;
    for (auto _ : state) g.invalidateRoot();
    benchmark::DoNotOptimize(g.sum);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

// The same tree by hand as lazy invalidation does it: mark everything below the root stale,
// then bring each listened node up to date by pulling its parent first, and tell its listeners
// the previous and the new value.
struct LazyNode {
    int value = 0;
    bool stale = false;
    LazyNode* parent = nullptr;
    std::vector<LazyNode*> children;
    std::function<int(int)> compute;
    std::vector<std::function<void(const int*, const int&)>> listeners;
};

struct HandWrittenLazyGraph {
    std::vector<std::unique_ptr<LazyNode>> nodes;
    std::vector<LazyNode*> stack;
    std::vector<LazyNode*> listened;
    long sum = 0;
    int rootInput = 0;

    HandWrittenLazyGraph() {
        nodes.reserve(kNodes);
        for (int i = 0; i < kNodes; ++i) nodes.push_back(std::make_unique<LazyNode>());
        nodes[0]->compute = [this](int) { return rootInput; };
        for (int i = 1; i < kNodes; ++i) {
            LazyNode* self = nodes[i].get();
            self->parent = nodes[parentOf(i)].get();
            self->parent->children.push_back(self);
            self->compute = [](int parent) { return parent + 1; };
            if (isLeaf(i)) self->listeners.emplace_back([this](const int*, const int& v) { sum += v; });
        }
        for (int i = 1; i < kNodes; ++i) nodes[i]->value = nodes[parentOf(i)]->value + 1;
    }
    void pull(LazyNode* n) {
        if (!n->stale) return;
        if (n->parent) pull(n->parent);
        n->stale = false;
        const int next = n->compute(n->parent ? n->parent->value : 0);
        if (next == n->value) return;
        const int prev = std::exchange(n->value, next);
        for (auto& l : n->listeners) l(&prev, n->value);
    }
    void invalidateRoot() {
        ++rootInput;
        stack.push_back(nodes[0].get());
        while (!stack.empty()) {
            LazyNode* n = stack.back();
            stack.pop_back();
            if (n->stale) continue;
            n->stale = true;
            if (!n->listeners.empty()) listened.push_back(n);
            for (LazyNode* c : n->children) stack.push_back(c);
        }
        for (LazyNode* n : listened) pull(n);
        listened.clear();
    }
};

void BM_HandWrittenLazy(benchmark::State& state) {
    HandWrittenLazyGraph g;
    for (auto _ : state) g.invalidateRoot();
    benchmark::DoNotOptimize(g.sum);
    state.SetItemsProcessed(state.iterations() * kNodes);
}

// The fastest of many single runs: on a shared machine the minimum is the figure least
// disturbed by other work.
template <class Graph>
double bestOf(Graph& g) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int round = 0; round < 300; ++round) {
        auto t0 = Clock::now();
        g.invalidateRoot();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return best;
}

// The two trees in alternating blocks of single runs, each block's median against the other's
// from the same moment: what other work on a shared machine does to one block it mostly does
// to its neighbour too. Answers the median of the blocks' ratios. The first run of each block
// (its data coming back into the cache) is left out.
template <class A, class B>
double pairedRatio(A& a, B& b) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBlocks = 60, kRuns = 21;
    auto blockMedian = [](auto& graph) {
        std::vector<double> t;
        t.reserve(kRuns);
        for (int i = 0; i < kRuns; ++i) {
            auto t0 = Clock::now();
            graph.invalidateRoot();
            t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        auto mid = t.begin() + 1 + (kRuns - 1) / 2;
        std::nth_element(t.begin() + 1, mid, t.end());
        return *mid;
    };
    std::vector<double> ratios;
    ratios.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        double ta = blockMedian(a);
        double tb = blockMedian(b);
        ratios.push_back(ta / tb);
    }
    auto mid = ratios.begin() + kBlocks / 2;
    std::nth_element(ratios.begin(), mid, ratios.end());
    return *mid;
}

// Medians of several runs: the ratio is what counts, and the machine may be shared.
// The hand-written trees run first, on a heap no earlier benchmark has left gaps in.
BENCHMARK(BM_HandWrittenObservers)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HandWrittenLazy)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProviderGraph)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProviderFamilyGraph)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each benchmark's median CPU time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
                times[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    {
        // The hand-written tree first, on a fresh heap: laid out as it would be on its own,
        // not scattered through the gaps the provider graphs leave.
        HandWrittenGraph h;
        HandWrittenLazyGraph l;
        tess::FakeEventLoop loop;
        ProviderGraph p(loop);
        ProviderFamilyGraph f(loop);
        double bestProvider = 1e30, bestFamily = 1e30, bestHand = 1e30, bestLazy = 1e30;
        for (int i = 0; i < 5; ++i) {
            bestProvider = std::min(bestProvider, bestOf(p));
            bestFamily = std::min(bestFamily, bestOf(f));
            bestHand = std::min(bestHand, bestOf(h));
            bestLazy = std::min(bestLazy, bestOf(l));
        }
        std::printf("fastest single run: provider graph %.0f us, provider family graph %.0f us, hand-written %.1f us, "
                    "ratios %.2fx and %.2fx\n",
                    bestProvider, bestFamily, bestHand, bestProvider / bestHand, bestFamily / bestHand);
        std::printf("fastest single run: hand-written mark-and-pull %.1f us, provider graph / it %.2fx\n", bestLazy,
                    bestProvider / bestLazy);
        const double plainRatio = pairedRatio(p, h);
        const double familyRatio = pairedRatio(f, h);
        std::printf("alternating blocks: provider graph / hand-written = %.2fx (median of %s; target <= 5x: %s)\n",
                    plainRatio, "60 blocks of 20 runs each", plainRatio <= 5 ? "met" : "MISSED");
        std::printf("alternating blocks: provider family graph / hand-written = %.2fx (median of %s; target <= 5x: %s)\n",
                    familyRatio, "60 blocks of 20 runs each", familyRatio <= 5 ? "met" : "MISSED");
    }
    const auto& t = reporter.times;
    auto hand = t.find("BM_HandWrittenObservers");
    if (hand != t.end() && hand->second > 0) {
        for (const char* name : {"BM_ProviderGraph", "BM_ProviderFamilyGraph"}) {
            auto it = t.find(name);
            if (it != t.end()) {
                // Medians of runs made at other moments, on other heaps: the target (<= 5x) is held by
                // the alternating blocks above.
                std::printf("%s / BM_HandWrittenObservers = %.2fx (separate runs)\n", name, it->second / hand->second);
            }
        }
    }
    auto lazy = t.find("BM_HandWrittenLazy");
    auto graph = t.find("BM_ProviderGraph");
    if (lazy != t.end() && graph != t.end() && lazy->second > 0) {
        std::printf("BM_ProviderGraph / BM_HandWrittenLazy = %.2fx (same work as invalidation)\n",
                    graph->second / lazy->second);
    }
    return 0;
}

// A tree of 10,000 values, each computed from its parent, with a listener on every leaf.
// The root is invalidated and everything recomputes: once through the provider container,
// once through a hand-written observer list of the same shape. Prints the ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tess/runtime/event_loop.hpp"
#include "tess/state/state.hpp"

namespace {

constexpr int kNodes = 10000;
constexpr int kFanOut = 4;

int parentOf(int i) { return (i - 1) / kFanOut; }
bool isLeaf(int i) { return i * kFanOut + 1 >= kNodes; }

struct ProviderGraph {
    tess::FakeEventLoop loop;
    int rootInput = 0;
    long sum = 0;
    std::vector<tess::Provider<int>> nodes;
    std::unique_ptr<tess::ProviderContainer> container;
    std::vector<tess::ProviderSubscription<int>> subs;

    ProviderGraph() {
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
    ProviderGraph g;
    for (auto _ : state) g.invalidateRoot();
    benchmark::DoNotOptimize(g.sum);
    if (g.sum == 0) state.SkipWithError("listeners were not called");
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_ProviderFamilyGraph(benchmark::State& state) {
    tess::FakeEventLoop loop;
    int rootInput = 0;
    struct Holder {
        int* root;
        tess::ProviderFamily<tess::Provider<int>, int> node = tess::Provider<int>::family<int>(
            [this](tess::Ref& ref, const int& i) { return i == 0 ? *root : ref.watch(node(parentOf(i))) + 1; });
    } h{&rootInput};
    tess::ProviderContainer container;
    long sum = 0;
    std::vector<tess::ProviderSubscription<int>> subs;
    for (int i = 0; i < kNodes; ++i) {
        if (isLeaf(i)) subs.push_back(container.listen(h.node(i), [&sum](const int*, const int& v) { sum += v; }));
    }
    auto root = h.node(0);
    for (auto _ : state) {
        ++rootInput;
        container.invalidate(root);
        loop.flushMicrotasks();
    }
    benchmark::DoNotOptimize(sum);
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

// The fastest of many alternating single runs of each: on a shared machine the minimum is
// the figure least disturbed by other work.
double bestOf(ProviderGraph& p, HandWrittenGraph& h, bool provider) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int round = 0; round < 300; ++round) {
        auto t0 = Clock::now();
        if (provider) {
            p.invalidateRoot();
        } else {
            h.invalidateRoot();
        }
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return best;
}

// Medians of several runs: the ratio is what counts, and the machine may be shared.
BENCHMARK(BM_ProviderGraph)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProviderFamilyGraph)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HandWrittenObservers)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
        ProviderGraph p;
        HandWrittenGraph h;
        double bestProvider = 1e30, bestHand = 1e30;
        for (int i = 0; i < 5; ++i) {
            bestProvider = std::min(bestProvider, bestOf(p, h, true));
            bestHand = std::min(bestHand, bestOf(p, h, false));
        }
        std::printf("fastest single run: provider graph %.0f us, hand-written %.1f us, ratio %.2fx\n", bestProvider,
                    bestHand, bestProvider / bestHand);
    }
    const auto& t = reporter.times;
    auto hand = t.find("BM_HandWrittenObservers");
    if (hand != t.end() && hand->second > 0) {
        for (const char* name : {"BM_ProviderGraph", "BM_ProviderFamilyGraph"}) {
            auto it = t.find(name);
            if (it != t.end()) {
                std::printf("%s / BM_HandWrittenObservers = %.2fx (target <= 5x)\n", name, it->second / hand->second);
            }
        }
    }
    return 0;
}

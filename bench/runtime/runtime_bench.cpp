// Figures:
//   BM_CoAwaitCompletedChain  1,000,000 co_awaits of completed futures, one
//                             after another in one coroutine, on AsioEventLoop
//   BM_AsioPostChain          1,000,000 boost::asio::post handlers, each
//                             posting the next, on a bare io_context
//   ratio                     co_await ns/op over post ns/op (target <= 3)
//   BM_CoAwaitInGuardedZone   the same chain inside runZonedGuarded, as App runs
//   BM_Timers                 100,000 timers (delays spread over 0-999 us)
//                             scheduled and fired on AsioEventLoop: ns/timer
// The heap is kept between iterations (no trimming), so the figures show the
// loop's own cost rather than the kernel's page faults on a fresh heap.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/runtime/zone.hpp"

namespace {

// Both chains run this many steps, so their times per iteration can be divided directly to compare
// the cost of one step.
constexpr int kAwaits = 1'000'000;
constexpr int kTimers = 100'000;

// Adds up 0 to count - 1, one co_await per term. The loop is held by reference, so it has to
// outlive the coroutine.
tess::Future<long long> awaitChain(tess::AsioEventLoop& loop, int count) {
    // For 1,000,000 awaits the total is 499,999,500,000, which does not fit in 32 bits.
    long long sum = 0;
    for (int i = 0; i < count; ++i) sum += co_await tess::Future<int>::value(i);
    // Lets the caller's loop.run() return. No co_await stands between this and co_return, so the
    // coroutine does not suspend before its result is stored.
    loop.stop();
    co_return sum;
}

void BM_CoAwaitCompletedChain(benchmark::State& state) {
    for (auto _ : state) {
        tess::AsioEventLoop loop;
        tess::Future<long long> sum = awaitChain(loop, kAwaits);
        loop.run();
        benchmark::DoNotOptimize(sum.get());
    }
    state.SetItemsProcessed(state.iterations() * kAwaits);
    // kIsRate divides the count by the time taken and kInvert turns that over, leaving seconds per
    // await: 1,000,000 awaits in 0.05 s give 5e-8, which the console prints as 50n.
    state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()) * kAwaits,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CoAwaitCompletedChain)->Unit(benchmark::kMillisecond);

void BM_CoAwaitInGuardedZone(benchmark::State& state) {
    for (auto _ : state) {
        tess::AsioEventLoop loop;
        tess::Future<long long> sum;
        // The coroutine is created inside the zone but the loop runs outside it, so sum is
        // declared out here to outlast the callback.
        tess::runZonedGuarded([&] { sum = awaitChain(loop, kAwaits); }, [](std::exception_ptr, const tess::StackTrace&) {});
        loop.run();
        benchmark::DoNotOptimize(sum.get());
    }
    state.SetItemsProcessed(state.iterations() * kAwaits);
    state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()) * kAwaits,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CoAwaitInGuardedZone)->Unit(benchmark::kMillisecond);

// Handlers capture this object's address, so it must stay in place until the context has run dry.
// At most one handler of the chain is pending at a time.
struct PostChain {
    boost::asio::io_context* context;
    int remaining;
    long long sum = 0;
    void step() {
        // The test sees the count before the decrement. Starting from 2, step() adds 1, then 0,
        // and the third call returns without posting, which leaves run() with no work and ends it.
        if (remaining-- == 0) return;
        sum += remaining;
        // Posting returns at once and the handler runs later from run(); calling step() directly
        // would nest a million calls deep.
        boost::asio::post(*context, [this] { step(); });
    }
};

void BM_AsioPostChain(benchmark::State& state) {
    for (auto _ : state) {
        // A new context for each iteration: once run() has ended for lack of work, an io_context
        // stays stopped until it is restarted.
        boost::asio::io_context context(1);
        PostChain chain{&context, kAwaits};
        boost::asio::post(context, [&chain] { chain.step(); });
        context.run();
        benchmark::DoNotOptimize(chain.sum);
    }
    state.SetItemsProcessed(state.iterations() * kAwaits);
    state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(state.iterations()) * kAwaits,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AsioPostChain)->Unit(benchmark::kMillisecond);

void BM_Timers(benchmark::State& state) {
    tess::AsioEventLoop loop;  // one long-lived loop, as in production
    for (auto _ : state) {
        // Callbacks hold a reference to this counter. The loop is stopped by the last of the
        // 100,000, so none is still due when the counter goes out of scope.
        int fired = 0;
        for (int i = 0; i < kTimers; ++i) {
            // The delays repeat every 1000 timers, so 100 timers share each value.
            tess::Timer::run(tess::Duration(i % 1000), [&loop, &fired] {
                if (++fired == kTimers) loop.stop();
            });
        }
        loop.run();
        benchmark::DoNotOptimize(fired);
    }
    state.SetItemsProcessed(state.iterations() * kTimers);
    state.counters["ns_per_timer"] = benchmark::Counter(static_cast<double>(state.iterations()) * kTimers,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Timers)->Unit(benchmark::kMillisecond);

// Prints the co_await/post ratio after the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // With repetitions, the mean is what counts.
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((run.run_type == Run::RT_Iteration || mean) && run.iterations > 0) {
                // Entries are keyed by function name, so a mean reported after the single runs
                // replaces their figures. Times come in each benchmark's own unit, so the
                // benchmarks being compared must keep the same one.
                real_[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpu_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* name : {"BM_CoAwaitCompletedChain", "BM_CoAwaitInGuardedZone"}) {
            // A command-line filter may have left out either side; without this check operator[]
            // would insert a zero and the ratio would mean nothing.
            if (!real_.count(name) || !real_.count("BM_AsioPostChain")) continue;
            std::printf("%s / BM_AsioPostChain: %.2fx per op in real time, %.2fx in CPU time (target <= 3x)\n", name,
                        real_[name] / real_["BM_AsioPostChain"], cpu_[name] / cpu_["BM_AsioPostChain"]);
        }
    }

private:
    // Filled together with cpu_, so finding a name here is enough to know that both maps have it.
    std::map<std::string, double> real_;
    std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the benchmarks run, since it only affects how later frees are handled.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

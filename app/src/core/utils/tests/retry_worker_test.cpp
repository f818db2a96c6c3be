#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <vector>

#include "tess/app/core/utils/concurrent_future.hpp"
#include "tess/app/core/utils/retry_options.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;

class Flaky : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RetryRun {
  std::shared_ptr<std::vector<Duration>> times = std::make_shared<std::vector<Duration>>();
  Future<int> result;
  const std::vector<Duration>& attemptTimes() const { return *times; }
};

RetryRun runAlwaysFailing(FakeEventLoop& loop, RetryOptions options, std::function<bool()> isCancelled = {}) {
  RetryRun run;
  const TimePoint start = loop.now();
  auto times = run.times;
  run.result = options.retry<int>(
      [&loop, start, times]() -> Future<int> {
        times->push_back(loop.now() - start);
        return Future<int>::error(Flaky("attempt " + std::to_string(times->size())));
      },
      [](std::exception_ptr) { return true; }, std::move(isCancelled));
  run.result.ignore();
  return run;
}

TEST(RetryOptionsTest, WaitsDoubleUpToTheCapAndTheLastFailureIsRethrown) {
  struct Case {
    Duration first, cap;
    int max;
    std::vector<Duration> attempts;
  };
  const std::vector<Case> cases = {
      {200ms, 3s, 3, {0ms, 200ms, 600ms}},
      {5s, 30s, 10, {0s, 5s, 15s, 35s, 65s, 95s, 125s, 155s, 185s, 215s}},
      {600ms, 3s, 1, {0ms}},
  };
  for (const auto& c : cases) {
    FakeEventLoop loop;
    auto run = runAlwaysFailing(loop, RetryOptions{c.max, c.first, 2.0, c.cap});
    loop.elapse(10min);
    EXPECT_EQ(run.attemptTimes(), c.attempts);
    ASSERT_TRUE(run.result.isCompleted());
    try {
      run.result.get();
      ADD_FAILURE() << "expected a failure";
    } catch (const Flaky& e) {
      EXPECT_EQ(std::string(e.what()), "attempt " + std::to_string(c.max));
    }
  }
}

TEST(RetryOptionsTest, DelaysAreRoundedToWholeMilliseconds) {
  EXPECT_EQ(retry_detail::nextDelay(1500us, 2.0, 1s), 2ms);  // whole milliseconds first
  EXPECT_EQ(retry_detail::nextDelay(333ms, 1.5, 1s), 500ms);  // 499.5 rounds up
  EXPECT_EQ(retry_detail::nextDelay(20s, 2.0, 30s), 30s);
}

TEST(RetryOptionsTest, LimitIsCheckedBeforeRetryIfAndRejectedFailuresAreRethrownAtOnce) {
  FakeEventLoop loop;
  int attempts = 0, asked = 0, retried = 0;
  std::vector<std::tuple<int, int>> retryArgs;
  auto result = RetryOptions{3, 100ms, 2.0, 1s}.retry<int>(
      [&]() -> Future<int> {
        ++attempts;
        return Future<int>::error(Flaky("x"));
      },
      [&](std::exception_ptr) {
        ++asked;
        return true;
      },
      {},
      [&](std::exception_ptr, int failures, int max) {
        ++retried;
        retryArgs.emplace_back(failures, max);
      });
  result.ignore();
  loop.elapse(5s);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(retryArgs, (std::vector<std::tuple<int, int>>{{1, 3}, {2, 3}}));

  attempts = 0;
  retried = 0;
  auto rejected = RetryOptions{5, 100ms, 2.0, 1s}.retry<int>(
      [&]() -> Future<int> {
        ++attempts;
        return Future<int>::error(std::logic_error("fatal"));
      },
      [](std::exception_ptr e) {
        try {
          std::rethrow_exception(e);
        } catch (const Flaky&) {
          return true;
        } catch (...) {
          return false;
        }
      },
      {}, [&](std::exception_ptr, int, int) { ++retried; });
  loop.flushMicrotasks();
  ASSERT_TRUE(rejected.isCompleted());
  EXPECT_THROW(rejected.get(), std::logic_error);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(retried, 0);
}

TEST(RetryOptionsTest, SucceedsWithTheFirstGoodResult) {
  FakeEventLoop loop;
  int attempts = 0;
  auto result = RetryOptions{4, 1s, 2.0, 5s}.retry<int>(
      [&]() -> Future<int> {
        if (++attempts < 3) return Future<int>::error(Flaky("x"));
        return Future<int>::value(42);
      },
      [](std::exception_ptr) { return true; });
  loop.elapse(1s);
  EXPECT_FALSE(result.isCompleted());
  loop.elapse(2s);
  ASSERT_TRUE(result.isCompleted());
  EXPECT_EQ(result.get(), 42);
}

TEST(RetryOptionsTest, CancellationDuringAWaitIsNoticedWithinOneSecond) {
  FakeEventLoop loop;
  const TimePoint start = loop.now();
  bool cancelled = false;
  Timer::run(2500ms, [&] { cancelled = true; });
  auto run = runAlwaysFailing(loop, RetryOptions{3, 5s, 2.0, 30s}, [&] { return cancelled; });
  TimePoint failedAt{};
  run.result.whenComplete([&] { failedAt = loop.now(); }).ignore();
  loop.elapse(10s);
  ASSERT_TRUE(run.result.isCompleted());
  EXPECT_THROW(run.result.get(), RetryCancelledException);
  EXPECT_EQ(run.attemptTimes().size(), 1u);
  EXPECT_EQ(failedAt - start, 3s);
}

TEST(RetryOptionsTest, CancellationAtTheEndOfAWaitIsNotMissed) {
  FakeEventLoop loop;
  bool cancelled = false;
  Timer::run(1s, [&] { cancelled = true; });  // fires before the wait's last check
  auto run = runAlwaysFailing(loop, RetryOptions{3, 1s, 2.0, 30s}, [&] { return cancelled; });
  loop.elapse(5s);
  EXPECT_THROW(run.result.get(), RetryCancelledException);
  EXPECT_EQ(run.attemptTimes().size(), 1u);
}

TEST(ConcurrentFutureTest, ResultFailureAndDeathOfTheWorker) {
  FakeEventLoop loop;
  ConcurrentFuture worker;
  auto ok = worker.runInIsolate<int, int>(20, [](int x) { return x * 2 + 2; });
  auto thrown = worker.runInIsolate<int, int>(1, [](int) -> int { throw Flaky("pdf failed"); });
  auto died = worker.runInIsolate<int, int>(1, [](int) -> int {
    pthread_exit(nullptr);
    return 0;
  });
  thrown.ignore();
  died.ignore();
  ASSERT_TRUE(loop.runUntil([&] { return ok.isCompleted() && thrown.isCompleted() && died.isCompleted(); }));
  EXPECT_EQ(ok.get(), 42);
  try {
    thrown.get();
    ADD_FAILURE();
  } catch (const Flaky& e) {
    EXPECT_STREQ(e.what(), "pdf failed");
  }
  EXPECT_THROW(died.get(), WorkerDiedException);
}

}  // namespace
}  // namespace tess::app

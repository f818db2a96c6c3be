#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/worker.hpp"

namespace tess {
namespace {

struct CustomFailure : std::runtime_error {
    explicit CustomFailure(int c) : std::runtime_error("custom"), code(c) {}
    int code;
};

TEST(WorkerTest, RunsOnAnotherThreadAndCompletesOnTheLoop) {
    FakeEventLoop loop;
    const auto loopThread = std::this_thread::get_id();
    std::thread::id workerThread;
    std::thread::id completedOn;
    Future<std::string> f = runInWorker<std::string, int>(
        [&workerThread](int n) {
            workerThread = std::this_thread::get_id();
            return std::string(static_cast<std::size_t>(n), 'x');
        },
        3);
    f.then([&](const std::string&) { completedOn = std::this_thread::get_id(); });
    ASSERT_TRUE(loop.runUntil([&] { return completedOn != std::thread::id(); }));
    EXPECT_EQ(f.get(), "xxx");
    EXPECT_NE(workerThread, loopThread);
    EXPECT_EQ(completedOn, loopThread);
}

TEST(WorkerTest, AThrowingWorkerFailsWithTheSameException) {
    FakeEventLoop loop;
    Future<int> f = runInWorker<int, int>([](int code) -> int { throw CustomFailure(code); }, 42);
    f.ignore();
    ASSERT_TRUE(loop.runUntil([&] { return f.isCompleted(); }));
    try {
        f.get();
        ADD_FAILURE() << "expected CustomFailure";
    } catch (const CustomFailure& e) {
        EXPECT_EQ(e.code, 42);
    }
}

TEST(WorkerTest, AWorkerThatDiesWithoutAnAnswerFailsWithWorkerDied) {
    FakeEventLoop loop;
    Future<int> f = runInWorker<int, int>(
        [](int) -> int {
            pthread_exit(nullptr);
        },
        0);
    f.ignore();
    ASSERT_TRUE(loop.runUntil([&] { return f.isCompleted(); }));
    EXPECT_THROW(f.get(), WorkerDiedException);
}

TEST(WorkerTest, SeveralWorkersRunAtOnceAndAWorkerOutlivingItsLoopIsHarmless) {
    {
        FakeEventLoop loop;
        std::vector<Future<int>> runs;
        for (int i = 0; i < 4; ++i) runs.push_back(runInWorker([](int v) { return v * v; }, i));
        Future<std::vector<int>> all = wait(runs);
        ASSERT_TRUE(loop.runUntil([&] { return all.isCompleted(); }));
        EXPECT_EQ(all.get(), (std::vector<int>{0, 1, 4, 9}));
    }
    std::atomic<bool> finished{false};
    {
        FakeEventLoop loop;
        runInWorker<int, int>(
            [&finished](int v) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                finished = true;
                return v;
            },
            1);
    }  // the loop goes away first; the answer is dropped on the worker's side
    while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace tess

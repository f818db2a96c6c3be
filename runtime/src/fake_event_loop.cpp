/*
 * Runs an event loop on simulated time, which elapse moves from one timer's due time to the next
 * without real waiting. Posted tasks sit in a mutex-guarded queue until runPending takes them out,
 * with microtasks drained before the first task and after the last. runUntil waits in real time
 * for new posts and does not itself move simulated time.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/zone.hpp"

namespace tess {

struct FakeEventLoop::FakeImpl {
    struct Posted {
        std::shared_ptr<Zone> zone;
        std::function<void()> task;
    };
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Posted> tasks;
    TimePoint now{std::chrono::hours(24)};
    FakeClock clock;
    Clock* previousClock = nullptr;

    bool takeTask(Posted& out) {
        // The lock ends before the task runs, so a task can post again without deadlocking.
        std::lock_guard<std::mutex> lock(mutex);
        if (tasks.empty()) return false;
        out = std::move(tasks.front());
        tasks.pop_front();
        return true;
    }
};

FakeEventLoop::FakeEventLoop() : fake_(std::make_unique<FakeImpl>()) {
    fake_->previousClock = Clock::setCurrent(&fake_->clock);
}

FakeEventLoop::~FakeEventLoop() {
    shutdown();
    {
        std::lock_guard<std::mutex> lock(fake_->mutex);
        fake_->tasks.clear();
    }
    // A clock installed after this one stays in place.
    if (&Clock::current() == &fake_->clock) Clock::setCurrent(fake_->previousClock);
}

void FakeEventLoop::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(fake_->mutex);
        fake_->tasks.push_back(FakeImpl::Posted{Zone::currentPtr(), std::move(task)});
    }
    fake_->posted.notify_all();
}

TimePoint FakeEventLoop::now() const { return fake_->now; }

FakeClock& FakeEventLoop::clock() { return fake_->clock; }

void FakeEventLoop::flushMicrotasks() { drainMicrotasks(); }

void FakeEventLoop::runPending() {
    drainMicrotasks();
    FakeImpl::Posted task;
    while (fake_->takeTask(task)) {
        runTask(task.zone, task.task);
        // takeTask leaves its argument alone when the queue is empty, so without this reset the
        // last task's captures and zone would live through the final drain.
        task = {};
    }
    drainMicrotasks();
}

void FakeEventLoop::elapse(Duration d) {
    const TimePoint target = fake_->now + std::max(d, Duration::zero());
    runPending();
    for (;;) {
        auto due = nextTimerDue();
        if (!due || *due > target) break;
        // With timers 3 ms and 7 ms ahead, elapse of 10 ms advances by 3, 4 and 3. An overdue
        // timer fires without moving time back.
        if (*due > fake_->now) {
            fake_->clock.advance(*due - fake_->now);
            fake_->now = *due;
        }
        fireNextTimer(fake_->now);
        runPending();
    }
    fake_->clock.advance(target - fake_->now);
    fake_->now = target;
    runPending();
}

bool FakeEventLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock<std::mutex> lock(fake_->mutex);
        if (!fake_->posted.wait_until(lock, deadline, [this] { return !fake_->tasks.empty(); })) {
            // runPending locks this same non-recursive mutex.
            lock.unlock();
            runPending();
            return done();
        }
    }
}

}  // namespace tess

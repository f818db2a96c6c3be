#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "tess/runtime/duration.hpp"

namespace boost::asio {
class io_context;
}

namespace tess {

class Zone;
class FakeClock;

namespace detail {
struct TimerState;
class FutureStateBase;
class LoopMailbox;
}  // namespace detail

// One event loop per thread. Work arrives as tasks (post, thread-safe),
// timers and microtasks; microtasks are drained after every task and timer
// callback, so continuations of a completed future run before the next task.
class EventLoop {
public:
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    virtual ~EventLoop();

    // The loop running or installed on this thread; throws std::logic_error
    // when there is none.
    static EventLoop& current();
    static EventLoop* currentOrNull() noexcept;

    // Queues a task from any thread. It runs in the zone current at the call.
    virtual void post(std::function<void()> task) = 0;

    // Queues a microtask (loop thread only), run in the current zone.
    void scheduleMicrotask(std::function<void()> task);

    // Monotonic time of this loop.
    virtual TimePoint now() const = 0;

    bool isLoopThread() const;

    // Number of timers scheduled and not yet fired or cancelled.
    std::size_t pendingTimerCount() const;

    // ---- machinery used by the runtime's own types ----
    void scheduleMicrotaskIn(std::shared_ptr<Zone> zone, std::function<void()> task);
    // Takes ownership of a suspended coroutine and resumes it in a microtask;
    // if the loop goes away first, the coroutine frame is destroyed.
    void scheduleResume(std::coroutine_handle<> coroutine, std::shared_ptr<Zone> zone);
    // As above, in a zone kept alive by the coroutine's own frame.
    void scheduleResumeInFrameZone(std::coroutine_handle<> coroutine, Zone* zone);
    void addTimer(const std::shared_ptr<detail::TimerState>& timer);
    void timerCancelled(detail::TimerState& timer);
    // A failed future that had no listener: checked at the end of the turn.
    void trackUnhandled(detail::FutureStateBase* state);
    std::shared_ptr<detail::LoopMailbox> mailbox() const;
    // Keeps an object alive until released or until the loop goes away.
    void retain(std::shared_ptr<void> object);
    // Gives up the loop's reference (returned; null if not held).
    std::shared_ptr<void> release(const std::shared_ptr<void>& object);

protected:
    EventLoop();

    // Runs every microtask, including ones queued meanwhile, then reports
    // failed futures that still have no listener; repeats until both are empty.
    void drainMicrotasks();
    // Runs a task in its zone, then drains microtasks.
    void runTask(const std::shared_ptr<Zone>& zone, const std::function<void()>& task);
    std::optional<TimePoint> nextTimerDue() const;
    // Fires the earliest active timer if it is due at `now`; returns false
    // when none is due. Drains microtasks after the callback.
    bool fireNextTimer(TimePoint now);
    // Called whenever the earliest timer may have moved earlier.
    virtual void timersChanged() {}
    void setLoopThreadToCurrent();
    // Installs this loop as the thread's current one; returns the previous.
    EventLoop* makeCurrent();
    void restoreCurrent(EventLoop* previous);
    // Drops every queued microtask, timer and pending check (destroying the
    // coroutines they own). Derived destructors call it while still intact.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Production loop on one boost::asio::io_context: every completed asio
// handler (networking included) is followed by a microtask drain.
class AsioEventLoop : public EventLoop {
public:
    AsioEventLoop();                                         // owns its io_context
    explicit AsioEventLoop(boost::asio::io_context& context);  // wraps one
    ~AsioEventLoop() override;

    boost::asio::io_context& ioContext();

    // Runs until stop(); installs the loop as current on the calling thread.
    void run();
    // Thread-safe.
    void stop();

    void post(std::function<void()> task) override;
    TimePoint now() const override;

protected:
    void timersChanged() override;

private:
    struct AsioImpl;
    std::unique_ptr<AsioImpl> asio_;
};

// Test loop with virtual time. Installs itself as the thread's current loop
// (and its FakeClock as Clock::current()) while alive.
class FakeEventLoop : public EventLoop {
public:
    FakeEventLoop();
    ~FakeEventLoop() override;

    void post(std::function<void()> task) override;
    TimePoint now() const override;

    // Advances virtual time by d: posted tasks run, then due timers fire in
    // (due time, creation) order with microtasks drained after each.
    void elapse(Duration d);
    void flushMicrotasks();
    // Runs posted tasks and microtasks until none are left; time stands still.
    void runPending();
    // Runs posted tasks and microtasks, waiting in real time for tasks
    // posted from other threads, until done() holds or realTimeout passes.
    // Returns done().
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds realTimeout = std::chrono::milliseconds(5000));

    FakeClock& clock();

private:
    struct FakeImpl;
    std::unique_ptr<FakeImpl> fake_;
};

}  // namespace tess

/*
 * Runs the event loop on a Boost.Asio io_context, either one it owns or one the caller passes in.
 * Posted tasks become context handlers that go through runTask, while the loop's timers share one
 * steady_timer armed for the earliest due time; its handler fires what is due and arms it again.
 * run() drains what was queued beforehand, then executes one handler at a time until the loop or
 * its context is stopped.
 */
#include <atomic>
#include <optional>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/zone.hpp"

namespace tess {

struct AsioEventLoop::AsioImpl {
    std::unique_ptr<boost::asio::io_context> owned;
    boost::asio::io_context* context;
    boost::asio::steady_timer wakeup;
    std::optional<TimePoint> armedFor;
    std::atomic<bool> stopRequested{false};
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit AsioImpl(boost::asio::io_context* external)
        : owned(external ? nullptr : std::make_unique<boost::asio::io_context>(1)),
          context(external ? external : owned.get()),
          wakeup(*context) {}
};

AsioEventLoop::AsioEventLoop() : asio_(std::make_unique<AsioImpl>(nullptr)) {}

AsioEventLoop::AsioEventLoop(boost::asio::io_context& context) : asio_(std::make_unique<AsioImpl>(&context)) {}

AsioEventLoop::~AsioEventLoop() {
    shutdown();
    *asio_->alive = false;
    asio_->wakeup.cancel();
    // Handlers still queued in an owned context are destroyed, not run, with
    // it; in a wrapped context they find the loop gone and do nothing.
}

boost::asio::io_context& AsioEventLoop::ioContext() { return *asio_->context; }

TimePoint AsioEventLoop::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void AsioEventLoop::post(std::function<void()> task) {
    // A wrapped context can outlive the loop, so the handler checks this flag before it touches
    // the loop.
    std::weak_ptr<bool> alive = asio_->alive;
    boost::asio::post(*asio_->context, [this, alive, zone = Zone::currentPtr(), task = std::move(task)] {
        auto flag = alive.lock();
        if (flag && *flag) runTask(zone, task);
    });
}

void AsioEventLoop::timersChanged() {
    auto due = nextTimerDue();
    if (!due) return;
    // With a wake-up set for 50 ms, a timer due at 80 ms changes nothing, while one due at 20 ms
    // arms the wait again.
    if (asio_->armedFor && *asio_->armedFor <= *due) return;
    asio_->armedFor = *due;
    asio_->wakeup.expires_at(std::chrono::steady_clock::time_point(due->time_since_epoch()));
    asio_->wakeup.async_wait([this](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) return;
        asio_->armedFor.reset();
        // Read once per wake-up: timers that callbacks add with a later due time wait for the next
        // one.
        const TimePoint current = now();
        while (fireNextTimer(current)) {
        }
        timersChanged();
    });
}

void AsioEventLoop::run() {
    EventLoop* previous = makeCurrent();
    struct Restore {
        AsioEventLoop* loop;
        EventLoop* previous;
        ~Restore() { loop->restoreCurrent(previous); }
    } restore{this, previous};
    setLoopThreadToCurrent();
    asio_->stopRequested = false;
    // Keeps run_one() blocking while the loop is idle; without it an empty context would return 0
    // and end the run.
    auto guard = boost::asio::make_work_guard(*asio_->context);
    // A context left stopped by an earlier run would make run_one() return 0 at once.
    if (asio_->context->stopped()) asio_->context->restart();
    drainMicrotasks();
    timersChanged();
    while (!asio_->stopRequested.load()) {
        try {
            if (asio_->context->run_one() == 0) break;
        } catch (...) {
            Zone::root().handleUncaughtError(std::current_exception());
        }
        drainMicrotasks();
    }
}

void AsioEventLoop::stop() {
    asio_->stopRequested = true;
    asio_->context->stop();
}

}  // namespace tess

/*
 * Queues and runs the work of an event loop: microtasks, timers and the reporting of future
 * failures that nothing handled. A concrete loop supplies the clock and the waiting, and calls
 * runTask or fireNextTimer; both end by draining microtasks, so what a callback queued normally
 * runs before the next task or timer. The mailbox accepts posts until shutdown closes it. From
 * then on new work is refused, and what the queues still own is destroyed instead of run.
 */
#include "tess/runtime/event_loop.hpp"

#include <algorithm>
#include <deque>
#include <queue>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loop_internal.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/zone.hpp"

namespace tess {

namespace {

thread_local EventLoop* tCurrentLoop = nullptr;

// A queued microtask: either a function or a suspended coroutine it owns,
// and the zone to run it in (owned, unless the coroutine's frame keeps it).
struct Microtask {
    std::function<void()> fn;
    std::coroutine_handle<> coroutine;
    Zone* zone = nullptr;
    // Empty when the root zone stands in for a null one, or when the coroutine's frame holds the
    // zone.
    std::shared_ptr<Zone> zoneOwner;

    Microtask() = default;
    Microtask(std::function<void()> f, std::coroutine_handle<> c, Zone* z, std::shared_ptr<Zone> owner)
        : fn(std::move(f)), coroutine(c), zone(z), zoneOwner(std::move(owner)) {}
    // The source's handle is set to null, so exactly one Microtask is left to destroy the frame.
    Microtask(Microtask&& other) noexcept
        : fn(std::move(other.fn)),
          coroutine(std::exchange(other.coroutine, {})),
          zone(other.zone),
          zoneOwner(std::move(other.zoneOwner)) {}
    Microtask& operator=(Microtask&& other) noexcept {
        if (this != &other) {
            // A frame still held here would leak if its handle were simply overwritten.
            if (coroutine) coroutine.destroy();
            fn = std::move(other.fn);
            coroutine = std::exchange(other.coroutine, {});
            zone = other.zone;
            zoneOwner = std::move(other.zoneOwner);
        }
        return *this;
    }
    Microtask(const Microtask&) = delete;
    Microtask& operator=(const Microtask&) = delete;
    ~Microtask() {
        if (coroutine) coroutine.destroy();
    }
};

// FIFO on a growable ring: no allocation per microtask once warm.
class MicrotaskQueue {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    template <class... A>
    void emplace_back(A&&... a) {
        if (count_ == slots_.size()) grow();
        // The slot count is 64 doubled some number of times, so the mask wraps the index: head 62
        // with 3 queued gives 65 & 63 = 1. This is why grow() must come first while there are no
        // slots.
        slots_[(head_ + count_) & (slots_.size() - 1)] = Microtask(std::forward<A>(a)...);
        ++count_;
    }
    // A coroutine resumption in a zone its frame keeps: stored field by
    // field, the common case of every co_await.
    void pushResume(std::coroutine_handle<> coroutine, Zone* zone) {
        if (count_ == slots_.size()) grow();
        Microtask& slot = slots_[(head_ + count_) & (slots_.size() - 1)];
        // fn and zoneOwner are left alone, because a free slot's contents were moved out or never
        // set.
        slot.coroutine = coroutine;
        slot.zone = zone;
        ++count_;
    }
    Microtask& front() { return slots_[head_]; }
    // Only for a slot whose coroutine was already taken: the slot is not cleared, and a handle
    // left in it could be overwritten by pushResume without its frame being destroyed.
    void dropFront() {
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
    }
    Microtask pop_front() {
        Microtask out = std::move(slots_[head_]);
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
        return out;
    }
    void clear() {
        while (!empty()) pop_front();
    }

private:
    void grow() {
        std::vector<Microtask> bigger(slots_.empty() ? 64 : slots_.size() * 2);
        // Copies in queue order so that the front lands at index 0. With 64 full slots and head
        // 10, slot 10 moves to 0 and slot 9 to 63.
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
        slots_ = std::move(bigger);
        head_ = 0;
    }
    std::vector<Microtask> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

struct TimerEntry {
    TimePoint due;
    std::uint64_t seq;
    // The timer's generation when this entry was pushed; a mismatch later marks the entry as
    // outdated.
    std::uint64_t generation;
    std::shared_ptr<detail::TimerState> timer;
};

// A priority_queue keeps its greatest element on top, so ordering by "later" brings up the
// earliest timer. Equal due times fall back to seq: of 3 and 4, 3 fires first.
struct LaterFirst {
    bool operator()(const TimerEntry& a, const TimerEntry& b) const {
        if (a.due != b.due) return a.due > b.due;
        return a.seq > b.seq;
    }
};

}  // namespace

struct EventLoop::Impl {
    MicrotaskQueue microtasks;
    std::priority_queue<TimerEntry, std::vector<TimerEntry>, LaterFirst> timers;
    // Counts active timers, not heap entries, since cancelled timers stay in the heap until they
    // reach the top.
    std::size_t activeTimers = 0;
    std::uint64_t nextSeq = 1;
    std::vector<detail::StateRef<detail::FutureStateBase>> unhandled;
    std::shared_ptr<detail::LoopMailbox> mailbox;
    std::unordered_map<const void*, std::shared_ptr<void>> retained;
    std::thread::id thread = std::this_thread::get_id();
    EventLoop* previous = nullptr;
    bool draining = false;
    bool shuttingDown = false;

    bool isStale(const TimerEntry& e) const { return !e.timer->active || e.timer->generation != e.generation; }
    // Clears stale entries from the top only, as the heap cannot remove from its middle. Whoever
    // reads top() as a live timer must call this first.
    void dropStale() {
        while (!timers.empty() && isStale(timers.top())) timers.pop();
    }
};

namespace detail {

bool LoopMailbox::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loop_) {
            // Posted with the mutex held, so close() has to wait and the loop cannot be torn down
            // in the middle of a post.
            loop_->post(std::move(task));
            return true;
        }
    }
    return false;  // task is destroyed here, outside the lock
}

void LoopMailbox::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = nullptr;
}

}  // namespace detail

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
    impl_->mailbox = std::make_shared<detail::LoopMailbox>(this);
    // Constructing a loop installs it on this thread; the one it replaces is kept for the
    // destructor to put back.
    impl_->previous = tCurrentLoop;
    tCurrentLoop = this;
}

EventLoop::~EventLoop() {
    shutdown();
    if (tCurrentLoop == this) tCurrentLoop = impl_->previous;
}

EventLoop& EventLoop::current() {
    if (!tCurrentLoop) throw std::logic_error("No event loop is installed on this thread");
    return *tCurrentLoop;
}

EventLoop* EventLoop::currentOrNull() noexcept { return tCurrentLoop; }

void EventLoop::scheduleMicrotask(std::function<void()> task) {
    scheduleMicrotaskIn(Zone::currentPtr(), std::move(task));
}

void EventLoop::scheduleMicrotaskIn(std::shared_ptr<Zone> zone, std::function<void()> task) {
    if (impl_->shuttingDown) return;
    // Taken before the shared pointer is moved into the queue, which would leave it null.
    Zone* raw = zone ? zone.get() : &Zone::root();
    impl_->microtasks.emplace_back(std::move(task), std::coroutine_handle<>{}, raw, std::move(zone));
}

void EventLoop::scheduleResume(std::coroutine_handle<> coroutine, std::shared_ptr<Zone> zone) {
    if (impl_->shuttingDown) {
        // The caller has handed over the frame, so a refused resumption must still destroy it.
        coroutine.destroy();
        return;
    }
    Zone* raw = zone ? zone.get() : &Zone::root();
    impl_->microtasks.emplace_back(std::function<void()>{}, coroutine, raw, std::move(zone));
}

void EventLoop::scheduleResumeInFrameZone(std::coroutine_handle<> coroutine, Zone* zone) {
    if (impl_->shuttingDown) {
        coroutine.destroy();
        return;
    }
    impl_->microtasks.pushResume(coroutine, zone ? zone : &Zone::root());
}

bool EventLoop::isLoopThread() const { return std::this_thread::get_id() == impl_->thread; }

std::size_t EventLoop::pendingTimerCount() const { return impl_->activeTimers; }

void EventLoop::addTimer(const std::shared_ptr<detail::TimerState>& timer) {
    if (impl_->shuttingDown) return;
    timer->loop = this;
    timer->active = true;
    timer->seq = impl_->nextSeq++;
    ++impl_->activeTimers;
    impl_->dropStale();
    // Decided before the push, against a live top. A new timer with the same due time has a higher
    // seq and does not count as earliest, so the wake-up is left as it is.
    bool earliest = impl_->timers.empty() || LaterFirst{}(impl_->timers.top(), TimerEntry{timer->due, timer->seq, 0, nullptr});
    impl_->timers.push(TimerEntry{timer->due, timer->seq, timer->generation, timer});
    if (earliest) timersChanged();
}

void EventLoop::timerCancelled(detail::TimerState& timer) {
    if (impl_->activeTimers > 0) --impl_->activeTimers;
    // A repeating callback that cancels its own timer is still executing, so it must not be
    // destroyed here; fireNextTimer clears it after it returns.
    if (!timer.running) {
        timer.oneShot = nullptr;
        timer.repeating = nullptr;
    }
}

void EventLoop::trackUnhandled(detail::FutureStateBase* state) {
    if (impl_->shuttingDown) return;
    impl_->unhandled.emplace_back(state);
}

std::shared_ptr<detail::LoopMailbox> EventLoop::mailbox() const { return impl_->mailbox; }

void EventLoop::retain(std::shared_ptr<void> object) {
    if (impl_->shuttingDown || !object) return;
    const void* key = object.get();
    // Keyed by address: retaining the same object twice keeps one entry, and a single release ends
    // the loop's hold.
    impl_->retained.emplace(key, std::move(object));
}

std::shared_ptr<void> EventLoop::release(const std::shared_ptr<void>& object) {
    if (!object) return nullptr;
    auto it = impl_->retained.find(object.get());
    if (it == impl_->retained.end()) return nullptr;
    // Moved out before the erase and returned, so the object's destructor cannot run while the map
    // is being changed.
    auto held = std::move(it->second);
    impl_->retained.erase(it);
    return held;
}

void EventLoop::drainMicrotasks() {
    // A nested call returns at once; the outer drain picks up whatever was queued meanwhile.
    if (impl_->draining) return;
    impl_->draining = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{impl_->draining};
    auto& queue = impl_->microtasks;
    for (;;) {
        while (!queue.empty()) {
            Microtask& slot = queue.front();
            if (slot.coroutine && !slot.zoneOwner && !slot.fn) {
                // Fast path: resume a coroutine; the slot is reused as is.
                Zone* zone = slot.zone;
                // The handle is taken and the slot dropped before resuming, because the coroutine
                // may queue more microtasks and grow the ring, which would leave the slot
                // reference dangling.
                std::coroutine_handle<> coroutine = std::exchange(slot.coroutine, {});
                queue.dropFront();
                Zone::Scope scope(zone);
                try {
                    coroutine.resume();
                } catch (...) {
                    zone->handleUncaughtError(std::current_exception());
                }
                continue;
            }
            Microtask task = queue.pop_front();
            Zone* zone = task.zone;
            Zone::Scope scope(zone);
            try {
                if (task.coroutine) {
                    // Once resumed, the frame is no longer the queue's to destroy, so the handle
                    // is cleared before the call.
                    std::exchange(task.coroutine, {}).resume();
                } else {
                    task.fn();
                }
            } catch (...) {
                zone->handleUncaughtError(std::current_exception());
            }
        }
        // Failures are looked at only when the queue is empty, which gives continuations already
        // queued a chance to handle them first.
        if (impl_->unhandled.empty()) break;
        // Moved out because reporting can run zone handlers that track new failures or queue
        // microtasks; the outer loop then goes round again.
        auto pending = std::move(impl_->unhandled);
        impl_->unhandled.clear();
        for (auto& state : pending) state->reportIfUnhandled();
    }
}

void EventLoop::runTask(const std::shared_ptr<Zone>& zone, const std::function<void()>& task) {
    Zone* z = zone ? zone.get() : &Zone::root();
    {
        // The scope closes before the drain, since each microtask enters its own zone.
        Zone::Scope scope(z);
        try {
            task();
        } catch (...) {
            z->handleUncaughtError(std::current_exception());
        }
    }
    drainMicrotasks();
}

std::optional<TimePoint> EventLoop::nextTimerDue() const {
    impl_->dropStale();
    if (impl_->timers.empty()) return std::nullopt;
    return impl_->timers.top().due;
}

bool EventLoop::fireNextTimer(TimePoint now) {
    impl_->dropStale();
    if (impl_->timers.empty() || impl_->timers.top().due > now) return false;
    // The heap's order depends on due and seq alone, so taking the timer out does not disturb the
    // pop that follows.
    std::shared_ptr<detail::TimerState> timer = std::move(const_cast<TimerEntry&>(impl_->timers.top()).timer);
    impl_->timers.pop();
    Zone* zone = timer->zone ? timer->zone : &Zone::root();
    if (!timer->periodic) {
        // Settled before the callback runs, so the callback sees the timer as fired and a failure
        // leaves the count right.
        timer->active = false;
        timer->tick = 1;
        --impl_->activeTimers;
        auto callback = std::move(timer->oneShot);
        timer->oneShot = nullptr;
        Zone::Scope scope(zone);
        try {
            if (callback) callback();
        } catch (...) {
            zone->handleUncaughtError(std::current_exception());
        }
    } else {
        ++timer->tick;
        timer->running = true;
        {
            // Gives the callback a handle to its own timer, through which it can cancel further
            // firings.
            Timer handle(timer);
            Zone::Scope scope(zone);
            try {
                if (timer->repeating) timer->repeating(handle);
            } catch (...) {
                zone->handleUncaughtError(std::current_exception());
            }
        }
        timer->running = false;
        if (timer->active && !impl_->shuttingDown) {
            // Counted from the previous due time and not from now, so small delays do not add up.
            TimePoint next = timer->due + timer->period;
            TimePoint current = this->now();
            if (next <= current) {
                // Late on a real loop: skip (but count) the periods already missed.
                auto missed = (current - timer->due) / timer->period;
                // Due at 100 with period 10 and now 137: missed is 3 (110, 120 and 130), tick
                // grows by 3 and the next firing is at 140, back on the original grid.
                timer->tick += static_cast<int>(missed);
                next = timer->due + timer->period * (missed + 1);
            }
            timer->due = next;
            // The new entry carries the raised generation, so an older entry of this timer counts
            // as stale.
            ++timer->generation;
            impl_->timers.push(TimerEntry{timer->due, timer->seq, timer->generation, timer});
        } else {
            timer->repeating = nullptr;
        }
    }
    drainMicrotasks();
    return true;
}

void EventLoop::setLoopThreadToCurrent() { impl_->thread = std::this_thread::get_id(); }

EventLoop* EventLoop::makeCurrent() { return std::exchange(tCurrentLoop, this); }

void EventLoop::restoreCurrent(EventLoop* previous) {
    // Does nothing if another loop has become current since.
    if (tCurrentLoop == this) tCurrentLoop = previous;
}

void EventLoop::shutdown() {
    // Derived and base destructors both call this; the second call finds the work done.
    if (!impl_ || impl_->shuttingDown) return;
    impl_->shuttingDown = true;
    impl_->mailbox->close();
    // Destroying what the queues own may release more (coroutine frames,
    // resolvers); nothing new is queued while shutting down.
    for (;;) {
        // Everything is moved into locals first, so destructors that reach back into the loop find
        // its queues empty. Passes repeat until one finds nothing left.
        std::vector<Microtask> microtasks;
        while (!impl_->microtasks.empty()) microtasks.push_back(impl_->microtasks.pop_front());
        auto timers = std::move(impl_->timers);
        impl_->timers = {};
        auto unhandled = std::move(impl_->unhandled);
        impl_->unhandled.clear();
        auto retained = std::move(impl_->retained);
        impl_->retained.clear();
        if (microtasks.empty() && timers.empty() && unhandled.empty() && retained.empty()) break;
        std::vector<std::shared_ptr<detail::TimerState>> timerStates;
        while (!timers.empty()) {
            timerStates.push_back(timers.top().timer);
            timers.pop();
        }
        for (auto& t : timerStates) {
            t->active = false;
            t->loop = nullptr;
            // Callbacks are moved out and destroyed even if handles to the timer survive; this
            // also breaks the cycle of a callback that captured its own timer.
            auto one = std::move(t->oneShot);
            auto rep = std::move(t->repeating);
            t->oneShot = nullptr;
            t->repeating = nullptr;
        }
        impl_->activeTimers = 0;
    }
}

}  // namespace tess

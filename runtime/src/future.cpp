/*
 * Keeps the completion state behind futures and hands waiting callbacks and coroutines to the
 * event loop. Listeners added before completion are stored and scheduled by fire; those added
 * later are scheduled at once, so a listener is not run inline in either case. Adding one also
 * marks the state handled, which decides whether an error is reported to the zone instead. State
 * blocks are recycled through per-thread free lists, and waitAll is built on the same callbacks.
 */
#include "tess/runtime/future.hpp"

#include <utility>

#include "loop_internal.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/timer.hpp"

namespace tess {
namespace detail {

// A listener owns either a callback or a suspended coroutine; a coroutine
// still owned when the listener is dropped (the state was abandoned) is
// destroyed with it.
struct FutureStateBase::Listener {
    Callback callback;
    std::coroutine_handle<> coroutine;
    Zone* zone;
    std::shared_ptr<Zone> zoneOwner;  // null when the coroutine's frame keeps the zone

    Listener(Callback cb, std::coroutine_handle<> c, Zone* z, std::shared_ptr<Zone> owner)
        : callback(std::move(cb)), coroutine(c), zone(z), zoneOwner(std::move(owner)) {}
    // The source's handle is nulled, otherwise both destructors would destroy the same frame when
    // the vector grows.
    Listener(Listener&& other) noexcept
        : callback(std::move(other.callback)),
          coroutine(std::exchange(other.coroutine, {})),
          zone(other.zone),
          zoneOwner(std::move(other.zoneOwner)) {}
    Listener& operator=(Listener&& other) noexcept {
        if (this != &other) {
            if (coroutine) coroutine.destroy();
            callback = std::move(other.callback);
            coroutine = std::exchange(other.coroutine, {});
            zone = other.zone;
            zoneOwner = std::move(other.zoneOwner);
        }
        return *this;
    }
    ~Listener() {
        if (coroutine) coroutine.destroy();
    }
};

namespace {

// Per-thread free lists of state blocks by 32-byte size class.
class StateBlockCache {
public:
    static constexpr std::size_t kGranule = 32;
    static constexpr std::size_t kClasses = 8;  // blocks up to 256 bytes
    static constexpr std::size_t kMaxPerClass = 4096;

    ~StateBlockCache() {
        for (auto& list : free_) {
            while (list.head) {
                Node* n = list.head;
                list.head = n->next;
                ::operator delete(static_cast<void*>(n));
            }
        }
    }
    // Rounds up to whole granules, then counts from zero: 1 to 32 bytes give class 0, 33 gives 1,
    // 256 gives 7. 257 gives 8, which is past the lists, and size 0 wraps to a huge value, so both
    // bypass the cache.
    static std::size_t classOf(std::size_t size) { return (size + kGranule - 1) / kGranule - 1; }

    void* take(std::size_t size) {
        const std::size_t c = classOf(size);
        if (c >= kClasses) return ::operator new(size);
        List& list = free_[c];
        if (list.head) {
            Node* n = list.head;
            list.head = n->next;
            --list.count;
            return n;
        }
        // Allocates the full class size, so the block can later serve any request of its class: 40
        // bytes gets 64.
        return ::operator new((c + 1) * kGranule);
    }
    // The size must fall in the same class as the one passed to take, or a later take could hand
    // out a block that is too small. A block freed on another thread simply joins that thread's
    // list.
    void give(void* p, std::size_t size) {
        const std::size_t c = classOf(size);
        if (c >= kClasses || free_[c].count >= kMaxPerClass) {
            ::operator delete(p);
            return;
        }
        List& list = free_[c];
        // The link is stored inside the freed block itself, so the list needs no memory of its
        // own.
        Node* n = static_cast<Node*>(p);
        n->next = list.head;
        list.head = n;
        ++list.count;
    }

private:
    struct Node {
        Node* next;
    };
    struct List {
        Node* head = nullptr;
        std::size_t count = 0;
    };
    List free_[kClasses];
};

StateBlockCache& stateBlocks() {
    thread_local StateBlockCache cache;
    return cache;
}

}  // namespace

void* FutureStateBase::operator new(std::size_t size) { return stateBlocks().take(size); }

void FutureStateBase::operator delete(void* p, std::size_t size) noexcept { stateBlocks().give(p, size); }

// The zone current at creation is the one that later receives an unhandled error, whichever zone
// completes the state.
FutureStateBase::FutureStateBase() : zone_(&Zone::current()), zoneOwner_(ownerOfCurrentZone()) {}

FutureStateBase::~FutureStateBase() = default;

void FutureStateBase::addCallback(Callback cb) {
    handled_ = true;
    if (abandoned_) return;
    if (completed_) {
        StateRef<FutureStateBase> self(this);
        // Runs in the zone of the caller adding the callback. The closure carries self because the
        // callback is given the state only when the microtask runs.
        EventLoop::current().scheduleMicrotaskIn(Zone::currentPtr(), [self, cb = std::move(cb)] { cb(*self); });
        return;
    }
    Zone& zone = Zone::current();
    listeners_.emplace_back(std::move(cb), std::coroutine_handle<>{}, &zone, ownerOfCurrentZone());
}

// Takes over the suspended coroutine: it is destroyed if the state was abandoned, scheduled if
// completed, and otherwise owned by a listener. The caller must not resume or destroy it
// afterwards. A non-null frameZone is kept alive by the coroutine's frame, so no owning reference
// is taken.
void FutureStateBase::addCoroutine(std::coroutine_handle<> coroutine, Zone* frameZone) {
    handled_ = true;
    if (abandoned_) {
        coroutine.destroy();
        return;
    }
    if (completed_) {
        if (frameZone) {
            EventLoop::current().scheduleResumeInFrameZone(coroutine, frameZone);
        } else {
            EventLoop::current().scheduleResume(coroutine, Zone::currentPtr());
        }
        return;
    }
    if (frameZone) {
        listeners_.emplace_back(Callback{}, coroutine, frameZone, nullptr);
    } else {
        listeners_.emplace_back(Callback{}, coroutine, &Zone::current(), ownerOfCurrentZone());
    }
}


void FutureStateBase::finishWithError(std::exception_ptr error, StackTrace stack) {
    completed_ = true;
    error_ = std::move(error);
    if (!stack.empty()) stack_ = std::make_unique<StackTrace>(std::move(stack));
    // With nobody listening yet, the loop is told to track the error; without a loop it is
    // reported immediately. A state already marked handled goes on to fire, which does nothing for
    // an empty list.
    if (listeners_.empty() && !handled_) {
        if (EventLoop* loop = EventLoop::currentOrNull()) {
            loop->trackUnhandled(this);
        } else {
            reportIfUnhandled();
        }
        return;
    }
    fire();
}

void FutureStateBase::fire() {
    if (listeners_.empty()) return;
    auto listeners = std::move(listeners_);
    listeners_.clear();
    EventLoop& loop = EventLoop::current();
    StateRef<FutureStateBase> self(this);
    for (auto& l : listeners) {
        if (l.coroutine) {
            if (l.zoneOwner) {
                // Clearing the handle passes the frame to the loop; otherwise the listener's
                // destructor would destroy a coroutine still due to resume.
                loop.scheduleResume(std::exchange(l.coroutine, {}), std::move(l.zoneOwner));
            } else {
                // A null owner means the frame keeps the zone or it is the root zone, so the raw
                // pointer stays valid.
                loop.scheduleResumeInFrameZone(std::exchange(l.coroutine, {}), l.zone);
            }
        } else {
            std::shared_ptr<Zone> owner = l.zoneOwner ? std::move(l.zoneOwner) : Zone::rootPtr();
            loop.scheduleMicrotaskIn(std::move(owner), [self, cb = std::move(l.callback)] { cb(*self); });
        }
    }
}

void FutureStateBase::abandon() {
    if (completed_ || abandoned_) return;
    // Set before any frame is destroyed, so a nested abandon returns at once and new listeners are
    // refused.
    abandoned_ = true;
    // Dropping the listeners destroys the coroutines waiting here, which in
    // turn abandons the futures they would have completed.
    auto listeners = std::move(listeners_);
    listeners_.clear();
}

void FutureStateBase::reportIfUnhandled() {
    if (handled_ || !error_) return;
    // Marked first, so the error is reported at most once even if the handler leads back here.
    handled_ = true;
    zone_->handleUncaughtError(error_, stack());
}

const StackTrace& FutureStateBase::noStack() {
    static const StackTrace empty;
    return empty;
}

void throwNotCompleted() { throw StateError("Future has not completed yet"); }

void throwAlreadyCompleted() { throw StateError("Future already completed"); }

void throwInvalidFuture() { throw StateError("Empty Future handle"); }

void runAfter(Duration delay, std::function<void()> f) { Timer::run(delay, std::move(f)); }

void runInMicrotask(std::function<void()> f) { EventLoop::current().scheduleMicrotask(std::move(f)); }

TimeoutGuard::TimeoutGuard(Duration d, std::function<void()> onTimeout)
    : timer_(std::make_shared<Timer>(Timer::run(d, std::move(onTimeout)))) {}

void TimeoutGuard::cancel() {
    // The cast relies on the constructor having stored a Timer.
    if (timer_) static_cast<Timer*>(timer_.get())->cancel();
}

}  // namespace detail

// Completes after every input has completed, even when one fails early. The first error to arrive
// wins, by callback order rather than position in the vector; later errors are dropped, since
// adding the callback marked them handled.
Future<void> waitAll(std::vector<Future<void>> futures) {
    // With no inputs, no callback would ever run to complete the result.
    if (futures.empty()) return Future<void>::value();
    struct Gather {
        std::size_t remaining = 0;
        std::exception_ptr firstError;
        StackTrace firstStack;
        std::shared_ptr<detail::Resolver<void>> target = std::make_shared<detail::Resolver<void>>();
    };
    auto gather = std::make_shared<Gather>();
    gather->remaining = futures.size();
    Future<void> out = gather->target->future();
    for (auto& f : futures) {
        if (!f.state()) detail::throwInvalidFuture();
        f.state()->addCallback([gather](detail::FutureStateBase& s) {
            if (s.error() && !gather->firstError) {
                gather->firstError = s.error();
                gather->firstStack = s.stack();
            }
            // For three inputs the count goes 2, 1, 0, and only the last callback settles the
            // result.
            if (--gather->remaining > 0) return;
            if (gather->firstError) {
                gather->target->completeError(gather->firstError, gather->firstStack);
            } else {
                gather->target->complete();
            }
        });
    }
    return out;
}

}  // namespace tess

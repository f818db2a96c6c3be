/*
 * Drives one stream subscription: queued events are delivered one by one to the handlers, either
 * directly from enqueued() when sync is set or through microtasks in the subscription's zone. A
 * pause count holds delivery back, and cancel, done or orphaning leads to releaseHandlers(), which
 * drops the callbacks. The depth count shared by these paths delays that release until no handler
 * is running.
 */
#include "tess/runtime/stream.hpp"

#include <utility>

#include "tess/runtime/event_loop.hpp"

namespace tess {
namespace detail {

SubscriptionBase::SubscriptionBase() : zone_(Zone::currentPtr()) {}

SubscriptionBase::~SubscriptionBase() = default;

SubscriptionBase::HandlerScope::HandlerScope(SubscriptionBase& s) : sub(s) { ++sub.depth_; }

SubscriptionBase::HandlerScope::~HandlerScope() {
    --sub.depth_;
    // A release asked for while a handler ran is carried out here, once the outermost scope ends.
    if (sub.depth_ == 0 && sub.releasePending_) sub.releaseHandlers();
}

void SubscriptionBase::pause() {
    if (isFinished()) return;
    auto keep = shared_from_this();
    // Pauses nest: two pause() calls need two resume() calls, and the hooks run only on the first
    // and the last.
    if (pauseCount_++ == 0 && pauseHook) pauseHook();
}

void SubscriptionBase::resume() {
    if (isFinished() || pauseCount_ == 0) return;
    auto keep = shared_from_this();
    if (--pauseCount_ == 0) {
        if (resumeHook) resumeHook();
        // schedule() checks the pause count again, so a resume hook that pauses once more stops
        // delivery.
        schedule();
    }
}

Future<void> SubscriptionBase::cancel() {
    // Repeated calls share the first call's future, so the cancel hook does not run twice.
    if (cancelFuture_) return *cancelFuture_;
    auto keep = shared_from_this();
    if (finished_) {
        cancelFuture_ = Future<void>::value();
        return *cancelFuture_;
    }
    cancelled_ = true;
    clearPending();
    auto hook = std::move(cancelHook);
    cancelHook = nullptr;
    Future<void> result = Future<void>::value();
    if (hook) {
        try {
            result = hook();
        } catch (...) {
            result = Future<void>::error(std::current_exception());
        }
    }
    cancelFuture_ = result;
    releaseHandlers();
    return result;
}

void SubscriptionBase::orphan() {
    orphaned_ = true;
    maybeRelease();
}

void SubscriptionBase::enqueued() {
    if (isFinished()) {
        clearPending();
        return;
    }
    // Direct delivery is skipped inside a handler or while a microtask is due; the event then
    // waits its turn in the queue instead of nesting.
    if (sync && pauseCount_ == 0 && depth_ == 0 && !scheduled_) {
        Zone::Scope scope(zone_.get());
        while (hasPending() && pauseCount_ == 0 && !isFinished()) deliverFront();
        maybeRelease();
        return;
    }
    schedule();
}

void SubscriptionBase::schedule() {
    if (scheduled_ || pauseCount_ > 0 || isFinished() || !hasPending()) return;
    scheduled_ = true;
    auto self = shared_from_this();
    EventLoop::current().scheduleMicrotaskIn(zone_, [self] { self->runScheduled(); });
}

void SubscriptionBase::runScheduled() {
    scheduled_ = false;
    // One event per microtask: three queued events take three turns, and other microtasks can run
    // between them.
    if (pauseCount_ == 0 && !isFinished() && hasPending()) deliverFront();
    schedule();
    maybeRelease();
}

void SubscriptionBase::maybeRelease() {
    // An orphaned subscription still delivers what is queued before it lets its handlers go.
    if (orphaned_ && !hasPending() && !scheduled_ && !isFinished()) releaseHandlers();
}

void SubscriptionBase::deliverError(std::exception_ptr error) {
    HandlerScope scope(*this);
    if (onError) {
        try {
            onError(error);
        } catch (...) {
            reportHandlerFailure();
        }
    } else {
        zone_->handleUncaughtError(error);
    }
    // Runs inside the handler scope, so cancel() only marks the release as pending and onError is
    // not destroyed under its caller.
    if (cancelOnError && !isFinished()) cancel().ignore();
}

void SubscriptionBase::deliverDone() {
    {
        HandlerScope scope(*this);
        // Set before onDone runs, so a cancel() from that handler gets a completed future and
        // skips the cancel hook.
        finished_ = true;
        if (onDone) {
            try {
                onDone();
            } catch (...) {
                reportHandlerFailure();
            }
        }
        auto finished = std::move(finishedHook);
        finishedHook = nullptr;
        if (finished) finished();
        releasePending_ = true;
    }
}

void SubscriptionBase::reportHandlerFailure() { zone_->handleUncaughtError(std::current_exception()); }

void SubscriptionBase::releaseHandlers() {
    if (depth_ > 0) {
        releasePending_ = true;
        return;
    }
    releasePending_ = false;
    auto keep = shared_from_this();
    // Move out first: destroying a handler may re-enter this subscription.
    auto error = std::move(onError);
    auto done = std::move(onDone);
    auto pause = std::move(pauseHook);
    auto resume = std::move(resumeHook);
    auto cancelH = std::move(cancelHook);
    auto finished = std::move(finishedHook);
    onError = nullptr;
    onDone = nullptr;
    pauseHook = nullptr;
    resumeHook = nullptr;
    cancelHook = nullptr;
    finishedHook = nullptr;
    releaseDataHandler();
}

}  // namespace detail
}  // namespace tess

/*
 * Carries data, errors and a final done event from producers to listeners. Listening creates a
 * subscription, sets its handlers and only then passes it to the source's attach, which wires
 * hooks and feeds events into the subscription's queue. The base class schedules delivery and
 * calls back into the typed queue one event at a time. Transforms are sources too: they listen
 * upstream once per downstream listener and send pause, resume and cancel back up. Strong
 * references run from producer to consumer, so hooks and consumer handles that point the other way
 * are weak, and code added here has to keep that direction.
 */
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/timer.hpp"

namespace tess {

template <class T>
class Stream;
template <class T>
class StreamSubscription;
template <class T>
class StreamController;
template <class T>
class StreamIterator;

namespace detail {

// The type-independent part of one subscription: pause count, delivery
// scheduling, cancellation and the hooks toward the producer.
//
// Ownership: the producer (controller, upstream subscription, timer, pending
// microtask) holds the subscription; the consumer's StreamSubscription only
// observes it. When the producer goes away the subscription and its handlers
// go with it, so nothing waiting on the stream is kept alive in a cycle.
class SubscriptionBase : public std::enable_shared_from_this<SubscriptionBase> {
public:
    SubscriptionBase();
    virtual ~SubscriptionBase();
    SubscriptionBase(const SubscriptionBase&) = delete;
    SubscriptionBase& operator=(const SubscriptionBase&) = delete;

    // Consumer side.
    void pause();
    void resume();
    Future<void> cancel();
    // Pauses are counted, so the subscription reads as paused for as long as the count is above
    // zero, whoever paused it: asyncMap and StreamIterator pause the same subscription a
    // consumer's handle can pause.
    bool isPaused() const { return pauseCount_ > 0; }
    bool isCancelled() const { return cancelled_; }
    // Done delivered or cancelled: no further event will be delivered.
    bool isFinished() const { return cancelled_ || finished_; }

    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
    bool cancelOnError = false;

    // Producer side.
    std::function<void()> pauseHook;
    std::function<void()> resumeHook;
    // Set by the source in attach. Its future lets a consumer wait for the producer's clean-up:
    // for a transform it is the upstream's cancel(), for a controller the result of onCancel.
    std::function<Future<void>()> cancelHook;
    std::function<void()> finishedHook;  // after done was delivered
    // Forwarding subscriptions deliver at once when nothing is queued.
    bool sync = false;
    // Closed means the done event is queued and nothing more is accepted. Earlier events and the
    // done itself may still wait for delivery, which is what isFinished() tells apart.
    bool isClosed() const { return closed_; }
    // The producer can add nothing more: handlers are dropped once the
    // queued events are delivered.
    void orphan();

protected:
    // The queue holds values of type T, so it lives in the derived class. The base decides when to
    // deliver and works on the queue through these four functions.
    virtual bool hasPending() const = 0;
    virtual void deliverFront() = 0;  // pops and delivers one event
    virtual void clearPending() = 0;
    virtual void releaseDataHandler() = 0;

    // Called after each push, with the event already in the queue. For a sync subscription
    // delivery can happen inside this call, so a caller must have its own state in order first.
    void enqueued();
    void deliverError(std::exception_ptr error);
    void deliverDone();
    void reportHandlerFailure();
    bool closed_ = false;

    struct HandlerScope {
        explicit HandlerScope(SubscriptionBase& s);
        ~HandlerScope();
        SubscriptionBase& sub;
    };

private:
    void schedule();
    void runScheduled();
    void releaseHandlers();
    void maybeRelease();

    int pauseCount_ = 0;
    int depth_ = 0;
    bool scheduled_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
    bool orphaned_ = false;
    bool releasePending_ = false;
    std::optional<Future<void>> cancelFuture_;

protected:
    std::shared_ptr<Zone> zone_;
};

// The typed half of a subscription: its queue holds data, errors and done in one sequence, so an
// error added between two values is delivered between them.
template <class T>
class SubscriptionState final : public SubscriptionBase {
public:
    std::function<void(T)> onData;

    void add(T value) {
        // Events that arrive after close, cancellation or delivered done are dropped silently, so
        // a producer that has not yet noticed a cancel may go on adding.
        if (closed_ || isFinished()) return;
        // Delivery may run handlers and hooks that drop the producer's last reference to this
        // object. The local reference keeps it alive until the call returns. It needs the object
        // to be owned by a shared_ptr, as listenState makes it.
        auto keep = shared_from_this();
        queue_.push_back(Event{Kind::Data, std::optional<T>(std::move(value)), nullptr});
        enqueued();
    }
    void addError(std::exception_ptr error) {
        if (closed_ || isFinished()) return;
        auto keep = shared_from_this();
        queue_.push_back(Event{Kind::Error, std::nullopt, std::move(error)});
        enqueued();
    }
    void close() {
        if (closed_ || isFinished()) return;
        auto keep = shared_from_this();
        // Set before the done event is delivered, so an add made by a handler during delivery is
        // refused and done stays the last event. For example add(1), close(), add(2) queues data 1
        // and done, and the 2 is dropped.
        closed_ = true;
        queue_.push_back(Event{Kind::Done, std::nullopt, nullptr});
        enqueued();
    }

private:
    enum class Kind { Data, Error, Done };
    struct Event {
        Kind kind;
        std::optional<T> value;
        std::exception_ptr error;
    };

    bool hasPending() const override { return !queue_.empty(); }
    void clearPending() override { queue_.clear(); }
    void releaseDataHandler() override { onData = nullptr; }
    // Needs a non-empty queue: front() of an empty deque is undefined.
    void deliverFront() override {
        // The event is moved out and popped before its handler runs, so a handler that adds events
        // or causes the queue to be cleared does not touch the event being delivered.
        Event e = std::move(queue_.front());
        queue_.pop_front();
        switch (e.kind) {
            case Kind::Data:
                if (onData) {
                    // Declared outside the try block, so the scope is still open while a failure
                    // of the handler is reported.
                    HandlerScope scope(*this);
                    try {
                        onData(std::move(*e.value));
                    } catch (...) {
                        // A throwing data handler is reported here instead of unwinding into the
                        // producer or the scheduler. It runs inside the catch block, where the
                        // exception is still the current one.
                        reportHandlerFailure();
                    }
                }
                break;
            case Kind::Error:
                deliverError(std::move(e.error));
                break;
            case Kind::Done:
                deliverDone();
                break;
        }
    }

    std::deque<Event> queue_;
};

// What a Stream handle points to. attach is called once per listener, and the source then has to
// keep the subscription alive for as long as it has events for it, since consumers hold only weak
// references.
template <class T>
class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual bool isBroadcast() const { return false; }
    // Starts delivering to a new subscription (its handlers are set).
    virtual void attach(const std::shared_ptr<SubscriptionState<T>>& sub) = 0;
};

// One class serves both kinds of controller. Single-subscription mode buffers until its one
// listener comes; broadcast mode keeps a list of listeners and has no buffer.
template <class T>
class ControllerImpl final : public StreamSource<T>, public std::enable_shared_from_this<ControllerImpl<T>> {
public:
    explicit ControllerImpl(bool broadcast) : broadcast_(broadcast) {}

    bool isBroadcast() const override { return broadcast_; }

    void attach(const std::shared_ptr<SubscriptionState<T>>& sub) override {
        if (!broadcast_) {
            // listened_ is not reset when the listener leaves, so a single-subscription stream
            // refuses a second listener even after the first one cancelled.
            if (listened_) throw StateError("Stream has already been listened to.");
            listened_ = true;
        }
        // A listener that comes after a broadcast closed gets just the done event. It is not put
        // in subs_ and gets no hooks, so onListen and onCancel do not run for it.
        if (broadcast_ && closed_) {
            sub->close();
            return;
        }
        subs_.push_back(sub);
        // subs_ owns the subscription and the subscription owns its hooks, so a strong reference
        // to the controller in a hook would close a cycle. Once the controller is gone the hooks
        // do nothing.
        std::weak_ptr<ControllerImpl> weakSelf = this->shared_from_this();
        std::weak_ptr<SubscriptionState<T>> weakSub = sub;
        // Pausing one broadcast listener must not stop the producer for the others, so only
        // single-subscription mode passes pauses on. A paused broadcast listener collects events
        // in its own queue.
        if (!broadcast_) {
            sub->pauseHook = [weakSelf] {
                if (auto self = weakSelf.lock(); self && self->onPause) self->onPause();
            };
            sub->resumeHook = [weakSelf] {
                if (auto self = weakSelf.lock(); self && self->onResume) self->onResume();
            };
        }
        sub->cancelHook = [weakSelf, weakSub]() -> Future<void> {
            auto self = weakSelf.lock();
            if (!self) return Future<void>::value();
            return self->detach(weakSub.lock().get());
        };
        // Delivered done takes the same way out as cancel: detach removes the subscription and,
        // for the last one, runs onCancel and completes done().
        sub->finishedHook = [weakSelf, weakSub] {
            if (auto self = weakSelf.lock()) self->detach(weakSub.lock().get()).ignore();
        };
        // Replays what was added before the listener came, after the hooks are in place. With
        // add(1), add(2), close() beforehand the subscription receives 1, 2 and done. listened_ is
        // already true, so an add made by a handler meanwhile goes to the subscription and does
        // not change the buffer being walked.
        if (!broadcast_) {
            for (auto& e : buffer_) {
                if (e.kind == 0) {
                    sub->add(std::move(*e.value));
                } else if (e.kind == 1) {
                    sub->addError(e.error);
                } else {
                    sub->close();
                }
            }
            buffer_.clear();
        }
        // The last StreamController copy may be gone before anyone listens, because a Stream does
        // not keep it. The subscription is then told at once that nothing more comes; a closed
        // stream needs no such notice, as its done event ends it.
        if (orphaned_ && !closed_) sub->orphan();
        if (!broadcast_) {
            // A single-subscription stream is listened to once: its onListen
            // is dropped after the call, so a callback holding the
            // controller does not keep it alive in a cycle.
            auto listen = std::move(onListen);
            // A moved-from std::function is in an unspecified state, so the member is emptied
            // explicitly.
            onListen = nullptr;
            if (listen) listen();
        } else if (subs_.size() == 1 && onListen) {
            // Broadcast keeps onListen, since it runs each time the number of listeners goes from
            // none to one, not just the first time. The copy lets the callback replace onListen
            // while it runs.
            auto listen = onListen;
            listen();
        }
    }

    void add(T value) {
        if (closed_) throw StateError("Cannot add event after closing");
        if (!broadcast_ && !listened_) {
            buffer_.push_back(Buffered{0, std::optional<T>(std::move(value)), nullptr});
            return;
        }
        // With a single listener the value can be moved; the loop below has to copy it for each
        // one.
        if (subs_.size() == 1) {
            subs_.front()->add(std::move(value));
            return;
        }
        // Delivery can make a listener cancel, and detach then erases from subs_. Walking a copy
        // keeps the iteration valid and each subscription alive until the loop ends.
        auto subs = subs_;
        for (auto& s : subs) s->add(value);
    }
    void addError(std::exception_ptr error) {
        if (closed_) throw StateError("Cannot add event after closing");
        if (!broadcast_ && !listened_) {
            buffer_.push_back(Buffered{1, std::nullopt, std::move(error)});
            return;
        }
        auto subs = subs_;
        for (auto& s : subs) s->addError(error);
    }
    Future<void> close() {
        // Closing again is harmless and gives the same future, unlike add and addError, which
        // throw once closed.
        if (closed_) return done_;
        closed_ = true;
        // With no listener yet, done waits in the buffer and the returned future stays pending
        // until someone listens and then receives done or cancels. If the listener has already
        // left, or a broadcast has none, the future completes at once below.
        if (!broadcast_ && !listened_) {
            buffer_.push_back(Buffered{2, std::nullopt, nullptr});
        } else if (subs_.empty()) {
            releaseCallbacks();
            completeDone();
        } else {
            auto subs = subs_;
            for (auto& s : subs) s->close();
        }
        return done_;
    }
    Future<void> done() const { return done_; }

    bool hasListener() const { return !subs_.empty(); }
    bool isClosed() const { return closed_; }
    bool isPaused() const {
        if (broadcast_) return false;
        // Before its first listener a single-subscription stream counts as paused, which tells a
        // producer that its events only pile up. After that listener has left it reads as not
        // paused.
        if (subs_.empty()) return !listened_;
        return subs_.front()->isPaused();
    }

    void orphan() {
        orphaned_ = true;
        if (closed_) return;
        auto subs = subs_;
        for (auto& s : subs) s->orphan();
    }

    std::function<void()> onListen;
    std::function<void()> onPause;
    std::function<void()> onResume;
    std::function<Future<void>()> onCancel;

private:
    struct Buffered {
        int kind;  // 0 data, 1 error, 2 done
        std::optional<T> value;
        std::exception_ptr error;
    };

    // Removes one subscription, found by its address. A pointer that is null or already removed
    // matches nothing and gives a completed future, so a second call for the same subscription has
    // no effect.
    Future<void> detach(SubscriptionState<T>* sub) {
        // Releasing the callbacks or running onCancel may drop the last outside reference to this
        // controller.
        auto keep = this->shared_from_this();
        auto it = subs_.begin();
        while (it != subs_.end() && it->get() != sub) ++it;
        if (it == subs_.end()) return Future<void>::value();
        subs_.erase(it);
        Future<void> result = Future<void>::value();
        if (subs_.empty()) {
            // Copied before releaseCallbacks empties the member. An open broadcast keeps its
            // callbacks, so with two listeners the first to leave is only erased, the second
            // triggers onCancel, and a later listener triggers onListen again.
            auto cancel = onCancel;
            // Nothing more can happen on a finished stream: drop the
            // callbacks (they may hold the controller itself).
            const bool finished = closed_ || !broadcast_;
            if (finished) releaseCallbacks();
            if (cancel) {
                try {
                    result = cancel();
                } catch (...) {
                    // A throwing onCancel becomes a failed future for whoever cancelled, so
                    // completeDone below still runs.
                    result = Future<void>::error(std::current_exception());
                }
            }
            // Completes done() once onCancel has returned, without waiting for the future it gave.
            if (finished) completeDone();
        }
        return result;
    }
    void releaseCallbacks() {
        // The callbacks move into locals and are destroyed at the end of the function, when the
        // members are already null. Destroying one can run destructors of what it captured, and
        // these then find the controller in a settled state.
        auto listen = std::move(onListen);
        auto pause = std::move(onPause);
        auto resume = std::move(onResume);
        auto cancel = std::move(onCancel);
        onListen = nullptr;
        onPause = nullptr;
        onResume = nullptr;
        onCancel = nullptr;
    }
    void completeDone() {
        // Both close and detach can get here, for instance when a stream is closed after its
        // listener cancelled, and the resolver is to be completed once.
        if (!doneResolver_->isCompleted()) doneResolver_->complete();
    }

    bool broadcast_;
    bool closed_ = false;
    bool listened_ = false;
    bool orphaned_ = false;
    std::vector<std::shared_ptr<SubscriptionState<T>>> subs_;
    std::deque<Buffered> buffer_;
    std::shared_ptr<Resolver<void>> doneResolver_ = std::make_shared<Resolver<void>>();
    // Initialised from doneResolver_, so it has to stay declared after it.
    Future<void> done_ = doneResolver_->future();
};

// The handle a StreamController's copies share; the last copy going away
// tells the controller nothing more can be added.
template <class T>
struct ControllerCore {
    explicit ControllerCore(bool broadcast) : impl(std::make_shared<ControllerImpl<T>>(broadcast)) {}
    // Streams and hooks refer to impl and not to this object, so the destructor runs when the last
    // StreamController goes, even while listeners remain. Copying is disabled because each copy's
    // destructor would orphan the controller.
    ~ControllerCore() { impl->orphan(); }
    ControllerCore(const ControllerCore&) = delete;
    ControllerCore& operator=(const ControllerCore&) = delete;
    std::shared_ptr<ControllerImpl<T>> impl;
};

// One subscription of a transformed stream: receives the upstream's events
// and decides what the downstream sees.
template <class S, class T>
struct Forwarder {
    // The upstream's handlers own this forwarder, and through it the downstream subscription. up
    // is therefore weak; it is empty until attach fills it in, and the three functions below do
    // nothing while it is.
    std::shared_ptr<SubscriptionState<T>> down;
    std::weak_ptr<SubscriptionState<S>> up;
    std::function<void(Forwarder&, S)> data;
    std::function<void(Forwarder&, std::exception_ptr)> error;  // null: pass on
    std::function<void(Forwarder&)> done;                       // null: close
    std::function<void(Forwarder&)> start;

    void cancelUp() {
        if (auto u = up.lock()) u->cancel().ignore();
    }
    void pauseUp() {
        if (auto u = up.lock()) u->pause();
    }
    void resumeUp() {
        if (auto u = up.lock()) u->resume();
    }
};

// Links a new downstream subscription to a new upstream one. The factory runs for each listener,
// so state such as the counters of take and skip is not shared between the listeners of a
// broadcast stream.
template <class S, class T>
class ForwardingSource final : public StreamSource<T> {
public:
    using Factory = std::function<std::shared_ptr<Forwarder<S, T>>()>;
    ForwardingSource(Stream<S> upstream, Factory factory)
        : upstream_(std::move(upstream)), factory_(std::move(factory)) {}

    bool isBroadcast() const override { return upstream_.isBroadcast(); }

    void attach(const std::shared_ptr<SubscriptionState<T>>& down) override {
        // The upstream has already put its delivery in a later microtask. Passing events on at
        // once spares a chain of transforms a further round for each step.
        down->sync = true;
        auto fw = factory_();
        fw->down = down;
        auto up = upstream_.listenState(
            [fw](S v) {
                try {
                    // An exception from the user's function becomes an error event downstream.
                    // Left uncaught, it would be reported as a failure of the upstream's data
                    // handler and the consumer would not see it.
                    fw->data(*fw, std::move(v));
                } catch (...) {
                    fw->down->addError(std::current_exception());
                }
            },
            [fw](std::exception_ptr e) {
                if (fw->error) {
                    try {
                        // A handler that returns normally has consumed the error; one that throws
                        // sends its exception on in place of the first.
                        fw->error(*fw, e);
                    } catch (...) {
                        fw->down->addError(std::current_exception());
                    }
                } else {
                    fw->down->addError(std::move(e));
                }
            },
            [fw] {
                if (fw->done) {
                    fw->done(*fw);
                } else {
                    fw->down->close();
                }
            },
            false);
        fw->up = up;
        // A strong reference would close a cycle: upstream subscription, its handlers, the
        // forwarder, the downstream subscription, its hooks, and back to the upstream.
        std::weak_ptr<SubscriptionState<S>> weakUp = up;
        down->pauseHook = [weakUp] {
            if (auto u = weakUp.lock()) u->pause();
        };
        down->resumeHook = [weakUp] {
            if (auto u = weakUp.lock()) u->resume();
        };
        down->cancelHook = [weakUp]() -> Future<void> {
            if (auto u = weakUp.lock()) return u->cancel();
            return Future<void>::value();
        };
        // Runs last, when up and the hooks are set, because start may close the downstream and
        // cancel the upstream straight away.
        if (fw->start) fw->start(*fw);
    }

private:
    Stream<S> upstream_;
    Factory factory_;
};

template <class T>
class IterableSource final : public StreamSource<T> {
public:
    explicit IterableSource(std::vector<T> values) : values_(std::move(values)) {}
    void attach(const std::shared_ptr<SubscriptionState<T>>& sub) override {
        // The whole list is copied into the subscription's queue at once. values_ stays intact, so
        // this source can be listened to repeatedly, each time from the first element.
        for (const auto& v : values_) sub->add(v);
        sub->close();
    }

private:
    std::vector<T> values_;
};

template <class T>
class EmptySource final : public StreamSource<T> {
public:
    bool isBroadcast() const override { return true; }
    void attach(const std::shared_ptr<SubscriptionState<T>>& sub) override { sub->close(); }
};

template <class T>
class FutureSource final : public StreamSource<T> {
public:
    explicit FutureSource(Future<T> future) : future_(std::move(future)) {}
    void attach(const std::shared_ptr<SubscriptionState<T>>& sub) override {
        if (listened_) throw StateError("Stream has already been listened to.");
        listened_ = true;
        if (!future_.state()) throwInvalidFuture();
        // The future's callback owns the subscription until the future completes. There is no
        // cancel hook: after a cancel the callback still runs, and its add and close are then
        // ignored.
        future_.state()->addCallback([sub](FutureStateBase& base) {
            auto& s = static_cast<FutureState<T>&>(base);
            if (s.error()) {
                sub->addError(s.error());
            } else {
                // Copied rather than moved, because other holders of the same future share this
                // state.
                sub->add(*s.value);
            }
            sub->close();
        });
    }

private:
    Future<T> future_;
    bool listened_ = false;
};

template <class T>
class PeriodicSource final : public StreamSource<T> {
public:
    PeriodicSource(Duration period, std::function<T(int)> compute) : period_(period), compute_(std::move(compute)) {}
    void attach(const std::shared_ptr<SubscriptionState<T>>& sub) override {
        if (listened_) throw StateError("Stream has already been listened to.");
        listened_ = true;
        // State shared by the timer callback and the hooks of one subscription. The count lives
        // here and not in the timer, so a pause does not restart it: after compute(0) and
        // compute(1), a pause and resume go on with compute(2).
        struct Run {
            Timer timer;
            int count = 0;
            // While paused no timer holds the subscription; the run does.
            std::shared_ptr<SubscriptionState<T>> paused;
        };
        auto run = std::make_shared<Run>();
        std::weak_ptr<SubscriptionState<T>> weakSub = sub;
        // The timer's callback holds the subscription; the subscription's
        // hooks hold only the run and a weak reference back.
        auto startTimer = [run, period = period_, compute = compute_, weakSub]() {
            auto strong = weakSub.lock();
            // Resuming a subscription that has finished or gone must not start a timer for it.
            if (!strong || strong->isFinished()) return;
            run->timer = Timer::periodic(period, [run, compute, sub = std::move(strong)](Timer& timer) {
                if (sub->isFinished()) {
                    timer.cancel();
                    return;
                }
                try {
                    // The count goes up before compute runs, so a call that throws uses up its
                    // number: if compute(3) throws, the listener gets an error and the next tick
                    // calls compute(4).
                    sub->add(compute(run->count++));
                } catch (...) {
                    sub->addError(std::current_exception());
                }
            });
        };
        sub->pauseHook = [run, weakSub] {
            run->timer.cancel();
            // Without its timer the subscription would have no owner. The run keeps it until
            // resume or cancel resets this reference.
            run->paused = weakSub.lock();
        };
        sub->resumeHook = [run, startTimer] {
            // The new timer's callback takes its reference before the paused one is dropped, so
            // the subscription has an owner throughout.
            startTimer();
            run->paused.reset();
        };
        sub->cancelHook = [run]() -> Future<void> {
            run->timer.cancel();
            run->paused.reset();
            return Future<void>::value();
        };
        startTimer();
    }

private:
    Duration period_;
    std::function<T(int)> compute_;
    bool listened_ = false;
};

template <class T>
class BroadcastAdapter;

}  // namespace detail

// Consumer's handle on one subscription. Operations on a subscription whose
// producer is gone do nothing.
template <class T>
class StreamSubscription {
public:
    // A default handle behaves like one whose producer has gone: calls do nothing, isPaused() is
    // false and cancel() gives a completed future.
    StreamSubscription() = default;
    explicit StreamSubscription(std::weak_ptr<detail::SubscriptionState<T>> state) : state_(std::move(state)) {}

    void pause() {
        if (auto s = state_.lock()) s->pause();
    }
    void resume() {
        if (auto s = state_.lock()) s->resume();
    }
    Future<void> cancel() {
        if (auto s = state_.lock()) return s->cancel();
        return Future<void>::value();
    }
    bool isPaused() const {
        auto s = state_.lock();
        return s && s->isPaused();
    }
    // Replace the handlers given to listen.
    void onData(std::function<void(T)> f) {
        if (auto s = state_.lock()) s->onData = std::move(f);
    }
    void onError(std::function<void(std::exception_ptr)> f) {
        if (auto s = state_.lock()) s->onError = std::move(f);
    }
    void onDone(std::function<void()> f) {
        if (auto s = state_.lock()) s->onDone = std::move(f);
    }

private:
    std::weak_ptr<detail::SubscriptionState<T>> state_;
};

// A source of asynchronous events: data, errors and one done. Events reach
// listeners in later microtasks, never inside the producer's call.
template <class T>
class Stream {
public:
    using ValueType = T;

    Stream() = default;
    explicit Stream(std::shared_ptr<detail::StreamSource<T>> source) : source_(std::move(source)) {}

    bool isValid() const { return source_ != nullptr; }
    bool isBroadcast() const { return source_ && source_->isBroadcast(); }

    // An error with no onError goes to the zone as unhandled.
    StreamSubscription<T> listen(std::function<void(T)> onData,
                                 std::function<void(std::exception_ptr)> onError = nullptr,
                                 std::function<void()> onDone = nullptr, bool cancelOnError = false) const {
        // Only a weak handle goes back to the caller, so dropping the StreamSubscription does not
        // end the subscription; it takes cancel() to do that.
        return StreamSubscription<T>(listenState(std::move(onData), std::move(onError), std::move(onDone), cancelOnError));
    }

    // Like listen, but gives the subscription itself. A caller that stores it should store a weak
    // reference, or it would keep the handlers alive after the producer has gone.
    std::shared_ptr<detail::SubscriptionState<T>> listenState(std::function<void(T)> onData,
                                                               std::function<void(std::exception_ptr)> onError,
                                                               std::function<void()> onDone,
                                                               bool cancelOnError) const {
        if (!source_) throw StateError("Listening to an empty Stream handle");
        auto sub = std::make_shared<detail::SubscriptionState<T>>();
        sub->onData = std::move(onData);
        sub->onError = std::move(onError);
        sub->onDone = std::move(onDone);
        sub->cancelOnError = cancelOnError;
        // The handlers are set by now, since attach may already deliver. If attach throws, as for
        // a second listener, the new subscription is discarded and the exception reaches the
        // caller.
        source_->attach(sub);
        return sub;
    }

    // ---- transforms ----
    template <class F>
    auto map(F f) const {
        using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
        return forward<U>([f](detail::Forwarder<T, U>& fw, T v) { fw.down->add(f(v)); });
    }
    Stream<T> where(std::function<bool(const T&)> test) const {
        return forward<T>([test](detail::Forwarder<T, T>& fw, T v) {
            if (test(v)) fw.down->add(std::move(v));
        });
    }
    // Drops data equal to the previous data event.
    Stream<T> distinct() const {
        return Stream<T>(std::make_shared<detail::ForwardingSource<T, T>>(*this, [] {
            auto fw = std::make_shared<detail::Forwarder<T, T>>();
            // Empty until the first value, which therefore passes. Only neighbours are compared,
            // so 1, 1, 2, 1 gives 1, 2, 1.
            auto last = std::make_shared<std::optional<T>>();
            fw->data = [last](detail::Forwarder<T, T>& f, T v) {
                if (*last && **last == v) return;
                *last = v;
                f.down->add(std::move(v));
            };
            return fw;
        }));
    }
    // f returns a sequence; each element becomes a data event.
    template <class F>
    auto expand(F f) const {
        using Seq = std::decay_t<std::invoke_result_t<F&, const T&>>;
        using U = std::decay_t<decltype(*std::begin(std::declval<Seq&>()))>;
        return forward<U>([f](detail::Forwarder<T, U>& fw, T v) {
            // An empty sequence adds nothing. If the iteration throws halfway, the elements
            // already added stay delivered and an error follows them.
            for (auto&& x : f(v)) fw.down->add(x);
        });
    }
    // f returns Future<U>; the source is paused while it runs, so order holds.
    template <class F>
    auto asyncMap(F f) const {
        using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
        using U = typename detail::FutureTraits<R>::ValueType;
        return forward<U>([f](detail::Forwarder<T, U>& fw, T v) {
            R next = f(v);
            // When f returns a plain value there is nothing to wait for, and asyncMap acts as map.
            if constexpr (!detail::FutureTraits<R>::isFuture) {
                fw.down->add(std::move(next));
            } else {
                // Holds back the next value and the done event until this result is in. If f(1)
                // takes 50 ms and f(2) takes 1 ms, the results still come as f(1), f(2), and the
                // stream does not close before the last one.
                fw.pauseUp();
                auto down = fw.down;
                auto up = fw.up;
                next.state()->addCallback([down, up](detail::FutureStateBase& base) {
                    auto& s = static_cast<detail::FutureState<U>&>(base);
                    if (s.error()) {
                        down->addError(s.error());
                    } else {
                        down->add(*s.value);
                    }
                    // Resumes after the result was added, so that no later event gets ahead of it,
                    // and after a failed future too, so that one error does not stall the stream.
                    if (auto u = up.lock()) u->resume();
                });
            }
        });
    }
    // Handles errors with f instead of passing them on; f may rethrow to
    // pass one on.
    Stream<T> handleError(std::function<void(std::exception_ptr)> f) const {
        return Stream<T>(std::make_shared<detail::ForwardingSource<T, T>>(*this, [f] {
            auto fw = std::make_shared<detail::Forwarder<T, T>>();
            fw->data = [](detail::Forwarder<T, T>& x, T v) { x.down->add(std::move(v)); };
            fw->error = [f](detail::Forwarder<T, T>&, std::exception_ptr e) { f(e); };
            return fw;
        }));
    }
    Stream<T> take(int count) const {
        return Stream<T>(std::make_shared<detail::ForwardingSource<T, T>>(*this, [count] {
            auto fw = std::make_shared<detail::Forwarder<T, T>>();
            auto seen = std::make_shared<int>(0);
            fw->data = [count, seen](detail::Forwarder<T, T>& f, T v) {
                // Stops values that still arrive after the limit was reached, for example while
                // the upstream's cancel is under way.
                if (*seen >= count) return;
                ++*seen;
                f.down->add(std::move(v));
                // Closes along with the last wanted value instead of at the next one: take(2) over
                // 1, 2, 3 gives 1, 2 and done without waiting for 3. The downstream is closed
                // first, because the upstream being cancelled is what holds the forwarder.
                if (*seen >= count) {
                    f.down->close();
                    f.cancelUp();
                }
            };
            fw->start = [count](detail::Forwarder<T, T>& f) {
                // With a count of zero or less the stream ends on listening; otherwise it would
                // wait for a first value that might not come.
                if (count <= 0) {
                    f.down->close();
                    f.cancelUp();
                }
            };
            return fw;
        }));
    }
    Stream<T> skip(int count) const {
        return Stream<T>(std::make_shared<detail::ForwardingSource<T, T>>(*this, [count] {
            auto fw = std::make_shared<detail::Forwarder<T, T>>();
            auto seen = std::make_shared<int>(0);
            fw->data = [count, seen](detail::Forwarder<T, T>& f, T v) {
                // Counts data only, so errors during the skipped part are passed on. skip(2) over
                // 1, 2, 3 gives 3, and a negative count skips nothing.
                if (*seen < count) {
                    ++*seen;
                    return;
                }
                f.down->add(std::move(v));
            };
            return fw;
        }));
    }
    // A broadcast stream over this one: the source is listened to once, on
    // the first listener, and stays subscribed.
    Stream<T> asBroadcastStream() const;

    // ---- queries ----
    Future<T> first() const {
        return firstWhere([](const T&) { return true; });
    }
    Future<T> firstWhere(std::function<bool(const T&)> test) const {
        auto target = std::make_shared<detail::Resolver<T>>();
        Future<T> out = target->future();
        // The data handler has to cancel its own subscription, which does not exist until
        // listenState returns, so it is filled in afterwards. It is weak because the handler
        // belongs to that subscription.
        auto holder = std::make_shared<std::weak_ptr<detail::SubscriptionState<T>>>();
        auto sub = listenState(
            [target, holder, test](T v) {
                if (target->isCompleted()) return;
                bool match = false;
                try {
                    match = test(v);
                } catch (...) {
                    // match stays false here, so the future is not completed a second time, and
                    // the check below cancels the subscription just as it does after a match.
                    target->completeError(std::current_exception());
                }
                if (match) target->complete(std::move(v));
                if (target->isCompleted()) {
                    if (auto s = holder->lock()) s->cancel().ignore();
                }
            },
            [target](std::exception_ptr e) {
                if (!target->isCompleted()) target->completeError(std::move(e));
            },
            [target] {
                if (!target->isCompleted()) target->completeError(std::make_exception_ptr(StateError("No element")));
            },
            true);
        *holder = sub;
        return out;
    }
    Future<T> last() const {
        auto target = std::make_shared<detail::Resolver<T>>();
        Future<T> out = target->future();
        auto lastValue = std::make_shared<std::optional<T>>();
        listenState([lastValue](T v) { *lastValue = std::move(v); },
                    [target](std::exception_ptr e) {
                        if (!target->isCompleted()) target->completeError(std::move(e));
                    },
                    [target, lastValue] {
                        if (target->isCompleted()) return;
                        // Empty when the stream closed without any data. An error fails the future
                        // even if values came before it.
                        if (*lastValue) {
                            target->complete(std::move(**lastValue));
                        } else {
                            target->completeError(std::make_exception_ptr(StateError("No element")));
                        }
                    },
                    true);
        return out;
    }
    Future<std::vector<T>> toList() const {
        auto target = std::make_shared<detail::Resolver<std::vector<T>>>();
        Future<std::vector<T>> out = target->future();
        auto values = std::make_shared<std::vector<T>>();
        listenState([values](T v) { values->push_back(std::move(v)); },
                    [target](std::exception_ptr e) {
                        if (!target->isCompleted()) target->completeError(std::move(e));
                    },
                    [target, values] {
                        // The values are handed over only on done; an error before that fails the
                        // future and the values collected so far are discarded.
                        if (!target->isCompleted()) target->complete(std::move(*values));
                    },
                    true);
        return out;
    }
    // Completes when the stream is done, ignoring data; fails on an error.
    Future<void> drain() const {
        auto target = std::make_shared<detail::Resolver<void>>();
        Future<void> out = target->future();
        listenState([](T) {},
                    [target](std::exception_ptr e) {
                        if (!target->isCompleted()) target->completeError(std::move(e));
                    },
                    [target] {
                        if (!target->isCompleted()) target->complete();
                    },
                    true);
        return out;
    }

    // ---- sources ----
    static Stream fromFuture(Future<T> future) {
        return Stream(std::make_shared<detail::FutureSource<T>>(std::move(future)));
    }
    static Stream fromIterable(std::vector<T> values) {
        return Stream(std::make_shared<detail::IterableSource<T>>(std::move(values)));
    }
    static Stream value(T v) {
        std::vector<T> values;
        values.push_back(std::move(v));
        return fromIterable(std::move(values));
    }
    static Stream empty() { return Stream(std::make_shared<detail::EmptySource<T>>()); }
    // Data compute(0), compute(1)... every period, while listened and not paused.
    static Stream periodic(Duration period, std::function<T(int)> compute) {
        return Stream(std::make_shared<detail::PeriodicSource<T>>(period, std::move(compute)));
    }

private:
    template <class U, class D>
    Stream<U> forward(D data) const {
        // Shared by the transforms that need nothing but a data step: with error and done left
        // null, errors pass through and the upstream's done closes the downstream.
        return Stream<U>(std::make_shared<detail::ForwardingSource<T, U>>(*this, [data] {
            auto fw = std::make_shared<detail::Forwarder<T, U>>();
            fw->data = data;
            return fw;
        }));
    }

    std::shared_ptr<detail::StreamSource<T>> source_;
};

// The producer side of a stream. Single-subscription (one listener; events
// added before it listens, or while it is paused, are buffered) or broadcast
// (any number of listeners; events added with no listener are dropped;
// late listeners see only later events). Copies share one controller.
template <class T>
class StreamController {
public:
    explicit StreamController(bool broadcast = false)
        : core_(std::make_shared<detail::ControllerCore<T>>(broadcast)) {}

    // Hands out impl rather than core_, so holding a Stream does not count as holding the
    // controller. Repeated calls refer to the same source, and a single-subscription one accepts
    // one listener among them all.
    Stream<T> stream() const { return Stream<T>(core_->impl); }

    void add(T value) { core_->impl->add(std::move(value)); }
    void addError(std::exception_ptr error) { core_->impl->addError(std::move(error)); }
    template <class E>
        requires std::is_base_of_v<std::exception, std::decay_t<E>>
    void addError(E&& e) {
        addError(std::make_exception_ptr(std::forward<E>(e)));
    }
    // Completes once the done event has reached the listener(s) (or the
    // subscription was cancelled).
    Future<void> close() { return core_->impl->close(); }
    Future<void> done() const { return core_->impl->done(); }

    bool hasListener() const { return core_->impl->hasListener(); }
    bool isClosed() const { return core_->impl->isClosed(); }
    bool isPaused() const { return core_->impl->isPaused(); }
    bool isBroadcast() const { return core_->impl->isBroadcast(); }

    // Callbacks. onListen: a listener arrived (broadcast: the first one).
    // onCancel: the listener left (broadcast: the last one); it may return
    // a Future<void>, which the cancel() of the subscription then returns.
    // onPause/onResume: single-subscription only.
    void onListen(std::function<void()> f) { core_->impl->onListen = std::move(f); }
    void onPause(std::function<void()> f) { core_->impl->onPause = std::move(f); }
    void onResume(std::function<void()> f) { core_->impl->onResume = std::move(f); }
    template <class F>
    void onCancel(F f) {
        // A callback that returns Future<void> is stored as it is. For any other, the wrapper
        // drops the result and gives a completed future, so detach can treat both alike.
        if constexpr (std::is_same_v<std::invoke_result_t<F&>, Future<void>>) {
            core_->impl->onCancel = std::function<Future<void>()>(std::move(f));
        } else {
            core_->impl->onCancel = [f = std::move(f)]() mutable {
                f();
                return Future<void>::value();
            };
        }
    }

private:
    std::shared_ptr<detail::ControllerCore<T>> core_;
};

template <class T>
Stream<T> Stream<T>::asBroadcastStream() const {
    auto impl = std::make_shared<detail::ControllerImpl<T>>(true);
    struct Start {
        std::optional<Stream<T>> source;
    };
    auto start = std::make_shared<Start>();
    start->source = *this;
    // The callback is stored in impl itself, so a strong reference would keep impl alive through
    // its own member.
    std::weak_ptr<detail::ControllerImpl<T>> weakImpl = impl;
    impl->onListen = [start, weakImpl] {
        if (!start->source) return;
        // Taken out on the first call, so later ones, when listeners return after all had left,
        // find nothing and do not listen to the source again.
        Stream<T> source = std::move(*start->source);
        start->source.reset();
        auto target = weakImpl.lock();
        if (!target) return;
        // From here the source's subscription owns the broadcast controller and keeps it going
        // with no listener present; what arrives then is dropped. Errors are passed on without
        // ending the subscription.
        source.listenState([target](T v) { target->add(std::move(v)); },
                           [target](std::exception_ptr e) { target->addError(std::move(e)); },
                           [target] { target->close().ignore(); }, false);
    };
    return Stream<T>(impl);
}

// Reads a stream one event at a time, the way an `await for` loop does:
//   StreamIterator<int> it(stream);
//   while (co_await it.moveNext()) use(it.current());
// The subscription is paused between moveNext calls. An error event fails
// that moveNext; the next moveNext carries on.
template <class T>
class StreamIterator {
public:
    // Nothing is listened to yet: the subscription starts with the first moveNext, so an iterator
    // that is created and not used leaves the stream untouched.
    explicit StreamIterator(Stream<T> stream) : consumer_(std::make_shared<Consumer>()) {
        consumer_->stream = std::move(stream);
    }

    Future<bool> moveNext() {
        auto& c = *consumer_;
        if (c.done) return Future<bool>::value(false);
        auto producer = c.producer.lock();
        // First call: the stream is moved out of the consumer, so the iterator no longer holds its
        // source. pending is set before listening, so the first event finds something to complete.
        if (c.stream) {
            producer = std::make_shared<Producer>();
            producer->consumer = consumer_;
            c.producer = producer;
            Stream<T> stream = std::move(*c.stream);
            c.stream.reset();
            auto resolver = std::make_shared<detail::Resolver<bool>>();
            producer->pending = resolver;
            Future<bool> out = resolver->future();
            c.sub = stream.listenState([producer](T v) { producer->onData(std::move(v)); },
                                       [producer](std::exception_ptr e) { producer->onError(std::move(e)); },
                                       [producer] { producer->onDone(); }, false);
            return out;
        }
        if (!producer) {
            // The stream's producer is gone: this can never complete.
            detail::Resolver<bool> abandoned;
            return abandoned.future();
        }
        // One moveNext at a time: a second call before the first completes would overwrite its
        // resolver and leave it waiting.
        if (producer->pending) throw StateError("Already waiting for next.");
        auto resolver = std::make_shared<detail::Resolver<bool>>();
        producer->pending = resolver;
        Future<bool> out = resolver->future();
        // Lifts the pause made when the last event arrived. The resolver is already stored, so an
        // event that was waiting can complete it.
        if (auto s = c.sub.lock()) s->resume();
        return out;
    }

    // The element of the last moveNext that gave true.
    const T& current() const {
        // Throws before the first element and after the stream ended. After a failed moveNext it
        // still gives the element before the error.
        if (!consumer_->current) throw StateError("No current element");
        return *consumer_->current;
    }

    Future<void> cancel() {
        auto& c = *consumer_;
        c.done = true;
        c.stream.reset();
        if (auto p = c.producer.lock()) {
            // Ends a waiting moveNext with false instead of leaving it hanging. Moving from the
            // shared_ptr also empties pending, so the resolver cannot be completed again from
            // here.
            if (auto r = std::move(p->pending)) r->complete(false);
        }
        if (auto s = c.sub.lock()) return s->cancel();
        return Future<void>::value();
    }

private:
    struct Producer;
    // The iterator's side. It refers to the producer and the subscription weakly, so a waiting
    // iterator does not keep the stream's producer alive, and the producer does not keep the
    // iterator alive either.
    struct Consumer {
        std::optional<Stream<T>> stream;
        std::optional<T> current;
        bool done = false;
        std::weak_ptr<Producer> producer;
        std::weak_ptr<detail::SubscriptionState<T>> sub;
    };
    // Held by the subscription's handlers (the producer side) only.
    struct Producer {
        std::weak_ptr<Consumer> consumer;
        std::shared_ptr<detail::Resolver<bool>> pending;

        void onData(T v) {
            auto c = consumer.lock();
            if (!c) return;
            c->current = std::move(v);
            // The value is stored and the subscription paused before the waiter is told. Code
            // woken by complete(true) may call current() and moveNext() right away, and a pause
            // made after that moveNext's resume would block it.
            if (auto s = c->sub.lock()) s->pause();
            if (auto r = std::move(pending)) r->complete(true);
        }
        void onError(std::exception_ptr e) {
            auto c = consumer.lock();
            if (c) {
                // Pausing after an error too keeps the next event queued until the following
                // moveNext asks for it; done stays false, so the iteration can go on.
                if (auto s = c->sub.lock()) s->pause();
            }
            if (auto r = std::move(pending)) r->completeError(std::move(e));
        }
        void onDone() {
            if (auto c = consumer.lock()) {
                // Recorded even when no moveNext is waiting, so the next call returns false at
                // once.
                c->done = true;
                c->current.reset();
            }
            if (auto r = std::move(pending)) r->complete(false);
        }
    };

    std::shared_ptr<Consumer> consumer_;
};

}  // namespace tess

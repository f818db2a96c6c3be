#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/zone.hpp"

namespace tess {

template <class T>
class Future;
template <class T>
class Completer;

namespace detail {

struct Unit {};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// The shared state behind every handle of one future.
//
// Ownership: handles (Future) keep the state alive; producers (a Completer,
// the promise of the coroutine that returns it, a pending callback) are
// counted through Resolver. When the last producer goes away before the
// state completes, it can never complete: the state is abandoned and drops
// its listeners, destroying coroutines suspended on it instead of leaking
// them.
class FutureStateBase {
public:
    using Callback = std::function<void(FutureStateBase&)>;

    FutureStateBase();
    virtual ~FutureStateBase();
    FutureStateBase(const FutureStateBase&) = delete;
    FutureStateBase& operator=(const FutureStateBase&) = delete;

    bool completed() const { return completed_; }
    bool abandoned() const { return abandoned_; }
    const std::exception_ptr& error() const { return error_; }
    const StackTrace& stack() const { return stack_ ? *stack_ : noStack(); }

    // Runs cb in a microtask (in the current zone) once the state completes.
    void addCallback(Callback cb);
    // Takes ownership of a suspended coroutine; resumes it in a microtask
    // once the state completes, in frameZone (kept alive by the coroutine's
    // own frame) or, when null, in the current zone.
    void addCoroutine(std::coroutine_handle<> coroutine, Zone* frameZone = nullptr);
    // The zone the state was created in.
    Zone* zone() const { return zone_; }
    void markHandled() { handled_ = true; }

    // Producer side.
    // After the derived state stored its value.
    void finishWithValue() {
        completed_ = true;
        if (!listeners_.empty()) fire();
    }
    void finishWithError(std::exception_ptr error, StackTrace stack);
    void abandon();

    // Called by the loop at the end of a turn for a failed state.
    void reportIfUnhandled();

    // States are small and short-lived: they come from a per-thread cache.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    // Futures live on their loop's thread only, so the count is a plain one.
    void addRef() noexcept { ++refs_; }
    void release() noexcept {
        if (--refs_ == 0) delete this;
    }

private:
    struct Listener;
    void fire();
    static const StackTrace& noStack();

    std::size_t refs_ = 0;
    bool completed_ = false;
    bool abandoned_ = false;
    bool handled_ = false;
    std::exception_ptr error_;
    std::unique_ptr<StackTrace> stack_;  // only failures carry one
    Zone* zone_;
    std::shared_ptr<Zone> zoneOwner_;  // null for the root zone, which never dies
    std::vector<Listener> listeners_;
};

// An owning pointer to a future's state (intrusive, single-threaded count).
template <class S>
class StateRef {
public:
    StateRef() noexcept = default;
    explicit StateRef(S* p) noexcept : p_(p) {
        if (p_) p_->addRef();
    }
    StateRef(const StateRef& o) noexcept : StateRef(o.p_) {}
    StateRef(StateRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, S*>
    StateRef(const StateRef<U>& o) noexcept : StateRef(static_cast<S*>(o.get())) {}
    StateRef& operator=(StateRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~StateRef() {
        if (p_) p_->release();
    }
    S* get() const noexcept { return p_; }
    S* operator->() const noexcept { return p_; }
    S& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    S* p_ = nullptr;
};

template <class T>
class FutureState final : public FutureStateBase {
public:
    std::optional<Stored<T>> value;
};

void throwNotCompleted();
void throwAlreadyCompleted();
void throwInvalidFuture();

// A producer token: completes the state once; abandons it if destroyed
// before completing.
template <class T>
class Resolver {
public:
    Resolver() : state_(new FutureState<T>) {}
    ~Resolver() {
        if (state_ && !state_->completed()) state_->abandon();
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    Future<T> future() const { return Future<T>(state_); }
    bool isCompleted() const { return state_->completed(); }
    Zone* stateZone() const { return state_->zone(); }

    template <class... A>
    void complete(A&&... a) {
        if (state_->completed()) throwAlreadyCompleted();
        if constexpr (std::is_void_v<T>) {
            static_assert(sizeof...(A) == 0);
            state_->value.emplace();
        } else {
            state_->value.emplace(std::forward<A>(a)...);
        }
        state_->finishWithValue();
    }
    void completeError(std::exception_ptr error, StackTrace stack = StackTrace{}) {
        if (state_->completed()) throwAlreadyCompleted();
        state_->finishWithError(std::move(error), std::move(stack));
    }
    // Completes with the outcome of a finished state.
    void completeFrom(const FutureState<T>& other) {
        if (other.error()) {
            completeError(other.error(), other.stack());
        } else if constexpr (std::is_void_v<T>) {
            complete();
        } else {
            complete(*other.value);
        }
    }

private:
    StateRef<FutureState<T>> state_;
};

template <class R>
struct FutureTraitsOf {
    static constexpr bool isFuture = false;
    using ValueType = R;
};
template <class U>
struct FutureTraitsOf<Future<U>> {
    static constexpr bool isFuture = true;
    using ValueType = U;
};
// What a callback's result R (a value, a reference, void or a Future) gives.
template <class R>
using FutureTraits = FutureTraitsOf<std::remove_cvref_t<R>>;

template <class U>
void forwardTo(const Future<U>& source, std::shared_ptr<Resolver<U>> target);

// Completes target with what g() gives: a value, nothing (void), a future to
// follow, or the failure it throws.
template <class U, class G>
void completeWith(const std::shared_ptr<Resolver<U>>& target, G&& g) {
    using R = std::invoke_result_t<G&>;
    try {
        if constexpr (FutureTraits<R>::isFuture) {
            static_assert(std::is_same_v<typename FutureTraits<R>::ValueType, U>);
            std::remove_cvref_t<R> next = g();
            forwardTo<U>(next, target);
        } else if constexpr (std::is_void_v<R>) {
            static_assert(std::is_void_v<U>, "callback must return a value of the future's type");
            g();
            target->complete();
        } else {
            target->complete(g());
        }
    } catch (...) {
        target->completeError(std::current_exception());
    }
}

template <class T, class F>
decltype(auto) invokeWithValue(F& f, FutureState<T>& s) {
    if constexpr (std::is_void_v<T>) {
        return f();
    } else {
        return f(*s.value);
    }
}

template <class T, class F>
struct ThenResult {
    using type = std::invoke_result_t<F&, const T&>;
};
template <class F>
struct ThenResult<void, F> {
    using type = std::invoke_result_t<F&>;
};

template <class T>
class FutureAwaiter {
public:
    explicit FutureAwaiter(StateRef<FutureState<T>> state) : state_(std::move(state)) {
        if (!state_) throwInvalidFuture();
    }
    // Always suspends: even a completed future resumes its awaiter in a
    // microtask, as in an event-loop language.
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        if constexpr (requires { h.promise().frameZone(); }) {
            state_->addCoroutine(h, h.promise().frameZone());
        } else {
            state_->addCoroutine(h);
        }
    }
    T await_resume() {
        state_->markHandled();
        if (state_->error()) std::rethrow_exception(state_->error());
        if constexpr (!std::is_void_v<T>) {
            if constexpr (std::is_copy_constructible_v<T>) {
                return *state_->value;
            } else {
                return std::move(*state_->value);
            }
        }
    }

private:
    StateRef<FutureState<T>> state_;
};

template <class T>
class FuturePromiseBase {
public:
    // The zone the coroutine was started in; its frame keeps it alive.
    Zone* frameZone() const { return resolver_.stateZone(); }
    Future<T> get_return_object() { return resolver_.future(); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() { resolver_.completeError(std::current_exception()); }

protected:
    Resolver<T> resolver_;
};

template <class T>
class FuturePromise : public FuturePromiseBase<T> {
public:
    template <class U = T>
    void return_value(U&& v) {
        this->resolver_.complete(std::forward<U>(v));
    }
};

template <>
class FuturePromise<void> : public FuturePromiseBase<void> {
public:
    void return_void() { this->resolver_.complete(); }
};

// Non-template helpers for the statics (timers and microtasks).
void runAfter(Duration delay, std::function<void()> f);
void runInMicrotask(std::function<void()> f);

}  // namespace detail

// A value or failure that arrives later on the loop. Usable as the return
// type of a coroutine: the body starts at once and runs synchronously up to
// its first suspension; `co_await` on a Future resumes in a microtask and
// rethrows its failure. Handles are shared: any number of listeners.
template <class T>
class Future {
public:
    using promise_type = detail::FuturePromise<T>;
    using ValueType = T;

    Future() = default;
    explicit Future(detail::StateRef<detail::FutureState<T>> state) : state_(std::move(state)) {}

    bool isValid() const { return static_cast<bool>(state_); }
    bool isCompleted() const { return state_ && state_->completed(); }
    bool hasError() const { return state_ && state_->completed() && state_->error() != nullptr; }

    detail::FutureAwaiter<T> operator co_await() const { return detail::FutureAwaiter<T>(state_); }

    // The result of a completed future (rethrows its failure). Throws
    // StateError when it has not completed yet.
    std::add_lvalue_reference_t<std::add_const_t<T>> get() const
        requires(!std::is_void_v<T>)
    {
        checkCompleted();
        return *state_->value;
    }
    void get() const
        requires std::is_void_v<T>
    {
        checkCompleted();
    }
    std::exception_ptr errorOrNull() const { return state_ && state_->completed() ? state_->error() : nullptr; }

    // f gets the value (nothing for Future<void>) and returns a value, void
    // or a Future; a failure skips f and carries on.
    template <class F>
    auto then(F&& f) const {
        using R = typename detail::ThenResult<T, std::decay_t<F>>::type;
        using U = typename detail::FutureTraits<R>::ValueType;
        auto target = std::make_shared<detail::Resolver<U>>();
        Future<U> out = target->future();
        valid().addCallback([target, fn = std::decay_t<F>(std::forward<F>(f))](detail::FutureStateBase& base) mutable {
            auto& s = static_cast<detail::FutureState<T>&>(base);
            if (s.error()) {
                target->completeError(s.error(), s.stack());
                return;
            }
            detail::completeWith<U>(target, [&]() -> R { return detail::invokeWithValue<T>(fn, s); });
        });
        return out;
    }

    // Handles a failure. Without E, f takes the std::exception_ptr (and
    // optionally the StackTrace); with E, only failures of type E are
    // handled and f takes `const E&`. f returns a replacement value (nothing
    // for Future<void>) or a Future of it, or throws.
    template <class E = void, class F>
    Future<T> catchError(F&& f) const {
        auto target = std::make_shared<detail::Resolver<T>>();
        Future<T> out = target->future();
        valid().addCallback([target, fn = std::decay_t<F>(std::forward<F>(f))](detail::FutureStateBase& base) mutable {
            auto& s = static_cast<detail::FutureState<T>&>(base);
            if (!s.error()) {
                target->completeFrom(s);
                return;
            }
            if constexpr (std::is_void_v<E>) {
                detail::completeWith<T>(target, [&]() -> decltype(auto) {
                    if constexpr (std::is_invocable_v<decltype(fn)&, std::exception_ptr, const StackTrace&>) {
                        return fn(s.error(), s.stack());
                    } else {
                        return fn(s.error());
                    }
                });
            } else {
                try {
                    std::rethrow_exception(s.error());
                } catch (const E& e) {
                    detail::completeWith<T>(target, [&]() -> decltype(auto) { return fn(e); });
                    return;
                } catch (...) {
                }
                target->completeError(s.error(), s.stack());
            }
        });
        return out;
    }

    // Runs f (returning void or Future<void>) however this completes, then
    // completes with this future's outcome, or with f's failure.
    template <class F>
    Future<T> whenComplete(F&& f) const {
        auto target = std::make_shared<detail::Resolver<T>>();
        Future<T> out = target->future();
        Future<T> self = *this;
        valid().addCallback([target, self, fn = std::decay_t<F>(std::forward<F>(f))](detail::FutureStateBase&) mutable {
            using R = std::invoke_result_t<decltype(fn)&>;
            try {
                if constexpr (detail::FutureTraits<R>::isFuture) {
                    Future<void> after = fn();
                    after.state_->addCallback([target, self](detail::FutureStateBase& a) {
                        if (a.error()) {
                            target->completeError(a.error(), a.stack());
                        } else {
                            target->completeFrom(*self.state_);
                        }
                    });
                    return;
                } else {
                    fn();
                }
            } catch (...) {
                target->completeError(std::current_exception());
                return;
            }
            target->completeFrom(*self.state_);
        });
        return out;
    }

    // Fails with TimeoutException when this has not completed within d.
    Future<T> timeout(Duration d) const {
        return timeoutImpl(d, [d]() -> Future<T> {
            return Future<T>::error(std::make_exception_ptr(TimeoutException("Future not completed", d)));
        });
    }
    // Completes with onTimeout()'s outcome when this has not completed within d.
    Future<T> timeout(Duration d, std::function<Future<T>()> onTimeout) const {
        return timeoutImpl(d, std::move(onTimeout));
    }

    // Marks a failure of this future as handled: it is not reported to the zone.
    void ignore() const {
        if (state_) state_->markHandled();
    }

    static Future value()
        requires std::is_void_v<T>
    {
        detail::Resolver<T> r;
        r.complete();
        return r.future();
    }
    static Future value(detail::Stored<T> v)
        requires(!std::is_void_v<T>)
    {
        detail::Resolver<T> r;
        r.complete(std::move(v));
        return r.future();
    }
    static Future error(std::exception_ptr error, StackTrace stack = StackTrace{}) {
        detail::Resolver<T> r;
        r.completeError(std::move(error), std::move(stack));
        return r.future();
    }
    template <class E>
        requires std::is_base_of_v<std::exception, std::decay_t<E>>
    static Future error(E&& e) {
        return error(std::make_exception_ptr(std::forward<E>(e)));
    }

    // Completes after d (Future<void>), or with f()'s outcome after d.
    static Future delayed(Duration d)
        requires std::is_void_v<T>
    {
        auto target = std::make_shared<detail::Resolver<T>>();
        Future out = target->future();
        detail::runAfter(d, [target] { target->complete(); });
        return out;
    }
    template <class F>
    static Future delayed(Duration d, F&& f) {
        auto target = std::make_shared<detail::Resolver<T>>();
        Future out = target->future();
        detail::runAfter(d, [target, fn = std::decay_t<F>(std::forward<F>(f))]() mutable {
            detail::completeWith<T>(target, fn);
        });
        return out;
    }
    template <class F>
    static Future microtask(F&& f) {
        auto target = std::make_shared<detail::Resolver<T>>();
        Future out = target->future();
        detail::runInMicrotask([target, fn = std::decay_t<F>(std::forward<F>(f))]() mutable {
            detail::completeWith<T>(target, fn);
        });
        return out;
    }
    // Runs f now; its value, failure or future becomes this future's outcome.
    template <class F>
    static Future sync(F&& f) {
        auto target = std::make_shared<detail::Resolver<T>>();
        Future out = target->future();
        detail::completeWith<T>(target, f);
        return out;
    }

    const detail::StateRef<detail::FutureState<T>>& state() const { return state_; }

private:
    template <class U>
    friend class Future;

    detail::FutureState<T>& valid() const {
        if (!state_) detail::throwInvalidFuture();
        return *state_;
    }
    void checkCompleted() const {
        if (!state_ || !state_->completed()) detail::throwNotCompleted();
        state_->markHandled();
        if (state_->error()) std::rethrow_exception(state_->error());
    }
    Future<T> timeoutImpl(Duration d, std::function<Future<T>()> onTimeout) const;

    detail::StateRef<detail::FutureState<T>> state_;
};

namespace detail {

template <class U>
void forwardTo(const Future<U>& source, std::shared_ptr<Resolver<U>> target) {
    if (!source.state()) throwInvalidFuture();
    source.state()->addCallback([target = std::move(target)](FutureStateBase& base) {
        target->completeFrom(static_cast<FutureState<U>&>(base));
    });
}

// A timer that can be cancelled by a type-erased handle; keeps timer.hpp
// out of this header.
class TimeoutGuard {
public:
    TimeoutGuard(Duration d, std::function<void()> onTimeout);
    void cancel();

private:
    std::shared_ptr<void> timer_;
};

}  // namespace detail

template <class T>
Future<T> Future<T>::timeoutImpl(Duration d, std::function<Future<T>()> onTimeout) const {
    auto target = std::make_shared<detail::Resolver<T>>();
    Future<T> out = target->future();
    auto guard = std::make_shared<std::optional<detail::TimeoutGuard>>();
    guard->emplace(d, [target, onTimeout = std::move(onTimeout)]() mutable {
        if (target->isCompleted()) return;
        detail::completeWith<T>(target, onTimeout);
    });
    valid().addCallback([target, guard](detail::FutureStateBase& base) {
        if (*guard) (*guard)->cancel();
        if (target->isCompleted()) return;
        target->completeFrom(static_cast<detail::FutureState<T>&>(base));
    });
    return out;
}

// The producer side of a future, to complete it by hand. Copies share one
// completer; when the last copy goes away uncompleted, the future is
// abandoned (coroutines waiting on it are destroyed).
template <class T>
class Completer {
public:
    Completer() : resolver_(std::make_shared<detail::Resolver<T>>()) {}

    Future<T> future() const { return resolver_->future(); }
    bool isCompleted() const { return resolver_->isCompleted(); }

    void complete()
        requires std::is_void_v<T>
    {
        resolver_->complete();
    }
    void complete(detail::Stored<T> v)
        requires(!std::is_void_v<T>)
    {
        resolver_->complete(std::move(v));
    }
    // Completes with the outcome of another future, once it has one.
    void complete(const Future<T>& other) {
        if (resolver_->isCompleted()) detail::throwAlreadyCompleted();
        detail::forwardTo<T>(other, resolver_);
    }
    void completeError(std::exception_ptr error, StackTrace stack = StackTrace{}) {
        resolver_->completeError(std::move(error), std::move(stack));
    }

private:
    std::shared_ptr<detail::Resolver<T>> resolver_;
};

// All values in order once every future has completed; fails with the first
// failure to occur (the others are treated as handled).
template <class T>
    requires(!std::is_void_v<T>)
Future<std::vector<T>> wait(std::vector<Future<T>> futures) {
    using Result = std::vector<T>;
    if (futures.empty()) return Future<Result>::value(Result{});
    struct Gather {
        std::vector<std::optional<T>> values;
        std::size_t remaining = 0;
        std::exception_ptr firstError;
        StackTrace firstStack;
        std::shared_ptr<detail::Resolver<Result>> target = std::make_shared<detail::Resolver<Result>>();
    };
    auto gather = std::make_shared<Gather>();
    gather->values.resize(futures.size());
    gather->remaining = futures.size();
    Future<Result> out = gather->target->future();
    for (std::size_t i = 0; i < futures.size(); ++i) {
        if (!futures[i].state()) detail::throwInvalidFuture();
        futures[i].state()->addCallback([gather, i](detail::FutureStateBase& base) {
            auto& s = static_cast<detail::FutureState<T>&>(base);
            if (s.error()) {
                if (!gather->firstError) {
                    gather->firstError = s.error();
                    gather->firstStack = s.stack();
                }
            } else {
                gather->values[i].emplace(*s.value);
            }
            if (--gather->remaining > 0) return;
            if (gather->firstError) {
                gather->target->completeError(gather->firstError, gather->firstStack);
                return;
            }
            Result result;
            result.reserve(gather->values.size());
            for (auto& v : gather->values) result.push_back(std::move(*v));
            gather->target->complete(std::move(result));
        });
    }
    return out;
}

// Completes once every future has completed; fails with the first failure.
Future<void> waitAll(std::vector<Future<void>> futures);

}  // namespace tess

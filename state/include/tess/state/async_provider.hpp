#pragma once
// Asynchronous providers, whose state is an AsyncValue<T>:
//   FutureProvider<T>        — a Future<T> from a function of the ref;
//   StreamProvider<T>        — the latest event of a Stream<T>;
//   AsyncNotifierProvider<N> — N derives from AsyncNotifier<T> (`Future<T> build()`).
// `read(p.future())` gives the future of the current load (completes with its data or error).
// Async create functions take their Ref by value: it stays valid across co_await.

#include <functional>
#include <memory>
#include <optional>

#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/state/async_value.hpp"
#include "tess/state/notifier.hpp"

namespace tess {

namespace state_detail {

// The state machine shared by the async kinds: loads, the future of the current load, and
// completions that arrive after the build returned.
template <class T>
class AsyncElement : public ValueElement<AsyncValue<T>> {
    using AV = AsyncValue<T>;

public:
    using ValueElement<AV>::ValueElement;

    Future<T> future() {
        if (!completer_) {
            completer_.emplace();
            completer_->future().ignore();
            if (const AV* cur = current(); cur && !cur->isLoading()) settle(*cur);
        }
        return completer_->future();
    }

    // A new state from outside the build (a notifier's setState, a completed load).
    void setAsync(AV v) {
        if (!v.isLoading()) settle(v);
        this->setValue(std::move(v));
    }

protected:
    const AV* current() {
        auto& s = this->storage();
        return s ? &*s : nullptr;
    }

    // Starts a load: a new generation and the loading state, keeping the previous value.
    AV beginLoad(bool first) {
        ++generation_;
        if (!completer_ || completer_->isCompleted()) {
            completer_.emplace();
            completer_->future().ignore();  // failures are held as the state, not reported
            if (!first) this->publishNewFuture();
        }
        const AV* cur = current();
        if (first || !cur) return AV::loading();
        return AV::loading().copyWithPrevious(*cur, this->rebuildIsRefresh());
    }

    AV failed(std::exception_ptr error, StackTrace stack = {}) {
        AV v = AV::error(std::move(error), std::move(stack));
        if (const AV* cur = current()) v = v.copyWithPrevious(*cur);
        return v;
    }

    // The state for `f`: its outcome when already complete, else `loading` until it completes.
    AV follow(const Future<T>& f, AV loading) {
        f.ignore();
        if (f.isCompleted()) {
            AV v = completedOutcome(f);
            settle(v);
            return v;
        }
        auto deliver = [ref = this->refState(), gen = generation_](auto makeState) {
            auto* self = static_cast<AsyncElement*>(ref->element);
            if (self && self->generation_ == gen) self->setAsync(makeState(*self));
        };
        Future<void> done;
        if constexpr (std::is_void_v<T>) {
            done = f.then([deliver] { deliver([](AsyncElement&) { return AV::data(); }); });
        } else {
            done = f.then([deliver](const T& v) { deliver([&v](AsyncElement&) { return AV::data(v); }); });
        }
        done.catchError([deliver](std::exception_ptr e, const StackTrace& stack) {
                deliver([&](AsyncElement& self) { return self.failed(e, stack); });
            })
            .ignore();
        return loading;
    }

    AV settledBuildResult(AV v) {
        if (!v.isLoading()) settle(v);
        return v;
    }

    std::uint64_t generation() const { return generation_; }

private:
    AV completedOutcome(const Future<T>& f) {
        if (auto e = f.errorOrNull()) return failed(e);
        if constexpr (std::is_void_v<T>) {
            return AV::data();
        } else {
            return AV::data(f.get());
        }
    }
    void settle(const AV& v) {
        if (!completer_ || completer_->isCompleted()) return;
        if (v.hasError() && v.kind() == AV::Kind::error) {
            completer_->completeError(v.error(), v.stackTrace());
        } else if (v.hasValue()) {
            if constexpr (std::is_void_v<T>) {
                completer_->complete();
            } else {
                completer_->complete(*v.valueOrNull());
            }
        }
    }

    std::optional<Completer<T>> completer_;
    std::uint64_t generation_ = 0;
};

template <class T>
class FutureProviderElement final : public AsyncElement<T> {
public:
    FutureProviderElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin,
                          std::shared_ptr<const FamilyArg> arg, std::shared_ptr<const CreateCore<Future<T>>> source)
        : AsyncElement<T>(c, std::move(origin), std::move(arg)), source_(std::move(source)) {}

protected:
    bool performBuild(Ref& ref, bool first) override {
        AsyncValue<T> next = this->beginLoad(first);
        try {
            next = this->follow(source_->create(ref, this->arg()), std::move(next));
        } catch (...) {
            next = this->settledBuildResult(this->failed(std::current_exception()));
        }
        return this->finishBuild(std::move(next), nullptr, first);
    }

private:
    std::shared_ptr<const CreateCore<Future<T>>> source_;
};

template <class T>
class StreamProviderElement final : public AsyncElement<T> {
public:
    StreamProviderElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin,
                          std::shared_ptr<const FamilyArg> arg, std::shared_ptr<const CreateCore<Stream<T>>> source)
        : AsyncElement<T>(c, std::move(origin), std::move(arg)), source_(std::move(source)) {}

protected:
    bool performBuild(Ref& ref, bool first) override {
        subscription_.cancel().ignore();
        AsyncValue<T> next = this->beginLoad(first);
        try {
            Stream<T> stream = source_->create(ref, this->arg());
            auto rs = this->refState();
            auto gen = this->generation();
            auto self = [rs, gen]() -> StreamProviderElement* {
                auto* e = static_cast<StreamProviderElement*>(rs->element);
                return e && e->generation() == gen ? e : nullptr;
            };
            subscription_ = stream.listen(
                [self](T v) {
                    if (auto* e = self()) e->setAsync(AsyncValue<T>::data(std::move(v)));
                },
                [self](std::exception_ptr err) {
                    if (auto* e = self()) e->setAsync(e->failed(err));
                });
        } catch (...) {
            next = this->settledBuildResult(this->failed(std::current_exception()));
        }
        return this->finishBuild(std::move(next), nullptr, first);
    }
    void disposeKind() override { subscription_.cancel().ignore(); }

private:
    std::shared_ptr<const CreateCore<Stream<T>>> source_;
    StreamSubscription<T> subscription_;
};

template <class N>
class AsyncNotifierElement final : public AsyncElement<typename N::ValueType> {
    using T = typename N::ValueType;

public:
    AsyncNotifierElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin,
                         std::shared_ptr<const FamilyArg> arg, std::shared_ptr<const CreateCore<std::shared_ptr<N>>> source)
        : AsyncElement<T>(c, std::move(origin), std::move(arg)), source_(std::move(source)) {}

    N& notifier() {
        if (!notifier_) {
            if (const auto* cur = this->current(); cur && cur->hasError()) std::rethrow_exception(cur->error());
            throw StateError("notifier of provider \"" + this->name() + "\" is not built");
        }
        return *notifier_;
    }

protected:
    bool performBuild(Ref& ref, bool first) override {
        AsyncValue<T> next = this->beginLoad(first);
        try {
            if (!notifier_) {
                std::shared_ptr<N> n = source_->create(ref, this->arg());
                if (!n) throw StateError("notifier factory of \"" + this->name() + "\" gave no notifier");
                static_cast<NotifierBase&>(*n).attach(this, ref);
                notifier_ = std::move(n);
            }
            buildRunning_ = false;
            lastBuild_ = notifier_->build();
            next = this->follow(lastBuild_, std::move(next));
            buildRunning_ = true;
        } catch (...) {
            next = this->settledBuildResult(this->failed(std::current_exception()));
        }
        return this->finishBuild(std::move(next), nullptr, first);
    }
    void disposeKind() override {
        if (!notifier_) return;
        static_cast<NotifierBase&>(*notifier_).detach();
        // A build still running holds `this` of the notifier: keep it until the build ends.
        if (buildRunning_ && !lastBuild_.isCompleted()) lastBuild_.whenComplete([keep = notifier_] {}).ignore();
        notifier_.reset();
        lastBuild_ = Future<T>();
        buildRunning_ = false;
    }

private:
    std::shared_ptr<const CreateCore<std::shared_ptr<N>>> source_;
    std::shared_ptr<N> notifier_;
    Future<T> lastBuild_;
    bool buildRunning_ = false;
};

// `p.future()`: the future of the current load.
template <class P, class T>
class FutureHandle {
public:
    explicit FutureHandle(P p) : p_(std::move(p)) {}
    static constexpr DepMode depMode = DepMode::future;
    const ProviderBase& provider() const { return p_; }
    static Future<T> extract(ElementBase& e) { return static_cast<AsyncElement<T>&>(e).future(); }

private:
    P p_;
};

template <class R, class Element, class F>
std::shared_ptr<const ProviderCore> makeAsyncCore(ProviderOptions options, F fn) {
    std::function<R(Ref)> f(std::move(fn));
    return makePlainCore<R, Element>(std::move(options), [f = std::move(f)](Ref& r) { return f(r); });
}

template <class R, class Element, class Arg, class F>
std::shared_ptr<const ProviderCore> makeAsyncFamilyCore(ProviderOptions options, F fn) {
    std::function<R(Ref, const Arg&)> f(std::move(fn));
    return makeFamilyCore<R, Element, Arg>(
        std::move(options), [f = std::move(f)](Ref& r, const Arg& a) { return f(r, a); });
}

}  // namespace state_detail

template <class T>
class AsyncNotifier : public state_detail::NotifierBase {
public:
    using ValueType = T;
    using State = AsyncValue<T>;

    // Loads the state; runs again on the same object on invalidation or a watched change.
    virtual Future<T> build() = 0;

    const AsyncValue<T>& state() const { return typed().get(); }
    void setState(AsyncValue<T> value) { typed().setAsync(std::move(value)); }
    // The future of the current load.
    Future<T> future() const { return typed().future(); }

private:
    state_detail::AsyncElement<T>& typed() const { return static_cast<state_detail::AsyncElement<T>&>(this->element()); }
};

template <class T>
class FutureProvider : public ProviderBase {
public:
    using Value = AsyncValue<T>;
    using Element = state_detail::FutureProviderElement<T>;

    template <class F>
        requires std::invocable<F&, Ref>
    explicit FutureProvider(F fn, ProviderOptions options = {})
        : ProviderBase(state_detail::makeAsyncCore<Future<T>, Element>(std::move(options), std::move(fn)), nullptr) {}

    template <class F>
    static FutureProvider autoDispose(F fn, ProviderOptions options = {}) {
        options.autoDispose = true;
        return FutureProvider(std::move(fn), std::move(options));
    }
    template <class Arg, class F>
    static ProviderFamily<FutureProvider, Arg> family(F fn, ProviderOptions options = {}) {
        return ProviderFamily<FutureProvider, Arg>(makeFamilyCore<Arg>(std::move(options), std::move(fn)));
    }
    template <class Arg, class F>
    static ProviderFamily<FutureProvider, Arg> autoDisposeFamily(F fn, ProviderOptions options = {}) {
        options.autoDispose = true;
        return family<Arg>(std::move(fn), std::move(options));
    }

    // This provider narrowed to `fn(value)`: watchers rebuild only when that result changes.
    template <class F>
    auto select(F fn) const {
        using R = std::decay_t<std::invoke_result_t<F&, const Value&>>;
        return Selected<FutureProvider, R>(*this, std::function<R(const Value&)>(std::move(fn)));
    }
    state_detail::FutureHandle<FutureProvider, T> future() const {
        return state_detail::FutureHandle<FutureProvider, T>(*this);
    }
    Override overrideWith(std::function<Future<T>(Ref)> fn) const {
        return Override(core(), shareFamilyArg(), state_detail::makeAsyncCore<Future<T>, Element>(core()->options(), std::move(fn)));
    }
    // Answers `value` at once (no loading state).
    Override overrideWithValue(typename AsyncValue<T>::Stored value) const {
        return overrideWith([value = std::move(value)](Ref) {
            if constexpr (std::is_void_v<T>) {
                return Future<T>::value();
            } else {
                return Future<T>::value(value);
            }
        });
    }

    static Value extract(state_detail::ElementBase& e) { return static_cast<Element&>(e).get(); }

    template <class Arg, class F>
    static std::shared_ptr<const state_detail::ProviderCore> makeFamilyCore(ProviderOptions options, F fn) {
        return state_detail::makeAsyncFamilyCore<Future<T>, Element, Arg>(std::move(options), std::move(fn));
    }

private:
    template <class, class>
    friend class ProviderFamily;
    template <class Arg>
    FutureProvider(std::shared_ptr<const state_detail::ProviderCore> c, state_detail::KeyInPlace<Arg> a)
        : ProviderBase(std::move(c), a) {}
};

template <class T>
class StreamProvider : public ProviderBase {
public:
    using Value = AsyncValue<T>;
    using Element = state_detail::StreamProviderElement<T>;

    template <class F>
        requires std::invocable<F&, Ref>
    explicit StreamProvider(F fn, ProviderOptions options = {})
        : ProviderBase(state_detail::makeAsyncCore<Stream<T>, Element>(std::move(options), std::move(fn)), nullptr) {}

    template <class F>
    static StreamProvider autoDispose(F fn, ProviderOptions options = {}) {
        options.autoDispose = true;
        return StreamProvider(std::move(fn), std::move(options));
    }
    template <class Arg, class F>
    static ProviderFamily<StreamProvider, Arg> family(F fn, ProviderOptions options = {}) {
        return ProviderFamily<StreamProvider, Arg>(makeFamilyCore<Arg>(std::move(options), std::move(fn)));
    }
    template <class Arg, class F>
    static ProviderFamily<StreamProvider, Arg> autoDisposeFamily(F fn, ProviderOptions options = {}) {
        options.autoDispose = true;
        return family<Arg>(std::move(fn), std::move(options));
    }

    // This provider narrowed to `fn(value)`: watchers rebuild only when that result changes.
    template <class F>
    auto select(F fn) const {
        using R = std::decay_t<std::invoke_result_t<F&, const Value&>>;
        return Selected<StreamProvider, R>(*this, std::function<R(const Value&)>(std::move(fn)));
    }
    // Completes with the first event (or error) of the current stream.
    state_detail::FutureHandle<StreamProvider, T> future() const {
        return state_detail::FutureHandle<StreamProvider, T>(*this);
    }
    Override overrideWith(std::function<Stream<T>(Ref)> fn) const {
        return Override(core(), shareFamilyArg(), state_detail::makeAsyncCore<Stream<T>, Element>(core()->options(), std::move(fn)));
    }

    static Value extract(state_detail::ElementBase& e) { return static_cast<Element&>(e).get(); }

    template <class Arg, class F>
    static std::shared_ptr<const state_detail::ProviderCore> makeFamilyCore(ProviderOptions options, F fn) {
        return state_detail::makeAsyncFamilyCore<Stream<T>, Element, Arg>(std::move(options), std::move(fn));
    }

private:
    template <class, class>
    friend class ProviderFamily;
    template <class Arg>
    StreamProvider(std::shared_ptr<const state_detail::ProviderCore> c, state_detail::KeyInPlace<Arg> a)
        : ProviderBase(std::move(c), a) {}
};

template <class N>
class AsyncNotifierProvider
    : public state_detail::NotifierProviderBase<AsyncNotifierProvider<N>, N, state_detail::AsyncNotifierElement<N>,
                                                AsyncValue<typename N::ValueType>> {
    using Base = state_detail::NotifierProviderBase<AsyncNotifierProvider<N>, N,
                                                    state_detail::AsyncNotifierElement<N>,
                                                    AsyncValue<typename N::ValueType>>;

public:
    using T = typename N::ValueType;
    using Base::Base;

    state_detail::FutureHandle<AsyncNotifierProvider, T> future() const {
        return state_detail::FutureHandle<AsyncNotifierProvider, T>(*this);
    }

private:
    template <class, class>
    friend class ProviderFamily;
    template <class Arg>
    AsyncNotifierProvider(std::shared_ptr<const state_detail::ProviderCore> c, state_detail::KeyInPlace<Arg> a)
        : Base(std::move(c), a) {}
};

}  // namespace tess

#pragma once
// Notifiers: state holders with methods. `NotifierProvider<N>` gives N's state to watchers and
// `read(p.notifier())` gives the N itself. `StateProvider<T>` is one with a settable value.
//
//   class Counter : public Notifier<int> {
//   public:
//       int build() override { return 0; }
//       void increment() { setState(state() + 1); }
//   };
//   inline const auto counterProvider = NotifierProvider<Counter>({.name = "counterProvider"});
//   container.read(counterProvider.notifier()).increment();

#include <functional>
#include <memory>
#include <optional>

#include "tess/state/provider_container.hpp"

namespace tess {

namespace state_detail {

// What every notifier has: the ref of its provider, once attached.
class NotifierBase : public std::enable_shared_from_this<NotifierBase> {
public:
    NotifierBase() = default;
    virtual ~NotifierBase() = default;
    NotifierBase(const NotifierBase&) = delete;
    NotifierBase& operator=(const NotifierBase&) = delete;

    // The provider's ref (watch, read, listen, onDispose...). Throws before the first build.
    Ref& ref() {
        if (!ref_) throw StateError("A notifier's ref is only available once its provider builds it");
        return *ref_;
    }
    // False once the provider was disposed; state changes then throw.
    bool mounted() const { return element_ != nullptr; }

protected:
    ElementBase& element() const {
        if (!element_) throw StateError("Cannot use a notifier after its provider was disposed");
        return *element_;
    }

private:
    template <class>
    friend class NotifierElement;
    template <class>
    friend class AsyncNotifierElement;
    void attach(ElementBase* e, Ref ref) {
        element_ = e;
        ref_.emplace(std::move(ref));
    }
    void detach() { element_ = nullptr; }

    ElementBase* element_ = nullptr;
    std::optional<Ref> ref_;
};

template <class N>
class NotifierElement final : public ValueElement<typename N::State> {
    using T = typename N::State;

public:
    NotifierElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin, std::shared_ptr<const FamilyArg> arg,
                    std::shared_ptr<const CreateCore<std::shared_ptr<N>>> source)
        : ValueElement<T>(c, std::move(origin), std::move(arg)), source_(std::move(source)) {}

    N& notifier() {
        if (!notifier_) {
            if (auto err = this->error()) std::rethrow_exception(err);
            throw StateError("notifier of provider \"" + this->name() + "\" is not built");
        }
        return *notifier_;
    }

protected:
    bool performBuild(Ref& ref, bool first) override {
        std::exception_ptr err;
        bool made = false;
        try {
            if (!notifier_) {
                // One notifier per provider state holder: rebuilds call build() again on it.
                std::shared_ptr<N> n = source_->create(ref, this->arg());
                if (!n) throw StateError("notifier factory of \"" + this->name() + "\" gave no notifier");
                static_cast<NotifierBase&>(*n).attach(this, ref);
                notifier_ = std::move(n);
            }
            T v = notifier_->build();
            made = true;
            return this->finishBuildValue(std::move(v), first);
        } catch (...) {
            if (made) throw;  // storing the value failed: not the provider's own error
            err = std::current_exception();
        }
        return this->finishBuild(std::nullopt, std::move(err), first);
    }
    void disposeKind() override {
        if (notifier_) static_cast<NotifierBase&>(*notifier_).detach();
        notifier_.reset();
    }

private:
    std::shared_ptr<const CreateCore<std::shared_ptr<N>>> source_;
    std::shared_ptr<N> notifier_;
};

// `p.notifier()`: watch/read it to get the notifier object itself.
template <class P, class N>
class NotifierHandle {
public:
    explicit NotifierHandle(P p) : p_(std::move(p)) {}
    static constexpr DepMode depMode = DepMode::notifier;
    const ProviderBase& provider() const { return p_; }
    static N& extract(ElementBase& e) { return static_cast<typename P::Element&>(e).notifier(); }

private:
    P p_;
};

}  // namespace state_detail

template <class T>
class Notifier : public state_detail::NotifierBase {
public:
    using State = T;

    // Gives the first state; runs again on the same object when the provider is invalidated
    // or a watched provider changes.
    virtual T build() = 0;

    // The current state (rethrows the error build threw).
    const T& state() const { return typed().get(); }
    // Replaces the state; listeners and dependants hear of it unless it equals the current one.
    void setState(T value) { typed().setValue(std::move(value)); }
    template <class F>
    void update(F&& f) {
        setState(std::forward<F>(f)(state()));
    }

private:
    state_detail::ValueElement<T>& typed() const {
        return static_cast<state_detail::ValueElement<T>&>(this->element());
    }
};

namespace state_detail {

// What the providers of notifiers share, whichever kind of notifier N is (a Notifier or an
// AsyncNotifier): making N (by default with its constructor), auto-dispose, families keyed by
// value, selection, the notifier's handle and overrides. `Self` is the provider class itself,
// which keeps the constructor ProviderFamily makes its members with.
template <class Self, class N, class ElementType, class ValueType>
class NotifierProviderBase : public ProviderBase {
public:
    using NotifierType = N;
    using Value = ValueType;
    using Element = ElementType;
    using Factory = std::function<std::shared_ptr<N>()>;

    explicit NotifierProviderBase(ProviderOptions options = {})
        : NotifierProviderBase(Factory([] { return std::make_shared<N>(); }), std::move(options)) {}
    explicit NotifierProviderBase(Factory factory, ProviderOptions options = {})
        : ProviderBase(makeCore(std::move(options), std::move(factory)), nullptr) {}

    static Self autoDispose(ProviderOptions options = {}) {
        options.autoDispose = true;
        return Self(std::move(options));
    }
    static Self autoDispose(Factory factory, ProviderOptions options = {}) {
        options.autoDispose = true;
        return Self(std::move(factory), std::move(options));
    }
    // One notifier per key; `factory(arg)` makes it (by default N's constructor from the key).
    template <class Arg>
    static ProviderFamily<Self, Arg> family(
        std::function<std::shared_ptr<N>(const Arg&)> factory = [](const Arg& a) { return std::make_shared<N>(a); },
        ProviderOptions options = {}) {
        return ProviderFamily<Self, Arg>(makeFamilyCore<Arg>(std::move(options), std::move(factory)));
    }
    template <class Arg>
    static ProviderFamily<Self, Arg> autoDisposeFamily(
        std::function<std::shared_ptr<N>(const Arg&)> factory = [](const Arg& a) { return std::make_shared<N>(a); },
        ProviderOptions options = {}) {
        options.autoDispose = true;
        return family<Arg>(std::move(factory), std::move(options));
    }

    // This provider narrowed to `fn(value)`: watchers rebuild only when that result changes.
    template <class F>
    auto select(F fn) const {
        using R = std::decay_t<std::invoke_result_t<F&, const Value&>>;
        return Selected<Self, R>(self(), std::function<R(const Value&)>(std::move(fn)));
    }
    NotifierHandle<Self, N> notifier() const { return NotifierHandle<Self, N>(self()); }
    // Builds another notifier (a fake, a subclass) in its place.
    Override overrideWith(Factory factory) const {
        return Override(core(), shareFamilyArg(), makeCore(core()->options(), std::move(factory)));
    }

    static Value extract(ElementBase& e) { return static_cast<Element&>(e).get(); }

    template <class Arg, class F>
    static std::shared_ptr<const ProviderCore> makeFamilyCore(ProviderOptions options, F factory) {
        std::function<std::shared_ptr<N>(const Arg&)> f(std::move(factory));
        return state_detail::makeFamilyCore<std::shared_ptr<N>, Element, Arg>(
            std::move(options), [f = std::move(f)](Ref&, const Arg& a) { return f(a); });
    }

protected:
    // A family's member (see Self's own constructor of this kind).
    template <class Arg>
    NotifierProviderBase(std::shared_ptr<const ProviderCore> c, KeyInPlace<Arg> a) : ProviderBase(std::move(c), a) {}

    const Self& self() const { return static_cast<const Self&>(*this); }

private:
    static std::shared_ptr<const ProviderCore> makeCore(ProviderOptions options, Factory factory) {
        return makePlainCore<std::shared_ptr<N>, Element>(std::move(options),
                                                          [f = std::move(factory)](Ref&) { return f(); });
    }
};

}  // namespace state_detail

template <class N>
class NotifierProvider
    : public state_detail::NotifierProviderBase<NotifierProvider<N>, N, state_detail::NotifierElement<N>,
                                                typename N::State> {
    using Base = state_detail::NotifierProviderBase<NotifierProvider<N>, N, state_detail::NotifierElement<N>,
                                                    typename N::State>;

public:
    using Base::Base;

private:
    template <class, class>
    friend class ProviderFamily;
    template <class Arg>
    NotifierProvider(std::shared_ptr<const state_detail::ProviderCore> c, state_detail::KeyInPlace<Arg> a)
        : Base(std::move(c), a) {}
};

// The notifier of a StateProvider: a value anyone may set.
template <class T>
class StateController : public Notifier<T> {
public:
    explicit StateController(std::function<T(Ref&)> initial) : initial_(std::move(initial)) {}
    T build() override { return initial_(this->ref()); }

private:
    std::function<T(Ref&)> initial_;
};

// A simple settable value: `read(p.notifier()).setState(v)`.
template <class T>
class StateProvider : public ProviderBase {
public:
    using Value = T;
    using Element = state_detail::NotifierElement<StateController<T>>;

    template <class F>
        requires std::invocable<F&, Ref&>
    explicit StateProvider(F initial, ProviderOptions options = {})
        : ProviderBase(makeCore(std::move(options), std::function<T(Ref&)>(std::move(initial))), nullptr) {}

    template <class F>
    static StateProvider autoDispose(F initial, ProviderOptions options = {}) {
        options.autoDispose = true;
        return StateProvider(std::move(initial), std::move(options));
    }
    template <class Arg, class F>
    static ProviderFamily<StateProvider, Arg> family(F initial, ProviderOptions options = {}) {
        return ProviderFamily<StateProvider, Arg>(makeFamilyCore<Arg>(std::move(options), std::move(initial)));
    }

    // This provider narrowed to `fn(value)`: watchers rebuild only when that result changes.
    template <class F>
    auto select(F fn) const {
        using R = std::decay_t<std::invoke_result_t<F&, const Value&>>;
        return Selected<StateProvider, R>(*this, std::function<R(const Value&)>(std::move(fn)));
    }
    state_detail::NotifierHandle<StateProvider, StateController<T>> notifier() const {
        return state_detail::NotifierHandle<StateProvider, StateController<T>>(*this);
    }
    Override overrideWith(std::function<T(Ref&)> initial) const {
        return Override(core(), shareFamilyArg(), makeCore(core()->options(), std::move(initial)));
    }
    Override overrideWithValue(T value) const {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

    static T extract(state_detail::ElementBase& e) { return static_cast<Element&>(e).get(); }

    template <class Arg, class F>
    static std::shared_ptr<const state_detail::ProviderCore> makeFamilyCore(ProviderOptions options, F initial) {
        std::function<T(Ref&, const Arg&)> f(std::move(initial));
        return state_detail::makeFamilyCore<std::shared_ptr<StateController<T>>, Element, Arg>(
            std::move(options), [f = std::move(f)](Ref&, const Arg& a) {
                return std::make_shared<StateController<T>>([f, a](Ref& r) { return f(r, a); });
            });
    }

private:
    template <class, class>
    friend class ProviderFamily;
    template <class Arg>
    StateProvider(std::shared_ptr<const state_detail::ProviderCore> c, state_detail::KeyInPlace<Arg> a)
        : ProviderBase(std::move(c), a) {}
    static std::shared_ptr<const state_detail::ProviderCore> makeCore(ProviderOptions options,
                                                                      std::function<T(Ref&)> initial) {
        return state_detail::makePlainCore<std::shared_ptr<StateController<T>>, Element>(
            std::move(options), [initial = std::move(initial)](Ref&) {
                return std::make_shared<StateController<T>>(initial);
            });
    }
};

}  // namespace tess

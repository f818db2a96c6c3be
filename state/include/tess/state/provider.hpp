#pragma once
// `Provider<T>`: a value computed from a function of the ref (a service, a derived value).
//
//   inline const auto greetingProvider = Provider<std::string>(
//       [](Ref& ref) { return "Hello " + ref.watch(userNameProvider); }, {.name = "greetingProvider"});

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "tess/state/provider_container.hpp"

namespace tess {

namespace state_detail {

// The element of a `Provider<T>`. Each declaration's function gets an element type of its own
// (`Bound`), whose build calls the function directly: one call per rebuild, with the function
// and the storing of its value compiled together.
template <class T>
class ProviderElement : public ValueElement<T> {
public:
    using ValueElement<T>::ValueElement;

    // `Invoker::call(fn, ref, key)` calls the function with what the element keeps of its key,
    // an `Invoker::Key` (see PlainCore and FamilyCore).
    template <class Invoker, class F>
    class Bound;
};

template <class T>
template <class Invoker, class F>
class ProviderElement<T>::Bound final : public ProviderElement<T> {
    // A small closure that can be called as const travels in the element; any other stays in
    // the core, which lives as long as the container (held by the element's identity or by the
    // container's overrides). Either way a rebuild reads neither the core nor the identity.
    static constexpr bool kLocal = std::is_trivially_copyable_v<F> && sizeof(F) <= 16 &&
                                   Invoker::template constCallable<F> && !requires { typename T::promise_type; };
    using Held = std::conditional_t<kLocal, F, F*>;

public:
    Bound(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin, std::shared_ptr<const FamilyArg> arg,
          const F& fn)
        : ProviderElement<T>(c, std::move(origin), std::move(arg)), fn_(hold(fn)), key_(this->arg()) {}

    // Checks and rebuilds in one piece: no further call per rebuild.
    void update() final {
        if (this->needsRebuild()) this->rebuildWith([this](Ref& ref, bool) { return build(ref); });
    }

protected:
    bool performBuild(Ref& ref, bool) override { return build(ref); }

private:
    // Whether this is the first build is read once the function ran (only the end of a build
    // changes it), so it is not kept across the call.
    [[gnu::always_inline]] bool build(Ref& ref) {
        bool made = false;
        try {
            T v = [&]() -> T {
                if constexpr (kLocal) {
                    return Invoker::call(fn_, ref, key_);
                } else {
                    return Invoker::call(*fn_, ref, key_);
                }
            }();
            made = true;
            return this->finishBuildValue(std::move(v), !this->hasBuilt());
        } catch (...) {
            if (made) throw;  // storing the value failed: not the provider's own error
            return this->finishBuildWithError(std::current_exception(), !this->hasBuilt());
        }
    }

    static Held hold(const F& fn) {
        if constexpr (kLocal) {
            return fn;
        } else {
            return const_cast<F*>(&fn);  // the core's own function (a mutable one is called as such)
        }
    }

    const Held fn_;
    [[no_unique_address]] const typename Invoker::Key key_;
};

}  // namespace state_detail

template <class T>
class Provider : public ProviderBase {
public:
    using Value = T;
    using Element = state_detail::ProviderElement<T>;

    template <class F>
        requires std::invocable<F&, Ref&>
    explicit Provider(F fn, ProviderOptions options = {})
        : ProviderBase(state_detail::makePlainCore<T, Element>(std::move(options), std::move(fn)),
                       nullptr) {}

    template <class F>
    static Provider autoDispose(F fn, ProviderOptions options = {}) {
        options.autoDispose = true;
        return Provider(std::move(fn), std::move(options));
    }
    // `fn(ref, arg)` builds the member of key `arg`.
    template <class Arg, class F>
    static ProviderFamily<Provider, Arg> family(F fn, ProviderOptions options = {}) {
        return ProviderFamily<Provider, Arg>(makeFamilyCore<Arg>(std::move(options), std::move(fn)));
    }
    template <class Arg, class F>
    static ProviderFamily<Provider, Arg> autoDisposeFamily(F fn, ProviderOptions options = {}) {
        options.autoDispose = true;
        return family<Arg>(std::move(fn), std::move(options));
    }

    // This provider narrowed to `fn(value)`: watchers rebuild only when that result changes.
    template <class F>
    auto select(F fn) const {
        using R = std::decay_t<std::invoke_result_t<F&, const Value&>>;
        return Selected<Provider, R>(*this, std::function<R(const Value&)>(std::move(fn)));
    }
    Override overrideWith(std::function<T(Ref&)> fn) const {
        return Override(core(), shareFamilyArg(),
                        state_detail::makePlainCore<T, Element>(core()->options(), std::move(fn)));
    }
    Override overrideWithValue(T value) const {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

    static T extract(state_detail::ElementBase& e) { return static_cast<Element&>(e).get(); }

    template <class Arg, class F>
    static std::shared_ptr<const state_detail::ProviderCore> makeFamilyCore(ProviderOptions options, F fn) {
        return state_detail::makeFamilyCore<T, Element, Arg>(std::move(options), std::move(fn));
    }

private:
    template <class, class>
    friend class ProviderFamily;
    template <class Arg>
    Provider(std::shared_ptr<const state_detail::ProviderCore> c, state_detail::KeyInPlace<Arg> a)
        : ProviderBase(std::move(c), a) {}
};

}  // namespace tess

#pragma once
// `ProviderContainer`: holds the state of every provider used through it.

#include <memory>
#include <vector>

#include "tess/state/ref.hpp"

namespace tess {

class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<Override> overrides = {});
    // Disposes every provider still alive, dependants before what they depend on and otherwise
    // in reverse order of creation.
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    // The current value of `p` (built on first use; rethrows a build's error).
    // `read(p.notifier())` gives the notifier, `read(p.future())` the future of an async provider.
    template <class P>
    decltype(auto) read(const P& p) {
        if constexpr (state_detail::isSelected<P>) {
            return p.apply(state_detail::readElement(impl(), p.provider()));
        } else {
            return P::extract(state_detail::readElement(impl(), state_detail::identityOf(p)));
        }
    }

    // Calls `cb(previous, next)` on every change of `p`; not on subscribing unless
    // fireImmediately. Errors go to `onError` (or to the zone's handler when none is given).
    template <class P>
    ProviderSubscription<typename P::Value> listen(
        const P& p, std::function<void(const typename P::Value*, const typename P::Value&)> cb,
        bool fireImmediately = false, std::function<void(std::exception_ptr)> onError = {}) {
        if constexpr (state_detail::isSelected<P>) {
            return ProviderSubscription<typename P::Value>(
                state_detail::listenSelected(impl(), p, nullptr, std::move(cb), std::move(onError), fireImmediately),
                [p](state_detail::ElementBase& e) { return p.apply(e); });
        } else {
            return ProviderSubscription<typename P::Value>(state_detail::listenTyped<typename P::Value>(
                impl(), state_detail::identityOf(p), nullptr, std::move(cb), std::move(onError), fireImmediately));
        }
    }
    // The same with a callback kept in its own type (no std::function on each call).
    template <class P, class F>
        requires(!state_detail::isSelected<P> && state_detail::OwnListener<F, typename P::Value>)
    ProviderSubscription<typename P::Value> listen(const P& p, F cb, bool fireImmediately = false,
                                                   std::function<void(std::exception_ptr)> onError = {}) {
        return ProviderSubscription<typename P::Value>(state_detail::listenTyped<typename P::Value, std::decay_t<F>>(
            impl(), state_detail::identityOf(p), nullptr, std::move(cb), std::move(onError), fireImmediately));
    }

    // Discards the state of `p` (or of every member of a family): it is rebuilt on the next read,
    // or on a later microtask when something listens to it.
    template <class P>
    void invalidate(const P& p) {
        if constexpr (std::is_base_of_v<ProviderBase, P>) {
            state_detail::invalidateProvider(impl(), p);
        } else {
            state_detail::invalidateFamily(impl(), *p.core());
        }
    }
    // Invalidates `p` and reads it again at once.
    template <class P>
    decltype(auto) refresh(const P& p) {
        state_detail::invalidateProvider(impl(), p);
        return read(p);
    }
    // Whether `p` currently has state in this container.
    bool exists(const ProviderBase& p) const;

    void dispose();
    bool isDisposed() const;

    state_detail::ContainerImpl& impl();

private:
    std::shared_ptr<state_detail::ContainerImpl> impl_;
};

}  // namespace tess

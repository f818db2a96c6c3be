#pragma once
// `Ref`: what a provider's build (and a notifier) uses to reach other providers.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "tess/state/detail/core.hpp"
#include "tess/state/detail/value_element.hpp"
#include "tess/state/provider_base.hpp"

namespace tess {

namespace state_detail {
ElementBase& readElement(ContainerImpl& container, const ProviderBase& provider);
// Watches `provider` from the build (or the ref) of `self`.
inline ElementBase& watchElement(ElementBase& self, const ProviderBase& provider, DepMode mode) {
    // The common case, kept inline: the same dependency as at this point of the previous
    // build, already up to date.
    const std::uint32_t at = self.depCursor_;
    if (at < self.deps_.size()) {
        ElementBase::Dep& d = self.deps_[at];
        // The element when the mode bits are the ones asked for (checked first).
        ElementBase* e = reinterpret_cast<ElementBase*>(d.link.bits - static_cast<std::uintptr_t>(mode));
        if ((d.link.bits & 3) == static_cast<std::uintptr_t>(mode) && e->cleanAndIdle() &&
            e->origin_.get() == provider.corePtr()) {
            if (const FamilyArg* arg = provider.familyArg()) {
                // Another copy of the key: compared by its bits when it has them.
                if (arg->bitwise ? arg->bits != e->keyBits_ : arg != e->arg_.get())
                    return self.watchByKey(at, provider, mode);
            }
            d.seen = e->versionFor(mode);
            self.depCursor_ = at + 1;
            return *e;
        }
    }
    return self.watchSlow(provider, mode);
}
ElementBase& liveElement(const RefState& ref);
// The error of a ref used after its provider was disposed.
[[noreturn, gnu::cold]] void throwRefDisposed();
// Subscribes `node` (its element is set here); with fireImmediately, calls it once at once.
void listenElement(ContainerImpl& container, const ProviderBase& provider, ElementBase* owner,
                   const std::shared_ptr<ListenerNode>& node, bool fireImmediately);
void invalidateProvider(ContainerImpl& container, const ProviderBase& provider);
void invalidateFamily(ContainerImpl& container, const ProviderCore& family);
bool providerExists(const ContainerImpl& container, const ProviderBase& provider);

// The provider identity behind a listenable (a provider, or a handle such as `p.notifier()`).
template <class P>
const ProviderBase& identityOf(const P& p) {
    if constexpr (std::is_base_of_v<ProviderBase, P>) {
        return p;
    } else {
        return p.provider();
    }
}

template <class P>
constexpr DepMode depModeOf() {
    if constexpr (requires { P::depMode; }) {
        return P::depMode;
    } else {
        return DepMode::value;
    }
}

template <class V, class F = std::function<void(const V*, const V&)>>
std::shared_ptr<ListenerNode> listenTyped(ContainerImpl& c, const ProviderBase& p, ElementBase* owner, F cb,
                                          std::function<void(std::exception_ptr)> onError, bool fireImmediately) {
    auto node = std::make_shared<TypedListenerNode<V, F>>(std::move(cb));
    node->onError = std::move(onError);
    listenElement(c, p, owner, node, fireImmediately);
    return node;
}
}  // namespace state_detail

// `p.select(fn)`: a provider narrowed to one derived value. Watching it rebuilds only when
// fn's result changes (by ==); listening to it reports only such changes.
template <class P, class R>
class Selected {
public:
    using Source = typename P::Value;
    using Value = R;
    Selected(P p, std::function<R(const Source&)> fn) : p_(std::move(p)), fn_(std::move(fn)) {}
    const ProviderBase& provider() const { return p_; }
    const std::function<R(const Source&)>& selector() const { return fn_; }
    R apply(state_detail::ElementBase& e) const { return fn_(static_cast<state_detail::ValueElement<Source>&>(e).get()); }

private:
    P p_;
    std::function<R(const Source&)> fn_;
};

namespace state_detail {
template <class T>
inline constexpr bool isSelected = false;
template <class P, class R>
inline constexpr bool isSelected<Selected<P, R>> = true;

// Listens to the source of `s`, calling `cb` only when the selected value changes.
template <class P, class R>
std::shared_ptr<ListenerNode> listenSelected(ContainerImpl& c, const Selected<P, R>& s, ElementBase* owner,
                                             std::function<void(const R*, const R&)> cb,
                                             std::function<void(std::exception_ptr)> onError, bool fireImmediately) {
    using Source = typename P::Value;
    auto last = std::make_shared<std::optional<R>>();
    auto call = std::make_shared<std::function<void(const R*, const R&)>>(std::move(cb));
    auto onChange = [last, call, fn = s.selector()](const void*, const void* next) {
        R r = fn(*static_cast<const Source*>(next));
        if (*last && sameValue(**last, r)) return;
        std::optional<R> prev = std::exchange(*last, std::optional<R>(r));
        (*call)(prev ? &*prev : nullptr, **last);
    };
    std::shared_ptr<ListenerNode> node = std::make_shared<FunctionListenerNode>(std::move(onChange));
    node->onError = std::move(onError);
    listenElement(c, s.provider(), owner, node, false);
    if (ElementBase* e = node->element; e && e->valuePtr()) {
        *last = s.apply(*e);
        if (fireImmediately) {
            try {
                (*call)(nullptr, **last);
            } catch (...) {
                reportError(std::current_exception());
            }
        }
    }
    return node;
}
}  // namespace state_detail

// An outside (or `ref.listen`) subscription to a provider. A handle: copies share it, and
// dropping it does not close it. `close()` stops the calls; an auto-dispose provider goes
// once its last subscription is closed.
template <class V>
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    explicit ProviderSubscription(std::shared_ptr<state_detail::ListenerNode> node,
                                  std::function<V(state_detail::ElementBase&)> reader = {})
        : node_(std::move(node)), reader_(std::move(reader)) {}

    // The provider's current value (brought up to date first); rethrows its error.
    V read() const {
        state_detail::ElementBase* e = node_ ? node_->element : nullptr;
        if (!e) throw StateError("Cannot read a closed provider subscription");
        e->bringUpToDate();
        if (reader_) return reader_(*e);
        return static_cast<state_detail::ValueElement<V>*>(e)->get();
    }
    void close() {
        if (node_) state_detail::ElementBase::closeListener(*node_);
    }
    bool isClosed() const { return !node_ || node_->element == nullptr; }

private:
    std::shared_ptr<state_detail::ListenerNode> node_;
    std::function<V(state_detail::ElementBase&)> reader_;
};

// Keeps an auto-dispose provider alive until closed (or until the provider rebuilds).
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    explicit KeepAliveLink(std::shared_ptr<state_detail::KeepAliveState> s) : state_(std::move(s)) {}
    void close() {
        if (state_) state_detail::ElementBase::closeKeepAlive(*state_);
    }

private:
    std::shared_ptr<state_detail::KeepAliveState> state_;
};

class Ref {
public:
    explicit Ref(std::shared_ptr<state_detail::RefState> state) : state_(std::move(state)) {}
    // A ref for the length of one synchronous build: it points at the element itself, so the
    // build's watches reach their element without the shared state. Copies of it (an async
    // build's Ref by value, a notifier's) share the element's state as usual.
    struct Borrowed {};
    Ref(state_detail::ElementBase& element, Borrowed) : element_(&element) {}
    Ref(const Ref& other) : state_(other.owning()) {}
    Ref(Ref&&) noexcept = default;
    Ref& operator=(const Ref& other) {
        if (this != &other) {
            state_ = other.owning();
            element_ = nullptr;
        }
        return *this;
    }
    Ref& operator=(Ref&&) noexcept = default;

    // The value of `p`, and a dependency on it: this provider rebuilds when it changes.
    template <class P>
    decltype(auto) watch(const P& p) const {
        if constexpr (state_detail::isSelected<P>) {
            return watchSelected(p);
        } else {
            return P::extract(state_detail::watchElement(self(), state_detail::identityOf(p), state_detail::depModeOf<P>()));
        }
    }
    // The value of `p` now, without depending on it.
    template <class P>
    decltype(auto) read(const P& p) const {
        if constexpr (state_detail::isSelected<P>) {
            return p.apply(state_detail::readElement(container(), p.provider()));
        } else {
            return P::extract(state_detail::readElement(container(), state_detail::identityOf(p)));
        }
    }
    // Calls `cb(previous, next)` on every change of `p` (not on subscribing unless
    // fireImmediately) until this provider rebuilds or is disposed.
    template <class P>
    ProviderSubscription<typename P::Value> listen(
        const P& p, std::function<void(const typename P::Value*, const typename P::Value&)> cb,
        bool fireImmediately = false, std::function<void(std::exception_ptr)> onError = {}) const {
        auto& self = this->self();
        if constexpr (state_detail::isSelected<P>) {
            return ProviderSubscription<typename P::Value>(
                state_detail::listenSelected(container(), p, &self, std::move(cb), std::move(onError), fireImmediately),
                [p](state_detail::ElementBase& e) { return p.apply(e); });
        } else {
            return ProviderSubscription<typename P::Value>(state_detail::listenTyped<typename P::Value>(
                container(), state_detail::identityOf(p), &self, std::move(cb), std::move(onError), fireImmediately));
        }
    }
    // The same with a callback kept in its own type (no std::function on each call).
    template <class P, class F>
        requires(!state_detail::isSelected<P> && state_detail::OwnListener<F, typename P::Value>)
    ProviderSubscription<typename P::Value> listen(const P& p, F cb, bool fireImmediately = false,
                                                   std::function<void(std::exception_ptr)> onError = {}) const {
        return ProviderSubscription<typename P::Value>(state_detail::listenTyped<typename P::Value, std::decay_t<F>>(
            container(), state_detail::identityOf(p), &this->self(), std::move(cb), std::move(onError),
            fireImmediately));
    }
    template <class P>
    void invalidate(const P& p) const {
        if constexpr (std::is_base_of_v<ProviderBase, P>) {
            state_detail::invalidateProvider(container(), p);
        } else {
            state_detail::invalidateFamily(container(), *p.core());
        }
    }
    template <class P>
    decltype(auto) refresh(const P& p) const {
        state_detail::invalidateProvider(container(), p);
        return read(p);
    }
    void invalidateSelf() const { self().invalidate(); }
    // Runs `fn` when this provider's state is discarded (rebuild, invalidation or disposal).
    void onDispose(std::function<void()> fn) const { self().addOnDispose(std::move(fn)); }
    // Keeps an auto-dispose provider alive after its last listener goes, until the link closes.
    KeepAliveLink keepAlive() const { return KeepAliveLink(self().keepAlive()); }
    // False once the provider this ref belongs to was disposed.
    bool mounted() const { return element_ ? !element_->disposed() : state_->element != nullptr; }

private:
    state_detail::ElementBase& self() const {
        if (element_) {
            // A borrowed ref's element stays in memory for the whole build; once disposed it is
            // no longer live (its shared state was cleared), which is an error here.
            if (element_->disposed()) [[unlikely]] state_detail::throwRefDisposed();
            return *element_;
        }
        return state_detail::liveElement(*state_);
    }
    state_detail::ContainerImpl& container() const { return self().container(); }
    // Depends on the selected value only: an owned listener marks this provider for rebuild
    // when the selection changes. It goes with the next rebuild, like any ref.listen.
    template <class P, class R>
    R watchSelected(const Selected<P, R>& s) const {
        auto& self = this->self();
        auto node = state_detail::listenSelected<P, R>(
            container(), s, &self,
            [ref = owning()](const R*, const R&) {
                if (ref->element) ref->element->dependencyChanged();
            },
            [ref = owning()](std::exception_ptr) {
                if (ref->element) ref->element->dependencyChanged();
            },
            false);
        return s.apply(*node->element);
    }
    std::shared_ptr<state_detail::RefState> owning() const { return element_ ? element_->refState() : state_; }
    state_detail::ElementBase* element_ = nullptr;    // while borrowed
    std::shared_ptr<state_detail::RefState> state_;  // otherwise
};

namespace state_detail {

template <class Build>
void ElementBase::rebuildWith(Build&& build) {
    const bool first = !hasBuilt();
    if (flag(kHasExtras) && !releaseBuildState()) return;
    depCursor_ = 0;
    building_ = true;
    status_ = Status::clean;
    {
        Ref ref(*this, Ref::Borrowed{});
        ++buildsRunning;
        bool alive;
        try {
            alive = build(ref, first);
        } catch (...) {
            --buildsRunning;
            abandonBuild();
            throw;
        }
        --buildsRunning;
        if (!alive) return;
    }
    if (needsAfterBuild()) [[unlikely]] afterBuild();
}

}  // namespace state_detail

}  // namespace tess

#include <algorithm>

#include "container_impl.hpp"
#include "tess/state/ref.hpp"

namespace tess::state_detail {

namespace {
std::string describe(const ElementBase& e) {
    return e.name().empty() ? std::string("a provider") : "provider \"" + e.name() + "\"";
}
}  // namespace

ElementBase::ElementBase(ContainerImpl& container, std::shared_ptr<const ProviderCore> origin,
                         std::shared_ptr<const FamilyArg> arg)
    : container_(container),
      refState_(std::make_shared<RefState>()),
      origin_(std::move(origin)),
      sequence_(container.nextSequence()),
      arg_(std::move(arg)) {
    autoDispose_ = origin_->options().autoDispose;
    refState_->element = this;
}

ElementBase::~ElementBase() {
    refState_->element = nullptr;
    releaseListeners();
}

void ElementBase::refresh() {
    if (disposed_) throw StateError("Cannot use " + describe(*this) + " after it was disposed");
    if (building_) throw CircularDependencyError(describe(*this) + " depends on itself");
    if (status_ == Status::clean) return;
    if (status_ == Status::check) {
        // Some dependency upstream changed or was invalidated: bring the watched ones up to
        // date, and rebuild only if one of them really moved.
        for (std::size_t i = 0; i < deps_.size() && status_ == Status::check; ++i) {
            Dep& d = deps_[i];
            if (d.element->status_ != Status::clean) d.element->ensureUpToDate();
            if (d.element->versionFor(d.mode) != d.seen) status_ = Status::dirty;
        }
        if (status_ == Status::check) {
            status_ = Status::clean;
            return;
        }
    }
    rebuild();
}

void ElementBase::rebuild() {
    const bool first = !built_;
    if (extras_) {
        if (!extras_->onDispose.empty()) runOnDispose();
        if (!extras_->ownedSubscriptions.empty()) closeOwnedSubscriptions();
    }
    resetKeepAlive();
    for (Dep& d : deps_) d.used = false;

    building_ = true;
    status_ = Status::clean;
    bool changed = false;
    {
        Ref ref(*refState_, Ref::Borrowed{});
        try {
            changed = performBuild(ref, first);
        } catch (...) {
            building_ = false;
            throw;
        }
    }
    building_ = false;
    built_ = true;
    refreshRequested_ = false;

    // Drop dependencies this build no longer watched.
    // (Unlinking touches the other element's dependants only: the list stays where it is.)
    Dep* ds = deps_.data();
    const std::uint32_t n = deps_.size();
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (ds[i].used) {
            if (kept != i) ds[kept] = ds[i];
            ++kept;
        } else {
            unlinkDependency(*ds[i].element, ds[i].mode);
        }
    }
    deps_.truncate(kept);

    if (changed) {
        ++version_;
        if (!announceBuild()) return;
        markDependantsChanged(DepMode::value);
    }
    if (status_ != Status::clean && hasListeners()) enqueueFlush();
    if (autoDispose() && !isInUse()) container_.enqueueDisposeCheck(*this);
}

void ElementBase::invalidate() {
    if (disposed_) return;
    if (building_) throw StateError("Cannot invalidate " + describe(*this) + " while it builds");
    runOnDispose();
    closeOwnedSubscriptions();
    resetKeepAlive();
    refreshRequested_ = true;
    if (status_ != Status::dirty) {
        status_ = Status::dirty;
        propagateCheck();
    }
    if (hasListeners()) enqueueFlush();
    if (autoDispose() && !isInUse()) container_.enqueueDisposeCheck(*this);
}

void ElementBase::dispose() {
    if (disposed_) return;
    disposed_ = true;
    runOnDispose();
    closeOwnedSubscriptions();
    for (ListenerNode* node : listeners_) {
        if (node->element == this) node->element = nullptr;
    }
    // While a listener runs, its node (and the callback being executed) must stay alive.
    if (notifying_ == 0) releaseListeners();
    activeListeners_ = 0;
    for (Dep& d : deps_) unlinkDependency(*d.element, d.mode);
    deps_.clear();
    // Dependants only exist here when the whole container goes; they were disposed first.
    dependents_.clear();
    refState_->element = nullptr;
    if (extras_) ++extras_->keepAliveGeneration;
    disposeKind();
    container_.forget(*this);
    // A listener may dispose the container while this element is telling its listeners.
    if (notifying_ > 0) {
        deleteAfterNotify_ = true;
    } else {
        delete this;
    }
}

ElementBase::Extras& ElementBase::extras() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

void ElementBase::runOnDispose() {
    if (!extras_) return;
    // Resources are released in reverse order of their registration, as destructors would.
    // (A callback may register another one: extras_ stays, as nothing resets it.)
    while (!extras_->onDispose.empty()) {
        auto fn = std::move(extras_->onDispose.back());
        extras_->onDispose.pop_back();
        try {
            fn();
        } catch (...) {
            reportError(std::current_exception());
        }
    }
}

void ElementBase::closeOwnedSubscriptions() {
    if (!extras_) return;
    auto owned = std::move(extras_->ownedSubscriptions);
    extras_->ownedSubscriptions.clear();
    for (auto& node : owned) closeListener(*node);
}

void ElementBase::resetKeepAlive() {
    // Links of the current generation are all closed when the count is 0: nothing to cut.
    if (keepAliveCount_ == 0) return;
    ++extras().keepAliveGeneration;
    keepAliveCount_ = 0;
}

void ElementBase::addDependency(ElementBase& dep, DepMode mode) {
    const std::uint64_t seen = dep.versionFor(mode);
    for (Dep& d : deps_) {
        if (d.element == &dep && d.mode == mode) {
            d.used = true;
            d.seen = seen;
            return;
        }
    }
    deps_.push_back(Dep{&dep, seen, mode, true});
    dep.dependents_.push_back(Dependent{reinterpret_cast<std::uintptr_t>(this) | static_cast<std::uintptr_t>(mode)});
}

void ElementBase::unlinkDependency(ElementBase& dep, DepMode mode) {
    auto& ds = dep.dependents_;
    const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(this) | static_cast<std::uintptr_t>(mode);
    auto it = std::find_if(ds.begin(), ds.end(), [bits](const Dependent& d) { return d.bits == bits; });
    if (it != ds.end()) ds.erase(it);
    if (dep.autoDispose() && !dep.isInUse()) dep.container_.enqueueDisposeCheck(dep);
}

void ElementBase::addListener(const std::shared_ptr<ListenerNode>& node, ElementBase* owner) {
    node->element = this;
    node->owner = owner;
    node->keep = node;
    listeners_.push_back(node.get());
    ++activeListeners_;
    if (owner) owner->extras().ownedSubscriptions.push_back(node);
    // A listened element that is out of date must be brought up to date soon.
    if (status_ != Status::clean && built_) enqueueFlush();
}

void ElementBase::closeListener(ListenerNode& node) {
    ElementBase* e = node.element;
    if (!e) return;
    node.element = nullptr;
    --e->activeListeners_;
    if (e->notifying_ > 0) {
        e->listenersNeedCompaction_ = true;
    } else {
        e->compactListeners();
    }
    if (e->autoDispose() && !e->isInUse()) e->container_.enqueueDisposeCheck(*e);
}

void ElementBase::compactListeners() {
    listenersNeedCompaction_ = false;
    // Closed nodes leave the list; letting go of them last (a node's callback may own things
    // whose release reaches back here).
    std::vector<std::shared_ptr<ListenerNode>> dropped;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < listeners_.size(); ++i) {
        ListenerNode* n = listeners_[i];
        if (n->element == this) {
            listeners_[kept++] = n;
        } else {
            dropped.push_back(std::move(n->keep));
        }
    }
    listeners_.truncate(kept);
}

void ElementBase::releaseListeners() {
    std::vector<std::shared_ptr<ListenerNode>> dropped;
    dropped.reserve(listeners_.size());
    for (ListenerNode* n : listeners_) dropped.push_back(std::move(n->keep));
    listeners_.clear();
}

void ElementBase::enqueueFlush() {
    if (!queuedForFlush) container_.enqueueFlush(*this);
}

void ElementBase::addOnDispose(std::function<void()> fn) {
    if (disposed_) throw StateError("Cannot use the ref of " + describe(*this) + " after it was disposed");
    extras().onDispose.push_back(std::move(fn));
}

std::shared_ptr<KeepAliveState> ElementBase::keepAlive() {
    auto link = std::make_shared<KeepAliveState>();
    link->ref = refState_;
    link->generation = extras().keepAliveGeneration;
    ++keepAliveCount_;
    return link;
}

void ElementBase::closeKeepAlive(KeepAliveState& link) {
    if (link.closed) return;
    link.closed = true;
    ElementBase* e = link.ref ? link.ref->element : nullptr;
    if (!e || link.generation != e->extras().keepAliveGeneration) return;
    --e->keepAliveCount_;
    if (e->autoDispose() && !e->isInUse()) e->container_.enqueueDisposeCheck(*e);
}

void ElementBase::maybeScheduleDispose() {
    if (autoDispose() && !isInUse()) container_.enqueueDisposeCheck(*this);
}

bool ElementBase::notifyListeners(const void* prev, const void* next, const std::exception_ptr& error) {
    if (listeners_.empty()) return true;
    ++notifying_;
    const std::size_t count = listeners_.size();
    for (std::size_t i = 0; i < count; ++i) {
        ListenerNode* node = listeners_[i];
        if (node->element != this) continue;
        try {
            if (error) {
                if (node->onError) {
                    node->onError(error);
                } else {
                    reportError(error);
                }
            } else if (node->onChange) {
                node->onChange(*node, prev, next);
            }
        } catch (...) {
            reportError(std::current_exception());
        }
        if (disposed_) break;
    }
    if (--notifying_ == 0) {
        if (deleteAfterNotify_) {
            delete this;
            return false;
        }
        if (listenersNeedCompaction_) compactListeners();
    }
    return !disposed_;
}

void ElementBase::publishChange(const void* prev, const void* next, const std::exception_ptr& error) {
    ++version_;
    if (notifyListeners(prev, next, error)) markDependantsChanged(DepMode::value);
}

void ElementBase::publishNewFuture() {
    ++extras().futureVersion;
    markDependantsChanged(DepMode::future);
}

void ElementBase::markDependantsChanged(DepMode channel) {
    for (std::uint32_t i = 0; i < dependents_.size(); ++i) {
        const Dependent d = dependents_[i];
        if (d.mode() == channel) d.element()->markDirtyFromDependency();
    }
}

void ElementBase::markDirtyFromDependency() {
    if (status_ == Status::dirty) return;
    // Everything downstream of an element that is not clean is already marked.
    const bool wasClean = status_ == Status::clean;
    status_ = Status::dirty;
    if (wasClean) propagateCheck();
    if (hasListeners()) enqueueFlush();
}

void ElementBase::propagateCheck() {
    // Marks everything downstream as possibly stale, without recursion (graphs can be deep).
    if (dependents_.empty()) return;
    std::vector<ElementBase*>& stack = container_.scratch();
    const std::size_t base = stack.size();
    for (const Dependent& d : dependents_) stack.push_back(d.element());
    while (stack.size() > base) {
        ElementBase* e = stack.back();
        stack.pop_back();
        if (e->status_ != Status::clean) continue;
        e->status_ = Status::check;
        if (e->activeListeners_ > 0 && !e->queuedForFlush) container_.enqueueFlush(*e);
        for (const Dependent& d : e->dependents_) stack.push_back(d.element());
    }
}

inline ElementBase* ElementBase::rewatchKnown(const ProviderCore& core, const FamilyArg* arg, DepMode mode) {
    const Dep* ds = deps_.data();
    const std::uint32_t n = deps_.size();
    for (std::uint32_t i = 0; i < n; ++i) {
        ElementBase* e = ds[i].element;
        if (ds[i].mode != mode || e->origin_.get() != &core) continue;
        if (arg && e->arg_.get() != arg && !e->arg_->equals(*arg)) continue;
        if (e->status_ != Status::clean || e->building_) e->ensureUpToDate();
        // The dependency list is not touched by another element's build.
        Dep& d = deps_[i];
        d.used = true;
        d.seen = e->versionFor(mode);
        return e;
    }
    return nullptr;
}

ElementBase& watchElement(const RefState& ref, const ProviderBase& provider, DepMode mode) {
    if (!ref.element) throw StateError("Cannot use a ref after its provider was disposed");
    ElementBase& self = *ref.element;
    // A rebuild watches mostly what it watched before: find it among the dependencies first.
    if (ElementBase* known = self.rewatchKnown(*provider.core(), provider.familyArg().get(), mode)) return *known;
    ElementBase& dep = self.container().obtain(provider);
    dep.ensureUpToDate();
    self.addDependency(dep, mode);
    return dep;
}

}  // namespace tess::state_detail

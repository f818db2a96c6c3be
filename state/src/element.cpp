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
    : refState_(std::make_shared<RefState>()),
      origin_(std::move(origin)),
      arg_(std::move(arg)),
      container_(container),
      sequence_(container.nextSequence()) {
    autoDispose_ = origin_->options().autoDispose;
    refState_->element = this;
}

ElementBase::~ElementBase() { refState_->element = nullptr; }

std::uint64_t ElementBase::versionFor(DepMode mode) const {
    switch (mode) {
        case DepMode::value: return version_;
        case DepMode::future: return futureVersion_;
        case DepMode::notifier: return 0;
    }
    return 0;
}

void ElementBase::ensureUpToDate() {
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
    std::size_t kept = 0;
    for (std::size_t i = 0; i < deps_.size(); ++i) {
        if (deps_[i].used) {
            deps_[kept++] = deps_[i];
        } else {
            unlinkDependency(*deps_[i].element, deps_[i].mode);
        }
    }
    deps_.resize(kept);

    if (changed) {
        ++version_;
        if (!listeners_.empty() && !notifyListeners(previousValuePtr(), valuePtr(), error())) return;
        releasePrevious();
        markDependantsChanged(DepMode::value);
    }
    if (status_ != Status::clean && hasListeners()) container_.enqueueFlush(*this);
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
    if (hasListeners()) container_.enqueueFlush(*this);
    if (autoDispose() && !isInUse()) container_.enqueueDisposeCheck(*this);
}

void ElementBase::dispose() {
    if (disposed_) return;
    disposed_ = true;
    runOnDispose();
    closeOwnedSubscriptions();
    for (auto& node : listeners_) {
        if (node->element == this) node->element = nullptr;
    }
    // While a listener runs, its node (and the callback being executed) must stay alive.
    if (notifying_ == 0) listeners_.clear();
    activeListeners_ = 0;
    for (Dep& d : deps_) unlinkDependency(*d.element, d.mode);
    deps_.clear();
    // Dependants only exist here when the whole container goes; they were disposed first.
    dependents_.clear();
    refState_->element = nullptr;
    ++keepAliveGeneration_;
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
    ++keepAliveGeneration_;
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
    dep.dependents_.push_back(Dependent{this, mode});
}

void ElementBase::unlinkDependency(ElementBase& dep, DepMode mode) {
    auto& ds = dep.dependents_;
    auto it = std::find_if(ds.begin(), ds.end(), [&](const Dependent& d) { return d.element == this && d.mode == mode; });
    if (it != ds.end()) ds.erase(it);
    if (dep.autoDispose() && !dep.isInUse()) dep.container_.enqueueDisposeCheck(dep);
}

void ElementBase::addListener(const std::shared_ptr<ListenerNode>& node, ElementBase* owner) {
    node->element = this;
    node->owner = owner;
    listeners_.push_back(node);
    ++activeListeners_;
    if (owner) owner->extras().ownedSubscriptions.push_back(node);
    // A listened element that is out of date must be brought up to date soon.
    if (status_ != Status::clean && built_) container_.enqueueFlush(*this);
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
    std::erase_if(listeners_, [this](const std::shared_ptr<ListenerNode>& n) { return n->element != this; });
}

void ElementBase::addOnDispose(std::function<void()> fn) {
    if (disposed_) throw StateError("Cannot use the ref of " + describe(*this) + " after it was disposed");
    extras().onDispose.push_back(std::move(fn));
}

std::shared_ptr<KeepAliveState> ElementBase::keepAlive() {
    auto link = std::make_shared<KeepAliveState>();
    link->ref = refState_;
    link->generation = keepAliveGeneration_;
    ++keepAliveCount_;
    return link;
}

void ElementBase::closeKeepAlive(KeepAliveState& link) {
    if (link.closed) return;
    link.closed = true;
    ElementBase* e = link.ref ? link.ref->element : nullptr;
    if (!e || link.generation != e->keepAliveGeneration_) return;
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
        ListenerNode* node = listeners_[i].get();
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
    ++futureVersion_;
    markDependantsChanged(DepMode::future);
}

void ElementBase::markDependantsChanged(DepMode channel) {
    for (std::size_t i = 0; i < dependents_.size(); ++i) {
        if (dependents_[i].mode == channel) dependents_[i].element->markDirtyFromDependency();
    }
}

void ElementBase::markDirtyFromDependency() {
    if (status_ == Status::dirty) return;
    // Everything downstream of an element that is not clean is already marked.
    const bool wasClean = status_ == Status::clean;
    status_ = Status::dirty;
    if (wasClean) propagateCheck();
    if (hasListeners()) container_.enqueueFlush(*this);
}

void ElementBase::propagateCheck() {
    // Marks everything downstream as possibly stale, without recursion (graphs can be deep).
    if (dependents_.empty()) return;
    std::vector<ElementBase*>& stack = container_.scratch();
    const std::size_t base = stack.size();
    for (const Dependent& d : dependents_) stack.push_back(d.element);
    while (stack.size() > base) {
        ElementBase* e = stack.back();
        stack.pop_back();
        if (e->status_ != Status::clean) continue;
        e->status_ = Status::check;
        if (e->activeListeners_ > 0) container_.enqueueFlush(*e);
        for (const Dependent& d : e->dependents_) stack.push_back(d.element);
    }
}

ElementBase* ElementBase::rewatchKnown(const ProviderCore& core, const FamilyArg* arg, DepMode mode) {
    for (std::size_t i = 0; i < deps_.size(); ++i) {
        ElementBase* e = deps_[i].element;
        if (deps_[i].mode != mode || e->origin_.get() != &core) continue;
        if (arg && e->arg_.get() != arg && !e->arg_->equals(*arg)) continue;
        if (e->status_ != Status::clean || e->building_) e->ensureUpToDate();
        // The dependency list is not touched by another element's build.
        deps_[i].used = true;
        deps_[i].seen = e->versionFor(mode);
        return e;
    }
    return nullptr;
}

}  // namespace tess::state_detail

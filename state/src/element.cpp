#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>

#include "container_impl.hpp"
#include "tess/state/ref.hpp"

namespace tess::state_detail {

namespace {

// The pool elements are allocated from: slabs carved in creation order, freed blocks reused by
// size (in steps of a cache line). Shared by every container and thread (elements are made and
// freed rarely, never on the rebuild path), and kept until the process ends. Under the address
// sanitizer elements come from the heap, so that it still sees their use after free.
class ElementPool {
public:
    static constexpr std::size_t kLine = 64;
    static constexpr std::size_t kSlab = 64 * 1024;
    static constexpr std::size_t kLargest = 2048;  // bigger elements come from the heap

    static ElementPool& instance() {
        static ElementPool* pool = new ElementPool;  // never destroyed: elements may outlive statics
        return *pool;
    }

    void* allocate(std::size_t size) {
        const std::size_t cls = (size + kLine - 1) / kLine;
        std::lock_guard lock(mutex_);
        if (FreeBlock* b = free_[cls]) {
            free_[cls] = b->next;
            return b;
        }
        const std::size_t bytes = cls * kLine;
        if (static_cast<std::size_t>(end_ - cursor_) < bytes) {
            cursor_ = static_cast<char*>(::operator new(kSlab, std::align_val_t{kLine}));
            end_ = cursor_ + kSlab;
        }
        void* p = cursor_;
        cursor_ += bytes;
        return p;
    }
    void release(void* p, std::size_t size) noexcept {
        const std::size_t cls = (size + kLine - 1) / kLine;
        std::lock_guard lock(mutex_);
        free_[cls] = new (p) FreeBlock{free_[cls]};
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    std::mutex mutex_;
    FreeBlock* free_[kLargest / kLine + 1] = {};
    char* cursor_ = nullptr;
    char* end_ = nullptr;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolElements = false;
#else
constexpr bool kPoolElements = true;
#endif

}  // namespace

void* ElementBase::operator new(std::size_t size, std::align_val_t alignment) {
    if (kPoolElements && size <= ElementPool::kLargest && alignment <= std::align_val_t{ElementPool::kLine}) {
        return ElementPool::instance().allocate(size);
    }
    return ::operator new(size, alignment);
}

void ElementBase::operator delete(void* p, std::size_t size, std::align_val_t alignment) noexcept {
    if (kPoolElements && size <= ElementPool::kLargest && alignment <= std::align_val_t{ElementPool::kLine}) {
        ElementPool::instance().release(p, size);
    } else {
        ::operator delete(p, size, alignment);
    }
}

namespace {
std::string describe(const ElementBase& e) {
    return e.name().empty() ? std::string("a provider") : "provider \"" + e.name() + "\"";
}
}  // namespace

ElementBase::ElementBase(ContainerImpl& container, std::shared_ptr<const ProviderCore> origin,
                         std::shared_ptr<const FamilyArg> arg)
    : container_(container),
      refState_(std::make_shared<RefState>()),
      arg_(std::move(arg)),
      sequence_(container.nextSequence()),
      origin_(std::move(origin)),
      keyBits_(arg_ ? arg_->bits : 0) {
    // lifecycleWord() reads these four as one number.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(ElementBase, building_) == offsetof(ElementBase, status_) + 1 &&
                  offsetof(ElementBase, disposed_) == offsetof(ElementBase, status_) + 2 &&
                  offsetof(ElementBase, autoDispose_) == offsetof(ElementBase, status_) + 3);
    // releaseWord() reads these four as one.
    static_assert(offsetof(ElementBase, flags_) == offsetof(ElementBase, disposed_) + 3);
#pragma GCC diagnostic pop
    autoDispose_ = origin_->options().autoDispose;
    refState_->element = this;
}

ElementBase::~ElementBase() {
    refState_->element = nullptr;
    releaseListeners();
}

inline void ElementBase::rebuild() {
    rebuildWith([this](Ref& ref, bool first) { return performBuild(ref, first); });
}

void ElementBase::throwNoValue() const {
    if (const std::exception_ptr& e = error()) std::rethrow_exception(e);
    throw StateError("provider \"" + name() + "\" has no value yet");
}

void ElementBase::failRefresh() const {
    if (disposed_) throw StateError("Cannot use " + describe(*this) + " after it was disposed");
    throw CircularDependencyError(describe(*this) + " depends on itself");
}

void ElementBase::refresh() {
    if (needsRebuild()) rebuild();
}

void ElementBase::refreshHeld() {
    hold();
    try {
        update();
    } catch (...) {
        endHold();
        throw;
    }
    if (!endHold()) throw StateError("Cannot use a provider container after it was disposed");
}

bool ElementBase::endHoldSlow() {
    // Only the last hold deletes a disposed element or compacts the listeners (a call further
    // down the stack may still walk them).
    if (holds_ == 0) {
        if (deleteIfReleased()) return false;
        if (flag(kListenersNeedCompaction)) compactListeners();
    }
    return !disposed_;
}

bool ElementBase::releaseBuildState() {
    hold();
    resetForRebuild();
    return endHold();
}

void ElementBase::resetForRebuild() {
    if (!extras_->onDispose.empty()) runOnDispose();
    if (!extras_->ownedSubscriptions.empty()) closeOwnedSubscriptions();
    resetKeepAlive();
}

bool ElementBase::endBuildSlow() {
    if (disposed_) {
        deleteIfReleased();
        return false;
    }
    // What this build did not watch again (everything past the cursor) is no longer a
    // dependency. Unlinking touches the other element's dependants only.
    const std::uint32_t kept = depCursor_;
    for (std::uint32_t i = kept; i < deps_.size(); ++i) unlinkDependency(*deps_[i].element(), deps_[i].mode());
    deps_.truncate(kept);
    return true;
}

void ElementBase::abandonBuild() {
    if (!building_) return;
    building_ = false;
    if (disposed_) deleteIfReleased();
}

void ElementBase::invalidate() {
    if (disposed_) return;
    if (building_) throw StateError("Cannot invalidate " + describe(*this) + " while it builds");
    if (flag(kHasExtras) && !releaseBuildState()) return;
    setFlag(kRefreshRequested);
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
    if (holds_ == 0) releaseListeners();
    activeListeners_ = 0;
    for (Dep& d : deps_) unlinkDependency(*d.element(), d.mode());
    deps_.clear();
    // Dependants only exist here when the whole container goes; they were disposed first.
    dependents_.clear();
    refState_->element = nullptr;
    if (extras_) ++extras_->keepAliveGeneration;
    disposeKind();
    container_.forget(*this);
    // A listener may dispose the container while this element is telling its listeners, and a
    // build may while the element builds: it goes once they are done with it.
    setFlag(kDeletePending);
    deleteIfReleased();
}

ElementBase::Extras& ElementBase::extras() {
    if (!extras_) {
        extras_ = std::make_unique<Extras>();
        setFlag(kHasExtras);
    }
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
    if (!extras_ || extras_->keepAliveCount == 0) return;
    ++extras_->keepAliveGeneration;
    extras_->keepAliveCount = 0;
}

void ElementBase::addDependency(ElementBase& dep, DepMode mode) {
    // Goes where the cursor is, so the list keeps the order of this build's watches.
    deps_.push_back(Dep{Dependent::of(&dep, mode), dep.versionFor(mode)});
    const std::uint32_t last = deps_.size() - 1;
    if (depCursor_ < last) std::swap(deps_[depCursor_], deps_[last]);
    ++depCursor_;
    dep.dependents_.push_back(Dependent::of(this, mode));
}

void ElementBase::unlinkDependency(ElementBase& dep, DepMode mode) {
    auto& ds = dep.dependents_;
    const std::uintptr_t bits = Dependent::of(this, mode).bits;
    auto it = std::find_if(ds.begin(), ds.end(), [bits](const Dependent& d) { return d.bits == bits; });
    if (it != ds.end()) ds.erase(it);
    if (dep.autoDispose() && !dep.isInUse()) dep.container_.enqueueDisposeCheck(dep);
}

void ElementBase::addListener(const std::shared_ptr<ListenerNode>& node, ElementBase* owner) {
    node->element = this;
    node->keep = node;
    listeners_.push_back(node.get());
    ++activeListeners_;
    if (owner) owner->extras().ownedSubscriptions.push_back(node);
    // A listened element that is out of date must be brought up to date soon.
    if (status_ != Status::clean && hasBuilt()) enqueueFlush();
}

void ElementBase::closeListener(ListenerNode& node) {
    ElementBase* e = node.element;
    if (!e) return;
    node.element = nullptr;
    --e->activeListeners_;
    if (e->holds_ > 0) {
        e->setFlag(kListenersNeedCompaction);
    } else {
        e->compactListeners();
    }
    if (e->autoDispose() && !e->isInUse()) e->container_.enqueueDisposeCheck(*e);
}

void ElementBase::compactListeners() {
    clearFlag(kListenersNeedCompaction);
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
    ++extras_->keepAliveCount;
    return link;
}

void ElementBase::closeKeepAlive(KeepAliveState& link) {
    if (link.closed) return;
    link.closed = true;
    ElementBase* e = link.ref ? link.ref->element : nullptr;
    if (!e || link.generation != e->extras().keepAliveGeneration) return;
    --e->extras_->keepAliveCount;
    if (e->autoDispose() && !e->isInUse()) e->container_.enqueueDisposeCheck(*e);
}

void ElementBase::afterBuild() {
    // Marked again while it built (a dependency it pulled changed meanwhile): soon again.
    if (status_ != Status::clean && activeListeners_ > 0) enqueueFlush();
    if (autoDispose_) maybeScheduleDispose();
}

void ElementBase::maybeScheduleDispose() {
    if (autoDispose() && !isInUse()) container_.enqueueDisposeCheck(*this);
}

bool ElementBase::notifyListeners(const void* prev, const void* next, const std::exception_ptr& error) {
    // The usual case on its own: one listener and a value.
    if (listeners_.size() == 1 && !error) {
        ListenerNode* node = listeners_[0];
        if (node->element != this || !node->onChange) return true;
        hold();
        try {
            node->onChange(*node, prev, next);
        } catch (...) {
            reportError(std::current_exception());
        }
        return endHold();
    }
    hold();
    // A listener may add listeners (the list may move) or close some: indexed, and only the
    // ones present when the change happened.
    const std::uint32_t count = listeners_.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        ListenerNode* node = listeners_[i];
        if (node->element != this) continue;
        try {
            if (!error) {
                if (node->onChange) node->onChange(*node, prev, next);
            } else if (node->onError) {
                node->onError(error);
            } else {
                reportError(error);
            }
        } catch (...) {
            reportError(std::current_exception());
        }
        if (disposed_) break;
    }
    return endHold();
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
    const std::uint32_t n = dependents_.size();
    const Dependent* ds = dependents_.data();
    for (std::uint32_t i = 0; i < n; ++i) {
        if (ds[i].mode() != channel) continue;
        ElementBase* e = ds[i].element();
        // Usually already marked as possibly stale by the same invalidation: only confirm it.
        if (e->status_ == Status::check) {
            e->status_ = Status::dirty;
            if (e->activeListeners_ > 0 && !e->queuedForFlush) e->enqueueFlush();
        } else if (e->status_ == Status::clean) {
            e->markDirtyFromDependency();
        }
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
    // Marks everything downstream as possibly stale, without recursion (graphs can be deep):
    // depth first, the dependants of each element from the last one (as a stack of them would
    // pop them), so that listened elements are queued (and later flushed) in that order.
    // The walk owns the container's frame stack: nothing it calls walks again.
    if (dependents_.empty()) return;
    ContainerImpl& container = container_;
    // The walk is bound by loads of elements spread over the heap: the dependants of an element
    // are loaded as the walk reaches it, and those of the sibling visited after it (reached
    // once this one's own dependants are done) start loading too.
    // (The mode in the low bits of a link leaves it in the element's first line.)
    // An element has a few dependants: up to four go without a loop.
    auto prefetchDependants = [](const Dependent* ds, std::uint32_t n) {
        auto load = [ds](std::uint32_t i) { prefetchLine(reinterpret_cast<const void*>(ds[i].bits)); };
        switch (n) {
            default:
                for (std::uint32_t i = 4; i < n; ++i) load(i);
                [[fallthrough]];
            case 4:
                load(3);
                [[fallthrough]];
            case 3:
                load(2);
                [[fallthrough]];
            case 2:
                load(1);
                [[fallthrough]];
            case 1:
                load(0);
                [[fallthrough]];
            case 0:
                break;
        }
    };
    auto walk = [&](auto queueing) {
        std::vector<ContainerImpl::WalkFrame>& frameStore = container.walkFrames();
        ContainerImpl::WalkFrame* frames = frameStore.data();
        ContainerImpl::WalkFrame* framesEnd = frames + frameStore.size();
        ContainerImpl::WalkFrame* top = frames;
        ElementQueue::Appender flushQueue = container.flushAppender();
        // The dependants of the current level still to visit: from `first` up to `next`.
        const Dependent* first = dependents_.data();
        const Dependent* next = first + dependents_.size();
        prefetchDependants(first, dependents_.size());
        const ElementBase* lookedAhead = nullptr;
        // Laid out for the usual visit: a clean element without dependants, listened to.
        for (;;) {
            if (next == first) [[unlikely]] {
                if (top == frames) break;
                --top;
                first = top->first;
                next = top->next;
                continue;
            }
            ElementBase* e = (--next)->element();
            if (e->status_ != Status::clean) [[unlikely]] continue;
            e->status_ = Status::check;
            if constexpr (decltype(queueing)::value) {
                if (e->activeListeners_ > 0 && !e->queuedForFlush) [[likely]] {
                    e->queuedForFlush = true;
                    flushQueue.push(e);
                }
            }
            const std::uint32_t n = e->dependents_.size();
            if (n == 0) [[likely]] continue;
            // Down to e's dependants. The rest of this level waits in a frame (none is needed
            // when e was the last one).
            if (next != first) {
                const ElementBase& sibling = *next[-1].element();
                prefetchDependants(sibling.dependents_.data(), sibling.dependents_.size());
                lookedAhead = &sibling;
                if (top == framesEnd) [[unlikely]] {
                    flushQueue.finish();  // the queue stays whole should this throw
                    const std::size_t depth = frameStore.size();
                    frameStore.resize(std::max<std::size_t>(16, 2 * depth));
                    frames = frameStore.data();
                    framesEnd = frames + frameStore.size();
                    top = frames + depth;
                }
                *top++ = {first, next};
            }
            first = e->dependents_.data();
            next = first + n;
            if (e != lookedAhead) prefetchDependants(first, n);
        }
        if (flushQueue.finish()) container.scheduleFlush();
    };
    if (container.isDisposed()) {
        walk(std::false_type{});
    } else {
        walk(std::true_type{});
    }
}

ElementBase* ElementBase::rewatchKnown(const ProviderCore& core, const FamilyArg* arg, DepMode mode) {
    // A rebuild mostly watches what the previous one did, in the same order: the dependency at
    // the cursor is the one expected, then the rest of the unconfirmed ones. A watch outside a
    // build (an async build after its first await) finds the cursor at the end.
    const std::uint32_t n = deps_.size();
    for (std::uint32_t i = depCursor_; i < n; ++i) {
        const Dep& d = deps_[i];
        if (d.mode() != mode || !d.element()->matches(core, arg)) continue;
        if (i != depCursor_) std::swap(deps_[i], deps_[depCursor_]);
        return &confirmDependency(depCursor_);
    }
    // Watched a second time in the same build.
    for (std::uint32_t i = 0; i < depCursor_ && i < n; ++i) {
        const Dep& d = deps_[i];
        if (d.mode() == mode && d.element()->matches(core, arg)) return &confirmDependency(i);
    }
    return nullptr;
}

ElementBase& ElementBase::confirmDependency(std::uint32_t index) {
    ElementBase* e = deps_[index].element();
    if (e->status_ != Status::clean || e->building_) e->bringUpToDate();
    // The dependency list is not touched by another element's build.
    Dep& d = deps_[index];
    d.seen = e->versionFor(d.mode());
    if (index == depCursor_) ++depCursor_;
    return *e;
}

ElementBase& ElementBase::watchByKey(std::uint32_t at, const ProviderBase& provider, DepMode mode) {
    Dep& d = deps_[at];
    ElementBase* e = d.element();
    if (!e->arg_->equals(*provider.familyArg())) return watchSlow(provider, mode);
    d.seen = e->versionFor(mode);
    depCursor_ = at + 1;
    return *e;
}

ElementBase& ElementBase::watchSlow(const ProviderBase& provider, DepMode mode) {
    if (ElementBase* known = rewatchKnown(*provider.corePtr(), provider.familyArg(), mode)) return *known;
    ElementBase& dep = container().obtain(provider);
    dep.bringUpToDate();
    addDependency(dep, mode);
    return dep;
}

}  // namespace tess::state_detail

/*
 * Keeps one element per provider identity for a container, creating it on first use, and decides
 * when elements rebuild and go. Lookups are keyed by the declaration's own core plus the family
 * key, and live_ tracks the elements still to be disposed. Stale listened elements and disposal
 * candidates wait in queues that a single microtask drains, rebuilds first. Disposal clears an
 * element's queue entries instead of removing them, so a running drain can keep walking its queue.
 * The free functions are the entry points that Ref and ProviderContainer use.
 */
#include <algorithm>
#include <cstring>

#include "container_impl.hpp"
#include "tess/state/provider_container.hpp"

namespace tess {
namespace state_detail {

void ElementQueue::grow(std::size_t least) {
    const std::size_t size = this->size();
    // At least doubles, so repeated pushes stay cheap: an empty queue gets 64 places, a full one
    // of 64 gets 128, and 100 items with least 500 get 500.
    const std::size_t capacity = std::max<std::size_t>({64, 2 * size, least});
    auto* items = new ElementBase*[capacity];
    if (size > 0) std::memcpy(static_cast<void*>(items), static_cast<const void*>(begin_), size * sizeof(ElementBase*));
    delete[] begin_;
    begin_ = items;
    end_ = items + size;
    capacityEnd_ = items + capacity;
}

ContainerImpl::ContainerImpl(std::vector<Override> overrides) {
    for (auto& o : overrides) {
        if (o.arg()) {
            memberOverrides_.push_back(o);
        } else {
            // Assignment lets the last of several overrides of one core win, while for a family
            // member overrideFor takes the first match.
            overrides_[o.target().get()] = o.replacement();
        }
    }
    // overrides_ is keyed by raw core pointers, so the targets are held here to keep those
    // addresses from being reused.
    keep_ = std::move(overrides);
}

ContainerImpl::~ContainerImpl() { disposeAll(); }

ElementBase* ContainerImpl::find(const ProviderCore& core, const FamilyArg* arg) const {
    if (!arg) {
        auto it = plain_.find(&core);
        return it == plain_.end() ? nullptr : it->second;
    }
    auto it = families_.find(&core);
    return it == families_.end() ? nullptr : it->second->find(*arg);
}

// An override of one member beats one of its whole family: with both given for key 7, key 7 gets
// its own replacement and key 8 the family's.
std::shared_ptr<const ProviderCore> ContainerImpl::overrideFor(const ProviderBase& provider) const {
    const ProviderCore* core = provider.corePtr();
    if (const FamilyArg* arg = provider.familyArg()) {
        for (const auto& o : memberOverrides_) {
            if (o.target().get() == core && o.arg()->equals(*arg)) return o.replacement();
        }
    }
    auto it = overrides_.find(core);
    return it == overrides_.end() ? provider.core() : it->second;
}

// Finds or creates the element but does not build it; callers follow with bringUpToDate.
ElementBase& ContainerImpl::obtain(const ProviderBase& provider) {
    if (disposed_) throw StateError("Cannot use a provider container after it was disposed");
    const ProviderCore* core = provider.corePtr();
    const FamilyArg* arg = provider.familyArg();
    FamilyTable* table = nullptr;
    if (!arg) {
        auto it = plain_.find(core);
        if (it != plain_.end()) return *it->second;
    } else {
        auto& slot = families_[core];
        if (!slot) slot = core->createFamilyTable();
        table = slot.get();
        if (ElementBase* e = table->find(*arg)) return *e;
    }

    std::shared_ptr<const ProviderCore> origin = provider.core();
    std::shared_ptr<const ProviderCore> effective =
        overrides_.empty() && memberOverrides_.empty() ? origin : overrideFor(provider);
    // The element builds with the effective core but records the original one as its origin. The
    // tables use the original as key, so forget can find an overridden element again.
    ElementBase* e = effective->createElement(*this, std::move(origin), provider.shareFamilyArg(), effective).release();
    if (table) {
        table->insert(*arg, e);
    } else {
        plain_.emplace(core, e);
    }
    live_.insert(e);
    return *e;
}

void ContainerImpl::collectFamily(const ProviderCore& core, std::vector<ElementBase*>& out) const {
    auto it = families_.find(&core);
    if (it != families_.end()) it->second->collect(out);
}

// Removes the element from the tables and queues; a later obtain of the same provider then creates
// a new one.
void ContainerImpl::forget(ElementBase& element) {
    live_.erase(&element);
    const ProviderCore* core = &element.origin();
    if (const FamilyArg* arg = element.arg()) {
        auto it = families_.find(core);
        if (it != families_.end()) {
            it->second->erase(*arg);
            if (it->second->empty()) families_.erase(it);
        }
    } else {
        plain_.erase(core);
    }
    if (element.queuedForFlush) {
        // The flag does not tell which of the two queues holds the element, so both are searched.
        std::replace(flushQueue_.begin(), flushQueue_.end(), &element, static_cast<ElementBase*>(nullptr));
        std::replace(flushing_.begin(), flushing_.end(), &element, static_cast<ElementBase*>(nullptr));
        element.queuedForFlush = false;
    }
    if (element.queuedForDisposeCheck) {
        std::replace(disposeQueue_.begin(), disposeQueue_.end(), &element, static_cast<ElementBase*>(nullptr));
        element.queuedForDisposeCheck = false;
    }
}

// The flag keeps an element from being queued twice. Disposal itself waits for drain, so the
// caller can go on using the element.
void ContainerImpl::enqueueDisposeCheck(ElementBase& element) {
    if (disposed_ || element.queuedForDisposeCheck) return;
    element.queuedForDisposeCheck = true;
    disposeQueue_.push_back(&element);
    schedule();
}

void ContainerImpl::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    // The weak pointer lets the container go before the microtask runs; once locked, it stays in
    // memory until drain returns, even if a callback drops its owner.
    scheduleMicrotask([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drain();
    });
}

namespace {
constexpr std::size_t kFlushLookahead = 16;
}  // namespace

// Flushes the elements of flushing_, in order. Answers false when the container was disposed
// meanwhile (the rest is dropped).
bool ContainerImpl::flushBatch() {
    // Nothing adds to flushing_ while it is flushed (forget only clears entries): its items stay
    // where they are, and so does its size.
    ElementBase* const* const queue = flushing_.begin();
    const std::size_t n = flushing_.size();
    auto flushOne = [this](ElementBase* e) __attribute__((always_inline)) {
        if (!e) return true;
        // Nobody is waiting for the value, so the element stays stale until something reads it.
        if (!e->hasListeners()) {
            e->queuedForFlush = false;
            return true;
        }
        // It stays marked as queued while it rebuilds: pulling its dependencies marks it
        // again (they changed), which needs no second visit.
        try {
            e->update();
        } catch (...) {
            reportError(std::current_exception());
        }
        // Checked before e is touched again, as the update may have run a callback that disposed
        // the container.
        if (disposed_) return false;
        e->queuedForFlush = false;
        // Stale again meanwhile (a listener changed something it watches): once more.
        if (e->status_ != ElementBase::Status::clean && e->hasListeners()) enqueueFlush(*e);
        return true;
    };
    ElementBase* const* p = queue;
    ElementBase* const* const end = queue + n;
    // What a rebuild reads is spread over the heap: start loading the elements a few places
    // ahead (the entries of disposed elements are cleared: these are alive).
    if (n > kFlushLookahead) {
        // Stopping 16 short of the end keeps the lookahead inside the queue: of 40 entries, 24 go
        // through this loop and the last 16 through the next.
        for (ElementBase* const* const last = end - kFlushLookahead; p != last; ++p) {
            if (ElementBase* ahead = p[kFlushLookahead]) ahead->prefetchForRebuild();
            if (ElementBase* ahead = p[kFlushLookahead / 2]) prefetchFirstListener(*ahead);
            if (!flushOne(*p)) return false;
        }
    }
    for (; p != end; ++p) {
        if (!flushOne(*p)) return false;
    }
    return true;
}

void ContainerImpl::drain() {
    while (!disposed_ && (!flushQueue_.empty() || !disposeQueue_.empty())) {
        // Listened providers whose dependencies changed rebuild now, pulling what they watch.
        // What is queued while they do follows in the next round, in the order queued.
        while (!flushQueue_.empty()) {
            // Swapping leaves flushQueue_ empty for whatever the batch enqueues, so the array
            // being walked never grows.
            flushing_.swap(flushQueue_);
            const bool done = flushBatch();
            flushing_.clear();
            if (!done) break;
        }
        // Auto-dispose providers that nothing uses any more go now.
        for (std::size_t i = 0; i < disposeQueue_.size() && !disposed_; ++i) {
            ElementBase* e = disposeQueue_[i];
            if (!e) continue;
            disposeQueue_[i] = nullptr;
            e->queuedForDisposeCheck = false;
            // Use is checked only now: an element that gained a listener since it was queued
            // stays.
            if (e->autoDispose() && !e->isInUse()) e->dispose();
        }
        disposeQueue_.clear();
    }
    // Left set during the whole drain, so work queued meanwhile is picked up by the loop and not
    // by a second microtask.
    scheduled_ = false;
}

void ContainerImpl::disposeAll() {
    if (disposed_) return;
    // Set before any callback can run: from here obtain throws, new disposal checks are ignored
    // and a nested call returns at once.
    disposed_ = true;
    flushQueue_.clear();
    disposeQueue_.clear();
    // A copy, since live_ shrinks as elements are disposed. flushing_ is not cleared above because
    // flushBatch may be walking it.
    std::vector<ElementBase*> all(live_.begin(), live_.end());
    std::sort(all.begin(), all.end(),
              [](const ElementBase* a, const ElementBase* b) { return a->sequence() > b->sequence(); });
    // Dependants go before what they depend on; otherwise newest first.
    auto disposeTree = [this](auto& self, ElementBase* e) -> void {
        // If A was created before B but watches it, B comes first in the sorted order, yet A is
        // disposed before it here.
        while (!e->dependents().empty()) {
            ElementBase* d = e->dependents().back().element();
            if (!live_.count(d)) break;
            self(self, d);
        }
        e->dispose();
    };
    for (ElementBase* e : all) {
        // An element may already have gone as a dependant of an earlier one; the lookup compares
        // the pointer without following it.
        if (live_.count(e)) disposeTree(disposeTree, e);
    }
}

ElementBase& readElement(ContainerImpl& container, const ProviderBase& provider) {
    ElementBase& e = container.obtain(provider);
    e.bringUpToDate();
    e.maybeScheduleDispose();
    return e;
}

void throwRefDisposed() { throw StateError("Cannot use a ref after its provider was disposed"); }

ElementBase& liveElement(const RefState& ref) {
    if (!ref.element) throwRefDisposed();
    return *ref.element;
}

void listenElement(ContainerImpl& container, const ProviderBase& provider, ElementBase* owner,
                   const std::shared_ptr<ListenerNode>& node, bool fireImmediately) {
    ElementBase& e = container.obtain(provider);
    // Built before the listener is added, so the first build does not reach it as a change.
    e.bringUpToDate();
    e.addListener(node, owner);
    if (fireImmediately) {
        try {
            if (auto err = e.error()) {
                if (node->onError) {
                    node->onError(err);
                } else {
                    reportError(err);
                }
            } else if (const void* v = e.valuePtr()) {
                // A null previous value marks the immediate call. With neither an error nor a
                // value yet, nothing is called.
                if (node->onChange) node->onChange(*node, nullptr, v);
            }
        } catch (...) {
            // A throwing callback is reported and not passed on, so the caller still gets its
            // subscription.
            reportError(std::current_exception());
        }
    }
}

void invalidateProvider(ContainerImpl& container, const ProviderBase& provider) {
    if (container.isDisposed()) return;
    // Uses find and not obtain: a provider without state has nothing to discard and is not created
    // for it.
    if (ElementBase* e = container.find(*provider.corePtr(), provider.familyArg())) e->invalidate();
}

void invalidateFamily(ContainerImpl& container, const ProviderCore& family) {
    if (container.isDisposed()) return;
    // Collected first, because callbacks run by invalidate may change the family's table.
    std::vector<ElementBase*> members;
    container.collectFamily(family, members);
    for (ElementBase* e : members) {
        // An onDispose callback of an earlier member may dispose the container (and the rest).
        if (container.isDisposed()) return;
        e->invalidate();
    }
}

bool providerExists(const ContainerImpl& container, const ProviderBase& provider) {
    return !container.isDisposed() && container.find(*provider.corePtr(), provider.familyArg()) != nullptr;
}

}  // namespace state_detail

ProviderContainer::ProviderContainer(std::vector<Override> overrides)
    : impl_(std::make_shared<state_detail::ContainerImpl>(std::move(overrides))) {}

// Disposes explicitly, since a running drain may still share impl_ and delay its destructor.
ProviderContainer::~ProviderContainer() { impl_->disposeAll(); }

bool ProviderContainer::exists(const ProviderBase& p) const { return state_detail::providerExists(*impl_, p); }

void ProviderContainer::dispose() { impl_->disposeAll(); }

bool ProviderContainer::isDisposed() const { return impl_->isDisposed(); }

state_detail::ContainerImpl& ProviderContainer::impl() { return *impl_; }

}  // namespace tess

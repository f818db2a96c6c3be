#pragma once
// The container's private side: where elements live, and the queues drained on a microtask.

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tess/state/detail/core.hpp"
#include "tess/state/provider_base.hpp"

namespace tess::state_detail {

class ContainerImpl : public std::enable_shared_from_this<ContainerImpl> {
public:
    explicit ContainerImpl(std::vector<Override> overrides);
    ~ContainerImpl();

    ElementBase* find(const ProviderCore& core, const FamilyArg* arg) const;
    ElementBase& obtain(const ProviderBase& provider);
    void collectFamily(const ProviderCore& core, std::vector<ElementBase*>& out) const;

    // Called by an element as it is disposed: forgets it everywhere (the element deletes itself).
    void forget(ElementBase& element);

    void enqueueFlush(ElementBase& element) {
        if (disposed_ || element.queuedForFlush) return;
        element.queuedForFlush = true;
        flushQueue_.push_back(&element);
        if (!scheduled_) schedule();
    }
    // The same for an element known not to be queued, in a container not disposed (a marking
    // walk checks as it goes); scheduleFlush follows once the walk is done.
    void enqueueFlushUnqueued(ElementBase& element) {
        element.queuedForFlush = true;
        flushQueue_.push_back(&element);
    }
    void scheduleFlush() {
        if (!scheduled_) schedule();
    }
    void enqueueDisposeCheck(ElementBase& element);

    void disposeAll();
    bool isDisposed() const { return disposed_; }
    std::uint64_t nextSequence() { return ++sequence_; }
    // Reusable work space for graph walks (no allocation per walk).
    std::vector<ElementBase*>& scratch() { return scratch_; }

private:
    void schedule();
    void drain();
    std::shared_ptr<const ProviderCore> overrideFor(const ProviderBase& provider) const;

    std::unordered_map<const ProviderCore*, ElementBase*> plain_;
    std::unordered_set<ElementBase*> live_;
    std::unordered_map<const ProviderCore*, std::unique_ptr<FamilyTable>> families_;
    std::unordered_map<const ProviderCore*, std::shared_ptr<const ProviderCore>> overrides_;
    std::vector<Override> memberOverrides_;
    std::vector<Override> keep_;  // keeps override targets alive for the pointer keys above

    std::vector<ElementBase*> flushQueue_;
    std::vector<ElementBase*> disposeQueue_;
    std::vector<ElementBase*> scratch_;
    bool scheduled_ = false;
    bool disposed_ = false;
    std::uint64_t sequence_ = 0;
};

// Runs `fn` on a later microtask of the current event loop.
void scheduleMicrotask(std::function<void()> fn);

}  // namespace tess::state_detail

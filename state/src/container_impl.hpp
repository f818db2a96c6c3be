#pragma once
// The container's private side: where elements live, and the queues drained on a microtask.

#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tess/state/detail/core.hpp"
#include "tess/state/provider_base.hpp"

namespace tess::state_detail {

// A growable array of elements (the flush queues). A marking walk appends to it through an
// Appender, which keeps the end in registers instead of reloading it after every store.
class ElementQueue {
public:
    ElementQueue() = default;
    ElementQueue(const ElementQueue&) = delete;
    ElementQueue& operator=(const ElementQueue&) = delete;
    ~ElementQueue() { delete[] begin_; }

    bool empty() const { return end_ == begin_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
    ElementBase** begin() { return begin_; }
    ElementBase** end() { return end_; }
    void clear() { end_ = begin_; }
    void push_back(ElementBase* e) {
        if (end_ == capacityEnd_) [[unlikely]] grow();
        *end_++ = e;
    }
    void swap(ElementQueue& other) noexcept {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(capacityEnd_, other.capacityEnd_);
    }

    // Appends up to `room` elements without a check each (room is made for them first).
    class Appender {
    public:
        Appender(ElementQueue& queue, std::size_t room) : queue_(queue), start_(queue.end_) {
            if (static_cast<std::size_t>(queue.capacityEnd_ - queue.end_) < room) [[unlikely]] {
                queue.grow(queue.size() + room);
                start_ = queue.end_;
            }
            end_ = start_;
        }
        void push(ElementBase* e) { *end_++ = e; }
        // Stores the end back; answers whether anything was appended.
        bool finish() {
            queue_.end_ = end_;
            return end_ != start_;
        }

    private:
        ElementQueue& queue_;
        ElementBase** start_;
        ElementBase** end_;
    };

private:
    // Makes room for at least `least` items, and twice as many as there are.
    [[gnu::noinline]] void grow(std::size_t least = 0);

    ElementBase** begin_ = nullptr;
    ElementBase** end_ = nullptr;
    ElementBase** capacityEnd_ = nullptr;
};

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
    // For a marking walk: appends elements known not to be queued, in a container not disposed
    // (the walk checks as it goes); scheduleFlush follows once the walk is done. A walk queues
    // live elements only, each at most once (it marks what it queues): there is room for all.
    ElementQueue::Appender flushAppender() { return ElementQueue::Appender(flushQueue_, live_.size()); }
    void scheduleFlush() {
        if (!scheduled_) schedule();
    }
    void enqueueDisposeCheck(ElementBase& element);

    void disposeAll();
    bool isDisposed() const { return disposed_; }
    std::uint64_t nextSequence() { return ++sequence_; }
    // One level of a marking walk: the dependants of one element still to visit (from `first`
    // up to `next`, visited from the last one).
    struct WalkFrame {
        const ElementBase::Dependent* first;
        const ElementBase::Dependent* next;
    };
    // Reusable work space for graph walks (no allocation per walk).
    std::vector<WalkFrame>& walkFrames() { return walkFrames_; }

private:
    void schedule();
    // Kept out of line: the microtask that calls it stays small.
    [[gnu::noinline]] void drain();
    bool flushBatch();
    // Starts loading the first listener of a queued element: the line that a call reads
    // (see ListenerNode). The list's first eight bytes are read as they are (a SmallVec
    // starts with its inline items, or the pointer to them once on the heap): its only node
    // when it holds one (the usual case), else where its items are (a line loaded for
    // nothing). Only an element with a listener is queued, so they were written; should the
    // list be empty by now, they keep the last node it held. Either way only a hint.
    [[gnu::always_inline]] static void prefetchFirstListener(const ElementBase& e) {
        const ListenerNode* node;
        std::memcpy(&node, &e.listeners_, sizeof node);
        prefetchLine(&node->element);
    }
    std::shared_ptr<const ProviderCore> overrideFor(const ProviderBase& provider) const;

    std::unordered_map<const ProviderCore*, ElementBase*> plain_;
    std::unordered_set<ElementBase*> live_;
    std::unordered_map<const ProviderCore*, std::unique_ptr<FamilyTable>> families_;
    std::unordered_map<const ProviderCore*, std::shared_ptr<const ProviderCore>> overrides_;
    std::vector<Override> memberOverrides_;
    std::vector<Override> keep_;  // keeps override targets alive for the pointer keys above

    ElementQueue flushQueue_;
    // The part of the flush queue being flushed (what is queued meanwhile goes to flushQueue_).
    ElementQueue flushing_;
    std::vector<ElementBase*> disposeQueue_;
    std::vector<WalkFrame> walkFrames_;
    bool scheduled_ = false;
    bool disposed_ = false;
    std::uint64_t sequence_ = 0;
};

// Runs `fn` on a later microtask of the current event loop.
void scheduleMicrotask(std::function<void()> fn);

}  // namespace tess::state_detail

#pragma once
// The type-erased core of the provider container. Templates in the public headers only
// cast values in and out; the graph bookkeeping lives in element.cpp and container.cpp.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tess/runtime/errors.hpp"  // StateError: a provider used where its lifecycle does not allow

namespace tess {

class ProviderContainer;
class Ref;

// Thrown (and held as the provider's error) when a provider depends on itself.
class CircularDependencyError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

struct ProviderOptions {
    std::string name;          // shown in diagnostics
    bool autoDispose = false;  // dispose once nothing listens any more
};

namespace state_detail {

class ElementBase;
class ContainerImpl;

// How a dependant watches an element: its value, only its notifier object (rebuilds never),
// or the future of its current load.
enum class DepMode : std::uint8_t { value, notifier, future };

// The key of one member of a family, type-erased.
class FamilyArg {
public:
    virtual ~FamilyArg() = default;
    virtual bool equals(const FamilyArg& other) const = 0;
};

// The live elements of one family in one container, keyed by argument.
class FamilyTable {
public:
    virtual ~FamilyTable() = default;
    virtual ElementBase* find(const FamilyArg& arg) const = 0;
    virtual void insert(const FamilyArg& arg, ElementBase* element) = 0;
    virtual void erase(const FamilyArg& arg) = 0;
    virtual bool empty() const = 0;
    virtual void collect(std::vector<ElementBase*>& out) const = 0;
};

template <class A>
concept HashableKey = requires(const A& a) {
    { std::hash<A>{}(a) } -> std::convertible_to<std::size_t>;
} && std::equality_comparable<A>;

template <class A>
concept OrderedKey = requires(const A& a, const A& b) {
    { a < b } -> std::convertible_to<bool>;
};

template <class Arg>
class FamilyArgOf final : public FamilyArg {
public:
    explicit FamilyArgOf(Arg v) : value(std::move(v)) {}
    bool equals(const FamilyArg& other) const override {
        const Arg& o = static_cast<const FamilyArgOf&>(other).value;
        if constexpr (std::equality_comparable<Arg>) {
            return value == o;
        } else {
            return !(value < o) && !(o < value);
        }
    }
    Arg value;
};

template <class Arg>
class FamilyTableOf final : public FamilyTable {
    static_assert(HashableKey<Arg> || OrderedKey<Arg>,
                  "a family key needs == with std::hash, or operator<");
    using Map = std::conditional_t<HashableKey<Arg>, std::unordered_map<Arg, ElementBase*>,
                                   std::map<Arg, ElementBase*>>;

public:
    ElementBase* find(const FamilyArg& arg) const override {
        auto it = map_.find(key(arg));
        return it == map_.end() ? nullptr : it->second;
    }
    void insert(const FamilyArg& arg, ElementBase* element) override { map_.emplace(key(arg), element); }
    void erase(const FamilyArg& arg) override { map_.erase(key(arg)); }
    bool empty() const override { return map_.empty(); }
    void collect(std::vector<ElementBase*>& out) const override {
        for (const auto& [k, e] : map_) out.push_back(e);
    }

private:
    static const Arg& key(const FamilyArg& arg) { return static_cast<const FamilyArgOf<Arg>&>(arg).value; }
    Map map_;
};

// What all copies of one provider declaration share: its identity, its options and how to
// make its element. A family shares one core between all its members.
class ProviderCore {
public:
    explicit ProviderCore(ProviderOptions options) : options_(std::move(options)) {}
    virtual ~ProviderCore() = default;
    ProviderCore(const ProviderCore&) = delete;
    ProviderCore& operator=(const ProviderCore&) = delete;

    const ProviderOptions& options() const { return options_; }
    // Makes the element of this provider kind. `self` is this core, as used for building
    // (an override's core when overridden); `origin` is the identity the element is stored under.
    virtual std::unique_ptr<ElementBase> createElement(
        ContainerImpl& container, std::shared_ptr<const ProviderCore> origin,
        std::shared_ptr<const FamilyArg> arg, std::shared_ptr<const ProviderCore> self) const = 0;
    // Families answer a table for their members; plain providers answer null.
    virtual std::unique_ptr<FamilyTable> createFamilyTable() const { return nullptr; }

private:
    ProviderOptions options_;
};

// A core whose element builds from `create(ref, arg)`.
template <class R>
class CreateCore : public ProviderCore {
public:
    using ProviderCore::ProviderCore;
    virtual R create(Ref& ref, const FamilyArg* arg) const = 0;
};

template <class R, class Element>
class PlainCore final : public CreateCore<R> {
public:
    PlainCore(ProviderOptions options, std::function<R(Ref&)> fn)
        : CreateCore<R>(std::move(options)), fn_(std::move(fn)) {}
    R create(Ref& ref, const FamilyArg*) const override { return fn_(ref); }
    std::unique_ptr<ElementBase> createElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin,
                                               std::shared_ptr<const FamilyArg> arg,
                                               std::shared_ptr<const ProviderCore> self) const override {
        return std::make_unique<Element>(c, std::move(origin), std::move(arg),
                                         std::static_pointer_cast<const CreateCore<R>>(std::move(self)));
    }

private:
    std::function<R(Ref&)> fn_;
};

template <class R, class Element, class Arg>
class FamilyCore final : public CreateCore<R> {
public:
    FamilyCore(ProviderOptions options, std::function<R(Ref&, const Arg&)> fn)
        : CreateCore<R>(std::move(options)), fn_(std::move(fn)) {}
    R create(Ref& ref, const FamilyArg* arg) const override {
        return fn_(ref, static_cast<const FamilyArgOf<Arg>&>(*arg).value);
    }
    std::unique_ptr<ElementBase> createElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin,
                                               std::shared_ptr<const FamilyArg> arg,
                                               std::shared_ptr<const ProviderCore> self) const override {
        return std::make_unique<Element>(c, std::move(origin), std::move(arg),
                                         std::static_pointer_cast<const CreateCore<R>>(std::move(self)));
    }
    std::unique_ptr<FamilyTable> createFamilyTable() const override {
        return std::make_unique<FamilyTableOf<Arg>>();
    }

private:
    std::function<R(Ref&, const Arg&)> fn_;
};

// One listener of an element: an outside subscription or a `ref.listen` of another provider.
struct ListenerNode {
    virtual ~ListenerNode() = default;
    ElementBase* element = nullptr;  // null once closed
    ElementBase* owner = nullptr;    // the provider whose ref made it, if any
    // Called with the previous value (null when there was none) and the new one.
    void (*onChange)(ListenerNode& self, const void* prev, const void* next) = nullptr;
    std::function<void(std::exception_ptr)> onError;
};

// A listener of values of type V (no extra indirection on each call).
template <class V>
struct TypedListenerNode final : ListenerNode {
    explicit TypedListenerNode(std::function<void(const V*, const V&)> fn) : cb(std::move(fn)) {
        onChange = [](ListenerNode& self, const void* prev, const void* next) {
            static_cast<TypedListenerNode&>(self).cb(static_cast<const V*>(prev), *static_cast<const V*>(next));
        };
    }
    std::function<void(const V*, const V&)> cb;
};

// A listener with its own type-erased handler (selections).
struct FunctionListenerNode final : ListenerNode {
    explicit FunctionListenerNode(std::function<void(const void*, const void*)> fn) : cb(std::move(fn)) {
        onChange = [](ListenerNode& self, const void* prev, const void* next) {
            static_cast<FunctionListenerNode&>(self).cb(prev, next);
        };
    }
    std::function<void(const void*, const void*)> cb;
};

// Shared by every copy of a Ref; `element` goes null when the provider is disposed.
struct RefState : std::enable_shared_from_this<RefState> {
    ElementBase* element = nullptr;
};

struct KeepAliveState {
    std::shared_ptr<RefState> ref;  // says whether the element still exists
    std::uint64_t generation = 0;
    bool closed = false;
};

// The state of one provider in one container. Subclasses (one per provider kind) hold the
// value; this class holds the graph: dependencies, dependants, listeners and lifecycle.
class ElementBase {
public:
    ElementBase(ContainerImpl& container, std::shared_ptr<const ProviderCore> origin,
                std::shared_ptr<const FamilyArg> arg);
    virtual ~ElementBase();
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    ContainerImpl& container() const { return container_; }
    const ProviderCore& origin() const { return *origin_; }
    const FamilyArg* arg() const { return arg_.get(); }
    const std::string& name() const { return origin_->options().name; }
    bool autoDispose() const { return autoDispose_; }
    bool disposed() const { return disposed_; }
    bool building() const { return building_; }

    // Brings the value up to date: builds on first use, rebuilds when invalidated or when a
    // watched dependency changed.
    void ensureUpToDate();
    // Drops the current state; it is rebuilt on the next read, or soon when listened to.
    void invalidate();
    void dispose();
    // Something this element depends on outside the watch graph (a selection) changed.
    void dependencyChanged() { markDirtyFromDependency(); }

    void addDependency(ElementBase& dep, DepMode mode);
    // Watches a provider this element already depends on (no container lookup): brings it up
    // to date and keeps the dependency. Null when it is not among the dependencies.
    ElementBase* rewatchKnown(const ProviderCore& core, const FamilyArg* arg, DepMode mode);
    void addListener(const std::shared_ptr<ListenerNode>& node, ElementBase* owner);
    static void closeListener(ListenerNode& node);
    void addOnDispose(std::function<void()> fn);
    std::shared_ptr<KeepAliveState> keepAlive();
    static void closeKeepAlive(KeepAliveState& link);

    bool hasListeners() const { return activeListeners_ > 0; }
    bool isInUse() const { return activeListeners_ > 0 || !dependents_.empty() || keepAliveCount_ > 0; }
    void maybeScheduleDispose();

    // The value as an opaque pointer (null when the state is an error or not built yet).
    virtual const void* valuePtr() const = 0;
    virtual const std::exception_ptr& error() const = 0;

    std::uint64_t sequence() const { return sequence_; }
    struct Dependent {
        ElementBase* element;
        DepMode mode;
    };
    const std::vector<Dependent>& dependents() const { return dependents_; }
    const std::shared_ptr<RefState>& refState() const { return refState_; }

    // Container bookkeeping.
    bool queuedForFlush = false;
    bool queuedForDisposeCheck = false;

protected:
    // Runs the provider's own build. Implementations catch what the user code throws and
    // keep it as the state; they answer whether listeners and dependants must hear of it.
    virtual bool performBuild(Ref& ref, bool firstBuild) = 0;
    // The previous value kept by performBuild for the listeners; released after notifying.
    virtual const void* previousValuePtr() const { return nullptr; }
    virtual void releasePrevious() {}
    // Releases what the kind owns (the notifier) once the element is disposed.
    virtual void disposeKind() {}

    // Tells listeners and dependants that the value changed outside a build (setState).
    // The element may be gone when this returns if a listener disposed the container.
    void publishChange(const void* prev, const void* next, const std::exception_ptr& error);
    // Tells dependants watching the future that a new load began.
    void publishNewFuture();
    // Whether a state change made now would be a build's own result (no notification).
    bool insideBuild() const { return building_; }
    bool hasBuilt() const { return built_; }
    // Was this rebuild asked for directly (invalidate/refresh) rather than by a dependency?
    bool rebuildIsRefresh() const { return refreshRequested_; }

private:
    enum class Status : std::uint8_t { clean, check, dirty };
    struct Dep {
        ElementBase* element;
        std::uint64_t seen;
        DepMode mode;
        bool used;
    };

    std::uint64_t versionFor(DepMode mode) const;
    void rebuild();
    void runOnDispose();
    void closeOwnedSubscriptions();
    void resetKeepAlive();
    // Answers false when the element was disposed meanwhile (and must not be touched).
    bool notifyListeners(const void* prev, const void* next, const std::exception_ptr& error);
    void markDependantsChanged(DepMode channel);
    void markDirtyFromDependency();
    void propagateCheck();
    void unlinkDependency(ElementBase& dep, DepMode mode);
    void compactListeners();

    // What few elements have: kept out of line so the element stays small.
    struct Extras {
        std::vector<std::shared_ptr<ListenerNode>> ownedSubscriptions;
        std::vector<std::function<void()>> onDispose;
    };
    Extras& extras();

    // Fields touched on every graph walk and rebuild come first (the first cache lines).
    Status status_ = Status::dirty;
    bool built_ = false;
    bool building_ = false;
    bool disposed_ = false;
    bool refreshRequested_ = false;
    bool listenersNeedCompaction_ = false;
    bool deleteAfterNotify_ = false;
    bool autoDispose_ = false;  // copied from the options: read on every rebuild
    int notifying_ = 0;
    std::size_t activeListeners_ = 0;
    std::vector<Dependent> dependents_;
    std::vector<Dep> deps_;
    std::uint64_t version_ = 0;
    std::size_t keepAliveCount_ = 0;
    std::uint64_t keepAliveGeneration_ = 0;
    std::unique_ptr<Extras> extras_;
    std::vector<std::shared_ptr<ListenerNode>> listeners_;
    std::shared_ptr<RefState> refState_;
    std::shared_ptr<const ProviderCore> origin_;
    std::shared_ptr<const FamilyArg> arg_;

    std::uint64_t futureVersion_ = 0;
    ContainerImpl& container_;
    std::uint64_t sequence_;

    friend class ContainerImpl;
};

// Reports an error that escaped a listener or a background build to the current zone.
void reportError(std::exception_ptr error);

}  // namespace state_detail
}  // namespace tess

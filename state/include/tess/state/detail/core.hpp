#pragma once
// The type-erased core of the provider container. Templates in the public headers only
// cast values in and out; the graph bookkeeping lives in element.cpp and container.cpp.

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tess/runtime/errors.hpp"  // StateError: a provider used where its lifecycle does not allow

namespace tess {

class ProviderBase;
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

    // A key of a scalar type whose bits tell it apart (an integer, an enum, a pointer) also
    // carries those bits: two keys of one family then compare without a call, and without
    // reading the other key (an element keeps its key's bits beside its identity).
    std::uint64_t bits = 0;
    bool bitwise = false;

protected:
    FamilyArg() = default;
    FamilyArg(std::uint64_t keyBits, bool hasBits) : bits(keyBits), bitwise(hasBits) {}
};

template <class Arg>
inline constexpr bool kBitwiseKey =
    std::is_scalar_v<Arg> && std::has_unique_object_representations_v<Arg> && sizeof(Arg) <= sizeof(std::uint64_t);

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
    explicit FamilyArgOf(Arg v) : FamilyArg(bitsOf(v), kBitwiseKey<Arg>), value(std::move(v)) {}
    bool equals(const FamilyArg& other) const override {
        const Arg& o = static_cast<const FamilyArgOf&>(other).value;
        if constexpr (std::equality_comparable<Arg>) {
            return value == o;
        } else {
            return !(value < o) && !(o < value);
        }
    }
    Arg value;

private:
    // Made whole in a register and stored once: a later read of all eight bytes then takes
    // them straight from that store.
    static std::uint64_t bitsOf(const Arg& v) {
        std::uint64_t b = 0;
        if constexpr (kBitwiseKey<Arg>) std::memcpy(&b, &v, sizeof(Arg));
        return b;
    }
};

// Spare blocks of one size, kept per thread. A family key is made and dropped each time a
// member is named (`family(arg)` in every rebuild that watches it); taking a block back from
// this list is quicker than a trip through the heap.
template <std::size_t Size>
class KeyBlockPool {
public:
    static void* take() {
        List& l = list_;
        if (!l.head) return ::operator new(Size);
        Block* b = l.head;
        l.head = b->next;
        --l.count;
        return b;
    }
    static void give(void* p) {
        List& l = list_;
        if (l.closed || l.count >= kMaxSpare) {
            ::operator delete(p);
            return;
        }
        if (!l.reaperArmed) [[unlikely]] {
            l.reaperArmed = true;
            reaper_.armed = true;  // frees the list when the thread ends
        }
        l.head = ::new (p) Block{l.head};
        ++l.count;
    }

private:
    static_assert(Size >= sizeof(void*));
    static constexpr std::uint32_t kMaxSpare = 256;
    struct Block {
        Block* next;
    };
    // Trivially destructible, so keys dropped late in the thread's end (by other thread-local
    // or static destructors) still find it; once closed they go straight back to the heap.
    struct List {
        Block* head = nullptr;
        std::uint32_t count = 0;
        bool closed = false;
        bool reaperArmed = false;
    };
    struct Reaper {
        bool armed = false;
        ~Reaper() {
            List& l = list_;
            l.closed = true;
            while (l.head) {
                Block* b = l.head;
                l.head = b->next;
                ::operator delete(b);
            }
            l.count = 0;
        }
    };
    static inline thread_local constinit List list_{};
    static inline thread_local Reaper reaper_{};
};

// Allocates family keys (with their shared count) from KeyBlockPool.
template <class T>
struct KeyAllocator {
    using value_type = T;
    KeyAllocator() = default;
    template <class U>
    KeyAllocator(const KeyAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(KeyBlockPool<sizeof(T)>::take());
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        KeyBlockPool<sizeof(T)>::give(p);
    }
    template <class U>
    bool operator==(const KeyAllocator<U>&) const noexcept {
        return true;
    }
};

// The shared key of one family member.
template <class Arg>
std::shared_ptr<const FamilyArg> makeFamilyArg(Arg arg) {
    if constexpr (std::is_trivially_copyable_v<Arg> && sizeof(Arg) <= 16 && alignof(Arg) <= 16) {
        return std::allocate_shared<FamilyArgOf<Arg>>(KeyAllocator<FamilyArgOf<Arg>>{}, std::move(arg));
    } else {
        return std::make_shared<const FamilyArgOf<Arg>>(std::move(arg));
    }
}

// A family key given to a provider to make where it keeps it.
template <class Arg>
struct KeyInPlace {
    Arg& arg;
};

// A family member's key as a provider carries it. A key of a bitwise kind (kBitwiseKey: an
// integer, an enum, a pointer) sits inside it, so naming a member (`family(arg)`, in every build
// that watches one) allocates nothing and shares no count; any other is shared. What outlives
// the provider (an element, a consumer's record, an override) takes its own with share().
class FamilyKey {
public:
    FamilyKey() noexcept = default;
    FamilyKey(std::nullptr_t) noexcept {}  // NOLINT: implicit, as for a pointer
    FamilyKey(std::shared_ptr<const FamilyArg> shared) noexcept : shared_(std::move(shared)) {}  // NOLINT: implicit
    // The key made where it is kept (naming a member: no copy of it afterwards).
    template <class Arg>
    explicit FamilyKey(KeyInPlace<Arg> key) {
        if constexpr (kBitwiseKey<Arg>) {
            ::new (static_cast<void*>(box_)) FamilyArgOf<Arg>(key.arg);
            inline_ = &InlineOps::template of<Arg>;
        } else {
            shared_ = makeFamilyArg<Arg>(std::move(key.arg));
        }
    }

    FamilyKey(const FamilyKey& other) : shared_(other.shared_), inline_(other.inline_) {
        if (inline_) inline_->copy(box_, other.box_);
    }
    FamilyKey(FamilyKey&& other) noexcept : shared_(std::move(other.shared_)), inline_(other.inline_) {
        if (inline_) inline_->copy(box_, other.box_);
    }
    FamilyKey& operator=(const FamilyKey& other) {
        if (this != &other) {
            shared_ = other.shared_;
            inline_ = other.inline_;
            if (inline_) inline_->copy(box_, other.box_);
        }
        return *this;
    }
    FamilyKey& operator=(FamilyKey&& other) noexcept {
        if (this != &other) {
            shared_ = std::move(other.shared_);
            inline_ = other.inline_;
            if (inline_) inline_->copy(box_, other.box_);
        }
        return *this;
    }
    // A key in the box holds nothing to release (its kinds are trivially copyable).
    ~FamilyKey() = default;

    // The key (null for a provider that is no family member); valid as long as this object.
    const FamilyArg* get() const noexcept {
        return inline_ ? std::launder(reinterpret_cast<const FamilyArg*>(box_)) : shared_.get();
    }
    // The key as a shared object, for what keeps it beyond this object.
    std::shared_ptr<const FamilyArg> share() const { return inline_ ? inline_->share(box_) : shared_; }

private:
    struct InlineOps {
        void (*copy)(unsigned char* to, const unsigned char* from);
        std::shared_ptr<const FamilyArg> (*share)(const unsigned char* box);
        template <class Arg>
        static constexpr InlineOps of{
            [](unsigned char* to, const unsigned char* from) {
                ::new (static_cast<void*>(to)) FamilyArgOf<Arg>(*std::launder(reinterpret_cast<const FamilyArgOf<Arg>*>(from)));
            },
            [](const unsigned char* box) {
                return makeFamilyArg<Arg>(std::launder(reinterpret_cast<const FamilyArgOf<Arg>*>(box))->value);
            }};
    };
    static constexpr std::size_t kBox = 32;

    std::shared_ptr<const FamilyArg> shared_;
    const InlineOps* inline_ = nullptr;  // set when the key is in the box
    alignas(8) unsigned char box_[kBox];
    template <class Arg>
    static constexpr bool fits = sizeof(FamilyArgOf<Arg>) <= kBox && alignof(FamilyArgOf<Arg>) <= 8;
    static_assert(fits<std::uint64_t> && fits<void*>);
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
class ProviderCore : public std::enable_shared_from_this<ProviderCore> {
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

// How the other kinds (futures, streams, notifiers) call their provider's function: one plain
// function pointer. A small closure that copies bitwise and is called as const (the usual
// `[captures](Ref& ref) {...}`) travels inside the call itself (no second pointer to follow); any
// other is called where the declaration keeps it. So is any closure that may be a coroutine (its
// result has a promise type): a suspended coroutine reads its captures from the closure, which
// must outlive the element.
template <class R>
struct BuildCall {
    static constexpr std::size_t kLocalSize = 16;
    R operator()(Ref& ref, const FamilyArg* arg) const { return invoke(*this, ref, arg); }

    R (*invoke)(const BuildCall& self, Ref& ref, const FamilyArg* arg) = nullptr;
    union {
        void* target;
        alignas(8) unsigned char local[kLocalSize];
    };
};

// A core whose element builds from `create(ref, arg)`.
template <class R>
class CreateCore : public ProviderCore {
public:
    R create(Ref& ref, const FamilyArg* arg) const { return call_(ref, arg); }
    const BuildCall<R>& call() const { return call_; }

protected:
    using ProviderCore::ProviderCore;
    // `fn` stays where it is (the subclass holds it) unless it can travel in the call.
    template <class F, class Invoker>
    void setCall(F& fn) {
        if constexpr (std::is_trivially_copyable_v<F> && sizeof(F) <= BuildCall<R>::kLocalSize &&
                      alignof(F) <= 8 && Invoker::template constCallable<F> &&
                      !requires { typename R::promise_type; }) {
            std::memcpy(call_.local, static_cast<const void*>(&fn), sizeof(F));
            call_.invoke = [](const BuildCall<R>& self, Ref& ref, const FamilyArg* arg) -> R {
                return Invoker::call(*std::launder(reinterpret_cast<const F*>(self.local)), ref, arg);
            };
        } else {
            call_.target = &fn;
            call_.invoke = [](const BuildCall<R>& self, Ref& ref, const FamilyArg* arg) -> R {
                return Invoker::call(*static_cast<F*>(self.target), ref, arg);
            };
        }
    }

protected:
    // An element of kind `Element`: the kind's own type bound to `Invoker`'s function when it
    // offers one (a rebuild is then one call; `self` is the invoker's core), else the kind itself.
    template <class Element, class Invoker, class F>
    std::unique_ptr<ElementBase> makeElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin,
                                             std::shared_ptr<const FamilyArg> arg,
                                             std::shared_ptr<const ProviderCore> self, const F& fn) const {
        if constexpr (requires { typename Element::template Bound<Invoker, F>; }) {
            static_cast<void>(self);
            using Bound = typename Element::template Bound<Invoker, F>;
            return std::make_unique<Bound>(c, std::move(origin), std::move(arg), fn);
        } else {
            return std::make_unique<Element>(c, std::move(origin), std::move(arg),
                                             std::static_pointer_cast<const CreateCore<R>>(std::move(self)));
        }
    }

private:
    BuildCall<R> call_;
};

// Built by `fn(ref)`.
template <class R, class Element, class F>
class PlainCore final : public CreateCore<R> {
public:
    PlainCore(ProviderOptions options, F fn) : CreateCore<R>(std::move(options)), fn_(std::move(fn)) {
        this->template setCall<F, PlainCore>(fn_);
    }
    std::unique_ptr<ElementBase> createElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin,
                                               std::shared_ptr<const FamilyArg> arg,
                                               std::shared_ptr<const ProviderCore> self) const override {
        return this->template makeElement<Element, PlainCore>(c, std::move(origin), std::move(arg), std::move(self), fn_);
    }

    template <class G>
    static constexpr bool constCallable = std::is_invocable_v<const G&, Ref&>;
    template <class G>
    static R call(G& fn, Ref& ref, const FamilyArg*) {
        return fn(ref);
    }
    // What an element keeps of its key to call the function: nothing.
    struct Key {
        explicit Key(const FamilyArg*) {}
    };
    template <class G>
    static R call(G& fn, Ref& ref, const Key&) {
        return fn(ref);
    }

private:
    F fn_;
};

// Built by `fn(ref, key)` for each key.
template <class R, class Element, class Arg, class F>
class FamilyCore final : public CreateCore<R> {
public:
    FamilyCore(ProviderOptions options, F fn) : CreateCore<R>(std::move(options)), fn_(std::move(fn)) {
        this->template setCall<F, FamilyCore>(fn_);
    }
    std::unique_ptr<ElementBase> createElement(ContainerImpl& c, std::shared_ptr<const ProviderCore> origin,
                                               std::shared_ptr<const FamilyArg> arg,
                                               std::shared_ptr<const ProviderCore> self) const override {
        return this->template makeElement<Element, FamilyCore>(c, std::move(origin), std::move(arg), std::move(self), fn_);
    }
    std::unique_ptr<FamilyTable> createFamilyTable() const override {
        return std::make_unique<FamilyTableOf<Arg>>();
    }

    template <class G>
    static constexpr bool constCallable = std::is_invocable_v<const G&, Ref&, const Arg&>;
    template <class G>
    static R call(G& fn, Ref& ref, const FamilyArg* arg) {
        return fn(ref, static_cast<const FamilyArgOf<Arg>&>(*arg).value);
    }
    // What an element keeps of its key to call the function: a copy of a small plain key, in
    // the element itself (a rebuild then reads no line of the shared key), else the shared key.
    static constexpr bool kKeyInline = std::is_trivially_copyable_v<Arg> && sizeof(Arg) <= 16;
    struct Key {
        explicit Key(const FamilyArg* arg) : held(hold(arg)) {}
        const Arg& value() const {
            if constexpr (kKeyInline) {
                return held;
            } else {
                return static_cast<const FamilyArgOf<Arg>&>(*held).value;
            }
        }

    private:
        using Held = std::conditional_t<kKeyInline, Arg, const FamilyArg*>;
        static Held hold(const FamilyArg* arg) {
            if constexpr (kKeyInline) {
                return static_cast<const FamilyArgOf<Arg>&>(*arg).value;
            } else {
                return arg;
            }
        }
        Held held;
    };
    template <class G>
    static R call(G& fn, Ref& ref, const Key& key) {
        return fn(ref, key.value());
    }

private:
    F fn_;
};

template <class R, class Element, class F>
std::shared_ptr<const ProviderCore> makePlainCore(ProviderOptions options, F fn) {
    return std::make_shared<PlainCore<R, Element, F>>(std::move(options), std::move(fn));
}

template <class R, class Element, class Arg, class F>
std::shared_ptr<const ProviderCore> makeFamilyCore(ProviderOptions options, F fn) {
    return std::make_shared<FamilyCore<R, Element, Arg, F>>(std::move(options), std::move(fn));
}

// A short list kept inline up to N items (no allocation for the usual few), on the heap
// beyond. For plain items (pointers, small records) only.
template <class T, std::uint32_t N>
class SmallVec {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    SmallVec() noexcept {}
    SmallVec(const SmallVec&) = delete;
    SmallVec& operator=(const SmallVec&) = delete;
    ~SmallVec() {
        if (cap_ > N) ::operator delete(heap_);
    }

    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return cap_ > N ? heap_ : inline_; }
    const T* data() const { return cap_ > N ? heap_ : inline_; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    // The item when the list holds exactly one, kept inline; null otherwise. One compare of
    // the size and the capacity together, and no choice of storage.
    const T* single() const {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t sizeAndCap;
            std::memcpy(&sizeAndCap, &size_, sizeof sizeAndCap);
            return sizeAndCap == (std::uint64_t{N} << 32 | 1) ? inline_ : nullptr;
        } else {
            return size_ == 1 && cap_ == N ? inline_ : nullptr;
        }
    }
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }
    void push_back(const T& v) {
        if (size_ == cap_) grow();
        data()[size_++] = v;
    }
    // Keeps the first n items.
    void truncate(std::uint32_t n) { size_ = n; }
    void clear() { size_ = 0; }
    // Removes one item, keeping the order of the others.
    void erase(T* it) {
        T* last = end();
        std::memmove(static_cast<void*>(it), static_cast<const void*>(it + 1),
                     static_cast<std::size_t>(last - it - 1) * sizeof(T));
        --size_;
    }

private:
    void grow() {
        const std::uint32_t cap = cap_ * 2;
        T* p = static_cast<T*>(::operator new(sizeof(T) * cap));
        std::memcpy(static_cast<void*>(p), static_cast<const void*>(data()), sizeof(T) * size_);
        if (cap_ > N) ::operator delete(heap_);
        heap_ = p;
        cap_ = cap;
    }

    union {
        T inline_[N];
        T* heap_;
    };
    std::uint32_t size_ = 0;  // then cap_, read together by single()
    std::uint32_t cap_ = N;
};

// The same with a pointer to where the items are: 8 bytes more, and no choice between the
// inline items and the heap on each access (for a list read on every rebuild).
template <class T, std::uint32_t N>
class DirectVec {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    DirectVec() noexcept {}
    DirectVec(const DirectVec&) = delete;  // data_ may point into the object itself
    DirectVec& operator=(const DirectVec&) = delete;
    ~DirectVec() {
        if (data_ != inline_) ::operator delete(data_);
    }

    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    void push_back(const T& v) {
        if (size_ == cap_) grow();
        data_[size_++] = v;
    }
    // Keeps the first n items.
    void truncate(std::uint32_t n) { size_ = n; }
    void clear() { size_ = 0; }

private:
    void grow() {
        const std::uint32_t cap = cap_ * 2;
        T* p = static_cast<T*>(::operator new(sizeof(T) * cap));
        std::memcpy(static_cast<void*>(p), static_cast<const void*>(data_), sizeof(T) * size_);
        if (data_ != inline_) ::operator delete(data_);
        data_ = p;
        cap_ = cap;
    }

    T* data_ = inline_;
    std::uint32_t size_ = 0;
    std::uint32_t cap_ = N;
    T inline_[N];
};

// One listener of an element: an outside subscription or a `ref.listen` of another provider.
// Nodes are made by make_shared of their final type (no virtual destructor needed). What a
// notification reads, `element`, `onChange` and the callback the subclass adds, starts a cache
// line of its own: the callback goes right after `onChange` (into the padding the alignment
// leaves at the end of this struct), so a call with a callback of up to 48 bytes reads one line,
// and the flush prefetches that one line.
struct ListenerNode {
    // The element's hold on this node while it sits in the element's listener list.
    std::shared_ptr<ListenerNode> keep;
    std::function<void(std::exception_ptr)> onError;
    alignas(64) ElementBase* element = nullptr;  // null once closed
    // Called with the previous value (null when there was none) and the new one.
    void (*onChange)(ListenerNode& self, const void* prev, const void* next) = nullptr;
};

// A listener of values of type V. The callback keeps its own type (a lambda is called
// directly, not through a std::function).
template <class V, class F = std::function<void(const V*, const V&)>>
struct TypedListenerNode final : ListenerNode {
    explicit TypedListenerNode(F fn) : cb(std::move(fn)) {
        onChange = [](ListenerNode& self, const void* prev, const void* next) {
            static_cast<void>(
                static_cast<TypedListenerNode&>(self).cb(static_cast<const V*>(prev), *static_cast<const V*>(next)));
        };
    }
    F cb;
};

template <class F>
inline constexpr bool isStdFunction = false;
template <class Sig>
inline constexpr bool isStdFunction<std::function<Sig>> = true;

// A callback that `listen` stores with its own type: any callable of (const V*, const V&)
// other than a std::function (which takes the std::function overload).
template <class F, class V>
concept OwnListener = !isStdFunction<std::decay_t<F>> && std::is_invocable_v<std::decay_t<F>&, const V*, const V&>;

// A listener with its own type-erased handler (selections).
struct FunctionListenerNode final : ListenerNode {
    explicit FunctionListenerNode(std::function<void(const void*, const void*)> fn) : cb(std::move(fn)) {
        onChange = [](ListenerNode& self, const void* prev, const void* next) {
            static_cast<FunctionListenerNode&>(self).cb(prev, next);
        };
    }
    std::function<void(const void*, const void*)> cb;
};
static_assert(sizeof(TypedListenerNode<int, void (*)(const int*, const int&)>) == sizeof(ListenerNode),
              "a listener's callback sits right after onChange, in the line it starts");

// Shared by every copy of a Ref; `element` goes null when the provider is disposed.
struct RefState : std::enable_shared_from_this<RefState> {
    ElementBase* element = nullptr;
};

struct KeepAliveState {
    std::shared_ptr<RefState> ref;  // says whether the element still exists
    std::uint64_t generation = 0;
    bool closed = false;
};

// Starts loading the cache line of `p`. GCC 12 drops a __builtin_prefetch whose address it
// must load first (a listener node reached through its element); this one stays.
inline void prefetchLine(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// Reports an error that escaped a listener or a background build to the current zone.
void reportError(std::exception_ptr error);

// The state of one provider in one container. Subclasses (one per provider kind) hold the
// value; this class holds the graph: dependencies, dependants, listeners and lifecycle.
// Aligned to a cache line: what a marking walk reads (status, listener count, dependants)
// sits in the first one, what a rebuild reads and writes in the second, what only lookups
// and disposal read in the third; the identity and the version start the fourth and the kind's
// value follows (what a dependant reads of this element is there, beside the status).
class alignas(64) ElementBase {
public:
    enum class Status : std::uint8_t { clean, check, dirty };

    ElementBase(ContainerImpl& container, std::shared_ptr<const ProviderCore> origin,
                std::shared_ptr<const FamilyArg> arg);
    virtual ~ElementBase();
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    // Elements come from a pool of their own: packed side by side in creation order instead
    // of scattered between the other small objects of the heap (graph walks touch thousands).
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* p, std::size_t size, std::align_val_t alignment) noexcept;

    ContainerImpl& container() const { return container_; }
    const ProviderCore& origin() const { return *origin_; }
    const FamilyArg* arg() const { return arg_.get(); }
    const std::string& name() const { return origin_->options().name; }
    bool autoDispose() const { return autoDispose_; }
    bool disposed() const { return disposed_; }
    bool building() const { return building_; }

    // Brings the value up to date: builds on first use, rebuilds when invalidated or when a
    // watched dependency changed.
    void ensureUpToDate() {
        if (stateWord() != 0) update();
    }
    // The same for a caller that uses the element afterwards (a read, a listen, a watch): the
    // element stays while it builds, and a StateError says when the container went meanwhile.
    void bringUpToDate() {
        if (stateWord() != 0) refreshHeld();
    }
    // The slow side of ensureUpToDate: the check of dependencies and the rebuild. Kinds built
    // by one function do both in one piece (see ProviderElement).
    virtual void update() { refresh(); }
    // Drops the current state; it is rebuilt on the next read, or soon when listened to.
    void invalidate();
    void dispose();
    // Something this element depends on outside the watch graph (a selection) changed.
    void dependencyChanged() { markDirtyFromDependency(); }

    // Watches a provider this element already depends on (no container lookup): brings it up
    // to date and confirms the dependency. Null when it is not among the dependencies.
    ElementBase* rewatchKnown(const ProviderCore& core, const FamilyArg* arg, DepMode mode);
    // The rest of watchElement: another dependency than last time, or one not up to date.
    ElementBase& watchSlow(const ProviderBase& provider, DepMode mode);
    // The rest of watchElement for a family member named by another key object than its own
    // (the usual `family(arg)` in a build): compares the keys out of line.
    ElementBase& watchByKey(std::uint32_t at, const ProviderBase& provider, DepMode mode);
    // Adds a dependency the current build watches for the first time.
    void addDependency(ElementBase& dep, DepMode mode);
    void addListener(const std::shared_ptr<ListenerNode>& node, ElementBase* owner);
    static void closeListener(ListenerNode& node);
    void addOnDispose(std::function<void()> fn);
    std::shared_ptr<KeepAliveState> keepAlive();
    static void closeKeepAlive(KeepAliveState& link);

    bool hasListeners() const { return activeListeners_ > 0; }
    // Starts loading what a rebuild reads: the first two lines and the one of the identity
    // and the kind's value.
    void prefetchForRebuild() const {
        __builtin_prefetch(this, 1);
        __builtin_prefetch(&deps_, 1);
        __builtin_prefetch(&origin_, 1);
    }
    bool isInUse() const {
        return activeListeners_ > 0 || !dependents_.empty() || (flag(kHasExtras) && extras_->keepAliveCount > 0);
    }
    void maybeScheduleDispose();

    // The value as an opaque pointer (null when the state is an error or not built yet).
    virtual const void* valuePtr() const = 0;
    virtual const std::exception_ptr& error() const = 0;

    std::uint64_t sequence() const { return sequence_; }
    // An element and how it is watched (the mode in the low bits of the pointer).
    struct Dependent {
        std::uintptr_t bits;
        ElementBase* element() const { return reinterpret_cast<ElementBase*>(bits & ~std::uintptr_t{3}); }
        DepMode mode() const { return static_cast<DepMode>(bits & 3); }
        static Dependent of(ElementBase* e, DepMode mode) {
            return Dependent{reinterpret_cast<std::uintptr_t>(e) | static_cast<std::uintptr_t>(mode)};
        }
    };
    const SmallVec<Dependent, 4>& dependents() const { return dependents_; }
    const std::shared_ptr<RefState>& refState() const { return refState_; }

protected:
    // Runs the provider's own build and ends it with finishBuild (through ValueElement).
    // Implementations catch what the user code throws and keep it as the state. Answers false
    // when the element was disposed meanwhile (it must not be touched any more).
    virtual bool performBuild(Ref& ref, bool firstBuild) = 0;
    // Releases what the kind owns (the notifier) once the element is disposed.
    virtual void disposeKind() {}

    // Ends a build once its outcome is stored: drops the dependencies it no longer watched.
    // Answers false when the element was disposed during the build.
    [[gnu::always_inline]] bool endBuild(bool changed) {
        building_ = false;
        if (disposed_ || depCursor_ != deps_.size()) [[unlikely]] {
            if (!endBuildSlow()) return false;
        }
        flags_ = static_cast<std::uint8_t>((flags_ & ~kRefreshRequested) | kBuilt);
        version_ += changed ? 1 : 0;
        return true;
    }
    // After a build that changed the state: tells listeners and dependants. Answers false
    // when the element was disposed meanwhile.
    //
    // The dependants of a rebuilt element are mostly marked already: it was stale, and
    // everything downstream of a stale element is marked stale too. Each of them compares the
    // versions of what it watches when it is next brought up to date, and finds the change
    // there. Only a dependant that is clean by now must be marked: one building at this moment
    // (it pulled this element while it builds), or one a listener of this element brought up
    // to date in between.
    bool announce(const void* prev, const void* next, const std::exception_ptr& error) {
        if (!listeners_.empty()) {
            if (!notifyListeners(prev, next, error)) return false;
            if (!dependents_.empty()) markDependantsChanged(DepMode::value);
        } else if (!dependents_.empty() && buildsRunning > 1) {
            markDependantsChanged(DepMode::value);
        }
        return true;
    }
    // The same for a build that gave a value. The usual single listener is called from here.
    [[gnu::always_inline]] bool announceValue(const void* prev, const void* next) {
        if (ListenerNode* const* only = listeners_.single()) {
            ListenerNode* node = *only;
            if (node->element == this && node->onChange) {
                hold();
                try {
                    node->onChange(*node, prev, next);
                } catch (...) {
                    reportError(std::current_exception());
                }
                if (!endHold()) return false;
            }
        } else if (listeners_.empty()) {
            if (!dependents_.empty() && buildsRunning > 1) markDependantsChanged(DepMode::value);
            return true;
        } else if (!notifyListeners(prev, next, std::exception_ptr())) {
            return false;
        }
        if (!dependents_.empty()) markDependantsChanged(DepMode::value);
        return true;
    }

    // status_, building_, disposed_ and autoDispose_ as one number (they sit side by side in
    // this order, one byte each), so that the usual states are told apart with one load.
    std::uint32_t lifecycleWord() const {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint32_t w;
            std::memcpy(&w, &status_, sizeof w);
            return w;
        } else {
            return static_cast<std::uint32_t>(status_) | std::uint32_t{building_} << 8 |
                   std::uint32_t{disposed_} << 16 | std::uint32_t{autoDispose_} << 24;
        }
    }
    // disposed_ and the flags an ended hold acts on, as one number (zero when there is nothing
    // to do): disposed_, autoDispose_, queuedForFlush and flags_ sit side by side in this order.
    std::uint32_t releaseWord() const {
        constexpr std::uint32_t kHoldFlags = kDeletePending | kListenersNeedCompaction;
        if constexpr (std::endian::native == std::endian::little) {
            std::uint32_t w;
            std::memcpy(&w, &disposed_, sizeof w);
            return w & (0xffu | kHoldFlags << 24);
        } else {
            return std::uint32_t{disposed_} | std::uint32_t{static_cast<std::uint8_t>(flags_ & kHoldFlags)} << 24;
        }
    }
    // Zero when clean, idle and alive; `Status::check` alone when only a dependency may have
    // moved; above 0xff while building or once disposed.
    std::uint32_t stateWord() const { return lifecycleWord() & 0xffffffu; }
    // Clean and not building (the watch of an up-to-date dependency).
    bool cleanAndIdle() const { return (lifecycleWord() & 0xffffu) == 0; }
    // After a build: marked again meanwhile, or auto-disposed (both rare; see rebuildWith).
    bool needsAfterBuild() const { return (lifecycleWord() & 0xff0000ffu) != 0; }
    void afterBuild();

    // Builds running on this thread (one pulling another nests them).
    static inline constinit thread_local std::uint32_t buildsRunning = 0;

    // The first half of an update: errors, then the check of dependencies. Answers whether
    // the element must rebuild (false when up to date, or when it went meanwhile).
    [[gnu::always_inline]] bool needsRebuild() {
        const std::uint32_t state = stateWord();
        if (state != static_cast<std::uint32_t>(Status::check)) {
            if (state > 0xff) failRefresh();  // disposed, or building (it depends on itself)
            return state != static_cast<std::uint32_t>(Status::clean);
        }
        // Some dependency upstream changed or was invalidated: bring the watched ones up to
        // date, and rebuild only if one of them really moved.
        // The list only changes in a build of this element, which leaves it no longer `check`.
        const Dep* ds = deps_.data();
        const std::uint32_t n = deps_.size();
        for (std::uint32_t i = 0; i < n; ++i) {
            ElementBase* dep = ds[i].element();
            if (dep->status_ != Status::clean) {
                if (!pullDependency(*dep)) return false;
                if (status_ != Status::check) break;
            }
            if (dep->versionFor(ds[i].mode()) != ds[i].seen) {
                status_ = Status::dirty;
                break;
            }
        }
        if (status_ == Status::check) {
            status_ = Status::clean;
            return false;
        }
        return true;
    }
    // The second half: the rebuild, with `build(ref, first)` as the kind's performBuild
    // (defined beside Ref).
    template <class Build>
    void rebuildWith(Build&& build);

    // Tells listeners and dependants that the value changed outside a build (setState).
    // The element may be gone when this returns if a listener disposed the container.
    void publishChange(const void* prev, const void* next, const std::exception_ptr& error);
    // Tells dependants watching the future that a new load began.
    void publishNewFuture();
    // Rethrows the error the state holds, or says there is no value yet.
    [[noreturn]] void throwNoValue() const;
    // Whether a state change made now would be a build's own result (no notification).
    bool insideBuild() const { return building_; }
    bool hasBuilt() const { return flag(kBuilt); }
    // Was this rebuild asked for directly (invalidate/refresh) rather than by a dependency?
    bool rebuildIsRefresh() const { return flag(kRefreshRequested); }
    // Answers false when the element was disposed meanwhile (and must not be touched).
    bool notifyListeners(const void* prev, const void* next, const std::exception_ptr& error);

    // Keeps the element while a call on the stack still uses it: a disposal meanwhile deletes
    // it only when the last hold ends. endHold answers false when it was disposed meanwhile
    // (it may be gone then).
    void hold() { ++holds_; }
    [[gnu::always_inline]] bool endHold() {
        --holds_;
        // Usually nothing happened meanwhile: neither a disposal nor a listener closed. One
        // test of disposed_ and flags_ together (they sit in one word, see releaseWord).
        if (releaseWord() != 0) [[unlikely]] return endHoldSlow();
        return true;
    }

private:
    struct Dep {
        Dependent link;     // the dependency and how it is watched
        std::uint64_t seen;  // its version when this element last looked
        ElementBase* element() const { return link.element(); }
        DepMode mode() const { return link.mode(); }
    };

    // The update of the kinds without one of their own.
    void refresh();
    void refreshHeld();
    // Brings a dependency up to date while this element checks what changed. Its build may
    // dispose the container, and with it this element and the dependency: this one is held
    // meanwhile, and the answer is false when it went (neither may be touched any more).
    [[gnu::always_inline]] bool pullDependency(ElementBase& dep) {
        hold();
        try {
            dep.update();
        } catch (...) {
            endHold();
            throw;
        }
        return endHold();
    }
    bool endHoldSlow();
    // Runs the onDispose callbacks and closes what the last build opened; answers false when
    // one of them disposed the element.
    bool releaseBuildState();
    std::uint64_t versionFor(DepMode mode) const {
        if (mode == DepMode::value) [[likely]] return version_;
        return mode == DepMode::future && flag(kHasExtras) ? extras_->futureVersion : 0;
    }
    bool matches(const ProviderCore& core, const FamilyArg* arg) const {
        return origin_.get() == &core && (!arg || arg_.get() == arg || arg_->equals(*arg));
    }
    ElementBase& confirmDependency(std::uint32_t index);
    [[noreturn]] void failRefresh() const;
    void rebuild();
    void resetForRebuild();
    bool endBuildSlow();
    // A build that threw out of the container's own code: leaves it consistent.
    void abandonBuild();
    void runOnDispose();
    void closeOwnedSubscriptions();
    void resetKeepAlive();
    void markDependantsChanged(DepMode channel);
    void markDirtyFromDependency();
    void propagateCheck();
    void unlinkDependency(ElementBase& dep, DepMode mode);
    void compactListeners();
    void releaseListeners();
    void enqueueFlush();
    // Deletes a disposed element once nothing on the stack uses it any more.
    bool deleteIfReleased() {
        if (!flag(kDeletePending) || holds_ > 0 || building_) return false;
        delete this;
        return true;
    }

    enum Flag : std::uint8_t {
        kBuilt = 1,
        kRefreshRequested = 2,
        kListenersNeedCompaction = 4,
        kDeletePending = 8,  // disposed while in use on the stack: deleted after
        kHasExtras = 16,
    };
    bool flag(Flag f) const { return (flags_ & f) != 0; }
    void setFlag(Flag f) { flags_ = static_cast<std::uint8_t>(flags_ | f); }
    void clearFlag(Flag f) { flags_ = static_cast<std::uint8_t>(flags_ & ~f); }

    // What few elements have: kept out of line so the element stays small.
    struct Extras {
        std::vector<std::shared_ptr<ListenerNode>> ownedSubscriptions;
        std::vector<std::function<void()>> onDispose;
        std::uint64_t futureVersion = 0;         // loads begun (async kinds)
        std::uint64_t keepAliveGeneration = 0;  // keep-alive links of older generations are void
        std::uint32_t keepAliveCount = 0;       // open links of the current generation
    };
    Extras& extras();

    // First cache line: what a marking walk reads and writes, and the checks of every rebuild.
    // The next four are read together by lifecycleWord().
    Status status_ = Status::dirty;
    bool building_ = false;
    bool disposed_ = false;
    bool autoDispose_ = false;  // copied from the options: read on every rebuild
    bool queuedForFlush = false;  // container bookkeeping
    // The rarer flags, one bit each (see Flag): a plain byte, so that several are tested or
    // set with one instruction.
    std::uint8_t flags_ = 0;
    std::uint16_t holds_ = 0;  // calls on the stack using the element (see hold)
    std::uint32_t activeListeners_ = 0;
    // Where the current build is in the dependency list: the ones before it are confirmed.
    std::uint32_t depCursor_ = 0;
    SmallVec<Dependent, 4> dependents_;
    // Second: what a rebuild reads and writes.
    DirectVec<Dep, 2> deps_;
    SmallVec<ListenerNode*, 1> listeners_;  // each held by its node's `keep`
    // Third: the way back to the container, the family key and the order of creation.
    std::unique_ptr<Extras> extras_;
    ContainerImpl& container_;
    std::shared_ptr<RefState> refState_;
    std::shared_ptr<const FamilyArg> arg_;
    std::uint64_t sequence_;
    bool queuedForDisposeCheck = false;  // container bookkeeping
    // Fourth, with the kind's value: the identity, compared by every dependant that watches
    // this element while it reads the value, and the count of changes, compared by every
    // dependant that checks what changed.
    alignas(64) std::shared_ptr<const ProviderCore> origin_;
    std::uint64_t version_ = 0;
    std::uint64_t keyBits_ = 0;  // the family key's bits when it has them (see FamilyArg)

    friend class ContainerImpl;
    friend ElementBase& watchElement(ElementBase& self, const ProviderBase& provider, DepMode mode);
};

}  // namespace state_detail
}  // namespace tess

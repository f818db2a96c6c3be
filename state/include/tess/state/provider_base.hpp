#pragma once
// The identity every provider declaration carries, and overrides of it.

#include <memory>
#include <string>

#include "tess/state/detail/core.hpp"

namespace tess {

// A provider's identity: the shared core of its declaration and, for a family member, the key.
// Copies of a provider are the same provider; two members of a family with equal keys are too.
//
// A member named by `family(arg)` refers to the family's core without counting itself as one of
// its holders (naming a member in every build then touches no count): it is valid as long as its
// family is. Any copy or move of it, and anything that keeps it (an element, a watch, an
// override), holds the core as usual.
class ProviderBase {
public:
    const std::string& name() const { return core_->options().name; }
    bool isAutoDispose() const { return core_->options().autoDispose; }

    // The core, for comparing and reading.
    const state_detail::ProviderCore* corePtr() const { return core_.get(); }
    // The core, to keep.
    std::shared_ptr<const state_detail::ProviderCore> core() const { return held(core_); }
    // The family key (null for a provider that is no family member), valid while this
    // provider object lives; shareFamilyArg() gives one to keep.
    const state_detail::FamilyArg* familyArg() const { return arg_.get(); }
    std::shared_ptr<const state_detail::FamilyArg> shareFamilyArg() const { return arg_.share(); }

    ProviderBase(const ProviderBase& other) : core_(held(other.core_)), arg_(other.arg_) {}
    ProviderBase(ProviderBase&& other) noexcept : core_(held(std::move(other.core_))), arg_(std::move(other.arg_)) {}
    ProviderBase& operator=(const ProviderBase& other) {
        if (this != &other) {
            core_ = held(other.core_);
            arg_ = other.arg_;
        }
        return *this;
    }
    ProviderBase& operator=(ProviderBase&& other) noexcept {
        if (this != &other) {
            core_ = held(std::move(other.core_));
            arg_ = std::move(other.arg_);
        }
        return *this;
    }
    // Inline wherever a member is named and dropped in a build (two null checks).
    [[gnu::always_inline]] ~ProviderBase() {}

protected:
    ProviderBase(std::shared_ptr<const state_detail::ProviderCore> core, state_detail::FamilyKey arg)
        : core_(std::move(core)), arg_(std::move(arg)) {}
    template <class Arg>
    ProviderBase(std::shared_ptr<const state_detail::ProviderCore> core, state_detail::KeyInPlace<Arg> arg)
        : core_(std::move(core)), arg_(arg) {}

private:
    // A borrowed core (no holder count) becomes a held one.
    static std::shared_ptr<const state_detail::ProviderCore> held(std::shared_ptr<const state_detail::ProviderCore> core) {
        if (core && core.use_count() == 0) [[unlikely]] return core->shared_from_this();
        return core;
    }

    std::shared_ptr<const state_detail::ProviderCore> core_;
    state_detail::FamilyKey arg_;
};

// Replaces how a provider (or every member of a family) builds inside one container.
// Made by `provider.overrideWith(...)`, `provider.overrideWithValue(...)` and `family.overrideWith(...)`.
class Override {
public:
    Override(std::shared_ptr<const state_detail::ProviderCore> target, std::shared_ptr<const state_detail::FamilyArg> arg,
             std::shared_ptr<const state_detail::ProviderCore> replacement)
        : target_(std::move(target)), arg_(std::move(arg)), replacement_(std::move(replacement)) {}

    const std::shared_ptr<const state_detail::ProviderCore>& target() const { return target_; }
    const std::shared_ptr<const state_detail::FamilyArg>& arg() const { return arg_; }
    const std::shared_ptr<const state_detail::ProviderCore>& replacement() const { return replacement_; }

private:
    std::shared_ptr<const state_detail::ProviderCore> target_;
    std::shared_ptr<const state_detail::FamilyArg> arg_;
    std::shared_ptr<const state_detail::ProviderCore> replacement_;
};

// A family: `family(arg)` gives the provider of that key (one state holder per key and container).
template <class P, class Arg>
class ProviderFamily {
public:
    explicit ProviderFamily(std::shared_ptr<const state_detail::ProviderCore> core) : core_(std::move(core)) {}

    // The member of key `arg`, valid while this family is (see ProviderBase).
    P operator()(Arg arg) const {
        return P(std::shared_ptr<const state_detail::ProviderCore>(std::shared_ptr<void>(), core_.get()),
                 state_detail::KeyInPlace<Arg>{arg});
    }
    const std::string& name() const { return core_->options().name; }
    bool isAutoDispose() const { return core_->options().autoDispose; }
    const std::shared_ptr<const state_detail::ProviderCore>& core() const { return core_; }

    // Builds every member with `fn` instead (same signature as the family's own function).
    template <class F>
    Override overrideWith(F fn) const {
        return Override(core_, nullptr, P::template makeFamilyCore<Arg>(core_->options(), std::move(fn)));
    }

private:
    std::shared_ptr<const state_detail::ProviderCore> core_;
};

}  // namespace tess

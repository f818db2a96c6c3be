#pragma once
// The identity every provider declaration carries, and overrides of it.

#include <memory>
#include <string>

#include "tess/state/detail/core.hpp"

namespace tess {

// A provider's identity: the shared core of its declaration and, for a family member, the key.
// Copies of a provider are the same provider; two members of a family with equal keys are too.
class ProviderBase {
public:
    const std::string& name() const { return core_->options().name; }
    bool isAutoDispose() const { return core_->options().autoDispose; }

    const std::shared_ptr<const state_detail::ProviderCore>& core() const { return core_; }
    // The family key (null for a provider that is no family member), valid while this
    // provider object lives; shareFamilyArg() gives one to keep.
    const state_detail::FamilyArg* familyArg() const { return arg_.get(); }
    std::shared_ptr<const state_detail::FamilyArg> shareFamilyArg() const { return arg_.share(); }

protected:
    ProviderBase(std::shared_ptr<const state_detail::ProviderCore> core, state_detail::FamilyKey arg)
        : core_(std::move(core)), arg_(std::move(arg)) {}
    template <class Arg>
    ProviderBase(std::shared_ptr<const state_detail::ProviderCore> core, state_detail::KeyInPlace<Arg> arg)
        : core_(std::move(core)), arg_(arg) {}

private:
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

    P operator()(Arg arg) const {
        return P(core_, state_detail::KeyInPlace<Arg>{arg});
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

#pragma once

#include <concepts>
#include <optional>

#include "tess/state/detail/core.hpp"

namespace tess::state_detail {

template <class V>
bool sameValue(const V& a, const V& b) {
    if constexpr (std::equality_comparable<V>) {
        return a == b;
    } else {
        return false;  // values without == always count as changed
    }
}

// An element holding a value of type V, or the error its build threw.
template <class V>
class ValueElement : public ElementBase {
public:
    using ElementBase::ElementBase;

    // The state is a value or an error, never both: an error leaves no value behind (see
    // finishBuild), so the value's presence alone says whether there is one to read.
    const V& get() const {
        if (!value_) [[unlikely]] throwNoValue();
        return *value_;
    }
    bool hasValue() const { return value_.has_value(); }
    const void* valuePtr() const final { return value_ ? &*value_ : nullptr; }
    const std::exception_ptr& error() const final { return error_; }

    // Replaces the value from outside a build (a notifier's setState, an async completion).
    // Equal values are not announced.
    void setValue(V v) {
        if (insideBuild() || !hasBuilt()) {
            value_ = std::move(v);
            error_ = nullptr;
            return;
        }
        if (value_ && sameValue(*value_, v)) return;
        std::optional<V> prev = std::move(value_);
        value_ = std::move(v);
        error_ = nullptr;
        publishChange(prev ? &*prev : nullptr, &*value_, nullptr);
    }

protected:
    // Ends a build with the error its function threw (kept out of the usual path).
    [[gnu::noinline]] bool finishBuildWithError(std::exception_ptr err, bool first) {
        return finishBuild(std::nullopt, std::move(err), first);
    }
    // Ends a build with its outcome: stores it and, when it differs from the previous state,
    // tells listeners (the previous value is moved aside for them, not copied) and dependants.
    // Answers false when the element was disposed meanwhile and must not be touched.
    bool finishBuild(std::optional<V>&& v, std::exception_ptr err, bool first) {
        if (err) v.reset();  // an error leaves no value (see get)
        if (first || (v && value_ && sameValue(*value_, *v))) {
            if (first) {
                value_ = std::move(v);
                error_ = std::move(err);
            }
            return this->endBuild(false);
        }
        std::optional<V> prev = std::move(value_);
        value_ = std::move(v);
        error_ = std::move(err);
        return this->endBuild(true) && this->announce(prev ? &*prev : nullptr, valuePtr(), error_);
    }
    // The same for a build that gave a value (no optional in between on the common path).
    [[gnu::always_inline]] bool finishBuildValue(V&& v, bool first) {
        if (first) {
            value_ = std::move(v);
            error_ = nullptr;
            return this->endBuild(false);
        }
        if (value_ && sameValue(*value_, v)) return this->endBuild(false);
        if (!value_) {
            error_ = nullptr;
            value_ = std::move(v);
            return this->endBuild(true) && this->announceValue(nullptr, &*value_);
        }
        V prev = std::move(*value_);
        *value_ = std::move(v);
        return this->endBuild(true) && this->announceValue(&prev, &*value_);
    }
    std::optional<V>& storage() { return value_; }

private:
    std::optional<V> value_;
    std::exception_ptr error_;
};

}  // namespace tess::state_detail

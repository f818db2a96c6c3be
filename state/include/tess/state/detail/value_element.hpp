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

    const V& get() const {
        if (error_) std::rethrow_exception(error_);
        if (!value_) throw StateError("provider \"" + name() + "\" has no value yet");
        return *value_;
    }
    bool hasValue() const { return value_.has_value() && !error_; }
    const void* valuePtr() const final { return value_ && !error_ ? &*value_ : nullptr; }
    const std::exception_ptr& error() const final { return error_; }

    // Replaces the value from outside a build (a notifier's setState, an async completion).
    // Equal values are not announced.
    void setValue(V v) {
        if (insideBuild() || !hasBuilt()) {
            value_ = std::move(v);
            error_ = nullptr;
            return;
        }
        if (!error_ && value_ && sameValue(*value_, v)) return;
        std::optional<V> prev = std::move(value_);
        const bool prevWasError = error_ != nullptr;
        value_ = std::move(v);
        error_ = nullptr;
        publishChange(prev && !prevWasError ? &*prev : nullptr, &*value_, nullptr);
    }

protected:
    // Stores a build's outcome; answers whether it must be announced.
    bool commit(std::optional<V>&& v, std::exception_ptr err, bool first) {
        if (first) {
            value_ = std::move(v);
            error_ = err;
            return false;
        }
        if (!err && !error_ && v && value_ && sameValue(*value_, *v)) return false;
        prevWasError_ = error_ != nullptr;
        prev_ = std::move(value_);
        value_ = std::move(v);
        error_ = err;
        return true;
    }
    // The same for a build that gave a value (no optional in between on the common path).
    bool commitValue(V&& v, bool first) {
        if (first) {
            value_ = std::move(v);
            error_ = nullptr;
            return false;
        }
        if (!error_ && value_ && sameValue(*value_, v)) return false;
        prevWasError_ = error_ != nullptr;
        prev_ = std::move(value_);
        value_ = std::move(v);
        error_ = nullptr;
        return true;
    }
    bool announceBuild() final {
        if (!this->listenerListEmpty() &&
            !this->notifyListeners(prev_ && !prevWasError_ ? &*prev_ : nullptr, valuePtr(), error_)) {
            return false;
        }
        prev_.reset();
        return true;
    }
    std::optional<V>& storage() { return value_; }

private:
    std::optional<V> value_;
    std::exception_ptr error_;
    std::optional<V> prev_;
    bool prevWasError_ = false;
};

}  // namespace tess::state_detail

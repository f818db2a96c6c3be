#pragma once
// `AsyncValue<T>`: the state of an asynchronous provider — loading, data or error — which keeps
// the previous value (or error) while a new load runs.

#include <concepts>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "tess/runtime/errors.hpp"
#include "tess/runtime/zone.hpp"  // StackTrace

namespace tess {

template <class T>
class AsyncValue {
public:
    // What the value is stored as: T, or an empty marker for AsyncValue<void>.
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    enum class Kind { loading, data, error };

    static AsyncValue loading() {
        AsyncValue v;
        v.kind_ = Kind::loading;
        v.isLoading_ = true;
        return v;
    }
    static AsyncValue data(Stored value) {
        AsyncValue v;
        v.kind_ = Kind::data;
        v.value_.emplace(std::move(value));
        return v;
    }
    static AsyncValue data()
        requires std::is_void_v<T>
    {
        return data(std::monostate{});
    }
    static AsyncValue error(std::exception_ptr error, StackTrace stack = {}) {
        AsyncValue v;
        v.kind_ = Kind::error;
        v.error_ = std::move(error);
        v.stack_ = std::move(stack);
        return v;
    }

    Kind kind() const { return kind_; }
    // True while a load runs, including a reload that still shows the previous value.
    bool isLoading() const { return isLoading_; }
    bool hasValue() const { return value_.has_value(); }
    bool hasError() const { return error_ != nullptr; }
    // Loading again after invalidate/refresh, showing the previous data or error.
    bool isRefreshing() const { return isLoading_ && (hasValue() || hasError()) && kind_ != Kind::loading; }
    // Loading again because a watched provider changed, with the previous data or error kept.
    bool isReloading() const { return (hasValue() || hasError()) && kind_ == Kind::loading; }

    // The value (or the previous one while reloading or after an error). Without one, rethrows
    // the error, or throws StateError while loading.
    const Stored& value() const {
        if (value_) return *value_;
        if (error_) std::rethrow_exception(error_);
        throw StateError("AsyncValue is loading and has no value");
    }
    const Stored& requireValue() const { return value(); }
    const Stored* valueOrNull() const { return value_ ? &*value_ : nullptr; }
    std::exception_ptr error() const { return error_; }
    const StackTrace& stackTrace() const { return stack_; }

    // This state carrying over what `previous` had: a loading state keeps its value or error
    // (as a refresh when `isRefresh`, else as a reload); an error keeps its value.
    AsyncValue copyWithPrevious(const AsyncValue& previous, bool isRefresh = true) const {
        AsyncValue v = *this;
        if (kind_ == Kind::loading) {
            if (previous.kind_ == Kind::loading && !previous.hasValue() && !previous.hasError()) return v;
            if (isRefresh && previous.kind_ != Kind::loading) {
                v = previous;
                v.isLoading_ = true;
                return v;
            }
            v.value_ = previous.value_;
            v.error_ = previous.error_;
            v.stack_ = previous.stack_;
            return v;
        }
        if (kind_ == Kind::error && !value_ && previous.value_) v.value_ = previous.value_;
        return v;
    }

    // Picks a branch: loading, error(exception_ptr, const StackTrace&) or data(value) (no
    // argument for AsyncValue<void>). A refresh keeps showing data or error; a reload
    // shows loading; an error with a previous value shows the error.
    template <class D, class E, class L>
    decltype(auto) when(D&& data, E&& error, L&& loading) const {
        if (isLoading_ && !isRefreshing()) return std::forward<L>(loading)();
        if (error_) return std::forward<E>(error)(error_, stack_);
        if constexpr (std::is_void_v<T>) {
            return std::forward<D>(data)();
        } else {
            return std::forward<D>(data)(*value_);
        }
    }

    bool operator==(const AsyncValue& o) const
        requires std::equality_comparable<Stored>
    {
        return kind_ == o.kind_ && isLoading_ == o.isLoading_ && value_ == o.value_ && error_ == o.error_ &&
               stack_ == o.stack_;
    }

private:
    AsyncValue() = default;

    Kind kind_ = Kind::loading;
    bool isLoading_ = false;
    std::optional<Stored> value_;
    std::exception_ptr error_;
    StackTrace stack_;
};

}  // namespace tess

#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace tess::app {

// Marks an optional field of a copy-with as "set to absent".
struct AbsentValue {
  explicit constexpr AbsentValue(int) {}
};
inline constexpr AbsentValue absentValue{0};

// One optional field of a copy-with: unchanged (the default), set to absent, or set to a value.
template <class T>
class OptionalChange {
 public:
  OptionalChange() = default;
  OptionalChange(AbsentValue) : kind_(Kind::setAbsent) {}
  template <class U>
    requires(std::constructible_from<T, U &&> && !std::same_as<std::remove_cvref_t<U>, OptionalChange> &&
             !std::same_as<std::remove_cvref_t<U>, AbsentValue> &&
             !std::same_as<std::remove_cvref_t<U>, std::optional<T>>)
  OptionalChange(U&& value) : kind_(Kind::setValue), value_(std::forward<U>(value)) {}
  // Sets the field to exactly this optional: a value, or absent.
  OptionalChange(std::optional<T> value)
      : kind_(value ? Kind::setValue : Kind::setAbsent), value_(std::move(value)) {}

  bool isUnchanged() const { return kind_ == Kind::unchanged; }

  std::optional<T> applyTo(const std::optional<T>& current) const {
    switch (kind_) {
      case Kind::unchanged:
        return current;
      case Kind::setAbsent:
        return std::nullopt;
      case Kind::setValue:
        break;
    }
    return value_;
  }

 private:
  enum class Kind { unchanged, setAbsent, setValue };
  Kind kind_ = Kind::unchanged;
  std::optional<T> value_;
};

}  // namespace tess::app

#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

// An immutable JSON value shared between copies of a record (payload maps of outputs).
// Equality is deep; object entries are compared by key, whatever their order.
class SharedJson {
 public:
  SharedJson();  // an empty object
  explicit SharedJson(nlohmann::ordered_json value);

  const nlohmann::ordered_json& get() const { return *value_; }
  const nlohmann::ordered_json& operator*() const { return *value_; }
  const nlohmann::ordered_json* operator->() const { return value_.get(); }
  // Identifies this value for caches of what is derived from it (a value never changes).
  std::weak_ptr<const nlohmann::ordered_json> identity() const { return value_; }

  friend bool operator==(const SharedJson& a, const SharedJson& b);

 private:
  std::shared_ptr<const nlohmann::ordered_json> value_;
};

// Deep equality of two JSON values with object entries compared regardless of order;
// numbers compare by value (3 equals 3.0).
bool jsonEqualsUnordered(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

}  // namespace tess::app

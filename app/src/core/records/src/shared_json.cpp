/*
 * Wraps an ordered JSON value in a shared pointer to const and compares two such values by
 * content. Equality ignores the key order that ordered_json would otherwise count, at every depth,
 * but still respects array order.
 */
#include "tess/app/core/records/shared_json.hpp"

#include <nlohmann/json.hpp>

namespace tess::app {

SharedJson::SharedJson() : value_(std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}

SharedJson::SharedJson(nlohmann::ordered_json value)
    : value_(std::make_shared<const nlohmann::ordered_json>(std::move(value))) {}

bool operator==(const SharedJson& a, const SharedJson& b) {
  // Two wrappers sharing one value are equal without walking the tree.
  return a.value_ == b.value_ || jsonEqualsUnordered(*a.value_, *b.value_);
}

bool jsonEqualsUnordered(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  if (a.is_object() && b.is_object()) {
    // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
    // extra one.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !jsonEqualsUnordered(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!jsonEqualsUnordered(a[i], b[i])) return false;
    }
    return true;
  }
  // Reached by scalars and by mismatched kinds; nlohmann compares numbers by value, so 1 equals
  // 1.0.
  return a == b;
}

}  // namespace tess::app

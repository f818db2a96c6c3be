#pragma once
// Value ordering, field paths and the structured query of the document store.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tess::backend {

// Total order of values across types: null < bool < number < timestamp < string < array < map.
int compareValues(const nlohmann::json& a, const nlohmann::json& b);
bool valuesEqual(const nlohmann::json& a, const nlohmann::json& b);
bool isTimestamp(const nlohmann::json& v);
// Looks up "a.b.c" in an object; null pointer when missing.
const nlohmann::json* fieldAt(const nlohmann::json& data, const std::string& fieldPath);

struct Filter {
  std::string field;
  std::string op;
  nlohmann::json value;
};

struct Order {
  std::string field;  // "__name__" orders by document path
  bool descending = false;
};

struct Cursor {
  std::vector<nlohmann::json> values;  // one per order (the last may be the path)
  bool inclusive = false;              // startAt vs startAfter
};

struct Query {
  std::string collection;  // collection path
  std::vector<Filter> filters;
  std::vector<Order> orders;  // normalised: explicit orders, then "__name__"
  std::optional<std::int64_t> limit;
  std::optional<Cursor> start;

  // Throws ApiError("invalid-argument") on a malformed query.
  static Query parse(const nlohmann::json& wire);

  bool matches(const std::string& path, const nlohmann::json& data) const;
  // matches() for a document known to be in the collection.
  bool matchesFields(const std::string& path, const nlohmann::json& data) const;
  // Negative when a sorts before b.
  int compare(const std::string& pathA, const nlohmann::json& a, const std::string& pathB,
              const nlohmann::json& b) const;
  // True when the document lies at or after the start cursor.
  bool afterCursor(const std::string& path, const nlohmann::json& data) const;
};

std::string parentOf(const std::string& docPath);
// Throws ApiError("invalid-argument") unless the text is a well-formed document (or collection) path.
void validatePath(const std::string& path, bool document);

}  // namespace tess::backend

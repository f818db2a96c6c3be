#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/records/record_errors.hpp"

// Readers of the fields of a stored map. Every reader takes the map, the key and the name of the
// record being read (for the error). "Missing" means the key is absent or holds null; a value of
// the wrong kind always fails with a RecordReadError naming the key.
namespace tess::app {

// The value under key, or nullptr when the key is missing or null. A non-object map has no keys.
const nlohmann::ordered_json* findField(const nlohmann::ordered_json& map, std::string_view key);

// Fails unless value is an object.
const nlohmann::ordered_json& requireObject(const nlohmann::ordered_json& value, std::string_view className);

[[noreturn]] void throwMissingField(std::string_view className, std::string_view key);
[[noreturn]] void throwWrongKind(std::string_view className, std::string_view key, std::string_view expected,
                                 const nlohmann::ordered_json& value);

std::string readString(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
std::optional<std::string> readOptionalString(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
// Missing gives fallback.
std::string readStringOr(const nlohmann::ordered_json& map, std::string_view key, std::string_view className, std::string fallback);

bool readBool(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
bool readBoolOr(const nlohmann::ordered_json& map, std::string_view key, std::string_view className, bool fallback);
std::optional<bool> readOptionalBool(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);

// Integers accept any number and cut a fraction off toward zero.
std::int64_t readInt(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
std::int64_t readIntOr(const nlohmann::ordered_json& map, std::string_view key, std::string_view className, std::int64_t fallback);
std::optional<std::int64_t> readOptionalInt(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);

// Floating point: any number is converted.
double readDouble(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
std::optional<double> readOptionalDouble(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);

// Maps and lists: the stored value itself.
const nlohmann::ordered_json& readMap(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
const nlohmann::ordered_json* readOptionalMap(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
const nlohmann::ordered_json& readList(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
const nlohmann::ordered_json* readOptionalList(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);

// A list whose every element must be text.
std::vector<std::string> readStringList(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);
std::optional<std::vector<std::string>> readOptionalStringList(const nlohmann::ordered_json& map, std::string_view key,
                                                               std::string_view className);

// A JSON number kept as received: integer or floating point. Compares by value (3 == 3.0).
struct JsonNumber {
  std::variant<std::int64_t, double> value{std::int64_t{0}};

  JsonNumber() = default;
  JsonNumber(std::int64_t v) : value(v) {}
  JsonNumber(int v) : value(std::int64_t{v}) {}
  JsonNumber(double v) : value(v) {}

  bool isInteger() const { return std::holds_alternative<std::int64_t>(value); }
  double toDouble() const;
  nlohmann::ordered_json toJson() const;
  static JsonNumber fromJson(const nlohmann::ordered_json& value, std::string_view className, std::string_view key);

  friend bool operator==(const JsonNumber& a, const JsonNumber& b) { return a.toDouble() == b.toDouble(); }
};
std::optional<JsonNumber> readOptionalNumber(const nlohmann::ordered_json& map, std::string_view key, std::string_view className);

// Enumerations with wire strings.
template <class E>
struct EnumEntry {
  E value;
  std::string_view wire;
};

template <class E, std::size_t N>
struct EnumTable {
  EnumEntry<E> entries[N];

  std::optional<E> fromWire(std::string_view wire) const {
    for (const auto& e : entries) {
      if (e.wire == wire) return e.value;
    }
    return std::nullopt;
  }
  std::string_view toWire(E value) const {
    for (const auto& e : entries) {
      if (e.value == value) return e.wire;
    }
    return {};
  }
};
[[noreturn]] void throwUnknownEnumValue(std::string_view className, std::string_view key, std::string_view value);

// A stored text that matches no member gives fallback when the field declares one, else fails.
template <class E, std::size_t N>
E enumFromWire(const EnumTable<E, N>& table, std::string_view wire, std::optional<E> fallback,
               std::string_view className, std::string_view key) {
  if (auto v = table.fromWire(wire)) return *v;
  if (fallback) return *fallback;
  throwUnknownEnumValue(className, key, wire);
}

// Required: missing fails.
template <class E, std::size_t N>
E readEnum(const nlohmann::ordered_json& map, std::string_view key, std::string_view className, const EnumTable<E, N>& table,
           std::optional<E> fallback) {
  return enumFromWire(table, readString(map, key, className), fallback, className, key);
}

// Optional: missing gives none.
template <class E, std::size_t N>
std::optional<E> readOptionalEnum(const nlohmann::ordered_json& map, std::string_view key, std::string_view className,
                                  const EnumTable<E, N>& table, std::optional<E> fallback) {
  auto text = readOptionalString(map, key, className);
  if (!text) return std::nullopt;
  return enumFromWire(table, *text, fallback, className, key);
}

// Lists whose malformed entries are skipped: each entry that fails to read is reported with
// the context and {"index": i}, and the others are kept in order. A value that is not a list
// is reported once and gives no entries.
void forEachListEntrySkippingMalformed(const nlohmann::ordered_json& list, std::string_view context,
                                       const std::function<void(const nlohmann::ordered_json&)>& readEntry);

template <class T, class Reader>
std::vector<T> readListSkippingMalformed(const nlohmann::ordered_json& list, std::string_view context, Reader&& read) {
  std::vector<T> out;
  forEachListEntrySkippingMalformed(list, context, [&](const nlohmann::ordered_json& entry) { out.push_back(read(entry)); });
  return out;
}

// A list whose every element must be a map read with read; any failure fails the whole list.
void forEachMapEntryStrict(const nlohmann::ordered_json& list, std::string_view className, std::string_view key,
                           const std::function<void(const nlohmann::ordered_json&)>& readEntry);

template <class T, class Reader>
std::vector<T> readMapList(const nlohmann::ordered_json& map, std::string_view key, std::string_view className, Reader&& read) {
  std::vector<T> out;
  forEachMapEntryStrict(readList(map, key, className), className, key,
                        [&](const nlohmann::ordered_json& entry) { out.push_back(read(entry)); });
  return out;
}

template <class T, class Reader>
std::optional<std::vector<T>> readOptionalMapList(const nlohmann::ordered_json& map, std::string_view key, std::string_view className,
                                                  Reader&& read) {
  const nlohmann::ordered_json* list = readOptionalList(map, key, className);
  if (!list) return std::nullopt;
  std::vector<T> out;
  forEachMapEntryStrict(*list, className, key, [&](const nlohmann::ordered_json& entry) { out.push_back(read(entry)); });
  return out;
}

}  // namespace tess::app

/*
 * Reads typed values out of stored JSON maps and fails with a RecordReadError when a value does
 * not fit. The field readers start at findField, which makes an absent key and a null look the
 * same; the required ones then throw, while the optional ones return none, nullptr or a fallback.
 * Integer reads share toInt64 for their range checks. Lists are walked either strictly, where the
 * first bad entry ends the read, or leniently, where bad entries go to reportRecordError.
 */
#include "tess/app/core/records/json_fields.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tess::app {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

namespace {

// Names a value's kind for error messages. The three number representations share one word because
// a caller asking for a number accepts them all.
const char* kindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "text";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "list";
    default:
      return "other value";
  }
}

std::int64_t toInt64(const Json& value, std::string_view className, std::string_view key) {
  // Tested first because is_number_integer() is also true for unsigned values, and reading one
  // above the signed maximum directly would wrap it to a negative number.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw RecordReadError(std::string(className), std::string(key), "is out of range");
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
      throw RecordReadError(std::string(className), std::string(key), "is out of range");
    }
    return static_cast<std::int64_t>(std::trunc(d));
  }
  throwWrongKind(className, key, "number", value);
}

}  // namespace

// The pointer leads into map itself, so it holds only while map lives and is not modified. Values
// such as false, 0 and an empty list count as present.
const Json* findField(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& requireObject(const Json& value, std::string_view className) {
  if (!value.is_object()) {
    // The key is left empty because the failure concerns the whole record, not one of its fields.
    throw RecordReadError(std::string(className), "", std::string("expected a map, got ") + kindName(value));
  }
  return value;
}

void throwMissingField(std::string_view className, std::string_view key) {
  throw RecordReadError(std::string(className), std::string(key), "is missing");
}

void throwWrongKind(std::string_view className, std::string_view key, std::string_view expected, const Json& value) {
  throw RecordReadError(std::string(className), std::string(key),
                        "expected " + std::string(expected) + ", got " + kindName(value));
}

void throwUnknownEnumValue(std::string_view className, std::string_view key, std::string_view value) {
  throw RecordReadError(std::string(className), std::string(key),
                        "has no member for \"" + std::string(value) + "\"");
}

std::string readString(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  // Checked before the kind, so a stored null is reported as missing and not as a value of the
  // wrong kind.
  if (!v) throwMissingField(className, key);
  if (!v->is_string()) throwWrongKind(className, key, "text", *v);
  return v->get_ref<const std::string&>();
}

std::optional<std::string> readOptionalString(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throwWrongKind(className, key, "text", *v);
  return v->get_ref<const std::string&>();
}

std::string readStringOr(const Json& map, std::string_view key, std::string_view className, std::string fallback) {
  // The fallback covers only a missing field; a value of the wrong kind still throws from
  // readOptionalString.
  auto v = readOptionalString(map, key, className);
  return v ? std::move(*v) : std::move(fallback);
}

bool readBool(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) throwMissingField(className, key);
  if (!v->is_boolean()) throwWrongKind(className, key, "boolean", *v);
  return v->get<bool>();
}

bool readBoolOr(const Json& map, std::string_view key, std::string_view className, bool fallback) {
  auto v = readOptionalBool(map, key, className);
  return v ? *v : fallback;
}

std::optional<bool> readOptionalBool(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throwWrongKind(className, key, "boolean", *v);
  return v->get<bool>();
}

std::int64_t readInt(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) throwMissingField(className, key);
  return toInt64(*v, className, key);
}

std::int64_t readIntOr(const Json& map, std::string_view key, std::string_view className, std::int64_t fallback) {
  auto v = readOptionalInt(map, key, className);
  return v ? *v : fallback;
}

std::optional<std::int64_t> readOptionalInt(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) return std::nullopt;
  return toInt64(*v, className, key);
}

double readDouble(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) throwMissingField(className, key);
  if (!v->is_number()) throwWrongKind(className, key, "number", *v);
  // Integers beyond 2^53 may lose their lowest digits here: 9007199254740993 becomes
  // 9007199254740992.
  return v->get<double>();
}

std::optional<double> readOptionalDouble(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throwWrongKind(className, key, "number", *v);
  return v->get<double>();
}

const Json& readMap(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) throwMissingField(className, key);
  if (!v->is_object()) throwWrongKind(className, key, "map", *v);
  return *v;
}

// nullptr means missing; an empty map gives a valid pointer. The result points into map and must
// not outlive it.
const Json* readOptionalMap(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) return nullptr;
  if (!v->is_object()) throwWrongKind(className, key, "map", *v);
  return v;
}

const Json& readList(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) throwMissingField(className, key);
  if (!v->is_array()) throwWrongKind(className, key, "list", *v);
  return *v;
}

const Json* readOptionalList(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) return nullptr;
  if (!v->is_array()) throwWrongKind(className, key, "list", *v);
  return v;
}

namespace {
// One element that is not text, null included, fails the whole list. The message names that
// element's kind: for ["a", 3] it is "expected a list of text, got number".
std::vector<std::string> stringsOf(const Json& list, std::string_view key, std::string_view className) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& e : list) {
    if (!e.is_string()) throwWrongKind(className, key, "a list of text", e);
    out.push_back(e.get_ref<const std::string&>());
  }
  return out;
}
}  // namespace

std::vector<std::string> readStringList(const Json& map, std::string_view key, std::string_view className) {
  return stringsOf(readList(map, key, className), key, className);
}

std::optional<std::vector<std::string>> readOptionalStringList(const Json& map, std::string_view key,
                                                               std::string_view className) {
  const Json* list = readOptionalList(map, key, className);
  if (!list) return std::nullopt;
  return stringsOf(*list, key, className);
}

double JsonNumber::toDouble() const {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  return std::get<double>(value);
}

Json JsonNumber::toJson() const {
  // Writes back the alternative that is held, so an integer stays an integer and 3.0 does not turn
  // into 3.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return Json(*i);
  return Json(std::get<double>(value));
}

JsonNumber JsonNumber::fromJson(const Json& value, std::string_view className, std::string_view key) {
  // Floating-point values must be taken out first, as toInt64 would cut 2.5 down to 2.
  if (value.is_number_float()) return JsonNumber(value.get<double>());
  if (value.is_number()) return JsonNumber(toInt64(value, className, key));
  throwWrongKind(className, key, "number", value);
}

std::optional<JsonNumber> readOptionalNumber(const Json& map, std::string_view key, std::string_view className) {
  const Json* v = findField(map, key);
  if (!v) return std::nullopt;
  return JsonNumber::fromJson(*v, className, key);
}

// Null counts as an empty list and is not reported. Exceptions of any type from readEntry are
// caught here, so the walk goes on to the next entry. Whatever readEntry changed before throwing
// stays changed; readListSkippingMalformed appends only after a successful read, so a failed entry
// leaves no trace in its result.
void forEachListEntrySkippingMalformed(const Json& list, std::string_view context,
                                       const std::function<void(const Json&)>& readEntry) {
  if (list.is_null()) return;
  if (!list.is_array()) {
    try {
      // Thrown and caught at once to obtain the exception_ptr that the reporter takes.
      throw RecordReadError(std::string(context), "", std::string("expected a list, got ") + kindName(list));
    } catch (...) {
      reportRecordError(std::current_exception(), std::string(context), nlohmann::json::object());
    }
    return;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    try {
      readEntry(list[i]);
    } catch (...) {
      // The index is the position in the stored list, not in the result: if the second of three
      // entries fails, {"index": 1} is reported and two entries remain.
      reportRecordError(std::current_exception(), std::string(context), nlohmann::json{{"index", i}});
    }
  }
}

// The first entry that is not a map, or that readEntry throws on, ends the walk. Entries before it
// have already been handed over, so a caller must drop what it collected, as readMapList does when
// the exception leaves it. list must be an array, which readList and readOptionalList ensure.
void forEachMapEntryStrict(const Json& list, std::string_view className, std::string_view key,
                           const std::function<void(const Json&)>& readEntry) {
  for (const auto& entry : list) {
    if (!entry.is_object()) throwWrongKind(className, key, "a list of maps", entry);
    readEntry(entry);
  }
}

}  // namespace tess::app

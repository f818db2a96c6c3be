/*
 * Gives typed access to the fields of a JSON reply record. The readers use field for the lookup
 * and wrongKind for the exception, and each settles what a missing value gives: a fallback, an
 * empty optional or an exception. The writers build such records again.
 */
#pragma once
// Readers and writers of reply-record fields shared by the callable reply records: a field that is
// absent or null reads as absent, a field of the wrong kind fails the whole record.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/callable_converters.hpp"

namespace tess::app::record_fields {

using Json = nlohmann::ordered_json;


// The pointer leads into j and holds only while j lives unchanged. A j that is no map throws, even
// when the field is optional.
inline const Json* field(const Json& j, const char* key) {
  if (!j.is_object()) throw CallableTypeError(std::string("Expected a map but got ") + kindName(j));
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// Being noreturn, it lets a reader end in this call without a return value, and code after a check
// can rely on the kind of *v.
[[noreturn]] inline void wrongKind(const char* key, const Json& v, const char* wanted) {
  throw CallableTypeError(std::string("\"") + key + "\" is a " + kindName(v) + ", not a " + wanted);
}

inline bool requiredBool(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) throw CallableTypeError(std::string("\"") + key + "\" is missing");
  if (!v->is_boolean()) wrongKind(key, *v, "bool");
  return v->get<bool>();
}

inline bool boolOr(const Json& j, const char* key, bool fallback) {
  const Json* v = field(j, key);
  if (!v) return fallback;
  if (!v->is_boolean()) wrongKind(key, *v, "bool");
  return v->get<bool>();
}

inline std::optional<bool> optBool(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongKind(key, *v, "bool");
  return v->get<bool>();
}

inline std::optional<std::string> optText(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongKind(key, *v, "String");
  return v->get<std::string>();
}

// An empty string counts as present.
inline std::string requiredText(const Json& j, const char* key) {
  auto v = optText(j, key);
  if (!v) throw CallableTypeError(std::string("\"") + key + "\" is missing");
  return *v;
}

// Any number, truncated toward zero.
inline std::optional<std::int64_t> optTruncated(const Json& j, const char* key) {
  // 12.7 gives 12 and -12.7 gives -12. Whole numbers skip the detour through double, which would
  // lose digits above 2^53.
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) return static_cast<std::int64_t>(v->get<std::uint64_t>());
  if (v->is_number_float()) return static_cast<std::int64_t>(std::trunc(v->get<double>()));
  wrongKind(key, *v, "num");
}

// An integer only.
inline std::optional<std::int64_t> optInteger(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return std::nullopt;
  // A number stored as floating point is refused, even 12.0.
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<std::int64_t>();
  wrongKind(key, *v, "int");
}

inline double realOr0(const Json& j, const char* key) {
  const Json* v = field(j, key);
  if (!v) return 0;
  // Whole numbers are accepted too and widened to double.
  if (!v->is_number()) wrongKind(key, *v, "num");
  return v->get<double>();
}

template <class T>
void putOpt(Json& out, const char* key, const std::optional<T>& v) {
  // An empty optional writes no key at all, not a null.
  if (v) out[key] = *v;
}

inline Json successAndError(bool success, const std::optional<std::string>& error) {
  Json out = Json::object();
  out["success"] = success;
  putOpt(out, "error", error);
  return out;
}

}  // namespace tess::app::record_fields

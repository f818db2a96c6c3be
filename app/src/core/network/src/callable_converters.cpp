#include "tess/app/core/network/callable_converters.hpp"

#include "tess/app/core/records/date_time.hpp"

namespace tess::app {

using Json = nlohmann::ordered_json;

std::string kindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "Null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "double";
    case Json::value_t::string: return "String";
    case Json::value_t::array: return "List";
    case Json::value_t::object: return "Map";
    default: return "Object";
  }
}

Json convertToStringDynamicMap(const Json& value) {
  if (!value.is_object()) throw CallableFormatException("Expected Map but got " + kindName(value));
  return value;
}

Json convertValue(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = convertValue(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& e : value) out.push_back(convertValue(e));
    return out;
  }
  return value;
}

Json convertNestedValue(const Json& value) {
  if (value.is_object()) return convertNestedMap(value);
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& e : value) out.push_back(convertNestedValue(e));
    return out;
  }
  return value;
}

Json convertNestedMap(const Json& value) {
  if (!value.is_object()) return Json::object();
  Json out = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = convertNestedValue(it.value());
  return out;
}

std::optional<std::string> parseFirestoreTimestamp(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("_seconds");
  if (it == value.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer() && !it->is_number_unsigned()) {
    throw CallableTypeError("\"_seconds\" is a " + kindName(*it) + ", not an int");
  }
  std::int64_t seconds = it->get<std::int64_t>();
  DateTime local = DateTime::fromMillisecondsSinceEpoch(seconds * 1000, false);
  // Milliseconds only: the instant is a whole second.
  return local.toIso8601String();
}

}  // namespace tess::app

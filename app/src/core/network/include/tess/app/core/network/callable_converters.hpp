#pragma once
// Normalising callable results for the response readers, and the client's own failures.
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tess::app {

// A result that does not have the form the client expects ("Invalid response format for ...",
// "Expected Map but got ...", "Unexpected callable response for ...").
class CallableFormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of another kind where a record field needs a given one.
class CallableTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Null", "bool", "int", "double", "String", "List" or "Map".
std::string kindName(const nlohmann::ordered_json& value);

// A map is returned unchanged; anything else fails with "Expected Map but got <kind>".
nlohmann::ordered_json convertToStringDynamicMap(const nlohmann::ordered_json& value);
// Maps and lists copied all the way down; other values unchanged.
nlohmann::ordered_json convertValue(const nlohmann::ordered_json& value);
// A map copied with its nested maps and lists; anything else gives an empty map.
nlohmann::ordered_json convertNestedMap(const nlohmann::ordered_json& value);
nlohmann::ordered_json convertNestedValue(const nlohmann::ordered_json& value);
// Null -> none; a text unchanged; a map with an integer "_seconds" -> that instant as local ISO
// 8601 text with milliseconds and no zone; "_seconds" of another kind fails (CallableTypeError);
// anything else -> none.
std::optional<std::string> parseFirestoreTimestamp(const nlohmann::ordered_json& value);

}  // namespace tess::app

/*
 * Turns the remote JSON of a flag into a typed std::any and turns such a value back into JSON for
 * exposure events. Each builder in flag_detail packs a key, a default and closures into FlagParts;
 * FeatureFlagBase holds those parts and runs the closures from parseAny and responseJson. The
 * closures of one flag must agree on the exact type held, because std::any_cast does no
 * conversion. An empty std::any means that the flag has no value.
 */
#include "tess/app/core/flags/feature_flag.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tess::app {

namespace {

using nlohmann::json;

json deepCastValue(const json& value);

// An integer as is; another number truncated toward zero; anything else (or a number out of
// range) gives nothing.
std::optional<std::int64_t> truncatedInteger(const json& value) {
  if (value.is_number_integer()) {
    // Reading a larger unsigned number as int64 would wrap to a negative one, so
    // 9223372036854775808 gives nothing.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // Truncation makes 7.9 into 7 and -7.9 into -7. The bounds lie just inside the int64 range,
    // since casting a double outside that range is undefined; NaN and infinities are refused too.
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Strips whitespace at both ends; text of nothing but whitespace gives an empty string. For "  ab
// " first is 2 and last is 3, so two characters are kept.
std::string trimmed(const std::string& text) {
  const char* ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(ws);
  return text.substr(first, last - first + 1);
}

json deepCastValue(const json& value) {
  if (value.is_object()) return deepCastMap(value);
  if (value.is_array()) {
    // Starting from an explicit array keeps an empty list a list; a default json would stay null.
    json list = json::array();
    for (const auto& element : value) list.push_back(deepCastValue(element));
    return list;
  }
  return value;
}

}  // namespace

// The cache key is built from parts_, so parts_ has to be initialised first. The prefix keeps the
// value and the payload of one key apart: "limits" as a payload is stored under "payload:limits".
FeatureFlagBase::FeatureFlagBase(FlagParts parts)
    : parts_(std::make_shared<const FlagParts>(std::move(parts))),
      cacheKey_((parts_->isPayload ? "payload:" : "value:") + parts_->key) {}

// An exception from the flag's parser passes through to the caller.
std::any FeatureFlagBase::parseAny(const json& remote) const { return parts_->parse(remote); }

json FeatureFlagBase::responseJson(const std::any& value) const {
  // A flag without a value, or one built without toJson, answers null instead of calling an empty
  // function.
  if (!value.has_value() || !parts_->toJson) return nullptr;
  return parts_->toJson(value);
}

json deepCastMap(const json& object) {
  json result = json::object();
  if (!object.is_object()) return result;
  for (auto it = object.begin(); it != object.end(); ++it) result[it.key()] = deepCastValue(it.value());
  return result;
}

// Accepts a bare boolean or an object such as {"enabled": true}. The text "true" counts as false
// in either place.
bool parseCrossNoteChat(const json& payload) {
  if (payload.is_boolean()) return payload.get<bool>();
  if (payload.is_object()) {
    auto it = payload.find("enabled");
    if (it != payload.end() && it->is_boolean()) return it->get<bool>();
  }
  return false;
}

namespace flag_detail {

FlagParts booleanParts(std::string key, bool defaultValue, bool trackExposure, bool isPayload) {
  FlagParts p{std::move(key), isPayload, trackExposure, std::any(defaultValue), {}, {}};
  p.parse = [defaultValue](const json& v) { return std::any(v.is_boolean() ? v.get<bool>() : defaultValue); };
  p.toJson = [](const std::any& v) { return json(std::any_cast<bool>(v)); };
  return p;
}

FlagParts integerPayloadParts(std::int64_t defaultValue, std::string key) {
  FlagParts p{std::move(key), true, false, std::any(defaultValue), {}, {}};
  // With a default of 5, a payload of 12.7 gives 12 and the text "12" gives 5.
  p.parse = [defaultValue](const json& v) { return std::any(truncatedInteger(v).value_or(defaultValue)); };
  p.toJson = [](const std::any& v) { return json(std::any_cast<std::int64_t>(v)); };
  return p;
}

FlagParts payloadIntParts(std::int64_t defaultValue, std::string member, std::string key) {
  FlagParts p{std::move(key), true, false, std::any(defaultValue), {}, {}};
  // A payload that is no object, a missing member and an unusable number all end in the default.
  p.parse = [defaultValue, member = std::move(member)](const json& v) {
    if (!v.is_object()) return std::any(defaultValue);
    auto it = v.find(member);
    if (it == v.end()) return std::any(defaultValue);
    return std::any(truncatedInteger(*it).value_or(defaultValue));
  };
  p.toJson = [](const std::any& v) { return json(std::any_cast<std::int64_t>(v)); };
  return p;
}

FlagParts payloadMapParts(std::string key, const json& defaultValue, bool trackExposure) {
  FlagParts p{std::move(key), true, trackExposure, std::any(defaultValue), {}, {}};
  // A remote object replaces the default whole; keys found only in the default are not merged in.
  p.parse = [defaultValue](const json& v) { return std::any(v.is_object() ? deepCastMap(v) : defaultValue); };
  p.toJson = [](const std::any& v) { return std::any_cast<const json&>(v); };
  return p;
}

FlagParts payloadStringParts(std::string key) {
  FlagParts p{std::move(key), true, false, std::any(), {}, {}};
  // Takes the "url" member and gives an empty std::any when it is missing, not text or blank. A
  // usable address is wrapped in std::optional, the type toJson casts to.
  p.parse = [](const json& v) -> std::any {
    if (!v.is_object()) return {};
    auto it = v.find("url");
    if (it == v.end() || !it->is_string()) return {};
    std::string url = trimmed(it->get<std::string>());
    if (url.empty()) return {};
    return std::any(std::optional<std::string>(std::move(url)));
  };
  p.toJson = [](const std::any& v) {
    const auto& url = std::any_cast<const std::optional<std::string>&>(v);
    return url ? json(*url) : json(nullptr);
  };
  return p;
}

FlagParts rawPayloadParts(std::string key) {
  FlagParts p{std::move(key), true, false, std::any(), {}, {}};
  p.parse = [](const json& v) -> std::any {
    if (v.is_null()) return {};
    return std::any(std::optional<json>(v));
  };
  p.toJson = [](const std::any& v) {
    const auto& raw = std::any_cast<const std::optional<json>&>(v);
    return raw ? *raw : json(nullptr);
  };
  return p;
}

FlagParts variantParts(std::string key, std::any defaultValue, std::function<std::any(const std::string*)> fromText,
                       std::function<std::string(const std::any&)> responseText, bool trackExposure) {
  FlagParts p{std::move(key), false, trackExposure, std::move(defaultValue), {}, {}};
  // Anything but text, a boolean included, reaches fromText as a null pointer. The text pointer
  // refers into the JSON value, so fromText must not keep it.
  p.parse = [fromText = std::move(fromText)](const json& v) {
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      return fromText(&text);
    }
    return fromText(nullptr);
  };
  p.toJson = [responseText = std::move(responseText)](const std::any& v) { return json(responseText(v)); };
  return p;
}

FlagParts typedPayloadParts(std::string key, std::any defaultValue, std::function<std::any(const json&)> parse) {
  // The parser is used as given, so its exceptions reach the caller of parseAny. With no toJson,
  // responseJson answers null for these flags.
  return FlagParts{std::move(key), true, false, std::move(defaultValue), std::move(parse), {}};
}

}  // namespace flag_detail

}  // namespace tess::app

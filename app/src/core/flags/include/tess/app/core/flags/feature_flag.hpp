#pragma once
// A remotely controlled value: a key at the product-analytics service, whether its evaluated
// value or its JSON payload is read, how the remote value becomes a typed one, and the value in
// force while no usable remote value exists. Every flag of the app is declared in AppFlags.

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "tess/app/core/flags/variants.hpp"

namespace tess::app {

// What a flag kind contributes: the parser of a present remote value and the JSON form of a
// value for the exposure event.
struct FlagParts {
  std::string key;
  bool isPayload = false;
  bool trackExposure = false;
  std::any defaultValue;  // empty: the flag's default is "none"
  std::function<std::any(const nlohmann::json&)> parse;
  std::function<nlohmann::json(const std::any&)> toJson;
};

class FeatureFlagBase {
 public:
  virtual ~FeatureFlagBase() = default;
  const std::string& key() const { return parts_->key; }
  // "payload:" + key or "value:" + key: the flag's key in the cache map.
  const std::string& cacheKey() const { return cacheKey_; }
  bool isPayload() const { return parts_->isPayload; }
  bool trackExposure() const { return parts_->trackExposure; }

  // The value stored for a present remote value; throws when a typed parser rejects it.
  std::any parseAny(const nlohmann::json& remote) const;
  // The default, type-erased (empty for a flag whose default is none).
  const std::any& defaultAny() const { return parts_->defaultValue; }
  // The JSON form of a value of this flag (null for none).
  nlohmann::json responseJson(const std::any& value) const;

 protected:
  explicit FeatureFlagBase(FlagParts parts);

 private:
  std::shared_ptr<const FlagParts> parts_;
  std::string cacheKey_;
};

namespace flag_detail {
FlagParts booleanParts(std::string key, bool defaultValue, bool trackExposure, bool isPayload);
FlagParts integerPayloadParts(std::int64_t defaultValue, std::string key);
FlagParts payloadIntParts(std::int64_t defaultValue, std::string member, std::string key);
FlagParts payloadMapParts(std::string key, const nlohmann::json& defaultValue, bool trackExposure);
FlagParts payloadStringParts(std::string key);
FlagParts rawPayloadParts(std::string key);
// A variant flag: `fromText` gets the text value, or nothing when the value is not text.
FlagParts variantParts(std::string key, std::any defaultValue, std::function<std::any(const std::string*)> fromText,
                       std::function<std::string(const std::any&)> responseText, bool trackExposure);
FlagParts typedPayloadParts(std::string key, std::any defaultValue,
                            std::function<std::any(const nlohmann::json&)> parse);
}  // namespace flag_detail

template <class T>
class FeatureFlag final : public FeatureFlagBase {
 public:
  using ValueType = T;

  // The value in force while no usable remote value exists.
  T defaultValue() const {
    if constexpr (isOptional) {
      if (!defaultAny().has_value()) return T{};
    }
    return std::any_cast<const T&>(defaultAny());
  }

  // Reads the evaluated value: a boolean as is, anything else gives the default.
  static FeatureFlag boolean(std::string key, bool defaultValue = false, bool trackExposure = false)
    requires std::same_as<T, bool>
  {
    return FeatureFlag(flag_detail::booleanParts(std::move(key), defaultValue, trackExposure, false));
  }
  // As boolean, read from the payload.
  static FeatureFlag booleanPayload(std::string key, bool defaultValue = false, bool trackExposure = false)
    requires std::same_as<T, bool>
  {
    return FeatureFlag(flag_detail::booleanParts(std::move(key), defaultValue, trackExposure, true));
  }
  // A payload number: an integer as is, another number truncated toward zero.
  static FeatureFlag integerPayload(std::int64_t defaultValue, std::string key)
    requires std::same_as<T, std::int64_t>
  {
    return FeatureFlag(flag_detail::integerPayloadParts(defaultValue, std::move(key)));
  }
  // The number under `member` of a payload object, truncated toward zero.
  static FeatureFlag payloadInt(std::int64_t defaultValue, std::string member, std::string key)
    requires std::same_as<T, std::int64_t>
  {
    return FeatureFlag(flag_detail::payloadIntParts(defaultValue, std::move(member), std::move(key)));
  }
  // A payload object, deep-copied (deepCastMap).
  static FeatureFlag payloadMap(std::string key, const nlohmann::json& defaultValue, bool trackExposure = false)
    requires std::same_as<T, nlohmann::json>
  {
    return FeatureFlag(flag_detail::payloadMapParts(std::move(key), defaultValue, trackExposure));
  }
  // The trimmed, non-empty text under "url" of a payload object.
  static FeatureFlag payloadString(std::string key)
    requires std::same_as<T, std::optional<std::string>>
  {
    return FeatureFlag(flag_detail::payloadStringParts(std::move(key)));
  }
  // The decoded payload as received.
  static FeatureFlag rawPayload(std::string key)
    requires std::same_as<T, std::optional<nlohmann::json>>
  {
    return FeatureFlag(flag_detail::rawPayloadParts(std::move(key)));
  }
  // A variant of the enumeration T: text values go to its fromString, anything else gives its
  // fallback member.
  static FeatureFlag variant(std::string key, T defaultValue, bool trackExposure = false)
    requires VariantEnum<T>
  {
    return FeatureFlag(flag_detail::variantParts(
        std::move(key), std::any(defaultValue),
        [](const std::string* text) -> std::any {
          return variantFromString<T>(text ? std::optional<std::string_view>(*text) : std::nullopt);
        },
        [](const std::any& v) { return variantResponseText(std::any_cast<T>(v)); }, trackExposure));
  }
  // A payload read by the flag's own parser (which may throw on a malformed payload).
  template <class Parser>
  static FeatureFlag payload(T defaultValue, std::string key, Parser parser) {
    return FeatureFlag(flag_detail::typedPayloadParts(
        std::move(key), std::any(std::move(defaultValue)),
        [parser = std::move(parser)](const nlohmann::json& remote) -> std::any { return std::any(T(parser(remote))); }));
  }

 private:
  template <class U>
  struct IsOptional : std::false_type {};
  template <class U>
  struct IsOptional<std::optional<U>> : std::true_type {};
  static constexpr bool isOptional = IsOptional<T>::value;

  explicit FeatureFlag(FlagParts parts) : FeatureFlagBase(std::move(parts)) {}
};

// A new text-keyed copy of a decoded JSON object: nested objects and lists are copied too, so
// the result shares no container with its source. A non-object gives an empty object.
nlohmann::json deepCastMap(const nlohmann::json& object);

// The parser of "cross_note_chat": a boolean as is, {"enabled": boolean} gives that boolean,
// anything else false.
bool parseCrossNoteChat(const nlohmann::json& payload);

}  // namespace tess::app

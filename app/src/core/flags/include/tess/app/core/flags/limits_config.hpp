#pragma once
// The limits in force (recording length, imported file sizes by kind, folder count), from the
// remote flag "limits". Sizes are megabytes of 1,048,576 bytes.

#include <chrono>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

struct TierLimits {
  std::int64_t recordingMaxDurationSecs = 7200;
  std::int64_t maxAudioSizeMb = 1500;
  std::int64_t maxVideoSizeMb = 5000;
  std::int64_t maxImageSizeMb = 10;
  std::int64_t maxDocumentSizeMb = 10;
  std::int64_t maxPdfSizeMb = 20;
  std::int64_t maxDocxSizeMb = 10;
  std::int64_t maxTxtSizeMb = 2;
  std::int64_t maxFolders = 20;
  std::optional<std::int64_t> meetingBotMonthly;

  // The record the app ships with (used while the flag has no usable payload).
  static TierLimits builtIn();
  // A record object: each number truncated toward zero; a missing key or null gives the
  // member's default above. Throws std::invalid_argument for a value that is neither a number
  // nor null.
  static TierLimits fromJson(const nlohmann::json& object);
  nlohmann::json toJson() const;  // "meeting_bot_monthly" only when it has a value

  std::chrono::seconds recordingMaxDuration() const { return std::chrono::seconds(recordingMaxDurationSecs); }
  bool operator==(const TierLimits&) const = default;
};

class LimitsConfig {
 public:
  // The member of the "limits" payload that holds the record in force.
  static constexpr const char* recordMember = "default";

  explicit LimitsConfig(TierLimits record) : record_(record) {}
  static LimitsConfig builtIn() { return LimitsConfig(TierLimits::builtIn()); }

  // The parser of the flag: a non-object gives the built-in configuration; a missing or null
  // record member gives the built-in record; a record object is read by TierLimits::fromJson.
  // Throws std::invalid_argument for a record member of another type or a malformed field.
  static LimitsConfig parse(const nlohmann::json& payload);

  const TierLimits& forTier() const { return record_; }
  bool operator==(const LimitsConfig&) const = default;

 private:
  TierLimits record_;
};

}  // namespace tess::app

/*
 * Reads numeric limits from a remote payload and writes them back as JSON. A payload without a
 * record gives the built-in limits, while a record that is present is laid over a
 * default-constructed TierLimits, so keys it lacks do not take the built-in numbers. A malformed
 * record throws std::invalid_argument, which leaves the choice of fallback to the caller.
 */
#include "tess/app/core/flags/limits_config.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/flags/feature_flag.hpp"

namespace tess::app {

namespace {

using nlohmann::json;

// A number truncated toward zero; none for a missing key or null; throws for anything else.
std::optional<std::int64_t> readField(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    // Truncation gives 7 for 7.9 and -7 for -7.9. NaN, infinities and magnitudes of 9.2e18 or more
    // fall through to the throw, because casting a double outside the 64-bit range is undefined
    // behaviour.
    const double d = std::trunc(it->get<double>());
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  throw std::invalid_argument(std::string("limits: \"") + key + "\" is not a number");
}

void readInto(const json& object, const char* key, std::int64_t& field) {
  // A missing or null key leaves the field at the value it already had.
  if (auto v = readField(object, key)) field = *v;
}

}  // namespace

TierLimits TierLimits::builtIn() {
  TierLimits t;
  t.recordingMaxDurationSecs = 21600;
  t.maxAudioSizeMb = 3000;
  t.maxVideoSizeMb = 8000;
  t.maxImageSizeMb = 20;
  t.maxDocumentSizeMb = 20;
  t.maxPdfSizeMb = 50;
  t.maxDocxSizeMb = 10;
  t.maxTxtSizeMb = 10;
  t.maxFolders = 200;
  return t;
}

TierLimits TierLimits::fromJson(const json& object) {
  if (!object.is_object()) throw std::invalid_argument("limits: the record is not an object");
  TierLimits t;
  readInto(object, "recording_max_duration_secs", t.recordingMaxDurationSecs);
  readInto(object, "max_audio_size_mb", t.maxAudioSizeMb);
  readInto(object, "max_video_size_mb", t.maxVideoSizeMb);
  readInto(object, "max_image_size_mb", t.maxImageSizeMb);
  readInto(object, "max_document_size_mb", t.maxDocumentSizeMb);
  readInto(object, "max_pdf_size_mb", t.maxPdfSizeMb);
  readInto(object, "max_docx_size_mb", t.maxDocxSizeMb);
  readInto(object, "max_txt_size_mb", t.maxTxtSizeMb);
  readInto(object, "max_folders", t.maxFolders);
  // Assigned directly, so an absent key stays distinguishable from a limit of 0.
  t.meetingBotMonthly = readField(object, "meeting_bot_monthly");
  return t;
}

json TierLimits::toJson() const {
  json j = json::object();
  j["recording_max_duration_secs"] = recordingMaxDurationSecs;
  j["max_audio_size_mb"] = maxAudioSizeMb;
  j["max_video_size_mb"] = maxVideoSizeMb;
  j["max_image_size_mb"] = maxImageSizeMb;
  j["max_document_size_mb"] = maxDocumentSizeMb;
  j["max_pdf_size_mb"] = maxPdfSizeMb;
  j["max_docx_size_mb"] = maxDocxSizeMb;
  j["max_txt_size_mb"] = maxTxtSizeMb;
  j["max_folders"] = maxFolders;
  // Omitted when unset, so fromJson reads it back as unset.
  if (meetingBotMonthly) j["meeting_bot_monthly"] = *meetingBotMonthly;
  return j;
}

LimitsConfig LimitsConfig::parse(const json& payload) {
  if (!payload.is_object()) return builtIn();
  const json copy = deepCastMap(payload);
  // The iterator points into the local copy, which has to live until fromJson has returned.
  auto it = copy.find(recordMember);
  if (it == copy.end() || it->is_null()) return builtIn();
  if (!it->is_object()) throw std::invalid_argument("limits: the record member is not an object");
  return LimitsConfig(TierLimits::fromJson(*it));
}

}  // namespace tess::app

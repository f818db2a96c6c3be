/*
 * Copies the top level of a parameter map for a failure report, keeping text only under listed
 * keys and replacing other texts, lists and maps by their size.
 */
#include "params_redaction.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace tess::app {

namespace {

// Keys whose text values are identifiers or codes, never user content.
constexpr std::array<std::string_view, 40> kPlainTextKeys = {
    "platform",     "app_version",      "language_code",  "noteId",           "folderId",        "type",
    "state",        "processingErrorType", "sortBy",      "sourceOutputType", "summaryLength",   "length",
    "language",     "lang",             "langSource",     "sttLanguage",      "source",          "sourcePlatform",
    "contentType",  "uploadId",         "speakerId",      "targetSpeakerId",  "newSpeakerId",    "action",
    "botId",        "eventId",          "integrationId",  "applied_template_id", "provider",      "color",
    "outputType",   "locale",           "voiceId",        "videoId",          "calendarEventId", "src",
    "r2Path",       "startDate",        "endDate",        "error_code",
};

// The match is exact and case-sensitive: "noteId" passes, "noteid" does not. Text under a new key
// stays redacted until the key is added to the list.
bool isPlainTextKey(std::string_view key) {
  return std::find(kPlainTextKeys.begin(), kPlainTextKeys.end(), key) != kPlainTextKeys.end();
}

}  // namespace

nlohmann::ordered_json redactParamsForReport(const nlohmann::ordered_json& params) {
  // Params that are not a map give null, so nothing of them reaches the report.
  if (!params.is_object()) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto it = params.begin(); it != params.end(); ++it) {
    const auto& v = it.value();
    // A title of "Team sync" becomes "<redacted 9 chars>", where the size counts bytes. The key
    // list matters for text alone: a list under "type" is still replaced.
    if (v.is_string()) {
      out[it.key()] = isPlainTextKey(it.key()) ? v : nlohmann::ordered_json("<redacted " + std::to_string(v.get_ref<const std::string&>().size()) + " chars>");
    } else if (v.is_array()) {
      out[it.key()] = "<redacted list of " + std::to_string(v.size()) + ">";
    } else if (v.is_object()) {
      out[it.key()] = "<redacted map of " + std::to_string(v.size()) + ">";
    } else {
      out[it.key()] = v;
    }
  }
  return out;
}

}  // namespace tess::app

/*
 * Reads two version thresholds from a payload as trimmed text, independently of each other, so a
 * malformed one comes back empty without affecting its neighbour.
 */
#include "tess/app/core/flags/min_app_version.hpp"

#include <nlohmann/json.hpp>

namespace tess::app {

namespace {

std::string trimmedText(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return {};
  const auto& text = it->get_ref<const std::string&>();
  const char* ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  // For " 2.1.0 " first is 1 and last is 5, both inclusive, so the length is 5.
  return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

}  // namespace

MinAppVersionThresholds minAppVersionThresholds(const nlohmann::json& payload) {
  return {trimmedText(payload, "min_version"), trimmedText(payload, "min_version_soft")};
}

}  // namespace tess::app

#pragma once
// The version thresholds of the update prompts, from the payload of "min_app_version_store".

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tess::app {

struct MinAppVersionThresholds {
  std::string minVersion;      // hard minimum; empty when none
  std::string minVersionSoft;  // skippable minimum; empty when none
  bool operator==(const MinAppVersionThresholds&) const = default;
};

// Reads "min_version" and "min_version_soft", trimmed. A missing entry, or one that is not text,
// gives the flag default's value (empty), so a malformed threshold disables only itself and never
// the prompts' evaluation.
MinAppVersionThresholds minAppVersionThresholds(const nlohmann::json& payload);

}  // namespace tess::app

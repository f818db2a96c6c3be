#pragma once
// The remotely configured note templates of the "note-templates" flag, validated; never empty (a
// payload without a valid entry gives the built-in "auto_format" entry).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/audio_payloads.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

struct TemplateConfig {
  std::string id;
  std::string displayNameKey;
  std::optional<std::string> descriptionKey;
  std::string iconKey;
  std::string loadingMessageKey;
  std::int64_t sortOrder = 0;
  bool constrained = false;
  std::optional<SummaryLength> defaultLength;
  std::optional<std::vector<std::string>> sectionKeys;
  std::optional<std::string> analyzerHint;

  bool operator==(const TemplateConfig&) const = default;
  std::string toString() const;  // "TemplateConfig(id: ..."
  nlohmann::json toJson() const;  // snake_case; absent optional fields left out
  static std::optional<TemplateConfig> tryParse(const nlohmann::json& entry);
  static const std::vector<TemplateConfig>& fallback();
};

std::vector<TemplateConfig> parseTemplateConfigs(const nlohmann::json& payload);

// The templates of the "note-templates" flag's payload, validated and sorted; never empty. It
// watches the flag, so a new payload gives a new list.
extern const Provider<std::vector<TemplateConfig>> templateConfigsProvider;

}  // namespace tess::app

/*
 * Turns a feature-flag payload into a sorted list of template configs, with a built-in one-item
 * list when nothing usable arrives. The provider watches the flag and passes its value to
 * parseTemplateConfigs, which runs each entry through TemplateConfig::tryParse and drops those it
 * rejects. The result is therefore never empty.
 */
#include "tess/app/features/templates/template_config.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"

namespace tess::app {

using nlohmann::json;

namespace {

// A missing key, a non-string and an empty string all give nullopt, so callers need just one test
// for "no usable text".
std::optional<std::string> text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string TemplateConfig::toString() const {
  return "TemplateConfig(id: " + id + ", displayNameKey: " + displayNameKey + ", sortOrder: " + std::to_string(sortOrder) +
         ", constrained: " + (constrained ? "true" : "false") + ")";
}

// Unset optional fields are left out rather than written as null. Keys here are snake_case while
// tryParse reads camelCase, so this output is not input for tryParse.
json TemplateConfig::toJson() const {
  json out{{"id", id}, {"display_name_key", displayNameKey}};
  if (descriptionKey) out["description_key"] = *descriptionKey;
  out["icon_key"] = iconKey;
  out["loading_message_key"] = loadingMessageKey;
  out["sort_order"] = sortOrder;
  out["constrained"] = constrained;
  if (defaultLength) out["default_length"] = std::string(wireString(*defaultLength));
  if (sectionKeys) out["section_keys"] = *sectionKeys;
  if (analyzerHint) out["analyzer_hint"] = *analyzerHint;
  return out;
}

// Rejects the whole entry when a required field is missing or of the wrong type. Unusable optional
// text is merely left unset.
std::optional<TemplateConfig> TemplateConfig::tryParse(const json& e) {
  if (!e.is_object()) return std::nullopt;
  TemplateConfig c;
  auto id = text(e, "id"), name = text(e, "displayNameKey"), icon = text(e, "iconKey"), loading = text(e, "loadingMessageKey");
  if (!id || !name || !icon || !loading) return std::nullopt;
  auto order = e.find("sortOrder");
  auto constrained = e.find("constrained");
  if (order == e.end() || !order->is_number() || constrained == e.end() || !constrained->is_boolean()) return std::nullopt;
  c.id = *id;
  c.displayNameKey = *name;
  c.iconKey = *icon;
  c.loadingMessageKey = *loading;
  // Accepts fractional numbers and cuts toward zero: 2.9 becomes 2 and -2.9 becomes -2.
  c.sortOrder = static_cast<std::int64_t>(std::trunc(order->get<double>()));
  c.constrained = constrained->get<bool>();
  c.descriptionKey = text(e, "descriptionKey");
  c.analyzerHint = text(e, "analyzerHint");
  if (auto length = text(e, "defaultLength")) {
    std::string l = *length;
    // Lowercased before the lookup, so the payload's letter case does not matter.
    for (auto& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    c.defaultLength = summaryLengthFromWire(l);
  }
  // Absent or null is fine, but any other non-array rejects the entry. Within an array, unusable
  // items are skipped: ["a", 5, ""] keeps "a", and [5] leaves sectionKeys unset.
  auto keys = e.find("sectionKeys");
  if (keys != e.end() && !keys->is_null()) {
    if (!keys->is_array()) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& k : *keys)
      if (k.is_string() && !k.get_ref<const std::string&>().empty()) kept.push_back(k.get<std::string>());
    if (!kept.empty()) c.sectionKeys = std::move(kept);
  }
  // Has to come after the filtering above: a constrained entry whose keys were all skipped is
  // rejected too.
  if (c.constrained && !c.sectionKeys) return std::nullopt;
  return c;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<TemplateConfig>& TemplateConfig::fallback() {
  static const std::vector<TemplateConfig> list{TemplateConfig{.id = "auto_format",
                                                               .displayNameKey = "template_auto_format_name",
                                                               .iconKey = "auto_format",
                                                               .loadingMessageKey = "template_auto_format_loading"}};
  return list;
}

std::vector<TemplateConfig> parseTemplateConfigs(const json& payload) {
  if (!payload.is_object()) return TemplateConfig::fallback();
  auto it = payload.find("templates");
  if (it == payload.end() || !it->is_array() || it->empty()) return TemplateConfig::fallback();
  std::vector<TemplateConfig> out;
  for (const auto& e : *it)
    if (auto c = TemplateConfig::tryParse(e)) out.push_back(std::move(*c));
  if (out.empty()) return TemplateConfig::fallback();
  // Stable, so entries with equal sortOrder keep payload order: 3, 1, 1 becomes the two 1s as they
  // came, then 3.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sortOrder < b.sortOrder; });
  return out;
}

const Provider<std::vector<TemplateConfig>> templateConfigsProvider(
    [](Ref& ref) { return parseTemplateConfigs(watchFlag(ref, AppFlags::noteTemplatesPayload)); },
    {.name = "templateConfigsProvider", .autoDispose = true});

}  // namespace tess::app

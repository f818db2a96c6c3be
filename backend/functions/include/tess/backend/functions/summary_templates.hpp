#pragma once
// Summary templates on the back end: the seeded catalogue it serves in camelCase, and the lookup
// that turns a template id (seeded, or one of the user's own under users/<uid>/summary_templates)
// into the sections a summary is laid out in.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::backend {

class DocumentDb;

struct SummaryTemplateSectionSpec {
  std::string key;
  std::string title;
};

struct SummaryTemplateSpec {
  std::string id;
  std::vector<SummaryTemplateSectionSpec> sections;
  std::optional<std::string> context;
};

// The seeded catalogue as the "getSummaryTemplatesV2" callable answers it.
nlohmann::json seededSummaryTemplates();

// The template of that id for that user: a seeded one first, else the user's own document.
// None when neither exists or the user's document holds no usable section.
std::optional<SummaryTemplateSpec> findSummaryTemplate(DocumentDb& docs, const std::string& uid, const std::string& id);

// The user's default template ("default_summary_template_id" of users/<uid>), resolved; none when
// unset or when it names a template that no longer exists.
std::optional<SummaryTemplateSpec> defaultSummaryTemplate(DocumentDb& docs, const std::string& uid);
// The user's "default_summary_length" ("short", "medium", "long"); medium when absent or unknown.
std::string defaultSummaryLength(DocumentDb& docs, const std::string& uid);

// The sections to write, in template order, kept to the given keys when some are given.
std::vector<SummaryTemplateSectionSpec> enabledSections(const SummaryTemplateSpec& spec,
                                                        const std::vector<std::string>& enabledKeys);

}  // namespace tess::backend

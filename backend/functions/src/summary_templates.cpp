/*
 * Supplies summary templates from two sources: a table built into the program and the documents a
 * user keeps in the database. A lookup by id tries the table first and then the user's documents,
 * and both end in the same spec of keyed sections. The JSON listing is rendered from the same
 * table with the same key function, so a key in the listing matches the key in the spec. The
 * default lookup resolves its stored id through that same path. Missing or unusable values fall
 * back to no template, the length "medium" or the full section list.
 */
#include "tess/backend/functions/summary_templates.hpp"

#include <algorithm>

#include "function_support.hpp"
#include "tess/backend/document_db.hpp"

namespace tess::backend {

namespace seeded_templates {

using nlohmann::json;

constexpr const char* kDatabase = "velmoro";

// The pointers refer to string literals, so a seed owns no text and nothing has to be freed. A
// null in an optional field leaves that key out of the JSON instead of writing a null.
struct Seed {
  const char* id;
  const char* name;
  const char* subtitle;
  const char* segment;
  // In the table, the first seed of each segment carries the label and the later ones of that
  // segment leave it null.
  const char* segmentLabel;  // may be null
  // Numbers of one segment lie together: business has 1 to 4, personal 10 and 11, healthcare 20. A
  // new seed needs a number inside its segment's run to sort beside its siblings.
  int sortOrder;
  const char* defaultLength;  // may be null
  std::vector<std::pair<const char*, const char*>> sections;  // title, instructions
};

// Keys are derived from the titles as the app derives them for its own templates.
std::string keyOf(const std::string& title) {
  std::string out;
  // Remembers that separators were skipped. The underscore is written when the next letter or
  // digit arrives, so "Attendees & Purpose" becomes "attendees_purpose" with one underscore, and
  // none can end up at either end.
  bool gap = false;
  // Unsigned, because std::tolower is undefined for negative values other than EOF.
  for (unsigned char c : title) {
    const char l = static_cast<char>(std::tolower(c));
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      if (gap && !out.empty()) out += '_';
      out += l;
      gap = false;
    } else {
      gap = true;
    }
  }
  return out.empty() ? "section" : out;
}

// Built on the first call and kept until the program ends, so references into it stay valid. Ids
// must stay unique, since the lookup stops at the first match.
const std::vector<Seed>& seeds() {
  static const std::vector<Seed> all = {
      {"meeting_minutes", "Meeting Minutes", "Decisions, owners and next steps", "business", "Business", 1, nullptr,
       {{"Attendees & Purpose", "Who took part and why the meeting was held."},
        {"Discussion Points", "The main topics, in the order they came up."},
        {"Decisions", "What was agreed."},
        {"Action Items", "Tasks with their owners and dates."}}},
      {"executive_brief", "Executive Brief", "The essentials in a minute", "business", nullptr, 2, "short",
       {{"Bottom Line", "The single most important takeaway."},
        {"Key Points", "Three to five points a busy reader needs."},
        {"Next Steps", "What happens next."}}},
      {"sales_call", "Sales Call", "Needs, objections and follow-ups", "business", nullptr, 3, nullptr,
       {{"Customer Needs", "What the customer is trying to achieve."},
        {"Objections", "Concerns that were raised."},
        {"Follow Ups", "Promised follow-ups and next steps."}}},
      {"one_on_one", "One-on-One", "Wins, blockers and growth", "business", nullptr, 4, nullptr,
       {{"Wins", "What went well."}, {"Blockers", "What is in the way."}, {"Action Items", "Agreed tasks."}}},
      {"daily_journal", "Daily Journal", "Reflect on your day", "personal", "Personal", 10, nullptr,
       {{"Highlights", "The moments that stood out."}, {"Reflections", "Thoughts and feelings about the day."}}},
      {"brainstorm", "Brainstorm", "Ideas, grouped and ranked", "personal", nullptr, 11, nullptr,
       {{"Ideas", "Every idea that came up."}, {"Most Promising", "The ideas worth pursuing."}}},
      {"soap", "SOAP Note", "Subjective, objective, assessment, plan", "healthcare", "Healthcare", 20, nullptr,
       {{"Subjective", "The patient's own account."},
        {"Objective", "Observations and measurements."},
        {"Assessment", "The clinician's assessment."},
        {"Plan", "Treatment and follow-up."}}},
      {"client_intake", "Client Intake", "Facts, goals and open questions", "legal", "Legal", 30, nullptr,
       {{"Background", "The facts of the matter."}, {"Client Goals", "What the client wants."},
        {"Open Questions", "What still needs to be found out."}}},
      {"lecture_notes", "Lecture Notes", "Concepts, examples and questions", "student", "Student", 40, "long",
       {{"Main Concepts", "The ideas the lecture taught."}, {"Examples", "Examples used to explain them."},
        {"Questions", "Points to review."}}},
      {"study_guide", "Study Guide", "Ready for revision", "student", nullptr, 41, nullptr,
       {{"Key Terms", "Terms and their meaning."}, {"Summary", "The material in brief."}}},
      {"therapy_session", "Therapy Session", "Themes, progress and plan", "psychology", "Therapy", 50, nullptr,
       {{"Themes", "Themes that came up in the session."}, {"Progress", "Changes since the last session."},
        {"Plan", "Agreed next steps."}}},
      {"sermon_notes", "Sermon Notes", "Message, passages and application", "faith", "Faith", 60, nullptr,
       {{"Main Message", "The heart of the sermon."}, {"Passages", "Passages that were read."},
        {"Application", "How to live it out."}}},
  };
  return all;
}

std::optional<SummaryTemplateSpec> seeded(const std::string& id) {
  for (const auto& s : seeds()) {
    if (id != s.id) continue;
    // The context stays unset for a built-in template, and the instructions are not carried into
    // the spec.
    SummaryTemplateSpec spec{s.id, {}, std::nullopt};
    for (const auto& [title, instructions] : s.sections) spec.sections.push_back({keyOf(title), title});
    return spec;
  }
  return std::nullopt;
}

// Whitespace alone gives an empty string. For "  Plan \n" the first kept index is 2 and the last
// is 5, so 5 - 2 + 1 = 4 characters are copied.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace seeded_templates

using nlohmann::json;
using namespace seeded_templates;

json seededSummaryTemplates() {
  json out = json::array();
  for (const auto& s : seeds()) {
    json sections = json::array();
    for (const auto& [title, instructions] : s.sections)
      sections.push_back(json{{"key", keyOf(title)}, {"title", title}, {"instructions", instructions}});
    json t{{"id", s.id}, {"name", s.name}, {"subtitle", s.subtitle}, {"segment", s.segment},
           {"sortOrder", s.sortOrder}, {"sections", std::move(sections)}};
    // Callers must test for the presence of these two keys, as a null is never written.
    if (s.segmentLabel) t["segmentLabel"] = s.segmentLabel;
    if (s.defaultLength) t["defaultLength"] = s.defaultLength;
    out.push_back(std::move(t));
  }
  return out;
}

// A built-in id wins over a user's document of the same id and needs no database read.
std::optional<SummaryTemplateSpec> findSummaryTemplate(DocumentDb& docs, const std::string& uid, const std::string& id) {
  if (auto s = seeded(id)) return s;
  // Both ids become segments of the path below, so they are checked before they are joined into
  // it.
  if (!fn::isDocumentId(id) || !fn::isDocumentId(uid)) return std::nullopt;
  auto doc = docs.get(kDatabase, "users/" + uid + "/summary_templates/" + id);
  if (!doc) return std::nullopt;
  SummaryTemplateSpec spec{id, {}, std::nullopt};
  const json sections = doc->data.value("sections", json::array());
  // A "sections" value of another type counts as having none, which ends in nullopt further down.
  if (sections.is_array()) {
    for (const auto& s : sections) {
      const std::string key = fn::textField(s, "key");
      const std::string title = seeded_templates::trimmed(fn::textField(s, "title"));
      // An incomplete section is dropped alone, and the others keep their order.
      if (key.empty() || title.empty()) continue;
      spec.sections.push_back({key, title});
    }
  }
  const std::string context = seeded_templates::trimmed(fn::textField(doc->data, "context"));
  if (!context.empty()) spec.context = context;
  // A returned spec therefore has at least one section, which also holds for the built-in ones.
  if (spec.sections.empty()) return std::nullopt;
  return spec;
}

// The stored id may name a built-in template or one of the user's own. An id that no longer
// resolves gives nullopt, just like having no default.
std::optional<SummaryTemplateSpec> defaultSummaryTemplate(DocumentDb& docs, const std::string& uid) {
  if (!fn::isDocumentId(uid)) return std::nullopt;
  auto user = docs.get(kDatabase, "users/" + uid);
  if (!user) return std::nullopt;
  const std::string id = fn::textField(user->data, "default_summary_template_id");
  if (id.empty()) return std::nullopt;
  return findSummaryTemplate(docs, uid, id);
}

std::string defaultSummaryLength(DocumentDb& docs, const std::string& uid) {
  if (!fn::isDocumentId(uid)) return "medium";
  auto user = docs.get(kDatabase, "users/" + uid);
  if (!user) return "medium";
  const std::string length = fn::textField(user->data, "default_summary_length");
  // The match is exact, so "Long" or an unknown word also gives "medium".
  return length == "short" || length == "long" ? length : "medium";
}

// An empty key list means that no choice was made, not that everything is off. The result follows
// the order of the spec: keys {"action_items", "wins"} on the one-on-one template give wins, then
// action_items.
std::vector<SummaryTemplateSectionSpec> enabledSections(const SummaryTemplateSpec& spec,
                                                        const std::vector<std::string>& enabledKeys) {
  if (enabledKeys.empty()) return spec.sections;
  std::vector<SummaryTemplateSectionSpec> out;
  for (const auto& s : spec.sections)
    if (std::find(enabledKeys.begin(), enabledKeys.end(), s.key) != enabledKeys.end()) out.push_back(s);
  // If none of the keys is known to the spec, the full list is returned, so filtering never
  // empties a template that has sections.
  return out.empty() ? spec.sections : out;
}

}  // namespace tess::backend

/*
 * Turns JSON into `SummaryTemplate` records, joins seeded and custom ones into a single catalogue,
 * and supplies the texts, icons and editing rules that go with them. Both parsers share the same
 * small readers, which answer a missing or wrongly typed field with none or 0, so bad data costs a
 * section or a template and does not throw. Only a reply without a template list throws. The
 * built-in template takes neither parsing path: the catalogue's constructor puts it in front. For
 * the editor, `deriveSectionKey` makes the keys whose uniqueness `validate` later checks, and
 * `dropIndex` yields the target that `moveSection` takes.
 */
#include "tess/app/features/templates/summary_template.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "tess/app/core/note_models/note.hpp"
#include "tess/app/core/note_models/note_output.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app {

using nlohmann::json;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
  // which the bytes of non-ASCII UTF-8 text are where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Text whose trimmed form is not empty, kept untrimmed; else none.
std::optional<std::string> nonBlank(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  if (trimText(s).empty()) return std::nullopt;
  return s;
}

// Looser than `nonBlank`: a text of spaces only passes, since just the empty string is refused.
std::optional<std::string> nonEmptyText(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// A missing or non-numeric value counts as 0, and a fraction is cut toward zero: 2.9 gives 2 and
// -2.9 gives -2.
std::int64_t sortOrderOf(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return static_cast<std::int64_t>(std::trunc(it->get<double>()));
}

// Sections with a key and a title; with `needInstructions`, also with instructions.
std::vector<SummaryTemplateSection> readSections(const json& object, bool needInstructions) {
  // An unusable section is skipped on its own and the others keep their order. The result can
  // therefore be empty, which both parsers take as a reason to refuse the whole template.
  std::vector<SummaryTemplateSection> out;
  auto it = object.find("sections");
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& s : *it) {
    if (!s.is_object()) continue;
    auto key = nonEmptyText(s, "key");
    auto title = nonEmptyText(s, "title");
    if (!key || !title) continue;
    // Blank instructions become none. A seeded section is still kept then; a stored custom one is
    // dropped by the next line.
    auto instructions = nonBlank(s, "instructions");
    if (needInstructions && !instructions) continue;
    out.push_back({*key, *title, instructions});
  }
  return out;
}

}  // namespace

std::string trimText(std::string_view text) {
  const auto b = text.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  // The search from the end must succeed here, because the early return has dealt with text that
  // is all whitespace. For " ab " the first hit is 1 and the last is 2, so the length is 2.
  return std::string(text.substr(b, text.find_last_not_of(" \t\r\n\f\v") - b + 1));
}

// These names are also what `summaryTemplateSegmentFromString` compares its lower-cased input
// with, so a name containing a capital could never be matched.
std::string_view memberName(SummaryTemplateSegment segment) {
  switch (segment) {
    case SummaryTemplateSegment::yours: return "yours";
    case SummaryTemplateSegment::business: return "business";
    case SummaryTemplateSegment::personal: return "personal";
    case SummaryTemplateSegment::healthcare: return "healthcare";
    case SummaryTemplateSegment::legal: return "legal";
    case SummaryTemplateSegment::student: return "student";
    case SummaryTemplateSegment::psychology: return "psychology";
    case SummaryTemplateSegment::faith: return "faith";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new member lacks a case.
  return "yours";
}

std::optional<SummaryTemplateSegment> summaryTemplateSegmentFromString(std::string_view text) {
  const std::string wanted = lower(trimText(text));
  for (auto s : allSummaryTemplateSegments)
    if (memberName(s) == wanted) return s;
  return std::nullopt;
}

std::string SummaryTemplate::toString() const {
  return "SummaryTemplate(id: " + id + ", name: " + name + ", segment: " + std::string(memberName(segment)) +
         ", sections: " + std::to_string(sections.size()) + ", sortOrder: " + std::to_string(sortOrder) +
         ", isCustom: " + (isCustom ? "true" : "false") + ")";
}

// Built on the first call and kept for the life of the program, so the reference stays valid. It
// has no sections, which `tryParseSeeded` would refuse. Its English name and subtitle are replaced
// by localized ones in `displayName` and `displaySubtitle`.
const SummaryTemplate& SummaryTemplate::autoFormat() {
  static const SummaryTemplate t{.id = std::string(autoFormatId),
                                 .name = "Auto Format",
                                 .subtitle = "For a balanced summary",
                                 .segment = SummaryTemplateSegment::business,
                                 .iconKey = "auto_format",
                                 .sortOrder = -1};
  return t;
}

std::optional<SummaryLength> SummaryTemplate::parseSummaryLength(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string s = lower(trimText(value.get_ref<const std::string&>()));
  if (s == "short") return SummaryLength::short_;
  if (s == "medium") return SummaryLength::medium;
  if (s == "long") return SummaryLength::long_;
  return std::nullopt;
}

// Id, name, a known segment and at least one usable section are required; without any one of them
// the entry is refused. The remaining fields fall back to none, 0 or, for the icon, the id.
std::optional<SummaryTemplate> SummaryTemplate::tryParseSeeded(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = nonEmptyText(entry, "id");
  auto name = nonEmptyText(entry, "name");
  auto segmentText = nonEmptyText(entry, "segment");
  if (!id || !name || !segmentText) return std::nullopt;
  auto segment = summaryTemplateSegmentFromString(*segmentText);
  if (!segment) return std::nullopt;
  auto sections = readSections(entry, false);
  if (sections.empty()) return std::nullopt;
  SummaryTemplate t;
  t.id = *id;
  t.name = *name;
  t.segment = *segment;
  t.sections = std::move(sections);
  t.sortOrder = sortOrderOf(entry, "sortOrder");
  t.subtitle = nonBlank(entry, "subtitle");
  t.segmentLabel = nonBlank(entry, "segmentLabel");
  t.iconKey = nonBlank(entry, "iconKey");
  // The id serves as icon key, so an entry with the id "soap" gets the stethoscope without naming
  // an icon. An id that the icon table lacks ends up as "article.svg".
  if (!t.iconKey) t.iconKey = t.id;
  // A missing key yields a JSON null here, which `parseSummaryLength` answers with none. `value`
  // throws on anything but an object, hence the check at the top.
  t.defaultLength = parseSummaryLength(entry.value("defaultLength", json()));
  return t;
}

// The id comes from the argument, not from the document's fields. Whatever segment the document
// holds, the result is in `yours`, and each section must have instructions.
std::optional<SummaryTemplate> SummaryTemplate::tryParseFirestore(const std::string& id, const json* data) {
  if (!data || !data->is_object()) return std::nullopt;
  auto name = nonEmptyText(*data, "name");
  if (!name) return std::nullopt;
  auto sections = readSections(*data, true);
  if (sections.empty()) return std::nullopt;
  SummaryTemplate t;
  t.id = id;
  t.name = *name;
  t.segment = SummaryTemplateSegment::yours;
  t.sections = std::move(sections);
  t.sortOrder = sortOrderOf(*data, "sort_order");
  t.subtitle = nonBlank(*data, "subtitle");
  t.context = nonBlank(*data, "context");
  t.iconKey = nonBlank(*data, "icon_key");
  // Only a missing key gives "custom", which shows "user.svg". A key that is present but blank or
  // not text leaves the icon none, which shows "article.svg".
  if (!data->contains("icon_key")) t.iconKey = "custom";
  t.defaultLength = parseSummaryLength(data->value("default_length", json()));
  t.isCustom = true;
  return t;
}

// The id and `isCustom` are not written, as `tryParseFirestore` sets both itself. Absent
// instructions are written as null, and such a section is dropped when read back; `validate`
// refuses a template that has one.
json SummaryTemplate::toFirestore() const {
  json out{{"name", name}};
  if (subtitle) out["subtitle"] = *subtitle;
  out["segment"] = "yours";
  if (context) out["context"] = *context;
  json list = json::array();
  for (const auto& s : sections)
    list.push_back(json{{"key", s.key}, {"title", s.title}, {"instructions", s.instructions ? json(*s.instructions) : json()}});
  out["sections"] = std::move(list);
  if (iconKey) out["icon_key"] = *iconKey;
  if (defaultLength) out["default_length"] = std::string(wireString(*defaultLength));
  out["sort_order"] = sortOrder;
  return out;
}

SeededTemplatesParse parseSeededSummaryTemplates(const json& response) {
  auto it = response.is_object() ? response.find("templates") : response.end();
  // The object test comes before the iterator is used, so `it` is dereferenced only when it points
  // at an existing "templates" entry. An empty list is valid and gives an empty result.
  if (!response.is_object() || it == response.end() || !it->is_array()) throw std::runtime_error("malformed_response");
  SeededTemplatesParse out;
  for (const auto& entry : *it) {
    if (auto t = SummaryTemplate::tryParseSeeded(entry)) {
      out.templates.push_back(std::move(*t));
    } else {
      ++out.dropped;
    }
  }
  // Stable, so templates with an equal `sortOrder`, including those that got 0 for lack of one,
  // stay in the order of the reply.
  std::stable_sort(out.templates.begin(), out.templates.end(),
                   [](const SummaryTemplate& a, const SummaryTemplate& b) { return a.sortOrder < b.sortOrder; });
  return out;
}

SummaryTemplateCatalog::SummaryTemplateCatalog(std::vector<SummaryTemplate> seededWithoutBuiltIn,
                                               std::vector<SummaryTemplate> custom)
    : custom_(std::move(custom)) {
  seeded_.reserve(seededWithoutBuiltIn.size() + 1);
  seeded_.push_back(SummaryTemplate::autoFormat());
  for (auto& t : seededWithoutBuiltIn) seeded_.push_back(std::move(t));
  // Reads `seeded_` and not the parameter, whose templates have been moved from by now.
  for (const auto& t : seeded_) {
    // The built-in template stands first, belongs to `business` and has no label. Without this
    // skip it would claim that segment and leave its caption none, since `emplace` does not
    // replace an existing entry.
    if (t.isAutoFormat() || t.segment == SummaryTemplateSegment::yours) continue;
    labels_.emplace(t.segment, t.segmentLabel);  // the first template of a segment decides
  }
}

std::vector<SummaryTemplate> SummaryTemplateCatalog::all() const {
  std::vector<SummaryTemplate> out = custom_;
  out.insert(out.end(), seeded_.begin(), seeded_.end());
  return out;
}

// Follows the order of `allSummaryTemplateSegments`, not that of the templates. The built-in
// template alone does not make `business` appear, because the constructor gives it no label entry.
std::vector<SummaryTemplateSegment> SummaryTemplateCatalog::seededSegments() const {
  std::vector<SummaryTemplateSegment> out;
  for (auto s : allSummaryTemplateSegments)
    if (s != SummaryTemplateSegment::yours && labels_.contains(s)) out.push_back(s);
  return out;
}

// Searches in the order of `all()` without building the joined list, so a custom template wins
// over a seeded one with the same id. An unknown id gives none, whereas an absent id gives the
// built-in template.
std::optional<SummaryTemplate> SummaryTemplateCatalog::byId(const std::optional<std::string>& id) const {
  if (!id) return SummaryTemplate::autoFormat();
  for (const auto& t : custom_)
    if (t.id == *id) return t;
  for (const auto& t : seeded_)
    if (t.id == *id) return t;
  return std::nullopt;
}

std::string resolveSummaryTemplateIcon(const std::optional<std::string>& iconKey) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"auto_format", "magic-wand.svg"},        {"meeting_minutes", "note-pencil.svg"},
      {"executive_brief", "briefcase.svg"},     {"hiring_interview", "users.svg"},
      {"sales_call", "chart-line-up.svg"},      {"project_kickoff", "rocket-launch.svg"},
      {"daily_journal", "notebook.svg"},        {"brainstorm", "brain.svg"},
      {"weekly_review", "calendar-check.svg"},  {"soap", "stethoscope.svg"},
      {"patient_intake", "first-aid-kit.svg"},  {"study_guide", "book.svg"},
      {"lecture_notes", "graduation-cap.svg"},  {"research_interview", "microphone.svg"},
      {"client_intake", "handshake.svg"},       {"deposition_summary", "gavel.svg"},
      {"case_strategy", "scales.svg"},          {"intake_assessment", "list-checks.svg"},
      {"therapy_progress_note", "note-pencil.svg"}, {"therapy_session", "heart.svg"},
      {"therapy_soap", "heart.svg"},            {"one_on_one", "chats.svg"},
      {"sermon_notes", "church.svg"},           {"bible_study", "cross.svg"},
      {"cease_desist", "prohibit.svg"},         {"hospice_visit", "first-aid-kit.svg"},
      {"home_visit", "house.svg"},              {"clinical_handover", "pulse.svg"},
      {"collateral_contact", "address-book.svg"}, {"clinical_supervision", "binoculars.svg"},
      {"psychodynamic_session", "spiral.svg"},  {"behaviour_assessment", "flow-arrow.svg"},
      {"evidence_log", "archive.svg"},          {"process_audit", "stamp.svg"},
      {"board_minutes", "bank.svg"},            {"deal_qualification", "strategy.svg"},
      {"call_review", "gauge.svg"},             {"custom", "user.svg"},
  };
  if (!iconKey) return "article.svg";
  auto it = table.find(*iconKey);
  return it == table.end() ? "article.svg" : it->second;
}

std::string summaryTemplateIconAsset(const std::optional<std::string>& iconKey) {
  return "assets/icons/phosphor/regular/" + resolveSummaryTemplateIcon(iconKey);
}

// A missing summary, missing data, data that is not an object and an id that is not text all give
// none. An empty string is returned as it is.
std::optional<std::string> appliedSummaryTemplateId(const Note& note) {
  const BaseOutputData* summary = note.outputFor(NoteOutputType::summary);
  if (!summary || !summary->data) return std::nullopt;
  const auto& data = summary->data->get();
  if (!data.is_object()) return std::nullopt;
  auto it = data.find("applied_template_id");
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string displayName(const SummaryTemplate& t, const AppLocalizations& l) {
  return t.isAutoFormat() ? l.summaryTemplates_autoName() : t.name;
}

std::optional<std::string> displaySubtitle(const SummaryTemplate& t, const AppLocalizations& l) {
  if (t.isAutoFormat()) return l.summaryTemplates_autoSubtitle();
  return t.subtitle;
}

std::string segmentLabel(SummaryTemplateSegment segment, const AppLocalizations& l) {
  switch (segment) {
    case SummaryTemplateSegment::yours: return l.summaryTemplateSegment_yours();
    case SummaryTemplateSegment::business: return l.summaryTemplateSegment_business();
    case SummaryTemplateSegment::personal: return l.summaryTemplateSegment_personal();
    case SummaryTemplateSegment::healthcare: return l.summaryTemplateSegment_healthcare();
    case SummaryTemplateSegment::legal: return l.summaryTemplateSegment_legal();
    case SummaryTemplateSegment::student: return l.summaryTemplateSegment_student();
    case SummaryTemplateSegment::psychology: return l.summaryTemplateSegment_psychology();
    case SummaryTemplateSegment::faith: return l.summaryTemplateSegment_faith();
  }
  return l.summaryTemplateSegment_yours();
}

// Returns the first problem met, going section by section. With two sections sharing a key and a
// third left blank, the answer is "duplicate_keys", because the third is never looked at.
std::optional<std::string> CustomTemplateRules::validate(const SummaryTemplate& t) {
  if (trimText(t.name).empty()) return "empty_name";
  if (t.sections.empty()) return "no_sections";
  std::set<std::string> keys;
  for (const auto& s : t.sections) {
    if (trimText(s.title).empty() || !s.instructions || trimText(*s.instructions).empty()) return "incomplete_section";
    if (!keys.insert(s.key).second) return "duplicate_keys";
  }
  return std::nullopt;
}

// Each run of other characters becomes one underscore, and underscores at the ends are cut: "Key
// Points & Risks!" gives "key_points_risks". Only a-z and 0-9 survive, so a title without any of
// them gives "section".
std::string CustomTemplateRules::deriveSectionKey(const std::string& title, const std::set<std::string>& taken) {
  const std::string t = lower(trimText(title));
  std::string base;
  bool run = false;
  for (char c : t) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      base += c;
      run = false;
    } else if (!run) {
      base += '_';
      run = true;
    }
  }
  const auto b = base.find_first_not_of('_');
  base = b == std::string::npos ? "" : base.substr(b, base.find_last_not_of('_') - b + 1);
  if (base.empty()) base = "section";
  if (!taken.contains(base)) return base;
  // Numbering starts at 2, as the bare key counts as the first: with "summary" and "summary_2"
  // taken, the result is "summary_3". The loop ends because `taken` is finite.
  for (int n = 2;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (!taken.contains(candidate)) return candidate;
  }
}

// `taken` is not changed, so a caller building several sections must add each new key before the
// next call. Nothing is refused here: a blank title gives the key "section" and an empty title,
// which `validate` reports.
SummaryTemplateSection CustomTemplateRules::buildSection(const std::set<std::string>& taken, const std::string& title,
                                                         const std::string& instructions) {
  return {deriveSectionKey(title, taken), trimText(title), trimText(instructions)};
}

void CustomTemplateRules::moveSection(std::vector<SummaryTemplateSection>& sections, std::size_t from, std::size_t to) {
  if (from >= sections.size() || to >= sections.size() || from == to) return;
  auto it = sections.begin();
  if (from < to) {
    // Rotating left by one carries the section down: A B C D with `from` 0 and `to` 2 becomes B C
    // A D.
    std::rotate(it + std::ptrdiff_t(from), it + std::ptrdiff_t(from) + 1, it + std::ptrdiff_t(to) + 1);
  } else {
    // Rotating the last element of the range to its front carries the section up: A B C D with
    // `from` 3 and `to` 1 becomes A D B C.
    std::rotate(it + std::ptrdiff_t(to), it + std::ptrdiff_t(from), it + std::ptrdiff_t(from) + 1);
  }
}

std::size_t CustomTemplateRules::dropIndex(const std::vector<double>& heights, std::size_t from, double dy) {
  std::size_t t = from;
  // The summed heights of the neighbours already passed. With heights 40, 60, 50 and `from` 0, a
  // `dy` of 75 exceeds 30 and passes the first neighbour, but not 60 + 25 = 85, so the result is
  // 1; a `dy` of 90 gives 2. Dragging up mirrors this with `-dy`.
  double passed = 0;
  if (dy > 0) {
    while (t + 1 < heights.size() && dy > passed + heights[t + 1] / 2) passed += heights[++t];
  } else {
    while (t > 0 && t - 1 < heights.size() && -dy > passed + heights[t - 1] / 2) passed += heights[--t];
  }
  return t;
}

}  // namespace tess::app

#pragma once
// Summary templates: the record, the seeded catalogue's entries, the user's stored templates, the
// joined catalogue with the built-in "Auto Format", icons and labels, and the rules a custom
// template must meet.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/note_models/audio_payloads.hpp"

namespace tess::app {

struct Note;
class AppLocalizations;

enum class SummaryTemplateSegment { yours, business, personal, healthcare, legal, student, psychology, faith };
inline constexpr SummaryTemplateSegment allSummaryTemplateSegments[] = {
    SummaryTemplateSegment::yours,   SummaryTemplateSegment::business,   SummaryTemplateSegment::personal,
    SummaryTemplateSegment::healthcare, SummaryTemplateSegment::legal,   SummaryTemplateSegment::student,
    SummaryTemplateSegment::psychology, SummaryTemplateSegment::faith};

std::string_view memberName(SummaryTemplateSegment segment);
// Trimmed and lower-cased, then the member of that name; anything else is none.
std::optional<SummaryTemplateSegment> summaryTemplateSegmentFromString(std::string_view text);

struct SummaryTemplateSection {
  std::string key;
  std::string title;
  std::optional<std::string> instructions;
  bool operator==(const SummaryTemplateSection&) const = default;
};

struct SummaryTemplate {
  std::string id;  // empty for a custom template not stored yet
  std::string name;
  std::optional<std::string> subtitle;
  SummaryTemplateSegment segment = SummaryTemplateSegment::yours;
  std::optional<std::string> segmentLabel;
  std::optional<std::string> context;
  std::vector<SummaryTemplateSection> sections;
  std::optional<std::string> iconKey;
  std::optional<SummaryLength> defaultLength;
  std::int64_t sortOrder = 0;
  bool isCustom = false;

  bool operator==(const SummaryTemplate&) const = default;
  std::string toString() const;  // "SummaryTemplate(id: ..."

  static constexpr std::string_view autoFormatId = "auto_format";
  // The built-in template that stands for "no template".
  static const SummaryTemplate& autoFormat();
  bool isAutoFormat() const { return id == autoFormatId; }

  // "short", "medium" or "long" after trimming and lower-casing; anything else is none.
  static std::optional<SummaryLength> parseSummaryLength(const nlohmann::json& value);
  // One entry of the seeded catalogue (camelCase keys), or none when it is not usable.
  static std::optional<SummaryTemplate> tryParseSeeded(const nlohmann::json& entry);
  // A stored custom template document, or none.
  static std::optional<SummaryTemplate> tryParseFirestore(const std::string& id, const nlohmann::json* data);
  // The stored form (without user_id and timestamps). Keys of absent optional fields are left out.
  nlohmann::json toFirestore() const;
};

// The seeded catalogue of a "getSummaryTemplatesV2" reply: the kept templates sorted by sortOrder
// and how many entries were dropped. A reply without a "templates" list fails with
// "malformed_response".
struct SeededTemplatesParse {
  std::vector<SummaryTemplate> templates;
  std::size_t dropped = 0;
};
SeededTemplatesParse parseSeededSummaryTemplates(const nlohmann::json& response);

class SummaryTemplateCatalog {
 public:
  SummaryTemplateCatalog(std::vector<SummaryTemplate> seededWithoutBuiltIn, std::vector<SummaryTemplate> custom);
  const std::vector<SummaryTemplate>& seeded() const { return seeded_; }  // the built-in one first
  const std::vector<SummaryTemplate>& custom() const { return custom_; }
  std::vector<SummaryTemplate> all() const;  // custom first
  bool hasCustom() const { return !custom_.empty(); }
  // Caption of each seeded segment: the segmentLabel of its first template (may be none).
  const std::map<SummaryTemplateSegment, std::optional<std::string>>& segmentLabels() const { return labels_; }
  std::vector<SummaryTemplateSegment> seededSegments() const;
  // None gives the built-in template; else the first template of all() with that id.
  std::optional<SummaryTemplate> byId(const std::optional<std::string>& id) const;

 private:
  std::vector<SummaryTemplate> seeded_;
  std::vector<SummaryTemplate> custom_;
  std::map<SummaryTemplateSegment, std::optional<std::string>> labels_;
};

// The icon file under "assets/icons/phosphor/regular/" for an icon key ("article.svg" when unknown).
std::string resolveSummaryTemplateIcon(const std::optional<std::string>& iconKey);
std::string summaryTemplateIconAsset(const std::optional<std::string>& iconKey);

// The template the note's summary was laid out by; none for the ordinary summary.
std::optional<std::string> appliedSummaryTemplateId(const Note& note);

std::string displayName(const SummaryTemplate& t, const AppLocalizations& l);
std::optional<std::string> displaySubtitle(const SummaryTemplate& t, const AppLocalizations& l);
std::string segmentLabel(SummaryTemplateSegment segment, const AppLocalizations& l);

// The rules of a user's own template.
struct CustomTemplateRules {
  // "empty_name", "no_sections", "incomplete_section", "duplicate_keys", or none.
  static std::optional<std::string> validate(const SummaryTemplate& t);
  static std::string deriveSectionKey(const std::string& title, const std::set<std::string>& taken);
  static SummaryTemplateSection buildSection(const std::set<std::string>& taken, const std::string& title,
                                             const std::string& instructions);
  // Takes the section at `from` out and inserts it at `to` (its index afterwards); the others
  // keep their order. Indices out of range change nothing.
  static void moveSection(std::vector<SummaryTemplateSection>& sections, std::size_t from, std::size_t to);
  // Where a section lifted at `from` and dragged by `dy` points lands, given the sections' heights
  // (gaps included): it passes a neighbour once it covers half of it.
  static std::size_t dropIndex(const std::vector<double>& heights, std::size_t from, double dy);
};

std::string trimText(std::string_view text);

}  // namespace tess::app

/*
 * Checks the rules of summary templates from parsing to screen. The model tests feed JSON to the
 * parsers and compare what survives, how it is ordered and which defaults fill the gaps; others
 * cover section keys, validation, dragging, the apply request and the flag-driven configuration
 * list. The look tests pump real widgets over fake functions and documents, settle them, and read
 * paddings, colours and sizes from the rendered nodes by key. The fakes are given their answers
 * before the page is pumped, because the page loads its data as it settles.
 */
#include <gtest/gtest.h>

#include "../src/template_widgets.hpp"
#include "flags_test_support.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/features/templates/summary_template.hpp"
#include "tess/app/features/templates/summary_templates_pages.hpp"
#include "tess/app/features/templates/template_config.hpp"
#include "tess/app/features/templates/summary_templates_store.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/ui_kit/theme/app_theme.hpp"
#include "tess/app/ui_kit/theme/page_palette.hpp"
#include "tess/app/ui_kit/theme/theme_provider.hpp"
#include "tess/cloud/document_store.hpp"
#include "tess/cloud/functions.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/toolkit/tester.hpp"

namespace tess::app {
namespace {

using nlohmann::json;

// Returns a valid seeded entry with the given top-level keys replaced. Replacement is whole, not
// merged: an override of "sections" drops the default section, so a test has to supply complete
// sections.
json entry(json overrides) {
  json e{{"id", "soap"}, {"name", "SOAP"}, {"segment", "healthcare"},
         {"sections", {{{"key", "s"}, {"title", "Subjective"}, {"instructions", "What the patient says"}}}}};
  for (auto it = overrides.begin(); it != overrides.end(); ++it) e[it.key()] = it.value();
  return e;
}

TEST(SummaryTemplateModel, SeededEntriesAreReadByTheirRules) {
  // Each entry departs from the valid one in its own way, so a lost or kept template points at a
  // single rule. The entry "z" holds a number and a section with an empty key, neither of which is
  // usable, so it is dropped as a whole.
  auto parsed = parseSeededSummaryTemplates(json{{"templates",
                                                 {entry({{"segment", "Business "}, {"sortOrder", 2.9}}),
                                                  entry({{"id", "x"}, {"segment", "astrology"}}),
                                                  entry({{"id", "y"}, {"sections", {{{"key", "k"}, {"title", "T"}, {"instructions", "  "}}}}}),
                                                  entry({{"id", "z"}, {"sections", json::array({1, json{{"key", ""}, {"title", "T"}}})}}),
                                                  entry({{"id", "w"}, {"defaultLength", " Long "}, {"subtitle", "  "}})}}});
  EXPECT_EQ(parsed.dropped, 2u);  // an unknown segment, and no usable section
  ASSERT_EQ(parsed.templates.size(), 3u);
  // Sorted by the truncated sort order; a missing one is 0.
  EXPECT_EQ(parsed.templates[0].id, "y");
  // "y" and "w" tie at 0 and keep their payload order; "soap", with 2, comes last although it was
  // listed first.
  EXPECT_EQ(parsed.templates[1].id, "w");
  EXPECT_EQ(parsed.templates[2].id, "soap");
  // "Business " still matches: case and surrounding blanks do not count in a segment.
  EXPECT_EQ(parsed.templates[2].segment, SummaryTemplateSegment::business);
  // 2.9 is cut to 2, not rounded to 3.
  EXPECT_EQ(parsed.templates[2].sortOrder, 2);
  EXPECT_EQ(parsed.templates[2].iconKey, "soap");  // the id stands in for the icon key
  EXPECT_EQ(resolveSummaryTemplateIcon(parsed.templates[2].iconKey), "stethoscope.svg");
  EXPECT_FALSE(parsed.templates[0].sections[0].instructions);  // blank instructions read as none
  EXPECT_EQ(parsed.templates[1].defaultLength, SummaryLength::long_);
  EXPECT_FALSE(parsed.templates[1].subtitle);
  // A bad entry costs just itself, but a "templates" value that is not a list makes the whole
  // parse throw.
  EXPECT_THROW(parseSeededSummaryTemplates(json{{"templates", "no"}}), std::runtime_error);
}

// The custom template deliberately shares the id "a" with a seeded one, so that the lookup has to
// choose between them.
TEST(SummaryTemplateModel, CatalogueJoinsSourcesAndFindsCustomFirst) {
  SummaryTemplate legalA = *SummaryTemplate::tryParseSeeded(entry({{"id", "a"}, {"segment", "legal"}}));
  SummaryTemplate legalB = *SummaryTemplate::tryParseSeeded(entry({{"id", "b"}, {"segment", "legal"}, {"segmentLabel", "Law"}}));
  SummaryTemplate faith = *SummaryTemplate::tryParseSeeded(entry({{"id", "c"}, {"segment", "faith"}, {"segmentLabel", "Church"}}));
  const json mineDoc{{"name", "Mine"}, {"sections", {{{"key", "k"}, {"title", "T"}, {"instructions", "I"}}}}};
  SummaryTemplate mine = *SummaryTemplate::tryParseFirestore("a", &mineDoc);
  SummaryTemplateCatalog catalog({legalA, legalB, faith}, {mine});
  // The automatic entry was not passed in; the catalogue puts it ahead of the seeded ones itself.
  EXPECT_EQ(catalog.seeded().front().id, "auto_format");
  // Here "a" is the custom template, since custom entries come before the seeded ones in the
  // joined list.
  EXPECT_EQ(catalog.all().front().id, "a");
  EXPECT_TRUE(catalog.byId("a")->isCustom);
  // No id and an unknown id are different cases: the first means the automatic template, the
  // second finds nothing.
  EXPECT_EQ(catalog.byId(std::nullopt)->id, "auto_format");
  EXPECT_FALSE(catalog.byId("gone"));
  EXPECT_EQ(catalog.segmentLabels().at(SummaryTemplateSegment::legal), std::nullopt);  // the first legal one decides
  EXPECT_EQ(catalog.segmentLabels().at(SummaryTemplateSegment::faith), "Church");
  // Two legal templates yield one segment, in order of first appearance, and the automatic entry
  // adds none.
  EXPECT_EQ(catalog.seededSegments(), (std::vector{SummaryTemplateSegment::legal, SummaryTemplateSegment::faith}));
  EXPECT_EQ(resolveSummaryTemplateIcon(mine.iconKey), "user.svg");
  EXPECT_EQ(resolveSummaryTemplateIcon(std::string("nope")), "article.svg");
}

TEST(SummaryTemplateModel, StoredTemplatesNeedANameAndAnInstructedSection) {
  // Null instructions count as missing, so a template whose sole section is this one has nothing
  // to instruct and is refused.
  const json section{{"key", "k"}, {"title", "T"}, {"instructions", nullptr}};
  EXPECT_FALSE(SummaryTemplate::tryParseFirestore("x", nullptr));
  json noInstructions{{"name", "N"}, {"sections", {section}}};
  EXPECT_FALSE(SummaryTemplate::tryParseFirestore("x", &noInstructions));
  SummaryTemplate t;
  t.id = "x";
  t.name = "Standup";
  t.sections = {{"done", "Done", "What was done"}};
  t.isCustom = true;
  json stored = t.toFirestore();
  // An unset context is left out of the document, not written as null.
  EXPECT_FALSE(stored.contains("context"));
  EXPECT_EQ(stored["segment"], "yours");
  // The id is handed over beside the document, so the round trip has to pass the same one again.
  auto back = SummaryTemplate::tryParseFirestore("x", &stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sections, t.sections);
  // The icon key was not set on the template, yet it reads back as "custom".
  EXPECT_EQ(back->iconKey, "custom");
}

TEST(SummaryTemplateModel, SectionKeysAndValidation) {
  using R = CustomTemplateRules;
  // A title is lower-cased, other characters turn into underscores, and underscores at the ends
  // are dropped: "Next Steps!" gives "next_steps". A title that leaves nothing falls back to
  // "section". When a key is taken the suffixes start at 2 and go up until one is free.
  struct Case {
    std::string title;
    std::set<std::string> taken;
    std::string key;
  } cases[] = {
      {"Next Steps!", {}, "next_steps"},
      {"Next Steps!", {"next_steps"}, "next_steps_2"},
      {"Next Steps!", {"next_steps", "next_steps_2"}, "next_steps_3"},
      {"日本語", {}, "section"},
      {"日本語", {"section"}, "section_2"},
      {"  Plan  ", {}, "plan"},
      {"__a__", {}, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(R::deriveSectionKey(c.title, c.taken), c.key) << c.title;

  SummaryTemplate t;
  t.name = "  ";
  // validate reports one problem at a time, so the steps below mend the template in the order of
  // its checks; a name of blanks counts as empty.
  EXPECT_EQ(R::validate(t), "empty_name");
  t.name = "N";
  EXPECT_EQ(R::validate(t), "no_sections");
  // Holds two faults at once, blank instructions in "a" and a repeated key "b". The incomplete
  // section is reported first, and the duplicate shows once that is mended.
  t.sections = {{"a", "A", "  "}, {"b", "B", "x"}, {"b", "B", "y"}};
  EXPECT_EQ(R::validate(t), "incomplete_section");
  t.sections[0].instructions = "ok";
  EXPECT_EQ(R::validate(t), "duplicate_keys");
  t.sections.pop_back();
  EXPECT_EQ(R::validate(t), std::nullopt);
  // Title and instructions are trimmed before the key is derived: " Plan " gives "plan", which is
  // taken, so the section gets "plan_2".
  auto built = R::buildSection({"plan"}, " Plan ", " Do it ");
  EXPECT_EQ(built, (SummaryTemplateSection{"plan_2", "Plan", "Do it"}));
}

TEST(SummaryTemplateApply, RequestFollowsTemplateThenNoteThenMedium) {
  Note note;
  note.id = "n1";
  note.summaryLength = "long";
  // The automatic template sends neither an id nor section keys, and having no length of its own
  // it takes the note's "long".
  TemplateApplyRequest r = templateApplyRequest(SummaryTemplate::autoFormat(), note);
  EXPECT_FALSE(r.templateId);
  EXPECT_EQ(r.length, SummaryLength::long_);
  EXPECT_FALSE(r.enabledSectionKeys);

  SummaryTemplate t;
  t.id = "mine";
  t.defaultLength = SummaryLength::short_;
  t.sections = {{"a", "A", "x"}, {"b", "B", "y"}, {"c", "C", "z"}};
  r = templateApplyRequest(t, note);
  EXPECT_EQ(r.templateId, "mine");
  // The note still says long, but the template's own default wins.
  EXPECT_EQ(r.length, SummaryLength::short_);
  EXPECT_EQ(r.enabledSectionKeys, (std::vector<std::string>{"a", "b", "c"}));

  note.summaryLength.reset();
  t.defaultLength.reset();
  // With neither the note nor the template giving a length, medium is the last resort.
  EXPECT_EQ(templateApplyRequest(t, note).length, SummaryLength::medium);
}

TEST(TemplateConfigs, PayloadIsValidatedWithAFallback) {
  // Builds a configuration entry that passes on its own, so a refusal below comes from the
  // overridden keys.
  auto good = [](json extra) {
    json e{{"id", "t"}, {"displayNameKey", "n"}, {"iconKey", "i"}, {"loadingMessageKey", "l"}, {"sortOrder", 1.7}, {"constrained", false}};
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    return e;
  };
  // An empty list and a payload without the list both yield the built-in configuration, so readers
  // do not end up with an empty one.
  EXPECT_EQ(parseTemplateConfigs(json{{"templates", json::array()}}), TemplateConfig::fallback());
  EXPECT_EQ(parseTemplateConfigs(json::object()), TemplateConfig::fallback());
  // Types are strict: the strings "true" and "1" are not taken for a boolean and a number.
  EXPECT_FALSE(TemplateConfig::tryParse(good({{"constrained", "true"}})));
  EXPECT_FALSE(TemplateConfig::tryParse(good({{"sortOrder", "1"}})));
  // The empty string and the 3 are both discarded as keys, which leaves a constrained entry with
  // nothing to constrain to, so it is refused. The same list is accepted below when constrained is
  // false and then reads as no keys.
  EXPECT_FALSE(TemplateConfig::tryParse(good({{"constrained", true}, {"sectionKeys", json::array({"", 3})}})));
  EXPECT_FALSE(TemplateConfig::tryParse(good({{"sectionKeys", "one"}})));
  auto loose = TemplateConfig::tryParse(good({{"sectionKeys", json::array({"", 3})}, {"defaultLength", "Short"}}));
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->sectionKeys);
  EXPECT_EQ(loose->defaultLength, SummaryLength::short_);
  EXPECT_EQ(loose->sortOrder, 1);
  // Case is ignored here but blanks are not: "Short" matched above, while " short" gives no
  // length. The entry itself stays valid, unlike with a badly typed sort order.
  EXPECT_FALSE(TemplateConfig::tryParse(good({{"defaultLength", " short"}}))->defaultLength);
  // Keys are read in camel case and written in snake case, so the output is not in the form that
  // tryParse was given.
  EXPECT_EQ(loose->toJson()["display_name_key"], "n");
  EXPECT_FALSE(loose->toJson().contains("section_keys"));
  EXPECT_EQ(parseTemplateConfigs(json{{"templates", {good({{"sortOrder", "x"}})}}}), TemplateConfig::fallback());
}

// The list follows the flag: the built-in entry until a payload with valid entries arrives, then
// those entries in their order, and the built-in entry again when the payload holds none.
TEST(TemplateConfigs, TheListFollowsTheFlagsPayload) {
  ui::WidgetTester t;
  auto flags = std::make_shared<testing::FakeFlags>();
  auto config = [](const char* id, int order) {
    return json{{"id", id}, {"displayNameKey", "n"}, {"iconKey", "i"}, {"loadingMessageKey", "l"}, {"sortOrder", order},
                {"constrained", false}};
  };
  flags->values["note-templates"] = true;
  // Listed out of order and with an incomplete entry, so the expected result shows both the
  // sorting and the dropping.
  flags->payloads["note-templates"] = json{{"templates", {config("later", 2), config("first", 1), json{{"id", "broken"}}}}};
  ProviderContainer container({flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags))});
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& c : container.read(templateConfigsProvider)) out.push_back(c.id);
    return out;
  };
  // Holding the subscription keeps a listener on the list while the flags change beneath it.
  auto sub = container.listen(templateConfigsProvider, [](const auto*, const auto&) {});
  // Nothing has been pumped yet, so the payload has not arrived and the built-in entry stands in.
  EXPECT_EQ(ids(), std::vector<std::string>{"auto_format"});
  container.read(featureFlagCacheProvider.notifier());
  t.pumpAndSettle();
  EXPECT_EQ(ids(), (std::vector<std::string>{"first", "later"}));
  flags->payloads["note-templates"] = json{{"templates", {json{{"id", "broken"}}}}};
  // Changing the fake's payload alone is not noticed; invalidating the cache makes it load again.
  container.invalidate(featureFlagCacheProvider);
  t.pumpAndSettle();
  EXPECT_EQ(ids(), std::vector<std::string>{"auto_format"});
}

TEST(SummaryTemplateModel, DraggedSectionsLandWhereTheyAreDropped) {
  auto keys = [](const std::vector<SummaryTemplateSection>& v) {
    std::string out;
    for (const auto& x : v) out += x.key;
    return out;
  };
  // dy is how far the card is dragged, downwards positive, and from is its starting index. A card
  // is passed once the drag covers the gaps before it plus half its height. From index 0 the
  // limits are 50, 150 and 250, so 51 passes one card and 260 all three. From index 3, -151 passes
  // the limits -50 and -150 and lands at index 1, giving "adbc".
  struct Case {
    double dy;
    std::size_t from;
    const char* order;
  } cases[] = {
      {0, 0, "abcd"},      // lifted and put back
      {49, 0, "abcd"},     // not yet half over the next card (100 high)
      {51, 0, "bacd"},     // past half of it
      {260, 0, "bcda"},    // past the last one's half: to the end
      {900, 1, "acdb"},    // beyond the list: the end
      {-151, 3, "adbc"},   // upwards past one and a half cards
      {-900, 2, "cabd"},   // above the top: the start
  };
  const std::vector<double> heights{100, 100, 100, 100};
  for (const auto& c : cases) {
    std::vector<SummaryTemplateSection> v{{.key = "a"}, {.key = "b"}, {.key = "c"}, {.key = "d"}};
    // dropIndex turns the distance into a target index and moveSection applies it, so the two have
    // to agree on how that index is counted; the test runs them together for that reason.
    CustomTemplateRules::moveSection(v, c.from, CustomTemplateRules::dropIndex(heights, c.from, c.dy));
    EXPECT_EQ(keys(v), c.order) << "from " << c.from << " by " << c.dy;
  }
  std::vector<SummaryTemplateSection> v{{.key = "a"}, {.key = "b"}};
  // An index past the end leaves the list as it was; clamping it would have given "ba".
  CustomTemplateRules::moveSection(v, 0, 5);
  EXPECT_EQ(keys(v), "ab");
}

// The page's footer rows lead with a filled circle holding a small icon.
TEST(SummaryTemplatesPageLook, FooterRowsLeadWithAFilledIconCircle) {
  ui::WidgetTester t;
  auto functions = std::make_shared<cloud::FakeFunctions>();
  functions->on("getSummaryTemplatesV2", [](const Json&) { return Json{{"templates", {entry(json::object())}}}; });
  SummaryTemplatesStore::Dependencies deps;
  deps.functions = std::make_shared<const FirebaseFunctionsService>(functions, FunctionsLocale{"en", ""});
  deps.documents = std::make_shared<cloud::FakeDocumentStore>();
  // A signed-in user lets the store address that user's documents.
  deps.currentUserId = [] { return std::optional<std::string>("u1"); };
  auto store = std::make_shared<SummaryTemplatesStore>(std::move(deps));
  ProviderContainer container({summaryTemplatesStoreProvider.overrideWithValue(store)});
  t.pumpWidget(ui::ProviderScope::withContainer(container, SummaryTemplatesPage({})));
  t.pumpAndSettle();
  ASSERT_TRUE(t.any(ui::find::text("Request a Template")));
  const ui::Finder circles = ui::find::byKey(ui::ValueKey("template_footer_icon_circle"));
  ASSERT_EQ(t.count(circles), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    auto circle = json::parse(t.nodeProps(circles.at(i)));
    EXPECT_EQ(circle["color"], page_palette::surface.value().css()) << circle.dump();
    // The search is confined to this circle, so icons elsewhere on the page cannot satisfy it.
    auto icon = json::parse(t.nodeProps(ui::find::descendant(circles.at(i), ui::find::byType<ui::Icon>())));
    EXPECT_EQ(icon["size"], 16) << icon.dump();
  }
}

TEST(SummaryTemplatesPageLook, HeadersAndTheErrorBodyKeepTheirInsets) {
  // Pumps the page over a store whose template fetch gives the supplied answer. The container is
  // returned so that the caller can hold it while inspecting the page, which reads its providers
  // from it.
  auto pageWith = [](std::function<Json(const Json&)> answer, ui::WidgetTester& t) {
    auto functions = std::make_shared<cloud::FakeFunctions>();
    functions->on("getSummaryTemplatesV2", std::move(answer));
    SummaryTemplatesStore::Dependencies deps;
    deps.functions = std::make_shared<const FirebaseFunctionsService>(functions, FunctionsLocale{"en", ""});
    deps.documents = std::make_shared<cloud::FakeDocumentStore>();
    deps.currentUserId = [] { return std::optional<std::string>("u1"); };
    auto store = std::make_shared<SummaryTemplatesStore>(std::move(deps));
    auto container = std::make_shared<ProviderContainer>(std::vector<Override>{summaryTemplatesStoreProvider.overrideWithValue(store)});
    t.pumpWidget(ui::ProviderScope::withContainer(
        *container, ui::Theme(AppTheme::lightTheme().themeData(), ThemeProvider(AppTheme::lightTheme(), SummaryTemplatesPage({})))));
    t.pumpAndSettle();
    return container;
  };
  {
    ui::WidgetTester t;
    auto keep = pageWith([](const Json&) { return Json{{"templates", {entry(json::object())}}}; }, t);
    const ui::Finder headers = ui::find::byKey(ui::ValueKey("templates_section_header"));
    ASSERT_GE(t.count(headers), 1u);
    // The list is inset by 16, so 4 more make the 20 from the sides; 12 above and below.
    const auto props = json::parse(t.nodeProps(headers.at(0)));
    EXPECT_EQ(props["padding"], json::parse(R"([12,4,12,4])")) << props.dump();  // top, right, bottom, left
  }
  {
    ui::WidgetTester t;
    // The handler throws, so the fetch fails and the page shows its error body with the retry
    // control.
    auto keep = pageWith([](const Json&) -> Json { throw std::runtime_error("offline"); }, t);
    ASSERT_TRUE(t.any(ui::find::text("Retry")));
    const auto props = json::parse(t.nodeProps(ui::find::byKey(ui::ValueKey("templates_error_body"))));
    EXPECT_EQ(props["padding"], json::parse(R"([24,24,24,24])")) << props.dump();
  }
}

// The name and section sheets stand on the keyboard: their content ends above it, by as much as
// the keyboard is high, and comes back down when it goes.
TEST(SummaryTemplatesPageLook, TheEditorsSheetsRiseWithTheKeyboard) {
  // Zero checks the resting position, and 336 a raised keyboard: the bottom padding should be 24
  // and then 24 + 336 = 360, with the other sides unchanged.
  for (const double keyboard : {0.0, 336.0}) {
    SCOPED_TRACE(keyboard);
    ui::WidgetTester t;
    ui::MediaQueryData media;
    media.viewInsets.bottom = keyboard;
    // The media data has to wrap the sheet, because the sheet looks up the keyboard inset from its
    // context.
    t.pumpWidget(ui::MediaQuery(media, TemplateFieldsSheet(TemplateSheetSpec{.title = "Create New Template",
                                                                             .firstLabel = "Name Your Template",
                                                                             .buttonLabel = "Continue"})));
    t.pumpAndSettle();
    const auto props = json::parse(t.nodeProps(ui::find::byKey(ui::ValueKey("template_sheet"))));
    EXPECT_EQ(props["padding"], json::array({8, 20, 24 + keyboard, 20})) << props.dump();  // top, right, bottom, left
  }
}

}  // namespace
}  // namespace tess::app

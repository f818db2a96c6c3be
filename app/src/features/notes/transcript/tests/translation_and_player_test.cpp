// The player bar's size moves, the translate sheet's language list and likely languages, and the
// language selector's rows by context.
#include <gtest/gtest.h>

#include "tess/app/features/notes/transcript/language_selector_sheet.hpp"
#include "tess/app/features/notes/transcript/transcript_player_bar.hpp"
#include "tess/app/features/notes/transcript/translation_flows.hpp"
#include "tess/app/core/note_models/note.hpp"
#include "tess/app/l10n/locale_tag.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/features/notes/providers/note_lookups.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/toolkit/basic.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/tester.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "flags_test_support.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/toolkit/draggable_sheet.hpp"
#include "tess/toolkit/media_query.hpp"
#include "tess/app/features/settings/settings_widgets.hpp"

namespace tess::app {
namespace {

TEST(PlayerSizeTest, FlingsMoveOneStepAndOnlyWhenFastEnough) {
  struct Case {
    PlayerSize from;
    double velocity;
    std::optional<PlayerSize> to;
  };
  using enum PlayerSize;
  const std::vector<Case> cases{
      {collapsed, 300, minimized}, {collapsed, -300, expanded}, {minimized, -201, collapsed},
      {expanded, 201, collapsed},  {expanded, -900, std::nullopt}, {minimized, 900, std::nullopt},
      {collapsed, 200, std::nullopt}, {collapsed, -200, std::nullopt}, {expanded, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(playerSizeName(c.from)) + " " + std::to_string(c.velocity));
    EXPECT_EQ(playerSizeAfterFling(c.from, c.velocity), c.to);
  }
}

TEST(TranslateSheetTest, CurrentFirstThenLikelyThenTheRestByName) {
  const auto all = translateSheetCodes("pt_BR", {"fr", "pt_BR", "auto", "xx"}, "");
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0], "pt_BR");
  EXPECT_EQ(all[1], "fr");
  EXPECT_EQ(all.size(), 83u) << "every language once, no \"auto\"";
  EXPECT_EQ(std::count(all.begin(), all.end(), "auto"), 0);
  // By full name in code unit order: "Bahasa Indonesia" under B, "Íslenska" after plain Latin.
  const auto at = [&](const char* code) { return std::find(all.begin(), all.end(), code) - all.begin(); };
  EXPECT_LT(at("id"), at("bg"));        // "Bahasa Indonesia" < "Български"
  EXPECT_GT(at("is"), at("vi"));        // "Íslenska" after "Tiếng Việt"
  // A code outside the table, or "auto", reads as English.
  EXPECT_EQ(translateSheetCodes("xx", {}, "").front(), "en");
  EXPECT_EQ(translateSheetCodes("auto", {}, "").front(), "en");
}

// A change of the note's language with its transcript asks for the form the flow names, and for
// the other form when that holds a translation into another language (spelling aside); from the
// summary's flow, for the speaker view whenever the note has one that reads in another language.
TEST(TranslateSheetTest, TheNoteLanguageBringsTheOtherTranscriptFormAlongWhenItIsTranslatedElsewhere) {
  const auto noteWith = [](const char* plainTranslation, const char* speakersTranslation, bool speakers = true) {
    auto payload = [](const char* translated) {
      nlohmann::ordered_json data{{"language", "en"},
                                  {"segments", {{{"start", 0}, {"end", 1}, {"text", "Hello."}, {"speaker", "SPEAKER_00"}}}}};
      if (translated) {
        data["translated_language"] = translated;
        data["translated_segments"] = {{{"start", 0}, {"end", 1}, {"text", "Hola."}, {"speaker", "SPEAKER_00"}}};
      }
      return nlohmann::ordered_json{{"state", "COMPLETED"}, {"data", data}};
    };
    return Note::fromMap(nlohmann::ordered_json{
        {"id", "n1"},
        {"user_id", "u1"},
        {"state", "COMPLETED"},
        {"input", {{"type", "audio_recording"}, {"local_path", "a.m4a"}}},
        {"outputs", speakers ? nlohmann::ordered_json{{"TRANSCRIPT", payload(plainTranslation)}, {"DIARIZATION", payload(speakersTranslation)}}
                             : nlohmann::ordered_json{{"TRANSCRIPT", payload(plainTranslation)}}}});
  };
  struct Case {
    const char* plain;
    const char* speakers;
    const char* code;
    bool speakerFlow;
    TranscriptForms asked;
  };
  const Case cases[] = {
      {nullptr, nullptr, "es", false, {.plain = true, .speakers = true}},
      {nullptr, nullptr, "en", false, {.plain = true, .speakers = false}},
      {nullptr, "es", "en", false, {.plain = true, .speakers = true}},
      {nullptr, "es", "es", false, {.plain = true, .speakers = false}},
      {nullptr, "PT-br", "pt_BR", false, {.plain = true, .speakers = false}},
      {"es", nullptr, "en", true, {.plain = true, .speakers = true}},
      {"es", nullptr, "es", true, {.plain = false, .speakers = true}},
      {nullptr, nullptr, "en", true, {.plain = false, .speakers = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plain ? c.plain : "-") + " " + (c.speakers ? c.speakers : "-") + " to " + c.code +
                 (c.speakerFlow ? " (speakers)" : ""));
    EXPECT_EQ(transcriptFormsWithNoteLanguage(noteWith(c.plain, c.speakers), c.code, c.speakerFlow), c.asked);
  }
  // A note without speakers has only its plain transcript to translate.
  EXPECT_EQ(transcriptFormsWithNoteLanguage(noteWith(nullptr, nullptr, false), "es", false),
            (TranscriptForms{.plain = true, .speakers = false}));
}

TEST(TranslateSheetTest, SearchIsTrimmedLowerCasedAndMatchesNamesOrCodes) {
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases{
      {"  GER ", {"de"}},
      {"port", {"pt", "pt_BR"}},
      {"ZH", {"zh", "zh_TW"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto found = translateSheetCodes("en", {}, c.query);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found);
  }
  // The current code takes part in the filter like any other.
  EXPECT_EQ(translateSheetCodes("de", {}, "span"), std::vector<std::string>{"es"});
}

TEST(TranslateSheetTest, LikelyLanguagesComeFromTheLocalesTheRegionAndRecentNotes) {
  EXPECT_EQ(likelyLanguageCodes("de", LocaleTag("en", "IN"), LocaleTag("fr"), {}),
            (std::vector<std::string>{"en", "fr", "hi"}));
  // The region's language is the current one: nothing more.
  EXPECT_EQ(likelyLanguageCodes("de", LocaleTag("de", "AT"), LocaleTag("de"), {}), std::vector<std::string>{});
  // Recent languages come last, each once, never "auto" or the current or a locale's language.
  EXPECT_EQ(likelyLanguageCodes("es", LocaleTag("en"), LocaleTag("en"), {"auto", "es", "en", "it", "it", "xx", "ja"}),
            (std::vector<std::string>{"en", "it", "ja"}));
  EXPECT_EQ(regionLanguage("br"), std::optional<std::string_view>("pt_BR"));
  EXPECT_EQ(regionLanguage("ZZ"), std::nullopt);
}

TEST(TranslateSheetTest, NamesComeFromTheTableOrAreTheCode) {
  EXPECT_EQ(languageDisplayName("de"), "Deutsch (German)");
  EXPECT_EQ(languageDisplayName("ha"), "Hausa");
  EXPECT_EQ(languageDisplayName("xx_YY"), "xx_YY");
}

TEST(LanguageSelectorTest, AutoAndTheLikelyLanguagesDependOnTheContext) {
  using enum LanguagePickerContext;
  const LocaleTag app("en", "IN"), output("fr");
  struct Case {
    LanguagePickerContext context;
    bool autoDetect;
    std::string current;
    std::vector<std::string> recent;
    std::vector<std::string> likely;
    std::string shownCurrent;
  };
  const std::vector<Case> cases{
      // Imports offer "Auto" and the recent note languages alone.
      {import, false, "auto", {"de", "auto", "it"}, {"de", "it"}, "auto"},
      // Recording with detection on: "auto" leads, then interface, output and region languages.
      {recording, true, "de", {}, {"auto", "en", "fr", "hi"}, "de"},
      // Recording with detection off: "auto" is not offered and reads as English.
      {recording, false, "auto", {}, {"fr", "hi"}, "en"},
      {audioRecording, true, "es", {"es", "ja"}, {"en", "fr", "hi", "ja"}, "es"},
      {youtube, true, "auto", {}, {"fr", "hi"}, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " " + std::to_string(static_cast<int>(c.context)));
    const bool showAuto = languagePickerShowsAuto(c.context, c.autoDetect);
    const auto rows = languageSelectorRows(c.current, showAuto, {}, "");
    EXPECT_EQ(rows.current, c.shownCurrent);
    EXPECT_EQ(languageSelectorLikelyCodes(rows.current, c.context, showAuto, app, output, c.recent), c.likely);
    const auto all = languageSelectorRows(rows.current, showAuto, c.likely, "");
    EXPECT_EQ(all.likely.size() + all.others.size() + 1, showAuto ? 84u : 83u) << "each language once";
    EXPECT_EQ(std::count(all.others.begin(), all.others.end(), "auto") + (all.current == "auto") +
                  std::count(all.likely.begin(), all.likely.end(), "auto"),
              showAuto ? 1 : 0);
  }
}

TEST(LanguageSelectorTest, SearchKeepsTableOrderAndIsTakenAsTyped) {
  EXPECT_EQ(languageSelectorRows("en", false, {}, "port").found, (std::vector<std::string>{"pt", "pt_BR"}));
  EXPECT_EQ(languageSelectorRows("en", false, {}, "br").found, (std::vector<std::string>{"he", "pt_BR"}));
  EXPECT_EQ(languageSelectorRows("en", false, {}, "ZH").found, (std::vector<std::string>{"zh", "zh_TW"}));
  EXPECT_EQ(languageSelectorRows("en", false, {}, "auto").found, std::vector<std::string>{});
  EXPECT_EQ(languageSelectorRows("en", true, {}, "auto").found, std::vector<std::string>{"auto"});
  EXPECT_TRUE(languageSelectorRows("en", false, {}, " zh").found.empty()) << "not trimmed";
  // Others: by full name, "Íslenska" after every plain Latin name.
  const auto others = languageSelectorRows("en", false, {}, "").others;
  const auto at = [&](const char* code) { return std::find(others.begin(), others.end(), code) - others.begin(); };
  EXPECT_LT(at("id"), at("cy"));  // "Bahasa Indonesia" < "Cymraeg"
  EXPECT_GT(at("is"), at("vi"));
}

// The sheet offers the user's recent note languages among the likely ones, above every other
// language; the current one stays first and checked.
// The summary sheet's language row is a settings row behind its flag that opens the summary
// language picker; the translation switch is one of the transcript's action rows and says which
// language is on screen.
TEST(TranslationRowsTest, TheLanguageRowIsASettingsRowAndTheSwitchAnActionRow) {
  ui::WidgetTester t;
  auto flags = std::make_shared<testing::FakeFlags>(std::set<std::string>{"is_output_language_enabled"});
  ProviderContainer c{std::vector<Override>{
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags)),
  }};
  c.read(featureFlagCacheProvider);
  int opened = 0;
  setSummaryLanguagePickerOpener([&](ui::BuildContext&) { ++opened; });
  bool toggled = false;
  t.pumpWidget(ui::ProviderScope::withContainer(
      c, ui::Column({.children = {SummaryLanguageHookRow(),
                                  TranslationSwitchBanner(false, "en", "de", [&](bool v) { toggled = v; })}})));
  t.pump();
  const auto row = ui::find::byKey(ui::ValueKey("summary_language_row"));
  ASSERT_TRUE(t.any(ui::find::byType<SettingsTile>()));
  EXPECT_TRUE(t.any(ui::find::descendant(row, ui::find::text("Summary Language"))));
  EXPECT_TRUE(t.any(ui::find::descendant(row, ui::find::text("Set it once, skip translating"))));
  t.tap(row);
  EXPECT_EQ(opened, 1);
  const auto banner = ui::find::byKey(ui::ValueKey("translation_banner"));
  EXPECT_TRUE(t.any(ui::find::descendant(banner, ui::find::text("Show Translation"))));
  EXPECT_TRUE(t.any(ui::find::descendant(banner, ui::find::text("Translated to Deutsch"))));
  const auto props = nlohmann::json::parse(t.nodeProps(banner));
  EXPECT_TRUE(props.contains("border")) << props.dump();  // the action rows' card
  t.tap(banner);
  EXPECT_TRUE(toggled);
  setSummaryLanguagePickerOpener({});
  t.pumpWidget(ui::SizedBox::shrink());
  c.dispose();
}

TEST(LanguageSelectorTest, TheSheetListsRecentNoteLanguagesAmongTheLikelyOnes) {
  ui::WidgetTester t;
  ProviderContainer c{std::vector<Override>{
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(std::make_shared<testing::FakeFlags>())),
      recentNoteLanguagesProvider.overrideWithValue(std::vector<std::string>{"ja", "de", "ja"}),
  }};
  // The names of these languages, in the order the sheet lists them.
  auto rows = [&] {
    std::vector<std::string> codes;
    for (ui::Element* e : t.matches(ui::find::byType<ui::Text>()))
      for (const char* code : {"af", "de", "en", "ja"})
        if (static_cast<const ui::Text&>(*e->widgetPtr()).data == languageDisplayName(code)) codes.emplace_back(code);
    return codes;
  };
  LanguageSelectorSheetArgs args;
  args.currentLanguage = "de";
  args.pickerContext = LanguagePickerContext::youtube;
  t.pumpWidget(ui::ProviderScope::withContainer(c, LanguageSelectorSheet(args)));
  t.pump();
  t.pump();
  const auto codes = rows();
  ASSERT_GE(codes.size(), 3u) << t.count(ui::find::byType<ui::Text>()) << " texts";
  EXPECT_EQ(codes[0], "de");
  const auto at = [&](const char* code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
  EXPECT_LT(at("ja"), at("af")) << "a recent language comes before the others";
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "ja"), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "de"), 1);
  EXPECT_TRUE(t.any(ui::find::descendant(ui::find::byKey(ui::ValueKey("language_tile_de")), ui::find::byType<ui::Icon>())));
  t.pumpWidget(ui::SizedBox::shrink());
  c.dispose();
}

// Both language sheets are dragged by their headers between their Part of the screen: the
// selector opens at 60 % (40 to 90 %), the translate sheet at 90 % (down to half). In the
// recording context each tile and the set-as-default row answer with the selection haptic.
TEST(LanguageSheetsTest, DragBetweenTheirSizesAndTheRecordingChoicesAnswerWithTheSelectionHaptic) {
  ui::WidgetTester t;
  ProviderContainer c{std::vector<Override>{
      sharedPrefsServiceProvider.overrideWithValue(
          std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current())),
      flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(std::make_shared<testing::FakeFlags>())),
      recentNoteLanguagesProvider.overrideWithValue(std::vector<std::string>{}),
  }};
  std::vector<HapticFeedback> felt;
  AppHaptics::reset();
  AppHaptics::setSink([&](HapticFeedback f) { felt.push_back(f); });
  const ui::MediaQueryData screen{.size = ui::Size{400, 800}};
  auto sheetArgs = [&] {
    const auto sheets = t.matches(ui::find::byType<ui::DraggableScrollableSheet>());
    EXPECT_EQ(sheets.size(), 1u);
    const auto& a = static_cast<const ui::DraggableScrollableSheet&>(*sheets.front()->widgetPtr()).args;
    return std::vector<double>{a.initialChildSize, a.minChildSize, a.maxChildSize};
  };
  auto height = [&] {
    return nlohmann::json::parse(t.nodeProps(ui::find::byKey(ui::ValueKey("draggable_sheet")).last()))["height"].get<double>();
  };

  LanguageSelectorSheetArgs selector;
  selector.currentLanguage = "en";
  selector.pickerContext = LanguagePickerContext::recording;
  t.pumpWidget(ui::ProviderScope::withContainer(c, ui::MediaQuery(screen, LanguageSelectorSheet(selector))));
  t.pump();
  EXPECT_EQ(sheetArgs(), (std::vector<double>{0.6, 0.4, 0.9}));
  EXPECT_NEAR(height(), 480, 0.5);
  t.drag(ui::find::text("Language"), {0, -400});
  t.pump(std::chrono::milliseconds(300));
  EXPECT_NEAR(height(), 720, 0.5) << "no higher than 90 %";
  t.tap(ui::find::byKey(ui::ValueKey("language_tile_de")));
  t.pump(std::chrono::milliseconds(400));
  t.tap(ui::find::text("Set as default for future recordings"));
  t.pump(std::chrono::milliseconds(400));
  EXPECT_EQ(felt, (std::vector<HapticFeedback>{HapticFeedback::selectionClick, HapticFeedback::selectionClick}));
  EXPECT_TRUE(t.any(ui::find::textContaining("Deutsch"))) << "the pending choice is named on the button";

  TranslateLanguageSheetArgs translate;
  translate.title = "Translate";
  translate.currentLanguage = "en";
  t.pumpWidget(ui::SizedBox::shrink());
  t.pumpWidget(ui::ProviderScope::withContainer(c, ui::MediaQuery(screen, TranslateLanguageSheet(translate))));
  t.pump();
  EXPECT_EQ(sheetArgs(), (std::vector<double>{0.9, 0.5, 0.9}));
  EXPECT_NEAR(height(), 720, 0.5);
  t.drag(ui::find::text("Translate").first(), {0, 240});
  t.pump(std::chrono::milliseconds(300));
  EXPECT_NEAR(height(), 480, 0.5);
  t.pumpWidget(ui::SizedBox::shrink());
  AppHaptics::reset();
  c.dispose();
}

}  // namespace
}  // namespace tess::app

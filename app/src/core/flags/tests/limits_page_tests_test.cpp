/*
 * Checks how limit records turn into typed limits and how a route's page tests are picked by their
 * flags. The limits tests feed JSON straight to the parser, or to the flag that wraps it, and need
 * no container. The page tests build a provider container around a fake service, whose values
 * decide which tests count as enabled.
 */
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/flags/limits_config.hpp"
#include "tess/app/core/flags/page_test_service.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/state.hpp"
#include "flags_test_support.hpp"

namespace tess::app {
namespace {

using nlohmann::json;

// Takes any JSON value, not just an object, so the same helper also builds records that are null
// or a string.
json record(json fields) { return json{{LimitsConfig::recordMember, std::move(fields)}}; }

TEST(LimitsConfigTest, BuiltInAndMissingKeyValuesDiffer) {
  const TierLimits builtIn = LimitsConfig::builtIn().forTier();
  EXPECT_EQ(builtIn.toJson(), json::parse(R"({"recording_max_duration_secs": 21600, "max_audio_size_mb": 3000,
      "max_video_size_mb": 8000, "max_image_size_mb": 20, "max_document_size_mb": 20, "max_pdf_size_mb": 50,
      "max_docx_size_mb": 10, "max_txt_size_mb": 10, "max_folders": 200})"));
  // There are two sets of defaults. An empty record is still a record, and its missing fields take
  // the lower values (20 folders), while the built-in configuration has 200.
  const TierLimits empty = LimitsConfig::parse(record(json::object())).forTier();
  EXPECT_EQ(empty.toJson(), json::parse(R"({"recording_max_duration_secs": 7200, "max_audio_size_mb": 1500,
      "max_video_size_mb": 5000, "max_image_size_mb": 10, "max_document_size_mb": 10, "max_pdf_size_mb": 20,
      "max_docx_size_mb": 10, "max_txt_size_mb": 2, "max_folders": 20})"));
  EXPECT_EQ(empty.recordingMaxDuration(), std::chrono::hours(2));
  EXPECT_NE(empty, builtIn);
}

TEST(LimitsConfigTest, ParsesRecordsAndFallsBackForOtherShapes) {
  // An array, an object without the record member and a null record all count as having no record,
  // so none of them reaches the per-field defaults.
  EXPECT_EQ(LimitsConfig::parse(json::array()), LimitsConfig::builtIn());
  EXPECT_EQ(LimitsConfig::parse(json{{"other", 1}}), LimitsConfig::builtIn());
  EXPECT_EQ(LimitsConfig::parse(record(nullptr)), LimitsConfig::builtIn());
  // A fraction is cut, not rounded (2500.9 gives 2500), and a null field counts as missing, so
  // max_folders becomes 20. The meeting_bot_monthly key shows up in toJson() here, though the two
  // full listings above lack it.
  const TierLimits t =
      LimitsConfig::parse(record({{"max_audio_size_mb", 2500.9}, {"max_folders", nullptr}, {"meeting_bot_monthly", 4}}))
          .forTier();
  EXPECT_EQ(t.maxAudioSizeMb, 2500);
  EXPECT_EQ(t.maxFolders, 20);
  EXPECT_EQ(t.meetingBotMonthly, 4);
  EXPECT_EQ(t.toJson()["meeting_bot_monthly"], 4);
  // A present value of the wrong type throws instead of taking a default, even when the string
  // holds a number.
  EXPECT_THROW(LimitsConfig::parse(record({{"max_folders", "200"}})), std::invalid_argument);
  EXPECT_THROW(LimitsConfig::parse(record("free")), std::invalid_argument);
}

TEST(LimitsConfigTest, ABadTypeGivesTheWholeBuiltInConfigurationThroughTheFlag) {
  std::any stored;
  // One bad field fails the whole parse: the valid max_pdf_size_mb beside it is lost too, which
  // leaves the flag's default value to fall back on. Alone, the same field parses to 1 below.
  EXPECT_THROW(stored = AppFlags::limits.parseAny(record({{"max_folders", "200"}, {"max_pdf_size_mb", 1}})),
               std::invalid_argument);
  EXPECT_EQ(AppFlags::limits.defaultValue(), LimitsConfig::builtIn());
  stored = AppFlags::limits.parseAny(record({{"max_pdf_size_mb", 1}}));
  EXPECT_EQ(std::any_cast<LimitsConfig>(stored).forTier().maxPdfSizeMb, 1);
}

// Page tests read the flag cache of a container whose service answers "youtube_note_enabled".
class PageTestServiceTest : public ::testing::Test {
 protected:
  // Builds a fresh container per call, so a value changed on the service between two calls is
  // fetched anew. The cache is read and the microtasks flushed before the question is asked, which
  // lets the fetch finish first.
  std::vector<std::string> enabledFor(const std::string& route) {
    ProviderContainer container({flagAnalyticsServiceProvider.overrideWithValue(service)});
    container.read(featureFlagCacheProvider);
    loop.flushMicrotasks();
    return container.read(pageTestServiceProvider)->getEnabledTestsForRoute(route);
  }

  FakeEventLoop loop;
  std::shared_ptr<testing::FakeFlags> service = [] {
    auto flags = std::make_shared<testing::FakeFlags>();
    // Replaces the whole payload map, including what the constructor put there, so this entry is
    // the one payload served.
    flags->payloads = {{"ios_default_onboarding_config", json::object()}};
    return flags;
  }();
};

TEST_F(PageTestServiceTest, ReportsTheEnabledTestsOfARoute) {
  // The service has no value for the flag yet and answers null, so the flag's own default decides.
  EXPECT_EQ(enabledFor("home"), (std::vector<std::string>{"youtube_note_enabled"})) << "true by default";
  service->values["youtube_note_enabled"] = false;
  EXPECT_TRUE(enabledFor("home").empty());
  service->values["youtube_note_enabled"] = true;
  // Route names match by exact case.
  EXPECT_TRUE(enabledFor("Home").empty());
  EXPECT_TRUE(enabledFor("settings").empty());
}

int lookups = 0;
const FeatureFlag<bool>* countingLookup(const std::string& name) {
  ++lookups;
  return PageTestService::flagForTest(name);
}

TEST_F(PageTestServiceTest, SkipsOtherRoutesAndUnknownTests) {
  ProviderContainer container({flagAnalyticsServiceProvider.overrideWithValue(service)});
  auto pageTests = container.read(pageTestServiceProvider);
  // "unknown_test" has no flag, so it drops out on "home" although its route matches; the second
  // definition is found under both of its routes.
  const std::vector<TestDefinition> definitions{{"unknown_test", {"home"}}, {"youtube_note_enabled", {"home", "x"}}};
  lookups = 0;
  EXPECT_TRUE(pageTests->enabledTests("notes", definitions, &countingLookup).empty());
  EXPECT_EQ(lookups, 0) << "no flag is looked up for a route without tests";
  EXPECT_EQ(pageTests->enabledTests("x", definitions, &countingLookup), (std::vector<std::string>{"youtube_note_enabled"}));
  EXPECT_EQ(pageTests->enabledTests("home", definitions, &countingLookup),
            (std::vector<std::string>{"youtube_note_enabled"}));
}

}  // namespace
}  // namespace tess::app

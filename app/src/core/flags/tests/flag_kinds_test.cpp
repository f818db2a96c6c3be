/*
 * Checks how remote JSON becomes typed flag values, independently of the cache that loads it. The
 * parsed helper mirrors a cache read: a usable value is stored and cast back, and a rejected one
 * gives the flag's default. To tell rejection from conversion, several cases use input whose naive
 * conversion would differ from the default. Further tests pin the flag table, including its size,
 * first and last entries and exposure-tracked keys, so a change to that table has to be repeated
 * here. The last ones cover voice lists and version thresholds.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/limits_config.hpp"
#include "tess/app/core/flags/min_app_version.hpp"
#include "tess/app/core/flags/read_aloud_voices.hpp"

namespace tess::app {
namespace {

using nlohmann::json;

// What the cache stores for a present remote value, read back as the flag's type.
template <class T>
T parsed(const FeatureFlag<T>& flag, const json& remote) {
  // An empty std::any means the remote value was rejected. The cast requires exactly type T, so a
  // parser that stored another type would throw here.
  std::any stored = flag.parseAny(remote);
  return stored.has_value() ? std::any_cast<T>(stored) : flag.defaultValue();
}

TEST(FlagKindsTest, BooleanTakesOnlyBooleans) {
  // Flags are held by address, so a row refers to the static flag object itself and not to a copy.
  struct Case {
    const FeatureFlag<bool>* flag;
    json remote;
    bool expected;
  };
  // Calendar defaults to false and podcasts to true. The number 0 therefore gives true for
  // podcasts, which shows it was rejected and not converted to false.
  const Case cases[] = {
      {&AppFlags::isCalendarEnabled, true, true},
      {&AppFlags::isCalendarEnabled, "control", false},  // a variant text yields the default
      {&AppFlags::podcastsEnabled, "test", true},
      {&AppFlags::podcastsEnabled, false, false},
      {&AppFlags::podcastsEnabled, 0, true},
      {&AppFlags::darkModeStore, json::object(), true},
      {&AppFlags::readAloudStore, true, true},
  };
  // The key and the remote value are printed on failure, because the rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(parsed(*c.flag, c.remote), c.expected) << c.flag->key() << " " << c.remote;
}

TEST(FlagKindsTest, IntegersAreTruncatedTowardZero) {
  struct Case {
    const FeatureFlag<std::int64_t>* flag;
    json remote;
    std::int64_t expected;
  };
  // The two defaults are 10 and 5, so those results mark rejected input: a text "7", an object for
  // a plain number, a bare number where an object is needed, and 1e30, which does not fit 64 bits.
  // Truncation is visible in -7.9 giving -7, where rounding down would give -8.
  const Case cases[] = {
      {&AppFlags::shortRecordingThresholdInSeconds, 7.9, 7},
      {&AppFlags::shortRecordingThresholdInSeconds, -7.9, -7},
      {&AppFlags::shortRecordingThresholdInSeconds, "7", 10},
      {&AppFlags::shortRecordingThresholdInSeconds, 12, 12},
      {&AppFlags::shortRecordingThresholdInSeconds, json::object({{"seconds", 3}}), 10},
      {&AppFlags::shortRecordingThresholdInSeconds, 1e30, 10},
      {&AppFlags::recordingAutoSaveStore, json{{"interval_minutes", 2.5}}, 2},
      {&AppFlags::recordingAutoSaveStore, 3, 5},  // a bare number is not an object
      {&AppFlags::recordingAutoSaveStore, json{{"interval_minutes", "2"}}, 5},
      {&AppFlags::recordingAutoSaveStore, json{{"other", 2}}, 5},
      {&AppFlags::stalePauseThresholdMinutes, json{{"minutes", 90}}, 90},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(*c.flag, c.remote), c.expected) << c.flag->key() << " " << c.remote;
}

TEST(FlagKindsTest, UrlPayloadNeedsANonBlankUrlMember) {
  const auto& flag = AppFlags::tessivaneForWebUrl;
  // A blank url counts as no value, while the next case shows that the spaces around a real one
  // are trimmed.
  EXPECT_EQ(parsed(flag, json{{"url", "  "}}), std::nullopt);
  EXPECT_EQ(parsed(flag, json{{"url", " x "}}), "x");
  EXPECT_EQ(parsed(flag, "x"), std::nullopt);
  EXPECT_EQ(parsed(flag, json{{"url", 3}}), std::nullopt);
  // Looks at the stored value directly, because parsed would hide the difference between an empty
  // any and a default without a value.
  EXPECT_FALSE(flag.parseAny(json{{"url", ""}}).has_value()) << "no value is stored, not an empty text";
}

TEST(FlagKindsTest, MapPayloadsAreCopiedAndOtherShapesGiveTheDefault) {
  const auto& flag = AppFlags::noteTemplatesPayload;
  EXPECT_EQ(flag.defaultValue(), json::parse(R"({"templates": []})"));
  // An array is a container but not an object, so it is rejected like a text.
  EXPECT_EQ(parsed(flag, json::array({1, 2})), flag.defaultValue());
  EXPECT_EQ(parsed(flag, "text"), flag.defaultValue());
  // The inner {1} becomes the array [1] while the outer braces form an object, since their element
  // is a pair that starts with a string.
  EXPECT_EQ(parsed(flag, json{{"templates", {1}}}), json::parse(R"({"templates": [1]})"));
}

TEST(FlagKindsTest, CrossNoteChatAcceptsABooleanOrAnEnabledMember) {
  EXPECT_TRUE(parsed(AppFlags::crossNoteChat, true));
  EXPECT_TRUE(parsed(AppFlags::crossNoteChat, json{{"enabled", true}}));
  // The text "true" is not converted; the member has to be a real boolean.
  EXPECT_FALSE(parsed(AppFlags::crossNoteChat, json{{"enabled", "true"}}));
  EXPECT_FALSE(parsed(AppFlags::crossNoteChat, "yes"));
}

TEST(FlagKindsTest, VariantsMatchWireValuesExactlyElseFallBack) {
  EXPECT_EQ(parsed(AppFlags::welcomePageVariant, "single_page"), WelcomePageVariant::singlePage);
  // Matching is case-sensitive, so a different spelling falls back to control.
  EXPECT_EQ(parsed(AppFlags::welcomePageVariant, "Single_Page"), WelcomePageVariant::control);
  // A variant flag that arrives as a plain boolean also falls back.
  EXPECT_EQ(parsed(AppFlags::welcomePageVariant, true), WelcomePageVariant::control);
  EXPECT_EQ(parsed(AppFlags::noteToolsOrderVariant, "global_sorted"), NoteToolsOrderVariant::globalSorted);
  EXPECT_EQ(parsed(AppFlags::homeEmptyStateVariantV2, "without_use_cases"), HomeEmptyStateVariantV2::withoutUseCases);
  EXPECT_EQ(parsed(AppFlags::liveTranscriptProvider, "soniox"), LiveTranscriptProviderVariant::soniox);
  // The fallback member is the flag's default in every enumeration.
  EXPECT_EQ(parsed(AppFlags::noteLoadingInterstitial, "other"), NoteLoadingInterstitialVariant::interstitial);
  // The fallback of the parser and the default of the flag are set separately, so the test
  // compares them to keep an unknown text and an absent value from giving different variants.
  EXPECT_EQ(AppFlags::noteLoadingInterstitial.defaultValue(), NoteLoadingInterstitialVariant::interstitial);
  EXPECT_EQ(variantFromString<NoteToolsOrderVariant>(std::nullopt), AppFlags::noteToolsOrderVariant.defaultValue());
  EXPECT_EQ(variantFromString<LiveTranscriptProviderVariant>("Soniox"), LiveTranscriptProviderVariant::deepgram);
  EXPECT_EQ(variantFromString<DefaultNoteTabVariant>(std::nullopt), AppFlags::defaultNoteTabVariant.defaultValue());
  EXPECT_EQ(variantFromString<AnonymousLoginVariant>(""), AppFlags::anonymousLoginExperiment.defaultValue());
  // Covers the opposite direction, from enumeration member to wire text.
  EXPECT_EQ(variantWireValue(HomeEmptyStateVariantV2::withUseCases), "with_use_cases");
}

TEST(FlagKindsTest, ExposureResponsesTravelInJsonForm) {
  const auto& variant = AppFlags::anonymousLoginExperiment;
  // The exposure form is the type and member name, not the wire text, so renaming a member would
  // change the reported value.
  EXPECT_EQ(variant.responseJson(std::any(AnonymousLoginVariant::requireAuth)), "AnonymousLoginVariant.requireAuth");
  EXPECT_EQ(AppFlags::liveTranscriptEnabled.responseJson(std::any(true)), true);
  EXPECT_EQ(AppFlags::onboardingBeforeAuthStore.responseJson(AppFlags::onboardingBeforeAuthStore.defaultAny()),
            json::parse(R"({"enabled": false, "welcome_page_enabled": false})"));
  // An empty any becomes null, for which ProductAnalyticsFlagService leaves out the response
  // property.
  EXPECT_TRUE(AppFlags::tessivaneForWebUrl.responseJson(std::any()).is_null());
}

TEST(FlagKindsTest, RawPayloadIsKeptAsReceived) {
  const json payload = json::parse(R"({"pages": [1, 2], "name": "x"})");
  EXPECT_EQ(parsed(AppFlags::defaultOnboardingConfig, payload), payload);
  // The default is no value at all, which keeps "nothing received" apart from an empty object.
  EXPECT_EQ(AppFlags::defaultOnboardingConfig.defaultValue(), std::nullopt);
}

TEST(FlagKindsTest, DeepCastMapCopiesEveryContainer) {
  const json source = json::parse(R"({"a": {"b": [1, {"c": 2}]}})");
  json copy = deepCastMap(source);
  EXPECT_EQ(copy, source);
  // Edits the copy inside an object within an array, so a copy that shared its inner containers
  // would change source as well.
  copy["a"]["b"][1]["c"] = 3;
  copy["a"]["b"].push_back(4);
  EXPECT_EQ(source, json::parse(R"({"a": {"b": [1, {"c": 2}]}})"));
  // Anything that is not an object gives an empty object here, so callers can search the result
  // without a type check.
  EXPECT_EQ(deepCastMap(json::array()), json::object());
}

TEST(FlagKindsTest, CacheKeysNameTheReadPart) {
  // The prefix separates the two parts of a flag that can be read, its value and its payload, so
  // the same key could be stored for both without a clash.
  EXPECT_EQ(AppFlags::limits.cacheKey(), "payload:limits");
  EXPECT_EQ(AppFlags::isCalendarEnabled.cacheKey(), "value:is_calendar_enabled");
  EXPECT_EQ(AppFlags::welcomePageVariant.cacheKey(), "value:welcome_page_variant");
  EXPECT_EQ(AppFlags::darkModeStore.cacheKey(), "payload:dark_mode_store");
}

TEST(AppFlagsTableTest, HoldsEveryFlagOnceWithUniqueKeys) {
  // Asserted first, because front and back below need a table that is not empty.
  ASSERT_EQ(AppFlags::all.size(), 124u);
  EXPECT_EQ(AppFlags::count, 124u);
  std::set<std::string> keys;
  // Addresses are collected beside the keys, so the same object listed twice is caught too.
  std::set<const FeatureFlagBase*> objects;
  std::set<std::string> exposed;
  for (const FeatureFlagBase* flag : AppFlags::all) {
    EXPECT_TRUE(keys.insert(flag->key()).second) << "duplicate key " << flag->key();
    objects.insert(flag);
    if (flag->trackExposure()) exposed.insert(flag->key());
  }
  EXPECT_EQ(objects.size(), 124u);
  // Two names refer to one object, so the table must list it once.
  EXPECT_EQ(&AppFlags::iosDefaultOnboardingConfig, &AppFlags::defaultOnboardingConfig);
  // Compares the complete set: turning exposure tracking on or off for a flag has to be matched
  // here.
  EXPECT_EQ(exposed, (std::set<std::string>{"onboarding_before_auth_store", "anonymous_login_experiment",
                                            "live_transcript_enabled", "onboarding_protocol_v1_enabled"}));
  EXPECT_EQ(AppFlags::all.front()->key(), "enable_native_webview_for_onboarding");
  EXPECT_EQ(AppFlags::all.back()->key(), "init_telemetry_sample_rate");
}

TEST(AppFlagsTableTest, DefaultsOutsideTheKindsTable) {
  EXPECT_EQ(AppFlags::r2DioConfig.defaultValue().size(), 9u);
  // 1048576 bytes is 1 MiB.
  EXPECT_EQ(AppFlags::r2DioConfig.defaultValue()["upload_chunk_size_bytes"], 1048576);
  EXPECT_EQ(AppFlags::youtubeMaxDuration.defaultValue()["pro_user_duration_sec"], 18000);
  for (const char* network : {"instagram", "tiktok", "x", "youtube", "bluesky"}) {
    EXPECT_TRUE(AppFlags::socialMediaLinksStore.defaultValue()[network].is_string()) << network;
  }
  // An empty object has neither threshold, so minAppVersionThresholds reads it as two empty texts.
  EXPECT_EQ(AppFlags::minAppVersionStore.defaultValue(), json::object());
  EXPECT_EQ(AppFlags::initTelemetrySampleRate.defaultValue(), 10);
  EXPECT_TRUE(AppFlags::readAloudVoices.defaultValue().empty());
  EXPECT_EQ(AppFlags::limits.defaultValue(), LimitsConfig::builtIn());
}

TEST(ReadAloudVoicesTest, ReadsVoicesAndSkipsMalformedElements) {
  // Of the five elements, the blank id, the missing id and the bare text are dropped, which leaves
  // v1 and v2.
  const json payload = json::parse(R"({"voices": [
      {"id": " v1 ", "name": "Ana", "gender": "female",
       "languages": [{"lang": "EN", "url": "https://a/en"}, {"lang": " ", "url": "u"}, {"lang": "de", "url": ""}, 3]},
      {"id": "  "}, {"name": "no id"}, "text", {"id": "v2"}]})");
  auto voices = ReadAloudVoicesConfig::parse(payload);
  // Asserted because the lines below index both voices.
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices[0].id, "v1");
  EXPECT_EQ(voices[0].name, "Ana");
  // Of four entries one is left: the blank code, the empty url and the number 3 are skipped, and
  // "EN" is stored as "en".
  EXPECT_EQ(voices[0].languages, (std::vector<std::pair<std::string, std::string>>{{"en", "https://a/en"}}));
  EXPECT_EQ(voices[1].id, "v2");
  // A missing name stays without a value instead of becoming an empty text.
  EXPECT_EQ(voices[1].name, std::nullopt);
  // A bare array is accepted without the "voices" wrapper, and an id alone makes a voice.
  EXPECT_EQ(ReadAloudVoicesConfig::parse(json::array({json{{"id", "x"}}})).size(), 1u);
  EXPECT_TRUE(ReadAloudVoicesConfig::parse(json{{"voices", "x"}}).empty());
  EXPECT_TRUE(ReadAloudVoicesConfig::parse(7).empty());
}

TEST(MinAppVersionTest, AMalformedThresholdFallsBackToNone) {
  EXPECT_EQ(minAppVersionThresholds(json{{"min_version", " 2.1.0 "}, {"min_version_soft", "2.2"}}),
            (MinAppVersionThresholds{"2.1.0", "2.2"}));
  // A non-text threshold must not take the other one (or the prompts) down with it.
  EXPECT_EQ(minAppVersionThresholds(json{{"min_version", 3}, {"min_version_soft", "2.2"}}),
            (MinAppVersionThresholds{"", "2.2"}));
  EXPECT_EQ(minAppVersionThresholds(AppFlags::minAppVersionStore.defaultValue()), MinAppVersionThresholds{});
  // A payload that is not an object gives two empty thresholds instead of an exception.
  EXPECT_EQ(minAppVersionThresholds(json::array()), MinAppVersionThresholds{});
}

}  // namespace
}  // namespace tess::app

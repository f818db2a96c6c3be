#include "tess/app/features/onboarding/onboarding.hpp"
#include "tess/app/features/profile/onboarding_answers.hpp"
#include "tess/cloud/document_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tess;
using namespace tess::app;
using nlohmann::json;
using OJson = nlohmann::ordered_json;

TEST(OnboardingConfigChoice, FlagPayloadsChooseThePage) {
  const json page = json::parse(R"({"pages":["https://onb.example/flow.html"],"onboarding_id":"v7","att_page_index":2})");
  struct Case {
    const char* what;
    std::string landing;
    std::optional<json> defaults, cpp;
    OnboardingConfig expected;
  };
  const std::vector<Case> cases{
      {"the default payload", "default", page, json::parse(R"({"ios_default":{"pages":["x"]}})"),
       {{"https://onb.example/flow.html"}, "v7", 2}},
      {"a landing page's own entry", "meeting", page, json::parse(R"({"ios_meeting":{"pages":["https://onb.example/m.html"]}})"),
       {{"https://onb.example/m.html"}, "fallback", std::nullopt}},
      {"a landing page without an entry", "other", page, json::parse(R"({"ios_meeting":{"pages":["m"]}})"),
       {{"https://onb.example/flow.html"}, "v7", 2}},
      {"no payload", "default", std::nullopt, std::nullopt, OnboardingConfig::fallback()},
      {"no pages", "default", json::parse(R"({"pages":[]})"), std::nullopt, OnboardingConfig::fallback()},
      {"an index given as text", "default", json::parse(R"({"pages":["a"],"att_page_index":"2"})"), std::nullopt,
       OnboardingConfig::error()},
      {"two pages", "default", json::parse(R"({"pages":["a","b"]})"), std::nullopt, OnboardingConfig::error()},
      {"a page that is not text", "default", json::parse(R"({"pages":[3]})"), std::nullopt, OnboardingConfig::error()},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseOnboardingConfig(c.landing, c.defaults, c.cpp), c.expected) << c.what;
  EXPECT_EQ(OnboardingConfig::error().urls.front(), "assets/onboarding/tessivane-fallback-14.3.html");
}

TEST(OnboardingTiming, DerivedValues) {
  const WallTime start{};
  OnboardingData data;
  data.startTime = start;
  data.endTime = start + std::chrono::milliseconds(2500);
  EXPECT_EQ(data.totalTimeSeconds(), 3);
  data.endTime = start + std::chrono::milliseconds(2499);
  EXPECT_EQ(data.totalTimeSeconds(), 2);
  data.pageTimings = {{0, 1200, start, start}, {1, 1800, start, start}, {2, 500, start, start}};
  EXPECT_NEAR(data.averagePageTimeMs(), 3500.0 / 3, 1e-9);
  EXPECT_EQ(data.timeOnFirstPageMs(), 1200);
  EXPECT_EQ(data.pagesViewed(), 3);
  EXPECT_EQ(OnboardingData{}.totalTimeMs(), 0);
  EXPECT_EQ(timeOnPreviousPageMs(start, start + std::chrono::minutes(10)), 300000);
  EXPECT_EQ(timeOnPreviousPageMs(start + std::chrono::seconds(1), start), 0);
}

TEST(OnboardingAnswers, FirstAnswerOfEachShape) {
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson::parse(R"([{"value":"student","copy":"A student"},{"value":"x"}])")), "student");
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson("sales")), "sales");
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson::array()), std::nullopt);
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson::parse(R"({"value":null})")), std::nullopt);
  EXPECT_EQ(extractFirstOnboardingAnswer(OJson(3)), std::nullopt);
}

TEST(OnboardingAnswers, NormalisedFilteredAndBuffered) {
  const OJson data = OJson::parse(
      R"({"user_type":"student","occupation":["sales","",null,3],"goal":{"value":"notes","label":"Notes"},"flag":true,"empty":"","none":[null],"nv":{"label":"x"},"ratio":3.0,"big":1e21})");
  const AnswersMap normalised = OnboardingAnswersPersistence::normalizeUserData(data);
  EXPECT_EQ(normalised, (AnswersMap{{"user_type", "student"}, {"occupation", "sales,3"}, {"goal", "notes"}, {"flag", "true"},
                                    {"ratio", "3.0"}, {"big", "1e+21"}}));
  EXPECT_EQ(OnboardingAnswersRepository::filterRealAnswers({{"a", "  x  "}, {"b", "   "}, {"c", "skipped"}, {"d", " skipped "}}),
            (AnswersMap{{"a", "x"}, {"d", "skipped"}}));
  const std::string buffer = OnboardingAnswersPersistence::encodeBuffer({{"z", "1"}, {"a", "2"}}, "uid-1");
  EXPECT_EQ(buffer, R"({"answers":{"z":"1","a":"2"},"uid":"uid-1"})");
  auto parsed = OnboardingAnswersPersistence::parseBuffer(buffer);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, (AnswersMap{{"z", "1"}, {"a", "2"}}));
  EXPECT_EQ(parsed->second, "uid-1");
  EXPECT_FALSE(OnboardingAnswersPersistence::parseBuffer("not json"));
  EXPECT_FALSE(OnboardingAnswersPersistence::parseBuffer(R"({"answers":3})"));
}

TEST(OnboardingRerun, AccountAgeFromTheUserDocument) {
  const WallTime now = WallTime{} + std::chrono::hours(24 * 400);
  const WallTime created = now - std::chrono::hours(24 * 3) - std::chrono::minutes(5);
  const json doc{{"created_at", cloud::Timestamp::fromTimePoint(created).toValue()}, {"last_sign_in_at", "yesterday"}};
  const AccountTimes times = accountTimesFromUserDoc(doc);
  EXPECT_EQ(daysSince(times.created, now), 3);
  EXPECT_EQ(minutesSince(times.created, now), 3 * 24 * 60 + 5);
  EXPECT_EQ(daysSince(times.lastSignIn, now), -1) << "not a time: unknown";
  EXPECT_EQ(daysSince(now - std::chrono::hours(1), now), 0) << "younger than a day";
  EXPECT_EQ(daysSince(now + std::chrono::hours(30), now), 0) << "a clock ahead of the device";
  EXPECT_EQ(daysSince(accountTimesFromUserDoc(nullptr).created, now), -1);
}

#include "tess/app/core/utils/platform_utils.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tess/app/core/utils/env.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

TEST(VersionTest, IsVersionLowerComparesThreeParts) {
  struct Case {
    std::string current, target;
    bool lower;
  };
  const std::vector<Case> cases = {
      {"2.10.0", "2.9.0", false}, {"2.9", "2.10", true},     {"2.1", "2.1.0", false}, {"1.2.3.4", "1.2.3.9", false},
      {"1.2.3", "1.2.4", true},   {"3.0.0", "2.99.99", false}, {"1.0", "1.0.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isVersionLower(c.current, c.target), c.lower) << c.current << " vs " << c.target;

  auto logs = DevLog::capture();
  EXPECT_FALSE(isVersionLower("1.x", "2.0"));
  EXPECT_FALSE(isVersionLower("", "2.0"));
  EXPECT_TRUE(logs.contains("isVersionLower parse error: "));
}

TEST(PlatformUtilsTest, CallRecordingNeedsASupportedRegionAndSystem18Point1) {
  FakeEventLoop loop;
  std::optional<std::string> country;
  std::string version;
  int versionReads = 0;
  PlatformUtils::setDeviceFacts({[&] { return country; },
                                 [&] {
                                   ++versionReads;
                                   return Future<std::string>::value(version);
                                 }});
  auto supports = [&] {
    auto f = PlatformUtils::supportsPhoneCallRecording();
    loop.runPending();
    return f.get();
  };
  country = "US";
  for (const auto& [v, expected] : std::vector<std::pair<std::string, bool>>{
           {"18.1", true}, {"18.0.1", false}, {"18.1.1", true}, {"26", true}, {"17.9", false}, {"18.beta", false}}) {
    version = v;
    EXPECT_EQ(supports(), expected) << v;
  }
  versionReads = 0;
  country = "de";
  version = "26";
  EXPECT_FALSE(supports());
  EXPECT_EQ(versionReads, 0);
  // Withdrawn region codes are replaced before the exclusion list is consulted.
  for (const auto& [code, supported] : std::vector<std::pair<std::string, bool>>{
           {"DD", false}, {"fx", false}, {"ZR", true}, {"BU", true}, {"", true}}) {
    country = code;
    EXPECT_EQ(PlatformUtils::isPhoneCallRecordingRegionSupported(), supported) << code;
  }
  country = std::nullopt;
  EXPECT_TRUE(PlatformUtils::isPhoneCallRecordingRegionSupported());
  EXPECT_FALSE(PlatformUtils::isCallRecordingRegionSupported(std::string("TR")));
  EXPECT_TRUE(PlatformUtils::isCallRecordingRegionSupported(std::string("GB")));
  PlatformUtils::setDeviceFacts({});
  EXPECT_TRUE(PlatformUtils::isPhoneCallRecordingRegionSupported());
  auto noReader = PlatformUtils::supportsPhoneCallRecording();
  loop.runPending();
  EXPECT_FALSE(noReader.get());
}

TEST(EnvTest, KeysComeFromTheEnvironmentOverTheBuild) {
  ::setenv("TESS_POSTHOG_API_KEY", "phc_from_env", 1);
  EXPECT_EQ(Env::posthogApiKey(), "phc_from_env");
  ::unsetenv("TESS_POSTHOG_API_KEY");
  ::setenv("TESS_APPSFLYER_DEV_KEY", "dev_key_1", 1);
  EXPECT_EQ(Env::appsflyerDevKey(), "dev_key_1");
  ::unsetenv("TESS_APPSFLYER_DEV_KEY");
}

}  // namespace
}  // namespace tess::app

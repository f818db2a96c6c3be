/*
 * Checks that the region rule for phone call recording follows the locale behind CountryService
 * while the device facts are installed, and falls back to supported once they are removed.
 */
#include "tess/app/core/platform/device_facts.hpp"

#include <gtest/gtest.h>

#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/utils/platform_utils.hpp"

namespace tess::app {
namespace {

TEST(DeviceFacts, TheRegionRulesReadTheDevicesLocale) {
  std::string locale;
  // The lambda reads locale by reference, so one container serves all the cases.
  ProviderContainer container({countryServiceProvider.overrideWithValue(std::make_shared<CountryService>([&] { return locale; }))});
  installDeviceFacts(container);
  // Both "_" and "-" separate the region, and "en" without a region counts as supported.
  const std::vector<std::pair<std::string, bool>> cases{
      {"en_US", true}, {"de_DE", false}, {"de-DD", false}, {"fr_FX", false}, {"en_GB", true}, {"en", true}};
  for (const auto& [l, supported] : cases) {
    locale = l;
    EXPECT_EQ(PlatformUtils::isPhoneCallRecordingRegionSupported(), supported) << l;
  }
  uninstallDeviceFacts();
  // This locale was refused above, so a true result shows that it is no longer read.
  locale = "de_DE";
  EXPECT_TRUE(PlatformUtils::isPhoneCallRecordingRegionSupported()) << "no reader: no region";
}

}  // namespace
}  // namespace tess::app

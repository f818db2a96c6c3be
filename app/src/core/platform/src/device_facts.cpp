/*
 * Connects PlatformUtils to the providers that know the device's region and system version. The
 * values are looked up when they are asked for, not at installation.
 */
#include "tess/app/core/platform/device_facts.hpp"

#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/utils/platform_utils.hpp"

namespace tess::app {

void installDeviceFacts(ProviderContainer& container) {
  // The callbacks keep this raw pointer, so call uninstallDeviceFacts before the container is
  // destroyed.
  ProviderContainer* c = &container;
  PlatformUtils::setDeviceFacts(
      {.localeCountryCode = [c]() -> std::optional<std::string> { return c->read(countryServiceProvider)->getDeviceRegion(); },
       .systemVersion = [c]() -> Future<std::string> {
         auto info = c->read(deviceInfoServiceProvider);
         // The parameters are read only after initialization has finished. From here on the
         // coroutine uses info, which it owns a share of, and no longer the container.
         co_await info->initialize();
         const auto p = info->standardParameters();
         // A missing or non-string version gives an empty string.
         co_return p.contains("system_version") && p["system_version"].is_string() ? p["system_version"].get<std::string>()
                                                                                   : std::string();
       }});
}

void uninstallDeviceFacts() { PlatformUtils::setDeviceFacts({}); }

}  // namespace tess::app

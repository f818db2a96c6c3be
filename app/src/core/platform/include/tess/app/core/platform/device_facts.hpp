#pragma once
// The device's facts for the checks that read them through PlatformUtils (the region of the
// phone's locale, the system version), installed from a container's services when the app starts.

#include "tess/state/provider_container.hpp"

namespace tess::app {

// Installs readers over `container` (which must outlive them, or be followed by
// uninstallDeviceFacts): the region is the country of the device's locale, withdrawn codes
// replaced; the system version is the device information's "system_version".
void installDeviceFacts(ProviderContainer& container);
void uninstallDeviceFacts();

}  // namespace tess::app

#pragma once
// The port records that the running app hands its services once the root is mounted (beside the
// container's overrides), as the wiring test reads them. The intake, watch, push and handoff
// services are built with their ports by the container's overrides and hand them out themselves.

namespace tess {
class ProviderContainer;
}

namespace tess::app {

struct DeeplinkPorts;

// The provider container of the mounted root; none before its first frame and while a restart
// builds the next one.
ProviderContainer* mountedAppContainer();

DeeplinkPorts appDeeplinkPorts(ProviderContainer* container);

}  // namespace tess::app

#pragma once
// The port records that the running app hands its services once the root is mounted (beside the
// container's overrides), as the wiring test reads them.

namespace tess {
class ProviderContainer;
}

namespace tess::app {

struct DeeplinkPorts;
struct ShareIntakePorts;
struct WatchReceiverPorts;
struct PushNotificationPorts;
struct HandoffPorts;

// The provider container of the mounted root; none before its first frame and while a restart
// builds the next one.
ProviderContainer* mountedAppContainer();

DeeplinkPorts appDeeplinkPorts(ProviderContainer* container);
ShareIntakePorts appShareIntakePorts(ProviderContainer* container);
WatchReceiverPorts appWatchReceiverPorts(ProviderContainer* container);
PushNotificationPorts appPushPorts(ProviderContainer* container);
HandoffPorts appHandoffPorts(ProviderContainer* container);

}  // namespace tess::app

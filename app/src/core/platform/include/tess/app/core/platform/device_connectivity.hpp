#pragma once
// The device's network state as the device page reports it: "check" on "tessivane/connectivity"
// answers {"online": bool}, and the page calls "changed" {"online": bool} on the same channel
// when it changes. Online reads as Wi-Fi, offline as none.

#include <memory>

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app {

class ConnectivityService;

// Installs the handler of "changed" on the channel (the latest service made keeps it).
std::shared_ptr<ConnectivityService> makeDeviceConnectivityService(ui::BinaryMessenger* messenger = nullptr);

}  // namespace tess::app

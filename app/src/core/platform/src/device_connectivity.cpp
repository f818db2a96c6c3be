/*
 * Reports whether the device is online, on request and as a stream of changes. Both ways use one
 * channel and pass through reportOf: checkConnectivity sends "check", while the platform side
 * pushes "changed" calls that the handler feeds into the stream.
 */
#include "tess/app/core/platform/device_connectivity.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/network/connectivity.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

namespace {

constexpr const char* kChannel = "tessivane/connectivity";

ConnectivityReport reportOf(const nlohmann::json& answer) {
  // Anything but an object with a true "online" counts as offline: {} and null both give none. The
  // reply does not name the link type, so wifi stands for every kind of connection.
  const bool online = answer.is_object() && answer.value("online", false);
  return {online ? ConnectivityKind::wifi : ConnectivityKind::none};
}

class DeviceConnectivityService final : public ConnectivityService {
 public:
  explicit DeviceConnectivityService(ui::BinaryMessenger* messenger) : messenger_(messenger) {
    // The handler captures the controller and not this, so it does not depend on the service's
    // lifetime.
    auto changes = changes_;
    ui::MethodChannel(kChannel, messenger_)
        .setMethodCallHandler([changes](const std::string& method, const nlohmann::json& args) mutable {
          if (method == "changed") changes.add(reportOf(args));
          return Future<nlohmann::json>::value(nullptr);
        });
  }

  Future<ConnectivityReport> checkConnectivity() override {
    return ui::MethodChannel(kChannel, messenger_).invokeMethod("check").then([](const nlohmann::json& answer) {
      return reportOf(answer);
    });
  }

  // Carries pushed changes only; call checkConnectivity for the state at the start.
  Stream<ConnectivityReport> onConnectivityChanged() override { return changes_.stream(); }

 private:
  ui::BinaryMessenger* messenger_;
  StreamController<ConnectivityReport> changes_{true};
};

}  // namespace

std::shared_ptr<ConnectivityService> makeDeviceConnectivityService(ui::BinaryMessenger* messenger) {
  return std::make_shared<DeviceConnectivityService>(messenger);
}

}  // namespace tess::app

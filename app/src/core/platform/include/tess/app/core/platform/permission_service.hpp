#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app {

// The runtime permissions the app knows; the first four are the ones it asks the device for.
enum class Permission {
  microphone,
  notification,
  camera,
  photos,
  systemAudio,
  contacts,
  calendar,
  locationWhenInUse,
  locationAlways,
  tracking,
  speech,
};

// The device facility's name of a permission ("microphone", "notification", ...).
std::string_view permissionName(Permission permission);
// "Permission." followed by the facility's name: the "type" of the permission events.
std::string toString(Permission permission);
// The onboarding page's names: "microphone", "system-audio", "notifications", "camera",
// "photos", "contacts", "calendar", "location-when-in-use", "location-always", "tracking",
// "speech". Anything else, text or not, gives nothing.
std::optional<Permission> permissionFromWire(const nlohmann::json& value);

enum class PermissionStatus { notDetermined, granted, denied, permanentlyDenied, restricted, limited };

std::string_view toString(PermissionStatus status);
// The device's answer as a status: "provisional" and any answer not known here read as
// notDetermined.
PermissionStatus permissionStatusFromPlatform(std::string_view answer);

// The device's permission facility, over the "tessivane/permissions" channel.
class PermissionService {
 public:
  static constexpr const char* channelName = "tessivane/permissions";

  // The messenger the channel uses; null: the default one.
  explicit PermissionService(ui::BinaryMessenger* messenger = nullptr) : messenger_(messenger) {}

  // The current status; never prompts.
  Future<PermissionStatus> checkPermission(Permission permission);
  // Prompts when the device still may and gives the resulting status. A prompt already open
  // gives denied; other device errors are passed on.
  Future<PermissionStatus> requestPermission(Permission permission);
  // Opens the app's page of the device settings.
  Future<void> openSettings();

 private:
  ui::BinaryMessenger* messenger_;
};

extern const Provider<std::shared_ptr<PermissionService>> permissionServiceProvider;

}  // namespace tess::app

/*
 * Converts permissions between the enum, the names sent on the method channel and the names
 * accepted in JSON, and asks the platform for their status. Checks and requests share one path:
 * permissionArgs builds the argument, invoke sends it, and statusFromReply turns the reply into a
 * PermissionStatus. A reply that isn't a known string ends up as notDetermined instead of an
 * error. Platform exceptions reach the caller, except the one for a request already in progress,
 * which requestPermission answers with denied.
 */
#include "tess/app/core/platform/permission_service.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

// Names for the channel argument and for toString. They differ from kWireNames below: tracking is
// "appTrackingTransparency" here but "tracking" there. A permission missing from this table would
// be sent as "unknown".
constexpr std::array<std::pair<Permission, std::string_view>, 11> kNames = {{
    {Permission::microphone, "microphone"},
    {Permission::notification, "notification"},
    {Permission::camera, "camera"},
    {Permission::photos, "photos"},
    {Permission::systemAudio, "systemAudio"},
    {Permission::contacts, "contacts"},
    {Permission::calendar, "calendar"},
    {Permission::locationWhenInUse, "locationWhenInUse"},
    {Permission::locationAlways, "locationAlways"},
    {Permission::tracking, "appTrackingTransparency"},
    {Permission::speech, "speech"},
}};

// Names accepted by permissionFromWire. The match is exact, so "system-audio" is found while
// "systemAudio" is not, and notification is spelled in the plural.
constexpr std::array<std::pair<std::string_view, Permission>, 11> kWireNames = {{
    {"microphone", Permission::microphone},
    {"system-audio", Permission::systemAudio},
    {"notifications", Permission::notification},
    {"camera", Permission::camera},
    {"photos", Permission::photos},
    {"contacts", Permission::contacts},
    {"calendar", Permission::calendar},
    {"location-when-in-use", Permission::locationWhenInUse},
    {"location-always", Permission::locationAlways},
    {"tracking", Permission::tracking},
    {"speech", Permission::speech},
}};

// The clash is recognised in two forms: a code of its own, or a general code whose message has to
// be searched. The message is tested for presence before it is dereferenced.
bool isConcurrentRequestError(const ui::PlatformException& e) {
  if (e.code == "ERROR_ALREADY_REQUESTING_PERMISSIONS") return true;
  return e.code == "PermissionHandler.PermissionManager" && e.message &&
         e.message->find("A request for permissions is already running") != std::string::npos;
}

nlohmann::json permissionArgs(Permission permission) {
  nlohmann::json args = nlohmann::json::object();
  args["permission"] = std::string(permissionName(permission));
  return args;
}

Future<nlohmann::json> invoke(ui::BinaryMessenger* messenger, const std::string& method, nlohmann::json args) {
  return ui::MethodChannel(PermissionService::channelName, messenger).invokeMethod(method, args);
}

// A reply of another JSON type becomes an empty string, which matches no status name and so yields
// notDetermined.
PermissionStatus statusFromReply(const nlohmann::json& reply) {
  return permissionStatusFromPlatform(reply.is_string() ? reply.get<std::string>() : std::string());
}

}  // namespace

std::string_view permissionName(Permission permission) {
  for (const auto& [p, name] : kNames) {
    if (p == permission) return name;
  }
  return "unknown";
}

std::string toString(Permission permission) { return "Permission." + std::string(permissionName(permission)); }

std::optional<Permission> permissionFromWire(const nlohmann::json& value) {
  // Must come first, because get_ref throws when the value isn't a string.
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  for (const auto& [wire, permission] : kWireNames) {
    if (wire == text) return permission;
  }
  return std::nullopt;
}

std::string_view toString(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::notDetermined: return "notDetermined";
    case PermissionStatus::granted: return "granted";
    case PermissionStatus::denied: return "denied";
    case PermissionStatus::permanentlyDenied: return "permanentlyDenied";
    case PermissionStatus::restricted: return "restricted";
    case PermissionStatus::limited: return "limited";
  }
  // Reached when the value is none of the enumerators above, for example after a cast from an
  // integer.
  return "notDetermined";
}

PermissionStatus permissionStatusFromPlatform(std::string_view answer) {
  if (answer == "denied") return PermissionStatus::denied;
  if (answer == "granted") return PermissionStatus::granted;
  if (answer == "restricted") return PermissionStatus::restricted;
  if (answer == "limited") return PermissionStatus::limited;
  if (answer == "permanentlyDenied") return PermissionStatus::permanentlyDenied;
  return PermissionStatus::notDetermined;
}

Future<PermissionStatus> PermissionService::checkPermission(Permission permission) {
  const nlohmann::json reply = co_await invoke(messenger_, "status", permissionArgs(permission));
  co_return statusFromReply(reply);
}

Future<PermissionStatus> PermissionService::requestPermission(Permission permission) {
  try {
    const nlohmann::json reply = co_await invoke(messenger_, "request", permissionArgs(permission));
    co_return statusFromReply(reply);
  } catch (const ui::PlatformException& e) {
    // Other platform errors are rethrown unchanged.
    if (!isConcurrentRequestError(e)) throw;
  }
  // Only a swallowed clash gets here, since the try block returns on success. This denied
  // therefore isn't the user's answer, and a later check may report another status.
  co_return PermissionStatus::denied;
}

Future<void> PermissionService::openSettings() {
  co_await invoke(messenger_, "openSettings", nlohmann::json::object());
}

const Provider<std::shared_ptr<PermissionService>> permissionServiceProvider =
    Provider<std::shared_ptr<PermissionService>>::autoDispose(
        [](Ref&) { return std::make_shared<PermissionService>(); }, {.name = "permissionServiceProvider"});

}  // namespace tess::app

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/app/core/platform/permission_service.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class AppLocalizations;
class CoreAnalytics;
class RootNavigation;

// One request through the coordinator: the title of both explanation dialogs, the text of the
// settings dialog (and of the refusal dialog when no refusal text is given).
struct PermissionRequest {
  Permission permission;
  std::string title;
  std::string message;
  std::optional<std::string> refusalText;
};

// The flow in front of every permission request the app makes itself: ask the device; after a
// refusal explain and offer to ask again; when the device will no longer ask, offer the device
// settings. Every step is reported to analytics.
class PermissionCoordinator : public std::enable_shared_from_this<PermissionCoordinator> {
 public:
  PermissionCoordinator(std::shared_ptr<PermissionService> service, std::shared_ptr<RootNavigation> navigation,
                        std::shared_ptr<CoreAnalytics> analytics,
                        std::function<std::unique_ptr<AppLocalizations>()> localizations);

  // True when the permission ends granted.
  Future<bool> requestPermission(PermissionRequest request);
  // The notification permission's status.
  Future<PermissionStatus> checkPermission();
  // True when the user chose "Open Settings".
  Future<bool> showSettingsDialog(std::string message, std::string title);
  // True when the user chose "Try Again".
  Future<bool> showPermissionDeniedDialog(std::string message, std::string title);

 private:
  Future<bool> showDialog(std::string title, std::string message, std::string action);
  Future<bool> settingsStep(const PermissionRequest& request);
  void log(const std::string& event, const std::string& source, Permission permission);

  std::shared_ptr<PermissionService> service_;
  std::shared_ptr<RootNavigation> navigation_;
  std::shared_ptr<CoreAnalytics> analytics_;
  std::function<std::unique_ptr<AppLocalizations>()> localizations_;
};

extern const Provider<std::shared_ptr<PermissionCoordinator>> permissionCoordinatorProvider;

// The microphone: its value stays notDetermined without asking the device.
class MicrophonePermissionHandler : public AsyncNotifier<PermissionStatus> {
 public:
  Future<PermissionStatus> build() override;
  // The coordinator's flow for the microphone; failures are passed on.
  Future<bool> requestMicrophoneAccess();
};

// Notifications: the device's status; a request with the caller's message.
class NotificationPermissionHandler : public AsyncNotifier<PermissionStatus> {
 public:
  Future<PermissionStatus> build() override;
  // The coordinator's flow for notifications; any failure answers false. When granted, the
  // push-token sync runs (without waiting) if one was installed.
  Future<bool> requestNotificationAccess(std::string message);
};

// Read-only: the picker asks for these itself.
class CameraPermissionHandler : public AsyncNotifier<PermissionStatus> {
 public:
  Future<PermissionStatus> build() override;
};
class PhotoLibraryPermissionHandler : public AsyncNotifier<PermissionStatus> {
 public:
  Future<PermissionStatus> build() override;
};

extern const AsyncNotifierProvider<MicrophonePermissionHandler> microphonePermissionHandlerProvider;
extern const AsyncNotifierProvider<NotificationPermissionHandler> notificationPermissionHandlerProvider;
extern const AsyncNotifierProvider<CameraPermissionHandler> cameraPermissionHandlerProvider;
extern const AsyncNotifierProvider<PhotoLibraryPermissionHandler> photoLibraryPermissionHandlerProvider;

// What runs once notifications are granted: the push-token sync of the signed-in user. The
// notifications feature overrides it; by default there is none.
extern const Provider<std::function<void()>> pushTokenSyncProvider;

}  // namespace tess::app

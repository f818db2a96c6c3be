#pragma once
// The app's own notifications: the recorder's, the upload warning and the cross-note chat's
// "ready" notice, each a service over one base and one device plug-in. Every notification has a
// fixed identifier: posting under it again replaces what is shown, cancelling it removes it.
//
// Identifiers 5 and 6 each serve two notifications, on purpose: the upload warning and the
// recording's "resumed" notice share 5, the recording's "saved" notice and the chat's "ready"
// notice share 6. Posting one of a pair replaces the other, and cancelling the upload warning
// also removes a "resumed" notice still shown.
//
// A tap reaches the handler of every service created in this container, and each acts only on
// its own payload, so a tap always reaches the service that posted the notification whichever
// service was created last.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::ui {
class BinaryMessenger;
}

namespace tess::app {

class AppLocalizations;

enum class InterruptionLevel { passive, active, timeSensitive, critical };
// "passive", "active", "timeSensitive", "critical".
const char* toString(InterruptionLevel level);

// How one notification presents itself (alert and banner are always on here).
struct NotificationPresentation {
  bool presentAlert = true;
  bool presentSound = false;
  bool presentBadge = false;
  bool presentBanner = true;
  std::string threadIdentifier;
  InterruptionLevel interruptionLevel = InterruptionLevel::active;
  bool operator==(const NotificationPresentation&) const = default;
};

enum class NotificationResponseType { selectedNotification, selectedNotificationAction };

struct NotificationResponse {
  NotificationResponseType type = NotificationResponseType::selectedNotification;
  std::optional<std::string> payload;
};

using NotificationResponseHandler = std::function<void(const NotificationResponse&)>;

// The device's local notifications. No permission is requested at initialisation (the app asks
// through its own flow); notifications arriving in the foreground present alert, sound, badge,
// banner and list.
class LocalNotificationsPlugin {
 public:
  virtual ~LocalNotificationsPlugin() = default;
  // Adds the handler that hears taps (every initialised service keeps its own).
  virtual Future<void> initialize(NotificationResponseHandler onTap) = 0;
  virtual Future<void> show(int id, const std::string& title, const std::string& body,
                            const NotificationPresentation& presentation, const std::optional<std::string>& payload) = 0;
  virtual Future<void> cancel(int id) = 0;
};

// Over the device's "tessivane/notifications" channel: "show", "cancel", and the device's
// "tapped" {payload, action?} (an action button's tap when "action" is given).
std::shared_ptr<LocalNotificationsPlugin> makeDeviceLocalNotifications(ui::BinaryMessenger* messenger = nullptr);

// Shared by every service of the container.
extern const Provider<std::shared_ptr<LocalNotificationsPlugin>> localNotificationsPluginProvider;

// Where taps lead, filled in by the app shell (nothing by default).
struct LocalNotificationRoutes {
  std::function<void()> openRecording;       // pushes the "recording" route
  std::function<void()> selectSmartChatTab;  // the home screen's cross-note chat tab
};
extern const Provider<LocalNotificationRoutes> localNotificationRoutesProvider;

class BaseLocalNotificationService {
 public:
  BaseLocalNotificationService(std::shared_ptr<LocalNotificationsPlugin> plugin, Ref ref);
  virtual ~BaseLocalNotificationService() { *alive_ = false; }

  // Initialises the plug-in with this service's tap handler; a failure is reported and thrown.
  Future<void> initialize();
  Future<void> createAndroidNotificationChannel();
  bool isAndroidDevice() const { return false; }
  // Never fail: failures are reported with the identifier.
  Future<void> showNotification(int id, std::string title, std::string body, NotificationPresentation presentation,
                                std::optional<std::string> payload = std::nullopt);
  Future<void> cancelNotification(int id);

  virtual void handleNotificationResponse(const NotificationResponse& response) = 0;

 protected:
  // The subclasses' start: the base initialisation (quiet when it failed), then the channel step.
  Future<void> start();
  std::shared_ptr<LocalNotificationsPlugin> plugin_;
  Ref ref_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class RecordingNotificationService : public BaseLocalNotificationService,
                                     public std::enable_shared_from_this<RecordingNotificationService> {
 public:
  static constexpr const char* payload = "open_full_screen_recording";
  using BaseLocalNotificationService::BaseLocalNotificationService;
  Future<void> initialize() { return start(); }

  Future<void> showOngoingRecordingNotification(Duration elapsed, bool alert, const AppLocalizations& l);
  Future<void> cancelOngoingRecordingNotification();
  Future<void> showRecordingPausedNotification(const AppLocalizations& l);
  Future<void> cancelRecordingPausedNotification();
  Future<void> showLowBatteryCriticalNotification(int level, const AppLocalizations& l);
  Future<void> showRecordingInterruptedNotification(const AppLocalizations& l);
  Future<void> showRecordingAutoResumedNotification(const AppLocalizations& l);
  Future<void> showRecordingRotationFailedNotification(const AppLocalizations& l);

  void handleNotificationResponse(const NotificationResponse& response) override;
};

class UploadWarningNotificationService : public BaseLocalNotificationService {
 public:
  static constexpr const char* payload = "upload_background_warning";
  using BaseLocalNotificationService::BaseLocalNotificationService;
  Future<void> initialize() { return start(); }

  Future<void> showUploadBackgroundWarning(const AppLocalizations& l);
  Future<void> cancelUploadBackgroundWarning();

  void handleNotificationResponse(const NotificationResponse& response) override;
};

class SmartChatReadyNotificationService : public BaseLocalNotificationService {
 public:
  static constexpr const char* payload = "smart_chat_ready";
  using BaseLocalNotificationService::BaseLocalNotificationService;
  Future<void> initialize() { return start(); }

  Future<void> showSmartChatReady(const AppLocalizations& l);

  void handleNotificationResponse(const NotificationResponse& response) override;
};

// Each built once per container; its initialisation starts without being awaited.
extern const Provider<std::shared_ptr<RecordingNotificationService>> recordingNotificationServiceProvider;
extern const Provider<std::shared_ptr<UploadWarningNotificationService>> uploadWarningNotificationServiceProvider;
extern const Provider<std::shared_ptr<SmartChatReadyNotificationService>> smartChatReadyNotificationServiceProvider;

}  // namespace tess::app

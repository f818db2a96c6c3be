#pragma once
// Asking for the notification permission in the app's own words: a sheet explains that the user
// hears when a note is ready and brings up the device's prompt (or the device settings once the
// prompt can no longer appear). The sheet comes on its own at most once per run; after the user
// turns it down it comes back only after 14, then 28 days, and never after the third refusal. A
// user's own action may show it again in the same run. The settings switch goes through here
// too, and every grant syncs the push token.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tess/app/core/platform/permission_service.hpp"
#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/async_provider.hpp"
#include "tess/state/provider.hpp"

namespace tess::ui {
class BuildContext;
}

namespace tess::app {

// The state: whether the device allows notifications now.
class NotificationPermissionNotifier : public AsyncNotifier<bool> {
 public:
  static constexpr const char* retryCountKey = "notification_retry_count";
  static constexpr const char* deniedTimestampKey = "notification_denied_timestamp";
  // A device status read within this time is answered from the last read.
  static constexpr Duration statusCacheTime = std::chrono::milliseconds(1000);
  // Refusals after which the sheet never comes on its own again.
  static constexpr int maxRetries = 2;

  NotificationPermissionNotifier();
  ~NotificationPermissionNotifier() override;

  Future<bool> build() override;

  // The device's status, from the last read when it is less than a second old; each read from
  // the device sets the analytics user property "notification_permission_status".
  Future<PermissionStatus> checkDevicePermissionStatus();
  // Reads the device again and sets the state from it.
  Future<void> updatePermissionStatus();
  void dropStatusCache();

  // The automatic request: only while the device has not been asked (exactly denied) and the
  // back-off allows. It completes once the sheet it shows is closed; a call while one runs gets
  // that one, and one while another request has the sheet up completes when that sheet closes.
  Future<void> requestInitialNotificationPermission();
  // Whether the back-off lets the sheet come on its own now.
  bool shouldRetryNotificationRequest() const;
  // Whether notifications are (now) allowed. Shows the sheet unless a request is in flight, the
  // sheet was already shown in this run, the permission is granted or no navigator is mounted.
  Future<bool> requestNotificationPermission();
  // The same for a user's own action: the sheet may come again in this run.
  Future<bool> requestNotificationPermissionFromUserAction();

  Future<void> recordNotificationDenial();
  Future<void> clearNotificationDenialTracking();
  // The settings switch: allowed, the device settings open (where the user turns them off);
  // else the device is asked, and the settings open when it will no longer ask.
  Future<void> toggleNotifications();

  bool requestInFlight() const { return inFlight_; }
  bool sheetShownThisRun() const { return sheetShown_; }

 private:
  class ResumeObserver;
  Future<bool> request(bool fromUserAction);
  Future<void> askInitially();
  // Completes when no request is in flight any more.
  Future<void> whenRequestEnds();
  void setGranted(bool granted);

  bool inFlight_ = false;
  std::vector<Completer<void>> requestEnded_;
  Future<void> initialRequest_;
  bool sheetShown_ = false;
  std::optional<PermissionStatus> cached_;
  std::optional<TimePoint> cachedAt_;
  std::unique_ptr<ResumeObserver> observer_;
};

// Kept for the whole run.
extern const AsyncNotifierProvider<NotificationPermissionNotifier> notificationPermissionNotifierProvider;

// The device status the sheet's button follows.
extern const FutureProvider<PermissionStatus> notificationDevicePermissionStatusProvider;

// Shows the permission sheet over the given context and answers its result (false when it was
// closed without one). Tests replace it.
using NotificationPermissionSheetPresenter = std::function<Future<bool>(ui::BuildContext& context)>;
extern const Provider<NotificationPermissionSheetPresenter> notificationPermissionSheetPresenterProvider;

class NotificationPermissionBottomSheet {
 public:
  static Future<bool> show(ui::BuildContext& context);
};

}  // namespace tess::app

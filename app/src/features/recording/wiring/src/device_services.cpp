// The phone's services the recording drives outside its screen, over the device's channels: the
// Live Activity ("com.velmoro/live_activity"), the home-screen widget's data in the app group
// ("tessivane/widgets"), the recording's local notifications ("tessivane/notifications"), the
// screen's keep-awake switch ("tessivane/wakelock") and the battery ("tessivane/battery" with its
// state events on "tessivane/battery/state").
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include <nlohmann/json.hpp>

#include "recording_wiring_parts.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/recording_state.hpp"
#include "tess/app/features/recording/recording_warnings.hpp"
#include "tess/app/features/notifications/local_notification_services.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

using nlohmann::json;

namespace {

constexpr const char* kAppGroup = "group.com.dozireri.velmoro.RecordingWidget2";
constexpr const char* kWidgetKey = "recordingWidgetData";

// The Live Activity, started and ended by the host for App. The host reports a dismissal by the
// user; the activity is then gone and nothing more is sent until a new one starts.
// Whether the app can pause a recording now: the surfaces offer only what the app can do.
using CanPause = std::function<bool()>;

class HostLiveActivity final : public LiveActivityService, public std::enable_shared_from_this<HostLiveActivity> {
 public:
  static std::shared_ptr<HostLiveActivity> create(CanPause canPause) {
    auto service = std::shared_ptr<HostLiveActivity>(new HostLiveActivity());
    service->canPause_ = std::move(canPause);
    std::weak_ptr<HostLiveActivity> weak = service;
    service->channel_.setMethodCallHandler([weak](const std::string& method, const json&) -> Future<json> {
      auto self = weak.lock();
      if (self && method == "onActivityDismissed" && self->activityId_) {
        devLog("[LiveActivity] dismissed: " + *self->activityId_, "LiveActivityService");
        self->setId(std::nullopt);
      }
      return Future<json>::value(nullptr);
    });
    return service;
  }
  // Stops hearing of dismissals (the service is being released).
  void detach() const { channel_.setMethodCallHandler(nullptr); }

  Future<void> startLiveActivity() override {
    devLog("[LiveActivity] requesting a start", "LiveActivityService");
    json args = json::object();
    args["status"] = "recording";
    args["elapsedSeconds"] = 0;
    if (canPause_ && !canPause_()) args["canPause"] = false;
    std::weak_ptr<HostLiveActivity> weak = weak_from_this();
    return channel_.invokeMethod("startLiveActivity", args)
        .then([weak](const json& id) {
          auto self = weak.lock();
          if (!self || !id.is_string()) return;
          self->setId(id.get<std::string>());
          devLog("[LiveActivity] started: " + id.get<std::string>(), "LiveActivityService");
        })
        .catchError([](std::exception_ptr e) { devLog("[LiveActivity] " + exceptionMessage(e), "LiveActivityService"); });
  }

  Future<void> updateLiveActivity(int elapsedSeconds, std::string status) override {
    if (!activityId_) return Future<void>::value();
    json args = json::object();
    args["status"] = std::move(status);
    args["elapsedSeconds"] = elapsedSeconds;
    if (canPause_ && !canPause_()) args["canPause"] = false;
    return channel_.invokeMethod("updateLiveActivity", args).then([](const json&) {}).catchError([](std::exception_ptr) {});
  }

  Future<void> endLiveActivity() override {
    if (!activityId_) return Future<void>::value();
    std::weak_ptr<HostLiveActivity> weak = weak_from_this();
    // The id stays when the end fails: the next end tries again.
    return channel_.invokeMethod("endLiveActivity", nullptr)
        .then([weak](const json&) {
          if (auto self = weak.lock()) self->setId(std::nullopt);
        })
        .catchError([](std::exception_ptr) {});
  }

  bool isActive() const override { return activityId_.has_value(); }
  Stream<bool> activeChanges() override { return changes_.stream(); }

 private:
  HostLiveActivity() = default;
  void setId(std::optional<std::string> id) {
    if (id == activityId_) return;
    const bool was = activityId_.has_value();
    activityId_ = std::move(id);
    if (was != activityId_.has_value()) changes_.add(activityId_.has_value());
  }

  ui::MethodChannel channel_{"com.velmoro/live_activity"};
  CanPause canPause_;
  std::optional<std::string> activityId_;
  StreamController<bool> changes_{true};
};

// The widget's data in the app group, and a reload of the widgets after each write.
class AppGroupWidget final : public RecordingWidgetService {
 public:
  explicit AppGroupWidget(CanPause canPause) : canPause_(std::move(canPause)) {}

  Future<void> updateWidgetData(RecordingStatus status, int seconds) override {
    json data = json::object();
    data["status"] = recordingStatusName(status);
    data["duration"] = seconds;
    // Only when the app cannot pause: the widget then opens the recording instead of pausing it.
    if (canPause_ && !canPause_()) data["canPause"] = false;
    json args = {{"group", kAppGroup}, {"key", kWidgetKey}, {"value", data.dump()}};
    // Not awaited: the recording goes on whatever the widget does.
    channel_.invokeMethod("saveWidgetData", args)
        .then([channel = channel_](const json&) { return channel.invokeMethod("reloadAllTimelines", json::object()); })
        .then([](const json&) {})
        .catchError([](std::exception_ptr e) { devLog("widget data not written: " + exceptionMessage(e), "RecordingWidgetService"); })
        .ignore();
    return Future<void>::value();
  }

  // The widget falls back to its start state.
  void clear() const {
    channel_.invokeMethod("removeWidgetData", json{{"group", kAppGroup}, {"key", kWidgetKey}})
        .then([channel = channel_](const json&) { return channel.invokeMethod("reloadAllTimelines", json::object()); })
        .then([](const json&) {})
        .catchError([](std::exception_ptr) {})
        .ignore();
  }

 private:
  ui::MethodChannel channel_{"tessivane/widgets"};
  CanPause canPause_;
};

// The recording's local notifications, posted through the app's notification services with
// texts in the interface language.
class DeviceNotifications final : public RecordingNotificationService {
 public:
  DeviceNotifications(std::shared_ptr<app::RecordingNotificationService> service,
                      std::function<std::unique_ptr<AppLocalizations>()> messages)
      : service_(std::move(service)), messages_(std::move(messages)) {}

  Future<void> showOngoingRecordingNotification(Duration elapsed, bool alert) override {
    return service_->showOngoingRecordingNotification(elapsed, alert, *messages_());
  }
  Future<void> cancelOngoingRecordingNotification() override { return service_->cancelOngoingRecordingNotification(); }
  Future<void> showRecordingPausedNotification() override {
    return service_->showRecordingPausedNotification(*messages_());
  }
  Future<void> cancelRecordingPausedNotification() override { return service_->cancelRecordingPausedNotification(); }
  Future<void> showLowBatteryCriticalNotification(int level) override {
    return service_->showLowBatteryCriticalNotification(level, *messages_());
  }
  Future<void> showRecordingInterruptedNotification() override {
    return service_->showRecordingInterruptedNotification(*messages_());
  }
  Future<void> showRecordingAutoResumedNotification() override {
    return service_->showRecordingAutoResumedNotification(*messages_());
  }
  Future<void> showRecordingRotationFailedNotification() override {
    return service_->showRecordingRotationFailedNotification(*messages_());
  }

 private:
  std::shared_ptr<app::RecordingNotificationService> service_;
  std::function<std::unique_ptr<AppLocalizations>()> messages_;
};

class DeviceWakeLock final : public WakeLock {
 public:
  void enable() override { toggle(true); }
  void disable() override { toggle(false); }

 private:
  void toggle(bool on) {
    channel_.invokeMethod("toggle", json{{"enable", on}})
        .catchError([](std::exception_ptr e) {
          devLog("keep-awake not switched: " + exceptionMessage(e), "WakeLock");
          return json(nullptr);
        })
        .ignore();
  }
  ui::MethodChannel channel_{"tessivane/wakelock"};
};

class DeviceBattery final : public BatteryService {
 public:
  Future<int> batteryLevel() override {
    return channel_.invokeMethod("level", nullptr).then([](const json& level) {
      if (!level.is_number_integer()) throw ui::PlatformException("battery", "The battery level is not a whole percent");
      return level.get<int>();
    });
  }
  // One value per change of the charging state: whether the phone now charges.
  Stream<bool> stateChanges() override {
    return ui::EventChannel("tessivane/battery/state").receiveBroadcastStream().map([](const json& state) {
      return state.is_string() && state.get<std::string>() != "discharging";
    });
  }

 private:
  ui::MethodChannel channel_{"tessivane/battery"};
};

}  // namespace

std::vector<Override> deviceServiceOverrides() {
  std::vector<Override> overrides;
  const auto canPause = [](Ref& ref) -> CanPause {
    return [flags = ref.read(recordingFlagsProvider)] { return !flags || flags().pauseEnabled; };
  };
  overrides.push_back(liveActivityServiceProvider.overrideWith([canPause](Ref& ref) -> std::shared_ptr<LiveActivityService> {
    auto service = HostLiveActivity::create(canPause(ref));
    ref.onDispose([service] {
      service->endLiveActivity().ignore();
      service->detach();
    });
    return service;
  }));
  overrides.push_back(recordingWidgetServiceProvider.overrideWith([canPause](Ref& ref) -> std::shared_ptr<RecordingWidgetService> {
    auto service = std::make_shared<AppGroupWidget>(canPause(ref));
    ref.onDispose([service] { service->clear(); });
    return service;
  }));
  overrides.push_back(recordingNotificationServiceProvider.overrideWith(
      [](Ref& ref) -> std::shared_ptr<RecordingNotificationService> {
        return std::make_shared<DeviceNotifications>(ref.read(app::recordingNotificationServiceProvider),
                                                     ref.read(recordingMessagesProvider));
      }));
  overrides.push_back(wakeLockProvider.overrideWith(
      [](Ref&) -> std::shared_ptr<WakeLock> { return std::make_shared<DeviceWakeLock>(); }));
  // Uploads keep the screen awake through the same switch.
  overrides.push_back(::tess::app::uploadWakeLockProvider.overrideWith([](Ref&) -> std::function<void(bool)> {
    auto lock = std::make_shared<DeviceWakeLock>();
    return [lock](bool on) {
      if (on) lock->enable();
      else lock->disable();
    };
  }));
  overrides.push_back(batteryServiceProvider.overrideWith(
      [](Ref&) -> std::shared_ptr<BatteryService> { return std::make_shared<DeviceBattery>(); }));
  return overrides;
}

}  // namespace tess::app::recording

/*
 * Posts and cancels the app's local notifications through one shared device plug-in and turns taps
 * on them into navigation or analytics events. A post runs from a service method through
 * showNotification and the plug-in to the method channel. A tap comes back over the same channel,
 * is handed to each registered handler in turn, and a service acts when the payload equals its
 * own. A service hears taps only after its initialisation has registered its handler, while posts
 * don't wait for that. Handlers stay in the plug-in for its lifetime, so a shared alive flag
 * guards callbacks that arrive after a service is gone.
 */
#include "tess/app/features/notifications/local_notification_services.hpp"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/cross_note_chat_events.hpp"
#include "tess/app/core/logging/events/notification_events.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

using nlohmann::json;

// These words are sent over the channel as "interruptionLevel", so changing one changes what the
// device side receives.
const char* toString(InterruptionLevel level) {
  switch (level) {
    case InterruptionLevel::passive: return "passive";
    case InterruptionLevel::active: return "active";
    case InterruptionLevel::timeSensitive: return "timeSensitive";
    case InterruptionLevel::critical: return "critical";
  }
  // Reached only by a value outside the enumerators; without a default case above, compilers can
  // still warn when a new level isn't handled.
  return "active";
}

namespace {

constexpr const char* kLocalNotificationsChannel = "tessivane/notifications";

// "12:05", or "01:12:05" from one hour on.
std::string elapsedText(Duration elapsed) {
  // The cast drops fractions, so 59.9 seconds shows as "00:59". With 3725 seconds, h is 1, m is
  // 125 / 60 = 2 and s is 5, giving "01:02:05".
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  const long long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  char buffer[32];
  // Two digits are a minimum width, not a limit: 100 hours prints as "100:00:00".
  if (h > 0) std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", h, m, s);
  else std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", m, s);
  return buffer;
}

// Leaves presentAlert and presentBanner at their defaults of true; callers choose only the thread,
// level, sound and badge.
NotificationPresentation presentation(const char* thread, InterruptionLevel level, bool sound, bool badge) {
  NotificationPresentation p;
  p.threadIdentifier = thread;
  p.interruptionLevel = level;
  p.presentSound = sound;
  p.presentBadge = badge;
  return p;
}

class DeviceLocalNotifications final : public LocalNotificationsPlugin,
                                       public std::enable_shared_from_this<DeviceLocalNotifications> {
 public:
  explicit DeviceLocalNotifications(ui::BinaryMessenger* messenger) : channel_(kLocalNotificationsChannel, messenger) {}
  ~DeviceLocalNotifications() override {
    // An instance that never listened leaves the channel's handler alone.
    if (listening_) channel_.setMethodCallHandler(nullptr);
  }

  // Call this once per service: handlers are appended without a duplicate check, so a second call
  // with the same one would make each tap run it twice. The first call also installs the single
  // channel handler that serves them all.
  Future<void> initialize(NotificationResponseHandler onTap) override {
    if (onTap) handlers_.push_back(std::move(onTap));
    if (!listening_) {
      listening_ = true;
      // A weak reference, because the closure is stored by this object's own channel; a shared one
      // would keep the plug-in alive through itself.
      std::weak_ptr<DeviceLocalNotifications> weak = weak_from_this();
      channel_.setMethodCallHandler([weak](const std::string& method, const json& args) -> Future<json> {
        if (method != "tapped") throw ui::MissingPluginException("No method " + method + " on " + kLocalNotificationsChannel);
        auto self = weak.lock();
        // A tap after the plug-in is gone, or one whose arguments aren't an object, is answered
        // with null and reaches no service.
        if (!self || !args.is_object()) return Future<json>::value(nullptr);
        NotificationResponse response;
        // A missing or non-string payload leaves the optional empty, which equals no service's
        // payload.
        if (auto p = args.find("payload"); p != args.end() && p->is_string()) response.payload = p->get<std::string>();
        // An empty action string counts as a tap on the notification itself.
        if (auto a = args.find("action"); a != args.end() && a->is_string() && !a->get<std::string>().empty())
          response.type = NotificationResponseType::selectedNotificationAction;
        // Copied: a handler may add or drop handlers.
        auto handlers = self->handlers_;
        for (auto& handler : handlers) handler(response);
        // The answer is the same whether or not a service recognised the payload.
        return Future<json>::value(json{{"handled", true}});
      });
    }
    return Future<void>::value();
  }

  Future<void> show(int id, const std::string& title, const std::string& body, const NotificationPresentation& p,
                    const std::optional<std::string>& payload) override {
    // The payload key is sent even when there is none, as an explicit null.
    json args = {{"id", id},
                 {"title", title},
                 {"body", body},
                 {"kind", "local"},
                 {"presentAlert", p.presentAlert},
                 {"presentSound", p.presentSound},
                 {"presentBadge", p.presentBadge},
                 {"presentBanner", p.presentBanner},
                 {"threadIdentifier", p.threadIdentifier},
                 {"interruptionLevel", toString(p.interruptionLevel)},
                 {"payload", payload ? json(*payload) : json(nullptr)}};
    return channel_.invokeMethod("show", args).then([](const json&) {});
  }

  Future<void> cancel(int id) override {
    return channel_.invokeMethod("cancel", json{{"id", id}}).then([](const json&) {});
  }

 private:
  ui::MethodChannel channel_;
  // Entries are never removed, so each handler must itself cope with its service having been
  // destroyed.
  std::vector<NotificationResponseHandler> handlers_;
  bool listening_ = false;
};

}  // namespace

std::shared_ptr<LocalNotificationsPlugin> makeDeviceLocalNotifications(ui::BinaryMessenger* messenger) {
  // Has to be owned by a shared_ptr: otherwise weak_from_this gives an empty reference and taps
  // would reach nobody.
  return std::make_shared<DeviceLocalNotifications>(messenger);
}

// Sharing one instance is what lets a single channel handler pass a tap to all the services.
const Provider<std::shared_ptr<LocalNotificationsPlugin>> localNotificationsPluginProvider(
    [](Ref&) { return makeDeviceLocalNotifications(); }, {.name = "localNotificationsPluginProvider"});

const Provider<LocalNotificationRoutes> localNotificationRoutesProvider(
    [](Ref&) { return LocalNotificationRoutes{}; }, {.name = "localNotificationRoutesProvider"});

// ---- the base ----

BaseLocalNotificationService::BaseLocalNotificationService(std::shared_ptr<LocalNotificationsPlugin> plugin, Ref ref)
    : plugin_(std::move(plugin)), ref_(std::move(ref)) {}

// The failure is rethrown so that start can tell it from success and skip the channel step.
Future<void> BaseLocalNotificationService::initialize() {
  // A local copy keeps the plug-in alive while this coroutine is suspended, even if the service is
  // destroyed meanwhile.
  auto plugin = plugin_;
  std::weak_ptr<bool> alive = alive_;
  try {
    auto initializing = plugin->initialize([this, alive](const NotificationResponse& response) {
      // Both checks matter: a suspended start or showSmartChatReady may still hold the flag after
      // the service is destroyed, so the flag can exist and be false.
      if (alive.lock() && *alive.lock()) handleNotificationResponse(response);
    });
    co_await initializing;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, std::string("Failed to initialize local notifications"));
    throw;
  }
}

Future<void> BaseLocalNotificationService::createAndroidNotificationChannel() {
  // Only Android has notification channels.
  if (!isAndroidDevice()) return Future<void>::value();
  return Future<void>::value();
}

Future<void> BaseLocalNotificationService::start() {
  // A shared copy, so the flag can still be read after a suspension during which the service was
  // destroyed.
  auto alive = alive_;
  try {
    // Resolves to the base's initialize, which isn't virtual. The subclasses' initialize only
    // hides it and calls start, so there is no recursion.
    auto initializing = initialize();
    co_await initializing;
  } catch (...) {
    co_return;  // reported by initialize; later posts are still attempted
  }
  // Everything below uses members, which are gone if the service was destroyed during the wait.
  if (!*alive) co_return;
  auto channel = createAndroidNotificationChannel();
  co_await channel;
}

// Title, body and payload are taken by value because the plug-in receives references to them and
// the caller's strings may be gone before the post completes. No member is touched after the wait,
// so the service may be destroyed during it.
Future<void> BaseLocalNotificationService::showNotification(int id, std::string title, std::string body,
                                                            NotificationPresentation presentation,
                                                            std::optional<std::string> payload) {
  auto plugin = plugin_;
  try {
    auto showing = plugin->show(id, title, body, presentation, payload);
    co_await showing;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "Failed to show notification (id: " + std::to_string(id) + ")");
  }
}

Future<void> BaseLocalNotificationService::cancelNotification(int id) {
  auto plugin = plugin_;
  try {
    auto cancelling = plugin->cancel(id);
    co_await cancelling;
  } catch (...) {
    recordError(std::current_exception(), StackTrace{}, "Failed to cancel notification (id: " + std::to_string(id) + ")");
  }
}

// ---- the recorder's ----

Future<void> RecordingNotificationService::showOngoingRecordingNotification(Duration elapsed, bool alert,
                                                                            const AppLocalizations& l) {
  // Posting again under 1 refreshes the elapsed time in place: 65 seconds without alert gives
  // "01:05", passive and silent, while alert makes the same notification time-sensitive with
  // sound. Numbers 1 to 6 are taken across these services, so a new notification that must not
  // replace another needs a different one.
  return showNotification(1, l.notification_recording_ongoing(elapsedText(elapsed)), l.notification_tap_to_return_app(),
                          presentation("recording_notification",
                                       alert ? InterruptionLevel::timeSensitive : InterruptionLevel::passive, alert, false),
                          std::string(payload));
}

Future<void> RecordingNotificationService::cancelOngoingRecordingNotification() { return cancelNotification(1); }

Future<void> RecordingNotificationService::showRecordingPausedNotification(const AppLocalizations& l) {
  return showNotification(2, l.notification_recording_paused_title(), l.notification_recording_paused_body(),
                          presentation("recording_paused_notification", InterruptionLevel::critical, true, true),
                          std::string(payload));
}

Future<void> RecordingNotificationService::cancelRecordingPausedNotification() { return cancelNotification(2); }

Future<void> RecordingNotificationService::showLowBatteryCriticalNotification(int level, const AppLocalizations& l) {
  return showNotification(3, l.notification_lowBattery_critical_title(), l.notification_lowBattery_critical_body(level),
                          presentation("low_battery_critical_notification", InterruptionLevel::critical, true, true),
                          std::string(payload));
}

Future<void> RecordingNotificationService::showRecordingInterruptedNotification(const AppLocalizations& l) {
  return showNotification(4, l.notification_recording_interrupted_title(), l.notification_recording_interrupted_body(),
                          presentation("recording_interrupted_notification", InterruptionLevel::timeSensitive, true, true),
                          std::string(payload));
}

Future<void> RecordingNotificationService::showRecordingAutoResumedNotification(const AppLocalizations& l) {
  // The thread identifier differs from the upload warning's, but it is the shared number 5 that
  // decides replacement.
  return showNotification(5, l.notification_recording_auto_resumed_title(), l.recording_auto_resumed_snackbar(),
                          presentation("recording_auto_resumed_notification", InterruptionLevel::timeSensitive, true, true),
                          std::string(payload));
}

Future<void> RecordingNotificationService::showRecordingRotationFailedNotification(const AppLocalizations& l) {
  // Posted without a payload, so a tap on it matches no service's check. It shares number 6 with
  // the chat's "ready" notice, and the later post wins.
  return showNotification(6, l.notification_recording_rotation_failed_title(),
                          l.notification_recording_rotation_failed_body(),
                          presentation("recording_rotation_failed_notification", InterruptionLevel::timeSensitive, true, true));
}

void RecordingNotificationService::handleNotificationResponse(const NotificationResponse& response) {
  // Only a tap on the notification itself, not on one of its actions.
  if (response.type != NotificationResponseType::selectedNotification) return;
  // Compares text, not pointers, and an empty payload counts as different. Notifications 1 to 4
  // and the "resumed" one carry this payload, so a tap on any of them opens the recording.
  if (response.payload != payload) return;
  // The route is looked up at the time of the tap and is empty by default; calling an empty
  // function would throw.
  if (auto open = ref_.read(localNotificationRoutesProvider).openRecording) open();
}

// ---- the upload warning ----

Future<void> UploadWarningNotificationService::showUploadBackgroundWarning(const AppLocalizations& l) {
  return showNotification(5, l.notification_upload_warning_title(), l.notification_upload_warning_body(),
                          presentation("upload_warning_notification", InterruptionLevel::timeSensitive, true, false),
                          std::string(payload));
}

Future<void> UploadWarningNotificationService::cancelUploadBackgroundWarning() { return cancelNotification(5); }

void UploadWarningNotificationService::handleNotificationResponse(const NotificationResponse& response) {
  // The payload tells this warning from the "resumed" notice under the same number. The response
  // type isn't checked, so a tap on an action button is logged too.
  if (response.payload != payload) return;
  // The tap has already brought the app to the front.
  ref_.read(coreAnalyticsProvider)->logEvent(NotificationEvents::uploadWarningNotificationClicked()).ignore();
}

// ---- the cross-note chat's ----

Future<void> SmartChatReadyNotificationService::showSmartChatReady(const AppLocalizations& l) {
  auto alive = alive_;
  auto showing = showNotification(6, l.notification_smart_chat_ready_title(), l.notification_smart_chat_ready_body(),
                                  presentation("smart_chat_ready_notification", InterruptionLevel::active, true, false),
                                  std::string(payload));
  co_await showing;
  // The log call needs ref_, which is gone if the service was destroyed while the post was under
  // way.
  if (!*alive) co_return;
  ref_.read(coreAnalyticsProvider)->logEvent(CrossNoteChatEvents::smartChatReadyNotificationShown()).ignore();
}

void SmartChatReadyNotificationService::handleNotificationResponse(const NotificationResponse& response) {
  // As with the upload warning, action taps count here; only the recorder filters them out.
  if (response.payload != payload) return;
  ref_.read(coreAnalyticsProvider)->logEvent(CrossNoteChatEvents::smartChatReadyNotificationTapped()).ignore();
  if (auto select = ref_.read(localNotificationRoutesProvider).selectSmartChatTab) select();
}

// ---- providers ----

namespace {
template <class S>
std::shared_ptr<S> created(Ref& ref) {
  // The service is complete before initialize registers a handler that points at it. The result is
  // ignored because start already swallows a reported failure, and the service is handed out
  // before initialisation has necessarily finished.
  auto service = std::make_shared<S>(ref.read(localNotificationsPluginProvider), ref);
  service->initialize().ignore();
  return service;
}
}  // namespace

const Provider<std::shared_ptr<RecordingNotificationService>> recordingNotificationServiceProvider(
    [](Ref& ref) { return created<RecordingNotificationService>(ref); }, {.name = "recordingNotificationServiceProvider"});
const Provider<std::shared_ptr<UploadWarningNotificationService>> uploadWarningNotificationServiceProvider(
    [](Ref& ref) { return created<UploadWarningNotificationService>(ref); },
    {.name = "uploadWarningNotificationServiceProvider"});
const Provider<std::shared_ptr<SmartChatReadyNotificationService>> smartChatReadyNotificationServiceProvider(
    [](Ref& ref) { return created<SmartChatReadyNotificationService>(ref); },
    {.name = "smartChatReadyNotificationServiceProvider"});

}  // namespace tess::app

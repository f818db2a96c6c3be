#include "tess/app/features/recording/recording_ports.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/limits_config.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/locale/output_languages.hpp"
#include "tess/app/core/platform/data_protection_consent.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/local_data_cleanup.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/features/recording/recording_state.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/app/ui_kit/utils/app_haptics.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {

using nlohmann::json;

namespace {

// Answers each request with an empty optional, which callers must take as "no note was made", and
// logs the path of the file concerned. An upload request is dropped without a log entry.
class NoNoteCreator final : public RecordingNoteCreator {
 public:
  Future<std::optional<std::string>> createAudioNoteFromFile(AudioNoteRequest request) override {
    devLog("No note creation is wired; the recording stays in the saved recordings: " + request.path, "Recording");
    return Future<std::optional<std::string>>::value(std::nullopt);
  }
  void tryUploadAudioFile(std::string, std::string, std::string, std::optional<std::string>) override {}
};

// Accepts saves and note links without storing anything; the completed futures let an awaiting
// caller carry on.
class NoSavedRecordings final : public SavedRecordingsPort {
 public:
  Future<void> saveRecording(std::string, Duration) override { return Future<void>::value(); }
  Future<void> associateNoteId(std::string, std::string) override { return Future<void>::value(); }
};

// Tracks at most one live activity. The id returned by the platform doubles as the active state: a
// start sets it, an update needs it, and an end clears it. Channel errors derived from
// std::exception stay inside the three calls, so a recording does not fail because the activity
// could not be shown.
class ChannelLiveActivity final : public LiveActivityService {
 public:
  explicit ChannelLiveActivity(ui::BinaryMessenger* m) : channel_("com.velmoro/live_activity", m) {}
  Future<void> startLiveActivity() override {
    try {
      const std::string method = "startLiveActivity";
      json args = json::object();
      args["status"] = "recording";
      args["elapsedSeconds"] = 0;
      auto call = channel_.invoke<std::string>(method, args);
      auto id = co_await call;
      // A null reply changes nothing: an id held from an earlier start stays, and listeners hear
      // no event.
      if (id) setActive(id);
    } catch (const std::exception& e) {
      devLog(std::string("Live Activity could not start: ") + e.what(), "LiveActivityService");
    }
  }
  Future<void> updateLiveActivity(int elapsedSeconds, std::string status) override {
    // Without an id there is nothing to address, so updates before a successful start or after an
    // end return at once.
    if (!activityId_) co_return;
    try {
      const std::string method = "updateLiveActivity";
      json args = json::object();
      args["activityId"] = *activityId_;
      args["status"] = status;
      args["elapsedSeconds"] = elapsedSeconds;
      auto call = channel_.invokeMethod(method, args);
      co_await call;
    } catch (...) {
    }
  }
  Future<void> endLiveActivity() override {
    if (!activityId_) co_return;
    // Copied first, because the next step empties the member while the call below still needs the
    // id.
    std::string id = *activityId_;
    // Cleared before the channel call: a second end arriving during the wait returns at once, and
    // the service counts as inactive even if the platform call fails.
    setActive(std::nullopt);
    try {
      const std::string method = "endLiveActivity";
      json args = json::object();
      args["activityId"] = id;
      auto call = channel_.invokeMethod(method, args);
      co_await call;
    } catch (...) {
    }
  }
  bool isActive() const override { return activityId_.has_value(); }
  Stream<bool> activeChanges() override { return changes_.stream(); }

 private:
  // Sends an event just when the presence of an id changes. From none to "a" listeners get true;
  // from "a" to "b" they get nothing, as the service was active before and after. The old state
  // must be read before the move overwrites it.
  void setActive(std::optional<std::string> id) {
    bool was = activityId_.has_value();
    activityId_ = std::move(id);
    if (was != activityId_.has_value()) changes_.add(activityId_.has_value());
  }
  ui::MethodChannel channel_;
  std::optional<std::string> activityId_;
  StreamController<bool> changes_{true};
};

// Ignores status and elapsed time, so no widget is refreshed through this port.
class NoWidget final : public RecordingWidgetService {
 public:
  Future<void> updateWidgetData(RecordingStatus, int) override { return Future<void>::value(); }
};

// Shows and cancels nothing; the methods share one helper that returns a completed future.
class NoNotifications final : public RecordingNotificationService {
 public:
  Future<void> showOngoingRecordingNotification(Duration, bool) override { return done(); }
  Future<void> cancelOngoingRecordingNotification() override { return done(); }
  Future<void> showRecordingPausedNotification() override { return done(); }
  Future<void> cancelRecordingPausedNotification() override { return done(); }
  Future<void> showRecordingInterruptedNotification() override { return done(); }
  Future<void> showRecordingAutoResumedNotification() override { return done(); }
  Future<void> showRecordingRotationFailedNotification() override { return done(); }

 private:
  static Future<void> done() { return Future<void>::value(); }
};

// Leaves the device's sleep behaviour untouched, even when the wake lock flag is on.
class NoWakeLock final : public WakeLock {
 public:
  void enable() override {}
  void disable() override {}
};

// Sends messages to the shared notification manager and haptics to the static AppHaptics
// functions. The manager is co-owned, so it lives at least as long as this object.
class BannerFeedback final : public RecordingFeedback {
 public:
  explicit BannerFeedback(std::shared_ptr<GlobalNotificationManager> m) : manager_(std::move(m)) {}
  void showWarning(const std::string& message, std::optional<Duration> duration, std::function<void()> onTap) override {
    // The callback is moved into the options, and options not named here keep their defaults.
    manager_->showWarning(message, {.duration = duration, .onTap = std::move(onTap)});
  }
  void showError(const std::string& message, std::optional<Duration> duration, std::optional<std::string> actionLabel,
                 std::function<void()> onAction) override {
    manager_->showError(message, {.duration = duration, .actionLabel = std::move(actionLabel), .onAction = std::move(onAction)});
  }
  void showSuccess(const std::string& message) override { manager_->showSuccess(message); }
  void showInfo(const std::string& message) override { manager_->showInfo(message); }
  void warningHaptic() override { AppHaptics::warning(); }
  void successHaptic() override { AppHaptics::success(); }

 private:
  std::shared_ptr<GlobalNotificationManager> manager_;
};

// Enabling or disabling has no effect; both report completion at once.
class NoLiveTranscript final : public LiveTranscriptToggle {
 public:
  Future<void> enable() override { return Future<void>::value(); }
  Future<void> disable() override { return Future<void>::value(); }
};

// A thin adapter that lets recording code depend on its own consent interface instead of the
// app-wide service. Both answers come straight from that service, and nothing is cached here.
class StoredConsent final : public RecordingConsent {
 public:
  explicit StoredConsent(std::shared_ptr<DataProtectionConsentService> s) : service_(std::move(s)) {}
  bool hasStoredConsent() override { return service_->hasStoredConsent(); }
  // The context is passed on by reference, so it must stay valid for as long as the service uses
  // it.
  Future<bool> checkAndRequestConsent(ui::BuildContext& context, std::string source) override {
    return service_->checkAndRequestConsent(context, std::move(source));
  }

 private:
  std::shared_ptr<DataProtectionConsentService> service_;
};

}  // namespace

// The class is local to this source, so other code builds one through this function, on a
// messenger of its choice.
std::shared_ptr<LiveActivityService> makeChannelLiveActivityService(ui::BinaryMessenger* messenger) {
  return std::make_shared<ChannelLiveActivity>(messenger);
}

// The lambda states its return type because make_shared yields a pointer to the concrete class,
// while the provider deals in the interface.
const Provider<std::shared_ptr<RecordingNoteCreator>> recordingNoteCreatorProvider(
    [](Ref&) -> std::shared_ptr<RecordingNoteCreator> { return std::make_shared<NoNoteCreator>(); },
    {.name = "recordingNoteCreatorProvider"});
const Provider<std::shared_ptr<SavedRecordingsPort>> savedRecordingsPortProvider(
    [](Ref&) -> std::shared_ptr<SavedRecordingsPort> { return std::make_shared<NoSavedRecordings>(); },
    {.name = "savedRecordingsPortProvider"});
const Provider<std::shared_ptr<LiveActivityService>> liveActivityServiceProvider(
    [](Ref&) { return makeChannelLiveActivityService(); }, {.name = "liveActivityServiceProvider"});
const Provider<std::shared_ptr<RecordingWidgetService>> recordingWidgetServiceProvider(
    [](Ref&) -> std::shared_ptr<RecordingWidgetService> { return std::make_shared<NoWidget>(); },
    {.name = "recordingWidgetServiceProvider"});
const Provider<std::shared_ptr<RecordingNotificationService>> recordingNotificationServiceProvider(
    [](Ref&) -> std::shared_ptr<RecordingNotificationService> { return std::make_shared<NoNotifications>(); },
    {.name = "recordingNotificationServiceProvider"});
const Provider<std::shared_ptr<WakeLock>> wakeLockProvider(
    [](Ref&) -> std::shared_ptr<WakeLock> { return std::make_shared<NoWakeLock>(); }, {.name = "wakeLockProvider"});
// Built around the manager read at creation time; banners then go through that same object.
const Provider<std::shared_ptr<RecordingFeedback>> recordingFeedbackProvider(
    [](Ref& ref) -> std::shared_ptr<RecordingFeedback> {
      return std::make_shared<BannerFeedback>(ref.read(globalNotificationManagerProvider));
    },
    {.name = "recordingFeedbackProvider"});
const Provider<std::shared_ptr<LiveTranscriptToggle>> liveTranscriptToggleProvider(
    [](Ref&) -> std::shared_ptr<LiveTranscriptToggle> { return std::make_shared<NoLiveTranscript>(); },
    {.name = "liveTranscriptToggleProvider"});
const Provider<std::shared_ptr<RecordingConsent>> recordingConsentProvider(
    [](Ref& ref) -> std::shared_ptr<RecordingConsent> {
      return std::make_shared<StoredConsent>(ref.read(dataProtectionConsentServiceProvider));
    },
    {.name = "recordingConsentProvider"});

// Hands out a reader instead of values. Each call reads the flags anew into one struct, so a flag
// change shows at the next call, while a caller that keeps the struct works with one fixed set.
// The lambda is mutable because reading goes through its own copy of the ref.
const Provider<RecordingFlagsReader> recordingFlagsProvider(
    [](Ref& ref) -> RecordingFlagsReader {
      return [ref]() mutable {
        RecordingFlagValues v;
        v.segmentedRecording = readFlag(ref, AppFlags::segmentedRecordingStore);
        v.autoSaveIntervalMinutes = readFlag(ref, AppFlags::recordingAutoSaveStore);
        v.backgroundAutoSave = readFlag(ref, AppFlags::recordingBackgroundAutoSaveStore);
        v.interruptionAlerts = readFlag(ref, AppFlags::recordingInterruptionAlertsStore);
        v.enableWakelock = readFlag(ref, AppFlags::enableWakelock);
        v.silentRecordingWarning = readFlag(ref, AppFlags::silentRecordingWarningEnabled);
        v.shortRecordingThresholdSeconds = readFlag(ref, AppFlags::shortRecordingThresholdInSeconds);
        v.pauseEnabled = readFlag(ref, AppFlags::isPauseEnabled);
        v.stalePauseThresholdMinutes = readFlag(ref, AppFlags::stalePauseThresholdMinutes);
        v.phoneCallRecordingEnabled = readFlag(ref, AppFlags::isPhoneCallRecordingEnabled);
        v.outputLanguageEnabled = readFlag(ref, AppFlags::isOutputLanguageEnabled);
        v.liveTranscriptEnabled = readFlag(ref, AppFlags::liveTranscriptEnabled);
        v.lowBatteryWarning = readFlag(ref, AppFlags::lowBatteryRecordingWarning);
        // The limits flag holds more than one tier, so the maximum duration is taken from the
        // entry chosen by forTier().
        v.maxRecordingDuration = readFlag(ref, AppFlags::limits).forTier().recordingMaxDuration();
        return v;
      };
    },
    {.name = "recordingFlagsProvider"});

const Provider<RecordingEventLogger> recordingEventLoggerProvider(
    [](Ref& ref) -> RecordingEventLogger {
      // The future is ignored on purpose: recording code does not wait for the log call, and its
      // outcome is dropped. The logging service is looked up again for each event.
      return [ref](const LoggingEvent& event) mutable { ref.read(loggingServiceProvider)->logEvent(event).ignore(); };
    },
    {.name = "recordingEventLoggerProvider"});

const Provider<std::optional<std::string>> recordingUserIdProvider(
    [](Ref& ref) -> std::optional<std::string> {
      // Watched rather than read, so the id is worked out again when the signed-in user changes;
      // with nobody signed in it is empty.
      const auto& user = ref.watch(authNotifierProvider);
      if (!user) return std::nullopt;
      return user->uid;
    },
    {.name = "recordingUserIdProvider"});

const Provider<std::function<std::string()>> recordingOutputLanguageProvider(
    [](Ref& ref) -> std::function<std::string()> {
      // Looks up the locale on each call, so a session created after a language change gets the
      // new code.
      return [ref]() mutable { return outputLocaleCode(ref.read(localeNotifierProvider).outputLocale); };
    },
    {.name = "recordingOutputLanguageProvider"});

const Provider<std::function<std::unique_ptr<AppLocalizations>()>> recordingMessagesProvider(
    [](Ref& ref) -> std::function<std::unique_ptr<AppLocalizations>()> {
      // The caller owns the returned messages and must be ready for null, as the link handler is.
      return [ref]() mutable { return ref.read(localeNotifierProvider.notifier()).getAppLocalizations(); };
    },
    {.name = "recordingMessagesProvider"});

const Provider<std::filesystem::path> recordingDirectoryProvider(
    [](Ref& ref) { return ref.read(appDocumentsDirectoryProvider); }, {.name = "recordingDirectoryProvider"});

// Reading this provider asks for nothing; the request is made when the returned function is
// called. That lets the link handler choose the moment at which a prompt may appear.
const Provider<std::function<Future<bool>()>> microphoneAccessProvider(
    [](Ref& ref) -> std::function<Future<bool>()> {
      return [ref]() mutable { return ref.read(microphonePermissionHandlerProvider.notifier()).requestMicrophoneAccess(); };
    },
    {.name = "microphoneAccessProvider"});

}  // namespace tess::app::recording

/*
 * Fills the listed slots of a NeighbourServices that are still null with classes that do no real
 * work: they write a dev log line or drop the call, and return futures that are already complete.
 * Start-up code can therefore call and await these services without testing for null. Services the
 * caller has set are kept. neighbourServicesProvider publishes a set made only of such classes, so
 * events logged through it end in the dev log. Two further providers give the onboarding status
 * and the name of the theme mode.
 */
#include "tess/app/application/neighbour_services.hpp"

#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/settings/settings_page.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"

namespace tess::app::neighbours {

namespace {

// The pending classes report their calls here, so the lines share one text and the "Startup" tag,
// for example "Cloud SDK: not available yet".
void notAvailable(const std::string& what) { devLog(what + ": not available yet", "Startup"); }

// Keeps one flag: hasApp() is false until initializeApp() has run and true from then on. The flag
// is set before the completed future is returned, so it already holds when the caller awaits.
// Calling initializeApp() again only logs once more. The other methods drop their arguments
// without a log line.
class PendingCloudSdk final : public CloudSdk {
 public:
  bool hasApp() const override { return created_; }
  Future<void> initializeApp() override {
    notAvailable("Cloud SDK");
    created_ = true;
    return Future<void>::value();
  }
  Future<void> grantAnalyticsConsent() override { return Future<void>::value(); }
  void activateAppCheck(const std::string&, const std::string&) override {}
  void setCrashlyticsCollectionEnabled(bool) override {}
  void installCrashHooks() override {}
  void setCrashUserIdentifier(const std::string&) override {}

 private:
  bool created_ = false;
};

// isInitialized() stays false even after initialize() has completed, so code that asks first goes
// on treating the service as not ready. The callback given to setOnIdentityChanged is dropped and
// will not run.
class PendingPostHog final : public PostHogService {
 public:
  Future<void> initialize(std::optional<std::string>) override {
    notAvailable("PostHogService");
    return Future<void>::value();
  }
  bool isInitialized() const override { return false; }
  Future<void> setUserProperties(nlohmann::ordered_json) override { return Future<void>::value(); }
  void setOnIdentityChanged(std::function<Future<void>()>) override {}
};

// Events and user properties are written out in full, so the dev log shows what would be sent.
// initialize() need not have run first.
class PendingLogging final : public LoggingService {
 public:
  Future<void> initialize() override {
    notAvailable("LoggingService");
    return Future<void>::value();
  }
  void logEvent(const LoggingEvent& event) override { devLog("event " + event.toString(), "LoggingService"); }
  void setUserProperties(const nlohmann::ordered_json& p) override { devLog("user properties " + p.dump(), "LoggingService"); }
  void setUserPropertiesOnce(const nlohmann::ordered_json& p) override {
    devLog("user properties once " + p.dump(), "LoggingService");
  }
};

// Shared body of the calls that only report themselves. The line is logged during the call itself,
// not when the future is awaited.
Future<void> pendingCall(const char* what) {
  notAvailable(what);
  return Future<void>::value();
}

class PendingDeeplinks final : public DeeplinkListenerService {
 public:
  Future<void> initialize() override { return pendingCall("DeeplinkListenerService"); }
};
class PendingShareExtension final : public ShareExtensionService {
 public:
  Future<void> initialize() override { return pendingCall("ShareExtensionService"); }
  void listenSharedMedia() override { notAvailable("ShareExtensionService.listenSharedMedia"); }
};
// getAppsFlyerUID() gives nullopt without logging, so callers must cope with a missing id.
class PendingAppsflyer final : public AppsflyerService {
 public:
  Future<void> initialize(const std::string&, std::optional<cloud::User>) override { return pendingCall("AppsflyerService"); }
  Future<std::optional<std::string>> getAppsFlyerUID() override {
    return Future<std::optional<std::string>>::value(std::nullopt);
  }
};
class PendingOnboarding final : public RemoteOnboardingNotifier {
 public:
  Future<void> initialize(bool) override { return pendingCall("RemoteOnboardingNotifier"); }
};
class PendingNotifications final : public NotificationService {
 public:
  Future<void> initialize() override { return pendingCall("NotificationService"); }
};
class PendingQuickActions final : public QuickActionsManager {
 public:
  Future<void> initializeQuickActions() override { return pendingCall("QuickActionsManager"); }
};
class PendingWidgetInstallation final : public WidgetInstallationService {
 public:
  Future<void> checkWidgetInstallation() override { return pendingCall("WidgetInstallationService"); }
};
class PendingHandoff final : public HandoffService {
 public:
  Future<void> initialize() override { return pendingCall("HandoffService"); }
};
class PendingFilePicker final : public FilePickerService {
 public:
  Future<void> reportDiedInFlightMarker() override { return pendingCall("FilePickerService"); }
};
// Both calls only log, each under its own method name to tell them apart; no file is listed or
// removed.
class PendingOrphanCleanup final : public OrphanFileCleanupService {
 public:
  Future<void> logInventory() override { return pendingCall("OrphanFileCleanupService.logInventory"); }
  Future<void> cleanupOrphanedFiles() override { return pendingCall("OrphanFileCleanupService.cleanupOrphanedFiles"); }
};
// One class serves eight slots, and the name passed in is all that tells them apart in the log.
// create() makes nothing and can be called repeatedly.
class PendingHolder final : public ServiceHolder {
 public:
  explicit PendingHolder(std::string name) : name_(std::move(name)) {}
  Future<void> create() override {
    notAvailable(name_);
    return Future<void>::value();
  }

 private:
  std::string name_;
};

// Puts a new P into the slot only when it is null; otherwise the arguments go unused. P can't be
// deduced from the call, so callers must spell out both types.
template <class T, class P, class... A>
void fill(std::shared_ptr<T>& slot, A&&... args) {
  if (!slot) slot = std::make_shared<P>(std::forward<A>(args)...);
}

}  // namespace

// Works on its own copy of the struct, so the caller's slots don't change, though the services in
// them are shared. A new slot needs a line here, or it stays null for users that dereference it
// unchecked, as the event logging does with `logging`.
NeighbourServices NeighbourServices::withPendingDefaults(NeighbourServices s) {
  fill<CloudSdk, PendingCloudSdk>(s.cloudSdk);
  fill<PostHogService, PendingPostHog>(s.postHog);
  fill<LoggingService, PendingLogging>(s.logging);
  fill<DeeplinkListenerService, PendingDeeplinks>(s.deeplinks);
  fill<ShareExtensionService, PendingShareExtension>(s.shareExtension);
  fill<AppsflyerService, PendingAppsflyer>(s.appsflyer);
  fill<RemoteOnboardingNotifier, PendingOnboarding>(s.onboarding);
  fill<NotificationService, PendingNotifications>(s.notifications);
  fill<QuickActionsManager, PendingQuickActions>(s.quickActions);
  fill<WidgetInstallationService, PendingWidgetInstallation>(s.widgetInstallation);
  fill<HandoffService, PendingHandoff>(s.handoff);
  fill<FilePickerService, PendingFilePicker>(s.filePicker);
  fill<OrphanFileCleanupService, PendingOrphanCleanup>(s.orphanCleanup);
  fill<ServiceHolder, PendingHolder>(s.openWith, "openWithService");
  fill<ServiceHolder, PendingHolder>(s.watchConnectivity, "watchConnectivityService");
  fill<ServiceHolder, PendingHolder>(s.onboardingAnswersPersistence, "onboardingAnswersPersistence");
  fill<ServiceHolder, PendingHolder>(s.fcmTokenServiceInitializer, "fcmTokenServiceInitializer");
  fill<ServiceHolder, PendingHolder>(s.appLifecycleService, "appLifecycleService");
  fill<ServiceHolder, PendingHolder>(s.uploadBackgroundMonitor, "uploadBackgroundMonitor");
  fill<ServiceHolder, PendingHolder>(s.uploadWatchdog, "uploadWatchdog");
  // The logged name differs from the slot's name here, so search the log for
  // "interruptedRecordingService".
  fill<ServiceHolder, PendingHolder>(s.interruptedRecordingScan, "interruptedRecordingService");
  return s;
}

NeighbourServices NeighbourServices::pending() { return withPendingDefaults({}); }

// The set is const: readers can call the services but can't replace a slot.
const Provider<std::shared_ptr<const NeighbourServices>> neighbourServicesProvider(
    [](Ref&) { return std::make_shared<const NeighbourServices>(NeighbourServices::pending()); },
    {.name = "neighbourServicesProvider"});

const StateProvider<bool> onboardingStatusProvider([](Ref&) { return true; }, {.name = "onboardingStatusProvider"});

const Provider<std::string> themeModeNameProvider(
    [](Ref& ref) -> std::string {
      // Watched, so a change of theme mode gives a new name. If the controller can't be read, the
      // error is swallowed and the name falls back to "system".
      try {
        return themeModeName(ref.watch(themeModeControllerProvider));
      } catch (...) {
      }
      return "system";
    },
    {.name = "themeModeNameProvider"});

}  // namespace tess::app::neighbours

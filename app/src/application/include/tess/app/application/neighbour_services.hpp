#pragma once
// The services of other subsystems that the start-up sequence, the app frame and the router call.
// Each is an interface with the operations the shell relies on. Until the owning subsystem is
// linked in, its slot holds a pending implementation that completes at once and says so in the
// developer log ("<Service>: not available yet"), so the start-up runs end to end.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"

namespace tess::cloud {
struct User;
}

namespace tess::app {
class LoggingEvent;
}

namespace tess::app::neighbours {

// The cloud SDK's start-up operations (app, consent, attestation, crash reporting).
class CloudSdk {
 public:
  virtual ~CloudSdk() = default;
  virtual bool hasApp() const = 0;
  // Creates the app; may take long (the caller applies the time-out).
  virtual Future<void> initializeApp() = 0;
  virtual Future<void> grantAnalyticsConsent() = 0;
  virtual void activateAppCheck(const std::string& appleProvider, const std::string& androidProvider) = 0;
  virtual void setCrashlyticsCollectionEnabled(bool enabled) = 0;
  // Toolkit errors and uncaught dispatcher errors go to the crash reporter as fatal.
  virtual void installCrashHooks() = 0;
  virtual void setCrashUserIdentifier(const std::string& uid) = 0;
};

class PostHogService {
 public:
  virtual ~PostHogService() = default;
  virtual Future<void> initialize(std::optional<std::string> userId) = 0;
  virtual bool isInitialized() const = 0;
  virtual Future<void> setUserProperties(nlohmann::ordered_json properties) = 0;
  // Run again after each change of the identified user.
  virtual void setOnIdentityChanged(std::function<Future<void>()> callback) = 0;
};

class LoggingService {
 public:
  virtual ~LoggingService() = default;
  virtual Future<void> initialize() = 0;
  virtual void logEvent(const LoggingEvent& event) = 0;
  virtual void setUserProperties(const nlohmann::ordered_json& properties) = 0;
  virtual void setUserPropertiesOnce(const nlohmann::ordered_json& properties) = 0;
};

class DeeplinkListenerService {
 public:
  virtual ~DeeplinkListenerService() = default;
  virtual Future<void> initialize() = 0;
};

class ShareExtensionService {
 public:
  virtual ~ShareExtensionService() = default;
  virtual Future<void> initialize() = 0;
  // Once per process: processes the pending items and subscribes to later ones.
  virtual void listenSharedMedia() = 0;
};

class AppsflyerService {
 public:
  virtual ~AppsflyerService() = default;
  virtual Future<void> initialize(const std::string& devKey, std::optional<cloud::User> user) = 0;
  virtual Future<std::optional<std::string>> getAppsFlyerUID() = 0;
};

class RemoteOnboardingNotifier {
 public:
  virtual ~RemoteOnboardingNotifier() = default;
  virtual Future<void> initialize(bool onboardingLocaleEnabled) = 0;
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  virtual Future<void> initialize() = 0;
};

class QuickActionsManager {
 public:
  virtual ~QuickActionsManager() = default;
  virtual Future<void> initializeQuickActions() = 0;
};

class WidgetInstallationService {
 public:
  virtual ~WidgetInstallationService() = default;
  virtual Future<void> checkWidgetInstallation() = 0;
};

class HandoffService {
 public:
  virtual ~HandoffService() = default;
  virtual Future<void> initialize() = 0;
};

class FilePickerService {
 public:
  virtual ~FilePickerService() = default;
  virtual Future<void> reportDiedInFlightMarker() = 0;
};

class OrphanFileCleanupService {
 public:
  virtual ~OrphanFileCleanupService() = default;
  virtual Future<void> logInventory() = 0;
  virtual Future<void> cleanupOrphanedFiles() = 0;
};

// A value-less holder whose creation starts a service (open-with channel, watch transfers,
// onboarding answers, lifecycle service, upload monitor and watchdog, push-token service,
// interrupted-recording scan). `create` is called once per container.
class ServiceHolder {
 public:
  virtual ~ServiceHolder() = default;
  virtual Future<void> create() = 0;
};

// Every neighbour service the shell calls. Slots default to the pending implementations.
struct NeighbourServices {
  std::shared_ptr<CloudSdk> cloudSdk;
  std::shared_ptr<PostHogService> postHog;
  std::shared_ptr<LoggingService> logging;
  std::shared_ptr<DeeplinkListenerService> deeplinks;
  std::shared_ptr<ShareExtensionService> shareExtension;
  std::shared_ptr<AppsflyerService> appsflyer;
  std::shared_ptr<RemoteOnboardingNotifier> onboarding;
  std::shared_ptr<NotificationService> notifications;
  std::shared_ptr<QuickActionsManager> quickActions;
  std::shared_ptr<WidgetInstallationService> widgetInstallation;
  std::shared_ptr<HandoffService> handoff;
  std::shared_ptr<FilePickerService> filePicker;
  std::shared_ptr<OrphanFileCleanupService> orphanCleanup;
  std::shared_ptr<ServiceHolder> openWith;
  std::shared_ptr<ServiceHolder> watchConnectivity;
  std::shared_ptr<ServiceHolder> onboardingAnswersPersistence;
  std::shared_ptr<ServiceHolder> fcmTokenServiceInitializer;
  std::shared_ptr<ServiceHolder> appLifecycleService;
  std::shared_ptr<ServiceHolder> uploadBackgroundMonitor;
  std::shared_ptr<ServiceHolder> uploadWatchdog;
  std::shared_ptr<ServiceHolder> interruptedRecordingScan;

  // Every slot filled with its pending implementation.
  static NeighbourServices pending();
  // Fills the empty slots of `services` with pending implementations.
  static NeighbourServices withPendingDefaults(NeighbourServices services);
};

extern const Provider<std::shared_ptr<const NeighbourServices>> neighbourServicesProvider;

// The signed-in user and the post-sign-in flag are the sign-in subsystem's own
// (`authNotifierProvider`, `postAuthInitializingProvider`).

// true once the onboarding was completed on this device. The onboarding is not built yet, so
// there is nothing to complete: it starts true.
extern const StateProvider<bool> onboardingStatusProvider;

// The user's theme mode name ("system", "light", "dark"), from the preference "theme_mode".
extern const Provider<std::string> themeModeNameProvider;

}  // namespace tess::app::neighbours

/*
 * Connects the start-up's service slots to the services that live in a provider container. Small
 * adapters implement the slot interfaces, keep a Ref and look their service up when called, so
 * filling a slot does not itself create the service behind it. analyticsOverrides is the entry
 * point: it supplies the clients, the flag service, the analytics user and the lifecycle hooks,
 * and builds the slots through analyticsNeighbourServices. Slots the caller has filled are kept,
 * and what is still empty at the end gets a pending implementation. The image-cache and
 * active-work functions serve the lifecycle hooks.
 */
#include "tess/app/application/analytics_wiring.hpp"

#include "tess/app/core/platform/port_slots.hpp"

#include "tess/app/core/analytics/analytics_clients.hpp"
#include "tess/app/core/analytics/app_lifecycle_service.hpp"
#include "tess/app/core/analytics/appsflyer_service.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/platform/quick_actions_manager.hpp"
#include "tess/app/core/platform/widget_installation_service.hpp"
#include "tess/app/core/utils/env.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/intake/deeplink_listener_service.hpp"
#include "tess/app/features/intake/share_extension_service.hpp"
#include "tess/app/features/intake/handoff_service.hpp"
#include "tess/app/features/intake/watch_connectivity_service.hpp"
#include "tess/app/core/analytics/app_lifecycle_observer.hpp"
#include "tess/app/features/notifications/push_notification_service.hpp"
#include "tess/app/features/onboarding/onboarding.hpp"
#include "tess/app/features/profile/onboarding_answers.hpp"
#include "tess/app/features/notifications/local_notification_services.hpp"
#include "tess/app/features/recording/host_services.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/app/features/recording/upload/upload_recovery.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/app/features/recordings/views/recordings_views.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/state/ref.hpp"
#include "tess/toolkit/channels.hpp"
#include "tess/toolkit/image_cache.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {

namespace nb = neighbours;

namespace {

// Each slot reads its service from the container when it is used, so a service is created only
// once something calls it.

class ContainerPostHog final : public nb::PostHogService {
 public:
  // The adapter owns its copy of the Ref, because it outlives the call that fills the slot.
  explicit ContainerPostHog(Ref ref) : ref_(std::move(ref)) {}
  Future<void> initialize(std::optional<std::string> userId) override {
    return service()->initialize(std::move(userId));
  }
  bool isInitialized() const override { return service()->isInitialized(); }
  Future<void> setUserProperties(nlohmann::ordered_json properties) override {
    return service()->setUserProperties(properties);
  }
  void setOnIdentityChanged(std::function<Future<void>()> callback) override {
    service()->setOnIdentityChanged(std::move(callback));
  }

 private:
  // The app:: prefix is needed: inside this class the plain name PostHogService means the slot
  // interface it derives from, not the service in the container. The same holds for the logging
  // and AppsFlyer adapters below.
  std::shared_ptr<app::PostHogService> service() const { return ref_.read(postHogServiceProvider); }
  // Mutable so that the const isInitialized() can reach the service through service().
  mutable Ref ref_;
};

class ContainerLogging final : public nb::LoggingService {
 public:
  explicit ContainerLogging(Ref ref) : ref_(std::move(ref)) {}
  Future<void> initialize() override { return service()->initialize(); }
  // The slot method returns void while the service returns a future, so the future is dropped
  // here: the caller can neither wait for the event nor learn that it failed. The two property
  // setters below work the same way.
  void logEvent(const LoggingEvent& event) override { service()->logEvent(event).ignore(); }
  void setUserProperties(const nlohmann::ordered_json& properties) override {
    service()->setUserProperties(properties).ignore();
  }
  void setUserPropertiesOnce(const nlohmann::ordered_json& properties) override {
    service()->setUserPropertiesOnce(properties).ignore();
  }

 private:
  std::shared_ptr<app::LoggingService> service() { return ref_.read(loggingServiceProvider); }
  Ref ref_;
};

class ContainerAppsflyer final : public nb::AppsflyerService {
 public:
  explicit ContainerAppsflyer(Ref ref) : ref_(std::move(ref)) {}
  // The slot speaks of the cloud layer's user and the service of the analytics user, so the user
  // is converted on the way. Signed out stays signed out: nullopt is passed on as nullopt.
  Future<void> initialize(const std::string& devKey, std::optional<cloud::User> user) override {
    return service()->initialize(devKey, analyticsUserOf(user));
  }
  Future<std::optional<std::string>> getAppsFlyerUID() override { return service()->getAppsFlyerUID(); }

 private:
  std::shared_ptr<app::AppsflyerService> service() { return ref_.read(appsflyerServiceProvider); }
  Ref ref_;
};

class ContainerQuickActions final : public nb::QuickActionsManager {
 public:
  explicit ContainerQuickActions(Ref ref) : ref_(std::move(ref)) {}
  Future<void> initializeQuickActions() override {
    return ref_.read(quickActionsManagerProvider)->initializeQuickActions();
  }

 private:
  Ref ref_;
};

class ContainerWidgetInstallation final : public nb::WidgetInstallationService {
 public:
  explicit ContainerWidgetInstallation(Ref ref) : ref_(std::move(ref)) {}
  Future<void> checkWidgetInstallation() override {
    return ref_.read(widgetInstallationServiceProvider)->checkWidgetInstallation();
  }

 private:
  Ref ref_;
};

// Reading the lifecycle provider creates and starts the service.
class ContainerLifecycle final : public nb::ServiceHolder {
 public:
  explicit ContainerLifecycle(Ref ref) : ref_(std::move(ref)) {}
  Future<void> create() override {
    // The read is made for its side effect and its result is not needed. The returned future is
    // already complete, so the start-up does not wait for anything here.
    ref_.read(appLifecycleServiceNotifierProvider);
    return Future<void>::value();
  }

 private:
  Ref ref_;
};

// The upload pipeline of this container: the watchdog starts, and the stuck uploads of the
// signed-in user (an upload cut short by the end of the last run among them) are swept once.
class ContainerUploadPipeline final : public nb::ServiceHolder {
 public:
  explicit ContainerUploadPipeline(Ref ref) : ref_(std::move(ref)) {}
  // Completes without waiting for the pipeline's start, whose future is dropped. Without a
  // pipeline it returns early, so the waiting uploads are not started either.
  Future<void> create() override {
    auto pipeline = ref_.read(uploadPipelineProvider);
    if (!pipeline) return Future<void>::value();  // no upload clients in this container
    auto auth = ref_.read(firebaseAuthProvider);
    // The callback below is handed to the pipeline and may be kept there, so it holds the sign-in
    // service weakly and does not extend its life.
    std::weak_ptr<cloud::Auth> weak = auth;
    // The user is looked up when the pipeline calls, not when the callback is made, so a later
    // sign-in is seen. An empty string means that nobody is signed in or that the sign-in service
    // is gone.
    pipeline->start([weak]() -> std::string {
      auto a = weak.lock();
      auto user = a ? a->currentUser() : std::nullopt;
      return user ? user->uid : std::string();
    }).ignore();
    // The recordings a stop saved while offline are uploaded when the network comes back.
    recordings::startWaitingUploads(ref_);
    return Future<void>::value();
  }

 private:
  Ref ref_;
};

// The upload background monitor: while uploads run with the app in the background it warns the
// user and holds the app's background task; it lives as long as the container.
class HostUploadTasks final : public UploadBackgroundTasks {
 public:
  // Adapts the recording feature's background-task service to what the upload monitor asks for.
  // The monitor thinks in yes and no, the service in optional task ids.
  explicit HostUploadTasks(std::shared_ptr<recording::BackgroundTaskService> service) : service_(std::move(service)) {}
  bool holdsTask() const override { return service_->taskId().has_value(); }
  bool taskExpired() const override { return service_->isExpired(); }
  Future<bool> beginBackgroundTask(std::function<void()> onExpired) override {
    // The callback is set before the task is requested, so it is already in place if the task
    // expires early. It replaces the callback stored in the service before.
    service_->onExpired = std::move(onExpired);
    // What counts is whether an id came back, not its value: an id of 0 gives true, and nullopt
    // gives false.
    return service_->beginBackgroundTask().then([](const std::optional<int>& id) { return id.has_value(); });
  }
  void endBackgroundTask() override { service_->endBackgroundTask().ignore(); }
  Future<std::optional<double>> getRemainingBackgroundTime() override { return service_->getRemainingBackgroundTime(); }

 private:
  std::shared_ptr<recording::BackgroundTaskService> service_;
};
// Shows and withdraws the warning on behalf of the upload monitor. Both methods return at once and
// keep failures away from the monitor, since a notification that can't be shown must not disturb
// an upload.
class LocalUploadWarnings final : public UploadWarningNotifications {
 public:
  LocalUploadWarnings(std::shared_ptr<UploadWarningNotificationService> service,
                      std::function<std::unique_ptr<AppLocalizations>()> messages)
      : service_(std::move(service)), messages_(std::move(messages)) {}
  void showUploadBackgroundWarning() override {
    // The messages are asked for at each warning instead of being stored, so the text comes from
    // what the provider's function returns at that moment. A failure ends in the developer log.
    service_->showUploadBackgroundWarning(*messages_()).catchError([](std::exception_ptr e) {
      devLog("Upload warning not shown: " + exceptionMessage(e), "UploadBackgroundMonitor");
    }).ignore();
  }
  void cancelUploadBackgroundWarning() override {
    // Unlike a failed warning, a failed cancel is dropped without a log entry.
    service_->cancelUploadBackgroundWarning().catchError([](std::exception_ptr) {}).ignore();
  }

 private:
  std::shared_ptr<UploadWarningNotificationService> service_;
  std::function<std::unique_ptr<AppLocalizations>()> messages_;
};
class ContainerUploadMonitor final : public nb::ServiceHolder {
 public:
  explicit ContainerUploadMonitor(Ref ref) : ref_(std::move(ref)) {}
  // The observer goes first, so no lifecycle callback can arrive while the monitor is being
  // disposed. The monitor is null when create() was not called or found no pipeline.
  ~ContainerUploadMonitor() override {
    observer_.reset();
    if (monitor_) monitor_->dispose();
  }
  Future<void> create() override {
    // A second call changes nothing, so there is one monitor and one observer per holder. After a
    // call that found no pipeline the field is still null, and a later call tries again.
    if (monitor_) return Future<void>::value();
    auto pipeline = ref_.read(uploadPipelineProvider);
    if (!pipeline) return Future<void>::value();  // no upload clients in this container
    // The monitor shares the pipeline's own environment, progress and watchdog, so it sees the
    // same uploads as the pipeline. The two adapters give it the background task and the warning
    // notification.
    monitor_ = std::make_shared<UploadBackgroundMonitor>(
        pipeline->env, pipeline->progress, pipeline->watchdog,
        std::make_shared<HostUploadTasks>(ref_.read(recording::backgroundTaskServiceProvider)),
        std::make_shared<LocalUploadWarnings>(ref_.read(uploadWarningNotificationServiceProvider),
                                              ref_.read(recording::recordingMessagesProvider)));
    monitor_->start();
    // The observer's callbacks hold the monitor weakly, so this holder alone decides how long its
    // reference lasts; a callback that comes too late finds nothing and does nothing.
    std::weak_ptr<UploadBackgroundMonitor> weak = monitor_;
    observer_ = std::make_unique<AppLifecycleObserver>(AppLifecycleObserver::Callbacks{
        .onResumed = [weak] { if (auto m = weak.lock()) m->onResumed(); },
        .onPaused = [weak] { if (auto m = weak.lock()) m->onPaused(); }});
    // Attached last, when the monitor has been started and can take resume and pause calls.
    observer_->attach();
    return Future<void>::value();
  }

 private:
  Ref ref_;
  std::shared_ptr<UploadBackgroundMonitor> monitor_;
  std::unique_ptr<AppLifecycleObserver> observer_;
};

// The local recordings' start-up tasks: the interrupted-session scan, the died-in-flight pick
// report, the documents inventory and sweep.
class ContainerInterruptedScan final : public nb::ServiceHolder {
 public:
  explicit ContainerInterruptedScan(Ref ref) : ref_(std::move(ref)) {}
  // Returns the scan's own future, so whoever awaits create() waits for the scan and receives its
  // failure.
  Future<void> create() override { return recordings::scanInterruptedRecordings(ref_); }

 private:
  Ref ref_;
};
class ContainerFilePicker final : public nb::FilePickerService {
 public:
  explicit ContainerFilePicker(Ref ref) : ref_(std::move(ref)) {}
  Future<void> reportDiedInFlightMarker() override { return recordings::reportDiedInFlightMarker(ref_); }

 private:
  Ref ref_;
};
class ContainerOrphanCleanup final : public nb::OrphanFileCleanupService {
 public:
  explicit ContainerOrphanCleanup(Ref ref) : ref_(std::move(ref)) {}
  // The inventory and the cleanup are separate operations: this one reports on the documents, and
  // the next one does the cleaning. Their order is the caller's choice.
  Future<void> logInventory() override { return recordings::logDocumentsInventory(ref_); }
  Future<void> cleanupOrphanedFiles() override { return recordings::cleanupDocuments(ref_); }

 private:
  Ref ref_;
};

// The deep-link listener: its callback is registered with the attribution service before that
// starts; the link that opened the app is the attribution client's to hand over once started.
class ContainerDeeplinks final : public nb::DeeplinkListenerService {
 public:
  explicit ContainerDeeplinks(Ref ref) : ref_(std::move(ref)) {}
  // A coroutine that uses ref_ again after its wait, so the adapter must stay alive until the
  // returned future completes. If the registration fails, the exception leaves through that future
  // and the launch link is not touched.
  Future<void> initialize() override {
    auto listener = ref_.read(deeplinkListenerServiceProvider);
    auto registering = listener->initialize(*ref_.read(appsflyerServiceProvider));
    // The link is handed over after this wait, because a link delivered before the callback is
    // registered would have no listener.
    co_await registering;
    auto launch = ref_.read(launchLinkProvider);
    if (launch && launch->has_value()) {
      // The link is copied before reset() destroys the stored one. Clearing it makes the hand-over
      // happen once: a second initialize() finds no link and stops after the registration.
      const std::string link = **launch;
      launch->reset();
      if (Env::appsflyerDevKey().empty()) {
        // Attribution is off (no developer key), so its client never starts: the link that opened
        // the app is handled directly rather than lost.
        devLog("Launch link handled without attribution (no dev key)", "DeeplinkListenerService");
        // The listener handles the link on its own time; initialize() does not wait for the
        // outcome.
        listener->handleDeeplink(link).ignore();
      } else {
        // The client receives a JSON object with the single key "link", whose value is the launch
        // link.
        ref_.read(attributionClientProvider)->deliverDeepLink(nlohmann::json{{"link", link}});
      }
    }
  }

 private:
  Ref ref_;
};

// The share intake: the items waiting at launch, then the later deliveries.
class ContainerShareExtension final : public nb::ShareExtensionService {
 public:
  explicit ContainerShareExtension(Ref ref) : ref_(std::move(ref)) {}
  // Both methods read the same provider, as does the open-with holder below, so shared and opened
  // files meet in one service.
  Future<void> initialize() override { return ref_.read(shareExtensionServiceProvider)->initialize(); }
  void listenSharedMedia() override { ref_.read(shareExtensionServiceProvider)->listenSharedMedia(); }

 private:
  Ref ref_;
};

// Files opened with the app take the share intake's road.
class ContainerOpenWith final : public nb::ServiceHolder {
 public:
  explicit ContainerOpenWith(Ref ref) : ref_(std::move(ref)) {}
  Future<void> create() override {
    installOpenWith(ref_.read(shareExtensionServiceProvider));
    return Future<void>::value();
  }

 private:
  Ref ref_;
};

// The watch's recordings: the receiver answers the host, scans at start-up (or the first sign-in)
// and again when the app returns to the foreground.
class ContainerWatchConnectivity final : public nb::ServiceHolder {
 public:
  explicit ContainerWatchConnectivity(Ref ref) : ref_(std::move(ref)) {}
  // Starts the receiver, then connects it to two signals: a change of the signed-in user and the
  // return to the foreground. Both callbacks hold the service weakly and do nothing once it is
  // gone.
  Future<void> create() override {
    auto service = ref_.read(watchConnectivityServiceProvider);
    std::weak_ptr<WatchConnectivityService> weak = service;
    service->start();
    // The listener passes on the fact of a change and ignores both user values. The subscription
    // is kept in a member so that it lasts as long as this holder.
    userWatch_ = ref_.listen(authNotifierProvider, [weak](const AuthUser*, const AuthUser&) {
      if (auto s = weak.lock()) s->userChanged();
    });
    observer_ = std::make_unique<AppLifecycleObserver>(AppLifecycleObserver::Callbacks{.onResumed = [weak] {
      if (auto s = weak.lock()) s->resumed();
    }});
    observer_->attach();
    return Future<void>::value();
  }

 private:
  Ref ref_;
  ProviderSubscription<AuthUser> userWatch_;
  std::unique_ptr<AppLifecycleObserver> observer_;
};

// Push messages: the token with the back end, fetching and routing.
class ContainerNotifications final : public nb::NotificationService {
 public:
  explicit ContainerNotifications(Ref ref) : ref_(std::move(ref)) {}
  // The push-token holder further down reads the same provider, so both slots act on one push
  // service.
  Future<void> initialize() override { return ref_.read(pushNotificationServiceProvider)->initialize(); }

 private:
  Ref ref_;
};

// The remote onboarding, prepared once during start-up.
class ContainerOnboarding final : public nb::RemoteOnboardingNotifier {
 public:
  explicit ContainerOnboarding(Ref ref) : ref_(std::move(ref)) {}
  Future<void> initialize(bool onboardingLocaleEnabled) override {
    // Reads the notifier object itself, since initialize() is its method and not part of its
    // state.
    return ref_.read(remoteOnboardingNotifierProvider.notifier()).initialize(onboardingLocaleEnabled);
  }

 private:
  Ref ref_;
};

// The onboarding answers: buffered answers reach the signed-in user.
class ContainerOnboardingAnswers final : public nb::ServiceHolder {
 public:
  explicit ContainerOnboardingAnswers(Ref ref) : ref_(std::move(ref)) {}
  Future<void> create() override {
    // As with the lifecycle service, reading the provider is what creates the object; its value is
    // not used here.
    ref_.read(onboardingAnswersPersistenceProvider);
    return Future<void>::value();
  }

 private:
  Ref ref_;
};

class ContainerHandoff final : public nb::HandoffService {
 public:
  explicit ContainerHandoff(Ref ref) : ref_(std::move(ref)) {}
  Future<void> initialize() override { return ref_.read(handoffServiceProvider)->initialize(); }

 private:
  Ref ref_;
};

// The device's push token with the back end, for the signed-in user.
class ContainerPushToken final : public nb::ServiceHolder {
 public:
  explicit ContainerPushToken(Ref ref) : ref_(std::move(ref)) {}
  Future<void> create() override {
    // A failed token registration becomes a log entry and the future still completes normally, so
    // an awaiting start-up step does not fail because of it.
    return ref_.read(pushNotificationServiceProvider)->syncToken().catchError([](std::exception_ptr e) {
      devLog("Push token not registered: " + exceptionMessage(e), "NotificationService");
    });
  }

 private:
  Ref ref_;
};

// Puts an Impl into the slot unless it already holds something, which is how the caller's own
// services, such as those passed in `base`, win. Impl must be named at the call because it can't
// be deduced. Many slots share the type ServiceHolder, so the compiler does not notice when a
// holder is put into the wrong one of them.
template <class Slot, class Impl>
void fillWith(std::shared_ptr<Slot>& slot, Ref& ref) {
  if (!slot) slot = std::make_shared<Impl>(ref);
}

}  // namespace

// Passes on the id, the display name and the email, the fields analytics works with; the rest of
// the cloud user stays behind.
std::optional<AnalyticsUser> analyticsUserOf(const std::optional<cloud::User>& user) {
  if (!user) return std::nullopt;
  return AnalyticsUser{user->uid, user->displayName, user->email};
}

// Takes `base` by value and fills its own copy. The fills don't depend on each other, so their
// order is free, but they must all come before the pending defaults: fillWith leaves an occupied
// slot alone, and a pending implementation would count as one.
nb::NeighbourServices analyticsNeighbourServices(Ref& ref, nb::NeighbourServices base) {
  fillWith<nb::PostHogService, ContainerPostHog>(base.postHog, ref);
  fillWith<nb::DeeplinkListenerService, ContainerDeeplinks>(base.deeplinks, ref);
  fillWith<nb::ShareExtensionService, ContainerShareExtension>(base.shareExtension, ref);
  fillWith<nb::ServiceHolder, ContainerOpenWith>(base.openWith, ref);
  fillWith<nb::ServiceHolder, ContainerWatchConnectivity>(base.watchConnectivity, ref);
  fillWith<nb::NotificationService, ContainerNotifications>(base.notifications, ref);
  fillWith<nb::RemoteOnboardingNotifier, ContainerOnboarding>(base.onboarding, ref);
  fillWith<nb::ServiceHolder, ContainerOnboardingAnswers>(base.onboardingAnswersPersistence, ref);
  fillWith<nb::HandoffService, ContainerHandoff>(base.handoff, ref);
  fillWith<nb::ServiceHolder, ContainerPushToken>(base.fcmTokenServiceInitializer, ref);
  fillWith<nb::LoggingService, ContainerLogging>(base.logging, ref);
  fillWith<nb::AppsflyerService, ContainerAppsflyer>(base.appsflyer, ref);
  fillWith<nb::QuickActionsManager, ContainerQuickActions>(base.quickActions, ref);
  fillWith<nb::WidgetInstallationService, ContainerWidgetInstallation>(base.widgetInstallation, ref);
  fillWith<nb::ServiceHolder, ContainerLifecycle>(base.appLifecycleService, ref);
  // The watchdog's slot starts the whole upload pipeline, of which the watchdog is one part.
  fillWith<nb::ServiceHolder, ContainerUploadPipeline>(base.uploadWatchdog, ref);
  fillWith<nb::ServiceHolder, ContainerUploadMonitor>(base.uploadBackgroundMonitor, ref);
  fillWith<nb::ServiceHolder, ContainerInterruptedScan>(base.interruptedRecordingScan, ref);
  fillWith<nb::FilePickerService, ContainerFilePicker>(base.filePicker, ref);
  fillWith<nb::OrphanFileCleanupService, ContainerOrphanCleanup>(base.orphanCleanup, ref);
  // Exceptions reported through recordError reach product analytics through this container's
  // service (with the breadcrumbs); a rebuilt container takes over.
  setProductAnalytics(ref.read(postHogServiceProvider)->errorReportingPort());
  // After the fills above, cloudSdk is the one slot that can still be empty here.
  return nb::NeighbourServices::withPendingDefaults(std::move(base));
}

// Asks the sources in turn and stops at the first yes: the recording session, the storage uploads,
// then the progress map. Without a pipeline there can be no upload, so the recording alone
// decides.
bool hasActiveRecordingOrUpload(Ref& ref) {
  if (ref.read(recording::hasActiveRecordingSessionProvider)) return true;
  auto pipeline = ref.read(uploadPipelineProvider);
  if (!pipeline) return false;
  if (pipeline->storageUpload && pipeline->storageUpload->hasActiveUploads()) return true;
  // The multipart uploads are seen in the progress map only.
  if (pipeline->progress) {
    // One running entry is enough. With no recording and no active storage upload, a map of one
    // finished and one running note gives true, and entries in other states don't count.
    for (const auto& [noteId, progress] : *pipeline->progress->state()) {
      if (progress.state == UploadState::running) return true;
    }
  }
  return false;
}

namespace {
// Without a view there is no cache to read, and the default statistics are returned instead of an
// error.
ImageCacheStats viewImageCacheStats() {
  auto* view = ui::RenderView::maybeInstance();
  if (!view) return ImageCacheStats{};
  return ImageCacheStats{view->imageCache().currentSize(), view->imageCache().currentSizeBytes()};
}
void clearViewImageCache() {
  auto* view = ui::RenderView::maybeInstance();
  if (!view) return;
  ui::ImageCache& cache = view->imageCache();
  // Logged before the cache is emptied, because the counts would no longer tell what was released.
  devLog("memory pressure: image cache emptied (" + std::to_string(cache.currentSize()) + " images, " +
             std::to_string(cache.currentSizeBytes()) + " bytes, " + std::to_string(cache.liveImageCount()) +
             " live)",
         "ImageCache");
  cache.clear();
  // Live images are tracked apart from the cached ones, as the separate count in the log shows, so
  // they need a call of their own.
  cache.clearLiveImages();
}
}  // namespace

// Replaces the two image-cache hooks, whatever they held, and hands the other hooks back
// unchanged.
AppLifecycleHooks withImageCache(AppLifecycleHooks hooks) {
  hooks.readImageCache = viewImageCacheStats;
  hooks.clearImageCache = clearViewImageCache;
  return hooks;
}

TESS_EVERY_SLOT_NAMED_BEGIN
static AppLifecycleHooks appLifecycleHooks(Ref& ref) {
  // The lambdas capture copies of the Ref, since the hooks are called long after the provider's
  // callback has returned. They are mutable because the captured copy is const otherwise and
  // hasActiveRecordingOrUpload takes a Ref&. Designated initialisers must follow the order in
  // which the struct declares its fields.
  return AppLifecycleHooks{
      // A memory warning is worth logging while a recording runs or is paused, or an upload runs.
      .hasActiveWork = [r = ref]() mutable { return hasActiveRecordingOrUpload(r); },
      // Back in the foreground: the user may have added or removed the widget meanwhile.
      .checkWidgetInstallation = [r = ref]() mutable { return r.read(widgetInstallationServiceProvider)->checkWidgetInstallation(); },
      .readImageCache = viewImageCacheStats,
      .clearImageCache = clearViewImageCache};
}
TESS_EVERY_SLOT_NAMED_END

std::vector<Override> analyticsOverrides(AnalyticsClients clients, nb::NeighbourServices base) {
  // The three client overrides hand out the instances the caller made; the remaining overrides are
  // computed inside the container when they are needed.
  return {
      firebaseAnalyticsClientProvider.overrideWithValue(clients.analytics),
      productAnalyticsClientProvider.overrideWithValue(clients.productAnalytics),
      attributionClientProvider.overrideWithValue(clients.attribution),
      // Flags are loaded and read through the product-analytics service.
      flagAnalyticsServiceProvider.overrideWith([](Ref& ref) -> std::shared_ptr<FlagAnalyticsService> {
        // The flags and the product-analytics slot therefore share one service, and what is
        // initialised through the slot is what the flags read from.
        return ref.read(postHogServiceProvider);
      }),
      // Analytics follows the sign-in state: every change of the signed-in user reaches the
      // pipeline and the product-analytics service with the previous and the next user.
      analyticsUserProvider.overrideWith(
          [](Ref& ref) { return analyticsUserOf(ref.watch(authNotifierProvider)); }),
      nb::neighbourServicesProvider.overrideWith([base](Ref& ref) {
        return std::make_shared<const nb::NeighbourServices>(analyticsNeighbourServices(ref, base));
      }),
      appLifecycleHooksProvider.overrideWith([](Ref& ref) { return appLifecycleHooks(ref); }),
  };
}

}  // namespace tess::app

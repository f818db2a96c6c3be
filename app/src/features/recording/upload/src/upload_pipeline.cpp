/*
 * Builds the upload objects around one shared environment and one progress notifier, and ties them
 * to the app's providers. The provider at the end fills the environment with callbacks that look
 * up flags, locale and controllers when they are called, then has the pipeline created and its
 * watchdog told of network and foreground changes. Nothing is started by building it: start() sets
 * the watchdog going, waits for a signed-in user and then takes up stuck uploads. Without cloud
 * services the provider yields a null pipeline.
 */
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/features/stats/usage_stats.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/network/connectivity.hpp"
#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/features/feature_intro/widget_tutorial_prompt_controller.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/outputs/note_trackers.hpp"
#include "tess/app/features/recording/upload/audio_file_notifier.hpp"
#include "tess/app/features/recording/upload/audio_upload_repository.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/recording/upload/backend_notes_gateway.hpp"
#include "tess/app/features/recording/upload/r2_upload_repository.hpp"
#include "tess/app/features/recording/upload/upload_progress.hpp"
#include "tess/app/features/recording/upload/upload_recovery.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/cloud/app_check.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {

namespace {

// Tells the watchdog that the app came back to the foreground.
class WatchdogResumeObserver final : public ui::WidgetsBindingObserver {
 public:
  explicit WatchdogResumeObserver(std::weak_ptr<UploadWatchdog> watchdog) : watchdog_(std::move(watchdog)) {}
  void didChangeAppLifecycleState(ui::AppLifecycleState state) override {
    if (state != ui::AppLifecycleState::resumed) return;
    if (auto dog = watchdog_.lock()) dog->onAppResumed();
  }

 private:
  std::weak_ptr<UploadWatchdog> watchdog_;
};

// The watchdog hears of the network and of returns to the foreground for the pipeline's life.
void followDeviceState(Ref& ref, const std::shared_ptr<UploadPipeline>& pipeline) {
  // The listener and the observer below may be called after the pipeline is gone, so they hold the
  // watchdog weakly and do nothing once it has been freed.
  std::weak_ptr<UploadWatchdog> weakDog = pipeline->watchdog;
  // A failure to subscribe costs the watchdog its network reports but does not stop the pipeline
  // from being built.
  try {
    ref.listen(connectivityStatusProvider, [weakDog](const AsyncValue<bool>*, const AsyncValue<bool>& next) {
      if (!next.hasValue() || next.hasError()) return;  // unknown: nothing to act on
      // The value is flipped on the way: a status of true reaches the watchdog as false.
      if (auto dog = weakDog.lock()) dog->onConnectivityChanged(!next.value());
    });
  } catch (const std::exception& e) {
    devLog(std::string("No connectivity reports for the upload watchdog: ") + e.what(), "UploadPipeline");
  }
  auto* view = ui::RenderView::maybeInstance();
  // With no view there is nothing to observe, and no removal has to be arranged either.
  if (!view) return;
  auto observer = std::make_shared<WatchdogResumeObserver>(weakDog);
  view->addObserver(observer.get());
  // addObserver gets a raw pointer, so this callback's copy of the shared pointer is what keeps
  // the observer alive until it is removed. The view is looked up again because it may be gone by
  // then.
  ref.onDispose([observer] {
    if (auto* v = ui::RenderView::maybeInstance()) v->removeObserver(observer.get());
  });
}

}  // namespace

// The order of construction matters: each constructor is handed pointers made in the lines above
// it, so moving one up would pass a null pointer. The env parameter is moved from at once, hence
// p->env from there on.
std::shared_ptr<UploadPipeline> UploadPipeline::create(std::shared_ptr<UploadEnvironment> env) {
  auto p = std::make_shared<UploadPipeline>();
  p->env = std::move(env);
  p->progress = std::make_shared<UploadProgressNotifier>();
  p->storageUpload = std::make_shared<AudioUploadRepository>(p->env, p->progress);
  p->r2 = std::make_shared<R2UploadRepository>(p->env, p->progress, p->storageUpload);
  p->audio = std::make_shared<AudioFileNotifier>(p->env, p->progress, p->r2, p->storageUpload);
  p->documents = std::make_shared<FileUploadRepository>(p->env, p->progress, p->r2, p->storageUpload);
  p->stuck = std::make_shared<StuckUploadsController>(p->env, p->progress, p->r2, p->audio, p->documents);
  p->watchdog = std::make_shared<UploadWatchdog>(p->env, p->progress, p->r2, p->storageUpload, p->stuck);
  // Progress reaches the developer log at each tenth of a file and at each change of state.
  auto logged = std::make_shared<std::map<std::string, std::pair<UploadState, std::int64_t>>>();
  // The listener receives the whole map on each notification, so the last logged state and tenth
  // of each upload are remembered in a map that the lambda owns.
  p->progress->addListener([logged](const UploadProgressMap& map) {
    for (const auto& [id, e] : map) {
      // Multiplying before dividing keeps the integer result useful: 37 of 100 bytes gives 370 /
      // 100 = 3, and the next line is logged at 40 bytes. An unknown total of 0 counts as tenth 0
      // instead of dividing by zero.
      std::int64_t tenth = e.totalBytes > 0 ? e.bytesTransferred * 10 / e.totalBytes : 0;
      auto it = logged->find(id);
      if (it != logged->end() && it->second.first == e.state && it->second.second == tenth) continue;
      (*logged)[id] = {e.state, tenth};
      devLog("Upload " + id + ": " + std::to_string(e.bytesTransferred) + "/" + std::to_string(e.totalBytes) + " bytes, " +
                 toString(e.state),
             "UploadProgress");
    }
    // Uploads that have left the progress map are forgotten, so the memory does not grow and an id
    // that returns is logged afresh. erase returns the following iterator, which keeps the loop
    // valid.
    for (auto it = logged->begin(); it != logged->end();) it = map.count(it->first) ? std::next(it) : logged->erase(it);
  });
  return p;
}

UploadPipeline::~UploadPipeline() {
  // The pointer is null when a pipeline was made without create().
  if (watchdog) watchdog->dispose();
}

// Members are touched only before the first suspension, because the pipeline may be destroyed
// while this coroutine waits. What is needed later, the weak pointer and the signedInUser copy,
// lives in the coroutine frame.
Future<void> UploadPipeline::start(std::function<std::string()> signedInUser) {
  watchdog->start();
  std::weak_ptr<StuckUploadsController> weakStuck = stuck;
  while (signedInUser().empty()) {
    // Sign-in is polled every half second; an empty user id means nobody is signed in yet.
    auto awaited = Future<void>::delayed(std::chrono::milliseconds(500));
    co_await awaited;
    // Once the controller has been freed the wait ends here; otherwise the loop would go on for as
    // long as nobody signs in.
    if (weakStuck.expired()) co_return;
  }
  // The locked pointer keeps the controller alive until its work has finished, even if the
  // pipeline goes away meanwhile.
  if (auto s = weakStuck.lock()) {
    auto awaited = s->handleStuckUploads();
    co_await awaited;
  }
}

// Null unless overridden, in which case uploadPipelineProvider gives null too, so its readers have
// to check.
const Provider<std::shared_ptr<const UploadCloudServices>> uploadCloudServicesProvider(
    [](Ref&) -> std::shared_ptr<const UploadCloudServices> { return nullptr; },
    {.name = "uploadCloudServicesProvider"});

const Provider<std::shared_ptr<YoutubeAudioUploads>> stuckYoutubeUploadsProvider(
    [](Ref&) -> std::shared_ptr<YoutubeAudioUploads> { return nullptr; }, {.name = "stuckYoutubeUploadsProvider"});

// With this empty default UploadEnvironment::holdWakeLock still counts its holders but calls
// nothing.
const Provider<std::function<void(bool on)>> uploadWakeLockProvider([](Ref&) { return std::function<void(bool on)>(); },
                                                                   {.name = "uploadWakeLockProvider"});

const Provider<UploadNoteCreatedHook> uploadNoteCreatedHookProvider([](Ref&) { return UploadNoteCreatedHook(); },
                                                                    {.name = "uploadNoteCreatedHookProvider"});

const Provider<std::shared_ptr<UploadPipeline>> uploadPipelineProvider(
    [](Ref& ref) {
      auto clients = ref.read(uploadCloudServicesProvider);
      if (!clients) return std::shared_ptr<UploadPipeline>();
      auto auth = ref.read(firebaseAuthProvider);
      auto env = std::make_shared<UploadEnvironment>();
      // The callable client supplied with the cloud services takes precedence; the provider is
      // read only when there is none.
      auto functions = std::make_shared<FirebaseFunctionsService>(
          clients->functions ? clients->functions : ref.read(callableFunctionsProvider), ref.read(functionsLocaleProvider));
      env->functions = functions;
      env->partUploader = clients->partUploader;
      env->storage = clients->storage;
      env->prefs = ref.read(sharedPrefsServiceProvider);
      env->files = std::make_shared<RecordingFiles>(clients->documentsDir);
      std::weak_ptr<cloud::Auth> weakAuth = auth;
      // Gives an empty string both when nobody is signed in and when the auth object is gone, so
      // callers have a single case to test.
      auto uid = [weakAuth]() -> std::string {
        auto a = weakAuth.lock();
        auto u = a ? a->currentUser() : std::nullopt;
        return u ? u->uid : std::string();
      };
      auto gateway = std::make_shared<BackendNotesGateway>(functions, clients->documentStore, uid);
      // The callbacks below run long after this function has returned, so they capture this copy
      // by value and not the reference parameter.
      Ref r = ref;
      // Audio notes are created by the app's notes controller (read at each creation: the
      // controller cancels this pipeline's uploads in turn).
      gateway->controller = [r]() mutable -> std::shared_ptr<NotesController> {
        try {
          return r.read(notesControllerProvider);
        } catch (const std::exception& e) {
          devLog(std::string("No notes controller: ") + e.what(), "UploadPipeline");
          return nullptr;
        }
      };
      gateway->afterCreation = [r]() mutable {
        // A failure to refresh the statistics is swallowed so that the milestone check after it
        // still runs.
        try {
          r.invalidate(cachedUsageStatsProvider);
        } catch (const std::exception&) {
        }
        r.read(noteCreationMilestoneControllerProvider)->reportIfMilestoneReached().ignore();
      };
      // Recordings made in the app count towards the widget tutorial prompt.
      gateway->afterRecordingCreated = [r]() mutable {
        r.read(widgetTutorialPromptControllerProvider.notifier()).recordSuccessfulRecording().catchError([](std::exception_ptr) {}).ignore();
      };
      env->notes = gateway;
      // Failed notes count as stuck uploads only while the flag has them retried.
      std::weak_ptr<UploadEnvironment> weakEnv = env;
      gateway->errorNoteRetry = [weakEnv] {
        auto e = weakEnv.lock();
        return !e || e->readFlags().errorNoteRetryStore;
      };
      env->wakeLock = ref.read(uploadWakeLockProvider);
      if (auto appCheck = clients->appCheck) {
        // The token itself is dropped; awaiting this tells the caller that the request has
        // finished. Without App Check the callback stays unset.
        env->refreshAppCheckToken = [appCheck]() -> Future<void> {
          auto asking = appCheck->getToken(false);
          co_await asking;
        };
      }
      env->afterNoteCreated = ref.read(uploadNoteCreatedHookProvider);
      // The locale is read at each call, so a change of language is followed. If this throws,
      // UploadEnvironment::texts() falls back to English.
      env->catalogue = [r]() mutable -> std::shared_ptr<const AppLocalizations> {
        return lookupAppLocalizations(r.read(localeNotifierProvider).appLocale);
      };
      // In the background: the app's lifecycle state is known and is not resumed.
      env->isInBackground = [] {
        ui::RenderView* view = ui::RenderView::maybeInstance();
        return view && view->lifecycleState() != ui::AppLifecycleState::resumed;
      };
      env->flags = [r]() mutable {
        UploadFlagValues f;
        // All flags share one try, so the first failing read skips those after it. If limits
        // throws, the switches read before it keep their fetched values, while the limits and the
        // three settings objects keep the defaults of UploadFlagValues.
        try {
          f.useR2Upload = readFlag(r, AppFlags::useR2Upload);
          f.enableFirebaseFallback = readFlag(r, AppFlags::enableFirebaseFallback);
          f.enableWakelock = readFlag(r, AppFlags::enableWakelock);
          f.usePutFileForFirebaseUpload = readFlag(r, AppFlags::usePutfileForFirebaseUpload);
          f.audioUploadProgressLogging = readFlag(r, AppFlags::audioUploadProgressLoggingEnabled);
          f.uploadGiveUpErrorEnabled = readFlag(r, AppFlags::isUploadGiveUpErrorEnabled);
          f.showUploadBackgroundWarning = readFlag(r, AppFlags::showUploadBackgroundWarning);
          f.backgroundTaskUploadStore = readFlag(r, AppFlags::backgroundTaskUploadStore);
          f.errorNoteRetryStore = readFlag(r, AppFlags::errorNoteRetryStore);
          f.limits = readFlag(r, AppFlags::limits).forTier();
          f.r2Settings = std::make_shared<const nlohmann::json>(readFlag(r, AppFlags::r2DioConfig));
          f.watchdogSettings = std::make_shared<const nlohmann::json>(readFlag(r, AppFlags::uploadWatchdogSettings));
          f.storageRetrySettings = std::make_shared<const nlohmann::json>(readFlag(r, AppFlags::storageMaxOperationRetryTimeStore));
        } catch (...) {
          devLog("Upload flags unavailable, using built-in values", "UploadPipeline");
        }
        return f;
      };
      env->events = [r](const std::string& name, const nlohmann::ordered_json& params) mutable {
        // Written before the logging service is tried, so the event shows up in the developer log
        // even when the service cannot be read.
        devLog(name + " " + params.dump(), "UploadEvents");
        try {
          r.read(loggingServiceProvider)->logEvent(LoggingEvent(name, params)).ignore();
        } catch (const std::exception& e) {
          devLog("Upload event not logged: " + std::string(e.what()), "UploadEvents");
        }
      };
      // The pipeline's failures go to the crash reporter under the context of their step.
      env->reportError = [](std::exception_ptr error, const std::string& context) {
        recordError(std::move(error), StackTrace{}, context);
      };
      // The environment is filled in before this call because create() passes it straight to the
      // constructors.
      auto pipeline = UploadPipeline::create(env);
      // Handed over separately because create() knows only the environment; the value is null
      // unless its provider is overridden.
      pipeline->stuck->setYoutubeUploads(ref.read(stuckYoutubeUploadsProvider));
      followDeviceState(ref, pipeline);
      return pipeline;
    },
    {.name = "uploadPipelineProvider"});

}  // namespace tess::app

/*
 * Runs the application's startup sequence and publishes its progress as a fraction from 0 to 1.
 * build() drives the steps in a fixed order, because later ones use the results of earlier ones:
 * sign-in comes before PostHog and AppsFlyer, which both take the signed-in user. A failure in
 * Firebase, sign-in, PostHog or one of the created holders ends the run with an error, while the
 * other steps report their failure and let startup go on. Slower work is started near the end and
 * not awaited. The doneOnce_ set is shared by the steps and keeps a repeated run from subscribing
 * or creating things twice.
 */
#include "tess/app/application/app_initialization.hpp"
#include "tess/runtime/zone.hpp"

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/application/splash_to_home_timing.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/locale/locale_notifier.hpp"
#include "tess/app/core/logging/events/app_init_events.hpp"
#include "tess/app/core/utils/env.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {

using neighbours::NeighbourServices;
using neighbours::neighbourServicesProvider;

namespace {


// Puts a newline after every frame, the last included; a stack without frames gives an empty
// string.
std::string traceText(const StackTrace& stack) {
  std::ostringstream out;
  for (const auto& line : stack.lines) out << line << "\n";
  return out.str();
}

void log(const std::string& message) { devLog(message, "AppInitialization"); }

// The cast truncates toward zero, so 1999 microseconds is reported as 1 ms and anything under a
// millisecond as 0.
std::int64_t ms(const Stopwatch& w) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(w.elapsed()).count();
}

// A failing step that only gets reported: logs prefix + error (+ trace) and reports with context.
void reportStep(std::exception_ptr e, const std::string& prefix, const std::string& context, bool withTrace = true) {
  // The trace is taken here, in the handler, so it shows where the failure was reported. withTrace
  // governs the log text only; the recorded error carries the stack either way.
  StackTrace stack = StackTrace::current();
  log(prefix + exceptionMessage(e) + (withTrace ? "\n" + traceText(stack) : std::string()));
  recordError(e, stack, context);
}

}  // namespace

// Awaits one step while its stopwatch runs and passes the result or the exception on unchanged.
// The watch is held by reference and must outlive the wait, whereas the step is taken by value, so
// the coroutine owns the callable and its captures. Being a template defined in this source file,
// it can be instantiated implicitly only from here, as build() does for void, bool and an optional
// string.
template <class T>
Future<T> AppInitialization::timed(Stopwatch& watch, std::function<Future<T>()> step) {
  watch.start();
  try {
    // A void await yields nothing to store, so it needs its own branch; the other branch keeps the
    // result in a local so that the watch can stop before the value is returned.
    if constexpr (std::is_void_v<T>) {
      co_await step();
      watch.stop();
      co_return;
    } else {
      T result = co_await step();
      watch.stop();
      co_return result;
    }
  } catch (...) {
    // Stopping on failure as well keeps the time of a failed step from growing until someone reads
    // it.
    watch.stop();
    throw;
  }
}

// Takes the step count rather than a fraction; nothing clamps it, so callers must stay within 0 to
// 9. Dividing by 9.0 avoids integer division: step 4 gives about 0.444, where 4 / 9 would give 0.
void AppInitialization::updateProgress(int ninths) {
  progress_ = ninths / 9.0;
  ref().read(appInitializationProgressProvider);  // built before its notifier is used
  ref().read(appInitializationProgressProvider.notifier()).set(progress_);
}

// Each await sits between two progress updates, so a failed run leaves the progress at the last
// step reached: if sign-in throws, it stays at 2/9, about 0.222. The order of the awaits is part
// of the contract, since sign-in needs Firebase up and the flag cache is read after PostHog is
// initialized.
Future<void> AppInitialization::build() {
  // This shared pointer lives in the coroutine frame and keeps the object alive across every
  // suspension, even if its provider drops it meanwhile. The other member coroutines that touch
  // the object after an await do the same.
  auto self = std::static_pointer_cast<AppInitialization>(shared_from_this());
  // The outcome is running from here; the progress starts from 0 on every run.
  co_await Future<void>::microtask([] {});
  try {
    self->updateProgress(0);
    AppInitializationTime& t = *self->timing_;
    t.total.start();
    self->updateProgress(1);

    auto awaited1 = self->timed<void>(t.firebase, [self] { return self->initializeFirebase(); });
    co_await awaited1;
    self->updateProgress(2);

    auto awaited2 = self->timed<std::optional<std::string>>(t.auth, [self] { return self->initializeAuth(); });
    auto uid = co_await awaited2;
    // Without a uid the crash reporter is left untouched and startup continues signed out.
    if (uid) {
      log("Setting Crashlytics user identifier: " + *uid);
      self->ref().read(neighbourServicesProvider)->cloudSdk->setCrashUserIdentifier(*uid);
    }
    self->updateProgress(3);

    // Only feeds the status event below; a run without loaded flags still completes.
    bool flagsLoaded = false;
    auto awaited3 = self->timed<void>(t.postHog, [self] { return self->initializePostHog(); });
    co_await awaited3;
    auto awaited4 = self->timed<bool>(t.postHogFeatureFlags, [self] { return self->cachePostHogFeatureFlags(); });
    flagsLoaded = co_await awaited4;

    // No work lies between these three updates, so the progress moves from 3/9 to 6/9 without a
    // suspension.
    self->updateProgress(4);
    self->updateProgress(5);
    self->updateProgress(6);

    auto awaited5 = self->timed<void>(t.deepLinkListener, [self] { return self->initializeDeepLinkListener(); });
    co_await awaited5;
    auto awaited6 = self->timed<void>(t.shareExtension, [self] { return self->initializeShareExtension(); });
    co_await awaited6;

    {
      auto services = self->ref().read(neighbourServicesProvider);
      // The three holders are created one after another, and an exception from one of them fails
      // the whole run.
      for (auto* holder : {&services->openWith, &services->watchConnectivity, &services->onboardingAnswersPersistence}) {
        const void* key = holder->get();
        // The key is built from the object's address, so it marks this very object as created and
        // not its kind: an object at address 4096 gives "holder:4096". A different object behind
        // the same member has a different address while both are alive, and gets its own create().
        std::string onceKey = "holder:" + std::to_string(reinterpret_cast<std::uintptr_t>(key));
        if (self->doneOnce_.count(onceKey)) continue;
        auto awaited7 = (*holder)->create();
        co_await awaited7;
        // Recorded only after create() has completed, so a holder that threw is tried again on the
        // next run.
        self->doneOnce_.insert(onceKey);
      }
    }

    self->updateProgress(7);
    auto awaited8 = self->timed<void>(t.appsflyer, [self] { return self->initializeAppsflyer(); });
    co_await awaited8;
    self->updateProgress(8);

    // These three are started but not awaited, so neither their duration nor their failure holds
    // back the end of startup. They come after the AppsFlyer step because the first one asks that
    // service for its ID.
    self->setThirdPartyIdsInPostHog().ignore();
    self->initializeOnboarding().ignore();
    self->initializeBackgroundServices().ignore();

    t.total.stop();
    auto logging = self->ref().read(neighbourServicesProvider)->logging;
    // The arguments follow the event's parameter order, not the order in which the steps ran:
    // PostHog ran before the deep links but comes last here. All are plain millisecond counts, so
    // two swapped values would still compile.
    logging->logEvent(AppInitEvents::appInitializationTime(ms(t.total), ms(t.firebase), ms(t.auth),
                                                           ms(t.deepLinkListener), ms(t.shareExtension),
                                                           ms(t.appsflyer), ms(t.postHog), ms(t.postHogFeatureFlags)));
    logging->logEvent(AppInitEvents::postHogFeatureFlagsStatus(flagsLoaded));

    self->updateProgress(9);
    self->ref().read(splashToHomeTimingProvider);
    self->ref().read(splashToHomeTimingProvider.notifier()).markSplashCompleted();
  } catch (...) {
    auto error = std::current_exception();
    StackTrace stack = StackTrace::current();
    log("Initialization Error: " + exceptionMessage(error) + "\n" + traceText(stack));
    // The error is recorded as fatal and then rethrown, so that it becomes the outcome of this run
    // instead of a seemingly successful start.
    recordError(error, stack, std::string("App initialization failed"), nlohmann::ordered_json{{"fatal", true}});
    throw;
  }
}

// Discards the current outcome so that build() runs afresh. Steps whose key is still in doneOnce_
// are skipped then; the rest are repeated.
void AppInitialization::retry() { ref().invalidateSelf(); }

// Completes once the app exists and the hooks are installed. An exception from here passes through
// timed() and fails the run.
Future<void> AppInitialization::initializeFirebase() {
  auto self = std::static_pointer_cast<AppInitialization>(shared_from_this());
  log("Initializing Firebase...");
  auto sdk = ref().read(neighbourServicesProvider)->cloudSdk;
  // A repeated run finds the app already present and goes straight to the settings below.
  if (!sdk->hasApp()) {
    // When the limit passes, the callback supplies a future that has already failed, so the await
    // below throws a TimeoutException rather than hanging the splash screen.
    auto awaited9 = sdk->initializeApp().timeout(kFirebaseInitTimeout, [] {
      return Future<void>::error(std::make_exception_ptr(TimeoutException(kFirebaseTimeoutMessage, kFirebaseInitTimeout)));
    });
    co_await awaited9;
  }
  // Consent, attestation and crash hooks are set again on every run.
  sdk->grantAnalyticsConsent()
      .then([] {
        log("Firebase Analytics consent granted (ad_storage, analytics_storage, ad_user_data, ad_personalization).");
      })
      .catchError([](std::exception_ptr e, const StackTrace& stack) {
        log("Failed to set Firebase Analytics consent: " + exceptionMessage(e));
        recordError(e, stack, std::string("FirebaseAnalytics.setConsent failed"));
      })
      .ignore();
  sdk->activateAppCheck("appAttestWithDeviceCheckFallback", "playIntegrity");
  sdk->setCrashlyticsCollectionEnabled(true);
  sdk->installCrashHooks();
  log("Firebase initialized successfully");
}

// Has no handler of its own, so an error from the notifier ends the run. An empty optional is a
// normal result and means there is no user to attach to crash reports.
Future<std::optional<std::string>> AppInitialization::initializeAuth() {
  log("Initializing auth service...");
  ref().read(authNotifierProvider);  // built before its notifier is used
  auto& notifier = ref().read(authNotifierProvider.notifier());
  auto awaited10 = notifier.initialize();
  auto uid = co_await awaited10;
  log("Auth service initialized successfully");
  co_return uid;
}

Future<void> AppInitialization::initializePostHog() {
  auto self = std::static_pointer_cast<AppInitialization>(shared_from_this());
  log("Initializing PostHog service...");
  // The client subscribes to the sign-in state while it initialises: once per container.
  if (doneOnce_.count("posthog")) {
    log("PostHog service already initialized");
    co_return;
  }
  try {
    // Relies on the sign-in step having finished; with no user, PostHog is initialized with
    // nullopt instead of a uid.
    auto user = ref().read(authNotifierProvider);
    auto awaited11 = ref().read(neighbourServicesProvider)->postHog->initialize(user ? std::optional(user->uid) : std::nullopt);
    co_await awaited11;
    // Set after the await, so a failed initialization leaves no mark and the next run tries again.
    self->doneOnce_.insert("posthog");
    log("PostHog service initialized successfully");
  } catch (...) {
    auto e = std::current_exception();
    log("Error during PostHog service initialization: " + exceptionMessage(e));
    recordError(e, StackTrace::current(), std::string("PostHog service initialization failed"));
    // Rethrown after being reported, which makes PostHog a required step, unlike the deep link,
    // share extension and AppsFlyer steps.
    throw;
  }
}

// Tells whether the onboarding config flag ended up in the cache, not whether any flags arrived:
// with other flags present but that one missing, the result is false. Errors also become false, so
// this step cannot fail the run through an exception in its body.
Future<bool> AppInitialization::cachePostHogFeatureFlags() {
  auto self = std::static_pointer_cast<AppInitialization>(shared_from_this());
  try {
    auto awaited12 = self->ref().read(featureFlagCacheProvider.future());
    FlagValues flags = co_await awaited12;
    // An absent or empty answer is dropped from the cache and requested once more. The second
    // answer is taken as it comes, so there is one extra request at most and no loop.
    if (!flags || flags->empty()) {
      self->ref().invalidate(featureFlagCacheProvider);
      auto awaited13 = self->ref().read(featureFlagCacheProvider.future());
      flags = co_await awaited13;
    }
    bool loaded = self->ref().read(featureFlagCacheProvider.notifier()).read(AppFlags::defaultOnboardingConfig).has_value();
    log(std::string("PostHog feature flags cached successfully (onboarding config loaded: ") + (loaded ? "true" : "false") +
        ")");
    co_return loaded;
  } catch (...) {
    auto e = std::current_exception();
    log("Error caching PostHog feature flags: " + exceptionMessage(e));
    recordError(e, StackTrace::current(), std::string("PostHog feature flags caching failed"));
    co_return false;
  }
}

// A failure is reported and swallowed, so the app still starts without its deep links. The key is
// stored only on success, which lets a later run try again.
Future<void> AppInitialization::initializeDeepLinkListener() {
  auto self = std::static_pointer_cast<AppInitialization>(shared_from_this());
  if (doneOnce_.count("deeplinks")) co_return;  // its subscriptions are already made
  try {
    auto awaited14 = ref().read(neighbourServicesProvider)->deeplinks->initialize();
    co_await awaited14;
    self->doneOnce_.insert("deeplinks");
    log("Deep link listener initialized successfully");
  } catch (...) {
    reportStep(std::current_exception(), "Deep link listener initialization failed: ",
               "Deep link listener initialization failed", false);
  }
}

// Follows the same pattern as the deep link step: skipped once done, reported on failure, never
// fatal.
Future<void> AppInitialization::initializeShareExtension() {
  auto self = std::static_pointer_cast<AppInitialization>(shared_from_this());
  if (doneOnce_.count("share_extension")) co_return;
  try {
    auto awaited15 = ref().read(neighbourServicesProvider)->shareExtension->initialize();
    co_await awaited15;
    self->doneOnce_.insert("share_extension");
    log("Share extension initialized successfully");
  } catch (...) {
    reportStep(std::current_exception(), "Share extension initialization failed: ", "Share extension initialization failed",
               false);
  }
}

// Keeps no doneOnce_ key, so every run that has a dev key calls the service's initialize() again.
Future<void> AppInitialization::initializeAppsflyer() {
  try {
    log("Starting appsflyer initialization");
    const std::string devKey = Env::appsflyerDevKey();
    if (devKey.empty()) {
      // The key is optional build configuration: without it attribution is simply off.
      log("AppsFlyer is off: no dev key is configured (TESS_APPSFLYER_DEV_KEY)");
      co_return;
    }
    auto user = ref().read(authNotifierProvider);
    auto awaited16 = ref().read(neighbourServicesProvider)->appsflyer->initialize(devKey, user);
    co_await awaited16;
    log("AppsFlyer service initialized successfully");
  } catch (...) {
    reportStep(std::current_exception(), "Error during AppsFlyer initialization: ", "AppsFlyer initialization failed",
               false);
  }
}

// Works on its own copy of the services and does not touch the object after an await, so it needs
// no pointer to itself.
Future<void> AppInitialization::setThirdPartyIdsInPostHog() {
  auto services = ref().read(neighbourServicesProvider);
  try {
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    auto awaited17 = services->appsflyer->getAppsFlyerUID();
    auto id = co_await awaited17;
    if (id) properties["appsflyer_id"] = *id;
    // Without an ID the object stays empty, and no request is sent to PostHog.
    if (!properties.empty()) {
      auto awaited18 = services->postHog->setUserProperties(properties);
      co_await awaited18;
      log("Set third-party IDs in PostHog: " + properties.dump());
    }
  } catch (...) {
    reportStep(std::current_exception(), "Error setting third-party IDs in PostHog: ",
               "Setting third-party IDs in PostHog failed", false);
  }
}

// Runs detached from build(), so its duration is logged here and is not part of the startup timing
// event.
Future<void> AppInitialization::initializeOnboarding() {
  auto services = ref().read(neighbourServicesProvider);
  try {
    log("Initializing Onboarding");
    auto started = std::chrono::system_clock::now();
    // Read at the moment the task starts, after the flag step has finished, so that cached flags
    // can take effect.
    bool localeEnabled = readFlag(ref(), AppFlags::onboardingLocaleEnabled);
    auto awaited19 = services->onboarding->initialize(localeEnabled);
    co_await awaited19;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - started).count();
    log("Orvi Onboarding initialized in " + std::to_string(elapsed) + "ms");
  } catch (...) {
    reportStep(std::current_exception(), "Error during onboarding initialization: ", "Onboarding initialization failed",
               false);
  }
}

namespace {

// Runs a background task, now or on a later turn of the loop, with its own report on failure.
void startTask(bool deferred, std::function<Future<void>()> task, std::string success, std::string prefix,
               std::string context, bool withTrace = true) {
  // The closure owns the task and the texts, because a deferred run happens after startTask has
  // returned.
  auto run = [task = std::move(task), success, prefix, context, withTrace] {
    Future<void> f;
    try {
      f = task();
    } catch (...) {
      // A task may throw before it has produced a future; turning that into a failed future sends
      // both kinds of failure through the one handler below.
      f = Future<void>::error(std::current_exception());
    }
    // The handlers copy the texts they need, since they can fire after this closure is gone. An
    // empty success text logs nothing, and an empty prefix drops the failure without a report.
    f.then([success] {
       if (!success.empty()) log(success);
     })
        .catchError([prefix, context, withTrace](std::exception_ptr e, const StackTrace&) {
          if (!prefix.empty()) reportStep(e, prefix, context, withTrace);
        })
        .ignore();
  };
  // Deferred tasks are posted to the loop and start on a later turn, which lets the current turn
  // finish first; the others begin inside this call.
  if (deferred) {
    EventLoop::current().post(std::move(run));
  } else {
    run();
  }
}

}  // namespace

// Awaits logging first, so the tasks below start once that attempt has ended; a logging failure is
// reported and does not stop them. The tasks themselves are not awaited, so completion of this
// coroutine means they were started or queued, not that they finished.
Future<void> AppInitialization::initializeBackgroundServices() {
  auto self = std::static_pointer_cast<AppInitialization>(shared_from_this());
  auto services = ref().read(neighbourServicesProvider);
  log("Starting background services initialization");
  try {
    auto awaited20 = services->logging->initialize();
    co_await awaited20;
    log("Logging service initialized successfully");
  } catch (...) {
    reportStep(std::current_exception(), "Logging service initialization failed: ", "Logging service initialization failed");
  }

  // Wraps a task so that it starts once per key. Unlike the awaited steps, the key is stored
  // before the task runs: a second call made while the first is still pending is skipped too, and
  // a task that failed is not started again under that key. A skipped call returns a completed
  // future, so startTask still logs its success text.
  auto once = [self](const std::string& key, std::function<Future<void>()> f) -> std::function<Future<void>()> {
    return [self, key, f] {
      if (self->doneOnce_.count(key)) return Future<void>::value();
      self->doneOnce_.insert(key);
      return f();
    };
  };

  // 1
  startTask(false, [services] { return services->notifications->initialize(); },
            "Notification service initialized successfully", "Notification service initialization failed: ",
            "Notification service initialization failed");
  // 2: no handler of its own; a failure reaches the guarded zone.
  services->quickActions->initializeQuickActions();
  // 3
  startTask(false, once("fcm", [services] { return services->fcmTokenServiceInitializer->create(); }),
            "Token service initialized successfully", "Token service initialization failed: ",
            "Token service initialization failed");
  // 4
  startTask(true, once("lifecycle", [services] { return services->appLifecycleService->create(); }),
            "App lifecycle service initialized successfully", "App lifecycle service initialization failed: ",
            "App lifecycle service initialization failed");
  // 5 (the coroutine takes its own copies as parameters: the posted task, and the captures of the
  // lambda around it, are destroyed while it waits)
  startTask(true,
            [self, services]() -> Future<void> {
              return [](std::shared_ptr<AppInitialization> self, decltype(services) services) -> Future<void> {
                auto awaited21 = self->setDisplayUserProperties();
                co_await awaited21;
                std::weak_ptr<AppInitialization> weak = self;
                // The callback is stored by the PostHog service and can outlive this object. A
                // weak pointer avoids keeping the object alive through it, and the mounted() check
                // covers an object that still exists but has been disposed; in both cases the call
                // completes without doing anything.
                services->postHog->setOnIdentityChanged([weak]() -> Future<void> {
                  if (auto me = weak.lock(); me && me->mounted()) return me->setDisplayUserProperties();
                  return Future<void>::value();
                });
              }(self, services);
            },
            "", "", "");
  // 6
  startTask(true, once("upload_monitor", [services] { return services->uploadBackgroundMonitor->create(); }),
            "Upload background monitor initialized successfully", "Upload background monitor initialization failed: ",
            "Upload background monitor initialization failed");
  // 7
  startTask(true, [services] { return services->widgetInstallation->checkWidgetInstallation(); },
            "Widget installation check completed", "Widget installation check failed: ", "Widget installation check failed");
  // 8
  startTask(true, once("upload_watchdog", [services] { return services->uploadWatchdog->create(); }),
            "Upload watchdog initialized successfully", "Upload watchdog initialization failed: ",
            "Upload watchdog initialization failed");
  // 9
  startTask(false, once("handoff", [services] { return services->handoff->initialize(); }),
            "Handoff service initialized successfully", "Handoff service initialization failed: ",
            "Handoff service initialization failed", false);
  // 10
  if (readFlag(ref(), AppFlags::segmentedRecordingStore)) {
    startTask(true, [services] { return services->interruptedRecordingScan->create(); },
              "Interrupted recording scan completed", "Interrupted recording scan failed: ",
              "Interrupted recording scan failed");
  }
  // 11
  startTask(true, [services] { return services->filePicker->reportDiedInFlightMarker(); }, "",
            "Died-in-flight marker check failed: ", "Died-in-flight marker check failed");
  // 12
  startTask(true,
            [services]() -> Future<void> {
              return [](decltype(services) services) -> Future<void> {
                // The inventory is logged before the cleanup, so it describes the files as they
                // were found. If logging it fails, the cleanup does not run and the failure is
                // reported by startTask.
                auto awaited22 = services->orphanCleanup->logInventory();
                co_await awaited22;
                auto awaited23 = services->orphanCleanup->cleanupOrphanedFiles();
                co_await awaited23;
              }(services);
            },
            "Orphan file cleanup completed", "Orphan file cleanup failed: ", "Orphan file cleanup failed");

  log("Background services initialization started");
}

// Called once during background startup and again from the identity callback, so it reads all
// values afresh each time. It reports its own errors, which is why its startTask call can pass
// empty texts.
Future<void> AppInitialization::setDisplayUserProperties() {
  auto self = std::static_pointer_cast<AppInitialization>(shared_from_this());
  try {
    auto services = self->ref().read(neighbourServicesProvider);
    auto device = self->ref().read(deviceInfoServiceProvider);
    // Missing package info is the sign that the device facts have not been loaded; later calls
    // normally skip this wait.
    if (!device->packageInfo()) {
      auto awaitedFacts = device->initialize();
      co_await awaitedFacts;
    }
    std::string themeMode = self->ref().read(neighbours::themeModeNameProvider);
    // The state is held by reference, so both locales are turned into strings right away; there is
    // no suspension after this point during which it could change.
    const LocaleNotifierState& locale = self->ref().read(localeNotifierProvider);
    const std::string appLocale = locale.appLocale.toString();
    const std::string outputLocale = locale.outputLocale.toString();
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    // Brightness and text scale are left out when unknown, rather than sent as null.
    if (device->systemBrightness()) properties["system_brightness"] = *device->systemBrightness();
    if (device->textScaleFactor()) properties["text_scale_factor"] = *device->textScaleFactor();
    properties["app_theme_mode"] = themeMode;
    properties["app_locale"] = appLocale;
    properties["output_locale"] = outputLocale;
    services->logging->setUserProperties(properties);
    nlohmann::ordered_json initial = nlohmann::ordered_json::object();
    initial["initial_app_locale"] = appLocale;
    initial["initial_output_locale"] = outputLocale;
    // Because this method runs again on an identity change, the initial locales go through the
    // set-once call, while the properties above are sent anew each time.
    services->logging->setUserPropertiesOnce(initial);
    log("Set Posthog user properties: " + properties.dump());
  } catch (...) {
    reportStep(std::current_exception(), "Error setting display user properties: ",
               "Setting display user properties failed", false);
  }
}

const AsyncNotifierProvider<AppInitialization> appInitializationProvider({.name = "appInitializationProvider"});
// Kept apart from the outcome, which settles once per run, while the progress takes ten values
// from 0 to 1 in a successful one.
const NotifierProvider<AppInitializationProgress> appInitializationProgressProvider(
    {.name = "appInitializationProgressProvider"});

}  // namespace tess::app

/*
 * Keeps the splash widget on screen while a coroutine, started as soon as the state is created,
 * decides whether the onboarding has to be shown. It asks the status manager first and the
 * signed-in user's account second, and lets a user who finished earlier through without presenting
 * anything. Otherwise it starts the timing tracker, logs the start and gives the remote onboarding
 * notifier callbacks that report page changes and completion back into this state. Waits can
 * outlast the widget, so coroutines and callbacks share a heap flag that dispose() clears, and
 * they test it before using the state again.
 */
#include "tess/app/features/onboarding/onboarding.hpp"

#include <algorithm>
#include <utility>

#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/analytics/tracking_transparency_service.hpp"
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/logging/events/onboarding_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/app/features/profile/onboarding_answers.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/toolkit/consumer.hpp"

namespace tess::app {

namespace ob = tess::onboarding;
using OJson = nlohmann::ordered_json;

// Both times come from the wall clock, which can be set back, so a negative gap becomes 0. The
// upper bound is 300000 ms, five minutes: a gap of 1250 ms passes unchanged, while seven minutes
// (420000 ms) is reported as 300000.
std::int64_t timeOnPreviousPageMs(WallTime last, WallTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
  return std::clamp<std::int64_t>(ms, 0, 300000);
}

namespace {

constexpr std::chrono::seconds kAccountOnboardingCheckLimit{5};

class OnboardingPageState : public ui::ConsumerState<OnboardingPage> {
 public:
  // The flag goes in by value, so the coroutine owns a share of it and can still read it after
  // this object is gone.
  void initState() override { showOnboarding(alive_).ignore(); }
  // The flag is cleared before the base class tears down, so a wait that resumes afterwards finds
  // the state unmounted and stops.
  void dispose() override {
    *alive_ = false;
    ui::ConsumerState<OnboardingPage>::dispose();
  }

  ui::WidgetPtr buildWithRef(ui::BuildContext& context) override { return widget().splash(context); }

 private:
  // Whether the state is still mounted after a wait.
  static bool mounted(const std::shared_ptr<bool>& alive) { return *alive; }

  // Logging is best effort: the try block absorbs a throwing provider read and catchError absorbs
  // a failed send, so neither can interrupt the onboarding.
  void logEvent(const LoggingEvent& event) {
    try {
      if (auto logging = ref().read(loggingServiceProvider)) logging->logEvent(event).catchError([](std::exception_ptr) {}).ignore();
    } catch (...) {
    }
  }

  // Every failure is swallowed, so the returned future completes normally and a page change that
  // waits on it is not blocked by an error.
  Future<void> requestTrackingIfNeeded(std::shared_ptr<bool> alive) {
    try {
      auto loading = ref().read(trackingTransparencyServiceProvider.future());
      auto service = co_await loading;
      if (!service || service->hasShownTrackingDialog() || !mounted(alive)) co_return;
      auto asking = service->requestTrackingAuthorizationDirectly();
      co_await asking;
    } catch (...) {
    }
  }

  // Whether the signed-in user's account says the onboarding was completed; false when nobody is
  // signed in, or when the account cannot be asked within a few seconds.
  Future<bool> finishedOnAccount() {
    bool finished = false;
    try {
      const AuthUser user = ref().read(authNotifierProvider);
      if (!user) co_return false;
      // The timeout answers false, which means the onboarding is shown rather than the splash
      // staying up while the account is silent.
      auto asking = ref().read(onboardingAnswersRepositoryProvider)
                        ->hasCompletedOnboarding(user->uid)
                        .timeout(kAccountOnboardingCheckLimit, [] { return Future<bool>::value(false); });
      finished = co_await asking;
    } catch (...) {
      finished = false;
    }
    co_return finished;
  }

  Future<void> showOnboarding(std::shared_ptr<bool> alive) {
    auto manager = ref().read(onboardingStatusManagerProvider);
    auto asking = manager->hasCompletedOnboarding();
    const bool complete = co_await asking;
    if (!mounted(alive)) co_return;
    const OnboardingConfig config = ref().read(remoteOnboardingConfigProvider);
    // Kept as a member for the page callbacks, which run later; this coroutine goes on using its
    // own local copy.
    config_ = config;
    // Without a page index for the tracking request it starts right here, before the completion
    // test, so users who are already done are asked too. With an index it waits for
    // onBeforePageChange().
    if (!config.attPageIndex) requestTrackingIfNeeded(alive).ignore();
    if (started_ || complete) co_return;
    started_ = true;
    // This device may have forgotten the onboarding (sign-out clears the device's preferences):
    // a user who finished it on their account is let through instead of going through it again.
    auto checking = finishedOnAccount();
    const bool finishedBefore = co_await checking;
    if (!mounted(alive)) co_return;
    if (finishedBefore) {
      auto letting = letThrough(manager);
      co_await letting;
      co_return;
    }
    // Starting point for the first onPageChange(), which measures the time since this moment.
    lastPageTime_ = std::chrono::system_clock::now();
    ref().read(onboardingTimingTrackerProvider.notifier()).startOnboarding(config.onboardingId);
    useNative_ = readFlag(ref(), AppFlags::enableNativeWebViewForOnboarding);
    logEvent(OnboardingEvents::onboardingStart(config.onboardingId, useNative_, config.firstUrl()));
    try {
      if (auto logging = ref().read(loggingServiceProvider)) {
        OJson latest{{"latest_onboarding_id", config.onboardingId}, {"latest_onboarding_url", config.firstUrl()}};
        OJson initial{{"initial_onboarding_id", config.onboardingId}, {"initial_onboarding_url", config.firstUrl()}};
        logging->setUserProperties(latest).catchError([](std::exception_ptr) {}).ignore();
        logging->setUserPropertiesOnce(initial).catchError([](std::exception_ptr) {}).ignore();
      }
    } catch (...) {
    }
    if (!mounted(alive)) co_return;

    ob::ShowCallbacks callbacks;
    // The app's own web view opens its dialog over this page while it is shown.
    callbacks.context = &context();
    // Captures only the flag and not the state, so it can be called after the state has been
    // destroyed.
    callbacks.contextMounted = [alive] { return *alive; };
    // The flag is tested before anything is reached through the raw this pointer; an unmounted
    // state answers with a completed future.
    callbacks.onPageChange = [this, alive](int index) {
      if (!mounted(alive)) return Future<void>::value();
      onPageChange(index);
      return Future<void>::value();
    };
    callbacks.onBeforePageChange = [this, alive](int index, bool backwards) {
      if (!mounted(alive)) return Future<void>::value();
      return onBeforePageChange(alive, index, backwards);
    };
    // The two counters differ once the user goes back: having reached index 3 and returned to
    // index 1, they are 1 and 4.
    callbacks.onComplete = [this, alive](const ob::OnboardingCompletionEvent& event) {
      if (!mounted(alive)) return Future<void>::value();
      return ref().read(onboardingCompletionProvider)->recordCompletion(currentPageIndex_, highestPageCount_, event.userData);
    };
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and letThrough() has to be awaited.
    std::exception_ptr failure;
    try {
      auto& notifier = ref().read(remoteOnboardingNotifierProvider.notifier());
      auto showing = notifier.showOnboarding(std::move(callbacks));
      co_await showing;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    // A user whose onboarding cannot be shown goes straight into the app.
    recordError(failure, StackTrace::current(), "Onboarding presentation failed; skipping onboarding");
    if (mounted(alive))
      logEvent(OnboardingEvents::onboardingError("onboarding_show_failed_skipped", ob::describeError(failure),
                                                 ob::describeError(failure), "", useNative_, config.onboardingId,
                                                 config.firstUrl()));
    // Runs even when the state is unmounted: letThrough() is static and works on the manager held
    // by this coroutine.
    auto letting = letThrough(manager);
    co_await letting;
  }

  // Marks the onboarding done; even a failing store does not hold the user here.
  static Future<void> letThrough(std::shared_ptr<onboarding::OnboardingStatusManager> manager) {
    auto marking = manager->markOnboardingCompleted();
    std::exception_ptr markFailure;
    try {
      co_await marking;
    } catch (...) {
      markFailure = std::current_exception();
    }
    if (markFailure) manager->releaseForThisRun();
  }

  void onPageChange(int index) {
    const WallTime now = std::chrono::system_clock::now();
    const std::int64_t onPrevious = timeOnPreviousPageMs(lastPageTime_.value_or(now), now);
    lastPageTime_ = now;
    // Indexes start at 0, so index 2 means three pages; the maximum keeps the count from falling
    // when the user goes back.
    highestPageCount_ = std::max(highestPageCount_, index + 1);
    logEvent(OnboardingEvents::onboardingView(index, "tessivane_onboarding_" + std::to_string(index + 1), onPrevious,
                                              config_.onboardingId, useNative_, config_.firstUrl()));
  }

  Future<void> onBeforePageChange(std::shared_ptr<bool> alive, int index, bool backwards) {
    // Must run before currentPageIndex_ moves, because the time belongs to the page being left. A
    // backward step records nothing, so its time is counted in the next forward transition.
    if (!backwards) ref().read(onboardingTimingTrackerProvider.notifier()).recordPageTransition(currentPageIndex_);
    currentPageIndex_ = index;
    const bool protocolRun = ref().read(remoteOnboardingNotifierProvider.notifier()).protocolRunActive();
    // The caller gets the request's own future, so it can hold the page change until the user has
    // answered. Backward steps and protocol runs do not ask here.
    if (!protocolRun && config_.attPageIndex && *config_.attPageIndex == index && !backwards) return requestTrackingIfNeeded(alive);
    return Future<void>::value();
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool started_ = false;
  int highestPageCount_ = 0;
  int currentPageIndex_ = 0;
  std::optional<WallTime> lastPageTime_;
  OnboardingConfig config_;
  bool useNative_ = false;
};

}  // namespace

std::unique_ptr<ui::StateBase> OnboardingPage::createState() const { return std::make_unique<OnboardingPageState>(); }

}  // namespace tess::app

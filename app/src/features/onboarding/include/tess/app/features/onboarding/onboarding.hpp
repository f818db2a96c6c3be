#pragma once
// App's side of the onboarding: the choice of page from the remote flags, the preparation of the
// onboarding package, whether the onboarding is complete, what the app answers the page (its
// handlers and context), the bookkeeping of a finished onboarding, the page timing, the rerun
// diagnostic and the "/onboarding" page.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/onboarding/onboarding_host.hpp"
#include "tess/onboarding/remote_onboarding.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/toolkit/consumer.hpp"
#include "tess/toolkit/widget.hpp"

namespace tess::cloud {
struct User;
}

namespace tess::app {

class AppLifecycleObserver;

inline constexpr const char* kOnboardingFallbackPage = "assets/onboarding/tessivane-fallback-14.3.html";

// ---- the choice of page -------------------------------------------------------------------------

struct OnboardingConfig {
  std::vector<std::string> urls;
  std::string onboardingId;
  std::optional<int> attPageIndex;
  bool operator==(const OnboardingConfig&) const = default;
  std::string toString() const;
  std::string firstUrl() const { return urls.empty() ? std::string() : urls.front(); }

  static OnboardingConfig fallback() { return {{kOnboardingFallbackPage}, "posthog_not_initialized", std::nullopt}; }
  static OnboardingConfig error() { return {{kOnboardingFallbackPage}, "fallback", std::nullopt}; }
};

// The configuration a flag payload gives; none when it has no pages. Throws for a payload of the
// wrong shape, and for more than one page (only one page is ever shown).
std::optional<OnboardingConfig> parseOnboardingConfig(const nlohmann::json& payload);
// The landing page's name, the default payload and the per-landing-page map to a configuration.
OnboardingConfig chooseOnboardingConfig(const std::string& landingName, const std::optional<nlohmann::json>& defaultPayload,
                                        const std::optional<nlohmann::json>& cppPayload);

// Computed once, at its first read.
extern const Provider<OnboardingConfig> remoteOnboardingConfigProvider;

// ---- completion status --------------------------------------------------------------------------

extern const Provider<std::shared_ptr<onboarding::OnboardingStatusManager>> onboardingStatusManagerProvider;

// true once the onboarding is complete; it never goes back to false while the app runs.
class OnboardingStatus : public Notifier<bool> {
 public:
  bool build() override;

 private:
  std::optional<StreamSubscription<bool>> subscription_;
};
extern const NotifierProvider<OnboardingStatus> onboardingStatusNotifierProvider;

// ---- preparation ----------------------------------------------------------------------------------

// How the onboarding package reaches pages and assets, the device and the plug-in (the app's
// entry sets them; tests set fakes).
struct OnboardingEnvironment {
  onboarding::ContentClient contentClient;
};
extern const Provider<OnboardingEnvironment> onboardingEnvironmentProvider;
// The name of the landing page the app was opened from ("default" when none).
extern const Provider<std::string> onboardingLandingNameProvider;

class RemoteOnboardingNotifier : public Notifier<int> {
 public:
  ~RemoteOnboardingNotifier() override;
  int build() override;

  Future<void> initialize(bool useLocale);
  // Prepares first when needed, then shows the onboarding.
  Future<void> showOnboarding(onboarding::ShowCallbacks callbacks);
  bool protocolRunActive() const { return protocolRunActive_; }
  bool initialized() const { return initialized_; }

 private:
  Future<void> run(bool useLocale);
  void resetProtocolRunState();
  void pushUserSeeds(const std::optional<cloud::User>& user);
  void watchForegroundReturns();

  bool initialized_ = false;
  bool protocolRunActive_ = false;
  std::optional<Future<void>> inFlight_;
  int inFlightToken_ = 0;
  std::unique_ptr<AppLifecycleObserver> lifecycle_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
extern const NotifierProvider<RemoteOnboardingNotifier> remoteOnboardingNotifierProvider;

// ---- page timing ----------------------------------------------------------------------------------

using WallTime = std::chrono::system_clock::time_point;

struct PageTiming {
  int pageIndex = 0;
  std::int64_t durationMs = 0;
  WallTime startTime;
  WallTime endTime;
  bool operator==(const PageTiming&) const = default;
  nlohmann::ordered_json toJson() const;
};

struct OnboardingChoices {
  std::optional<std::string> userType;
  std::optional<std::string> occupation;
  nlohmann::ordered_json rawUserData = nlohmann::ordered_json::object();
  bool operator==(const OnboardingChoices&) const = default;
  nlohmann::ordered_json toJson() const;
};

struct OnboardingData {
  std::optional<std::string> onboardingId;
  std::optional<WallTime> startTime;
  std::optional<WallTime> endTime;
  std::vector<PageTiming> pageTimings;
  OnboardingChoices choices;
  bool isCompleted = false;
  bool operator==(const OnboardingData&) const = default;

  std::int64_t totalTimeMs(WallTime now = std::chrono::system_clock::now()) const;
  std::int64_t totalTimeSeconds(WallTime now = std::chrono::system_clock::now()) const;
  double averagePageTimeMs() const;
  std::int64_t timeOnFirstPageMs() const;
  int pagesViewed() const { return static_cast<int>(pageTimings.size()); }
  nlohmann::ordered_json toJson() const;
  std::string toString() const;
};

class OnboardingTimingTracker : public Notifier<OnboardingData> {
 public:
  OnboardingData build() override { return {}; }
  void startOnboarding(const std::string& onboardingId);
  void recordPageTransition(int pageIndex);
  void saveChoices(std::optional<std::string> occupation, nlohmann::ordered_json rawUserData, std::optional<std::string> userType);
  void completeOnboarding();

 private:
  std::optional<WallTime> lastTransition_;
};
extern const NotifierProvider<OnboardingTimingTracker> onboardingTimingTrackerProvider;

// The account's creation and last sign-in times, as the user's document keeps them ("created_at",
// "last_sign_in_at"); none when absent or not a time.
struct AccountTimes {
  std::optional<WallTime> created;
  std::optional<WallTime> lastSignIn;
};
AccountTimes accountTimesFromUserDoc(const nlohmann::json& data);
// Whole days (minutes) from `then` to `now`: 0 when negative, -1 when `then` is unknown.
std::int64_t daysSince(std::optional<WallTime> then, WallTime now = std::chrono::system_clock::now());
std::int64_t minutesSince(std::optional<WallTime> then, WallTime now = std::chrono::system_clock::now());

class OnboardingRerunDiagnostic {
 public:
  explicit OnboardingRerunDiagnostic(Ref ref) : ref_(std::move(ref)) {}
  ~OnboardingRerunDiagnostic() { *alive_ = false; }
  // The router is about to send a signed-in user through the onboarding: once per process, for
  // accounts at least a day old (or of unknown age), the facts of why. The account's times are
  // read from the user's document first; evaluations meanwhile are not looked at.
  void onRerunCondition(bool onboardingBeforeAuth, const std::string& location, const cloud::User& user);
  bool fired() const { return fired_; }

 private:
  void report(bool onboardingBeforeAuth, const std::string& location, bool isAnonymous, const AccountTimes& times);
  Ref ref_;
  bool fired_ = false;
  bool asking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
extern const Provider<std::shared_ptr<OnboardingRerunDiagnostic>> onboardingRerunDiagnosticProvider;

// ---- what the app answers the page ----------------------------------------------------------------

std::shared_ptr<onboarding::OnboardingHostDelegate> buildOnboardingHostDelegate(Ref ref);
Future<onboarding::HostContext> buildOnboardingHostContext(Ref ref);
Future<onboarding::CallbackOutcome> handleOnboardingCallback(Ref ref, std::string name, std::optional<nlohmann::ordered_json> data);
void resetFlowPageTracking();
// (last page index, highest page count) of the protocol run.
std::pair<int, int> flowPageTracking();
std::optional<std::string> extractFirstOnboardingAnswer(const nlohmann::ordered_json& value);

// The permission facts of the context wait at most this long each.
inline constexpr std::chrono::milliseconds kPermissionFactLimit{400};

class OnboardingCompletion {
 public:
  explicit OnboardingCompletion(Ref ref) : ref_(std::move(ref)) {}
  // The bookkeeping of a finished onboarding; then the notifier is let go (and with it the
  // package's web views and host).
  Future<void> recordCompletion(int lastPageIndex, int totalPages, nlohmann::ordered_json data);

 private:
  Future<void> record(int lastPageIndex, int totalPages, nlohmann::ordered_json data);
  Ref ref_;
};
extern const Provider<std::shared_ptr<OnboardingCompletion>> onboardingCompletionProvider;

// ---- the page ----------------------------------------------------------------------------------

class OnboardingPage : public ui::StatefulWidget {
 public:
  // `splash` builds the start-up splash the page shows.
  explicit OnboardingPage(std::function<ui::WidgetPtr(ui::BuildContext&)> splash, ui::Key key = {})
      : StatefulWidget(std::move(key)), splash(std::move(splash)) {}
  std::unique_ptr<ui::StateBase> createState() const override;
  std::function<ui::WidgetPtr(ui::BuildContext&)> splash;
};

// Time on the previous page as the page reports it: whole milliseconds, 0 when negative, at most
// five minutes.
std::int64_t timeOnPreviousPageMs(WallTime last, WallTime now);

}  // namespace tess::app

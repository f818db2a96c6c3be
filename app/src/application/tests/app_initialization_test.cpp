#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tess/app/application/app_initialization.hpp"
#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/application/splash_to_home_timing.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/features/auth/auth_notifier.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/zone.hpp"
#include "tess/state/provider_container.hpp"

using namespace tess;
using namespace tess::app;
using namespace tess::app::neighbours;
using namespace std::chrono_literals;

namespace {

// A cloud SDK whose app creation the test completes (or never completes).
class ControlledSdk : public CloudSdk {
 public:
  bool hasApp() const override { return created; }
  // The call is counted before the hang check, so an attempt that never finishes still counts. In
  // that case the future belongs to a completer nobody completes, and created stays false, so
  // hasApp() keeps saying no and a retry asks again.
  Future<void> initializeApp() override {
    ++initializeCalls;
    if (hang) return Completer<void>().future();
    created = true;
    return Future<void>::value();
  }
  Future<void> grantAnalyticsConsent() override {
    ++consentCalls;
    return Future<void>::value();
  }
  void activateAppCheck(const std::string& apple, const std::string& android) override {
    // Both provider names are joined with a slash so that one comparison checks the pair and its
    // order.
    appCheck = apple + "/" + android;
  }
  void setCrashlyticsCollectionEnabled(bool) override {}
  void installCrashHooks() override { ++hookInstalls; }
  void setCrashUserIdentifier(const std::string& uid) override { crashUser = uid; }

  bool hang = false;
  bool created = false;
  int initializeCalls = 0;
  int consentCalls = 0;
  int hookInstalls = 0;
  std::string appCheck;
  std::string crashUser;
};

// Reports itself initialized from the first initialize() call on, derived from the counter and not
// from a separate flag. The retry test depends on this count staying at 1 over two runs.
class CountingPostHog : public neighbours::PostHogService {
 public:
  Future<void> initialize(std::optional<std::string> uid) override {
    ++initializeCalls;
    lastUid = uid;
    return Future<void>::value();
  }
  bool isInitialized() const override { return initializeCalls > 0; }
  Future<void> setUserProperties(nlohmann::ordered_json) override { return Future<void>::value(); }
  void setOnIdentityChanged(std::function<Future<void>()> cb) override { identityCallback = std::move(cb); }
  int initializeCalls = 0;
  // Starts as the text "unset" so that a test can tell "never initialized" from "initialized
  // without a user", which leaves std::nullopt here.
  std::optional<std::string> lastUid = "unset";
  std::function<Future<void>()> identityCallback;
};

// Keeps event names in the order of arrival and drops their parameters, which is enough for tests
// that ask whether and how often an event was sent.
class RecordingLogging : public neighbours::LoggingService {
 public:
  Future<void> initialize() override { return Future<void>::value(); }
  void logEvent(const LoggingEvent& e) override { events.push_back(e.name()); }
  void setUserProperties(const nlohmann::ordered_json& p) override { properties.push_back(p); }
  void setUserPropertiesOnce(const nlohmann::ordered_json&) override {}
  std::vector<std::string> events;
  std::vector<nlohmann::ordered_json> properties;
};

// Fails on every call, in contrast to the flaky holder below. Its message reappears in the log
// line that the deep-link test looks for.
class FailingDeeplinks : public DeeplinkListenerService {
 public:
  Future<void> initialize() override {
    ++calls;
    return Future<void>::error(std::make_exception_ptr(std::runtime_error("no link stream")));
  }
  int calls = 0;
};

// A service holder that fails its first creation (ends the run), then succeeds.
class FlakyHolder : public ServiceHolder {
 public:
  // With failuresLeft at 1 the first call fails and lowers it to 0, and the second succeeds. calls
  // counts both, so it ends at 2 after one retry.
  Future<void> create() override {
    ++calls;
    if (failuresLeft > 0) {
      --failuresLeft;
      return Future<void>::error(std::make_exception_ptr(std::runtime_error("watch channel missing")));
    }
    return Future<void>::value();
  }
  int failuresLeft = 0;
  int calls = 0;
};

struct Harness {
  FakeEventLoop loop;
  std::shared_ptr<ControlledSdk> sdk = std::make_shared<ControlledSdk>();
  std::shared_ptr<CountingPostHog> postHog = std::make_shared<CountingPostHog>();
  std::shared_ptr<RecordingLogging> logging = std::make_shared<RecordingLogging>();
  std::shared_ptr<FailingDeeplinks> deeplinks = std::make_shared<FailingDeeplinks>();
  std::shared_ptr<FlakyHolder> watch = std::make_shared<FlakyHolder>();
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::unique_ptr<ProviderContainer> container;

  // Slots not set here are filled by withPendingDefaults, whose services log that they are not
  // available yet. The failing deep-link listener goes in on request, so the other tests run with
  // the default in that slot.
  explicit Harness(bool failingDeeplinks = false) {
    NeighbourServices s;
    s.cloudSdk = sdk;
    s.postHog = postHog;
    s.logging = logging;
    s.watchConnectivity = watch;
    if (failingDeeplinks) s.deeplinks = deeplinks;
    auto services = std::make_shared<const NeighbourServices>(NeighbourServices::withPendingDefaults(std::move(s)));
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        neighbourServicesProvider.overrideWithValue(services),
        firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
    });
  }
  ~Harness() { container->dispose(); }

  AsyncValue<void> outcome() { return container->read(appInitializationProvider); }
  // The default of 20 seconds is fake time and lies well beyond the 10-second limit on creating
  // the cloud app, so a run has either finished or failed by then.
  void settle(Duration d = 20s) { loop.elapse(d); }
};

TEST(AppInitialization, ProgressStepsThroughNinthsWithFourToSixBackToBack) {
  Harness h;
  std::vector<std::pair<double, TimePoint>> seen;
  // Subscribed before the run is started by the next listener, so the first step is not missed.
  // The fake loop's time is stored with each value to show which steps came together.
  auto sub = h.container->listen(appInitializationProgressProvider, [&](const double*, const double& v) {
    seen.emplace_back(v, h.loop.now());
  });
  auto keep = h.container->listen(appInitializationProvider, [](const AsyncValue<void>*, const AsyncValue<void>&) {});
  // Nothing has been elapsed yet, so the run cannot be done at this point.
  EXPECT_TRUE(h.outcome().isLoading());
  h.settle();
  ASSERT_TRUE(h.outcome().hasValue()) << "the run ends done";

  std::vector<int> ninths;
  // Adding 0.5 before the cut rounds to the nearest ninth. A stored 4/9 that gives 3.9999999 when
  // multiplied becomes 4.4999999 and is cut to 4; without the addition it would become 3.
  for (auto& [v, _] : seen) ninths.push_back(static_cast<int>(v * 9 + 0.5));
  // 0 is the start value (no change from the initial state, so not heard).
  EXPECT_EQ(ninths, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // 4/9, 5/9 and 6/9 arrive together, with no step between them.
  ASSERT_GE(seen.size(), 6u);
  // Indexes 3, 4 and 5 hold 4/9, 5/9 and 6/9, because index 0 holds 1/9. Equal fake times mean
  // that no timer had to pass between them.
  EXPECT_EQ(seen[3].second, seen[4].second);
  EXPECT_EQ(seen[4].second, seen[5].second);

  // Nobody signed in: no crash user, analytics without an id.
  EXPECT_EQ(h.sdk->crashUser, "");
  ASSERT_EQ(h.postHog->initializeCalls, 1);
  // std::nullopt shows that initialize() was called without an id; the untouched start value would
  // have been "unset".
  EXPECT_EQ(h.postHog->lastUid, std::nullopt);
  EXPECT_EQ(h.sdk->appCheck, "appAttestWithDeviceCheckFallback/playIntegrity");
  // The timing and flag-status events are sent once the awaited part is done.
  EXPECT_NE(std::find(h.logging->events.begin(), h.logging->events.end(), "app_initialization_time"), h.logging->events.end());
  EXPECT_NE(std::find(h.logging->events.begin(), h.logging->events.end(), "posthog_feature_flags_status"),
            h.logging->events.end());
  // The sequence itself sets the splash mark, which the splash-to-home event later depends on.
  EXPECT_TRUE(h.container->read(splashToHomeTimingProvider.notifier()).record().splashCompletedAt.has_value());
  sub.close();
  keep.close();
}

TEST(AppInitialization, SignedInUserIsPassedOnAndPendingServicesSaySo) {
  Harness h;
  // The user is set before the first listener, so the run already finds somebody signed in and has
  // to pass the id on to both the crash reports and analytics.
  h.auth->setUser(cloud::User{.uid = "u1", .email = std::string("a@b.c")});
  // Has to be in place before the run starts, since it is the lines written during the run that
  // are checked.
  auto capture = DevLog::capture();
  auto keep = h.container->listen(appInitializationProvider, [](const AsyncValue<void>*, const AsyncValue<void>&) {});
  h.settle();
  ASSERT_TRUE(h.outcome().hasValue());
  EXPECT_EQ(h.sdk->crashUser, "u1");
  EXPECT_EQ(h.postHog->lastUid, std::optional<std::string>("u1"));
  EXPECT_TRUE(capture.contains("Setting Crashlytics user identifier: u1"));
  EXPECT_TRUE(capture.contains("NotificationService: not available yet"));
  EXPECT_TRUE(capture.contains("Background services initialization started"));
  keep.close();
}

TEST(AppInitialization, CloudTimeoutFailsTheRunAndRetryDoesNotCreateTheAppTwice) {
  Harness h;
  h.sdk->hang = true;
  auto keep = h.container->listen(appInitializationProvider, [](const AsyncValue<void>*, const AsyncValue<void>&) {});
  // 9999 ms is one step short of the limit and the next 2 ms bring the total to 10001 ms, so the
  // two checks enclose the 10-second time-out.
  h.loop.elapse(9999ms);
  EXPECT_TRUE(h.outcome().isLoading()) << "still waiting just before 10 s";
  h.loop.elapse(2ms);
  ASSERT_TRUE(h.outcome().hasError());
  try {
    // The outcome carries the error as an exception pointer. Throwing it again checks its type as
    // well: anything other than a TimeoutException leaves the test uncaught and fails it.
    std::rethrow_exception(h.outcome().error());
  } catch (const TimeoutException& e) {
    EXPECT_STREQ(e.what(), "Firebase initialization timed out after 10 seconds");
  }
  // Remembered to compare after the retry. The failed attempt waited for the whole limit, so the
  // stopwatch must already show at least 10 seconds.
  const auto firebaseAfterFailure = h.container->read(appInitializationProvider.notifier()).timing().firebase.elapsed();
  EXPECT_GE(firebaseAfterFailure, 10s);

  // The cloud answers now; the restart runs the sequence again on the same holder.
  h.sdk->hang = false;
  h.container->read(appInitializationProvider.notifier()).retry();
  h.settle();
  ASSERT_TRUE(h.outcome().hasValue());
  // Two attempts but one app: the first never completed, so created was still false and the second
  // call was needed. Had the app existed, the count would have stayed at 1, as in the late-failure
  // test.
  EXPECT_EQ(h.sdk->initializeCalls, 2);
  // The stopwatches carry on across the retry.
  EXPECT_GE(h.container->read(appInitializationProvider.notifier()).timing().firebase.elapsed(), firebaseAfterFailure);
  keep.close();
}

TEST(AppInitialization, RetryAfterALateFailureMakesNoSecondSubscription) {
  Harness h;
  h.watch->failuresLeft = 1;  // step 11 fails once, after sign-in and analytics were set up
  auto keep = h.container->listen(appInitializationProvider, [](const AsyncValue<void>*, const AsyncValue<void>&) {});
  h.settle();
  ASSERT_TRUE(h.outcome().hasError());
  // Analytics was set up before the failing step, so the retry starts with a client that already
  // reports itself initialized.
  EXPECT_EQ(h.postHog->initializeCalls, 1);

  h.container->read(appInitializationProvider.notifier()).retry();
  h.settle();
  ASSERT_TRUE(h.outcome().hasValue());
  EXPECT_EQ(h.postHog->initializeCalls, 1) << "the analytics client subscribes to the sign-in state once per container";
  EXPECT_EQ(h.sdk->initializeCalls, 1) << "an existing cloud app is not created again";
  EXPECT_EQ(h.sdk->hookInstalls, 2) << "consent, attestation and crash hooks are set on every run";
  // One failed creation and one successful one, which shows that the retry repeated the step that
  // broke the first run.
  EXPECT_EQ(h.watch->calls, 2);

  // One sign-in after the retry is heard once.
  int changes = 0;
  // Subscribed after the retry, so changes counts what a single sign-in causes from here on. A
  // sign-in listener doubled by the second run could make this 2.
  auto sub = h.container->listen(authNotifierProvider,
                                 [&](const AuthUser*, const AuthUser&) { ++changes; });
  h.auth->setUser(cloud::User{.uid = "u2"});
  h.settle(1s);
  EXPECT_EQ(changes, 1);
  sub.close();
  keep.close();
}

TEST(AppInitialization, FailingDeepLinkListenerIsReportedAndTheRunGoesOn) {
  Harness h(/*failingDeeplinks=*/true);
  auto capture = DevLog::capture();
  auto keep = h.container->listen(appInitializationProvider, [](const AsyncValue<void>*, const AsyncValue<void>&) {});
  h.settle();
  EXPECT_TRUE(h.outcome().hasValue());
  // The failed listener does not hold the progress back; it still reaches the last ninth, 9/9.
  EXPECT_DOUBLE_EQ(h.container->read(appInitializationProgressProvider), 1.0);
  EXPECT_TRUE(capture.contains("Deep link listener initialization failed: no link stream"));
  keep.close();
}

TEST(AppInitialization, MissingAttributionKeyIsOneLineAndNoErrorReport) {
  ::unsetenv("TESS_APPSFLYER_DEV_KEY");
  // Built after the variable was removed. The environment belongs to the process, so a value set
  // elsewhere would otherwise switch attribution on for this run.
  Harness h;
  auto capture = DevLog::capture();
  auto keep = h.container->listen(appInitializationProvider, [](const AsyncValue<void>*, const AsyncValue<void>&) {});
  h.settle();
  EXPECT_TRUE(h.outcome().hasValue());
  int mentions = 0;
  for (const auto& line : capture.lines()) {
    // A line counts if the name stands in its text or in its log name. The general start line is
    // left out next, and each line that remains has to be the "off" message.
    if (line.message.find("AppsFlyer") == std::string::npos && line.name.find("AppsFlyer") == std::string::npos) continue;
    if (line.message == "Starting appsflyer initialization") continue;
    ++mentions;
    EXPECT_EQ(line.message, "AppsFlyer is off: no dev key is configured (TESS_APPSFLYER_DEV_KEY)");
  }
  // Together with the check in the loop this means exactly one such line: neither silence nor a
  // second report.
  EXPECT_EQ(mentions, 1);
  EXPECT_FALSE(capture.contains("AppsflyerService: not available yet")) << "the service is not started without a key";
  keep.close();
}

TEST(SplashToHomeTiming, SendsOnceAtFirstNotesAndOnlyWithTheSplashMark) {
  Harness h;
  auto& timing = h.container->read(splashToHomeTimingProvider.notifier());
  // This early call uses up the single chance to send. The splash mark and the second call that
  // follow therefore produce no event, which the empty list shows.
  timing.markNotesLoaded();  // no splash mark: nothing now, nothing later
  timing.markSplashCompleted();
  timing.markNotesLoaded();
  EXPECT_TRUE(h.logging->events.empty());

  // A fresh container is needed, because the timing in the first one is already spent.
  Harness h2;
  auto& t2 = h2.container->read(splashToHomeTimingProvider.notifier());
  t2.markSplashCompleted();
  t2.markHomePageFirstFrame();
  auto firstHome = t2.record().homeFirstFrameAt;
  // Moves the clock so that a second mark would get a different time. Without the pause both marks
  // could be equal even if the later one had overwritten the first.
  h2.loop.elapse(50ms);
  t2.markHomePageFirstFrame();
  EXPECT_EQ(t2.record().homeFirstFrameAt, firstHome) << "a second home page does not move the mark";
  t2.markNotesLoaded();
  // The repeated call must add nothing, so the list below holds the event once.
  t2.markNotesLoaded();
  EXPECT_EQ(h2.logging->events, (std::vector<std::string>{"splash_to_home_time"}));
}

}  // namespace

/*
 * Drives the flag cache with a scripted service and a fake clock, so loads, retries and refreshes
 * run without real waiting. Reading the cache provider starts a load; flushMicrotasks lets
 * immediate answers arrive, and elapse also fires the retry timers. A test therefore sets the
 * service's answers before the step that fetches them. The container is shared by the reads of a
 * test, so the cached values and the set of exposed keys carry over from one read to the next. Two
 * tests use ProductAnalyticsFlagService over a fake client to check that early exposures wait for
 * markInitialized.
 */
#include <chrono>
#include <functional>
#include <set>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/flags/limits_config.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/state.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A fetch in which this payload resolves to nothing makes the cache try again, so the fake also
// uses requests for it to tell one fetch from the next.
constexpr const char* kCanary = "ios_default_onboarding_config";

// The analytics service as the cache sees it, with scripted answers per fetch.
class FakeFlagService : public FlagAnalyticsService {
 public:
  // The start time is kept so that fetch times read as offsets, with the first fetch at 0 ms.
  explicit FakeFlagService(FakeEventLoop& loop) : loop_(loop), start_(loop.now()) {}

  bool isInitialized() const override { return initialized; }
  Future<json> getFeatureFlag(const std::string& key) override {
    // Counted before the failure check, so failed requests are included in the total.
    ++requests;
    if (failingKeys.contains(key)) return Future<json>::error(std::make_exception_ptr(std::runtime_error("boom")));
    auto it = values.find(key);
    // An unscripted key answers null rather than failing, which leaves the flag at its default
    // without a report.
    return Future<json>::value(it == values.end() ? json(nullptr) : it->second);
  }
  Future<json> getFeatureFlagPayload(const std::string& key) override {
    ++requests;
    if (key == kCanary) {
      // The canary is requested once per fetch, so the length of this list is the current 1-based
      // fetch number.
      fetchTimes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(loop_.now() - start_));
      // Runs before this request is answered, so a test can change the script in the middle of a
      // fetch; keys requested later in that fetch see the change.
      if (onFetch) onFetch(static_cast<int>(fetchTimes.size()));
      // With canaryFromFetch at 3, fetches 1 and 2 fall through to the payloads map and normally
      // answer null, and fetch 3 answers with an object.
      if (canaryFromFetch > 0 && static_cast<int>(fetchTimes.size()) >= canaryFromFetch) {
        return Future<json>::value(json{{"pages", json::array()}});
      }
    }
    if (failingKeys.contains(key)) return Future<json>::error(std::make_exception_ptr(std::runtime_error("boom")));
    auto it = payloads.find(key);
    return Future<json>::value(it == payloads.end() ? json(nullptr) : it->second);
  }
  Future<void> flush() override {
    ++flushes;
    return Future<void>::value();
  }
  Future<void> reloadFeatureFlags() override {
    ++reloads;
    // The reload is counted even when it fails, so a test can tell a failed attempt from none.
    if (failReload) return Future<void>::error(std::make_exception_ptr(std::runtime_error("reload failed")));
    return Future<void>::value();
  }
  Future<void> captureFeatureFlagCalled(const std::string& key, json value) override {
    // Recorded as handed over by the cache, without the once-per-key filter, so repeated sends
    // would show up here.
    exposures.push_back({key, value});
    return Future<void>::value();
  }

  bool initialized = true;
  int canaryFromFetch = 1;  // the fetch (1-based) from which the canary has a value; 0: never
  // Called with the fetch number at the canary request of a fetch.
  std::function<void(int fetch)> onFetch;
  std::map<std::string, json> values;
  std::map<std::string, json> payloads;
  // Applies to value and payload reads alike, except for a canary that already has its scripted
  // value.
  std::set<std::string> failingKeys;
  bool failReload = false;
  // Value and payload reads together; flushes, reloads and exposures are not included.
  int requests = 0;
  int flushes = 0;
  int reloads = 0;
  std::vector<std::chrono::milliseconds> fetchTimes;
  std::vector<std::pair<std::string, json>> exposures;

 private:
  // Held by reference, so the loop must outlive the service; the fixture declares it first for
  // that reason of destruction order.
  FakeEventLoop& loop_;
  TimePoint start_;
};

class FeatureFlagCacheTest : public ::testing::Test {
 protected:
  FeatureFlagCacheTest() {
    // The reporter is set outside the fixture's own objects and captures this, so the destructor
    // has to replace it before reports is destroyed.
    setFlagErrorReporter([this](std::exception_ptr, const std::string& library, const std::string& context) {
      reports.push_back(library + ": " + context);
    });
  }
  ~FeatureFlagCacheTest() override { setFlagErrorReporter({}); }

  ProviderContainer& container() {
    // Built on first use and then reused. A new container per call would lose the loaded flags and
    // the exposed keys between two reads.
    if (!container_) {
      container_ = std::make_unique<ProviderContainer>(std::vector<Override>{flagAnalyticsServiceProvider.overrideWithValue(
          std::static_pointer_cast<FlagAnalyticsService>(service))});
    }
    return *container_;
  }
  FeatureFlagCache& cache() { return container().read(featureFlagCacheProvider.notifier()); }
  // Reading the provider here also starts the load if nothing has read it before.
  bool loaded() {
    auto state = container().read(featureFlagCacheProvider);
    // A state that is still loading does not count as loaded, even if it holds a value.
    return state.hasValue() && !state.isLoading();
  }

  FakeEventLoop loop;
  std::shared_ptr<FakeFlagService> service = std::make_shared<FakeFlagService>(loop);
  std::vector<std::string> reports;

 private:
  // Declared last and so destroyed first, while the service and the loop it works with are still
  // alive.
  std::unique_ptr<ProviderContainer> container_;
};

TEST_F(FeatureFlagCacheTest, WithoutAnInitialisedServiceEveryFlagReadsItsDefaultAtOnce) {
  service->initialized = false;
  // Scripted as true so that reading false proves the service was not asked.
  service->values["is_calendar_enabled"] = true;
  EXPECT_FALSE(readFlag(container(), AppFlags::isCalendarEnabled));
  EXPECT_TRUE(loaded()) << "loaded with an empty map without waiting";
  EXPECT_EQ(service->requests, 0);
  // No timer means the canary retries are not started either, although the canary has no value
  // here.
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
  // The limits flag falls back to the built-in record, not to a default-constructed TierLimits.
  EXPECT_EQ(readFlag(container(), AppFlags::limits), LimitsConfig::builtIn());
}

TEST_F(FeatureFlagCacheTest, BeforeTheFirstLoadReadsGiveDefaultsThenRemoteValues) {
  service->values["is_calendar_enabled"] = true;
  service->payloads["home_page_load_event_delay_in_seconds_store"] = 3;
  service->payloads["tessivane_for_web"] = json{{"url", " https://web.example "}};
  // This first read starts the load but cannot wait for it, so it returns the default even though
  // the service already has true.
  EXPECT_FALSE(readFlag(container(), AppFlags::isCalendarEnabled));
  EXPECT_FALSE(loaded());
  loop.flushMicrotasks();
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(readFlag(container(), AppFlags::isCalendarEnabled));
  EXPECT_EQ(readFlag(container(), AppFlags::homePageLoadEventDelayInSecondsStore), 3);
  EXPECT_EQ(readFlag(container(), AppFlags::tessivaneForWebUrl), "https://web.example");
  EXPECT_TRUE(readFlag(container(), AppFlags::podcastsEnabled)) << "no remote value: default";
  EXPECT_EQ(service->fetchTimes.size(), 1u) << "the canary resolved on the first attempt";
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
  // One request per flag in a single fetch, which matches the 124 entries of AppFlags::all; adding
  // a flag changes this number.
  EXPECT_EQ(service->requests, 124);
}

TEST_F(FeatureFlagCacheTest, RetriesAfterHalfASecondThenOneThenTwoUntilTheCanaryResolves) {
  service->canaryFromFetch = 3;
  container().read(featureFlagCacheProvider);
  loop.flushMicrotasks();
  EXPECT_FALSE(loaded());
  // Stopping one millisecond short and then stepping over the mark pins the delay from both sides.
  loop.elapse(499ms);
  EXPECT_EQ(service->fetchTimes.size(), 1u);
  loop.elapse(1ms);
  EXPECT_EQ(service->fetchTimes.size(), 2u);
  // The second delay counts from the fetch at 500 ms, so the third fetch falls at 500 + 1000 =
  // 1500 ms.
  loop.elapse(999ms);
  EXPECT_FALSE(loaded());
  loop.elapse(1ms);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(service->fetchTimes, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1500ms}));
  EXPECT_TRUE(readFlag(container(), AppFlags::defaultOnboardingConfig).has_value());
  // Long enough to cover the 2 s delay that would have come next.
  loop.elapse(10s);
  EXPECT_EQ(service->fetchTimes.size(), 3u) << "no attempt after the canary resolved";
}

TEST_F(FeatureFlagCacheTest, ACanaryThatNeverResolvesStopsAfterFourFetchesAndUsesTheLast) {
  service->canaryFromFetch = 0;
  service->onFetch = [this](int fetch) {
    // The value appears in the fourth fetch and not before, so reading true later shows that the
    // last fetch supplied the stored map.
    if (fetch == 4) service->values["is_calendar_enabled"] = true;
  };
  container().read(featureFlagCacheProvider);
  // The delays add up to 500 + 1000 + 2000 = 3500 ms, and one millisecond earlier the cache must
  // still be loading.
  loop.elapse(3499ms);
  EXPECT_FALSE(loaded());
  loop.elapse(1ms);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(service->fetchTimes, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1500ms, 3500ms}));
  EXPECT_TRUE(readFlag(container(), AppFlags::isCalendarEnabled));
  // Giving up on the canary still completes the load; the canary flag itself simply has no value.
  EXPECT_FALSE(readFlag(container(), AppFlags::defaultOnboardingConfig).has_value());
  loop.elapse(60s);
  EXPECT_EQ(service->fetchTimes.size(), 4u);
}

TEST_F(FeatureFlagCacheTest, AFlagThatFailsToResolveStoresItsDefaultAndIsReported) {
  // The text "200" is not a number, so reading the record throws and the whole limits flag falls
  // back, not just the one field.
  service->payloads["limits"] = json{{LimitsConfig::recordMember, {{"max_folders", "200"}}}};
  // This flag fails at the request, while limits fails at parsing; both must end in the default
  // and a report.
  service->failingKeys = {"calendar_reminders_nudge_enabled"};
  service->payloads["pending_notes_store"] = json::array({1});  // rejected by the map kind: no report
  service->values["is_handoff_enabled"] = true;
  container().read(featureFlagCacheProvider);
  loop.flushMicrotasks();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(readFlag(container(), AppFlags::limits), LimitsConfig::builtIn());
  EXPECT_FALSE(readFlag(container(), AppFlags::isCalendarRemindersNudgeEnabled));
  EXPECT_EQ(readFlag(container(), AppFlags::pendingNotesStore), AppFlags::pendingNotesStore.defaultValue());
  EXPECT_TRUE(readFlag(container(), AppFlags::isHandoffEnabled)) << "other flags are unaffected";
  // The comparison covers order and count too, so a report for the rejected pending_notes_store
  // payload would fail it.
  EXPECT_EQ(reports, (std::vector<std::string>{"feature_flag_cache_provider: resolving flag limits",
                                               "feature_flag_cache_provider: resolving flag calendar_reminders_nudge_enabled"}));
}

TEST_F(FeatureFlagCacheTest, ExposureIsSentOncePerKeyUntilCleared) {
  // A map flag and a variant flag are both used, because their exposure values are converted to
  // JSON differently.
  service->payloads["onboarding_before_auth_store"] = json{{"enabled", true}};
  service->values["anonymous_login_experiment"] = "require_auth";
  container().read(featureFlagCacheProvider);
  loop.flushMicrotasks();

  EXPECT_EQ(readFlag(container(), AppFlags::onboardingBeforeAuthStore), (json{{"enabled", true}}));
  // The repeated read must not add an exposure; the count of 2 below covers one for this key and
  // one for the variant.
  readFlag(container(), AppFlags::onboardingBeforeAuthStore);
  EXPECT_EQ(readFlag(container(), AppFlags::anonymousLoginExperiment), AnonymousLoginVariant::requireAuth);
  readFlag(container(), AppFlags::isCalendarEnabled);  // not exposure-tracked
  ASSERT_EQ(service->exposures.size(), 2u);
  EXPECT_EQ(service->exposures[0], (std::pair<std::string, json>{"onboarding_before_auth_store", {{"enabled", true}}}));
  // The exposure carries the name of the parsed variant, not the wire text "require_auth" that the
  // service returned.
  EXPECT_EQ(service->exposures[1],
            (std::pair<std::string, json>{"anonymous_login_experiment", "AnonymousLoginVariant.requireAuth"}));

  // A successful refresh empties the set of exposed keys, so the two reads that follow add one
  // exposure, from 2 to 3.
  auto refreshed = cache().flushAndRefresh();
  loop.flushMicrotasks();
  ASSERT_TRUE(refreshed.isCompleted());
  EXPECT_EQ(service->flushes, 1);
  EXPECT_EQ(service->reloads, 1);
  readFlag(container(), AppFlags::onboardingBeforeAuthStore);
  readFlag(container(), AppFlags::onboardingBeforeAuthStore);
  EXPECT_EQ(service->exposures.size(), 3u);

  // Clearing the set needs no refresh: the next read sends again, from 3 to 4.
  cache().clearExposureCache();
  readFlag(container(), AppFlags::onboardingBeforeAuthStore);
  EXPECT_EQ(service->exposures.size(), 4u);
}

TEST_F(FeatureFlagCacheTest, AnExposureReadBeforeTheLoadSendsTheDefaultItReturned) {
  // No microtask has run, so this read returns the default false, and the exposure has to report
  // that same value rather than wait for the remote one.
  EXPECT_FALSE(readFlag(container(), AppFlags::liveTranscriptEnabled));
  ASSERT_EQ(service->exposures.size(), 1u);
  EXPECT_EQ(service->exposures[0], (std::pair<std::string, json>{"live_transcript_enabled", false}));
}

TEST_F(FeatureFlagCacheTest, AFailedRefreshKeepsTheStateAndTheExposureSet) {
  service->values["is_calendar_enabled"] = true;
  container().read(featureFlagCacheProvider);
  loop.flushMicrotasks();
  // Puts one key into the exposure set, so that the test can see whether the failed refresh clears
  // it.
  readFlag(container(), AppFlags::liveTranscriptEnabled);
  // Changed before the refresh fails, so still reading true afterwards proves the old state was
  // kept.
  service->values["is_calendar_enabled"] = false;
  service->failReload = true;
  cache().flushAndRefresh();
  loop.flushMicrotasks();
  EXPECT_EQ(reports, (std::vector<std::string>{"feature_flag_cache_provider: refreshing flags"}));
  EXPECT_TRUE(readFlag(container(), AppFlags::isCalendarEnabled));
  // The key stays in the set, so a later read of it would not send a second exposure after the
  // failed refresh.
  EXPECT_EQ(cache().exposedKeys(), (std::set<std::string>{"live_transcript_enabled"}));

  // This path fetches again and clears the exposure set without calling flush or reload, so
  // failReload has no effect on it.
  cache().refreshFromLoadedFlags();  // no reload involved
  loop.flushMicrotasks();
  EXPECT_FALSE(readFlag(container(), AppFlags::isCalendarEnabled));
  EXPECT_TRUE(cache().exposedKeys().empty());
  // The one flush comes from the failed flushAndRefresh, which flushed before its reload failed.
  EXPECT_EQ(service->flushes, 1);
}

TEST_F(FeatureFlagCacheTest, RefreshesDoNothingWhileTheServiceIsNotInitialised) {
  service->initialized = false;
  container().read(featureFlagCacheProvider);
  cache().flushAndRefresh();
  cache().refreshFromLoadedFlags();
  loop.flushMicrotasks();
  // The counters never go down, so a sum of 0 means that none of the three was touched.
  EXPECT_EQ(service->requests + service->flushes + service->reloads, 0);
}

TEST_F(FeatureFlagCacheTest, WatchersRecomputeOnLoadAndOnEveryRefresh) {
  // Uses watchFlag, which subscribes to the cache, in contrast to the readFlag provider below.
  const auto limitsFolders = Provider<std::int64_t>(
      [](Ref& ref) { return watchFlag(ref, AppFlags::limits).forTier().maxFolders; }, {.name = "limitsFolders"});
  const auto calendarRead = Provider<bool>([](Ref& ref) { return readFlag(ref, AppFlags::isCalendarEnabled); },
                                           {.name = "calendarRead"});
  service->values["is_calendar_enabled"] = true;
  std::vector<std::int64_t> seen;
  // The final true asks for the current value at once, which supplies the first 200 before the
  // load.
  auto sub = container().listen(limitsFolders, [&](const std::int64_t*, const std::int64_t& v) { seen.push_back(v); },
                                true);
  // The listener keeps this provider alive, so its value computed before the load is still the one
  // read at the end.
  auto readSub = container().listen(calendarRead, [](const bool*, const bool&) {}, false);
  EXPECT_FALSE(readSub.read()) << "computed before the load";
  loop.flushMicrotasks();
  // An empty record differs from no record: its missing fields take the defaults of TierLimits,
  // where maxFolders is 20, instead of the built-in 200.
  service->payloads["limits"] = json{{LimitsConfig::recordMember, json::object()}};
  cache().flushAndRefresh();
  loop.flushMicrotasks();
  // The first load leaves maxFolders at 200, so watchers are not told again, and just the refresh
  // adds an entry.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{200, 20}));
  EXPECT_FALSE(readSub.read()) << "readFlag does not subscribe";
  sub.close();
  readSub.close();
}

TEST_F(FeatureFlagCacheTest, InvalidatingRebuildsFromTheService) {
  service->initialized = false;
  // Loads an empty map, because the service is not initialised yet.
  container().read(featureFlagCacheProvider);
  service->initialized = true;
  service->values["is_calendar_enabled"] = true;
  // Setting initialized does not reach the cache by itself, so the provider has to be invalidated
  // before it asks the service.
  container().invalidate(featureFlagCacheProvider);
  // Reading the future starts the rebuild and gives the test something to check for completion.
  auto future = container().read(featureFlagCacheProvider.future());
  loop.flushMicrotasks();
  ASSERT_TRUE(future.isCompleted());
  EXPECT_TRUE(readFlag(container(), AppFlags::isCalendarEnabled));
}

TEST_F(FeatureFlagCacheTest, AnEarlyExposureReadIsHeldUntilTheClientIsInitialised) {
  auto client = std::make_shared<cloud::FakeProductAnalytics>();
  auto flags = std::make_shared<ProductAnalyticsFlagService>(client);
  // A separate container is needed because the fixture's container is bound to the fake service,
  // which does not hold exposures back.
  ProviderContainer early({flagAnalyticsServiceProvider.overrideWithValue(flags)});
  // The service is not initialised, so the default is returned and its exposure is queued in the
  // service.
  EXPECT_EQ(readFlag(early, AppFlags::anonymousLoginExperiment), AnonymousLoginVariant::control);
  loop.flushMicrotasks();
  EXPECT_TRUE(client->events.empty());
  EXPECT_TRUE(reports.empty()) << "no failure is raised for the early read";
  flags->markInitialized();
  loop.flushMicrotasks();
  ASSERT_EQ(client->events.size(), 1u);
  EXPECT_EQ(client->events[0].properties,
            (nlohmann::ordered_json{{"$feature_flag", "anonymous_login_experiment"},
                                    {"$feature_flag_response", "AnonymousLoginVariant.control"}}));
  // The key entered the exposure set at the early read, so sending the held event must not open
  // the way for a second one.
  readFlag(early, AppFlags::anonymousLoginExperiment);
  loop.flushMicrotasks();
  EXPECT_EQ(client->events.size(), 1u) << "still once until the exposure set is cleared";
}

// The flag side of the cloud product-analytics client.
TEST(ProductAnalyticsFlagServiceTest, HoldsEarlyExposuresUntilInitialised) {
  FakeEventLoop loop;
  auto client = std::make_shared<cloud::FakeProductAnalytics>();
  ProductAnalyticsFlagService service(client);

  // The future completes at once although nothing has been sent; it does not report the later
  // send.
  auto early = service.captureFeatureFlagCalled("live_transcript_enabled", true);
  loop.flushMicrotasks();
  EXPECT_FALSE(early.hasError()) << "an early exposure is neither an error nor lost";
  EXPECT_TRUE(client->events.empty());
  EXPECT_EQ(service.heldExposureCount(), 1u);

  auto flag = service.getFeatureFlag("x");
  // The failure is expected and examined below, so the future is marked as ignored to keep it from
  // being treated as unhandled.
  flag.ignore();
  loop.flushMicrotasks();
  ASSERT_TRUE(flag.hasError());
  // get rethrows the stored exception, which gives access to its type and message.
  try {
    (void)flag.get();
    ADD_FAILURE() << "expected a state error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "PostHogService must be initialized before use");
  }

  service.markInitialized();
  // Captured after markInitialized, so it bypasses the queue, and the held exposure is expected
  // ahead of it.
  service.captureFeatureFlagCalled("tessivane_for_web", nullptr);
  loop.flushMicrotasks();
  ASSERT_EQ(client->events.size(), 2u);
  EXPECT_EQ(client->events[0].name, "$feature_flag_called");
  EXPECT_EQ(client->events[0].properties,
            (nlohmann::ordered_json{{"$feature_flag", "live_transcript_enabled"}, {"$feature_flag_response", true}}));
  EXPECT_EQ(client->events[1].properties, (nlohmann::ordered_json{{"$feature_flag", "tessivane_for_web"}}))
      << "no response property for no value";
  // markInitialized empties the queue, so a further call would not send the same exposure twice.
  EXPECT_EQ(service.heldExposureCount(), 0u);
}

}  // namespace
}  // namespace tess::app

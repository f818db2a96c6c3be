/*
 * Checks how the app chooses between a forced update, a soft prompt and a banner for a newer store
 * version. Canned HTTP answers feed the store lookup, first in the service alone and then behind
 * the notifiers in a container. One harness runs without any thresholds, and a second one built on
 * it adds a flag payload with the minimum versions. The payload decides the forced and the soft
 * prompt, and the recommendation follows from that state and the store's answer. Time passes on a
 * fake loop, so the flags have to be given time before a decision is read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/application/neighbour_services.hpp"
#include "tess/app/application/update_prompts.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/flags/flag_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/runtime/errors.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"
#include "flags_test_support.hpp"

using namespace tess;
using namespace tess::app;
using namespace std::chrono_literals;

namespace {

// Builds a getter that gives the same answer to every request. The body is copied into it, but
// seenUrl is copied as a pointer, so the string it points to must live as long as the getter is
// used.
HttpGet answering(int status, std::string body, std::string* seenUrl = nullptr) {
  return [=](const std::string& url, Duration) {
    if (seenUrl) *seenUrl = url;
    return Future<HttpGetResult>::value(HttpGetResult{status, body});
  };
}

TEST(StoreVersionService, ReadsTheFirstResultsVersion) {
  FakeEventLoop loop;
  std::string url;
  // The versions are chosen so that a comparison as text would fail: "2.10.0" sorts before
  // "2.9.1", while by number 10 is greater than 9.
  StoreVersionService service(answering(200, R"({"resultCount":1,"results":[{"version":"2.10.0"}]})", &url),
                              StoreConfig{.lookupBaseUrl = "http://127.0.0.1:9/store", .bundleId = "com.velmoro.tessivane"});
  auto check = service.check("2.9.1");
  // The canned answer is already complete, so running the microtasks is enough and no time has to
  // pass.
  loop.flushMicrotasks();
  ASSERT_TRUE(check.isCompleted());
  EXPECT_EQ(url, "http://127.0.0.1:9/store/lookup?bundleId=com.velmoro.tessivane");
  EXPECT_EQ(check.get(), (StoreUpdateCheck{true, std::string("2.10.0")}));
}

TEST(StoreVersionService, AnythingElseGivesNoUpdate) {
  FakeEventLoop loop;
  struct Case {
    const char* name;
    HttpGet get;
  };
  // The 404 case has a usable body with a high version, so the status alone must rule it out. The
  // other bodies come with status 200 and fail at the list, the JSON or the version.
  std::vector<Case> cases = {
      {"status 404", answering(404, R"({"results":[{"version":"9.0"}]})")},
      {"empty list", answering(200, R"({"results":[]})")},
      {"no list", answering(200, R"({})")},
      {"not json", answering(200, "<html>")},
      {"empty version", answering(200, R"({"results":[{"version":""}]})")},
      {"time-out", [](const std::string&, Duration d) {
         // The request itself fails here. The service has to turn that into the same "no update"
         // result, since check.get() below is compared as a value.
         return Future<HttpGetResult>::error(std::make_exception_ptr(TimeoutException("request timed out", d)));
       }},
  };
  for (auto& c : cases) {
    StoreVersionService service(c.get, StoreConfig{.lookupBaseUrl = "http://127.0.0.1:9/store"});
    auto check = service.check("1.0.0");
    loop.flushMicrotasks();
    ASSERT_TRUE(check.isCompleted()) << c.name;
    // A default StoreUpdateCheck stands for "no update". Going from 1.0.0, a version wrongly taken
    // from the 404 body would show up as an update to 9.0.
    EXPECT_EQ(check.get(), StoreUpdateCheck{}) << c.name;
  }
}

// Keeps the names alone and in order, so that one comparison of the list covers which events were
// sent, how often and in which sequence.
class Events : public neighbours::LoggingService {
 public:
  Future<void> initialize() override { return Future<void>::value(); }
  void logEvent(const LoggingEvent& e) override { names.push_back(e.name()); }
  void setUserProperties(const nlohmann::ordered_json&) override {}
  void setUserPropertiesOnce(const nlohmann::ordered_json&) override {}
  std::vector<std::string> names;
};

struct PromptHarness {
  FakeEventLoop loop;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::string version;
  int opened = 0;
  std::unique_ptr<ProviderContainer> container;
  // An empty storeVersion makes the store answer with an empty result list, which means no update.
  // The current version is also kept in a member, because the derived harness needs it again for
  // its own container.
  explicit PromptHarness(std::string current, std::string storeVersion = "") : version(std::move(current)) {
    neighbours::NeighbourServices s;
    s.logging = events;
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        neighbours::neighbourServicesProvider.overrideWithValue(
            std::make_shared<const neighbours::NeighbourServices>(neighbours::NeighbourServices::withPendingDefaults(s))),
        appVersionReaderProvider.overrideWithValue([v = version] { return Future<std::string>::value(v); }),
        httpGetProvider.overrideWithValue(answering(200, storeVersion.empty()
                                                              ? std::string(R"({"results":[]})")
                                                              : R"({"results":[{"version":")" + storeVersion + R"("}]})")),
        storeOpenerProvider.overrideWithValue([this] {
          // The opener counts the call and reports failure, which leads openStore() down the path
          // that logs the failed event. It captures this, so the harness must stay where it was
          // built.
          ++opened;
          return Future<bool>::value(false);
        }),
    });
  }
  ~PromptHarness() { container->dispose(); }
};

TEST(ForceUpdateNotifier, WithoutThresholdsNoPromptAndTheStoreDecidesTheRecommendation) {
  PromptHarness h("1.0.0", "1.2.0");
  // Listening to the recommendation is enough to start the work; the forced state is read from the
  // container after the 10 seconds.
  auto sub = h.container->listen(recommendedUpdateNotifierProvider, [](const AsyncValue<bool>*, const AsyncValue<bool>&) {});
  h.loop.elapse(10s);
  auto force = h.container->read(forceUpdateNotifierProvider);
  ASSERT_TRUE(force.hasValue());
  // The default state means neither a forced nor a soft prompt.
  EXPECT_EQ(force.value(), ForceUpdateState{});
  auto recommended = h.container->read(recommendedUpdateNotifierProvider);
  ASSERT_TRUE(recommended.hasValue());
  // 1.0.0 is installed and the store has 1.2.0, and no prompt stands in the way.
  EXPECT_TRUE(recommended.value());

  auto& notifier = h.container->read(recommendedUpdateNotifierProvider.notifier());
  notifier.logShown();
  // The second call must not log again; the list below has "recommended_update_shown" once.
  notifier.logShown();
  // Logs the tap first and then, as the opener answers false, the failure. The result becomes
  // available once the microtasks have run.
  auto result = notifier.openStore();
  h.loop.flushMicrotasks();
  EXPECT_FALSE(result.get());
  EXPECT_EQ(h.events->names, (std::vector<std::string>{"recommended_update_shown", "recommended_update_tapped",
                                                        "recommended_update_store_failed"}));
  sub.close();
}

}  // namespace

namespace {

// Runs the same notifiers with a flag service that serves a payload for one flag. The flags object
// is kept as a member so that a test can change the payload after the first decision.
struct ThresholdHarness : PromptHarness {
  // Flags as the back end would serve them: only "min_app_version_store" has a payload.
  std::shared_ptr<app::testing::FakeFlags> flags = std::make_shared<app::testing::FakeFlags>(std::set<std::string>{"min_app_version_store"});
  ThresholdHarness(std::string current, nlohmann::json payload, std::string storeVersion = "")
      : PromptHarness(std::move(current)) {
    flags->payloads = {{"min_app_version_store", std::move(payload)}};
    // The base constructor has already built a container without flags. It is disposed here and
    // replaced below, because overrides are given to a container when it is created.
    container->dispose();
    neighbours::NeighbourServices s;
    s.logging = events;
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        neighbours::neighbourServicesProvider.overrideWithValue(
            std::make_shared<const neighbours::NeighbourServices>(neighbours::NeighbourServices::withPendingDefaults(s))),
        appVersionReaderProvider.overrideWithValue([v = version] { return Future<std::string>::value(v); }),
        flagAnalyticsServiceProvider.overrideWithValue(std::static_pointer_cast<FlagAnalyticsService>(flags)),
        httpGetProvider.overrideWithValue(answering(200, storeVersion.empty()
                                                              ? std::string(R"({"results":[]})")
                                                              : R"({"results":[{"version":")" + storeVersion + R"("}]})")),
    });
  }
  // Loads the flags first and starts the notifier afterwards, so that the decision is made with
  // the payload already in the cache. Reversing the two could give a first decision without
  // thresholds.
  ForceUpdateState decide() {
    auto cache = container->listen(featureFlagCacheProvider, [](const AsyncValue<FlagValues>*, const AsyncValue<FlagValues>&) {});
    loop.elapse(10s);
    auto sub = container->listen(forceUpdateNotifierProvider,
                                 [](const AsyncValue<ForceUpdateState>*, const AsyncValue<ForceUpdateState>&) {});
    loop.elapse(1s);
    auto v = container->read(forceUpdateNotifierProvider);
    // EXPECT is used because ASSERT needs a function that returns void. The fallback in the next
    // line keeps the test running to a readable mismatch when there is no value.
    EXPECT_TRUE(v.hasValue());
    return v.hasValue() ? v.value() : ForceUpdateState{};
  }
};

TEST(ForceUpdateNotifier, HardAndSoftFromTheThresholds) {
  struct Case {
    const char* name;
    std::string current;
    nlohmann::json payload;
    ForceUpdateState expected;
  };
  // The expected pair is hard, then soft. 1.0.0 lies below both minimums, but the hard prompt
  // replaces the soft one. 2.5 passes 2.0.0 and lies below " 3.0 ", whose spaces must not matter.
  // 3.0.0 equals 3.0, so the missing part counts as zero. The last payload has the number 3 in
  // place of a string, which drops the soft minimum and leaves the hard one at work.
  const std::vector<Case> cases = {
      {"below both: only hard", "1.0.0", {{"min_version", "2.0.0"}, {"min_version_soft", "3.0"}}, {true, false}},
      {"below soft only", "2.5", {{"min_version", "2.0.0"}, {"min_version_soft", " 3.0 "}}, {false, true}},
      {"up to date", "3.0.0", {{"min_version", "2.0.0"}, {"min_version_soft", "3.0"}}, {false, false}},
      {"empty thresholds", "1.0.0", {{"min_version", ""}}, {false, false}},
      {"empty current version", "", {{"min_version", "2.0.0"}}, {false, false}},
      {"malformed soft threshold disables only itself", "1.0.0", {{"min_version", "2.0"}, {"min_version_soft", 3}}, {true, false}},
  };
  for (const auto& c : cases) {
    // A new harness for each case, since a container keeps the state of its earlier decision.
    ThresholdHarness h(c.current, c.payload);
    EXPECT_EQ(h.decide(), c.expected) << c.name;
  }
}

TEST(ForceUpdateNotifier, ADismissedSoftPromptStaysAwayForTheProcess) {
  ThresholdHarness h("2.5", {{"min_version_soft", "3.0"}});
  ASSERT_EQ(h.decide(), (ForceUpdateState{false, true}));
  auto& n = h.container->read(forceUpdateNotifierProvider.notifier());
  n.markSoftShown();
  // Marking the prompt as shown twice must log one event, as the list at the end of the test
  // confirms.
  n.markSoftShown();
  n.dismissSoft();
  EXPECT_EQ(h.container->read(forceUpdateNotifierProvider).value(), ForceUpdateState{});
  // Raises the minimum to 4.0, which 2.5 is still below, so the soft prompt would be due again.
  // The state must stay at the default after refreshSoft(), because the user has already put the
  // prompt off.
  h.flags->payloads["min_app_version_store"] = {{"min_version_soft", "4.0"}};
  n.refreshSoft();
  EXPECT_EQ(h.container->read(forceUpdateNotifierProvider).value(), ForceUpdateState{});
  EXPECT_EQ(h.events->names, (std::vector<std::string>{"force_update_shown", "force_update_soft_dismissed"}));
}

TEST(RecommendedUpdateNotifier, RunsAgainWhenTheSoftPromptIsPutOff) {
  // The store has a newer version, and a recommended minimum asks for the soft prompt first.
  ThresholdHarness h("2.5", {{"min_version_soft", "3.0"}}, "3.1");
  ASSERT_EQ(h.decide(), (ForceUpdateState{false, true}));
  auto sub = h.container->listen(recommendedUpdateNotifierProvider, [](const AsyncValue<bool>*, const AsyncValue<bool>&) {});
  h.loop.elapse(1s);
  ASSERT_TRUE(h.container->read(recommendedUpdateNotifierProvider).hasValue());
  // The value is there but false: the store's newer version is held back while the soft prompt is
  // due.
  EXPECT_FALSE(h.container->read(recommendedUpdateNotifierProvider).value()) << "no banner while the prompt is up";

  // The test does not touch the recommendation itself. Putting the prompt off changes the
  // forced-update state, and the recommendation has to work itself out again from that.
  h.container->read(forceUpdateNotifierProvider.notifier()).dismissSoft();
  h.loop.elapse(1s);
  auto recommended = h.container->read(recommendedUpdateNotifierProvider);
  ASSERT_TRUE(recommended.hasValue());
  EXPECT_TRUE(recommended.value()) << "the store's newer version is offered once the prompt was put off";
  sub.close();
}

}  // namespace

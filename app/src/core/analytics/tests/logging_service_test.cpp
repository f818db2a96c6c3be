/*
 * Exercises the event pipeline from the call that logs an event to the sinks that receive it.
 * Events pass a breadcrumb trail, a queue used until initialisation, sampling of diagnostic names
 * and enrichment with device and session data, and are then handed to the sinks in list order.
 * Recording sinks, some made to fail, show what arrived and in which order. Breadcrumbs and the
 * country code live in process-wide singletons, so the fixture clears them before each of its
 * tests. Time and futures advance when a test moves the fake loop or its clock.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analytics_test_support.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::PipelineFixture;
using testing::RecordingSink;

// Walks the object in its stored order, which for ordered_json is insertion order, so comparing
// the result also checks the positions.
std::vector<std::string> keysOf(const ordered_json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

class LoggingServiceTest : public ::testing::Test {
 protected:
  // Both singletons outlive a test. Left alone, old breadcrumbs would spoil the counts below, and
  // a country code found by one test would show up in another's enriched parameters.
  void SetUp() override {
    BreadcrumbBuffer::instance().clear();
    IpBasedCountryCode::instance().resetForTest();
  }
  FakeEventLoop loop;
  PipelineFixture fixture;
};

TEST_F(LoggingServiceTest, HoldsBackAtMostFiftyEventsUntilInitialisedThenReplaysThemInOrder) {
  auto service = fixture.make();
  // One event more than the queue holds: the oldest, held_0, is dropped, leaving held_1 to
  // held_50. Logging does not fail when the queue is full.
  for (int i = 0; i < 51; ++i) service->logEvent(LoggingEvent("held_" + std::to_string(i))).ignore();
  EXPECT_EQ(service->pendingEventCount(), 50u);
  EXPECT_TRUE(fixture.sink->events.empty());
  // The breadcrumb trail has its own limit of 30 and fills even before initialisation.
  EXPECT_EQ(BreadcrumbBuffer::instance().size(), 30u);

  service->initialize().ignore();
  loop.runPending();

  ASSERT_TRUE(service->isInitialized());
  ASSERT_EQ(fixture.sink->events.size(), 50u);
  EXPECT_EQ(fixture.sink->events.front().name(), "held_1");
  EXPECT_EQ(fixture.sink->events.back().name(), "held_50");
  EXPECT_EQ(service->pendingEventCount(), 0u);
  // The replay adds each name to the trail again.
  auto crumbs = BreadcrumbBuffer::instance().snapshot();
  ASSERT_EQ(crumbs.size(), 30u);
  EXPECT_EQ(crumbs.back()["name"], "held_50");
  // The trail keeps the newest 30 of the names, held_21 up to held_50.
  EXPECT_EQ(crumbs.front()["name"], "held_21");
}

TEST_F(LoggingServiceTest, AFailedDeviceReadLeavesThePipelineHoldingEvents) {
  fixture.platform->failModel = true;
  auto service = fixture.make();
  auto init = service->initialize();
  init.ignore();
  loop.runPending();
  // Initialisation ends with an error rather than hanging, and the pipeline keeps queueing as it
  // did before the attempt.
  ASSERT_TRUE(init.isCompleted());
  EXPECT_NE(init.errorOrNull(), nullptr);
  EXPECT_FALSE(service->isInitialized());
  service->logEvent(LoggingEvent("later")).ignore();
  EXPECT_EQ(service->pendingEventCount(), 1u);

  fixture.platform->failModel = false;
  // A failed attempt does not block another one. The second succeeds and replays the event logged
  // in between.
  service->initialize().ignore();
  loop.runPending();
  EXPECT_EQ(fixture.names(), std::vector<std::string>{"later"});
}

TEST(ShouldSampleOutDiagnostic, ClampsTheRateAndLeavesOtherEventsAlone) {
  struct Case {
    const char* name;
    int rate;
    double random;
    bool dropped;
  };
  // An event is dropped when its random value is at or above the rate as a fraction: at rate 10,
  // 0.1 is dropped and 0.0999 kept. Rates are clamped first, so 150 acts as 100 and keeps 0.99,
  // while -5 acts as 0 and drops even 0.0. The name note_opened is not diagnostic and survives a
  // rate of 0.
  const Case cases[] = {
      {"user_id_set", 0, 0.0, true},        {"user_id_set", 100, 0.999, false}, {"screen_time_spent", 150, 0.99, false},
      {"splash_to_home_time", -5, 0.0, true}, {"user_id_set", 10, 0.1, true},    {"user_id_set", 10, 0.0999, false},
      {"note_opened", 0, 0.9, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldSampleOutDiagnostic(c.name, c.rate, c.random), c.dropped) << c.name << " " << c.rate << " " << c.random;
  }
  // Pins the size of the set, so adding or removing a diagnostic name means changing this number
  // too.
  EXPECT_EQ(diagnosticEventNames().size(), 11u);
}

TEST_F(LoggingServiceTest, SamplesDiagnosticEventsAndReadsTheRateOnlyForThem) {
  int reads = 0;
  LoggingService::Dependencies deps;
  deps.deviceInfoService = std::make_shared<DeviceInfoService>(fixture.platform);
  int rate = 0;
  // Captures by reference, so the pipeline sees the new rate when the test changes it later, and
  // the test sees how often it was asked.
  deps.readSampleRate = [&] {
    ++reads;
    return rate;
  };
  // A fixed value in the middle makes the outcome certain: rate 0 drops the event and rate 100
  // keeps it.
  deps.randomSampleValue = 0.5;
  deps.makeLoggers = [s = fixture.sink] { return std::vector<std::shared_ptr<BaseLogger>>{s}; };
  auto service = LoggingService::create(std::move(deps));
  service->initialize().ignore();
  loop.runPending();

  service->logEvent(LoggingEvent("splash_to_home_time")).ignore();
  service->logEvent(LoggingEvent("note_opened")).ignore();
  // The ordinary event did not ask for the rate; the one read belongs to splash_to_home_time.
  EXPECT_EQ(reads, 1);
  rate = 100;
  service->logEvent(LoggingEvent("splash_to_home_time")).ignore();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(fixture.names(), (std::vector<std::string>{"note_opened", "splash_to_home_time"}));
  // Sampled-out events still leave a breadcrumb.
  EXPECT_EQ(BreadcrumbBuffer::instance().size(), 3u);
}

TEST_F(LoggingServiceTest, EnrichmentPutsTheCommonParametersInOrderAndReplacesTheEventsOwn) {
  auto service = fixture.make();
  service->initialize().ignore();
  loop.runPending();

  ordered_json own = ordered_json::object();
  // Platform and session_id clash with common parameters on purpose, and note_id does not.
  own["platform"] = "android";
  own["note_id"] = "n1";
  own["session_id"] = "mine";
  const ordered_json enriched = service->enrichParameters(&own);
  // The event's own keys keep their places at the front even where the value is replaced, because
  // assigning to an existing key of an ordered_json does not move it. So platform stays first but
  // changes from android to ios.
  const std::vector<std::string> expected = {
      "platform",       "note_id",        "session_id",      "app_version",    "app_build_number",
      "device_name",    "device_model",   "system_name",     "system_version", "device_locale",
      "country_code",   "language_code",  "timezone_offset", "battery_level",  "connection_type",
      "battery_save_mode", "system_brightness", "text_scale_factor", "posthog_distinct_id", "appsflyer_id"};
  EXPECT_EQ(keysOf(enriched), expected);
  EXPECT_EQ(enriched["platform"], "ios");
  EXPECT_EQ(enriched["session_id"], service->sessionId());
  // Vendor ids that are not known yet are sent as empty strings, whereas an unknown user or
  // country leaves its key out.
  EXPECT_EQ(enriched["posthog_distinct_id"], "");
  EXPECT_EQ(enriched["appsflyer_id"], "");
  EXPECT_FALSE(enriched.contains("user_id"));
  EXPECT_FALSE(enriched.contains("ip_based_country_code"));

  service->setUserId("u-1");
  // Enrichment returns its result directly and cannot wait for a lookup, so the lookup is run to
  // its end before the parameters are read again.
  IpBasedCountryCode::instance().setLookup([] { return Future<std::string>::value("NL"); });
  IpBasedCountryCode::instance().getIpBasedCountryCode().ignore();
  loop.runPending();
  // A null pointer stands for an event without parameters of its own, so the common ones are all
  // that is returned.
  const ordered_json later = service->enrichParameters(nullptr);
  const auto keys = keysOf(later);
  const std::vector<std::string> tail(keys.end() - 5, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"session_id", "user_id", "posthog_distinct_id", "appsflyer_id",
                                            "ip_based_country_code"}));
  EXPECT_EQ(later["user_id"], "u-1");
  EXPECT_EQ(later["ip_based_country_code"], "NL");
}

TEST_F(LoggingServiceTest, EverySinkGetsTheEventInOrderWhateverAnEarlierSinkDid) {
  // The four sinks write to one shared log, which makes the order between sinks visible and not
  // just the order within one.
  auto log = fixture.log;
  auto first = std::make_shared<RecordingSink>("first", log);
  auto throwing = std::make_shared<RecordingSink>("throwing", log);
  // Two kinds of failure are covered: an exception thrown during the call and a future that fails
  // afterwards. Neither may keep the event from the sinks behind it.
  throwing->failure = RecordingSink::Failure::throws;
  auto failing = std::make_shared<RecordingSink>("failing", log);
  failing->failure = RecordingSink::Failure::failsFuture;
  auto last = std::make_shared<RecordingSink>("last", log);

  LoggingService::Dependencies deps;
  deps.deviceInfoService = std::make_shared<DeviceInfoService>(fixture.platform);
  deps.randomSampleValue = 0.0;
  deps.makeLoggers = [=] { return std::vector<std::shared_ptr<BaseLogger>>{first, throwing, failing, last}; };
  auto service = LoggingService::create(std::move(deps));
  service->initialize().ignore();
  loop.runPending();

  DevLog::Capture console;
  service->logEvent(LoggingEvent("a")).ignore();
  service->logEvent(LoggingEvent("b")).ignore();
  loop.runPending();
  // An event goes to all four sinks before the next event starts.
  EXPECT_EQ(*log, (std::vector<std::string>{"first:a", "throwing:a", "failing:a", "last:a", "first:b", "throwing:b",
                                            "failing:b", "last:b"}));
  EXPECT_TRUE(console.contains("Failed to log event to logger: "));
  EXPECT_EQ(first->events[0].parameters()->at("session_id"), last->events[0].parameters()->at("session_id"));

  // flush waits for each sink in turn and goes on after a failure.
  log->clear();
  // The open gate keeps the first sink's flush unfinished. If flushing ran in parallel, the others
  // would already be in the log at the next check.
  auto gate = std::make_shared<Completer<void>>();
  first->flushGate = gate;
  auto flushing = service->flush();
  loop.runPending();
  EXPECT_EQ(*log, std::vector<std::string>{"first:flush"});
  gate->complete();
  loop.runPending();
  EXPECT_TRUE(flushing.isCompleted());
  EXPECT_EQ(*log, (std::vector<std::string>{"first:flush", "throwing:flush", "failing:flush", "last:flush"}));
  EXPECT_TRUE(console.contains("Failed to flush logger: "));
}

TEST_F(LoggingServiceTest, UserPropertiesAreHeldUntilInitialisedAndGoOnlyToPropertySinks) {
  auto log = fixture.log;
  auto keeper = std::make_shared<RecordingSink>("keeper", log);
  auto plain = std::make_shared<testing::PlainSink>("plain", log);
  LoggingService::Dependencies deps;
  deps.deviceInfoService = std::make_shared<DeviceInfoService>(fixture.platform);
  // The plain sink comes first in the list but takes no user properties, so the log holds entries
  // of the keeper alone.
  deps.makeLoggers = [=] { return std::vector<std::shared_ptr<BaseLogger>>{plain, keeper}; };
  auto service = LoggingService::create(std::move(deps));

  // Both calls come before initialisation and are kept, then delivered in the order they were
  // made.
  service->setUserProperties(ordered_json{{"app_theme_mode", "dark"}}).ignore();
  service->setUserPropertiesOnce(ordered_json{{"initial_app_locale", "en"}}).ignore();
  EXPECT_TRUE(log->empty());
  service->initialize().ignore();
  loop.runPending();
  EXPECT_EQ(*log, (std::vector<std::string>{R"(keeper:props:{"app_theme_mode":"dark"})",
                                            R"(keeper:once:{"initial_app_locale":"en"})"}));
}

TEST_F(LoggingServiceTest, TheSessionIsRenewedOnResumeAfterTwoIdleHours) {
  auto service = fixture.make();
  service->initialize().ignore();
  loop.runPending();
  const std::string first = service->sessionId();
  ASSERT_EQ(first.size(), 36u);

  // One second under the two-hour limit, so the id stays.
  loop.clock().advance(119min + 59s);
  service->handleResumed();
  EXPECT_EQ(service->sessionId(), first);

  // Activity (here: an event) restarts the idle time.
  loop.clock().advance(100min);
  service->logEvent(LoggingEvent("tap")).ignore();
  // This resume comes 200 minutes after the previous one but 100 after the tap. Without the tap
  // counting as activity, the session would have been renewed here.
  loop.clock().advance(100min);
  service->handleResumed();
  EXPECT_EQ(service->sessionId(), first);

  // At least two hours have now passed since the last activity, so the resume replaces the id.
  loop.clock().advance(120min);
  service->handleResumed();
  EXPECT_NE(service->sessionId(), first);
  EXPECT_EQ(service->sessionId().size(), 36u);
}

TEST_F(LoggingServiceTest, FollowsTheSignedInUser) {
  auto service = fixture.make();
  service->initialize().ignore();
  loop.runPending();

  service->setUserId("u-1");
  loop.runPending();
  // Signing in logs an event of its own, which the counts below include.
  ASSERT_EQ(fixture.names(), std::vector<std::string>{"user_id_set"});
  service->logEvent(LoggingEvent("a")).ignore();
  EXPECT_EQ(fixture.sink->events.back().parameters()->at("user_id"), "u-1");

  service->setUserId(std::nullopt);
  // The id is gone from the very next event, without waiting for the loop.
  service->logEvent(LoggingEvent("b")).ignore();
  EXPECT_FALSE(fixture.sink->events.back().parameters()->contains("user_id"));
  EXPECT_EQ(fixture.names().size(), 3u);  // signing out logs nothing
}

}  // namespace
}  // namespace tess::app

/*
 * Covers the product analytics service: its start, the flags it waits for, user properties and
 * changes of identity. A fake client records what would be sent, while the fixture's callbacks
 * collect logged events and count cache clears and flag refreshes. Country lookups and the rule
 * for resetting an identity are tested separately in tables. The fake loop drives the timeouts and
 * delays, so the order of run and elapse calls decides what has happened at each check. The last
 * test builds the provider graph with fakes at its edges and follows a sign-in through it.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analytics_test_support.hpp"
#include "tess/app/core/analytics/analytics_clients.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/state.hpp"

namespace tess::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// In capitals on purpose: the table below also has the lower-case form, and both must count as
// anonymous.
constexpr const char* kAnonymousId = "0B9C5A1E-7F3D-4C2B-9A8E-1D2C3B4A5F60";

TEST(ShouldResetBeforeIdentifyTest, ResetsOnlyForAnotherUsersIdentity) {
  struct Case {
    const char* current;
    const char* user;
    bool reset;
  };
  // An empty id, the same user or an anonymous id is kept, since nobody else's data hangs on it.
  // Another user's id is reset. The anonymous form is matched exactly, so losing a single digit
  // turns the id into an ordinary user's.
  const Case cases[] = {
      {"", "u1", false},
      {"u1", "u1", false},
      {"0b9c5a1e-7f3d-4c2b-9a8e-1d2c3b4a5f60", "u1", false},
      {kAnonymousId, "u1", false},
      {"u2", "u1", true},
      {"0b9c5a1e-7f3d-4c2b-9a8e-1d2c3b4a5f6", "u1", true},  // one digit short: not anonymous
  };
  for (const auto& c : cases) EXPECT_EQ(shouldResetBeforeIdentify(c.current, c.user), c.reset) << c.current;
}

TEST(CountryServiceTest, DeviceRegionFromTheLocale) {
  struct Case {
    const char* locale;
    std::optional<std::string> region;
  };
  // The region is the last part after an underscore or hyphen, put in capitals, once an encoding
  // such as UTF-8 has been cut off. The outdated codes BU and DD are mapped to MM and DE. A locale
  // without a region gives no value here, unlike the country_code parameter, which repeats the
  // language.
  const Case cases[] = {{"en_US", "US"},          {"en-gb", "GB"},       {"zh_Hans_CN", "CN"}, {"my_BU", "MM"},
                        {"de_DD", "DE"},          {"en", std::nullopt},  {"es_419", "419"},    {"en_US.UTF-8", "US"}};
  for (const auto& c : cases) {
    CountryService service([&] { return std::string(c.locale); }, [] { return Future<json>::value(nullptr); });
    EXPECT_EQ(service.getDeviceRegion(), c.region) << c.locale;
  }
}

TEST(CountryServiceTest, AnEmptyStorefrontAnswerIsReadOnceMoreAfterTwoSeconds) {
  FakeEventLoop loop;
  // The empty first answer causes one more read, and the second comes back in capitals. A third
  // read would run past the end of this list.
  std::vector<json> answers = {"", "nl"};
  int reads = 0;
  CountryService service([] { return std::string("en_US"); }, [&] { return Future<json>::value(answers[reads++]); });
  auto code = service.getStorefrontCountryCode();
  loop.runPending();
  EXPECT_EQ(reads, 1);
  // One millisecond before the two seconds are over, so a retry that came too early would show up
  // here.
  loop.elapse(1999ms);
  EXPECT_EQ(reads, 1);
  loop.elapse(1ms);
  ASSERT_TRUE(code.isCompleted());
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(code.get(), "NL");
}

// Wires the service to a fake client and in-memory preferences, and turns its outgoing callbacks
// into lists and counters. Tests change client, locale or storefront first and then run the loop.
class PostHogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whether the client was set up is remembered for the whole process, so a test would otherwise
    // inherit that state from the one before.
    PostHogService::resetProcessStateForTest();
    BreadcrumbBuffer::instance().clear();
    PostHogService::Dependencies deps;
    deps.client = client;
    deps.prefs = prefs;
    // Both lookups read the fixture's fields when called, so a test may change them after SetUp.
    deps.countryService = std::make_shared<CountryService>([this] { return locale; },
                                                           [this] { return Future<json>::value(storefront); });
    deps.logEvent = [this](const LoggingEvent& e) { logged.push_back(e); };
    deps.clearExposureCache = [this] { ++exposureClears; };
    deps.refreshFromLoadedFlags = [this] {
      ++lateRefreshes;
      return Future<void>::value();
    };
    deps.flushAndRefresh = [this] {
      ++flagRefreshes;
      return Future<void>::value();
    };
    service = PostHogService::create(std::move(deps));
  }

  // Brings the service to a settled start and wipes the traces, so a test sees just its own
  // effects. The exposure and late-refresh counters are not wiped. A failed ASSERT leaves this
  // helper but not the test that called it.
  void initialize(std::optional<std::string> userId = std::nullopt) {
    client->remoteFlags = json{{"some_flag", true}};
    auto init = service->initialize(std::move(userId));
    loop.runPending();
    ASSERT_TRUE(init.isCompleted());
    ASSERT_EQ(init.errorOrNull(), nullptr);
    // The launch properties schedule a flag refresh 500 ms later. If it were still pending, it
    // would be counted in the middle of the test that follows.
    loop.elapse(500ms);  // the launch properties' flag refresh
    client->events.clear();
    logged.clear();
    flagRefreshes = 0;
  }

  // Makes the client carry `id` as its distinct id.
  void carry(const std::string& id) {
    // Goes to the client directly, past the service, so none of the service's identity handling
    // runs and its caches stay as they are.
    client->identify(id, ordered_json::object(), ordered_json::object()).ignore();
    client->events.clear();
  }

  std::vector<std::string> clientEventNames() const {
    std::vector<std::string> names;
    for (const auto& e : client->events) names.push_back(e.name);
    return names;
  }
  std::vector<std::string> loggedNames() const {
    std::vector<std::string> names;
    for (const auto& e : logged) names.push_back(e.name());
    return names;
  }
  std::size_t cachedKeys() const {
    std::size_t n = 0;
    // Finding the prefix at position 0 means the key starts with it; other preferences are not
    // counted.
    for (const auto& key : prefs->getKeys()) n += key.rfind("posthog_", 0) == 0 ? 1 : 0;
    return n;
  }

  // Declared before prefs, whose initialiser needs this loop's clock.
  FakeEventLoop loop;
  std::shared_ptr<cloud::FakeProductAnalytics> client = std::make_shared<cloud::FakeProductAnalytics>();
  std::shared_ptr<SharedPrefsService> prefs =
      std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), loop.clock());
  std::string locale = "de_DE";
  json storefront = "us";
  std::vector<LoggingEvent> logged;
  int exposureClears = 0;
  int lateRefreshes = 0;
  int flagRefreshes = 0;
  std::shared_ptr<PostHogService> service;
};

TEST_F(PostHogServiceTest, InitialisationSendsLaunchPropertiesAndWaitsForTheFlags) {
  // With flags available, initialisation completes without any time passing and does not run into
  // the timeout.
  client->remoteFlags = json{{"some_flag", true}};
  auto init = service->initialize(std::nullopt);
  loop.runPending();
  ASSERT_TRUE(init.isCompleted());
  EXPECT_TRUE(service->isInitialized());
  EXPECT_TRUE(PostHogService::clientSetUpInProcess());
  EXPECT_EQ(service->distinctId(), "anonymous-fake");
  // Platform, device region and storefront are sent as three separate events. The region DE comes
  // from the locale de_DE, and the storefront us is put in capitals.
  ASSERT_EQ(client->events.size(), 3u);
  EXPECT_EQ(client->events[0].properties.dump(), R"({"$set":{"$platform":"iOS"},"$set_once":{"$initial_platform":"iOS"}})");
  EXPECT_EQ(client->events[1].properties.dump(),
            R"({"$set":{"device_region":"DE"},"$set_once":{"initial_device_region":"DE"}})");
  EXPECT_EQ(client->events[2].properties.dump(),
            R"({"$set":{"storefront_country":"US"},"$set_once":{"initial_storefront_country":"US"}})");
  ASSERT_EQ(loggedNames(), std::vector<std::string>{"posthog_feature_flags_loaded"});
  EXPECT_EQ(logged[0].parameters()->at("beat_timeout"), true);
  // Both country properties target flags: one refresh, 500 ms after the last change.
  loop.elapse(499ms);
  EXPECT_EQ(flagRefreshes, 0);
  loop.elapse(1ms);
  EXPECT_EQ(flagRefreshes, 1);
  EXPECT_EQ(service->getFeatureFlag("some_flag").get(), true);
}

TEST_F(PostHogServiceTest, LateFlagsAreLoggedAndRefreshTheCacheOnce) {
  // The flags cannot arrive, so the start has to end through its five-second limit instead.
  client->failReload = true;
  DevLog::Capture console;
  auto init = service->initialize(std::nullopt);
  loop.runPending();
  EXPECT_FALSE(init.isCompleted());
  loop.elapse(5s);
  ASSERT_TRUE(init.isCompleted());
  EXPECT_TRUE(console.contains("[PostHog] Feature flags not loaded within 5000ms, proceeding anyway"));
  ASSERT_EQ(loggedNames(), std::vector<std::string>{"posthog_feature_flags_timeout"});
  EXPECT_EQ(logged[0].parameters()->at("timeout_ms"), 5000);
  EXPECT_EQ(logged[0].parameters()->at("error_type"), "TimeoutException");

  client->failReload = false;
  client->reloadFeatureFlags().ignore();
  loop.runPending();
  // The second reload shows that late flags are handled once: neither the refresh counter nor the
  // logged names grow again.
  client->reloadFeatureFlags().ignore();
  loop.runPending();
  EXPECT_EQ(lateRefreshes, 1);
  EXPECT_EQ(loggedNames(), (std::vector<std::string>{"posthog_feature_flags_timeout", "posthog_feature_flags_loaded"}));
  EXPECT_EQ(logged[1].parameters()->at("beat_timeout"), false);
}

TEST_F(PostHogServiceTest, GuardedOperationsFailBeforeInitialisation) {
  auto props = service->setUserProperties(ordered_json{{"a", 1}});
  auto flag = service->getFeatureFlag("x");
  auto ident = service->identify("u1");
  // The two futures without a value share a type and fit in one loop; the flag's future has
  // another type and is handled separately.
  for (auto* f : {&props, &ident}) f->ignore();
  flag.ignore();
  loop.runPending();
  for (auto* f : {&props, &ident}) ASSERT_NE(f->errorOrNull(), nullptr);
  ASSERT_NE(flag.errorOrNull(), nullptr);
  try {
    // The future holds an exception_ptr, which can be read only by rethrowing it and catching the
    // result.
    std::rethrow_exception(props.errorOrNull());
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "PostHogService must be initialized before use");
  }
  // A refused call must leave no trace in the cache. A stored value would make the same property
  // look unchanged later and keep it from being sent.
  EXPECT_EQ(cachedKeys(), 0u);
}

TEST_F(PostHogServiceTest, PropertiesAreSentOnlyWhenTheirTextChanged) {
  initialize();
  service->setUserProperties(ordered_json{{"app_locale", "en"}, {"count", "1"}}).ignore();
  loop.runPending();
  // The number 1 and the string 1 have the same text, so the second call counts as unchanged and
  // one event remains.
  service->setUserProperties(ordered_json{{"app_locale", "en"}, {"count", 1}}).ignore();
  loop.runPending();
  ASSERT_EQ(client->events.size(), 1u);
  EXPECT_EQ(client->events[0].properties.dump(), R"({"$set":{"app_locale":"en","count":"1"}})");

  service->setUserPropertiesOnce(ordered_json{{"initial_app_locale", "en"}}).ignore();
  loop.runPending();
  // Properties that are set once go through the same check, so repeating them sends nothing
  // either.
  service->setUserPropertiesOnce(ordered_json{{"initial_app_locale", "en"}}).ignore();
  loop.runPending();
  ASSERT_EQ(client->events.size(), 2u);
  EXPECT_EQ(client->events[1].properties.dump(), R"({"$set_once":{"initial_app_locale":"en"}})");
  EXPECT_EQ(flagRefreshes, 0);
  // Neither app_locale nor count targets flags, so no refresh follows even well after the 500 ms
  // delay.
  loop.elapse(1s);
  EXPECT_EQ(flagRefreshes, 0);
}

TEST_F(PostHogServiceTest, AFlagTargetingPropertyGoesThroughPersonPropertiesAndRefreshesFlagsOnce) {
  initialize();
  service->setUserProperties(ordered_json{{"device_region", "FR"}}).ignore();
  loop.elapse(300ms);
  service->setUserProperties(ordered_json{{"storefront_country", "FR"}}).ignore();
  // The second change restarts the delay. At 600 ms in all, the first change's refresh would
  // already have run, but the second is just 300 ms old; at 800 ms the single refresh comes.
  loop.elapse(300ms);
  EXPECT_EQ(flagRefreshes, 0);
  loop.elapse(200ms);
  EXPECT_EQ(flagRefreshes, 1);
  ASSERT_EQ(client->events.size(), 2u);
  // The empty $set_once marks the route through person properties; an ordinary property event, as
  // in the test above, has no such key.
  EXPECT_EQ(client->events[0].properties.dump(), R"({"$set":{"device_region":"FR"},"$set_once":{}})");
}

TEST_F(PostHogServiceTest, IdentifyKeepsAnAnonymousIdentityAndResetsAnotherUsers) {
  initialize();
  carry(kAnonymousId);
  // The caller's customer_user_id is overridden by the id being identified, but keeps its place
  // among the properties.
  service->identify("u1", ordered_json{{"name", "Ada"}, {"customer_user_id", "old"}}).ignore();
  loop.runPending();
  ASSERT_EQ(clientEventNames(), std::vector<std::string>{"$identify"});
  EXPECT_EQ(client->events[0].properties["$set"].dump(), R"({"name":"Ada","customer_user_id":"u1"})");
  EXPECT_EQ(service->distinctId(), "u1");
  // Moving from an anonymous id to a user is not a reset, so no reset event is logged.
  EXPECT_TRUE(logged.empty());

  // Now a different user signs in on a device that carries u1.
  const std::size_t cachedBefore = cachedKeys();
  // Makes sure the later comparison means something: with an empty cache, equal counts would prove
  // nothing.
  ASSERT_GT(cachedBefore, 0u);
  client->events.clear();
  service->identify("u2").ignore();
  loop.runPending();
  // The reset comes first, so u2 does not start under u1's identity. Since it also clears the
  // cache, the three launch properties count as new and are sent again.
  EXPECT_EQ(clientEventNames(), (std::vector<std::string>{"$reset", "$identify", "$set", "$set", "$set"}));
  ASSERT_EQ(loggedNames(), std::vector<std::string>{"posthog_identity_reset"});
  EXPECT_EQ(logged[0].parameters()->at("previous_distinct_id"), "u1");
  EXPECT_EQ(cachedKeys(), cachedBefore);  // cleared, then filled again by the launch properties
  // Sending the country properties again schedules a flag refresh, as at the first start.
  loop.elapse(500ms);
  EXPECT_EQ(flagRefreshes, 1);
}

TEST_F(PostHogServiceTest, IdentityChangesSettleInOrderAndSignOutResets) {
  initialize();
  carry(kAnonymousId);
  int reemitted = 0;
  service->setOnIdentityChanged([&] {
    ++reemitted;
    return Future<void>::value();
  });
  // Puts an entry in the cache, so that finding it empty after the sign-in shows it was cleared.
  service->setUserProperties(ordered_json{{"app_theme_mode", "dark"}}).ignore();
  loop.runPending();

  const AnalyticsUser ada{"u1", "Ada", "ada@example.com"};
  service->handleUserChange(std::nullopt, ada);
  loop.runPending();
  // Moving from no user to a user clears the exposures, runs the identity callback and empties the
  // property cache, once for each.
  EXPECT_EQ(exposureClears, 1);
  EXPECT_EQ(reemitted, 1);
  EXPECT_EQ(cachedKeys(), 0u);
  // The part of the email before the at sign is masked before it leaves; the domain stays.
  EXPECT_EQ(client->events.back().properties["$set"].dump(),
            R"({"name":"Ada","email":"***@example.com","customer_user_id":"u1"})");

  // The same user again: identified again, nothing else.
  client->events.clear();
  service->handleUserChange(ada, ada);
  loop.runPending();
  EXPECT_EQ(clientEventNames(), std::vector<std::string>{"$identify"});
  EXPECT_EQ(exposureClears, 1);
  EXPECT_EQ(reemitted, 1);

  // Signing out: reset, exposure set and caches cleared, nothing re-emitted.
  service->setUserProperties(ordered_json{{"app_theme_mode", "light"}}).ignore();
  loop.runPending();
  client->events.clear();
  service->handleUserChange(ada, std::nullopt);
  loop.runPending();
  EXPECT_EQ(clientEventNames(), std::vector<std::string>{"$reset"});
  EXPECT_EQ(exposureClears, 2);
  EXPECT_EQ(cachedKeys(), 0u);
  EXPECT_EQ(reemitted, 1);
  // No identity change is left waiting once the loop has run.
  EXPECT_TRUE(service->identityChangesSettled().isCompleted());
}

TEST_F(PostHogServiceTest, BeforeSendDropsScreensAndGivesExceptionsTheBreadcrumbs) {
  initialize();
  // Of the four captures in this test, two arrive. The screen event and the socket error are
  // dropped before sending.
  service->capture("$screen", ordered_json{{"$screen_name", "home"}}).ignore();
  // The nested braces make a list holding one object with a type and a value.
  const ordered_json exception = {{"$exception_list", json::array({{{"type", "StateError"}, {"value", "bad state"}}})}};
  service->capture("$exception", exception).ignore();
  // Added between two captures of the same exception. The first therefore goes out unchanged, with
  // the trail empty since SetUp, and the second carries this entry.
  BreadcrumbBuffer::instance().add("note_opened");
  service->capture("$exception", exception).ignore();
  ordered_json noisy = {{"$exception_list", json::array({{{"type", "Io"}, {"value", "SOCKETEXCEPTION: reset"}}})}};
  service->capture("$exception", noisy).ignore();
  loop.runPending();
  ASSERT_EQ(client->events.size(), 2u);
  EXPECT_EQ(client->events[0].properties, exception);
  ASSERT_TRUE(client->events[1].properties.contains("breadcrumbs"));
  EXPECT_EQ(client->events[1].properties["breadcrumbs"][0]["name"], "note_opened");

  // The error reporter's exceptions (already filtered there) get the breadcrumbs too.
  auto port = service->errorReportingPort();
  // The port takes another way in than capture, yet the event ends up with the same breadcrumbs
  // attached.
  port->captureException(ReportedError{"StateError", "bad state"}, ordered_json::object(), StackTrace{}).ignore();
  loop.runPending();
  ASSERT_EQ(client->events.size(), 3u);
  EXPECT_EQ(client->events[2].properties["$exception_type"], "StateError");
  EXPECT_EQ(client->events[2].properties["breadcrumbs"][0]["name"], "note_opened");
}

// The whole provider graph: the service follows the signed-in user once, however often start-up
// initialises it.
TEST(PostHogProviderTest, ARetriedStartUpFollowsTheUserOnce) {
  FakeEventLoop loop;
  // This test does not use the fixture, so it has to clear the process-wide state itself.
  PostHogService::resetProcessStateForTest();
  auto client = std::make_shared<cloud::FakeProductAnalytics>();
  auto prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), loop.clock());
  auto platform = std::make_shared<testing::ScriptedDevicePlatform>();
  // Replaces the platform, the clients and the stored preferences, while the services under test
  // are built by their own providers. The event service gets an empty configuration, which has no
  // address, so it queues nothing.
  ProviderContainer container({
      productAnalyticsClientProvider.overrideWithValue(client),
      firebaseAnalyticsClientProvider.overrideWithValue(std::make_shared<cloud::FakeAnalytics>()),
      attributionClientProvider.overrideWithValue(cloud::makeFakeAttribution()),
      sharedPrefsServiceProvider.overrideWithValue(prefs),
      devicePlatformProvider.overrideWithValue(platform),
      orviEventConfigProvider.overrideWithValue(OrviEventConfig{}),
      countryServiceProvider.overrideWithValue(std::make_shared<CountryService>(
          [] { return std::string("en_US"); }, [] { return Future<json>::value("US"); })),
  });
  auto service = container.read(postHogServiceProvider);
  auto logging = container.read(loggingServiceProvider);
  service->initialize(std::nullopt).ignore();
  // Longer than the five-second flag limit, so each start has ended, with or without flags, before
  // the next step.
  loop.elapse(6s);
  service->initialize(std::nullopt).ignore();
  loop.elapse(6s);
  // Gives the client an anonymous id, so the sign-in below needs no reset. Clearing the events
  // keeps this identify out of the count.
  client->identify(kAnonymousId, ordered_json::object(), ordered_json::object()).ignore();
  client->events.clear();

  container.read(analyticsUserProvider.notifier()).setState(AnalyticsUser{"u1", std::nullopt, std::nullopt});
  loop.runPending();
  int identifies = 0;
  for (const auto& e : client->events) identifies += e.name == "$identify" ? 1 : 0;
  // If each start had added its own listener for the user, the sign-in would be identified twice.
  EXPECT_EQ(identifies, 1);
  EXPECT_EQ(logging->userId(), "u1");
  // The logging service has followed the same sign-in: it knows the user, and its parameters carry
  // the distinct id that the product analytics service now reports.
  EXPECT_EQ(logging->enrichParameters(nullptr)["posthog_distinct_id"], "u1");
}

}  // namespace
}  // namespace tess::app

// The start-up with the real analytics services behind the neighbour slots: the pipeline, the
// product-analytics service (which also serves the flags and the error reports), attribution,
// the lifecycle service and the quick actions, on the cloud layer's fake clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "../../features/intake/tests/intake_test_ports.hpp"
#include "../../features/notifications/tests/push_test_ports.hpp"
#include "tess/app/application/analytics_wiring.hpp"
#include "tess/app/application/app_initialization.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/analytics/orvi_event_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/channels.hpp"

using namespace tess;
using namespace tess::app;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The third service created at step 11 fails the first run, after sign-in and analytics are set up.
class FailOnceHolder : public neighbours::ServiceHolder {
 public:
  Future<void> create() override {
    // The post-decrement tests the old value: with failuresLeft at 1 the first call sees 1 and
    // fails, the second sees 0 and succeeds. At the default of 0 every call succeeds and the
    // counter just runs below zero.
    if (failuresLeft-- > 0) return Future<void>::error(std::make_exception_ptr(std::runtime_error("not yet")));
    return Future<void>::value();
  }
  int failuresLeft = 0;
};

// Holds the fakes as shared pointers next to the container that uses them, so a test can push
// input through a fake and read back what the services sent to it. The loop and the messenger are
// declared before the container and therefore outlive it.
struct WiredStartUp {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  std::shared_ptr<cloud::FakeAnalytics> analytics = std::make_shared<cloud::FakeAnalytics>();
  std::shared_ptr<cloud::FakeProductAnalytics> product = std::make_shared<cloud::FakeProductAnalytics>();
  std::shared_ptr<cloud::FakeAuth> auth = std::make_shared<cloud::FakeAuth>();
  std::shared_ptr<FailOnceHolder> answers = std::make_shared<FailOnceHolder>();
  std::unique_ptr<ProviderContainer> container;
  std::vector<std::string> quickActionCalls;

  // Without a device page, the shortcuts channel has no answer.
  explicit WiredStartUp(bool devicePage = true) {
    ::setenv("TESS_APPSFLYER_DEV_KEY", "test-dev-key", 1);
    // The product-analytics service and the breadcrumb buffer keep state for the whole process.
    // Without these resets a test would start with what an earlier test in the same binary left
    // behind, such as its breadcrumbs.
    PostHogService::resetProcessStateForTest();
    BreadcrumbBuffer::instance().clear();
    // The default messenger is a raw pointer to a member of this object, so the destructor has to
    // take it back before the member goes away.
    ui::setDefaultMessenger(&messenger);
    if (devicePage) connectDevicePage();
    // The answer is in lower case on purpose of coverage: the start-up test expects the person
    // property to read "DE", so the conversion is checked on the way.
    messenger.setMockMethodCallHandler("com.velmoro/storefront", [](const std::string&, const json&) { return json("de"); });

    // The failing holder goes in through the base set, which analyticsOverrides receives together
    // with the fake clients. It succeeds unless a test raises failuresLeft before run().
    neighbours::NeighbourServices base;
    base.onboardingAnswersPersistence = answers;
    auto overrides = analyticsOverrides({analytics, product, cloud::makeFakeAttribution("af-uid-1")}, base);
    // The preferences live in memory and read the fake loop's clock, so their times move with
    // loop.elapse() and not with the wall clock.
    overrides.insert(overrides.end(),
                     {
                         sharedPrefsServiceProvider.overrideWithValue(
                             std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), loop.clock())),
                         firebaseAuthProvider.overrideWithValue(std::static_pointer_cast<cloud::Auth>(auth)),
                         orviEventConfigProvider.overrideWithValue(OrviEventConfig{}),
                     });
    // The device's intake and push services, on ports that find nothing.
    for (auto& o : intake_testing::fakeIntakeServices()) overrides.push_back(std::move(o));
    overrides.push_back(push_testing::fakePushService());
    container = std::make_unique<ProviderContainer>(std::move(overrides));
  }
  // The container is disposed first, while the messenger and the fake clients are still in place
  // for the services it shuts down. After that the two process-wide pointers are cleared, so that
  // code running between tests cannot reach a dead fixture.
  ~WiredStartUp() {
    container->dispose();
    setProductAnalytics(nullptr);
    ui::setDefaultMessenger(nullptr);
  }

  // Records the method name of each call and answers with a JSON null. It is separate from the
  // constructor so that a test can connect the page after the start-up.
  void connectDevicePage() {
    messenger.setMockMethodCallHandler("tessivane/quick_actions", [this](const std::string& method, const json&) {
      quickActionCalls.push_back(method);
      return json();
    });
  }
  // Listening starts the start-up, and the subscription is kept in a member so that the provider
  // stays in use for a later retry(). The 20 seconds are fake time; they cover the awaited steps
  // and the deferred background work, after which the final state is read.
  AsyncValue<void> run() {
    keep_ = container->listen(appInitializationProvider, [](const AsyncValue<void>*, const AsyncValue<void>&) {});
    loop.elapse(20s);
    return container->read(appInitializationProvider);
  }
  // Relies on the subscription made by run(), so call run() first. The same notifier and container
  // are used again, which is what lets a test see doubled subscriptions.
  AsyncValue<void> retry() {
    container->read(appInitializationProvider.notifier()).retry();
    loop.elapse(20s);
    return container->read(appInitializationProvider);
  }
  // Counts exact name matches over everything recorded since the last clear, so a test that wants
  // a clean count clears the list beforehand.
  int productEvents(const std::string& name) const {
    int n = 0;
    for (const auto& e : product->events) n += e.name == name ? 1 : 0;
    return n;
  }
  // The client carries an anonymous id, as on a device nobody signed in on yet.
  void anonymousClient() {
    // The returned future is dropped because the fake client's state is all that matters here.
    // Clearing the events afterwards removes what this call and the start-up recorded; otherwise
    // the later counts of "$identify" would not start from zero.
    product->identify("0b4c3f0e-9a1d-4c2e-8f11-2a6b7c8d9e0f", json::object(), json::object()).ignore();
    product->events.clear();
  }
  int analyticsEvents(const std::string& name) const {
    int n = 0;
    for (const auto& e : analytics->events) n += e.name == name ? 1 : 0;
    return n;
  }

 private:
  // Set by run() and held until the fixture is destroyed, after the container has been disposed in
  // the destructor body.
  ProviderSubscription<AsyncValue<void>> keep_;
};

TEST(AnalyticsWiring, StartUpRunsTheRealServicesAndFlagsGoThroughProductAnalytics) {
  WiredStartUp app;
  ASSERT_TRUE(app.run().hasValue());

  auto postHog = app.container->read(postHogServiceProvider);
  EXPECT_TRUE(postHog->isInitialized());
  // Compares addresses, so a second instance behind the flag slot would fail even if it behaved
  // the same. The cast converts to the base class first, because both sides must point to the same
  // subobject.
  EXPECT_EQ(app.container->read(flagAnalyticsServiceProvider).get(), static_cast<FlagAnalyticsService*>(postHog.get()))
      << "the flag cache reads through the product-analytics service";
  EXPECT_GE(app.product->reloads, 1);

  auto logging = app.container->read(loggingServiceProvider);
  EXPECT_TRUE(logging->isInitialized());
  // The lifecycle service was started by the deferred background task and its event reached the
  // analytics sink with the common parameters, including the attribution id.
  ASSERT_EQ(app.analyticsEvents("app_start"), 1);
  // The count above has already shown that there is exactly one such event, so the loop body is
  // sure to check something. The empty default given to value() turns a missing id into a plain
  // mismatch instead of an exception.
  for (const auto& e : app.analytics->events) {
    if (e.name != "app_start") continue;
    EXPECT_EQ(e.parameters.value("appsflyer_id", ""), "af-uid-1");
    EXPECT_TRUE(e.parameters.contains("session_id"));
    EXPECT_TRUE(e.parameters.contains("app_version"));
  }
  // The attribution id reached product analytics as a person property; the store country too.
  bool sawAttributionId = false;
  bool sawStorefront = false;
  for (const auto& e : app.product->events) {
    // Person properties travel in an event called "$set" that carries an inner object of the same
    // name. The attribution id and the country may come in different events, so the flags are
    // gathered with |= over the whole list.
    if (e.name != "$set" || !e.properties.contains("$set")) continue;
    const auto& set = e.properties["$set"];
    sawAttributionId |= set.contains("appsflyer_id");
    sawStorefront |= set.value("storefront_country", "") == "DE";
  }
  EXPECT_TRUE(sawAttributionId);
  EXPECT_TRUE(sawStorefront);
  // The home-screen shortcuts were registered with the device.
  EXPECT_EQ(app.quickActionCalls, std::vector<std::string>{"setItems"});
}

TEST(AnalyticsWiring, SignInReachesThePipelineAndProductAnalyticsWithoutTheAddressInClear) {
  WiredStartUp app;
  ASSERT_TRUE(app.run().hasValue());
  app.anonymousClient();

  // The user appears after the start-up has finished, so the services have to hear it through
  // their subscription to the sign-in state and not from a value read during initialization.
  app.auth->setUser(cloud::User{.uid = "u-42", .email = std::string("ada@example.com"), .displayName = std::string("Ada")});
  app.loop.elapse(2s);

  EXPECT_EQ(app.container->read(loggingServiceProvider)->userId(), std::optional<std::string>("u-42"));
  EXPECT_EQ(app.analytics->userId, std::optional<std::string>("u-42"));
  // Exactly one is required, because a second subscriber to the sign-in state would show up here
  // as a second identify event.
  ASSERT_EQ(app.productEvents("$identify"), 1);
  for (const auto& e : app.product->events) {
    if (e.name != "$identify") continue;
    ASSERT_TRUE(e.properties.contains("$set"));
    const auto& set = e.properties["$set"];
    EXPECT_EQ(set.value("customer_user_id", ""), "u-42");
    EXPECT_EQ(set.value("name", ""), "Ada");
    EXPECT_EQ(set.value("email", ""), "***@example.com");
  }
  EXPECT_EQ(app.product->distinctId(), "u-42");

  // Signing out resets the product-analytics identity and clears the pipeline's user.
  app.auth->setUser(std::nullopt);
  app.loop.elapse(2s);
  EXPECT_EQ(app.productEvents("$reset"), 1);
  EXPECT_EQ(app.container->read(loggingServiceProvider)->userId(), std::nullopt);
}

TEST(AnalyticsWiring, RecordErrorReachesProductAnalyticsWithTheBreadcrumbs) {
  WiredStartUp app;
  ASSERT_TRUE(app.run().hasValue());
  // Drops the start-up's events, so the single "$exception" counted below must come from the
  // recordError call.
  app.product->events.clear();

  // recordError is a free function without a container argument, so the report finds the
  // product-analytics client through process-wide state. That is why the fixture has to stay alive
  // here and clears the pointer when it ends.
  recordError(std::make_exception_ptr(std::logic_error("wiring test failure")), StackTrace{}, std::string("Wiring test"));
  app.loop.elapse(1s);

  ASSERT_EQ(app.productEvents("$exception"), 1);
  for (const auto& e : app.product->events) {
    if (e.name != "$exception") continue;
    EXPECT_EQ(e.properties.value("$exception_message", ""), "wiring test failure");
    ASSERT_TRUE(e.properties.contains("breadcrumbs"));
    // The buffer was emptied in the fixture's constructor, so the entries found here were left
    // since then, by this test's own run.
    EXPECT_FALSE(e.properties["breadcrumbs"].empty());
  }
}

TEST(AnalyticsWiring, ARetriedStartUpSubscribesAndStartsOncePerContainer) {
  WiredStartUp app;
  // Has to be set before run(), since the holder is asked during the sequence. The first run then
  // ends in an error and the retry finds the counter at 0.
  app.answers->failuresLeft = 1;
  ASSERT_TRUE(app.run().hasError());
  ASSERT_TRUE(app.retry().hasValue());

  // Two runs took place in one container, yet the lifecycle service may announce itself once.
  EXPECT_EQ(app.analyticsEvents("app_start"), 1);

  app.anonymousClient();
  app.auth->setUser(cloud::User{.uid = "u-7"});
  app.loop.elapse(2s);
  // If the retry had subscribed again, one sign-in would be heard twice and give two identify
  // events.
  EXPECT_EQ(app.productEvents("$identify"), 1) << "the product-analytics service follows the user once";
  EXPECT_EQ(app.container->read(loggingServiceProvider)->userId(), std::optional<std::string>("u-7"));
}

TEST(AnalyticsWiring, ShortcutsAreRegisteredOnceEvenWithoutAnAnswer) {
  // The host holds device calls until a page connects, so App asks once and never again.
  WiredStartUp app(/*devicePage=*/false);
  ASSERT_TRUE(app.run().hasValue()) << "a missing shortcuts facility does not fail the start-up";
  // The page connects after the start-up is over. From now on a new registration would reach the
  // handler and fill quickActionCalls, so the empty list at the end shows that none was sent.
  app.connectDevicePage();
  app.loop.elapse(10s);
  int registrations = 0;
  // The messenger's log also holds calls that no handler answered, so the one early request is
  // counted here although quickActionCalls stays empty.
  for (const auto& call : app.messenger.log) registrations += call.channel == "tessivane/quick_actions" ? 1 : 0;
  EXPECT_EQ(registrations, 1);
  EXPECT_TRUE(app.quickActionCalls.empty());
}

}  // namespace

/*
 * Checks what each analytics sink passes on to its provider, using fake clients that record the
 * calls they receive. The Firebase, PostHog and AppsFlyer loggers each take a LoggingEvent and
 * apply their own rules for dropping, renaming or converting it. The AppsflyerService tests cover
 * its start, its deep link callbacks and the link between device id and user. Work is
 * asynchronous, so the tests run the fake loop before they read the recorded results.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/analytics_sinks.hpp"
#include "tess/app/core/analytics/appsflyer_service.hpp"
#include "tess/app/core/analytics/posthog_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/cloud/analytics.hpp"
#include "tess/cloud/attribution.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using nlohmann::ordered_json;

// Fails the property whose name is given.
class FlakyAnalytics : public cloud::FakeAnalytics {
 public:
  std::string failingProperty;
  std::vector<std::string> setOrder;
  Future<void> setUserProperty(const std::string& name, const std::optional<std::string>& value) override {
    // Recorded before the failure check, so setOrder holds attempted names, including the refused
    // one, while userProperties holds only those that reached the base class.
    setOrder.push_back(name);
    if (name == failingProperty) return Future<void>::error(std::make_exception_ptr(std::runtime_error("refused")));
    return FakeAnalytics::setUserProperty(name, value);
  }
};

// Keeps each call in order and answers at once: logEvent always reports success and the device id
// is always "af-1".
class RecordingAttribution : public cloud::Attribution {
 public:
  std::vector<std::pair<std::string, ordered_json>> events;
  std::vector<std::string> customerIds;
  std::vector<std::vector<std::string>> emails;
  Future<void> start() override { return Future<void>::value(); }
  void setCustomerUserId(const std::string& id) override { customerIds.push_back(id); }
  void setUserEmails(const std::vector<std::string>& e) override { emails.push_back(e); }
  Future<bool> logEvent(const std::string& name, const ordered_json& values) override {
    events.emplace_back(name, values);
    return Future<bool>::value(true);
  }
  Future<std::string> getUid() override { return Future<std::string>::value("af-1"); }
  Stream<nlohmann::json> onDeepLink() override { return controller_.stream(); }
  Stream<nlohmann::json> onInstallConversionData() override { return controller_.stream(); }
  void deliverDeepLink(const nlohmann::json& link) override { controller_.add(link); }

 private:
  // Feeds both the deep link stream and the install conversion stream.
  StreamController<nlohmann::json> controller_{true};
};

TEST(FirebaseAnalyticsLoggerTest, SkipsItsSetAndSendsBooleansAsText) {
  FakeEventLoop loop;
  auto analytics = std::make_shared<cloud::FakeAnalytics>();
  FirebaseAnalyticsLogger sink(analytics);

  // None of these five may reach the client; the count of 2 below covers only note_created and
  // bare.
  for (const char* skipped : {"screen_time_spent", "app_backgrounded", "onboarding_lifecycle", "note_upload_progress",
                              "sample_note_create_first_note_cta_tapped"}) {
    sink.logEvent(LoggingEvent(skipped, ordered_json{{"x", 1}})).ignore();
  }
  // An ordered object keeps insertion order, which the comparison with dump() depends on. Booleans
  // turn into text while the number 3 stays a number.
  ordered_json params = ordered_json::object();
  params["is_new"] = true;
  params["count"] = 3;
  params["was_shared"] = false;
  sink.logEvent(LoggingEvent("note_created", params)).ignore();
  sink.logEvent(LoggingEvent("bare")).ignore();
  loop.runPending();

  ASSERT_EQ(analytics->events.size(), 2u);
  EXPECT_EQ(analytics->events[0].name, "note_created");
  EXPECT_EQ(analytics->events[0].parameters.dump(), R"({"is_new":"true","count":3,"was_shared":"false"})");
  // An event logged without parameters arrives with null, not with an empty object.
  EXPECT_TRUE(analytics->events[1].parameters.is_null());
}

TEST(FirebaseAnalyticsLoggerTest, TheFirstFailingPropertyEndsTheLoop) {
  FakeEventLoop loop;
  auto analytics = std::make_shared<FlakyAnalytics>();
  analytics->failingProperty = "b";
  FirebaseAnalyticsLogger sink(analytics);
  DevLog::Capture console;
  // Properties are set one after another as text: a is stored as "1.5", b is refused, and c is
  // never tried.
  auto done = sink.setUserProperties(ordered_json{{"a", 1.5}, {"b", true}, {"c", "x"}});
  loop.runPending();
  EXPECT_TRUE(done.isCompleted());
  // The caller sees a normal completion; the refusal shows up only in the console line checked
  // below.
  EXPECT_EQ(done.errorOrNull(), nullptr);
  EXPECT_EQ(analytics->setOrder, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(analytics->userProperties.at("a"), "1.5");
  EXPECT_FALSE(analytics->userProperties.contains("c"));
  EXPECT_TRUE(console.contains("FirebaseAnalyticsLogger setUserProperties error: "));
}

TEST(PostHogLoggerTest, LeavesOutRetiredEventsAndMostOnboardingLifecycleEvents) {
  struct Case {
    LoggingEvent event;
    bool retired;
  };
  // An onboarding_lifecycle event is kept only for the lifecycle_type values "error" and
  // "webViewProcessRecovered". The text "error" under another key does not count, nor does an
  // event without parameters. screen_time_spent is kept here although the Firebase sink skips it.
  const Case cases[] = {
      {LoggingEvent("feature_intro_shown"), true},
      {LoggingEvent("onboarding_name_provider_initialized"), true},
      {LoggingEvent("onboarding_lifecycle", ordered_json{{"lifecycle_type", "error"}}), false},
      {LoggingEvent("onboarding_lifecycle", ordered_json{{"lifecycle_type", "webViewProcessRecovered"}}), false},
      {LoggingEvent("onboarding_lifecycle", ordered_json{{"lifecycle_type", "pageLoadFinished"}}), true},
      {LoggingEvent("onboarding_lifecycle", ordered_json{{"other", "error"}}), true},
      {LoggingEvent("onboarding_lifecycle"), true},
      {LoggingEvent("screen_time_spent"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(PostHogLogger::isRetiredFromPostHog(c.event), c.retired) << c.event.toString();
}

TEST(PostHogLoggerTest, CapturesThroughTheServiceKeepingBooleans) {
  FakeEventLoop loop;
  auto client = std::make_shared<cloud::FakeProductAnalytics>();
  PostHogService::Dependencies deps;
  deps.client = client;
  deps.prefs = std::make_shared<SharedPrefsService>(PreferencesStore::inMemory(), Clock::current());
  PostHogLogger sink(PostHogService::create(deps));
  sink.logEvent(LoggingEvent("note_created", ordered_json{{"is_new", true}})).ignore();
  sink.logEvent(LoggingEvent("home_empty_state_viewed")).ignore();
  loop.runPending();
  // Two events were logged, but home_empty_state_viewed is left out.
  ASSERT_EQ(client->events.size(), 1u);
  // The value is still a JSON boolean, unlike the text "true" that the Firebase sink sends.
  EXPECT_EQ(client->events[0].properties["is_new"], true);
}

TEST(AppsflyerLoggerTest, SendsEveryNameWithoutValuesMappingTwo) {
  FakeEventLoop loop;
  auto attribution = std::make_shared<RecordingAttribution>();
  auto service = std::make_shared<AppsflyerService>(attribution);
  AppsflyerLogger sink(service);

  sink.logEvent(LoggingEvent("auth_sign_in")).ignore();  // before initialisation: nothing
  service->initialize("dev-key", std::nullopt).ignore();
  loop.runPending();
  ASSERT_TRUE(service->isInitialized());
  EXPECT_EQ(service->appsflyerId(), "af-1");

  sink.logEvent(LoggingEvent("auth_sign_in", ordered_json{{"method", "google"}})).ignore();
  sink.logEvent(LoggingEvent("create_note_succeeded")).ignore();
  sink.logEvent(LoggingEvent("screen_time_spent", ordered_json{{"time_spent", 2.0}})).ignore();
  loop.runPending();
  // Four events were logged; the one sent before initialisation was dropped rather than held back
  // for later, so three remain.
  ASSERT_EQ(attribution->events.size(), 3u);
  // auth_sign_in and create_note_succeeded are renamed, while screen_time_spent keeps its name.
  // Parameters such as method and time_spent are not passed on.
  EXPECT_EQ(attribution->events[0].first, "af_login");
  EXPECT_EQ(attribution->events[1].first, "output_completed");
  EXPECT_EQ(attribution->events[2].first, "screen_time_spent");
  for (const auto& [name, values] : attribution->events) EXPECT_TRUE(values.empty()) << name;
}

TEST(AppsflyerServiceTest, AnEmptyDevKeyFailsInitialisation) {
  FakeEventLoop loop;
  AppsflyerService service(std::make_shared<RecordingAttribution>());
  auto init = service.initialize("", std::nullopt);
  init.ignore();
  loop.runPending();
  // Has to stop the test on failure, because rethrowing a null exception pointer is undefined
  // behaviour.
  ASSERT_NE(init.errorOrNull(), nullptr);
  try {
    std::rethrow_exception(init.errorOrNull());
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "AppsFlyer dev key is empty");
  }
  EXPECT_FALSE(service.isInitialized());
  EXPECT_FALSE(service.appsflyerId().has_value());
}

TEST(AppsflyerServiceTest, CallbacksRegisteredBeforeTheStartHearLinksAndLaterOnesOnlyWarn) {
  FakeEventLoop loop;
  auto attribution = std::make_shared<RecordingAttribution>();
  AppsflyerService service(attribution);
  std::vector<std::string> heard;
  // Both callbacks are kept, and each hears a link in the order of registration.
  service.onDeepLinking([&heard](const nlohmann::json& r) { heard.push_back("first " + r.value("link", "")); });
  service.onDeepLinking([&heard](const nlohmann::json& r) { heard.push_back("second " + r.value("link", "")); });
  service.initialize("dev-key", std::nullopt).ignore();
  loop.runPending();
  // Starts after initialisation, so the captured output covers the late registration.
  auto capture = DevLog::capture();
  service.onDeepLinking([&heard](const nlohmann::json&) { heard.push_back("late"); });
  EXPECT_TRUE(capture.contains("Warning: onDeepLinking called after SDK initialization."));
  attribution->deliverDeepLink(nlohmann::json{{"link", "tessivane://x"}});
  loop.runPending();
  // The late callback is missing from the list: registering after the start gives the warning and
  // nothing else.
  EXPECT_EQ(heard, (std::vector<std::string>{"first tessivane://x", "second tessivane://x"}));
  // Starting twice does nothing the second time.
  service.initialize("dev-key", std::nullopt).ignore();
  loop.runPending();
  // Neither start was given a user, so no customer id was set.
  EXPECT_TRUE(attribution->customerIds.empty());
}

TEST(AppsflyerServiceTest, TheDeviceIdIsTiedToEachSignedInUserAndSentToTheBackEnd) {
  FakeEventLoop loop;
  auto attribution = std::make_shared<RecordingAttribution>();
  std::vector<std::string> synced;
  bool failSync = false;
  // The callback receives the device id, not the user's id. It reads failSync by reference, so the
  // test can switch to failure later, and a failed call returns before it is added to synced.
  AppsflyerService service(attribution, [&](const std::string& uid) {
    if (failSync) return Future<void>::error(std::make_exception_ptr(std::runtime_error("unavailable")));
    synced.push_back(uid);
    return Future<void>::value();
  });
  // Before the start a change of user ties nothing.
  service.onUserChanged(AnalyticsUser{"u0", std::nullopt, std::nullopt});
  // Starting with a user already signed in does the same work as a later change of user: it sets
  // the customer id, sends the hashed email and syncs the device id.
  service.initialize("dev-key", AnalyticsUser{"u1", std::nullopt, std::string("a@example.com")}).ignore();
  loop.runPending();
  EXPECT_EQ(attribution->customerIds, std::vector<std::string>{"u1"});
  // Only the address's SHA-256 (trimmed, lower-cased) goes to the provider.
  EXPECT_EQ(attribution->emails,
            (std::vector<std::vector<std::string>>{{"08168cd80dfd534ab0f10af10f1303fe00af2d43ab5c1432360d137f8197e17a"}}));
  EXPECT_EQ(synced, std::vector<std::string>{"af-1"});

  service.onUserChanged(std::nullopt);  // signed out: nothing sent
  service.onUserChanged(AnalyticsUser{"u2", std::nullopt, std::nullopt});
  loop.runPending();
  // u0 never appears, because it came before the start, and signing out added no entry.
  EXPECT_EQ(attribution->customerIds, (std::vector<std::string>{"u1", "u2"}));
  // u2 has no email, so the only entry is still the one from u1.
  EXPECT_EQ(attribution->emails.size(), 1u);
  // The same device id is synced again for the new user, hence "af-1" twice.
  EXPECT_EQ(synced, (std::vector<std::string>{"af-1", "af-1"}));

  // A failed sync is logged and never fails the caller.
  failSync = true;
  auto capture = DevLog::capture();
  service.onUserChanged(AnalyticsUser{"u3", std::nullopt, std::nullopt});
  loop.runPending();
  EXPECT_TRUE(capture.contains("Error updating user table with AppsFlyer UID: "));
  EXPECT_TRUE(service.isInitialized());
}

}  // namespace
}  // namespace tess::app

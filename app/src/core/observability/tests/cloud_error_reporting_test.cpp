/*
 * Sends errors through the real adapters into fake clients and checks what arrives there. The
 * fixture installs the adapters, recordError sorts the error, and the loop runs pending work
 * before the fakes are examined. Unexpected errors reach both clients, expected ones only product
 * analytics. The tests without the fixture call the describer and the crash reporter port
 * directly, with nothing installed.
 */
#include "tess/app/core/observability/cloud_error_reporting.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tess/cloud/cloud_error.hpp"
#include "tess/cloud/crash_reporter.hpp"
#include "tess/cloud/product_analytics.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using nlohmann::ordered_json;

// E is deduced from the argument, so the stored exception keeps its concrete type. A base-class
// parameter would slice it, and the reported type name and the describer's type check would
// change.
template <class E>
std::exception_ptr cloudErr(E e) {
  return std::make_exception_ptr(std::move(e));
}

class CloudErrorReportingTest : public ::testing::Test {
 protected:
  void SetUp() override { installCloudErrorReporting(crashClient, analyticsClient); }
  // The hooks outlive the fixture. Left installed, they would keep these clients alive and send a
  // later test's reports to them.
  void TearDown() override {
    setCrashReporter(nullptr);
    setProductAnalytics(nullptr);
    setCloudErrorDescriber({});
  }

  FakeEventLoop loop;
  std::shared_ptr<cloud::FakeCrashReporter> crashClient = std::make_shared<cloud::FakeCrashReporter>();
  std::shared_ptr<cloud::FakeProductAnalytics> analyticsClient = std::make_shared<cloud::FakeProductAnalytics>();
  // These references own nothing and must be declared after the pointers they are initialised
  // from. Once a test resets those pointers, they are valid only while an adapter still holds the
  // client.
  cloud::FakeCrashReporter& crash = *crashClient;
  cloud::FakeProductAnalytics& analytics = *analyticsClient;
};

TEST_F(CloudErrorReportingTest, UnexpectedErrorReachesCrashReporterAndProductAnalytics) {
  const StackTrace stack{{"#0 saveNote (notes_repository.cpp:42)", "#1 main"}};
  ordered_json extra = ordered_json::object();
  extra["note_id"] = "n-17";
  extra["attempt"] = 3;
  // The address must arrive masked as "<email>" at both clients.
  extra["owner"] = "ann@example.com";

  recordError(cloudErr(std::logic_error("index out of range")), stack, "Saving note", extra);
  loop.runPending();

  ASSERT_EQ(crash.reports.size(), 1u);
  const auto& report = crash.reports[0];
  EXPECT_EQ(report.exception, "logic_error: index out of range");
  EXPECT_EQ(report.reason, "Saving note");
  // Extras become "key: value" lines in insertion order, with the number 3 turned into text.
  // Sorted keys would put `attempt` first.
  EXPECT_EQ(report.information, (std::vector<std::string>{"note_id: n-17", "attempt: 3", "owner: <email>"}));
  EXPECT_EQ(report.stackTrace, stack.toString());
  EXPECT_FALSE(report.fatal);

  ASSERT_EQ(analytics.events.size(), 1u);
  const auto& event = analytics.events[0];
  EXPECT_EQ(event.name, "$exception");
  // value() returns the given default when the key is absent, so a missing property shows up as a
  // failed comparison instead of an exception.
  EXPECT_EQ(event.properties.value("$exception_type", ""), "logic_error");
  EXPECT_EQ(event.properties.value("$exception_message", ""), "index out of range");
  EXPECT_EQ(event.properties.value("context", ""), "Saving note");
  EXPECT_EQ(event.properties.value("note_id", ""), "n-17");
  EXPECT_EQ(event.properties.value("owner", ""), "<email>");
  EXPECT_EQ(event.properties.value("stack_trace", ""), stack.toString());
}

TEST_F(CloudErrorReportingTest, UnexpectedCloudErrorIsReportedWithItsPluginAndCode) {
  // This code is not treated as expected, so both clients get the error. Its text carries the
  // describer's name "cloud_firestore", not the cloud layer's "firestore".
  recordError(cloudErr(cloud::FirestoreException("permission-denied", "Missing or insufficient permissions.")), StackTrace{},
              "Loading folders");
  loop.runPending();

  ASSERT_EQ(crash.reports.size(), 1u);
  EXPECT_EQ(crash.reports[0].exception,
            "FirestoreException: [cloud_firestore/permission-denied] Missing or insufficient permissions.");
  EXPECT_TRUE(crash.reports[0].information.empty());
  ASSERT_EQ(analytics.events.size(), 1u);
  EXPECT_EQ(analytics.events[0].name, "$exception");
  // With an empty stack the adapter leaves the key out instead of sending an empty string.
  EXPECT_FALSE(analytics.events[0].properties.contains("stack_trace"));
}

TEST_F(CloudErrorReportingTest, ExpectedCloudErrorsGoOnlyToProductAnalytics) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* reason;
    const char* type;
    const char* message;
  };
  // The first three cases share the reason "network" although their codes and services differ,
  // while the auth codes map to reasons of their own. The collision message holds an address,
  // which has to come out masked.
  const std::vector<Case> cases = {
      {"functions unavailable", cloudErr(cloud::FunctionsException("unavailable", "Service unavailable")), "network",
       "FunctionsException", "[firebase_functions/unavailable] Service unavailable"},
      {"firestore deadline", cloudErr(cloud::FirestoreException("deadline-exceeded", "Deadline exceeded")), "network",
       "FirestoreException", "[cloud_firestore/deadline-exceeded] Deadline exceeded"},
      {"storage retry limit", cloudErr(cloud::StorageException("retry-limit-exceeded", "Retry limit exceeded")), "network",
       "StorageException", "[firebase_storage/retry-limit-exceeded] Retry limit exceeded"},
      {"auth collision", cloudErr(cloud::AuthException("credential-already-in-use", "Already linked to bob@example.com")),
       "auth_account_collision", "AuthException", "[firebase_auth/credential-already-in-use] Already linked to <email>"},
      {"auth action code", cloudErr(cloud::AuthException("expired-action-code", "The link has expired")),
       "auth_action_code_invalid", "AuthException", "[firebase_auth/expired-action-code] The link has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake keeps collecting, so events are cleared to let each case expect exactly one. Crash
    // reports are not cleared: a stray one fails its own case and those after it.
    analytics.events.clear();
    recordError(c.error, StackTrace{}, "Syncing");
    loop.runPending();

    EXPECT_TRUE(crash.reports.empty());
    ASSERT_EQ(analytics.events.size(), 1u);
    const auto& props = analytics.events[0].properties;
    EXPECT_EQ(analytics.events[0].name, "expected_error");
    EXPECT_EQ(props.value("reason", ""), c.reason);
    EXPECT_EQ(props.value("error_type", ""), c.type);
    EXPECT_EQ(props.value("context", ""), "Syncing");
    EXPECT_EQ(props.value("message", ""), c.message);
  }
}

// The app instance that made the clients may go before the last report (a failed start, the
// host's shut-down): the installed adapters keep the clients they send to.
TEST_F(CloudErrorReportingTest, ReportsStillReachTheClientsAfterTheirMakerDropsThem) {
  // Weak pointers watch the clients without owning them; shared copies would keep them alive and
  // hide whether the adapters do.
  std::weak_ptr<cloud::FakeCrashReporter> crashLeft = crashClient;
  std::weak_ptr<cloud::FakeProductAnalytics> analyticsLeft = analyticsClient;
  // Drops the fixture's ownership, leaving the installed adapters to hold the clients.
  crashClient.reset();
  analyticsClient.reset();

  recordError(cloudErr(std::logic_error("late")), StackTrace{}, "Shutting down");
  loop.runPending();

  auto crashKept = crashLeft.lock();
  auto analyticsKept = analyticsLeft.lock();
  ASSERT_NE(crashKept, nullptr);
  ASSERT_NE(analyticsKept, nullptr);
  ASSERT_EQ(crashKept->reports.size(), 1u);
  EXPECT_EQ(crashKept->reports[0].exception, "logic_error: late");
  ASSERT_EQ(analyticsKept->events.size(), 1u);
  EXPECT_EQ(analyticsKept->events[0].name, "$exception");

  // Removing the adapters lets the clients go.
  crashKept.reset();
  // The locked pointers are owners too, so they go before the check; otherwise expired() would
  // stay false even with the adapters gone.
  analyticsKept.reset();
  setCrashReporter(nullptr);
  setProductAnalytics(nullptr);
  EXPECT_TRUE(crashLeft.expired());
  EXPECT_TRUE(analyticsLeft.expired());
}

TEST(CloudErrorDescriber, MapsEachCloudErrorKind) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* plugin;
    const char* code;
    bool auth;
  };
  // Codes pass through unchanged, the plugin takes the classifier's name, and the auth flag is set
  // for the auth case alone.
  const std::vector<Case> cases = {
      {"auth", cloudErr(cloud::AuthException("network-request-failed", "A network error occurred")), "firebase_auth",
       "network-request-failed", true},
      {"firestore", cloudErr(cloud::FirestoreException("not-found", "No document")), "cloud_firestore", "not-found", false},
      {"functions", cloudErr(cloud::FunctionsException("internal", "Internal", {{"why", "x"}})), "firebase_functions",
       "internal", false},
      {"storage", cloudErr(cloud::StorageException("object-not-found", "No object")), "firebase_storage",
       "object-not-found", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = describeCloudLayerError(c.error);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->plugin, c.plugin);
    EXPECT_EQ(info->code, c.code);
    EXPECT_EQ(info->isAuthError, c.auth);
    ASSERT_TRUE(info->message.has_value());
  }
  // The loop checks only that a message is present; here its text is compared, without the
  // "[plugin/code]" prefix that reports carry.
  EXPECT_EQ(describeCloudLayerError(cloudErr(cloud::AuthException("user-disabled", "Account disabled")))->message,
            "Account disabled");

  // Not errors of the cloud services the classifier knows.
  EXPECT_FALSE(describeCloudLayerError(cloudErr(cloud::HttpException(cloud::HttpException::Kind::badResponse, "HTTP 500", 500))));
  // This is a CloudException, but "app-check" has no entry in the plugin name table, so it gets no
  // description.
  EXPECT_FALSE(describeCloudLayerError(cloudErr(cloud::CloudException("app-check", "failed", "App attestation failed"))));
  EXPECT_FALSE(describeCloudLayerError(cloudErr(std::runtime_error("plain"))));
  EXPECT_FALSE(describeCloudLayerError(nullptr));
}

TEST(CloudCrashReporterPort, ForwardsTheUserIdentifier) {
  FakeEventLoop loop;
  auto client = std::make_shared<cloud::FakeCrashReporter>();
  auto port = makeCrashReporterPort(client);
  bool done = false;
  // `done` shows that the returned future completes, beyond the client being called. The callback
  // holds it by reference, so it has to stay in scope until the loop has run.
  port->setUserIdentifier("uid-42").then([&] { done = true; }).ignore();
  loop.runPending();
  EXPECT_TRUE(done);
  EXPECT_EQ(client->userIdentifier, "uid-42");
}

}  // namespace
}  // namespace tess::app

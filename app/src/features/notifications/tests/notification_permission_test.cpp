/*
 * Tests the permission notifier against a fake device, preferences store and explanatory sheet.
 * The device's answer is a string that a "request" call replaces, and the sheet either answers at
 * once or stays open until the test completes it. Refusals live in two store keys, a count and a
 * timestamp, which drive the back-off for automatic requests. Status readings are reused for a
 * second, so tests that change the device's answer midway usually advance the fake loop by two
 * seconds first.
 */
#include "tess/app/features/notifications/notification_permission_notifier.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform_test_support.hpp"
#include "tess/app/core/platform/permission_coordinator.hpp"

namespace tess::app {
namespace {

using testing::CoreFixture;
using testing::FakeRootNavigation;
// 64-bit because the products grow large: 400 days is 34,560,000,000 ms, beyond a 32-bit int.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

class NotificationPermissionTest : public ::testing::Test, public CoreFixture {
 protected:
  void SetUp() override {
    messenger.setMockMethodCallHandler("tessivane/permissions", [this](const std::string& method, const nlohmann::json&) -> nlohmann::json {
      if (method == "status") {
        ++statusReads;
        return status;
      }
      if (method == "request") {
        ++requests;
        // The answer also becomes the stored status, so later "status" calls agree with what the
        // user chose.
        status = requestAnswer;
        return status;
      }
      // Whatever method is neither "status" nor "request" counts as opening the settings; the
      // status stays unchanged.
      ++settingsOpened;
      return nullptr;
    });
    navigation->context = FakeRootNavigation::someContext();
    extraOverrides.push_back(pushTokenSyncProvider.overrideWithValue([this] { ++syncs; }));
    extraOverrides.push_back(notificationPermissionSheetPresenterProvider.overrideWithValue(
        NotificationPermissionSheetPresenter([this](ui::BuildContext&) {
          // Counted when the sheet opens, not when it closes, so a sheet still waiting for its
          // answer is included.
          ++sheets;
          if (!sheetAnswer) return pendingSheet.future();
          return Future<bool>::value(*sheetAnswer);
        })));
  }
  NotificationPermissionNotifier& notifier() { return container().read(notificationPermissionNotifierProvider.notifier()); }
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().nowUtc().time_since_epoch()).count();
  }
  // Seeds the same two keys that recordNotificationDenial writes, with the timestamp set back from
  // the current clock.
  void refusedDaysAgo(std::int64_t count, std::int64_t days) {
    store->setInt("notification_retry_count", count).ignore();
    store->setInt("notification_denied_timestamp", nowMs() - days * kDayMs).ignore();
  }

  std::string status = "denied";
  std::string requestAnswer = "granted";
  // False declines the sheet at once and true accepts it; empty keeps it open on pendingSheet.
  std::optional<bool> sheetAnswer = false;
  // A completer can complete only once, so a test that holds a second sheet open must assign a new
  // one before that sheet appears.
  Completer<bool> pendingSheet;
  int statusReads = 0, requests = 0, settingsOpened = 0, syncs = 0, sheets = 0;
};

TEST_F(NotificationPermissionTest, TheBackOffWaitsFourteenThenTwentyEightDaysAndStopsAfterTheThirdRefusal) {
  struct Case {
    std::optional<std::int64_t> count;
    std::int64_t daysAgo;
    bool shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0, true},  // never refused
      {1, 13, false}, {1, 15, true}, {2, 27, false}, {2, 29, true},
      {3, 400, false},  // three refusals: never again on its own
  };
  for (const auto& c : cases) {
    // The case without refusals is printed as -1, which keeps it apart from a real count.
    SCOPED_TRACE(std::to_string(c.count.value_or(-1)) + " refusals, " + std::to_string(c.daysAgo) + " days");
    // The cases share one store; without clearing both keys, a case would inherit the refusals of
    // the one before.
    store->remove("notification_retry_count").ignore();
    store->remove("notification_denied_timestamp").ignore();
    if (c.count) refusedDaysAgo(*c.count, c.daysAgo);
    EXPECT_EQ(notifier().shouldRetryNotificationRequest(), c.shown);
  }
}

TEST_F(NotificationPermissionTest, TheAutomaticRequestShowsTheSheetOncePerRunAndOnlyWhileTheDeviceWasNotAsked) {
  settle(notifier().requestInitialNotificationPermission());
  EXPECT_EQ(sheets, 1);
  EXPECT_TRUE(notifier().sheetShownThisRun());
  // Not again in this run, but a user's own action shows it again.
  loop.elapse(std::chrono::seconds(2));
  EXPECT_FALSE(settle(notifier().requestNotificationPermission()));
  EXPECT_EQ(sheets, 1);
  EXPECT_FALSE(settle(notifier().requestNotificationPermissionFromUserAction()));
  EXPECT_EQ(sheets, 2);
}

TEST_F(NotificationPermissionTest, NoSheetWhenRefusedForGoodGrantedOrWithoutANavigator) {
  status = "permanentlyDenied";
  settle(notifier().requestInitialNotificationPermission());
  EXPECT_EQ(sheets, 0);

  status = "denied";
  // 365 days is past both the 14 and the 28 day wait, so elapsed time is no reason to hold back;
  // the third refusal is.
  refusedDaysAgo(3, 365);
  settle(notifier().requestInitialNotificationPermission());
  EXPECT_EQ(sheets, 0);
  // A user action still shows it.
  EXPECT_FALSE(settle(notifier().requestNotificationPermissionFromUserAction()));
  EXPECT_EQ(sheets, 1);

  status = "granted";
  // Moves past the one-second reuse of the status, so that "granted" is really read from the
  // device.
  loop.elapse(std::chrono::seconds(2));
  EXPECT_TRUE(settle(notifier().requestNotificationPermissionFromUserAction()));
  EXPECT_EQ(sheets, 1);

  status = "denied";
  loop.elapse(std::chrono::seconds(2));
  navigation->context = nullptr;
  EXPECT_FALSE(settle(notifier().requestNotificationPermissionFromUserAction()));
  EXPECT_EQ(sheets, 1);
}

TEST_F(NotificationPermissionTest, ARequestWhileOneIsInFlightAnswersFalseAndAGrantSyncsTheToken) {
  sheetAnswer.reset();
  auto first = notifier().requestNotificationPermissionFromUserAction();
  // Lets the first request get as far as its open sheet before the second one is made.
  loop.runPending();
  EXPECT_TRUE(notifier().requestInFlight());
  // A user's second request does not join the first: it settles with false while the sheet is
  // still open.
  EXPECT_FALSE(settle(notifier().requestNotificationPermissionFromUserAction()));
  EXPECT_EQ(sheets, 1);
  // Accepting the sheet, with requestAnswer left at "granted", ends the first request with true
  // and syncs the token once.
  pendingSheet.complete(true);
  EXPECT_TRUE(settle(first));
  EXPECT_FALSE(notifier().requestInFlight());
  EXPECT_EQ(syncs, 1);
}

// The note just made opens after the automatic request: a second automatic request (the opening of
// the note) must wait for the sheet the first one shows, and so must one made while a user's own
// request has the sheet up; neither shows a second sheet.
TEST_F(NotificationPermissionTest, AnAutomaticRequestWaitsForTheSheetAlreadyUp) {
  sheetAnswer.reset();
  auto creation = notifier().requestInitialNotificationPermission();
  auto opening = notifier().requestInitialNotificationPermission();
  loop.runPending();
  EXPECT_EQ(sheets, 1);
  EXPECT_FALSE(creation.isCompleted());
  EXPECT_FALSE(opening.isCompleted()) << "the note opened while the sheet was still up";
  // One answer releases both automatic requests, since they wait on the same sheet.
  pendingSheet.complete(false);
  loop.runPending();
  EXPECT_TRUE(creation.isCompleted());
  EXPECT_TRUE(opening.isCompleted());

  // A sheet a user's action brought up: the automatic request ends when it closes.
  pendingSheet = Completer<bool>();
  loop.elapse(std::chrono::seconds(2));
  auto fromUser = notifier().requestNotificationPermissionFromUserAction();
  loop.runPending();
  EXPECT_TRUE(notifier().requestInFlight());
  // With the refusal keys gone, the back-off cannot be what decides the automatic request; it has
  // to wait because the user's sheet is up.
  store->remove("notification_retry_count").ignore();
  store->remove("notification_denied_timestamp").ignore();
  auto later = notifier().requestInitialNotificationPermission();
  loop.runPending();
  EXPECT_FALSE(later.isCompleted());
  EXPECT_EQ(sheets, 2);
  pendingSheet.complete(false);
  loop.runPending();
  EXPECT_TRUE(later.isCompleted());
  EXPECT_FALSE(settle(fromUser));
  EXPECT_EQ(sheets, 2);
}

TEST_F(NotificationPermissionTest, StatusReadsWithinASecondAskTheDeviceOnce) {
  notifier();
  loop.runPending();
  const int first = statusReads;  // the state's own read
  settle(notifier().checkDevicePermissionStatus());
  settle(notifier().checkDevicePermissionStatus());
  EXPECT_EQ(statusReads, first);
  EXPECT_EQ(analytics->properties.back(), nlohmann::ordered_json({{"notification_permission_status", "denied"}}));
  // One millisecond past the second, so the next check goes to the device again.
  loop.elapse(std::chrono::milliseconds(1001));
  settle(notifier().checkDevicePermissionStatus());
  EXPECT_EQ(statusReads, first + 1);
}

TEST_F(NotificationPermissionTest, DenialsAreCountedAndAGrantClearsThem) {
  settle(notifier().recordNotificationDenial());
  settle(notifier().recordNotificationDenial());
  EXPECT_EQ(store->getInt("notification_retry_count"), 2);
  // The timestamp is that of the latest denial. Equality holds because the notifier's time matches
  // Clock::current() and the test advances no time in between.
  EXPECT_EQ(store->getInt("notification_denied_timestamp"), nowMs());
  settle(notifier().clearNotificationDenialTracking());
  // A grant removes the keys rather than writing zero, which restores the never-refused state.
  EXPECT_FALSE(store->containsKey("notification_retry_count"));
  EXPECT_FALSE(store->containsKey("notification_denied_timestamp"));
}

TEST_F(NotificationPermissionTest, TheSettingsSwitchAsksTheDeviceOrOpensItsSettings) {
  // One refusal three days ago is inside the 14 day wait, yet the switch still asks: the back-off
  // does not bind this user action.
  refusedDaysAgo(1, 3);
  // Not allowed: the device asks and the user allows.
  settle(notifier().toggleNotifications());
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(syncs, 1);
  EXPECT_FALSE(store->containsKey("notification_retry_count"));
  EXPECT_EQ(*notifier().state().valueOrNull(), true);
  EXPECT_EQ(analytics->names().back(), "notification_app_setting_changed");

  // Allowed: the device settings open, where the user turns them off.
  loop.elapse(std::chrono::seconds(2));
  settle(notifier().toggleNotifications());
  EXPECT_EQ(settingsOpened, 1);
  // The mock still reports "granted" here, so this false does not come from the device's status.
  EXPECT_EQ(*notifier().state().valueOrNull(), false);

  // Refused for good: the settings open and the device is read again.
  status = "permanentlyDenied";
  // Needed as well as the status, because a "request" call would otherwise turn the status into
  // "granted".
  requestAnswer = "permanentlyDenied";
  loop.elapse(std::chrono::seconds(2));
  settle(notifier().toggleNotifications());
  EXPECT_EQ(settingsOpened, 2);
  EXPECT_EQ(*notifier().state().valueOrNull(), false);
  // Still the one sync from the grant; neither of the later toggles adds another.
  EXPECT_EQ(syncs, 1);
}

}  // namespace
}  // namespace tess::app

/*
 * Drives the three local notification services through a mock of the "tessivane/notifications"
 * channel. Outgoing "show" and "cancel" calls update a map by id, which the tests read as what the
 * device displays. Taps travel the other way, entering through the messenger, and are seen in the
 * route counters and the analytics names. Each call is settled on the fixture's loop before its
 * result is checked.
 */
#include "tess/app/features/notifications/local_notification_services.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform_test_support.hpp"
#include "tess/app/l10n/app_localizations.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {
namespace {

using testing::CoreFixture;

// The device's notification centre as the channel leaves it: what is shown under each id.
class LocalNotificationsTest : public ::testing::Test, public CoreFixture {
 protected:
  void SetUp() override {
    messenger.setMockMethodCallHandler("tessivane/notifications", [this](const std::string& method, const nlohmann::json& args) -> nlohmann::json {
      // Thrown before the map is touched, so a failing call leaves `shown` as it was.
      if (failing) throw ui::PlatformException("device-disconnected");
      // A second "show" under the same id overwrites the first, so the map holds just the newest
      // arguments per id.
      if (method == "show") shown[args["id"].get<int>()] = args;
      if (method == "cancel") shown.erase(args["id"].get<int>());
      return nullptr;
    });
    extraOverrides.push_back(localNotificationRoutesProvider.overrideWithValue(
        LocalNotificationRoutes{.openRecording = [this] { ++recordingOpened; }, .selectSmartChatTab = [this] { ++chatSelected; }}));
  }
  void tap(const nlohmann::json& payload, const char* action = nullptr) {
    // The id is 1 whatever the payload, so where a tap ends up cannot be told from the id here.
    nlohmann::json args = {{"id", 1}, {"payload", payload}, {"kind", "local"}};
    // For a tap on the notification itself the "action" key is absent rather than null.
    if (action) args["action"] = action;
    settle(messenger.handlePlatformCall("tessivane/notifications", "tapped", args));
  }
  std::unique_ptr<AppLocalizations> l = lookupAppLocalizations(LocaleTag("en"));
  std::map<int, nlohmann::json> shown;
  bool failing = false;
  int recordingOpened = 0, chatSelected = 0;
};

TEST_F(LocalNotificationsTest, EachNotificationHasItsFixedIdThreadLevelAndPayload) {
  auto recording = container().read(recordingNotificationServiceProvider);
  auto upload = container().read(uploadWarningNotificationServiceProvider);
  auto chat = container().read(smartChatReadyNotificationServiceProvider);
  settle(recording->showOngoingRecordingNotification(std::chrono::seconds(3599), true, *l));
  // 3599 s is 59 min 59 s, the last value without an hour field; one second more gives "01:00:00"
  // below.
  EXPECT_EQ(shown[1]["title"], "Recording in progress - 59:59");
  EXPECT_EQ(shown[1]["interruptionLevel"], "timeSensitive");
  EXPECT_EQ(shown[1]["presentSound"], true);
  // A refresh without alert replaces it silently.
  settle(recording->showOngoingRecordingNotification(std::chrono::seconds(3600), false, *l));
  EXPECT_EQ(shown[1]["title"], "Recording in progress - 01:00:00");
  EXPECT_EQ(shown[1]["interruptionLevel"], "passive");
  EXPECT_EQ(shown[1]["presentSound"], false);
  EXPECT_EQ(shown[1]["payload"], "open_full_screen_recording");

  settle(recording->showLowBatteryCriticalNotification(7, *l));
  EXPECT_EQ(shown[3]["threadIdentifier"], "low_battery_critical_notification");
  EXPECT_EQ(shown[3]["interruptionLevel"], "critical");
  EXPECT_EQ(shown[3]["presentBadge"], true);

  // The "resumed" notice and the upload warning share id 5.
  settle(recording->showRecordingAutoResumedNotification(*l));
  EXPECT_EQ(shown[5]["body"], l->recording_auto_resumed_snackbar());
  settle(upload->showUploadBackgroundWarning(*l));
  EXPECT_EQ(shown[5]["payload"], "upload_background_warning");
  settle(upload->cancelUploadBackgroundWarning());
  // Uses count() because shown[5] would insert an empty entry under the id being checked.
  EXPECT_EQ(shown.count(5), 0u);

  // The "saved" notice (no payload) and the chat's notice share id 6.
  settle(recording->showRecordingRotationFailedNotification(*l));
  EXPECT_TRUE(shown[6]["payload"].is_null());
  settle(chat->showSmartChatReady(*l));
  EXPECT_EQ(shown[6]["payload"], "smart_chat_ready");
  EXPECT_EQ(shown[6]["interruptionLevel"], "active");
  EXPECT_EQ(analytics->names().back(), "smart_chat_ready_notification_shown");
}

TEST_F(LocalNotificationsTest, ATapReachesTheServiceThatOwnsItsPayloadWhicheverWasCreatedLast) {
  // Reading the providers creates the services, the chat one last; the taps below must still reach
  // the other two.
  container().read(recordingNotificationServiceProvider);
  container().read(uploadWarningNotificationServiceProvider);
  container().read(smartChatReadyNotificationServiceProvider);
  loop.runPending();

  tap("open_full_screen_recording");
  EXPECT_EQ(recordingOpened, 1);
  // An action button of a recording notification does not navigate.
  tap("open_full_screen_recording", "stop");
  // The counters add up over the whole test, so an unchanged 1 means this tap did not navigate.
  EXPECT_EQ(recordingOpened, 1);
  // The "saved" notice has no payload: the tap only brings the app to the front.
  tap(nullptr);
  EXPECT_EQ(recordingOpened, 1);
  EXPECT_EQ(chatSelected, 0);

  tap("upload_background_warning");
  EXPECT_EQ(analytics->names().back(), "upload_warning_notification_clicked");
  tap("smart_chat_ready");
  EXPECT_EQ(chatSelected, 1);
  EXPECT_EQ(analytics->names().back(), "smart_chat_ready_notification_tapped");
  EXPECT_EQ(recordingOpened, 1);
}

TEST_F(LocalNotificationsTest, PostingAndCancellingNeverFailTheCaller) {
  auto recording = container().read(recordingNotificationServiceProvider);
  loop.runPending();
  // Switched on after the service exists, so the failure hits the show and cancel calls
  // themselves.
  failing = true;
  settle(recording->showRecordingPausedNotification(*l));
  settle(recording->cancelRecordingPausedNotification());
  EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace tess::app

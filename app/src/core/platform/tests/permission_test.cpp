/*
 * Tests the permission code from the wire strings up to the coordinator's dialogs.
 * PermissionFlowTest plays the device on the permissions channel, while FakeRootNavigation
 * supplies the dialog answers and RecordingAnalytics keeps the events. A test sets the stored
 * status and the scripted answers first, then runs a request and compares its result with the
 * dialogs shown and the event order. Tests without a navigator context move the fake clock
 * themselves, since waiting for one takes loop time.
 */
#include "tess/app/core/platform/permission_coordinator.hpp"
#include "tess/app/core/platform/permission_service.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "platform_test_support.hpp"

namespace tess::app {
namespace {

using testing::CoreFixture;
using testing::FakeRootNavigation;

TEST(PermissionStatusMapping, DeviceAnswers) {
  const std::vector<std::pair<std::string, PermissionStatus>> cases = {
      {"denied", PermissionStatus::denied},
      {"granted", PermissionStatus::granted},
      {"restricted", PermissionStatus::restricted},
      {"limited", PermissionStatus::limited},
      {"permanentlyDenied", PermissionStatus::permanentlyDenied},
      {"provisional", PermissionStatus::notDetermined},
      {"somethingNew", PermissionStatus::notDetermined},
  };
  // Strings without a status of their own, such as "provisional" and "somethingNew", end as
  // notDetermined instead of failing.
  for (const auto& [answer, status] : cases) EXPECT_EQ(permissionStatusFromPlatform(answer), status) << answer;
}

TEST(PermissionNames, WireNamesAndTypes) {
  EXPECT_EQ(permissionFromWire("notifications"), Permission::notification);
  EXPECT_EQ(permissionFromWire("system-audio"), Permission::systemAudio);
  EXPECT_EQ(permissionFromWire("location-when-in-use"), Permission::locationWhenInUse);
  // The wire name is the plural "notifications"; the singular used by toString is not accepted, so
  // the two spellings cannot be swapped.
  EXPECT_EQ(permissionFromWire("notification"), std::nullopt);
  // A value that is not text gives no permission rather than a JSON type error.
  EXPECT_EQ(permissionFromWire(3), std::nullopt);
  EXPECT_EQ(permissionFromWire(nullptr), std::nullopt);
  EXPECT_EQ(toString(Permission::microphone), "Permission.microphone");
  EXPECT_EQ(toString(Permission::notification), "Permission.notification");
  EXPECT_EQ(toString(Permission::photos), "Permission.photos");
}

// The device's permissions as the page plays them: a status per permission; "request" answers
// from a script (else the stored status).
class PermissionFlowTest : public ::testing::Test, public CoreFixture {
 protected:
  void SetUp() override {
    messenger.setMockMethodCallHandler(
        "tessivane/permissions", [this](const std::string& method, const nlohmann::json& args) -> nlohmann::json {
          // A call without the argument reads as an empty name, and status[name] then adds an
          // empty entry instead of failing.
          const std::string name = args.value("permission", "");
          if (method == "status") return status[name];
          if (method == "request") {
            // Checked before the script, so a busy device uses up none of the scripted answers.
            if (busy) throw ui::PlatformException(busyCode, busyMessage);
            if (!requestAnswers.empty()) {
              // The answer is stored as well as returned, so a later "status" call agrees with the
              // last request.
              status[name] = requestAnswers.front();
              requestAnswers.pop_front();
            }
            return status[name];
          }
          if (method == "openSettings") {
            // Opening the settings leaves the stored status alone, so a status read straight
            // afterwards repeats the old answer.
            ++settingsOpened;
            return true;
          }
          throw ui::PlatformException("notImplemented");
        });
  }
  // Reading the provider builds the container on first use, so extraOverrides must be filled
  // before this is called.
  std::shared_ptr<PermissionCoordinator> coordinator() { return container().read(permissionCoordinatorProvider); }
  // Flattens each event to "name source type", so one comparison covers both content and order. A
  // missing parameter leaves an empty string between the spaces.
  std::vector<std::string> eventLines() {
    std::vector<std::string> out;
    for (const auto& e : analytics->events) {
      out.push_back(e.name() + " " + e.parametersOrEmpty().value("source", "") + " " +
                    e.parametersOrEmpty().value("type", ""));
    }
    return out;
  }
  PermissionRequest micRequest() {
    // The third text is the message of the settings dialog, the fourth that of the refusal dialog.
    return {Permission::microphone, "Mic title", "Settings text", std::string("Refusal text")};
  }

  std::map<std::string, std::string> status = {
      {"microphone", "denied"}, {"notification", "denied"}, {"camera", "denied"}, {"photos", "denied"}};
  // One entry is consumed per "request" call; when it is empty the stored status is the answer.
  std::deque<std::string> requestAnswers;
  bool busy = false;
  // With busy set, this code and message form the error thrown by "request"; tests change them one
  // at a time.
  std::string busyCode = "ERROR_ALREADY_REQUESTING_PERMISSIONS";
  std::string busyMessage = "A request for permissions is already running";
  int settingsOpened = 0;
};

TEST_F(PermissionFlowTest, ServiceTurnsAnOpenPromptIntoDenied) {
  // No messenger is passed, so the service reaches the fake through the default messenger that
  // CoreFixture sets.
  PermissionService service;
  status["camera"] = "granted";
  EXPECT_EQ(settle(service.checkPermission(Permission::camera)), PermissionStatus::granted);
  busy = true;
  EXPECT_EQ(settle(service.requestPermission(Permission::microphone)), PermissionStatus::denied);
  // A second error code is also read as an open prompt, here together with the "already running"
  // message.
  busyCode = "PermissionHandler.PermissionManager";
  EXPECT_EQ(settle(service.requestPermission(Permission::microphone)), PermissionStatus::denied);
  // With this code the message counts too: other text lets the exception through.
  busyMessage = "something else";
  EXPECT_THROW(settle(service.requestPermission(Permission::microphone)), ui::PlatformException);
  // The message alone is not enough either; under an unrelated code it is rethrown.
  busyCode = "other";
  busyMessage = "A request for permissions is already running";
  EXPECT_THROW(settle(service.requestPermission(Permission::microphone)), ui::PlatformException);
}

TEST_F(PermissionFlowTest, NeverAskedMicrophoneIsGrantedByTheDirectRequest) {
  // The stored status is "denied", yet the request goes straight to the device and "granted" ends
  // it without a dialog.
  requestAnswers = {"granted"};
  EXPECT_TRUE(settle(coordinator()->requestPermission(micRequest())));
  EXPECT_EQ(eventLines(), (std::vector<std::string>{
                              "permission_requested direct_microphone_request Permission.microphone",
                              "permission_granted direct_microphone_request Permission.microphone"}));
  EXPECT_TRUE(navigation->dialogs.empty());
}

TEST_F(PermissionFlowTest, PermanentlyDeniedOffersTheSettings) {
  // With a context in place the dialog is answered without waiting, so settle can finish.
  navigation->context = FakeRootNavigation::someContext();
  status["microphone"] = "permanentlyDenied";
  // false stands for the Cancel button, which ends the flow with the settings unopened.
  navigation->dialogAnswers = {false};
  EXPECT_FALSE(settle(coordinator()->requestPermission(micRequest())));
  ASSERT_EQ(navigation->dialogs.size(), 1u);
  const GenericDialogRequest& d = navigation->dialogs[0];
  EXPECT_EQ(d.title, "Mic title");
  EXPECT_EQ(d.content.value_or(""), "Settings text");
  EXPECT_EQ(d.actionText, "Open Settings");
  EXPECT_EQ(d.secondaryActionText.value_or(""), "Cancel");
  EXPECT_FALSE(d.isDestructive);
  EXPECT_EQ(settingsOpened, 0);

  // Opening the settings answers from the status read at once.
  analytics->events.clear();
  navigation->dialogAnswers = {true};
  EXPECT_FALSE(settle(coordinator()->requestPermission(micRequest())));
  EXPECT_EQ(settingsOpened, 1);
  // Even a permanently denied microphone is requested directly first; the script is empty, so the
  // device repeats the stored status. The last line comes from the status read after the settings
  // call, which has not changed.
  EXPECT_EQ(eventLines(), (std::vector<std::string>{
                              "permission_requested direct_microphone_request Permission.microphone",
                              "permission_denied direct_microphone_request Permission.microphone",
                              "system_settings_opened permanently_denied Permission.microphone",
                              "permission_denied permanently_denied Permission.microphone"}));
}

TEST_F(PermissionFlowTest, RefusalDialogThenRetryThenSettings) {
  navigation->context = FakeRootNavigation::someContext();
  // The first answer goes to the direct request, the second to the retry.
  requestAnswers = {"denied", "denied"};
  // true presses "Try Again"; the empty answer closes the settings dialog without a choice and
  // counts as no.
  navigation->dialogAnswers = {true, std::nullopt};
  EXPECT_FALSE(settle(coordinator()->requestPermission(micRequest())));
  ASSERT_EQ(navigation->dialogs.size(), 2u);
  EXPECT_EQ(navigation->dialogs[0].content.value_or(""), "Refusal text");
  EXPECT_EQ(navigation->dialogs[0].actionText, "Try Again");
  EXPECT_EQ(navigation->dialogs[1].actionText, "Open Settings");
  // No "system_settings_opened" line appears, because the second dialog was dismissed.
  EXPECT_EQ(eventLines(), (std::vector<std::string>{
                              "permission_requested direct_microphone_request Permission.microphone",
                              "permission_denied direct_microphone_request Permission.microphone",
                              "permission_requested retry_after_denial Permission.microphone",
                              "permission_denied retry_after_denial Permission.microphone"}));
}

TEST_F(PermissionFlowTest, RefusalTextFallsBackToTheMessageAndRetryCanSucceed) {
  navigation->context = FakeRootNavigation::someContext();
  // The direct request is refused and the retry is granted, so one dialog is enough.
  requestAnswers = {"denied", "granted"};
  navigation->dialogAnswers = {true};
  PermissionRequest request = micRequest();
  // Without a refusal text the first dialog shows the message otherwise used for the settings
  // dialog.
  request.refusalText.reset();
  EXPECT_TRUE(settle(coordinator()->requestPermission(request)));
  ASSERT_EQ(navigation->dialogs.size(), 1u);
  EXPECT_EQ(navigation->dialogs[0].content.value_or(""), "Settings text");
}

TEST_F(PermissionFlowTest, UndeterminedCameraIsAskedOnce) {
  // "provisional" maps to notDetermined, which leads to an initial request.
  status["camera"] = "provisional";
  requestAnswers = {"denied"};
  const PermissionRequest request{Permission::camera, "t", "m", std::nullopt};
  // No context is set, so a dialog here would wait for one and settle would throw; finishing at
  // once shows that the refusal ends the flow.
  EXPECT_FALSE(settle(coordinator()->requestPermission(request)));
  EXPECT_EQ(eventLines(), (std::vector<std::string>{
                              "permission_requested initial_permission_request Permission.camera",
                              "permission_denied initial_permission_request Permission.camera"}));
  EXPECT_TRUE(navigation->dialogs.empty());
}

TEST_F(PermissionFlowTest, WithoutANavigatorTheDialogsAnswerNoAfterFiveSeconds) {
  status["microphone"] = "permanentlyDenied";
  // settle is not used because it does not advance time, and this future completes after the wait
  // has run out.
  auto result = coordinator()->requestPermission(micRequest());
  loop.runPending();
  loop.elapse(std::chrono::milliseconds(4900));
  EXPECT_FALSE(result.isCompleted());
  // 4900 ms is still too early and 5100 ms is past the limit, which brackets the five seconds.
  loop.elapse(std::chrono::milliseconds(200));
  // An assertion, so that get is not reached on an unfinished future.
  ASSERT_TRUE(result.isCompleted());
  EXPECT_FALSE(result.get());
  // The navigation was never asked; the "no" comes from the timeout.
  EXPECT_TRUE(navigation->dialogs.empty());
}

TEST_F(PermissionFlowTest, ANavigatorThatAppearsLateIsUsed) {
  status["microphone"] = "permanentlyDenied";
  navigation->dialogAnswers = {false};
  auto result = coordinator()->requestPermission(micRequest());
  loop.runPending();
  loop.elapse(std::chrono::milliseconds(1000));
  // The context appears one second into the wait and is picked up within the next 100 ms, well
  // before the limit.
  navigation->context = FakeRootNavigation::someContext();
  loop.elapse(std::chrono::milliseconds(100));
  ASSERT_TRUE(result.isCompleted());
  EXPECT_EQ(navigation->dialogs.size(), 1u);
}

TEST_F(PermissionFlowTest, Handlers) {
  status["camera"] = "granted";
  status["microphone"] = "granted";
  auto camera = container().listen(cameraPermissionHandlerProvider,
                                   [](const AsyncValue<PermissionStatus>*, const AsyncValue<PermissionStatus>&) {});
  auto microphone = container().listen(
      microphonePermissionHandlerProvider,
      [](const AsyncValue<PermissionStatus>*, const AsyncValue<PermissionStatus>&) {});
  loop.runPending();
  EXPECT_EQ(camera.read().value(), PermissionStatus::granted);
  // The device says "granted" here as well, but the microphone handler starts at notDetermined,
  // unlike the camera handler, which shows the device's status.
  EXPECT_EQ(microphone.read().value(), PermissionStatus::notDetermined);

  // The microphone handler uses the catalogue's texts.
  status["microphone"] = "permanentlyDenied";
  navigation->context = FakeRootNavigation::someContext();
  navigation->dialogAnswers = {false};
  EXPECT_FALSE(settle(container().read(microphonePermissionHandlerProvider.notifier()).requestMicrophoneAccess()));
  ASSERT_EQ(navigation->dialogs.size(), 1u);
  EXPECT_EQ(navigation->dialogs[0].title, "Microphone Access Required");
}

TEST_F(PermissionFlowTest, NotificationHandlerSyncsTokenAndSwallowsFailures) {
  int syncs = 0;
  // Must come before the first container() call, since overrides added later are not picked up.
  extraOverrides.push_back(pushTokenSyncProvider.overrideWithValue([&syncs] { ++syncs; }));
  requestAnswers = {"granted"};
  auto& handler = container().read(notificationPermissionHandlerProvider.notifier());
  EXPECT_TRUE(settle(handler.requestNotificationAccess("Why")));
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(analytics->events.at(0).parametersOrEmpty().value("source", ""), "direct_notification_request");

  // Replaces the fixture's handler, so from here on each permission call fails.
  messenger.setMockMethodCallHandler("tessivane/permissions", [](const std::string&, const nlohmann::json&) -> nlohmann::json {
    throw ui::PlatformException("device-disconnected");
  });
  // The failure becomes a plain false, and the sync count stays at 1 because nothing was granted.
  EXPECT_FALSE(settle(handler.requestNotificationAccess("Why")));
  EXPECT_EQ(syncs, 1);
}

}  // namespace
}  // namespace tess::app

// The recording's device services over their channels: the Live Activity stops being updated once
// the host reports its dismissal and keeps its id when an end fails; the widget data is the
// status's name and whole seconds and goes away with its service; the battery's state events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../src/recording_wiring_parts.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/features/recording/recording_state.hpp"
#include "tess/app/features/recording/recording_warnings.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/state/provider_container.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app::recording {
namespace {

using nlohmann::json;

// Runs the device overrides against a fake messenger that plays the host. The handlers capture the
// fixture and read its members at each call, so a test can change the host's answers or the pause
// flag halfway through. Work is asynchronous: a test calls settle() before it looks at results.
class DeviceServicesTest : public ::testing::Test {
 protected:
  DeviceServicesTest() {
    // Installed before the container is made, so a service built from it finds the fake. The
    // destructor takes it back, since the messenger dies with the fixture.
    ui::setDefaultMessenger(&messenger_);
    messenger_.setMockMethodCallHandler("com.velmoro/live_activity", [this](const std::string& method, const json&) -> json {
      // A refused start is still in the messenger's log, so the tests count attempts and not
      // successes.
      if (method == "startLiveActivity") {
        if (failStart_) throw ui::PlatformException("live_activity", "Live Activities are off");
        return "activity-1";
      }
      if (method == "endLiveActivity" && failEnd_) throw ui::PlatformException("live_activity", "not ended");
      return nullptr;
    });
    for (const char* channel : {"tessivane/widgets", "tessivane/battery/state"}) {
      messenger_.setMockMethodCallHandler(channel, [](const std::string&, const json&) -> json { return nullptr; });
    }
    messenger_.setMockMethodCallHandler("tessivane/battery", [this](const std::string&, const json&) -> json { return level_; });
    auto overrides = deviceServiceOverrides();
    overrides.push_back(recordingFlagsProvider.overrideWith([this](Ref&) -> RecordingFlagsReader {
      // The returned reader looks at the member on each call, so switching pauseEnabled_ takes
      // effect without a new container.
      return [this] {
        RecordingFlagValues v;
        v.pauseEnabled = pauseEnabled_;
        return v;
      };
    }));
    container_ = std::make_unique<ProviderContainer>(std::move(overrides));
  }
  ~DeviceServicesTest() override {
    // The container goes first, while the messenger is still installed, so calls sent during
    // disposal still reach the log.
    dispose();
    ui::setDefaultMessenger(nullptr);
  }
  void dispose() {
    // A test may dispose early to look at what the services send on their way out; the
    // destructor's second call then returns here.
    if (!container_) return;
    container_->dispose();
    container_.reset();
    // Disposal leaves work on the loop, and without this flush its channel calls could be missing
    // from the log.
    loop_.flushMicrotasks();
  }
  void settle() { loop_.flushMicrotasks(); }
  // The methods sent on `channel`, in order.
  std::vector<std::string> sent(const std::string& channel) const {
    std::vector<std::string> methods;
    for (const auto& c : messenger_.log)
      if (c.channel == channel) methods.push_back(c.method);
    return methods;
  }

  // Members are destroyed in reverse order, so the loop, declared first, outlives the messenger
  // and the container.
  FakeEventLoop loop_;
  ui::FakeMessenger messenger_;
  std::unique_ptr<ProviderContainer> container_;
  bool failStart_ = false, failEnd_ = false;
  bool pauseEnabled_ = true;
  json level_ = 42;
};

TEST_F(DeviceServicesTest, LiveActivityStopsUpdatingOnceTheHostReportsItsDismissal) {
  auto activity = container_->read(liveActivityServiceProvider);
  std::vector<bool> changes;
  auto sub = activity->activeChanges().listen([&](bool active) { changes.push_back(active); });
  activity->startLiveActivity().ignore();
  settle();
  EXPECT_TRUE(activity->isActive());
  activity->updateLiveActivity(12, "paused").ignore();
  settle();
  // The whole argument object is compared, so this also shows that no canPause key is sent while
  // pausing is allowed.
  EXPECT_EQ(messenger_.log.back().args, json({{"status", "paused"}, {"elapsedSeconds", 12}}));

  // The host ends the activity here, not the app. The update and the end that follow must stay off
  // the channel, so the log holds two calls although four were asked for.
  messenger_.handlePlatformCall("com.velmoro/live_activity", "onActivityDismissed", json::object()).ignore();
  settle();
  EXPECT_FALSE(activity->isActive());
  activity->updateLiveActivity(13, "recording").ignore();
  activity->endLiveActivity().ignore();
  settle();
  EXPECT_EQ(sent("com.velmoro/live_activity"), (std::vector<std::string>{"startLiveActivity", "updateLiveActivity"}));
  // The end after the dismissal adds no second false: listeners hear of one start and one finish.
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  sub.cancel();
}

TEST_F(DeviceServicesTest, LiveActivityEndsOnlyAStartedActivityAndKeepsItWhenTheEndFails) {
  auto activity = container_->read(liveActivityServiceProvider);
  failStart_ = true;
  activity->startLiveActivity().ignore();  // only logged
  settle();
  // The failed start left nothing to end, so this call sends nothing and the log keeps the single
  // start.
  activity->endLiveActivity().ignore();
  settle();
  EXPECT_FALSE(activity->isActive());
  EXPECT_EQ(sent("com.velmoro/live_activity"), (std::vector<std::string>{"startLiveActivity"}));

  failStart_ = false;
  failEnd_ = true;
  activity->startLiveActivity().ignore();
  settle();
  activity->endLiveActivity().ignore();
  settle();
  EXPECT_TRUE(activity->isActive()) << "a lost end leaves the activity held; the next end tries again";
  failEnd_ = false;
  activity->endLiveActivity().ignore();
  settle();
  EXPECT_FALSE(activity->isActive());
  // The four calls are the refused start, the second start, the failed end and the end that
  // succeeded.
  EXPECT_EQ(sent("com.velmoro/live_activity").size(), 4u);
}

TEST_F(DeviceServicesTest, WidgetDataIsTheStatusNameAndWholeSecondsAndGoesWithItsService) {
  container_->read(recordingWidgetServiceProvider)->updateWidgetData(RecordingStatus::paused, 75).ignore();
  settle();
  // The data has to be saved before the timelines reload, or the widget would draw the old values.
  // The assertion also guards the access to the first log entry below.
  ASSERT_EQ(sent("tessivane/widgets"), (std::vector<std::string>{"saveWidgetData", "reloadAllTimelines"}));
  const json save = messenger_.log[0].args;
  EXPECT_EQ(save["group"], "group.com.dozireri.velmoro.RecordingWidget2");
  EXPECT_EQ(save["key"], "recordingWidgetData");
  // The value travels as JSON text inside the arguments, so it is parsed before comparing; 75
  // stays a plain number of seconds.
  EXPECT_EQ(json::parse(save["value"].get<std::string>()), json({{"status", "paused"}, {"duration", 75}}));

  // Disposing the container removes the stored data and reloads once more, so the widget does not
  // keep showing a recording that is gone.
  dispose();
  EXPECT_EQ(sent("tessivane/widgets"),
            (std::vector<std::string>{"saveWidgetData", "reloadAllTimelines", "removeWidgetData", "reloadAllTimelines"}));
}

// With pausing off, the widget and the Live Activity are told so: neither offers a pause.
TEST_F(DeviceServicesTest, WithoutPausingTheSurfacesAreToldTheAppCannotPause) {
  pauseEnabled_ = false;
  container_->read(recordingWidgetServiceProvider)->updateWidgetData(RecordingStatus::recording, 5).ignore();
  auto activity = container_->read(liveActivityServiceProvider);
  activity->startLiveActivity().ignore();
  settle();
  activity->updateLiveActivity(9, "recording").ignore();
  settle();
  // Gathers the three payloads that carry the pause flag: the widget's save, whose value is parsed
  // from text, then the activity's start and update, whose arguments are taken as they are.
  std::vector<json> args;
  for (const auto& c : messenger_.log)
    if (c.method == "saveWidgetData") args.push_back(json::parse(c.args["value"].get<std::string>()));
    else if (c.method == "startLiveActivity" || c.method == "updateLiveActivity") args.push_back(c.args);
  // Checking the count first keeps the loop below from passing on an empty list.
  ASSERT_EQ(args.size(), 3u);
  for (const auto& a : args) EXPECT_EQ(a["canPause"], false) << a.dump();
  // With pausing on, nothing is added: the stored form stays the two keys.
  pauseEnabled_ = true;
  // The activity was started with pausing off, yet this update lacks the key: the flag is read for
  // each update and not kept from the start.
  activity->updateLiveActivity(10, "recording").ignore();
  settle();
  EXPECT_FALSE(messenger_.log.back().args.contains("canPause"));
}

TEST_F(DeviceServicesTest, BatteryReadsWholePercentsAndTellsChargingChanges) {
  auto battery = container_->read(batteryServiceProvider);
  auto level = battery->batteryLevel();
  settle();
  EXPECT_EQ(level.get(), 42);
  // A reply that is not a number must fail the future; it must not turn into a made-up level.
  level_ = "low";
  bool refused = false;
  battery->batteryLevel().then([](int) {}).catchError([&](std::exception_ptr) { refused = true; }).ignore();
  settle();
  EXPECT_TRUE(refused);

  std::vector<bool> charging;
  auto sub = battery->stateChanges().listen([&](bool c) { charging.push_back(c); });
  // Lets the subscription's pending work finish before the first event is delivered.
  settle();
  for (const char* state : {"charging", "full", "discharging"}) messenger_.deliverStreamEvent("tessivane/battery/state", state);
  settle();
  // A full battery counts as charging, and the repeated true is passed on: three events give three
  // values.
  EXPECT_EQ(charging, (std::vector<bool>{true, true, false}));
  sub.cancel();
}

}  // namespace
}  // namespace tess::app::recording

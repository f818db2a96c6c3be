/*
 * Checks how device facts become event parameters and how the tracking prompt's answer becomes
 * events, with scripted platform objects in place of the real ones. The device tests change fields
 * of the scripted platform, run a fresh service over it and read back the resulting JSON. The
 * tracking test sends the service's events through an initialised pipeline into a recording sink
 * and compares their names. Futures finish when the fake loop runs, so a loop has to exist before
 * a service is started and has to be run before a result is read.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analytics_test_support.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/tracking_transparency_service.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app {
namespace {

using nlohmann::ordered_json;
using testing::ScriptedDevicePlatform;

// Builds a new service on each call, so a change made to the platform between calls is picked up.
// The caller must have a FakeEventLoop as the current loop: the static_cast is unchecked, and
// another loop type would be undefined behaviour.
ordered_json initialised(const std::shared_ptr<ScriptedDevicePlatform>& platform) {
  DeviceInfoService service(platform);
  auto done = service.initialize();
  static_cast<FakeEventLoop&>(EventLoop::current()).runPending();
  EXPECT_EQ(done.errorOrNull(), nullptr);
  return service.standardParameters();
}

TEST(DeviceInfoServiceTest, StandardParametersInOrderAndLocaleParts) {
  FakeEventLoop loop;
  auto platform = std::make_shared<ScriptedDevicePlatform>();
  platform->model.identifierForVendor = "idfv-1";
  // Before initialize the parameters are an empty object, not a set of nulls.
  EXPECT_TRUE(DeviceInfoService(platform).standardParameters().empty());

  const ordered_json all = initialised(platform);
  // Comparing the dumped text pins the key order as well as the values, since ordered_json writes
  // keys in the order they were inserted.
  EXPECT_EQ(all.dump(),
            R"({"app_version":"3.4.1","app_build_number":"412","device_name":"Ada's phone","device_model":"iPhone 15",)"
            R"("system_name":"iOS","system_version":"17.5","device_locale":"en_US","country_code":"US",)"
            R"("language_code":"en","platform":"ios","timezone_offset":"CET","idfv":"idfv-1","battery_level":80,)"
            R"("connection_type":"wifi","battery_save_mode":false,"system_brightness":"light","text_scale_factor":1.0})");

  struct Case {
    const char* locale;
    const char* country;
    const char* language;
  };
  // The language is the first part of the locale and the country the last: zh_Hans_CN gives zh and
  // CN, skipping the script. A locale of one part serves as both, so en also gives the country en.
  for (const Case& c : {Case{"en", "en", "en"}, Case{"zh_Hans_CN", "CN", "zh"}}) {
    platform->locale = c.locale;
    const ordered_json p = initialised(platform);
    EXPECT_EQ(p["device_locale"], c.locale);
    EXPECT_EQ(p["country_code"], c.country);
    EXPECT_EQ(p["language_code"], c.language);
  }
}

TEST(DeviceInfoServiceTest, OptionalFactsFallBackAndAnUnknownModelUsesTheMachine) {
  FakeEventLoop loop;
  auto platform = std::make_shared<ScriptedDevicePlatform>();
  platform->model.model = "Unknown device";
  platform->battery.reset();
  platform->connectivityReport.reset();
  platform->batterySave.reset();
  // The first value makes the brightness dark; the missing second one leaves text_scale_factor out
  // altogether.
  platform->displayFacts = DisplayFacts{true, std::nullopt};
  const ordered_json p = initialised(platform);
  EXPECT_EQ(p["device_model"], "iPhone15,4");
  // A missing battery fact removes its key, whereas a missing connectivity report still yields the
  // value unknown.
  EXPECT_FALSE(p.contains("battery_level"));
  EXPECT_FALSE(p.contains("battery_save_mode"));
  EXPECT_FALSE(p.contains("text_scale_factor"));
  EXPECT_EQ(p["connection_type"], "unknown");
  EXPECT_EQ(p["system_brightness"], "dark");

  // The flag is set after the checks above because it makes initialize end in an error, which the
  // helper would report as a failure.
  platform->failPackage = true;
  DeviceInfoService failing(platform);
  auto done = failing.initialize();
  done.ignore();
  loop.runPending();
  EXPECT_NE(done.errorOrNull(), nullptr);
}

TEST(DeviceInfoServiceTest, ConnectionTypeOfTheFirstResult) {
  using K = ConnectivityKind;
  EXPECT_EQ(connectionTypeName({}), "none");
  // The first entry decides and later ones are ignored: vpn before wifi gives other, not wifi. An
  // empty list reads as none.
  EXPECT_EQ(connectionTypeName({K::vpn, K::wifi}), "other");
  EXPECT_EQ(connectionTypeName({K::mobile}), "mobile");
  EXPECT_EQ(connectionTypeName({K::none}), "none");
  EXPECT_EQ(connectionTypeName({K::satellite}), "satellite");
  EXPECT_EQ(connectionTypeName({K::bluetooth, K::wifi}), "bluetooth");
}

class ScriptedTracking : public TrackingAuthorization {
 public:
  TrackingStatus answer = TrackingStatus::authorized;
  int requests = 0;
  Future<TrackingStatus> trackingStatus() override { return Future<TrackingStatus>::value(answer); }
  Future<TrackingStatus> requestAuthorization() override {
    ++requests;
    return Future<TrackingStatus>::value(answer);
  }
};

TEST(TrackingTransparencyServiceTest, RemembersThePromptAndReportsTheAnswer) {
  FakeEventLoop loop;
  testing::EventClockOnFakeLoop eventClock;
  testing::PipelineFixture fixture;
  auto pipeline = fixture.make();
  // The pipeline holds events back until it is initialised, so without this step the sink would
  // receive nothing to compare.
  pipeline->initialize().ignore();
  loop.runPending();
  auto tracking = std::make_shared<ScriptedTracking>();
  TrackingTransparencyService service(PreferencesStore::inMemory(), pipeline, tracking);
  EXPECT_FALSE(service.hasShownTrackingDialog());

  // Three different answers share one event name, while the caller still gets the exact status
  // back.
  for (auto status : {TrackingStatus::restricted, TrackingStatus::notSupported, TrackingStatus::denied}) {
    tracking->answer = status;
    auto result = service.requestTrackingAuthorizationDirectly();
    loop.runPending();
    EXPECT_EQ(result.get(), status);
    EXPECT_EQ(fixture.names().back(), "att_permission_denied");
  }
  EXPECT_TRUE(service.hasShownTrackingDialog());

  tracking->answer = TrackingStatus::authorized;
  auto granted = service.requestTrackingAuthorizationDirectly();
  loop.runPending();
  EXPECT_EQ(granted.get(), TrackingStatus::authorized);
  const auto names = fixture.names();
  const std::vector<std::string> tail(names.end() - 3, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"att_initial_dialog_shown", "att_permission_requested", "att_permission_granted"}));
  // The fake clock does not move between the request and its answer, so the measured time is
  // exactly zero.
  EXPECT_EQ(fixture.sink->events.back().parameters()->at("time_to_decide"), 0.0);
}

}  // namespace
}  // namespace tess::app

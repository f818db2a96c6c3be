/*
 * Exercises the connectivity service over a fake messenger in both directions: the "check" call
 * the service makes and the "changed" call the page sends. Results are delivered through the event
 * loop, so each step is followed by runPending before anything is compared.
 */
#include "tess/app/core/platform/device_connectivity.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/connectivity.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {
namespace {

TEST(DeviceConnectivity, ChecksThePageAndHearsItsChanges) {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;
  // The handler captures this by reference, so changing it later changes the answer to the next
  // check.
  bool online = false;
  messenger.setMockMethodCallHandler("tessivane/connectivity", [&](const std::string& method, const nlohmann::json&) {
    EXPECT_EQ(method, "check");
    return nlohmann::json{{"online", online}};
  });
  auto service = makeDeviceConnectivityService(&messenger);

  std::vector<bool> offline;
  // The stream carries offline flags, the inverse of the page's "online" field.
  auto sub = connectivityStatus(service).listen([&](bool v) { offline.push_back(v); });
  loop.runPending();
  messenger.handlePlatformCall("tessivane/connectivity", "changed", {{"online", true}}).ignore();
  loop.runPending();
  messenger.handlePlatformCall("tessivane/connectivity", "changed", {{"online", false}}).ignore();
  loop.runPending();
  // The first true matches the page's starting answer of online false; the two changes then add
  // false and true.
  EXPECT_EQ(offline, (std::vector<bool>{true, false, true}));

  online = true;
  std::optional<ConnectivityReport> report;
  service->checkConnectivity().then([&](ConnectivityReport r) { report = r; }).ignore();
  loop.runPending();
  // The page tells no kind of network, just online true, which is reported as wifi.
  EXPECT_EQ(report, (ConnectivityReport{ConnectivityKind::wifi}));
  sub.cancel().ignore();
}

TEST(DeviceConnectivity, APageWithoutTheChannelFailsTheCheck) {
  FakeEventLoop loop;
  ui::FakeMessenger messenger;  // no handler: a missing implementation
  auto service = makeDeviceConnectivityService(&messenger);
  bool failed = false;
  // catchError sits after then, so the failure skips the empty callback and lands here.
  service->checkConnectivity().then([](ConnectivityReport) {}).catchError([&](std::exception_ptr) { failed = true; }).ignore();
  loop.runPending();
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace tess::app

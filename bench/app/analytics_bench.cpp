// The analytics pipeline's cost per event: breadcrumb, sampling check, enrichment with the
// standard device parameters, and the hand-over to four sinks that do nothing themselves.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/analytics_sinks.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/runtime/event_loop.hpp"

namespace {

using namespace tess;
using namespace tess::app;
using nlohmann::ordered_json;

// Measures one analytics event passing through a real LoggingService whose surroundings are fixed.
// FixedPlatform answers the device queries with constants in already completed futures, and
// NullSink reads an event's parameters and drops them. The benchmark builds and initializes the
// service once, drains the loop, and then times logging one prebuilt event together with the loop
// work it causes.
class FixedPlatform : public DevicePlatform {
 public:
  Future<PackageInfo> packageInfo() override { return Future<PackageInfo>::value(PackageInfo{"3.4.1", "412"}); }
  Future<DeviceModelFacts> deviceModel() override {
    return Future<DeviceModelFacts>::value(DeviceModelFacts{"Phone", "iPhone 15", "iPhone15,4", "iOS", "17.5", "idfv"});
  }
  std::string localeName() override { return "en_US"; }
  std::string timeZoneName() override { return "CET"; }
  Future<int> batteryLevel() override { return Future<int>::value(80); }
  Future<ConnectivityReport> connectivity() override {
    return Future<ConnectivityReport>::value(ConnectivityReport{ConnectivityKind::wifi});
  }
  Future<bool> isInBatterySaveMode() override { return Future<bool>::value(false); }
  DisplayFacts display() override { return DisplayFacts{false, 1.0}; }
};

class NullSink : public BaseLogger {
 public:
  Future<void> logEvent(const LoggingEvent& event) override {
    // Reading the parameters through DoNotOptimize keeps the compiler from dropping the access as
    // unused.
    benchmark::DoNotOptimize(event.parameters());
    return Future<void>::value();
  }
};

void BM_LoggingServiceLogEvent(benchmark::State& state) {
  // Declared before the service, so it is destroyed after it.
  FakeEventLoop loop;
  LoggingService::Dependencies deps;
  deps.deviceInfoService = std::make_shared<DeviceInfoService>(std::make_shared<FixedPlatform>());
  // Both sampling inputs are constants, so they cannot vary between runs.
  deps.readSampleRate = [] { return 100; };
  deps.randomSampleValue = 0.5;
  deps.makeLoggers = [] {
    return std::vector<std::shared_ptr<BaseLogger>>{std::make_shared<NullSink>(), std::make_shared<NullSink>(),
                                                    std::make_shared<NullSink>(), std::make_shared<NullSink>()};
  };
  auto service = LoggingService::create(std::move(deps));
  service->initialize().ignore();
  // Drained here so that work queued by initialize() is not charged to the first timed iteration;
  // the same holds for setUserId() below.
  loop.runPending();
  service->setUserId("user-1234567890");
  loop.runPending();

  ordered_json parameters = ordered_json::object();
  parameters["note_id"] = "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b";
  parameters["duration_seconds"] = 184.5;
  parameters["source"] = "recording";
  parameters["is_first_note"] = false;
  parameters["timestamp"] = "2025-01-01T13:00:00.000";
  // Built once outside the loop, so making the JSON parameters is not timed.
  const LoggingEvent event("create_note_succeeded", parameters);

  for (auto _ : state) {
    service->logEvent(event).ignore();
    // Must stay inside the loop: it charges deferred work to the event that queued it and keeps a
    // backlog from growing across iterations.
    loop.runPending();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggingServiceLogEvent);

}  // namespace

BENCHMARK_MAIN();

/*
 * Lets a test choose what the device reports and how a sink fails, then read back what the logging
 * pipeline delivered. PipelineFixture::make feeds the scripted platform to the device info service
 * and hands the recording sink to the logging service. Sinks given the same log vector append to
 * it in call order, which makes the order across sinks checkable. Tests steer the run through
 * public fields, which are read when a call arrives, so a change affects later calls only.
 */
#pragma once
// Shared fixtures of the analytics tests: a scripted device platform, a recording sink and a
// pipeline wired to them on a fake event loop.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/analytics/analytics_sinks.hpp"
#include "tess/app/core/analytics/device_info_service.hpp"
#include "tess/app/core/analytics/logging_service.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/runtime/clock.hpp"
#include "tess/runtime/event_loop.hpp"

namespace tess::app::testing {

// Answers come from the fields as already completed futures. Failures are also delivered through
// the future, not thrown from the call, so callers meet them when they await.
class ScriptedDevicePlatform : public DevicePlatform {
 public:
  PackageInfo package{"3.4.1", "412"};
  DeviceModelFacts model{"Ada's phone", "iPhone 15", "iPhone15,4", "iOS", "17.5", std::nullopt};
  std::string locale = "en_US";
  std::string zone = "CET";
  // An empty optional makes the matching query fail, here and in the two optionals below. For
  // batterySave, false is therefore a real answer, distinct from nullopt.
  std::optional<int> battery = 80;
  std::optional<ConnectivityReport> connectivityReport = ConnectivityReport{ConnectivityKind::wifi};
  std::optional<bool> batterySave = false;
  DisplayFacts displayFacts{false, 1.0};
  bool failPackage = false;
  bool failModel = false;

  Future<PackageInfo> packageInfo() override {
    if (failPackage) return Future<PackageInfo>::error(std::make_exception_ptr(std::runtime_error("no package")));
    return Future<PackageInfo>::value(package);
  }
  Future<DeviceModelFacts> deviceModel() override {
    if (failModel) return Future<DeviceModelFacts>::error(std::make_exception_ptr(std::runtime_error("no device")));
    return Future<DeviceModelFacts>::value(model);
  }
  std::string localeName() override { return locale; }
  std::string timeZoneName() override { return zone; }
  Future<int> batteryLevel() override {
    if (!battery) return Future<int>::error(std::make_exception_ptr(std::runtime_error("no battery")));
    return Future<int>::value(*battery);
  }
  Future<ConnectivityReport> connectivity() override {
    if (!connectivityReport) {
      return Future<ConnectivityReport>::error(std::make_exception_ptr(std::runtime_error("no connectivity")));
    }
    return Future<ConnectivityReport>::value(*connectivityReport);
  }
  Future<bool> isInBatterySaveMode() override {
    if (!batterySave) return Future<bool>::error(std::make_exception_ptr(std::runtime_error("unknown")));
    return Future<bool>::value(*batterySave);
  }
  DisplayFacts display() override { return displayFacts; }
};

// Records what reaches it in a log shared by all sinks of a test ("<sink>:<event>").
class RecordingSink : public BaseLogger, public UserPropertiesLogger {
 public:
  // throws raises from the call itself, before a future exists; failsFuture returns normally with
  // a future that holds the error. The two exercise different error paths in the caller.
  enum class Failure { none, throws, failsFuture };

  RecordingSink(std::string name, std::shared_ptr<std::vector<std::string>> log, bool keepsProperties = true)
      : name_(std::move(name)), log_(std::move(log)), keepsProperties_(keepsProperties) {}

  Future<void> logEvent(const LoggingEvent& event) override {
    // Recorded before the outcome is decided, so an event sent to a failing sink still shows up in
    // the log and in events.
    log_->push_back(name_ + ":" + event.name());
    events.push_back(event);
    return outcome();
  }
  Future<void> flush() override {
    log_->push_back(name_ + ":flush");
    // A set gate takes precedence over failure: the flush stays pending until the test completes
    // it, which allows checks while a flush is in progress.
    if (flushGate) return flushGate->future();
    return outcome();
  }
  Future<void> setUserProperties(const nlohmann::ordered_json& properties) override {
    // Throws before anything is logged, so a refused call leaves no trace in the log.
    if (!keepsProperties_) throw std::logic_error("not a property sink");
    // The JSON is dumped compactly in insertion order, so a sink named "sink" given plan = 1 logs
    // sink:props:{"plan":1}, and expected strings must list keys in that order.
    log_->push_back(name_ + ":props:" + properties.dump());
    return outcome();
  }
  Future<void> setUserPropertiesOnce(const nlohmann::ordered_json& properties) override {
    log_->push_back(name_ + ":once:" + properties.dump());
    return outcome();
  }

  Failure failure = Failure::none;
  std::vector<LoggingEvent> events;
  std::shared_ptr<Completer<void>> flushGate;

 private:
  Future<void> outcome() {
    // None of the callers is a coroutine, so this exception leaves logEvent, flush or the property
    // setters directly.
    if (failure == Failure::throws) throw std::runtime_error(name_ + " broke");
    if (failure == Failure::failsFuture) {
      return Future<void>::error(std::make_exception_ptr(std::runtime_error(name_ + " failed")));
    }
    return Future<void>::value();
  }

  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
  bool keepsProperties_;
};

// An event sink without user properties.
class PlainSink : public BaseLogger {
 public:
  PlainSink(std::string name, std::shared_ptr<std::vector<std::string>> log) : name_(std::move(name)), log_(std::move(log)) {}
  Future<void> logEvent(const LoggingEvent& event) override {
    log_->push_back(name_ + ":" + event.name());
    return Future<void>::value();
  }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
};

// A pipeline with one recording sink, every diagnostic event kept.
struct PipelineFixture {
  std::shared_ptr<ScriptedDevicePlatform> platform = std::make_shared<ScriptedDevicePlatform>();
  // Must stay declared before sink, whose initializer copies this pointer; members are initialized
  // in declaration order.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>("sink", log);
  int sampleRate = 100;
  std::shared_ptr<LoggingService> service;

  // Set platform and sink before calling this, since their pointers are copied here. Replacing
  // sink afterwards leaves the service on the old one, while names() reads the new one. Each call
  // builds a fresh service and drops the fixture's hold on the previous one.
  std::shared_ptr<LoggingService> make() {
    LoggingService::Dependencies deps;
    deps.deviceInfoService = std::make_shared<DeviceInfoService>(platform);
    // Captures the fixture itself, so a later change to sampleRate is seen at the next read. The
    // fixture must outlive the service and must not be moved while it is in use.
    deps.readSampleRate = [this] { return sampleRate; };
    deps.randomSampleValue = 0.5;
    deps.makeLoggers = [s = sink] { return std::vector<std::shared_ptr<BaseLogger>>{s}; };
    service = LoggingService::create(std::move(deps));
    return service;
  }

  // Reads the sink's events rather than the log, so flushes and property updates do not appear and
  // names carry no sink prefix.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : sink->events) out.push_back(e.name());
    return out;
  }
};

// Makes the event builders read the fake loop's clock.
struct EventClockOnFakeLoop {
  EventClockOnFakeLoop() {
    setEventClock([] { return Clock::current().nowLocal(); });
  }
  ~EventClockOnFakeLoop() { setEventClock(nullptr); }
};

}  // namespace tess::app::testing

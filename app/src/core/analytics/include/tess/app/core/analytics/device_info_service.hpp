#pragma once
// Facts about the build, the device, its battery, network and display, read once and offered
// as the standard parameters of every analytics event.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tess/app/core/network/connectivity.hpp"
#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

struct PackageInfo {
  std::string version;      // "0.1.0"
  std::string buildNumber;  // "1"
};

struct DeviceModelFacts {
  std::string name;           // the device's name as the user set it
  std::string model;          // "Unknown device" when the platform does not know it
  std::string machine;        // the hardware model code
  std::string systemName;
  std::string systemVersion;
  std::optional<std::string> identifierForVendor;
};

struct DisplayFacts {
  bool dark = false;
  std::optional<double> textScaleFactor;  // none when the app has no view
};

// Where the facts come from. Every call may throw; DeviceInfoService applies the fall-backs.
class DevicePlatform {
 public:
  virtual ~DevicePlatform() = default;
  virtual Future<PackageInfo> packageInfo() = 0;
  virtual Future<DeviceModelFacts> deviceModel() = 0;
  virtual std::string localeName() = 0;    // "en_US"
  virtual std::string timeZoneName() = 0;  // the abbreviation, "CET"
  virtual Future<int> batteryLevel() = 0;
  virtual Future<ConnectivityReport> connectivity() = 0;
  virtual Future<bool> isInBatterySaveMode() = 0;
  virtual DisplayFacts display() = 0;
};

// The device page's metrics (locale, appearance, text scale) where a view exists; the host
// machine (uname, host name, power supply, time zone, LANG) for the rest. Connectivity comes
// from `connectivity` when given.
std::shared_ptr<DevicePlatform> makeHostDevicePlatform(std::shared_ptr<ConnectivityService> connectivity = nullptr);

// "none" for an empty report, else the first entry's kind ("wifi", "mobile", ... VPN and any
// other kind as "other").
std::string connectionTypeName(const ConnectivityReport& report);

class DeviceInfoService {
 public:
  explicit DeviceInfoService(std::shared_ptr<DevicePlatform> platform);

  // Reads every fact again. Fails only when the package or device information fails.
  Future<void> initialize();

  // "app_version", "app_build_number", the device facts, then "battery_level",
  // "connection_type", "battery_save_mode", "system_brightness", "text_scale_factor"; each only
  // when known. Empty before initialize.
  nlohmann::ordered_json standardParameters() const;

  const std::optional<PackageInfo>& packageInfo() const { return packageInfo_; }
  const std::optional<nlohmann::ordered_json>& deviceFacts() const { return deviceFacts_; }
  const std::optional<int>& batteryLevel() const { return batteryLevel_; }
  const std::optional<std::string>& connectionType() const { return connectionType_; }
  const std::optional<bool>& batterySaveMode() const { return batterySaveMode_; }
  const std::optional<std::string>& systemBrightness() const { return systemBrightness_; }
  const std::optional<double>& textScaleFactor() const { return textScaleFactor_; }

 private:
  std::shared_ptr<DevicePlatform> platform_;
  std::optional<PackageInfo> packageInfo_;
  std::optional<nlohmann::ordered_json> deviceFacts_;
  std::optional<int> batteryLevel_;
  std::optional<std::string> connectionType_;
  std::optional<bool> batterySaveMode_;
  std::optional<std::string> systemBrightness_;
  std::optional<double> textScaleFactor_;
};

// The platform the device facts come from (the host machine by default).
extern const Provider<std::shared_ptr<DevicePlatform>> devicePlatformProvider;
// A new service for each reader that keeps one (disposed when nobody watches).
extern const Provider<std::shared_ptr<DeviceInfoService>> deviceInfoServiceProvider;

}  // namespace tess::app

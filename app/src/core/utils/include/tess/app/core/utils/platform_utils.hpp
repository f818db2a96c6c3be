#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tess/runtime/future.hpp"

namespace tess::app {

// Whether the app may offer phone-call recording on this device.
struct PlatformUtils {
  // The device facts these checks read; the device-information layer installs them.
  struct DeviceFacts {
    std::function<std::optional<std::string>()> localeCountryCode;  // of the primary locale
    std::function<Future<std::string>()> systemVersion;
  };
  static void setDeviceFacts(DeviceFacts facts);

  // The region is supported and the system version is at least 18.1 (any failure: false).
  static Future<bool> supportsPhoneCallRecording();
  static bool isPhoneCallRecordingRegionSupported();
  static bool isCallRecordingRegionSupported(const std::optional<std::string>& countryCode);
  // Part-wise comparison of dotted decimal versions, the shorter padded with zeros
  // (throws std::invalid_argument on a part that is not a number).
  static int compareVersions(std::string_view version, std::string_view reference);
};

// Compares the first three dot-separated integer parts (missing parts are 0). A part that is
// not an integer gives false (logged).
bool isVersionLower(std::string_view current, std::string_view target);

}  // namespace tess::app

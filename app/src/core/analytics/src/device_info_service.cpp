/*
 * Collects facts about the app build, the device, the battery, the connection and the display, and
 * turns them into the standard parameters of analytics events. HostDevicePlatform answers each
 * question from system calls, sysfs files, environment variables and the render view.
 * DeviceInfoService::initialize awaits those answers and stores them in members;
 * standardParameters later builds a JSON object from the members that are set, without asking the
 * platform again. A failure in package info or device model ends initialize with an error, while
 * the later facts are guarded one by one.
 */
#include "tess/app/core/analytics/device_info_service.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/render_view.hpp"

#ifndef TESS_APP_VERSION
// Fallback for builds that define no version; packageInfo passes the value on and it ends up as
// app_version.
#define TESS_APP_VERSION "0.0.0"
#endif
#ifndef TESS_APP_BUILD_NUMBER
#define TESS_APP_BUILD_NUMBER "1"
#endif

namespace tess::app {

using nlohmann::ordered_json;

namespace {

// Throws both for a file that cannot be opened and for one without a line, so callers need a
// single catch. A line holding just blanks is no error and comes back as an empty string, which
// deviceModel tests for separately.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) throw std::runtime_error("Cannot read " + path);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// "en-US" and "en_US.UTF-8" both as "en_US".
std::string normaliseLocale(std::string locale) {
  // Cuts at whichever mark comes first, so "de_DE.UTF-8@euro" and "de_DE@euro" both give "de_DE".
  if (auto dot = locale.find_first_of(".@"); dot != std::string::npos) locale.resize(dot);
  for (auto& c : locale) {
    if (c == '-') c = '_';
  }
  return locale;
}

class HostDevicePlatform final : public DevicePlatform {
 public:
  explicit HostDevicePlatform(std::shared_ptr<ConnectivityService> connectivity)
      : connectivity_(std::move(connectivity)) {}

  Future<PackageInfo> packageInfo() override {
    return Future<PackageInfo>::value(PackageInfo{TESS_APP_VERSION, TESS_APP_BUILD_NUMBER});
  }

  Future<DeviceModelFacts> deviceModel() override {
    struct utsname names {};
    if (uname(&names) != 0) {
      return Future<DeviceModelFacts>::error(std::make_exception_ptr(std::runtime_error("uname failed")));
    }
    DeviceModelFacts facts;
    // The zero-filled buffer and the size less one leave a terminator in the last byte even if
    // gethostname cuts a long name short.
    char host[256] = {};
    facts.name = gethostname(host, sizeof(host) - 1) == 0 ? host : names.nodename;
    try {
      facts.model = firstLine("/sys/devices/virtual/dmi/id/product_name");
    } catch (...) {
      facts.model = "Unknown device";
    }
    // A blank product name gets the same marker as an unreadable file.
    // DeviceInfoService::initialize compares with exactly this text to fall back to the machine
    // name, so the spellings must stay equal.
    if (facts.model.empty()) facts.model = "Unknown device";
    facts.machine = names.machine;
    facts.systemName = names.sysname;
    facts.systemVersion = names.release;
    return Future<DeviceModelFacts>::value(std::move(facts));
  }

  std::string localeName() override {
    if (auto* view = ui::RenderView::maybeInstance()) return normaliseLocale(view->deviceMetrics().locale);
    // The order is the POSIX precedence: LC_ALL outranks LC_MESSAGES, which outranks LANG. "C" and
    // "POSIX" name no language, so with LC_ALL=C and LANG=fr_FR.UTF-8 the result is "fr_FR".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value && *value && std::string(value) != "C" && std::string(value) != "POSIX") return normaliseLocale(value);
    }
    return "en_US";
  }

  std::string timeZoneName() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_zone is the abbreviation in force at this moment, such as CET in winter and CEST in
    // summer.
    return local.tm_zone ? local.tm_zone : "UTC";
  }

  Future<int> batteryLevel() override {
    // The catch covers an unreadable file as well as text that std::stoi rejects, so a machine
    // without this battery entry reports through the future instead of throwing.
    try {
      return Future<int>::value(std::stoi(firstLine("/sys/class/power_supply/BAT0/capacity")));
    } catch (...) {
      return Future<int>::error(std::current_exception());
    }
  }

  Future<ConnectivityReport> connectivity() override {
    // A null service is a permitted state. The error becomes "unknown" in initialize, which
    // differs from "none", the answer for an empty report.
    if (!connectivity_) {
      return Future<ConnectivityReport>::error(
          std::make_exception_ptr(std::runtime_error("No connectivity service is installed")));
    }
    return connectivity_->checkConnectivity();
  }

  Future<bool> isInBatterySaveMode() override {
    // This platform has no answer, so initialize leaves the value unset and battery_save_mode is
    // omitted from the parameters.
    return Future<bool>::error(std::make_exception_ptr(std::runtime_error("No battery-save facility")));
  }

  DisplayFacts display() override {
    DisplayFacts facts;
    if (auto* view = ui::RenderView::maybeInstance()) {
      facts.dark = view->deviceMetrics().brightness == ui::Brightness::dark;
      facts.textScaleFactor = view->deviceMetrics().textScale;
    }
    return facts;
  }

 private:
  std::shared_ptr<ConnectivityService> connectivity_;
};

}  // namespace

std::shared_ptr<DevicePlatform> makeHostDevicePlatform(std::shared_ptr<ConnectivityService> connectivity) {
  return std::make_shared<HostDevicePlatform>(std::move(connectivity));
}

std::string connectionTypeName(const ConnectivityReport& report) {
  // Just the first entry of the report counts, so its order matters: wifi followed by vpn gives
  // "wifi", vpn followed by wifi gives "other".
  if (report.empty()) return "none";
  switch (report.front()) {
    case ConnectivityKind::bluetooth: return "bluetooth";
    case ConnectivityKind::wifi: return "wifi";
    case ConnectivityKind::ethernet: return "ethernet";
    case ConnectivityKind::mobile: return "mobile";
    case ConnectivityKind::none: return "none";
    case ConnectivityKind::satellite: return "satellite";
    case ConnectivityKind::vpn:
    case ConnectivityKind::other: return "other";
  }
  return "other";
}

DeviceInfoService::DeviceInfoService(std::shared_ptr<DevicePlatform> platform) : platform_(std::move(platform)) {}

Future<void> DeviceInfoService::initialize() {
  auto platform = platform_;

  // This await and the next stand outside any try. If deviceModel fails, packageInfo_ is already
  // stored but none of the later members is touched.
  packageInfo_ = co_await platform->packageInfo();

  DeviceModelFacts model = co_await platform->deviceModel();
  const std::string locale = platform->localeName();
  const std::string zone = platform->timeZoneName();
  ordered_json facts = ordered_json::object();
  facts["device_name"] = model.name;
  facts["device_model"] = model.model == "Unknown device" ? model.machine : model.model;
  facts["system_name"] = model.systemName;
  facts["system_version"] = model.systemVersion;
  facts["device_locale"] = locale;
  // The country follows the last underscore and the language precedes the first, so a script in
  // between is skipped: "zh_Hant_TW" gives "TW" and "zh".
  const auto last = locale.rfind('_');
  facts["country_code"] = last == std::string::npos ? locale : locale.substr(last + 1);
  const auto first = locale.find('_');
  facts["language_code"] = first == std::string::npos ? locale : locale.substr(0, first);
  facts["platform"] = "ios";
  facts["timezone_offset"] = zone;
  if (model.identifierForVendor) facts["idfv"] = *model.identifierForVendor;
  // Stored in one step once the object is complete, so standardParameters sees all of these facts
  // or none of this run's.
  deviceFacts_ = std::move(facts);

  // From here each fact has its own try: a failure clears or marks that fact, including a value
  // left by an earlier run, and the next one is still asked for.
  try {
    batteryLevel_ = co_await platform->batteryLevel();
  } catch (...) {
    batteryLevel_.reset();
  }
  try {
    connectionType_ = connectionTypeName(co_await platform->connectivity());
  } catch (...) {
    connectionType_ = "unknown";
  }
  try {
    batterySaveMode_ = co_await platform->isInBatterySaveMode();
  } catch (...) {
    batterySaveMode_.reset();
  }
  try {
    const DisplayFacts display = platform->display();
    systemBrightness_ = display.dark ? "dark" : "light";
    textScaleFactor_ = display.textScaleFactor;
  } catch (...) {
    systemBrightness_.reset();
    textScaleFactor_.reset();
  }
}

ordered_json DeviceInfoService::standardParameters() const {
  // Unset members are left out rather than written as null, and ordered_json keeps the keys in the
  // order they are added here.
  ordered_json parameters = ordered_json::object();
  if (packageInfo_) {
    parameters["app_version"] = packageInfo_->version;
    parameters["app_build_number"] = packageInfo_->buildNumber;
  }
  if (deviceFacts_) {
    for (auto it = deviceFacts_->begin(); it != deviceFacts_->end(); ++it) parameters[it.key()] = it.value();
  }
  if (batteryLevel_) parameters["battery_level"] = *batteryLevel_;
  if (connectionType_) parameters["connection_type"] = *connectionType_;
  if (batterySaveMode_) parameters["battery_save_mode"] = *batterySaveMode_;
  if (systemBrightness_) parameters["system_brightness"] = *systemBrightness_;
  if (textScaleFactor_) parameters["text_scale_factor"] = *textScaleFactor_;
  return parameters;
}

const Provider<std::shared_ptr<DevicePlatform>> devicePlatformProvider(
    [](Ref& ref) {
      std::shared_ptr<ConnectivityService> connectivity;
      try {
        connectivity = ref.read(connectivityServiceProvider);
      } catch (...) {
        connectivity = nullptr;  // no platform service installed: the type reads "unknown"
      }
      return makeHostDevicePlatform(std::move(connectivity));
    },
    {.name = "devicePlatformProvider"});

// Building the service gathers nothing yet; LoggingService::initialize awaits its initialize
// before any event goes to the loggers.
const Provider<std::shared_ptr<DeviceInfoService>> deviceInfoServiceProvider =
    Provider<std::shared_ptr<DeviceInfoService>>::autoDispose(
        [](Ref& ref) { return std::make_shared<DeviceInfoService>(ref.read(devicePlatformProvider)); },
        {.name = "deviceInfoServiceProvider"});

}  // namespace tess::app

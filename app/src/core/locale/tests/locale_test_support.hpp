#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/locale/locale_platform.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/l10n/locale_tag.hpp"

namespace tess::app::testing {

class FakeLocalePlatform : public LocalePlatform {
 public:
  LocaleTag device{"en", "US"};
  std::optional<std::string> pattern;
  bool patternFails = false;
  bool authFails = false;
  std::vector<std::string> authLanguages;

  LocaleTag currentLocale() const override { return device; }
  Future<std::optional<std::string>> dateFormatPattern() override {
    if (patternFails) {
      return Future<std::optional<std::string>>::error(std::make_exception_ptr(std::runtime_error("no region")));
    }
    return Future<std::optional<std::string>>::value(pattern);
  }
  void setAuthLanguageCode(const std::string& code) override {
    authLanguages.push_back(code);
    if (authFails) throw std::runtime_error("auth unavailable");
  }

  // The device's locale change notification: one listener at a time.
  std::function<void()> onLocaleChange;
  int localeListeners = 0;
  std::function<void()> listenLocaleChanges(std::function<void()> onChange) override {
    onLocaleChange = std::move(onChange);
    ++localeListeners;
    return [this] {
      onLocaleChange = nullptr;
      --localeListeners;
    };
  }
  // The user picks another language in the device's settings.
  void switchDevice(LocaleTag locale) {
    device = std::move(locale);
    if (onLocaleChange) onLocaleChange();
  }
};

class RecordingAnalytics : public CoreAnalytics {
 public:
  std::vector<LoggingEvent> events;
  std::vector<nlohmann::ordered_json> properties;

  Future<void> logEvent(const LoggingEvent& event) override {
    events.push_back(event);
    return Future<void>::value();
  }
  Future<void> setUserProperties(const nlohmann::ordered_json& props) override {
    properties.push_back(props);
    return Future<void>::value();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name());
    return out;
  }
};

}  // namespace tess::app::testing

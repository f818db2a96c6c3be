#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/future.hpp"
#include "tess/state/provider.hpp"

namespace tess::app {

class LocaleTag;

// What the locale code needs from the device and from the sign-in service.
class LocalePlatform {
 public:
  virtual ~LocalePlatform() = default;
  // The device's current preferred locale.
  virtual LocaleTag currentLocale() const = 0;
  // The date pattern of the device's region settings ("M/d/yy"); nothing when it has none.
  virtual Future<std::optional<std::string>> dateFormatPattern() = 0;
  // The language of the sign-in service's mails and messages. May throw.
  virtual void setAuthLanguageCode(const std::string& languageCode) = 0;
  // Calls `onChange` whenever the device's preferred locale changes; the returned function
  // stops that. A platform whose locale never changes keeps the default (never calls).
  virtual std::function<void()> listenLocaleChanges(std::function<void()> onChange);
};

// The device page's locale (from the view's device metrics, "en-US" until the page reports one)
// with the short date pattern ICU gives for it.
class DeviceLocalePlatform : public LocalePlatform {
 public:
  LocaleTag currentLocale() const override;
  Future<std::optional<std::string>> dateFormatPattern() override;
  void setAuthLanguageCode(const std::string& languageCode) override;
  // Follows the view's device metrics (the page's "device" messages).
  std::function<void()> listenLocaleChanges(std::function<void()> onChange) override;
  const std::string& authLanguageCode() const { return authLanguageCode_; }

 private:
  std::string authLanguageCode_;
};

// A locale from a device tag: "en-US", "en_US", "sr-Latn-RS" (script dropped), "en".
LocaleTag localeFromDeviceTag(const std::string& tag);

// The short date pattern ICU has for a locale name ("en_US" -> "M/d/yy").
std::optional<std::string> shortDatePatternFor(const std::string& localeName);

// The local time of day of an instant (microseconds since the epoch) in ICU's short time format
// for a locale: "9:00 AM" for "en_US", "09:00" for "en_GB" and "de_DE". Narrow and no-break
// spaces are written as plain spaces.
std::string shortTimeOfDay(std::int64_t microsSinceEpoch, const std::string& localeName);

extern const Provider<std::shared_ptr<LocalePlatform>> localePlatformProvider;

}  // namespace tess::app

/*
 * Supplies the device's locale, its ICU date and time formats and its locale-change notices. The
 * locale tag comes from the running view's metrics, is reduced to language and country, and then
 * names the ICU locale whose short pattern is returned. The platform object keeps no copy of the
 * locale, so each question reads the metrics again.
 */
#include "tess/app/core/locale/locale_platform.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cctype>
#include <vector>

#include "tess/app/l10n/locale_tag.hpp"
#include "tess/toolkit/render_view.hpp"

namespace tess::app {

// "sr-Latn-RS" splits into three parts; "Latn" is passed over and "RS" becomes the country.
// "es-419" gives "419", and an empty tag gives "en" without a country. The first part that looks
// like a region wins.
LocaleTag localeFromDeviceTag(const std::string& tag) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : tag) {
    if (c == '-' || c == '_') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  std::string language = parts.empty() ? std::string() : parts[0];
  if (language.empty()) language = "en";
  std::string country;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    // A region is two letters or three digits; a four-letter part is a script.
    const bool region = (p.size() == 2 && std::isalpha(static_cast<unsigned char>(p[0]))) ||
                        (p.size() == 3 && std::isdigit(static_cast<unsigned char>(p[0])));
    if (region) {
      country = p;
      break;
    }
  }
  return LocaleTag(language, country);
}

std::optional<std::string> shortDatePatternFor(const std::string& localeName) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale(localeName.c_str())));
  // The cast gives null both when ICU could not create a format and when the format has no pattern
  // to show, so one check covers the two.
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (!simple) return std::nullopt;
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  if (pattern.isEmpty()) return std::nullopt;
  std::string out;
  pattern.toUTF8String(out);
  return out;
}

std::string shortTimeOfDay(std::int64_t microsSinceEpoch, const std::string& localeName) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale(localeName.c_str())));
  if (!format) return {};
  icu::UnicodeString text;
  // ICU counts in milliseconds, so the microseconds are divided by 1000 and the rest is dropped:
  // 1500999 becomes 1500.
  format->format(static_cast<UDate>(microsSinceEpoch / 1000), text);
  text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x202F)), icu::UnicodeString(" "));
  text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x00A0)), icu::UnicodeString(" "));
  std::string out;
  text.toUTF8String(out);
  return out;
}

LocaleTag DeviceLocalePlatform::currentLocale() const {
  if (ui::RenderView* view = ui::RenderView::maybeInstance()) {
    return localeFromDeviceTag(view->deviceMetrics().locale);
  }
  // Without a view the default metrics supply the tag, so callers get a locale at any time.
  return localeFromDeviceTag(ui::DeviceMetrics{}.locale);
}

Future<std::optional<std::string>> DeviceLocalePlatform::dateFormatPattern() {
  return Future<std::optional<std::string>>::value(shortDatePatternFor(currentLocale().toString()));
}

void DeviceLocalePlatform::setAuthLanguageCode(const std::string& languageCode) {
  authLanguageCode_ = languageCode;
}

// The returned function does nothing but is callable, so callers can run it on disposal without a
// check.
std::function<void()> LocalePlatform::listenLocaleChanges(std::function<void()>) {
  return [] {};
}

namespace {

class LocaleChangeObserver : public ui::WidgetsBindingObserver {
 public:
  explicit LocaleChangeObserver(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
  void didChangeLocales() override {
    if (onChange_) onChange_();
  }

 private:
  std::function<void()> onChange_;
};

}  // namespace

std::function<void()> DeviceLocalePlatform::listenLocaleChanges(std::function<void()> onChange) {
  ui::RenderView* view = ui::RenderView::maybeInstance();
  if (!view) return [] {};
  // The view is given a bare pointer, and the returned function holds the shared pointer that
  // keeps the observer alive. That function must therefore be kept, and called before it is
  // dropped, while the view runs.
  auto observer = std::make_shared<LocaleChangeObserver>(std::move(onChange));
  view->addObserver(observer.get());
  return [view, observer] {
    // Only a view that is still running holds the observer; one that was shut down is gone.
    if (ui::RenderView::maybeInstance() == view) view->removeObserver(observer.get());
  };
}

const Provider<std::shared_ptr<LocalePlatform>> localePlatformProvider(
    [](Ref&) -> std::shared_ptr<LocalePlatform> { return std::make_shared<DeviceLocalePlatform>(); },
    {.name = "localePlatformProvider"});

}  // namespace tess::app

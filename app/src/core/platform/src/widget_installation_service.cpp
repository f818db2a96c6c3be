/*
 * Asks the platform about installed widgets, reports the answer as analytics user properties and
 * logs an event when a widget is newly found. The last known state lives in the preferences, and
 * check compares against it before overwriting it. checkWidgetInstallation wraps check and turns
 * failures into log lines.
 */
#include "tess/app/core/platform/widget_installation_service.hpp"

#include <nlohmann/json.hpp>

#include "tess/app/core/locale/core_analytics.hpp"
#include "tess/app/core/logging/events/widget_tutorial_events.hpp"
#include "tess/app/core/services/preferences_store.hpp"
#include "tess/app/core/services/shared_prefs_provider.hpp"
#include "tess/app/core/services/shared_prefs_service.hpp"
#include "tess/runtime/dev_log.hpp"
#include "tess/toolkit/channels.hpp"

namespace tess::app {

namespace {
constexpr const char* kInstalledLocal = "widget_installed_local";

template <class T>
T field(const nlohmann::json& answer, const char* key, T fallback) {
  // The contains test has to come first, since reading a missing key of a const JSON object is
  // undefined. An explicit null is treated like a missing key.
  if (!answer.contains(key) || answer[key].is_null()) return fallback;
  return answer[key].get<T>();  // a value of another type is a failure of the check
}
}  // namespace

Future<void> WidgetInstallationService::check() {
  auto self = shared_from_this();
  ui::MethodChannel channel(channelName, messenger_);
  auto asked = channel.invokeMethod("getInstalledWidgets", nlohmann::json::object());
  const nlohmann::json answer = co_await asked;
  // A null answer ends the check with the properties and the stored flag untouched.
  if (answer.is_null()) co_return;
  if (!answer.is_object()) throw std::runtime_error("getInstalledWidgets answered " + answer.dump());
  const bool installed = field<bool>(answer, "is_installed", false);
  const std::string families = field<std::string>(answer, "installed_families", "");
  const std::int64_t count = field<std::int64_t>(answer, "widget_count", 0);
  auto analytics = ref_.read(coreAnalyticsProvider);
  auto properties = analytics->setUserProperties(
      nlohmann::ordered_json{{"widget_installed", installed}, {"widget_families", families}, {"widget_count", count}});
  co_await properties;
  PreferencesStore& store = ref_.read(sharedPrefsServiceProvider)->store();
  // A flag that was never stored counts as not installed, so a first check that finds a widget
  // logs the event.
  const bool before = store.getBool(kInstalledLocal).value_or(false);
  // Only the change from false to true logs. Two checks in a row with a widget log once, while
  // removing it stores false and lets a later installation log again.
  if (installed && !before) {
    auto logged = analytics->logEvent(WidgetTutorialEvents::widgetInstalledDetected(count, families));
    co_await logged;
  }
  // Stored last: if logging throws, the old flag stays and the next check tries the event again.
  auto stored = store.setBool(kInstalledLocal, installed);
  co_await stored;
}

Future<void> WidgetInstallationService::checkWidgetInstallation() {
  auto self = shared_from_this();
  try {
    auto checking = check();
    co_await checking;
  } catch (const std::exception& e) {
    devLog(std::string("[WidgetInstallation] checkWidgetInstallation error: ") + e.what(), "WidgetInstallation");
  } catch (...) {
    devLog("[WidgetInstallation] checkWidgetInstallation error: unknown", "WidgetInstallation");
  }
}

const Provider<std::shared_ptr<WidgetInstallationService>> widgetInstallationServiceProvider(
    [](Ref& ref) { return std::make_shared<WidgetInstallationService>(ref); }, {.name = "widgetInstallationServiceProvider"});

}  // namespace tess::app

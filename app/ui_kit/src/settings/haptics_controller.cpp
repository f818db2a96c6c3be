/*
 * Keeps the haptics preference in step across the notifier's state, the AppHaptics switch and the
 * stored preferences. Loading happens in build; a change takes effect in memory at once, while the
 * write runs as a future whose failures are reported.
 */
#include <tess/app/ui_kit/settings/haptics_controller.hpp>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include <tess/app/core/analytics/logging_service.hpp>
#include <tess/app/core/services/shared_prefs_provider.hpp>
#include <tess/app/core/services/shared_prefs_service.hpp>
#include <tess/app/core/utils/error_reporting.hpp>
#include <tess/app/ui_kit/utils/app_haptics.hpp>

namespace tess::app {

namespace {
constexpr const char* kPersistFailure = "Failed to persist haptics preference";
}  // namespace

bool HapticsController::build() {
  // A preference that was never stored counts as switched on.
  const bool enabled = ref().read(sharedPrefsServiceProvider)->getBool(preferenceKey).value_or(true);
  AppHaptics::setEnabled(enabled);
  return enabled;
}

Future<void> HapticsController::setEnabled(bool enabled) {
  setState(enabled);
  AppHaptics::setEnabled(enabled);
  // Has to follow the call above, so that the confirming pulse is requested under the new setting
  // and not the old one.
  if (enabled) AppHaptics::action();
  auto prefs = ref().read(sharedPrefsServiceProvider);
  // A write that fails (or is not kept) is reported; the switch stays as set.
  Future<void> stored = prefs->setBool(preferenceKey, enabled)
                            .then([](bool kept) {
                              // A write that completes with false raises nothing by itself, so an
                              // exception is made here to report it under the same message as a
                              // write that throws.
                              if (!kept) recordError(std::make_exception_ptr(std::runtime_error("preference not stored")),
                                                     StackTrace{}, std::string(kPersistFailure));
                            })
                            .catchError([](std::exception_ptr e) { recordError(e, StackTrace{}, std::string(kPersistFailure)); });
  // Does not wait for the write, so the user property follows the chosen value even if storing it
  // fails.
  if (const auto& report = ref().read(hapticsUserPropertyReporterProvider)) report(userProperty, enabled);
  return stored;
}

const NotifierProvider<HapticsController> hapticsControllerProvider({.name = "hapticsControllerProvider"});

const Provider<UserPropertyReporter> hapticsUserPropertyReporterProvider(
    [](Ref& ref) -> UserPropertyReporter {
      // The weak pointer keeps the reporter from prolonging the logging service's life; once the
      // service is gone, a call does nothing.
      std::weak_ptr<LoggingService> weak = ref.read(loggingServiceProvider);
      return [weak](const std::string& name, bool value) {
        if (auto service = weak.lock()) service->setUserProperties(nlohmann::ordered_json{{name, value}}).ignore();
      };
    },
    {.name = "hapticsUserPropertyReporterProvider"});

}  // namespace tess::app

#pragma once
// The haptics setting: whether shared components play haptic feedback. Its state is the value of
// the preference "haptics_enabled" (on when absent), and it keeps the AppHaptics switch in step.

#include <functional>
#include <string>

#include <tess/runtime/future.hpp>
#include <tess/state/notifier.hpp>
#include <tess/state/provider.hpp>

namespace tess::app {

class HapticsController : public Notifier<bool> {
 public:
  static constexpr const char* preferenceKey = "haptics_enabled";
  static constexpr const char* userProperty = "haptics_enabled";

  // Reads the preference and sets the AppHaptics switch to it.
  bool build() override;
  // Sets the state and the switch, plays one `action` haptic when turned on, stores the
  // preference and reports the analytics user property. Completes when the preference is stored.
  Future<void> setEnabled(bool enabled);
  Future<void> toggle() { return setEnabled(!state()); }
};

extern const NotifierProvider<HapticsController> hapticsControllerProvider;

// Reports an analytics user property (name, value). By default through the app's analytics
// pipeline (loggingServiceProvider).
using UserPropertyReporter = std::function<void(const std::string& name, bool value)>;
extern const Provider<UserPropertyReporter> hapticsUserPropertyReporterProvider;

}  // namespace tess::app

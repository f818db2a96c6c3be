#pragma once
// Shared fixture helpers: a themed host for components and a recorder of haptics and callbacks in
// one ordered log.

#include <string>
#include <vector>

#include <tess/app/ui_kit/theme/app_theme.hpp>
#include <tess/app/ui_kit/theme/theme_provider.hpp>
#include <tess/app/ui_kit/utils/app_haptics.hpp>
#include <tess/toolkit/tester.hpp>

namespace tess::app::testing {

inline const char* feedbackName(HapticFeedback f) {
  switch (f) {
    case HapticFeedback::lightImpact: return "haptic:light";
    case HapticFeedback::mediumImpact: return "haptic:medium";
    case HapticFeedback::heavyImpact: return "haptic:heavy";
    case HapticFeedback::selectionClick: return "haptic:selection";
  }
  return "haptic:?";
}

// Records every haptic emission (and whatever a test adds) in order; restores the start state.
class EventLog {
 public:
  EventLog() {
    AppHaptics::reset();
    AppHaptics::setSink([this](HapticFeedback f) { entries.emplace_back(feedbackName(f)); });
  }
  ~EventLog() { AppHaptics::reset(); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  std::function<void()> recorder(std::string name) {
    return [this, name] { entries.push_back(name); };
  }
  std::vector<std::string> entries;
};

inline ui::WidgetPtr themed(ui::WidgetPtr child, ui::Brightness brightness = ui::Brightness::light) {
  return ThemeProvider(AppTheme::forBrightness(brightness), ui::Center(std::move(child)));
}

}  // namespace tess::app::testing

#pragma once
// Haptic feedback with one global switch and a repeat guard. Every operation returns at once; the
// patterns play on as timed sequences nobody awaits. Runs on the UI event loop.
//
//   tap        light impact                                        never suppressed
//   selection  selection click                                     never suppressed
//   action     medium impact                                       never suppressed
//   success    light, 110 ms, medium                               guarded
//   warning    medium, 110 ms, light                               guarded
//   error      light, 70 ms, light, 70 ms, heavy                   guarded
//   celebrate  light, 100, light, 80, medium, 60, medium, 180, heavy  not guarded
//
// A guarded pattern is dropped when any emission happened less than 300 ms before. Every emission
// (of any operation) refreshes that time; with the switch off nothing plays and the time stays.
// The time is read from the event loop's monotonic clock, so wall-clock changes do not matter.

#include <functional>
#include <optional>

#include <tess/runtime/duration.hpp>


namespace tess::app {

enum class HapticFeedback { lightImpact, mediumImpact, heavyImpact, selectionClick };

class AppHaptics {
 public:
  static void tap();
  static void selection();
  static void action();
  static void success();
  static void warning();
  static void error();
  static void celebrate();

  // The global switch (on until the haptics setting first sets it).
  static bool enabled();
  static void setEnabled(bool enabled);

  // When the last emission happened (monotonic), if any.
  static std::optional<TimePoint> lastFiredAt();

  static constexpr Duration repeatGuard = std::chrono::milliseconds(300);

  // Where emissions go. By default the platform's haptics channel ("tessivane/haptics").
  using Sink = std::function<void(HapticFeedback)>;
  static void setSink(Sink sink);
  // Back to the start state: switch on, no last emission, the platform sink (tests).
  static void reset();
};

}  // namespace tess::app

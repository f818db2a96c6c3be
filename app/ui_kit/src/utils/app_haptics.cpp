/*
 * Sends haptic feedback to a replaceable sink, by default a platform channel, and keeps the
 * switch, the last firing time and the sink in one process-wide state. Single impacts go straight
 * to emit. Patterns go through play, which may drop them, and then playFrom, which emits one step
 * and sets a timer for the next. Since each step passes through emit, the switch is checked again
 * every time.
 */
#include <tess/app/ui_kit/utils/app_haptics.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include <tess/runtime/event_loop.hpp>
#include <tess/runtime/timer.hpp>
#include <tess/toolkit/channels.hpp>

namespace tess::app {

namespace {

using std::chrono::milliseconds;

void platformSink(HapticFeedback feedback) {
  static const ui::MethodChannel channel("tessivane/haptics");
  Future<nlohmann::json> sent = [&] {
    switch (feedback) {
      case HapticFeedback::lightImpact: return channel.invokeMethod("impact", {{"style", "light"}});
      case HapticFeedback::mediumImpact: return channel.invokeMethod("impact", {{"style", "medium"}});
      case HapticFeedback::heavyImpact: return channel.invokeMethod("impact", {{"style", "heavy"}});
      case HapticFeedback::selectionClick: break;
    }
    return channel.invokeMethod("selection", nlohmann::json::object());
  }();
  // Feedback is best effort: a device without haptics is not an error.
  sent.ignore();
}

struct HapticsState {
  bool enabled = true;
  std::optional<TimePoint> lastFiredAt;
  AppHaptics::Sink sink = platformSink;
};

HapticsState& state() {
  static HapticsState s;
  return s;
}

// Uses the current event loop's clock when there is one, otherwise the steady clock, which changes
// to the system time do not move.
TimePoint monotonicNow() {
  if (EventLoop* loop = EventLoop::currentOrNull()) return loop->now();
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

// One impact: nothing while the switch is off; otherwise note the time and fire.
bool emit(HapticFeedback feedback) {
  HapticsState& s = state();
  if (!s.enabled) return false;
  // Noted even when no sink is set, and for single impacts too, so a plain tap also starts the
  // repeat guard.
  s.lastFiredAt = monotonicNow();
  if (s.sink) s.sink(feedback);
  return true;
}

bool firedRecently() {
  const HapticsState& s = state();
  if (!s.lastFiredAt) return false;
  return monotonicNow() - *s.lastFiredAt < AppHaptics::repeatGuard;
}

struct Step {
  // Wait after the previous step; the first step's value is never read.
  Duration pauseBefore;
  HapticFeedback feedback;
};
using Pattern = std::shared_ptr<const std::vector<Step>>;

// The timer's callback holds its own copy of the shared pointer, which keeps the steps alive after
// play has returned. Without an event loop only the first step is played.
void playFrom(const Pattern& pattern, std::size_t index) {
  if (!emit((*pattern)[index].feedback)) return;  // switched off: the rest is not played
  const std::size_t next = index + 1;
  if (next >= pattern->size() || !EventLoop::currentOrNull()) return;
  Timer::run((*pattern)[next].pauseBefore, [pattern, next] { playFrom(pattern, next); });
}

void play(std::vector<Step> steps, bool guarded) {
  if (!state().enabled) return;
  // A guarded pattern is dropped whole, not delayed: success() within repeatGuard of a tap() plays
  // nothing.
  if (guarded && firedRecently()) return;
  playFrom(std::make_shared<const std::vector<Step>>(std::move(steps)), 0);
}

constexpr auto light = HapticFeedback::lightImpact;
constexpr auto medium = HapticFeedback::mediumImpact;
constexpr auto heavy = HapticFeedback::heavyImpact;

}  // namespace

void AppHaptics::tap() { emit(light); }
void AppHaptics::selection() { emit(HapticFeedback::selectionClick); }
void AppHaptics::action() { emit(medium); }

void AppHaptics::success() { play({{Duration::zero(), light}, {milliseconds(110), medium}}, true); }

void AppHaptics::warning() { play({{Duration::zero(), medium}, {milliseconds(110), light}}, true); }

void AppHaptics::error() {
  play({{Duration::zero(), light}, {milliseconds(70), light}, {milliseconds(70), heavy}}, true);
}

// Unguarded, so it plays even right after another impact. The pauses add up: the last step is due
// 420 ms after the first.
void AppHaptics::celebrate() {
  play({{Duration::zero(), light},
        {milliseconds(100), light},
        {milliseconds(80), medium},
        {milliseconds(60), medium},
        {milliseconds(180), heavy}},
       false);
}

bool AppHaptics::enabled() { return state().enabled; }
void AppHaptics::setEnabled(bool enabled) { state().enabled = enabled; }
std::optional<TimePoint> AppHaptics::lastFiredAt() { return state().lastFiredAt; }
void AppHaptics::setSink(Sink sink) { state().sink = std::move(sink); }

void AppHaptics::reset() {
  HapticsState& s = state();
  s.enabled = true;
  s.lastFiredAt.reset();
  s.sink = platformSink;
}

}  // namespace tess::app

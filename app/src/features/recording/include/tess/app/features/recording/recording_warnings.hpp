#pragma once
// Warnings before a recording is lost to a limit: the time left before the maximum duration and a
// low battery. The watchers only tell; the listener shows banners or notifications.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tess/runtime/clock.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"
#include "tess/runtime/timer.hpp"
#include "tess/state/notifier.hpp"
#include "tess/state/provider.hpp"
#include "tess/state/ref.hpp"

namespace tess::app::recording {

enum class RecordingWarningState { noWarning, timeWarning };

// `timeWarning` for one evaluation per recording, when the countdown time (300 s) or less remains
// while recording; evaluations at most every 5 s.
class RecordingWarningNotifier : public Notifier<RecordingWarningState> {
 public:
  RecordingWarningState build() override;

 private:
  bool given_ = false;
  std::optional<std::string> lastPath_;
  std::optional<Clock::WallTime> lastCompared_;
};
extern const NotifierProvider<RecordingWarningNotifier> recordingWarningNotifierProvider;

struct LowBatteryWarningState {
  enum Kind { none, warning, critical } kind = none;
  int level = 0;
  bool operator==(const LowBatteryWarningState&) const = default;
};

// The battery as the warning reads it: the level in whole percent and the charging-state changes.
class BatteryService {
 public:
  virtual ~BatteryService() = default;
  virtual Future<int> batteryLevel() = 0;
  virtual Stream<bool> stateChanges() = 0;
};
// None by default (no battery readings); the platform layer binds one.
extern const Provider<std::shared_ptr<BatteryService>> batteryServiceProvider;

// While a recording owns the audio (and the flag is on): reads the level every 30 s and on state
// changes; `warning` (6–10 %) and `critical` (≤ 5 %) once each per recording.
class LowBatteryWarningNotifier : public Notifier<LowBatteryWarningState> {
 public:
  LowBatteryWarningState build() override;
  ~LowBatteryWarningNotifier() override;

 private:
  void startMonitoring(std::shared_ptr<BatteryService> battery);
  void stopMonitoring();
  void readLevel();
  LowBatteryWarningState evaluate(int level);

  std::shared_ptr<BatteryService> battery_;
  std::optional<Timer> timer_;
  StreamSubscription<bool> subscription_;
  bool warningGiven_ = false;
  bool criticalGiven_ = false;
  bool reading_ = false;
  bool monitoring_ = false;
  std::optional<Clock::WallTime> lastRead_;
};
extern const NotifierProvider<LowBatteryWarningNotifier> lowBatteryWarningNotifierProvider;

// What the warning listener (placed once above every screen) does with each warning, given
// whether the app is in the background: the banners, the critical notification and the events.
class RecordingWarningPresenter {
 public:
  explicit RecordingWarningPresenter(Ref ref) : ref_(std::move(ref)) {}
  void onTimeWarning();
  void onBattery(const LowBatteryWarningState& state, bool inBackground);
  void onAudioOwnerNotRecording() { shownWarning_ = shownCritical_ = false; }

 private:
  Ref ref_;
  bool shownWarning_ = false;
  bool shownCritical_ = false;
};
extern const Provider<std::shared_ptr<RecordingWarningPresenter>> recordingWarningPresenterProvider;

}  // namespace tess::app::recording

/*
 * Decides when a running recording should warn about its time limit or a low battery, and shows
 * those warnings. The time check runs again whenever the watched recording state changes, while
 * the battery check polls on a timer and on battery state changes for as long as recording owns
 * the audio. Both notifiers remember what they have given, so a warning state lasts for one result
 * and then falls back to none. The presenter turns such states into banners, log events or a
 * system notification.
 */
#include "tess/app/features/recording/recording_warnings.hpp"

#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/core/logging/logging_event.hpp"
#include "tess/app/core/platform/root_navigation.hpp"
#include "tess/app/features/recording/host_services.hpp"
#include "tess/app/features/recording/recording_actions.hpp"
#include "tess/app/features/recording/recording_controller.hpp"
#include "tess/app/features/recording/recording_ports.hpp"
#include "tess/app/l10n/app_localizations.hpp"

namespace tess::app::recording {

using namespace std::chrono_literals;

// Both providers are watched before the first return, so a change in either one runs this again
// even when the last result was an early noWarning.
RecordingWarningState RecordingWarningNotifier::build() {
  Ref& r = ref();
  const auto& audio = r.watch(audioCoordinatorProvider);
  const auto& value = r.watch(recordingControllerProvider);
  if (audio.type != ActiveAudioType::recording) return RecordingWarningState::noWarning;
  const auto* s = value.valueOrNull();
  if (!s || value.isLoading() || value.hasError()) return RecordingWarningState::noWarning;
  // A new path means a new recording, which may warn again and is compared at once instead of
  // waiting out the 5 s gap.
  if (s->recordedPath != lastPath_) {
    given_ = false;
    lastPath_ = s->recordedPath;
    lastCompared_.reset();
  }
  auto now = Clock::current().nowUtc();
  if (given_ || (lastCompared_ && now - *lastCompared_ < 5s)) return RecordingWarningState::noWarning;
  lastCompared_ = now;
  auto remaining = std::chrono::duration_cast<std::chrono::seconds>(s->maxRecordingDuration - s->elapsedTime);
  auto countdown = std::chrono::duration_cast<std::chrono::seconds>(r.read(recordingDurationConfigNotifierProvider).durationCountdownShown);
  // With a countdown of 300 s and a limit of 3600 s, this first holds once less than 301 s remain,
  // as both sides are whole seconds. While paused it does not fire and given_ stays false, so the
  // warning can still come after resuming.
  if (countdown >= remaining && s->status == RecordingStatus::recording) {
    given_ = true;
    return RecordingWarningState::timeWarning;
  }
  return RecordingWarningState::noWarning;
}

LowBatteryWarningNotifier::~LowBatteryWarningNotifier() { stopMonitoring(); }

LowBatteryWarningState LowBatteryWarningNotifier::build() {
  // A rebuild would otherwise leave the earlier timer and subscription running beside the new
  // ones.
  stopMonitoring();
  Ref& r = ref();
  const auto& audio = r.watch(audioCoordinatorProvider);
  if (!r.read(recordingFlagsProvider)().lowBatteryWarning) return LowBatteryWarningState{};
  if (audio.type == ActiveAudioType::recording) {
    LowBatteryWarningState current;
    // Carries the present state over a rebuild during recording; if there is none to read yet, the
    // default one is used.
    if (mounted()) {
      try {
        current = state();
      } catch (...) {
      }
    }
    startMonitoring(r.read(batteryServiceProvider));
    return current;
  }
  // Once recording no longer owns the audio, the next recording can give both warnings afresh.
  warningGiven_ = criticalGiven_ = false;
  return LowBatteryWarningState{};
}

void LowBatteryWarningNotifier::startMonitoring(std::shared_ptr<BatteryService> battery) {
  if (!battery) return;
  battery_ = std::move(battery);
  monitoring_ = true;
  auto self = std::static_pointer_cast<LowBatteryWarningNotifier>(shared_from_this());
  // The timer and stream callbacks hold only a weak pointer, so they do not keep the notifier
  // alive and its destructor can stop them.
  std::weak_ptr<LowBatteryWarningNotifier> weak = self;
  readLevel();
  timer_ = Timer::periodic(30s, [weak](Timer&) {
    if (auto n = weak.lock(); n && n->mounted()) n->readLevel();
  });
  subscription_ = battery_->stateChanges().listen([weak](bool) {
    auto n = weak.lock();
    if (!n || !n->mounted()) return;
    // State changes can come in bursts; one that arrives within 10 s of the last finished read is
    // skipped.
    if (!n->lastRead_ || Clock::current().nowUtc() - *n->lastRead_ >= 10s) n->readLevel();
  });
}

void LowBatteryWarningNotifier::stopMonitoring() {
  if (timer_) timer_->cancel();
  timer_.reset();
  subscription_.cancel().ignore();
  reading_ = false;
  monitoring_ = false;
  lastRead_.reset();
}

void LowBatteryWarningNotifier::readLevel() {
  // Only one read is in flight at a time. Both the success and the failure path clear the flag, or
  // later ticks would never read again.
  if (reading_ || !battery_) return;
  reading_ = true;
  std::weak_ptr<LowBatteryWarningNotifier> weak = std::static_pointer_cast<LowBatteryWarningNotifier>(shared_from_this());
  battery_->batteryLevel()
      .then([weak](const int& level) {
        auto n = weak.lock();
        if (!n) return;
        n->reading_ = false;
        // The level may arrive after monitoring stopped; it is then dropped without using up a
        // warning.
        if (!n->mounted() || !n->monitoring_) return;
        n->lastRead_ = Clock::current().nowUtc();
        n->setState(n->evaluate(level));
      })
      .catchError([weak](std::exception_ptr, const StackTrace&) {
        if (auto n = weak.lock()) n->reading_ = false;
      })
      .ignore();
}

// Levels 10, 9, 5, 4 in turn give warning, none, critical, none. A drop from 12 straight to 4
// gives critical without a warning first.
LowBatteryWarningState LowBatteryWarningNotifier::evaluate(int level) {
  if (level <= 5) {
    if (criticalGiven_) return {};
    criticalGiven_ = true;
    return {LowBatteryWarningState::critical, level};
  }
  if (level <= 10) {
    if (warningGiven_) return {};
    warningGiven_ = true;
    return {LowBatteryWarningState::warning, level};
  }
  return {};
}

namespace {

// A tap on a warning banner takes the user to the home screen.
std::function<void()> goHomeOnTap(Ref& ref) {
  // Navigation is read now and captured, so a later tap does not need the Ref.
  return [navigation = ref.read(rootNavigationProvider)] {
    if (navigation) navigation->goHome();
  };
}

}  // namespace

void RecordingWarningPresenter::onTimeWarning() {
  auto messages = ref_.read(recordingMessagesProvider)();
  // The message takes whole minutes, rounded down: 300 s gives 5 and 90 s gives 1.
  auto countdown = std::chrono::duration_cast<std::chrono::minutes>(ref_.read(recordingDurationConfigNotifierProvider).durationCountdownShown);
  ref_.read(recordingFeedbackProvider)->showWarning(messages->recording_timeWarning(static_cast<int>(countdown.count())), 8s,
                                                     goHomeOnTap(ref_));
}

void RecordingWarningPresenter::onBattery(const LowBatteryWarningState& state, bool inBackground) {
  auto logEvent = ref_.read(recordingEventLoggerProvider);
  auto messages = ref_.read(recordingMessagesProvider)();
  auto feedback = ref_.read(recordingFeedbackProvider);
  if (state.kind == LowBatteryWarningState::warning && !shownWarning_) {
    // Set in the background too, where the warning is only logged, so the same warning does not
    // appear later as a banner.
    shownWarning_ = true;
    logEvent(RecordingEvents::lowBatteryWarningShown(state.level, inBackground));
    if (!inBackground) feedback->showWarning(messages->recording_lowBattery_warning(state.level), 10s, goHomeOnTap(ref_));
  } else if (state.kind == LowBatteryWarningState::critical && !shownCritical_) {
    shownCritical_ = true;
    logEvent(RecordingEvents::lowBatteryCriticalShown(state.level, inBackground));
    if (inBackground)
      ref_.read(recordingNotificationServiceProvider)->showLowBatteryCriticalNotification(state.level).ignore();
    else
      feedback->showError(messages->recording_lowBattery_critical(state.level), 15s);
  }
}

const NotifierProvider<RecordingWarningNotifier> recordingWarningNotifierProvider =
    NotifierProvider<RecordingWarningNotifier>::autoDispose({.name = "recordingWarningNotifierProvider"});
const NotifierProvider<LowBatteryWarningNotifier> lowBatteryWarningNotifierProvider =
    NotifierProvider<LowBatteryWarningNotifier>::autoDispose({.name = "lowBatteryWarningNotifierProvider"});
const Provider<std::shared_ptr<RecordingWarningPresenter>> recordingWarningPresenterProvider(
    [](Ref& ref) { return std::make_shared<RecordingWarningPresenter>(ref); }, {.name = "recordingWarningPresenterProvider"});
// Null unless overridden; startMonitoring then returns without starting a timer.
const Provider<std::shared_ptr<BatteryService>> batteryServiceProvider([](Ref&) -> std::shared_ptr<BatteryService> { return nullptr; },
                                                                        {.name = "batteryServiceProvider"});

}  // namespace tess::app::recording

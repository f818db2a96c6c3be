/*
 * Holds back recovery after a note limit was hit, for a time that depends on the error code.
 * Arming stores the code and starts a timer that clears it again, and both changes notify the
 * listener. Callers ask throwIfHeld before starting work.
 */
#include "tess/app/features/recordings/recovery_limit_cooldown.hpp"

#include <algorithm>
#include <memory>

#include "tess/app/core/logging/events/recording_events.hpp"
#include "tess/app/features/notes/providers/note_creation.hpp"

namespace tess::app::recordings {

RecoveryLimitCooldown::RecoveryLimitCooldown(std::function<void(const LoggingEvent&)> log,
                                             std::function<std::optional<std::int64_t>()> velocityWindowMinutes)
    : log_(std::move(log)), velocityWindowMinutes_(std::move(velocityWindowMinutes)) {}

// The timer callback captures this, so it must not fire after the object is gone.
RecoveryLimitCooldown::~RecoveryLimitCooldown() { timer_.cancel(); }

bool RecoveryLimitCooldown::arm(const std::optional<std::string>& errorCode, const std::string& source,
                                std::optional<std::int64_t> waitMinutes) {
  if (!errorCode || (*errorCode != "rate_limit" && *errorCode != "daily_limit")) return false;
  // The first hold stands: a second limit error neither extends it nor replaces its code.
  if (held_) return false;
  std::int64_t seconds = 3600;
  if (*errorCode != "daily_limit") {
    std::optional<std::int64_t> minutes = waitMinutes;
    if (!minutes && velocityWindowMinutes_) minutes = velocityWindowMinutes_();
    // Waits are kept between 1 and 60 minutes: 0 becomes 60 seconds, 90 becomes 3600, and with no
    // value from either source 10 minutes give 600.
    seconds = std::clamp<std::int64_t>(minutes.value_or(10), 1, 60) * 60;
  }
  held_ = errorCode;
  timer_ = Timer::run(std::chrono::seconds(seconds), [this] {
    held_.reset();
    if (listener_) listener_();
  });
  if (log_) log_(RecordingEvents::recordingRecoveryHeld(*errorCode, seconds, source));
  if (listener_) listener_();
  return true;
}

void RecoveryLimitCooldown::throwIfHeld() const {
  if (held_) throw NoteLimitReachedException(held_);
}

}  // namespace tess::app::recordings

#pragma once
// Holds background note creation (saved-recording upload, session recovery, pending retry) for a
// while after the back end refused a note for a rate limit, so those attempts fail at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tess/runtime/timer.hpp"

namespace tess::app {
class LoggingEvent;
}

namespace tess::app::recordings {

class RecoveryLimitCooldown {
 public:
  RecoveryLimitCooldown(std::function<void(const LoggingEvent&)> log,
                        std::function<std::optional<std::int64_t>()> velocityWindowMinutes);
  ~RecoveryLimitCooldown();

  // Starts a hold for a rate-limit code ("rate_limit", "daily_limit"); true when one started.
  bool arm(const std::optional<std::string>& errorCode, const std::string& source,
           std::optional<std::int64_t> waitMinutes);
  // Raises NoteLimitReachedException with the held code while a hold is in force.
  void throwIfHeld() const;
  const std::optional<std::string>& heldCode() const { return held_; }
  // Called whenever the hold starts or ends.
  void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  std::function<void(const LoggingEvent&)> log_;
  std::function<std::optional<std::int64_t>()> velocityWindowMinutes_;
  std::function<void()> listener_;
  std::optional<std::string> held_;
  Timer timer_;
};

}  // namespace tess::app::recordings

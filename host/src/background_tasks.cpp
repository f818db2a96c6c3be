/*
 * Tracks at most one background task against a fixed time allowance read from an injected clock: a
 * repeated begin returns the id already held, and only that id can end the task.
 */
#include "tess/host/background_tasks.hpp"

#include <algorithm>

namespace tess::host {

BackgroundTasks::BackgroundTasks(std::chrono::seconds allowance, std::function<Clock::time_point()> now)
    : allowance_(allowance), now_(std::move(now)) {}

std::int64_t BackgroundTasks::begin() {
    if (held_) return *held_;
    held_ = nextId_++;
    startedAt_ = now_();
    return *held_;
}

bool BackgroundTasks::end(std::int64_t taskId) {
    if (!held_ || *held_ != taskId) return false;
    held_.reset();
    return true;
}

double BackgroundTasks::remainingSeconds() const {
    if (!held_) return double(allowance_.count());
    const auto used = std::chrono::duration<double>(now_() - startedAt_).count();
    return std::max(0.0, double(allowance_.count()) - used);
}

bool BackgroundTasks::expire() {
    if (!held_) return false;
    const std::int64_t id = *held_;
    // Released before the callback runs, so a begin called from it gets a fresh id.
    held_.reset();
    if (onExpired_) onExpired_(id);
    return true;
}

} // namespace tess::host

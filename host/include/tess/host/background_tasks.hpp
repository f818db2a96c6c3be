#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tess::host {

// The background task App holds while it finishes work out of sight. One task at a time: a
// second begin while one is held answers the same id. The device panel ends a held task by
// letting it expire; the host then tells App ("onBackgroundTaskExpired").
class BackgroundTasks {
public:
    using Clock = std::chrono::steady_clock;

    explicit BackgroundTasks(std::chrono::seconds allowance = std::chrono::seconds(30),
                             std::function<Clock::time_point()> now = &Clock::now);

    // Called after an expiry has dropped the held task.
    void setOnExpired(std::function<void(std::int64_t taskId)> onExpired) { onExpired_ = std::move(onExpired); }

    std::int64_t begin();
    // Ends the task when it is the one held; any other id is ignored. Returns whether it ended one.
    bool end(std::int64_t taskId);
    // Seconds left of the held task's allowance; the whole allowance when none is held.
    double remainingSeconds() const;
    // Drops the held task and reports the expiry; false when none was held.
    bool expire();

    std::optional<std::int64_t> heldTask() const { return held_; }

private:
    std::chrono::seconds allowance_;
    std::function<Clock::time_point()> now_;
    std::function<void(std::int64_t)> onExpired_;
    std::optional<std::int64_t> held_;
    Clock::time_point startedAt_{};
    std::int64_t nextId_ = 1;
};

} // namespace tess::host

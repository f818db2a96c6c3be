#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tess::app {

// The three moments of the splash-to-home timing. Each interval is whole milliseconds
// (truncated) and present only when both of its moments are set.
struct SplashToHomeTime {
    using TimePoint = std::chrono::system_clock::time_point;

    std::optional<TimePoint> splashCompletedAt;
    std::optional<TimePoint> homeFirstFrameAt;
    std::optional<TimePoint> notesLoadedAt;

    std::optional<std::int64_t> splashToHomeMs() const { return between(splashCompletedAt, homeFirstFrameAt); }
    std::optional<std::int64_t> splashToNotesMs() const { return between(splashCompletedAt, notesLoadedAt); }
    std::optional<std::int64_t> homeToNotesMs() const { return between(homeFirstFrameAt, notesLoadedAt); }

private:
    static std::optional<std::int64_t> between(const std::optional<TimePoint>& from, const std::optional<TimePoint>& to) {
        if (!from || !to) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count();
    }
};

}  // namespace tess::app

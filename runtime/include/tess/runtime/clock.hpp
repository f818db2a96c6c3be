#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tess/runtime/duration.hpp"

namespace tess {

// Wall-clock time. Clock::current() is what app code reads; tests install a
// FakeClock (the fake event loop installs its own while alive).
class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    virtual WallTime nowUtc() const;
    // Local time expressed as a system_clock time point shifted by the
    // current UTC offset (so its calendar fields read as local time).
    virtual WallTime nowLocal() const;
    virtual std::chrono::seconds utcOffset() const;

    static Clock& current();
    // Installs clock as current (nullptr: the system clock again). Returns
    // the previously installed clock (nullptr when it was the system clock).
    static Clock* setCurrent(Clock* clock);
    static Clock& system();
};

class FakeClock : public Clock {
public:
    explicit FakeClock(WallTime start = defaultStart(), std::chrono::seconds utcOffset = std::chrono::seconds(0));

    WallTime nowUtc() const override { return now_; }
    WallTime nowLocal() const override { return now_ + offset_; }
    std::chrono::seconds utcOffset() const override { return offset_; }

    void advance(Duration d) { now_ += std::chrono::duration_cast<WallTime::duration>(d); }
    void setNow(WallTime t) { now_ = t; }
    void setUtcOffset(std::chrono::seconds offset) { offset_ = offset; }

    // 2025-01-01T12:00:00Z.
    static WallTime defaultStart();

private:
    WallTime now_;
    std::chrono::seconds offset_;
};

// Measures elapsed time on the current loop's monotonic clock (the steady
// clock when no loop is installed), so it follows virtual time in tests.
class Stopwatch {
public:
    void start();
    void stop();
    void reset();
    bool isRunning() const { return startedAt_.has_value(); }
    Duration elapsed() const;
    long long elapsedMilliseconds() const;

private:
    static TimePoint monotonicNow();
    Duration accumulated_{0};
    std::optional<TimePoint> startedAt_;
};

struct Uuid {
    // A random RFC 4122 version 4 UUID in its lower-case 8-4-4-4-12 text form.
    static std::string v4();
};

}  // namespace tess

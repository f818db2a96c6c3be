/*
 * Supplies wall-clock time through a replaceable process-wide clock, elapsed time through a
 * stopwatch, and random version 4 identifiers. Stopwatch takes its time from the current event
 * loop when there is one and from the steady clock otherwise, so a measurement needs the same
 * source from start to stop.
 */
#include "tess/runtime/clock.hpp"

#include <atomic>
#include <ctime>
#include <random>

#include <unistd.h>

#include "tess/runtime/event_loop.hpp"

namespace tess {

namespace {

std::atomic<Clock*> gCurrentClock{nullptr};

}  // namespace

Clock::WallTime Clock::nowUtc() const { return std::chrono::system_clock::now(); }

std::chrono::seconds Clock::utcOffset() const {
    std::time_t t = std::chrono::system_clock::to_time_t(nowUtc());
    std::tm local{};
    ::localtime_r(&t, &local);
    // Seconds east of UTC, daylight saving included: two hours ahead gives 7200.
    return std::chrono::seconds(local.tm_gmtoff);
}

Clock::WallTime Clock::nowLocal() const { return nowUtc() + utcOffset(); }

Clock& Clock::system() {
    static Clock clock;
    return clock;
}

Clock& Clock::current() {
    Clock* c = gCurrentClock.load();
    return c ? *c : system();
}

// Returns the clock that was replaced so the caller can put it back; null selects the system
// clock. The pointer is not owned, so the clock must outlive its installation.
Clock* Clock::setCurrent(Clock* clock) { return gCurrentClock.exchange(clock); }

FakeClock::FakeClock(WallTime start, std::chrono::seconds utcOffset) : now_(start), offset_(utcOffset) {}

Clock::WallTime FakeClock::defaultStart() {
    // 2025-01-01T12:00:00Z
    return WallTime(std::chrono::seconds(1735732800));
}

TimePoint Stopwatch::monotonicNow() {
    if (EventLoop* loop = EventLoop::currentOrNull()) return loop->now();
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void Stopwatch::start() {
    // Starting a running stopwatch keeps its first start time.
    if (!startedAt_) startedAt_ = monotonicNow();
}

void Stopwatch::stop() {
    if (!startedAt_) return;
    accumulated_ += monotonicNow() - *startedAt_;
    startedAt_.reset();
}

void Stopwatch::reset() {
    accumulated_ = Duration::zero();
    // A running stopwatch goes on from zero; a stopped one stays stopped.
    if (startedAt_) startedAt_ = monotonicNow();
}

Duration Stopwatch::elapsed() const {
    Duration total = accumulated_;
    if (startedAt_) total += monotonicNow() - *startedAt_;
    return total;
}

long long Stopwatch::elapsedMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
}

std::string Uuid::v4() {
    // Seeded per thread and again in a forked child: a child that went on with its parent's
    // state would hand out the parent's next ids.
    thread_local std::mt19937_64 engine;
    // Zero never matches a process's own id, so the first call in each thread seeds the engine.
    thread_local pid_t seededIn = 0;
    if (const pid_t pid = ::getpid(); pid != seededIn) {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        engine.seed(seed);
        seededIn = pid;
    }
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t r = engine();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    // Keeps the low four bits and sets the high ones: 0xA7 becomes 0x47.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace tess

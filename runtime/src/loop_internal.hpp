#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/timer.hpp"

namespace tess {

class EventLoop;
class Zone;

namespace detail {

struct TimerState {
    EventLoop* loop = nullptr;
    TimePoint due{};
    Duration period{0};
    bool periodic = false;
    bool active = false;
    bool running = false;
    int tick = 0;
    std::uint64_t seq = 0;
    std::uint64_t generation = 0;
    std::function<void()> oneShot;
    std::function<void(Timer&)> repeating;
    Zone* zone = nullptr;
    std::shared_ptr<Zone> zoneOwner;  // null for the root zone, which never dies
};

// The current zone with an owning reference, or null when it is the root.
std::shared_ptr<Zone> ownerOfCurrentZone();

// Lets other threads post to a loop that may already be gone.
class LoopMailbox {
public:
    explicit LoopMailbox(EventLoop* loop) : loop_(loop) {}
    // Returns false (and drops task) when the loop has gone.
    bool post(std::function<void()> task);
    void close();

private:
    std::mutex mutex_;
    EventLoop* loop_;
};

}  // namespace detail
}  // namespace tess

/*
 * Creates one-shot and periodic timers on the current event loop. The returned Timer shares its
 * state with the loop, so cancel() works through that state's active flag.
 */
#include "tess/runtime/timer.hpp"

#include <algorithm>

#include "loop_internal.hpp"
#include "tess/runtime/event_loop.hpp"
#include "tess/runtime/zone.hpp"

namespace tess {

Timer Timer::run(Duration delay, std::function<void()> callback) {
    EventLoop& loop = EventLoop::current();
    auto state = std::make_shared<detail::TimerState>();
    // A negative delay counts as zero.
    state->due = loop.now() + std::max(delay, Duration::zero());
    state->oneShot = std::move(callback);
    state->zone = &Zone::current();
    // The raw zone pointer is paired with an owner that keeps the zone alive until the timer state
    // goes; the owner is null for the root zone.
    state->zoneOwner = detail::ownerOfCurrentZone();
    loop.addTimer(state);
    return Timer(std::move(state));
}

Timer Timer::periodic(Duration period, std::function<void(Timer&)> callback) {
    EventLoop& loop = EventLoop::current();
    auto state = std::make_shared<detail::TimerState>();
    // A zero period would never let virtual time move on.
    state->period = std::max(period, Duration(1));
    state->periodic = true;
    state->due = loop.now() + state->period;
    state->repeating = std::move(callback);
    state->zone = &Zone::current();
    state->zoneOwner = detail::ownerOfCurrentZone();
    loop.addTimer(state);
    return Timer(std::move(state));
}

void Timer::cancel() {
    if (!state_ || !state_->active) return;
    // Cleared before the loop is told, so a second cancel() returns early and the loop is notified
    // once.
    state_->active = false;
    if (state_->loop) state_->loop->timerCancelled(*state_);
}

bool Timer::isActive() const { return state_ && state_->active; }

int Timer::tick() const { return state_ ? state_->tick : 0; }

}  // namespace tess

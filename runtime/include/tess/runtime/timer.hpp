#pragma once

#include <functional>
#include <memory>

#include "tess/runtime/duration.hpp"

namespace tess {

namespace detail {
struct TimerState;
}

// A one-shot or periodic timer on the current loop. The handle is copyable;
// dropping it does not cancel the timer.
class Timer {
public:
    Timer() = default;

    static Timer run(Duration delay, std::function<void()> callback);
    static Timer periodic(Duration period, std::function<void(Timer&)> callback);

    void cancel();
    bool isActive() const;
    // Number of times a periodic timer has fired (1 on its first callback);
    // for a one-shot timer, 1 once fired.
    int tick() const;

    explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<detail::TimerState> state_;
};

}  // namespace tess

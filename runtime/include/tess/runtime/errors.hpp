#pragma once

#include <stdexcept>
#include <string>

#include "tess/runtime/duration.hpp"

namespace tess {

// A future or stream operation did not finish within its allotted time.
class TimeoutException : public std::runtime_error {
public:
    explicit TimeoutException(const std::string& message, Duration duration = Duration::zero())
        : std::runtime_error(message), duration_(duration) {}
    Duration duration() const { return duration_; }

private:
    Duration duration_;
};

// An operation was used in a state that does not allow it (completing a
// completer twice, listening twice to a single-subscription stream, asking
// for the first element of an empty stream...).
class StateError : public std::logic_error {
public:
    explicit StateError(const std::string& message) : std::logic_error(message) {}
};

// A background worker ended without sending its one answer.
class WorkerDiedException : public std::runtime_error {
public:
    explicit WorkerDiedException(const std::string& message = "Worker ended without a result")
        : std::runtime_error(message) {}
};

}  // namespace tess

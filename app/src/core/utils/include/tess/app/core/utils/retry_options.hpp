#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include "tess/runtime/duration.hpp"
#include "tess/runtime/future.hpp"

namespace tess::app {

// A wait between two attempts was cut short because the caller cancelled.
class RetryCancelledException : public std::runtime_error {
 public:
  RetryCancelledException() : std::runtime_error("Operation cancelled during retry delay") {}
};

namespace retry_detail {
// Waits d; with isCancelled, in slices of at most 1 s, asking before each slice and at the end.
Future<void> waitForRetry(Duration d, const std::function<bool()>& isCancelled);
// The next delay in whole milliseconds: min(cap, round(delay × factor)).
Duration nextDelay(Duration delay, double factor, Duration cap);
}  // namespace retry_detail

// Runs an asynchronous operation again after failures worth it, waiting a delay that grows
// by `factor` after every wait, up to `maxDelay`.
struct RetryOptions {
  int maxAttempts = 8;
  Duration firstDelay = std::chrono::milliseconds(200);  // the wait before the second attempt
  double factor = 2.0;
  Duration maxDelay = std::chrono::seconds(30);

  // The first successful result; otherwise the last failure (attempts used up, or retryIf
  // said no: the limit is checked first) or RetryCancelledException.
  template <class T>
  Future<T> retry(std::function<Future<T>()> fn, std::function<bool(std::exception_ptr)> retryIf,
                  std::function<bool()> isCancelled = {},
                  std::function<void(std::exception_ptr, int failures, int maxAttempts)> onRetry = {}) const {
    const RetryOptions self = *this;
    int failures = 0;
    Duration delay = self.firstDelay;
    while (true) {
      std::exception_ptr failure;
      try {
        if constexpr (std::is_void_v<T>) {
          co_await fn();
          co_return;
        } else {
          co_return co_await fn();
        }
      } catch (...) {
        failure = std::current_exception();
      }
      ++failures;
      if (failures >= self.maxAttempts) std::rethrow_exception(failure);
      if (!retryIf || !retryIf(failure)) std::rethrow_exception(failure);
      if (onRetry) onRetry(failure, failures, self.maxAttempts);
      co_await retry_detail::waitForRetry(delay, isCancelled);
      delay = retry_detail::nextDelay(delay, self.factor, self.maxDelay);
    }
  }
};

}  // namespace tess::app

/*
 * Provides the cancellable wait between retries and the capped growth of its delay.
 */
#include "tess/app/core/utils/retry_options.hpp"

#include <algorithm>
#include <cmath>

namespace tess::app::retry_detail {

Future<void> waitForRetry(Duration d, const std::function<bool()>& isCancelled) {
  if (!isCancelled) {
    co_await Future<void>::delayed(d);
    co_return;
  }
  // Copied because the referenced function may be gone after the first wait.
  const std::function<bool()> cancelled = isCancelled;
  Duration remaining = d;
  while (remaining > Duration::zero()) {
    if (cancelled()) throw RetryCancelledException();
    // Slices of at most one second bound how late a cancellation is noticed: 2.5 s is waited as 1,
    // 1 and 0.5.
    const Duration slice = std::min<Duration>(std::chrono::seconds(1), remaining);
    co_await Future<void>::delayed(slice);
    remaining -= slice;
  }
  // Catches a cancellation during the last slice, or with a zero delay.
  if (cancelled()) throw RetryCancelledException();
}

Duration nextDelay(Duration delay, double factor, Duration cap) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  const auto capMs = std::chrono::duration_cast<std::chrono::milliseconds>(cap).count();
  // 1500 ms times 1.5 grows to 2250, which a cap of 2000 cuts to 2000.
  const auto grown = static_cast<long long>(std::llround(static_cast<double>(ms) * factor));
  return std::chrono::milliseconds(std::min<long long>(capMs, grown));
}

}  // namespace tess::app::retry_detail

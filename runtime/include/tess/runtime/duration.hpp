#pragma once

#include <chrono>

namespace tess {

// All loop times are kept in microseconds. Code in namespace tess may write
// `100ms` or `2s`: the literals convert to Duration implicitly.
using Duration = std::chrono::microseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

using namespace std::chrono_literals;

}  // namespace tess

// The benchmarks' wall clock: the monotonic clock, in ms. (Their CPU clock is the tests',
// support/cpu_time.h.)
#pragma once

#include <chrono>

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The monotonic clock every wait is timed on; one implementation per backend.
#pragma once

#include <cstdint>

namespace zelvo::platform {

using Nanos = std::int64_t;
inline constexpr Nanos kNanosPerMs = 1'000'000;

// The monotonic clock, in nanoseconds.
Nanos monotonic_now();

// A timeout to ask the kernel for when `left` remains: Linux lets a timer fire up to 0.1 % of
// the timeout late, so 1000/1001 of what is left puts the end of that slack on the deadline.
inline Nanos request_for(Nanos left) {
    return left - left / 1001;
}

}  // namespace zelvo::platform

/*
 * Reads CLOCK_MONOTONIC as nanoseconds, so setting the wall clock moves no deadline.
 */
#include <ctime>

#include "platform/clock.h"

namespace zelvo::platform {

Nanos monotonic_now() {
    timespec ts{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace zelvo::platform

/*
 * Reads a clock that setting the system time cannot move.
 */
#include <ctime>

#include "platform/clock.h"
#include "platform/hot_path.h"

namespace zelvo::platform {

ZELVO_HOT_PATH Nanos monotonic_now() {
    timespec ts{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened first: a 32-bit time_t would overflow at 3 s.
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace zelvo::platform

/*
 * Fills one read window by alternating the source's wait and read under a moving deadline, until
 * bytes, silence, time or a failure ends it.
 */
#include "platform/window_timing.h"

#include "platform/line_constants.h"

namespace zelvo::platform {

WindowResult run_window(WindowSource& source, std::uint8_t* buffer, std::size_t capacity) {
    const Nanos total_deadline = monotonic_now() + Nanos{kReadTotalMs} * kNanosPerMs;
    Nanos deadline = total_deadline;
    WindowResult result;
    while (result.received < capacity) {
        const int ready = source.wait_readable(deadline);
        if (ready == 0) {
            // The deadline falls below the total only after a byte has come; a gap deadline cut to
            // the total therefore reports timeout, even with bytes received.
            result.end = deadline < total_deadline ? WindowEnd::gap : WindowEnd::timeout;
            return result;
        }
        const long n =
            ready < 0 ? -1 : source.read_some(buffer + result.received, capacity - result.received);
        if (n < 0) {
            result.end = WindowEnd::failed;
            return result;
        }
        // A read of 0 leaves the deadline alone, so protocol bytes cannot prolong the window.
        if (n > 0) {
            result.received += static_cast<std::size_t>(n);
            const Nanos gap_deadline = monotonic_now() + Nanos{kReadIntervalMs} * kNanosPerMs;
            deadline = gap_deadline < total_deadline ? gap_deadline : total_deadline;
        }
    }
    result.end = WindowEnd::full;
    return result;
}

}  // namespace zelvo::platform

// The read window every transport delivers, and how one ended. A window holds up to
// kWindowCapacity bytes and ends at the first of: its capacity filled (full); kReadIntervalMs
// after the latest byte with no other (gap, timed only once a byte has arrived); kReadTotalMs
// after it began, with or without bytes (timeout); the device failing (device_gone); a cancel
// from another thread (cancelled).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelvoDll.h"

namespace zelvo::transport {

inline constexpr std::size_t kWindowCapacity = ZELVO_REPLY_MAX_LENGTH;
inline constexpr unsigned kReadIntervalMs = 100;
// The total: kReadTotalMultiplierMs per requested byte plus kReadTotalConstantMs, as a driver
// that times reads itself is told.
inline constexpr unsigned kReadTotalMultiplierMs = 1;
inline constexpr unsigned kReadTotalConstantMs = 300;
inline constexpr unsigned kReadTotalMs =
    kReadTotalMultiplierMs * static_cast<unsigned>(kWindowCapacity) + kReadTotalConstantMs;

// The public ZELVO_READ_* values, typed.
enum class ReadEnd : std::int32_t {
    none = ZELVO_READ_NONE,  // no window yet
    full = ZELVO_READ_FULL,
    gap = ZELVO_READ_GAP,
    timeout = ZELVO_READ_TIMEOUT,
    device_gone = ZELVO_READ_DEVICE_GONE,  // the read failed: the device went away
    cancelled = ZELVO_READ_CANCELLED,      // ended from another thread, the port kept open
};

struct WindowResult {
    std::size_t received = 0;  // bytes placed at the start of the buffer
    ReadEnd end = ReadEnd::timeout;
    int error = 0;  // the system's error of a failed window that shared a wait with others
    bool failed() const { return end == ReadEnd::device_gone; }
};

// A driver's timers fire on the system's tick (15.6 ms on Windows), so one may end the total up
// to a tick early.
inline constexpr unsigned kDriverTickMs = 16;

// How a window that a driver timed ended, from what it delivered and the time it took: the
// driver only says how many bytes came, so a window that lasted its whole total (to within a
// tick) is a timeout whether or not bytes came, and a shorter one with bytes ended at a gap.
inline ReadEnd driver_window_end(std::size_t received, std::size_t capacity,
                                 std::int64_t elapsed_ms) {
    if (received == capacity) {
        return ReadEnd::full;
    }
    if (received > 0 && elapsed_ms < static_cast<std::int64_t>(kReadTotalMs - kDriverTickMs)) {
        return ReadEnd::gap;
    }
    return ReadEnd::timeout;
}

}  // namespace zelvo::transport

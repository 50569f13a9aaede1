// The read window's timing, shared by every transport that waits for input itself (a local
// device on POSIX, network connections everywhere): the window ends at capacity bytes,
// kReadIntervalMs after the latest byte delivered (timed only once one has arrived), or
// kReadTotalMs after it began. Windows' local devices are timed by the driver instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/transport.h"

namespace zelvo::platform {

using Nanos = std::int64_t;
inline constexpr Nanos kNanosPerMs = 1'000'000;

// The monotonic clock, in nanoseconds.
Nanos monotonic_now();

// Where a window's bytes come from.
class WindowSource {
  public:
    // Waits until input may be read or the deadline passes: 1 ready, 0 at the deadline, -1 when
    // the connection failed or hung up (the error value set). Never returns before the deadline
    // with nothing ready.
    virtual int wait_readable(Nanos deadline) = 0;
    // Reads what is there, up to capacity bytes for the host: the count delivered, 0 when
    // nothing for the host came (protocol bytes only, or nothing after all), -1 when the
    // connection failed or was closed (the error value set).
    virtual long read_some(std::uint8_t* buffer, std::size_t capacity) = 0;

  protected:
    WindowSource() = default;
    ~WindowSource() = default;
};

WindowResult run_window(WindowSource& source, std::uint8_t* buffer, std::size_t capacity);

// A timeout to ask the kernel for when `left` remains: Linux lets a timer fire up to 0.1 % of
// the timeout late, so 1000/1001 of what is left puts the end of that slack on the deadline.
inline Nanos request_for(Nanos left) {
    return left - left / 1001;
}

}  // namespace zelvo::platform

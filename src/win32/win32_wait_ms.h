// Win32 backend: the millisecond timeouts of Winsock's and the kernel's waits.
#pragma once

#include <climits>

#include "platform/clock.h"
#include "platform/socket.h"

namespace zelvo::platform {

// Milliseconds to wait for a deadline (kNoDeadline: -1, no limit), rounded up so that a wait
// never ends early.
inline int wait_ms(Nanos deadline) {
    if (deadline == kNoDeadline) {
        return -1;
    }
    const Nanos left = deadline - monotonic_now();
    if (left <= 0) {
        return 0;
    }
    const Nanos ms = (left + kNanosPerMs - 1) / kNanosPerMs;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace zelvo::platform

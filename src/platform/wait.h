// One wait on many descriptors, for read windows that run at the same time (POSIX; Windows
// waits on each port in its own thread instead).
#pragma once

#include <cstddef>

#include "platform/clock.h"

namespace zelvo::platform {

struct WaitItem {
    int descriptor = -1;       // input may be read when it is readable (-1: not waited on)
    int wake_descriptor = -1;  // readable: the wait is ended from another thread (-1: none)
    bool readable = false;     // out: input may be read
    bool hung_up = false;      // out: the descriptor failed or hung up, with nothing to read
    bool woken = false;        // out: the wake descriptor was readable
};

// Waits until one of the items shows events or is woken, or the deadline passes: the number of
// items that did, 0 at the deadline, -1 on failure (errno set; ENOSYS where there is no such
// wait). Signals and early wake-ups wait again for the same deadline.
int wait_any(WaitItem* items, std::size_t count, Nanos deadline);

// The most descriptors one wait_any may watch: the soft descriptor limit on POSIX (ppoll refuses
// more, with EINVAL), no bound where there is no such wait.
std::size_t wait_descriptor_limit();

}  // namespace zelvo::platform

// POSIX backend: a wait on a descriptor that ends on its deadline or a wake-up, for terminals
// and sockets alike.
#pragma once

#include <poll.h>

#include <ctime>

#include "platform/clock.h"

namespace zelvo::platform {

// ppoll's timeout for a wait with left to go (see request_for).
timespec poll_timeout(Nanos left);

// Waits for events on fd (-1: none, only the deadline and the wake-up) until deadline: poll's
// revents, 0 at the deadline, -1 on error or, with errno ECANCELED, when wake_fd (-1: none) is
// readable. Signals and early wake-ups wait again for the same deadline.
int wait_fd(int fd, int wake_fd, short events, Nanos deadline);

}  // namespace zelvo::platform

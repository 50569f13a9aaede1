/*
 * Waits in ppoll() on a descriptor and a wake-up together, working out the time left from the
 * absolute deadline on every round, so interruptions do not lengthen the wait.
 */
#include <poll.h>

#include <cerrno>
#include <ctime>

#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "posix/posix_wait.h"

namespace zelvo::platform {
ZELVO_HOT_PATH timespec poll_timeout(Nanos left) {
    // A wait of 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
    const Nanos wait = request_for(left);
    return {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
}

ZELVO_HOT_PATH int wait_fd(int fd, int wake_fd, short events, Nanos deadline) {
    for (;;) {
        const Nanos left = deadline - monotonic_now();
        if (left <= 0) {
            return 0;
        }
        const timespec timeout = poll_timeout(left);
        pollfd pfds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};  // poll skips a -1
        const int ready = ::ppoll(pfds, 2, &timeout, nullptr);
        // Checked first, so a wake-up wins over data that is ready in the same round.
        if (ready > 0 && pfds[1].revents != 0) {
            errno = ECANCELED;
            return -1;
        }
        if (ready > 0) {
            return pfds[0].revents;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        // Timed out (possibly early) or interrupted: re-check the same deadline.
    }
}

}  // namespace zelvo::platform

#include <poll.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/error_values.h"
#include "platform/owned_array.h"
#include "platform/wait.h"
#include "posix/posix_wait.h"

namespace zelvo::platform {
namespace {

// ppoll's timeout for a wait with left to go.
timespec poll_timeout(Nanos left) {
    const Nanos wait = request_for(left);
    return {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
}

}  // namespace

int wait_fd(int fd, int wake_fd, short events, Nanos deadline) {
    for (;;) {
        const Nanos left = deadline - monotonic_now();
        if (left <= 0) {
            return 0;
        }
        const timespec timeout = poll_timeout(left);
        pollfd pfds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};  // poll skips a -1
        const int ready = ::ppoll(pfds, 2, &timeout, nullptr);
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

namespace {

// pfds holds an entry for each descriptor the items have (a network port has no wake-up), so
// the wait never asks for more descriptors than the ports hold: ppoll refuses a count above the
// descriptor limit (EINVAL), which a host at 1024 would meet at 512 ports otherwise.
int wait_any_with(WaitItem* items, std::size_t count, Nanos deadline, pollfd* pfds) {
    for (;;) {
        const Nanos left = deadline - monotonic_now();
        if (left <= 0) {
            return 0;
        }
        nfds_t n = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (items[i].descriptor >= 0) {
                pfds[n++] = {items[i].descriptor, POLLIN, 0};
            }
            if (items[i].wake_descriptor >= 0) {
                pfds[n++] = {items[i].wake_descriptor, POLLIN, 0};
            }
        }
        const timespec timeout = poll_timeout(left);
        const int ready = ::ppoll(pfds, n, &timeout, nullptr);
        if (ready > 0) {
            int shown = 0;
            nfds_t at = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const short revents = items[i].descriptor >= 0 ? pfds[at++].revents : 0;
                items[i].readable = (revents & POLLIN) != 0;
                items[i].hung_up = !items[i].readable && revents != 0;
                items[i].woken = items[i].wake_descriptor >= 0 && pfds[at++].revents != 0;
                shown += revents != 0 || items[i].woken ? 1 : 0;
            }
            return shown;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace

int wait_any(WaitItem* items, std::size_t count, Nanos deadline) {
    // At most two poll entries per item: its descriptor and its wake-up. A few ports wait from
    // the stack; more from one block for the wait.
    constexpr std::size_t kOnStack = 64;
    if (count <= kOnStack) {
        pollfd pfds[2 * kOnStack];
        return wait_any_with(items, count, deadline, pfds);
    }
    OwnedArray<pollfd> pfds(2 * count);
    if (!pfds.allocated()) {
        errno = ENOMEM;
        return -1;
    }
    return wait_any_with(items, count, deadline, pfds.data());
}

std::size_t wait_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace zelvo::platform

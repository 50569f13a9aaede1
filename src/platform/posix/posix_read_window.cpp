// POSIX backend: one read window timed on the monotonic clock with poll().
//
// The window ends at capacity bytes, kReadIntervalMs after the latest received byte (the gap is
// timed only once a byte has arrived), or kReadTotalMs after it began, whichever comes first.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/line_constants.h"
#include "platform/serial_port.h"

namespace zelvo::platform {
namespace {

using Nanos = std::int64_t;
constexpr Nanos kNanosPerMs = 1'000'000;
constexpr Nanos kNanosPerSecond = 1'000'000'000;

Nanos now() {
    timespec ts{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// Linux lets a poll's timer fire up to 0.1% of the timeout late (its slack). Asking for
// 1000/1001 of the time left puts the end of that slack on the deadline, so one wait usually
// ends within the slack of it; a wake-up that still comes early simply waits again.
Nanos request_for(Nanos left) {
    return left - left / 1001;
}

// Waits for input until deadline; returns poll's revents, 0 at the deadline, -1 on error.
int wait_readable(int fd, Nanos deadline) {
    for (;;) {
        const Nanos left = deadline - now();
        if (left <= 0) {
            return 0;
        }
        const Nanos wait = request_for(left);
        const timespec timeout{static_cast<time_t>(wait / kNanosPerSecond),
                               static_cast<long>(wait % kNanosPerSecond)};
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
        if (ready > 0) {
            return pfd.revents;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        // Timed out (possibly early) or interrupted: re-check the same deadline.
    }
}

}  // namespace

WindowResult read_window(PortHandle port, std::uint8_t* buffer, std::size_t capacity) {
    const int fd = static_cast<int>(port);
    const Nanos total_deadline = now() + Nanos{kReadTotalMs} * kNanosPerMs;
    Nanos deadline = total_deadline;
    WindowResult result;
    while (result.received < capacity) {
        const int events = wait_readable(fd, deadline);
        if (events == 0) {
            result.end = deadline < total_deadline ? WindowEnd::gap : WindowEnd::timeout;
            return result;
        }
        if (events < 0 || (events & POLLIN) == 0) {
            if (events > 0) {
                errno = (events & POLLNVAL) != 0 ? EBADF : EIO;  // the device hung up
            }
            result.end = WindowEnd::failed;  // POLLHUP, POLLERR or POLLNVAL with nothing to read
            return result;
        }
        const ssize_t n = ::read(fd, buffer + result.received, capacity - result.received);
        if (n > 0) {
            result.received += static_cast<std::size_t>(n);
            const Nanos gap_deadline = now() + Nanos{kReadIntervalMs} * kNanosPerMs;
            deadline = gap_deadline < total_deadline ? gap_deadline : total_deadline;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (n == 0) {
                errno = EIO;  // end of file: the device hung up
            }
            result.end = WindowEnd::failed;  // or a read error such as EIO
            return result;
        }
    }
    result.end = WindowEnd::full;
    return result;
}

}  // namespace zelvo::platform

// POSIX backend: one read window timed on the monotonic clock with poll().
//
// The window ends at capacity bytes, kReadIntervalMs after the latest received byte (the gap is
// timed only once a byte has arrived), or kReadTotalMs after it began, whichever comes first.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/line_constants.h"
#include "platform/serial_port.h"

namespace zelvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to this long are taken in one step; the kernel's slack on them stays under 0.2 ms.
constexpr auto kPreciseWait = std::chrono::milliseconds(200);

// Waits for input until deadline; returns poll's revents, 0 at the deadline, -1 on error.
int wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return 0;
        }
        // Linux lets a poll overrun its timeout by about 0.1% (1.3 ms on the total timeout):
        // wait long timeouts in two steps, the second short enough to end on time.
        const auto wait = left > kPreciseWait ? left - left / 256 : left;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
        if (ready > 0) {
            return pfd.revents;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        // Timed out, woken early on purpose, or interrupted: re-check the same deadline.
    }
}

}  // namespace

WindowResult read_window(PortHandle port, std::uint8_t* buffer, std::size_t capacity) {
    const int fd = static_cast<int>(port);
    const auto total_deadline = Clock::now() + std::chrono::milliseconds(kReadTotalMs);
    auto deadline = total_deadline;
    WindowResult result;
    while (result.received < capacity) {
        const int events = wait_readable(fd, deadline);
        if (events == 0) {
            break;  // the window's time is up
        }
        if (events < 0 || (events & POLLIN) == 0) {
            result.failed = true;  // POLLHUP, POLLERR or POLLNVAL with nothing left to read
            break;
        }
        const ssize_t n = ::read(fd, buffer + result.received, capacity - result.received);
        if (n > 0) {
            result.received += static_cast<std::size_t>(n);
            const auto gap_deadline = Clock::now() + std::chrono::milliseconds(kReadIntervalMs);
            deadline = gap_deadline < total_deadline ? gap_deadline : total_deadline;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            result.failed = true;  // end of file (hung up) or a read error such as EIO
            break;
        }
    }
    return result;
}

}  // namespace zelvo::platform

// POSIX backend: writing a whole frame to a non-blocking descriptor, and waiting until it is out.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_serial.h"

namespace zelvo::platform {

bool PosixSerial::write_all(const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::write(fd, data + sent, size - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The output queue is full: wait until the line drains it. Writes have no time limit,
            // but a device that hangs up or errors ends the wait.
            pollfd pfd{fd, POLLOUT, 0};
            const int ready = ::poll(&pfd, 1, -1);
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                errno = EIO;
                return false;
            }
            continue;
        }
        return false;  // an error, or a write that took nothing
    }
    // write() returns once the kernel holds the bytes; wait until they are on the line, so that
    // the read window starts after the frame is out and a close right after loses nothing. A
    // hang-up ends the wait.
    while (::tcdrain(fd) != 0) {
        if (errno == ENOTTY || errno == EINVAL) {
            break;  // not a terminal: nothing to drain
        }
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace zelvo::platform

// POSIX backend: writing a whole frame to a non-blocking descriptor, and waiting until it is out.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/hot_path.h"
#include "platform/line_settings.h"
#include "posix/posix_serial.h"

namespace zelvo::platform {
namespace {

constexpr Nanos kByteTime = 1'000'000'000 / (kBaudRate / 10);  // 8N1: ten bits a byte
constexpr Nanos kLongestDrainSlice = 100 * kNanosPerMs;

// Waits until what was written is on the line. tcdrain() cannot be ended from another thread,
// and a device that stops taking bytes (a stalled USB device) would hold it for ever; so it is
// called only once the driver's queue is empty, when what is left is the UART's own few bytes.
// Until then the wait sleeps on the wake-up descriptor for as long as the queued bytes take at
// the line rate, and longer (up to 100 ms) while nothing moves. A hang-up ends the wait.
bool drain(int fd, int wake_fd) {
    int queued = 0;
    int before = -1;
    Nanos slice = kByteTime;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (queued == before) {
            slice = slice * 2 < kLongestDrainSlice ? slice * 2 : kLongestDrainSlice;
        } else {
            slice =
                queued * kByteTime < kLongestDrainSlice ? queued * kByteTime : kLongestDrainSlice;
        }
        before = queued;
        if (wait_fd(-1, wake_fd, 0, monotonic_now() + slice) < 0) {
            return false;
        }
    }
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

}  // namespace

ZELVO_HOT_PATH bool PosixSerial::write_all(const std::uint8_t* data, std::size_t size) {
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
            // but a device that hangs up or errors, or a close from another thread, ends the wait.
            const int events = wait_fd(fd, waits_wake_fd(), POLLOUT, INT64_MAX);
            if (events < 0) {
                return false;
            }
            if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                errno = EIO;
                return false;
            }
            continue;
        }
        return false;  // an error, or a write that took nothing
    }
    // write() returns once the kernel holds the bytes; wait until they are on the line, so that
    // the read window starts after the frame is out and a close right after loses nothing.
    return !has_transmitter || drain(fd, waits_wake_fd());
}

}  // namespace zelvo::platform

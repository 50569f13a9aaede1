// POSIX backend: a local device's read window, timed with poll() by the shared window logic.
#include <unistd.h>

#include <cerrno>

#include "platform/hot_path.h"
#include "posix/posix_serial.h"

namespace zelvo::platform {

using transport::run_window;

ZELVO_HOT_PATH int PosixSerial::wait_readable(Nanos deadline) {
    const int events = wait_fd(fd, waits_wake_fd(), POLLIN, deadline);
    if (events == 0) {
        return 0;
    }
    if (events < 0) {
        return -1;
    }
    if ((events & POLLIN) == 0) {
        errno = (events & POLLNVAL) != 0 ? EBADF : EIO;  // hung up, nothing left to read
        return -1;
    }
    return 1;
}

ZELVO_HOT_PATH long PosixSerial::read_some(std::uint8_t* buffer, std::size_t capacity) {
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n > 0) {
        return static_cast<long>(n);
    }
    if (n == 0) {
        errno = EIO;  // end of file: the device hung up
        return -1;
    }
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

ZELVO_HOT_PATH WindowResult PosixSerial::read_window(std::uint8_t* buffer, std::size_t capacity) {
    return run_window(*this, buffer, capacity);
}

}  // namespace zelvo::platform

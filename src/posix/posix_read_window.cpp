// POSIX backend: a local device's read window, timed with poll() by the shared window logic.
#include <unistd.h>

#include <cerrno>

#include "posix/posix_serial.h"

namespace zelvo::platform {

using transport::run_window;
using transport::WindowSource;

namespace {

class DescriptorSource final : public WindowSource {
  public:
    DescriptorSource(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

    int wait_readable(Nanos deadline) override {
        const int events = wait_fd(fd_, wake_fd_, POLLIN, deadline);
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

    long read_some(std::uint8_t* buffer, std::size_t capacity) override {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n > 0) {
            return static_cast<long>(n);
        }
        if (n == 0) {
            errno = EIO;  // end of file: the device hung up
            return -1;
        }
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }

  private:
    int fd_;
    int wake_fd_;
};

}  // namespace

WindowResult PosixSerial::read_window(std::uint8_t* buffer, std::size_t capacity) {
    DescriptorSource source(fd, wake_fd);
    return run_window(source, buffer, capacity);
}

}  // namespace zelvo::platform

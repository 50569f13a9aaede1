// POSIX backend: the network transport's sockets (BSD sockets, non-blocking, waited in poll()).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "platform/socket.h"
#include "posix/posix_wait.h"

namespace zelvo::platform {
namespace {

int descriptor(Socket socket) {
    return static_cast<int>(socket);
}

// Connects to one address within the deadline: the descriptor, or -1 with errno set.
int connect_within(const addrinfo& address, Nanos deadline) {
    // Non-blocking from its creation, so connect() can return at once with EINPROGRESS and the
    // deadline bounds the wait.
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address.ai_protocol);
    if (fd < 0) {
        return -1;
    }
    int error = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // With no wake-up descriptor (-1), only an outcome or the deadline ends this wait.
            // POLLOUT comes for a failed attempt too, so getsockopt() replaces EINPROGRESS in
            // error with the real result, 0 when connected.
            const int events = wait_fd(fd, -1, POLLOUT, deadline);
            socklen_t size = sizeof error;
            if (events == 0) {
                error = ETIMEDOUT;
            } else if (events < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // frames are small
    return fd;
}

}  // namespace

Socket socket_connect(const char* host, const char* service, Nanos deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host, service, &hints, &found);
    if (resolved != 0) {
        // A name that does not resolve is "no such device or address".
        errno = resolved == EAI_SYSTEM ? errno : resolved == EAI_MEMORY ? ENOMEM : ENXIO;
        return kNoSocket;
    }
    int fd = -1;
    // The addresses share one deadline: if the first uses up the time, a later one that does not
    // connect at once fails with ETIMEDOUT. When all fail, errno is the last attempt's.
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = connect_within(*a, deadline);
    }
    const int error = errno;
    ::freeaddrinfo(found);
    errno = error;
    return fd < 0 ? kNoSocket : fd;
}

int socket_wait(Socket socket, WaitHandle wake, bool writable, Nanos deadline) {
    const short wanted = writable ? POLLOUT : POLLIN;
    const int events = wait_fd(descriptor(socket), static_cast<int>(wake), wanted,
                               deadline == kNoDeadline ? INT64_MAX : deadline);
    if (events <= 0) {
        return events;
    }
    // poll reports POLLERR and POLLHUP unasked. Bytes still unread at a hang-up set POLLIN as
    // well, so they count as ready and can be read before the loss is reported.
    if ((events & wanted) == 0) {
        errno = ECONNRESET;  // the server closed or reset the connection
        return -1;
    }
    return 1;
}

ZELVO_HOT_PATH long socket_send(Socket socket, const std::uint8_t* data, std::size_t size) {
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error instead of a SIGPIPE that could
    // end the process. The count may be below size, which leaves the rest to the caller.
    const ssize_t n = ::send(descriptor(socket), data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        return static_cast<long>(n);
    }
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

ZELVO_HOT_PATH long socket_receive(Socket socket, std::uint8_t* buffer, std::size_t capacity) {
    const ssize_t n = ::recv(descriptor(socket), buffer, capacity, 0);
    if (n > 0) {
        return static_cast<long>(n);
    }
    // A result of 0 means "nothing yet" to the caller, so the end of the stream has to become -1.
    // capacity must be above 0, as recv() into an empty buffer returns 0 too.
    if (n == 0) {
        errno = ECONNRESET;  // the server closed the connection: the device is gone
        return -1;
    }
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

void socket_acknowledge_now(Socket socket) {
#ifdef TCP_QUICKACK  // Linux's; a system without it acknowledges on its own schedule
    const SavedSystemError kept;
    // Linux does not keep this mode on, so one call does not cover the whole connection.
    const int one = 1;
    (void)::setsockopt(descriptor(socket), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    (void)socket;
#endif
}

// Ends both directions but keeps the descriptor open: a thread waiting on it wakes up, and its
// number cannot be reused until socket_close().
void socket_shutdown(Socket socket) {
    const SavedSystemError kept;
    (void)::shutdown(descriptor(socket), SHUT_RDWR);
}

void socket_end_sending(Socket socket) {
    const SavedSystemError kept;
    (void)::shutdown(descriptor(socket), SHUT_WR);
}

void socket_close(Socket socket) {
    const SavedSystemError kept;
    ::close(descriptor(socket));
}

}  // namespace zelvo::platform

namespace zelvo::platform {

ZELVO_HOT_PATH WaitHandle socket_wait_handle(Socket socket) {
    return descriptor(socket);
}

}  // namespace zelvo::platform

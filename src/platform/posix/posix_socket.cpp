// POSIX backend: a network serial server as a transport, over a raw TCP stream or Telnet with
// the COM-PORT-OPTION (RFC 2217). The read window is the shared one, counted in bytes delivered
// to the host: Telnet escapes and commands do not count.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line_constants.h"
#include "platform/network/telnet_codec.h"
#include "platform/posix/posix_serial.h"
#include "platform/transport_backends.h"

namespace zelvo::platform {
namespace {

// Bounds of opening a connection: the connection itself (all addresses together), the server's
// agreement to the COM-PORT-OPTION, and its answers to the line settings. Name resolution is
// bounded by the system resolver's own timeouts.
constexpr Nanos kConnectBound = 3000 * kNanosPerMs;
constexpr Nanos kAgreementBound = 1000 * kNanosPerMs;
constexpr Nanos kAcknowledgementBound = 1000 * kNanosPerMs;

class NetworkPort final : public Transport, private WindowSource {
  public:
    NetworkPort(int fd, NetworkProtocol protocol)
        : fd_(fd), telnet_(protocol == NetworkProtocol::rfc2217) {}

    bool negotiate_com_port();
    bool apply_line_settings() override;
    bool apply_timeouts() override { return true; }
    void purge() override;
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override {
        return run_window(*this, buffer, capacity);
    }
    void close() override;

  private:
    int wait_readable(Nanos deadline) override;
    long read_some(std::uint8_t* buffer, std::size_t capacity) override;

    bool send_raw(const std::uint8_t* data, std::size_t size);
    bool flush_telnet();
    // Reads and decodes what the server sent until done() or the deadline; data bytes that
    // come meanwhile are kept for the next window. False when the connection failed.
    template <typename Done>
    bool read_until(Done done, Nanos deadline);

    int fd_;
    bool telnet_;
    TelnetCodec codec_;
    std::uint8_t pending_[2048] = {};  // data decoded outside a window, not yet delivered
    std::size_t pending_size_ = 0;
};

bool NetworkPort::send_raw(const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Writes have no time limit, as on a serial line; a failed connection ends the wait.
            pollfd pfd{fd_, POLLOUT, 0};
            if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) {
                return false;
            }
            if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                errno = ECONNRESET;
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool NetworkPort::flush_telnet() {
    const bool ok = codec_.output_size() == 0 || send_raw(codec_.output(), codec_.output_size());
    codec_.clear_output();
    return ok;
}

bool NetworkPort::write_all(const std::uint8_t* data, std::size_t size) {
    if (!telnet_) {
        return send_raw(data, size);
    }
    std::uint8_t escaped[1024];
    for (std::size_t done = 0; done < size;) {
        const std::size_t chunk =
            size - done < sizeof escaped / 2 ? size - done : sizeof escaped / 2;
        if (!send_raw(escaped, TelnetCodec::escape(data + done, chunk, escaped))) {
            return false;
        }
        done += chunk;
    }
    return true;
}

int NetworkPort::wait_readable(Nanos deadline) {
    if (pending_size_ > 0) {
        return 1;
    }
    const int events = wait_fd(fd_, POLLIN, deadline);
    if (events <= 0) {
        return events;
    }
    if ((events & POLLIN) == 0) {
        errno = ECONNRESET;  // the server closed or reset the connection
        return -1;
    }
    return 1;
}

long NetworkPort::read_some(std::uint8_t* buffer, std::size_t capacity) {
    if (pending_size_ > 0) {
        const std::size_t n = pending_size_ < capacity ? pending_size_ : capacity;
        std::memcpy(buffer, pending_, n);
        std::memmove(pending_, pending_ + n, pending_size_ - n);
        pending_size_ -= n;
        return static_cast<long>(n);
    }
    // Decoding never makes more data bytes than it reads, so capacity bytes from the socket
    // always fit; what the host does not take yet stays in the kernel's queue.
    std::uint8_t raw[kWindowCapacity];
    const std::size_t want = capacity < sizeof raw ? capacity : sizeof raw;
    const ssize_t n = ::recv(fd_, raw, want, 0);
    if (n == 0) {
        errno = ECONNRESET;  // the server closed the connection: the device is gone
        return -1;
    }
    if (n < 0) {
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    if (!telnet_) {
        std::memcpy(buffer, raw, static_cast<std::size_t>(n));
        return static_cast<long>(n);
    }
    const std::size_t data = codec_.decode(raw, static_cast<std::size_t>(n), buffer);
    if (!flush_telnet()) {
        return -1;
    }
    return static_cast<long>(data);
}

template <typename Done>
bool NetworkPort::read_until(Done done, Nanos deadline) {
    while (!done()) {
        const int events = wait_fd(fd_, POLLIN, deadline);
        if (events == 0) {
            return true;  // the bound passed: go on without
        }
        std::uint8_t raw[512];
        const ssize_t n = events < 0 ? -1 : ::recv(fd_, raw, sizeof raw, 0);
        if (n == 0) {
            errno = ECONNRESET;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        std::uint8_t data[512];
        const std::size_t count = codec_.decode(raw, static_cast<std::size_t>(n), data);
        const std::size_t room = sizeof pending_ - pending_size_;
        const std::size_t keep = count < room ? count : room;
        std::memcpy(pending_ + pending_size_, data, keep);
        pending_size_ += keep;
        if (!flush_telnet()) {
            return false;
        }
    }
    return true;
}

bool NetworkPort::negotiate_com_port() {
    codec_.offer_com_port();
    if (!flush_telnet()) {
        return false;
    }
    const bool ok =
        read_until([this] { return codec_.com_port_agreed() || codec_.com_port_refused(); },
                   monotonic_now() + kAgreementBound);
    if (ok && !codec_.com_port_agreed()) {
        errno = codec_.com_port_refused() ? EPROTONOSUPPORT : ETIMEDOUT;
        return false;
    }
    return ok;
}

bool NetworkPort::apply_line_settings() {
    if (!telnet_) {
        return true;  // a raw stream: the line settings are the server's
    }
    static_assert(kBaudRate == 9600);
    const std::uint8_t baud[4] = {0, 0, 0x25, 0x80};
    const std::uint8_t eight_bits = 8, no_parity = 1, one_stop_bit = 1;
    const std::uint8_t no_flow_control = 1, dtr_off = 9, rts_off = 12;
    codec_.command(TelnetCodec::kSetBaudRate, baud, sizeof baud);
    codec_.command(TelnetCodec::kSetDataSize, &eight_bits, 1);
    codec_.command(TelnetCodec::kSetParity, &no_parity, 1);
    codec_.command(TelnetCodec::kSetStopSize, &one_stop_bit, 1);
    codec_.command(TelnetCodec::kSetControl, &no_flow_control, 1);
    codec_.command(TelnetCodec::kSetControl, &dtr_off, 1);
    codec_.command(TelnetCodec::kSetControl, &rts_off, 1);
    if (!flush_telnet()) {
        return false;
    }
    // The answers to the line's format; a server in front of a line without modem lines may
    // never answer SET-CONTROL, so that one is not awaited. A silent server is not waited for
    // past the bound.
    return read_until(
        [this] {
            return codec_.acknowledged(TelnetCodec::kSetBaudRate) &&
                   codec_.acknowledged(TelnetCodec::kSetDataSize) &&
                   codec_.acknowledged(TelnetCodec::kSetParity) &&
                   codec_.acknowledged(TelnetCodec::kSetStopSize);
        },
        monotonic_now() + kAcknowledgementBound);
}

void NetworkPort::purge() {
    pending_size_ = 0;
    if (telnet_) {
        const std::uint8_t both = 3;
        codec_.command(TelnetCodec::kPurgeData, &both, 1);
        (void)flush_telnet();
    }
}

void NetworkPort::close() {
    const int saved = errno;
    ::close(fd_);
    free_transport(this);
    errno = saved;
}

// Connects to one address within the deadline; the socket, or -1 with errno set.
int connect_within(const addrinfo& address, Nanos deadline) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address.ai_protocol);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    const int events = wait_fd(fd, POLLOUT, deadline);
    int error = 0;
    socklen_t size = sizeof error;
    if (events == 0) {
        error = ETIMEDOUT;
    } else if (events < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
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

void set_invalid_name_error() {
    errno = EINVAL;
}

Transport* open_network(const NetworkName& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(name.host, name.port, &hints, &found);
    if (resolved != 0) {
        // A name that does not resolve is "no such device or address".
        errno = resolved == EAI_SYSTEM ? errno : resolved == EAI_MEMORY ? ENOMEM : ENXIO;
        return nullptr;
    }
    const Nanos deadline = monotonic_now() + kConnectBound;
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = connect_within(*a, deadline);
    }
    const int error = errno;
    ::freeaddrinfo(found);
    if (fd < 0) {
        errno = error;
        return nullptr;
    }
    NetworkPort* port = make_transport<NetworkPort>(fd, name.protocol);
    if (port == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    if (name.protocol == NetworkProtocol::rfc2217 && !port->negotiate_com_port()) {
        port->close();
        return nullptr;
    }
    return port;
}

}  // namespace zelvo::platform

// Win32 backend: the network transport's sockets, on Winsock (ws2_32, which every Windows has).
// Each connection holds its own WSAStartup, so nothing is set up at load time.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "platform/socket.h"
#include "win32/win32_wait_ms.h"

namespace zelvo::platform {
namespace {

// Opens TCP connections and moves bytes over them without blocking. socket_connect resolves the
// host and tries its addresses until one connects, and the socket it returns stays non-blocking. A
// caller therefore pairs socket_send and socket_receive, which return 0 when nothing can move yet,
// with socket_wait, which sleeps until the socket is ready, a wake-up arrives or the deadline
// passes. Failures leave their code in the thread's last error. socket_close must come last, once
// per connection, because it also gives up the Winsock reference that socket_connect took.
SOCKET handle_of(Socket socket) {
    return static_cast<SOCKET>(socket);
}

// Connects to one address within the deadline; select() reports a failed connect on every
// Windows, where WSAPoll did not always.
SOCKET connect_within(const addrinfo& address, Nanos deadline) {
    SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        return s;
    }
    u_long non_blocking = 1;
    int error = 0;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        error = WSAGetLastError();
    } else if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        // A timeout before the deadline leaves error at WSAEWOULDBLOCK, so the loop goes round
        // again. The sets are rebuilt each time because select() overwrites them.
        while (error == WSAEWOULDBLOCK) {
            const int ms = wait_ms(deadline);
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
            timeval timeout{ms / 1000, (ms % 1000) * 1000};
            const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
            if (ready > 0) {
                int result = 0;
                int size = sizeof result;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size);
                // A socket in the failed set whose SO_ERROR reads 0 still counts as refused;
                // otherwise 0 here would pass for a connection.
                error = FD_ISSET(s, &failed) || result != 0
                            ? (result != 0 ? result : WSAECONNREFUSED)
                            : 0;
            } else if (ready == 0 && wait_ms(deadline) == 0) {
                error = WSAETIMEDOUT;
            } else if (ready < 0) {
                error = WSAGetLastError();
            }
        }
    }
    if (error != 0) {
        ::closesocket(s);
        // Set again after closesocket(), which may change the last error that socket_connect
        // reads.
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    const BOOL one = TRUE;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                       sizeof one);  // frames are small
    return s;
}

}  // namespace

Socket socket_connect(const char* host, const char* service, Nanos deadline) {
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    // WSAStartup returns its error directly, and a failed start must not be matched by WSACleanup.
    if (started != 0) {
        SetLastError(static_cast<DWORD>(started));
        return kNoSocket;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host, service, &hints, &found);
    if (resolved != 0) {
        WSACleanup();
        SetLastError(static_cast<DWORD>(resolved));
        return kNoSocket;
    }
    SOCKET s = INVALID_SOCKET;
    // All addresses share one deadline, so a slow first one leaves less time for the next. If none
    // connects, the last one's error is reported.
    for (const addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
        s = connect_within(*a, deadline);
    }
    // Read before freeaddrinfo() and WSACleanup(), which may overwrite it.
    const int error = WSAGetLastError();
    ::freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        SetLastError(static_cast<DWORD>(error));
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

// Returns 1 when the socket is ready, 0 at the deadline and -1 on an error or a wake-up.
int socket_wait(Socket socket, WaitHandle wake, bool writable, Nanos deadline) {
    for (;;) {
        WSAPOLLFD pfds[2] = {
            {handle_of(socket), static_cast<SHORT>(writable ? POLLWRNORM : POLLRDNORM), 0},
            {static_cast<SOCKET>(wake), POLLRDNORM, 0}};
        const ULONG count = wake == kNoWaitHandle ? 1 : 2;
        const int ready = WSAPoll(pfds, count, wait_ms(deadline));
        if (ready < 0) {
            return -1;
        }
        // Checked before the socket, so a wake-up wins when both are ready. Its datagram is not
        // read here and stays pending.
        if (ready > 0 && count == 2 && pfds[1].revents != 0) {
            SetLastError(cancelled_error());
            return -1;
        }
        if (ready > 0) {
            // A hang-up reported together with readable data still returns 1, so the remaining
            // bytes can be received first.
            if ((pfds[0].revents & (writable ? POLLWRNORM : POLLRDNORM)) == 0) {
                SetLastError(WSAECONNRESET);  // the server closed or reset the connection
                return -1;
            }
            return 1;
        }
        if (wait_ms(deadline) == 0) {
            return 0;
        }
    }
}

// May take fewer bytes than asked, so the caller has to send the rest; -1 is a real failure.
ZELVO_HOT_PATH long socket_send(Socket socket, const std::uint8_t* data, std::size_t size) {
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int n = ::send(handle_of(socket), reinterpret_cast<const char*>(data), chunk, 0);
    if (n >= 0) {
        return n;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

ZELVO_HOT_PATH long socket_receive(Socket socket, std::uint8_t* buffer, std::size_t capacity) {
    // recv() takes an int length, so a larger capacity is cut to INT_MAX rather than wrapping
    // negative.
    const int chunk = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int n = ::recv(handle_of(socket), reinterpret_cast<char*>(buffer), chunk, 0);
    if (n > 0) {
        return n;
    }
    if (n == 0) {
        SetLastError(WSAECONNRESET);  // the server closed the connection: the device is gone
        return -1;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void socket_acknowledge_now(Socket) {}  // Winsock has no per-read mode for it

void socket_shutdown(Socket socket) {
    const SavedSystemError kept;
    (void)::shutdown(handle_of(socket), SD_BOTH);
}

void socket_end_sending(Socket socket) {
    const SavedSystemError kept;
    (void)::shutdown(handle_of(socket), SD_SEND);
}

void socket_close(Socket socket) {
    const SavedSystemError kept;
    ::closesocket(handle_of(socket));
    WSACleanup();
}

ZELVO_HOT_PATH WaitHandle socket_wait_handle(Socket socket) {
    return socket;
}

}  // namespace zelvo::platform

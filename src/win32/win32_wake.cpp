// Win32 backend: wake-ups as loopback UDP sockets connected to themselves (WSAPoll watches only
// sockets), kept in a pool once made.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/hot_path.h"
#include "platform/wake.h"
#include "platform/wake_pool.h"

namespace zelvo::platform {

struct Wake {
    SOCKET socket;
    Wake* next = nullptr;
};

namespace {

WakePool<Wake> g_pool;

// A non-blocking UDP socket on the loopback address that sends to itself.
SOCKET self_connected_socket() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {  // held for as long as the pool keeps it
        return INVALID_SOCKET;
    }
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        return s;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    u_long non_blocking = 1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        ::closesocket(s);
        WSACleanup();
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

ZELVO_HOT_PATH Wake* take_wake() {
    if (Wake* found = g_pool.take([](const Wake*) { return true; }, [](Wake*) {})) {
        return found;
    }
    const SavedSystemError kept;  // a transfer without a wake-up is no failure
    const SOCKET s = self_connected_socket();
    if (s == INVALID_SOCKET) {
        return nullptr;
    }
    Wake* wake = new_object<Wake>(Wake{s});
    if (wake == nullptr) {
        ::closesocket(s);
        WSACleanup();
    }
    return wake;
}

void signal_wake(Wake* wake) {
    const SavedSystemError kept;
    const char one = 1;
    (void)::send(wake->socket, &one, 1, 0);
}

void quiet_wake(Wake* wake) {
    const SavedSystemError kept;
    char datagram[16];
    while (::recv(wake->socket, datagram, sizeof datagram, 0) > 0) {
    }
}

ZELVO_HOT_PATH void give_back_wake(Wake* wake) {
    quiet_wake(wake);
    g_pool.give_back(wake);
}

ZELVO_HOT_PATH WaitHandle wake_handle(const Wake* wake) {
    return static_cast<WaitHandle>(wake->socket);
}

ZELVO_HOT_PATH bool wake_serves_many_waits() {
    return false;  // a datagram read by one wait is gone for the others
}

void reset_wakes_in_fork_child() {}  // no fork() on Windows

}  // namespace zelvo::platform

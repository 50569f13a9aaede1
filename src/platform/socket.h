// The few socket operations the network transport needs, one backend per platform (BSD
// sockets on POSIX, Winsock on Windows), so that the transport itself is written once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/wait.h"

namespace zelvo::platform {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;
inline constexpr Nanos kNoDeadline = -1;

// Resolves host and service (a port number) and connects, all addresses together within the
// deadline (name resolution itself is bounded by the system resolver). kNoSocket on failure, with
// the system's error.
Socket socket_connect(const char* host, const char* service, Nanos deadline);

// Waits until the socket is readable (or writable) or the deadline passes (kNoDeadline: no
// limit): 1 ready, 0 at the deadline, -1 when the connection failed or was closed (error set),
// or with cancelled_error() when wake (kNoWaitHandle: none) is readable.
int socket_wait(Socket socket, WaitHandle wake, bool writable, Nanos deadline);

// Sends some bytes: the count, 0 when the socket would block, -1 on failure (error set).
long socket_send(Socket socket, const std::uint8_t* data, std::size_t size);

// Receives some bytes: the count, 0 when nothing is there after all, -1 when the connection
// failed or the server closed it (error set: the connection was reset).
long socket_receive(Socket socket, std::uint8_t* buffer, std::size_t capacity);

// Has what was received acknowledged at once rather than up to 40 ms later, for a server that
// holds its next small segment until the last is acknowledged (Nagle's rule, ser2net's
// default). Lasts until the system's next delayed acknowledgement, so it is asked for after each
// read that more is expected to follow. The error value is left as it was; nothing where the
// system has no such mode.
void socket_acknowledge_now(Socket socket);

// Ends the connection both ways: a wait on it, in any thread, returns at once. The socket stays
// valid until socket_close().
void socket_shutdown(Socket socket);

// Ends sending: the server reads the end of the stream; receiving goes on.
void socket_end_sending(Socket socket);

void socket_close(Socket socket);

// The handle a wait on many sockets and ports at once watches (see wait.h).
WaitHandle socket_wait_handle(Socket socket);

}  // namespace zelvo::platform

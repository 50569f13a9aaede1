// The narrow interface between the serial link and the operating system. One backend implements
// it per platform (posix/, win32/); nothing above this header knows which one is built.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::platform {

// An open device: a file descriptor on POSIX, a HANDLE on Windows. All bits set is the closed
// marker on both (INVALID_HANDLE_VALUE, and -1 for a descriptor).
using PortHandle = std::intptr_t;
inline constexpr PortHandle kClosedPort = -1;

// What ended a read window.
enum class WindowEnd {
    full,     // capacity bytes arrived
    gap,      // the read interval passed after the latest byte
    timeout,  // the window's total time passed
    failed,   // the read call failed, or the device went away
};

// How one read window ended.
struct WindowResult {
    std::size_t received = 0;  // bytes placed at the start of the buffer
    WindowEnd end = WindowEnd::timeout;
    bool failed() const { return end == WindowEnd::failed; }
};

// Opens the device exclusively (no other handle may hold it). Returns kClosedPort on failure,
// leaving the platform's error value as the failing call set it.
PortHandle open_exclusive(const char* name);

// Puts the line into 9600 8N1 binary mode with XON/XOFF off and DTR/RTS held off, and sizes the
// driver queues. False when the device refuses the settings.
bool apply_line_settings(PortHandle port);

// Applies the read window's timeouts where the driver times reads; false when refused.
bool apply_timeouts(PortHandle port);

// Discards what the driver holds for sending and what it has received.
void purge(PortHandle port);

// Releases the device.
void close(PortHandle port);

// Writes all size bytes, continuing a partial write; true only when every byte was taken.
bool write_all(PortHandle port, const std::uint8_t* data, std::size_t size);

// Reads one window of at most capacity bytes into buffer (see line_constants.h for its timing).
WindowResult read_window(PortHandle port, std::uint8_t* buffer, std::size_t capacity);

// The error the latest failing call on this thread left: errno, or GetLastError() on Windows.
int last_system_error();

}  // namespace zelvo::platform

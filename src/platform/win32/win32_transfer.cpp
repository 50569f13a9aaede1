// Win32 backend: synchronous writes, and read windows timed by the driver's read timeouts.
#include <windows.h>

#include "platform/line_constants.h"
#include "platform/win32/win32_serial.h"

namespace zelvo::platform {

bool Win32Serial::write_all(const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(size - sent);
        if (!WriteFile(handle, data + sent, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        sent += written;
    }
    return true;
}

namespace {

// The driver's total read timeout grows with the bytes requested; a window asked for fewer than
// kWindowCapacity bytes gets a larger constant, so that every window lasts kReadTotalMs in all.
bool set_total_constant(HANDLE handle, DWORD constant_ms) {
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(handle, &timeouts)) {
        return false;
    }
    timeouts.ReadTotalTimeoutConstant = constant_ms;
    return SetCommTimeouts(handle, &timeouts) != FALSE;
}

}  // namespace

WindowResult Win32Serial::read_window(std::uint8_t* buffer, std::size_t capacity) {
    (void)SetCommMask(handle, EV_RXCHAR);
    const bool stretched = capacity < kWindowCapacity &&
                           set_total_constant(handle, kReadTotalMs - static_cast<DWORD>(capacity) *
                                                                         kReadTotalMultiplierMs);
    DWORD received = 0;
    const BOOL ok = ReadFile(handle, buffer, static_cast<DWORD>(capacity), &received, nullptr);
    if (stretched) {
        const DWORD error = GetLastError();
        (void)set_total_constant(handle, kReadTotalConstantMs);
        SetLastError(error);
    }
    WindowResult result{received, WindowEnd::timeout};
    if (ok == FALSE) {
        result.end = WindowEnd::failed;
    } else if (received == capacity) {
        result.end = WindowEnd::full;
    } else if (received > 0) {
        // The driver's interval timeout ends a window with data; its total timeout only ends one
        // that is still receiving at 1324 ms, which the call does not tell apart.
        result.end = WindowEnd::gap;
    }
    return result;
}

}  // namespace zelvo::platform

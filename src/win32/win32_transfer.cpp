// Win32 backend: synchronous writes, and read windows timed by the driver's read timeouts.
#include <windows.h>

#include "platform/clock.h"
#include "platform/error_values.h"
#include "transport/read_window.h"
#include "win32/win32_serial.h"

namespace zelvo::platform {

using namespace transport;

namespace {

// CancelIoEx and CancelSynchronousIo (Vista and later), looked up so the DLL still loads where
// they are missing; there a close waits for the write as before.
using CancelIoExFn = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);
using CancelSynchronousIoFn = BOOL(WINAPI*)(HANDLE);

FARPROC kernel32_function(const char* name) {
    const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    return kernel32 == nullptr ? nullptr : GetProcAddress(kernel32, name);
}

}  // namespace

Win32Serial::InIo::InIo(Win32Serial& port) : port_(port) {
    EnterCriticalSection(&port_.cancel_lock_);
    port_.io_thread_ = GetCurrentThreadId();
    interrupted_ = port_.interrupted_ || port_.cancelled_;
    LeaveCriticalSection(&port_.cancel_lock_);
}

Win32Serial::InIo::~InIo() {
    const SavedSystemError kept;
    EnterCriticalSection(&port_.cancel_lock_);
    port_.io_thread_ = 0;
    LeaveCriticalSection(&port_.cancel_lock_);
}

void Win32Serial::abort_io() {
    static const auto cancel_io_ex =
        reinterpret_cast<CancelIoExFn>(reinterpret_cast<void*>(kernel32_function("CancelIoEx")));
    static const auto cancel_synchronous_io = reinterpret_cast<CancelSynchronousIoFn>(
        reinterpret_cast<void*>(kernel32_function("CancelSynchronousIo")));
    if (cancel_io_ex != nullptr) {
        (void)cancel_io_ex(handle, nullptr);
    }
    if (io_thread_ != 0 && cancel_synchronous_io != nullptr) {
        const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, io_thread_);
        if (thread != nullptr) {
            (void)cancel_synchronous_io(thread);
            CloseHandle(thread);
        }
    }
}

void Win32Serial::interrupt() {
    const SavedSystemError kept;
    EnterCriticalSection(&cancel_lock_);
    interrupted_ = true;
    (void)PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT);
    abort_io();
    LeaveCriticalSection(&cancel_lock_);
}

// A cancel keeps what the driver holds: the bytes a cancelled read had not handed over stay
// queued for the next read. A read or write that is about to start meets timeouts that end it
// at once (a synchronous call that has not reached the driver cannot be cancelled); the
// transfer's end puts the port's own timeouts back.
void Win32Serial::cancel() {
    const SavedSystemError kept;
    EnterCriticalSection(&cancel_lock_);
    cancelled_ = true;
    COMMTIMEOUTS at_once{};
    at_once.ReadIntervalTimeout = MAXDWORD;  // a read returns what is there, at once
    at_once.WriteTotalTimeoutConstant = 1;   // a write ends within a millisecond
    (void)SetCommTimeouts(handle, &at_once);
    abort_io();
    LeaveCriticalSection(&cancel_lock_);
}

void Win32Serial::end_transfer() {
    EnterCriticalSection(&cancel_lock_);
    const bool restore = cancelled_;
    cancelled_ = false;
    LeaveCriticalSection(&cancel_lock_);
    if (restore) {
        const SavedSystemError kept;
        (void)configure_timeouts();
    }
}

bool Win32Serial::cancelled_now() {
    EnterCriticalSection(&cancel_lock_);
    const bool cancelled = cancelled_;
    LeaveCriticalSection(&cancel_lock_);
    return cancelled;
}

bool Win32Serial::write_all(const std::uint8_t* data, std::size_t size) {
    const InIo in_io(*this);
    std::size_t sent = 0;
    while (sent < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(size - sent);
        if (in_io.interrupted() || cancelled_now()) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return false;
        }
        if (!WriteFile(handle, data + sent, chunk, &written, nullptr) || written == 0) {
            if (cancelled_now()) {
                SetLastError(cancelled_error());  // a write that the cancel's timeout ended
            }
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
    const InIo in_io(*this);
    if (in_io.interrupted()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return WindowResult{0, cancelled_now() ? ReadEnd::cancelled : ReadEnd::device_gone};
    }
    (void)SetCommMask(handle, EV_RXCHAR);
    const bool stretched = capacity < kWindowCapacity &&
                           set_total_constant(handle, kReadTotalMs - static_cast<DWORD>(capacity) *
                                                                         kReadTotalMultiplierMs);
    DWORD received = 0;
    const Nanos began = monotonic_now();
    // A cancel from here on meets either this check, its timeouts or its abort.
    const BOOL ok = !cancelled_now() &&
                    ReadFile(handle, buffer, static_cast<DWORD>(capacity), &received, nullptr);
    const Nanos elapsed_ms = (monotonic_now() - began) / kNanosPerMs;
    if (stretched) {
        const SavedSystemError kept;
        (void)set_total_constant(handle, kReadTotalConstantMs);
    }
    // The driver says only how many bytes came; the time it took tells a gap from the total.
    WindowResult result{received, driver_window_end(received, capacity, elapsed_ms)};
    if (cancelled_now()) {
        // Ended by the cancel: by its abort (FALSE) or by its timeouts, with the bytes so far.
        SetLastError(cancelled_error());
        result.end = ReadEnd::cancelled;
    } else if (ok == FALSE) {
        result.end = ReadEnd::device_gone;
    }
    return result;
}

}  // namespace zelvo::platform

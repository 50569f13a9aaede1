// Win32 backend: opening, configuring and releasing a communications device.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/line_constants.h"
#include "platform/transport_backends.h"
#include "platform/win32/win32_serial.h"

namespace zelvo::platform {
namespace {

// "COM" and digits, any case: only the device namespace form opens COM10 and above.
bool is_bare_com_name(const char* name) {
    if (std::strlen(name) < 4 || _strnicmp(name, "COM", 3) != 0) {
        return false;
    }
    for (const char* p = name + 3; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

}  // namespace

Transport* open_local_device(const char* name) {
    const std::string path = is_bare_com_name(name) ? std::string("\\\\.\\") + name : name;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // Only a communications device is a port: a file (or a pipe, or a console) opened by its
    // name is refused before anything is written to it.
    DCB probe{};
    probe.DCBlength = sizeof probe;
    if (GetFileType(handle) != FILE_TYPE_CHAR || GetCommState(handle, &probe) == FALSE) {
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Transport* device = make_transport<Win32Serial>(handle);
    if (device == nullptr) {
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return device;
}

void set_invalid_name_error() {
    SetLastError(ERROR_INVALID_NAME);
}

bool Win32Serial::apply_line_settings() {
    // Filled from the device, then every field that shapes the bytes or can hold a write is set:
    // an earlier program may have left flow control, NUL stripping or abort-on-error on.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(handle, &dcb) == FALSE) {
        return false;
    }
    dcb.BaudRate = kBaudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;

    (void)SetCommMask(handle, EV_RXCHAR);
    (void)SetupComm(handle, kQueueSize, kQueueSize);
    return SetCommState(handle, &dcb) != FALSE;
}

bool Win32Serial::apply_timeouts() {
    COMMTIMEOUTS timeouts{};
    (void)GetCommTimeouts(handle, &timeouts);
    timeouts.ReadIntervalTimeout = kReadIntervalMs;
    timeouts.ReadTotalTimeoutMultiplier = kReadTotalMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = kReadTotalConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;  // writes have no time limit
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(handle, &timeouts) != FALSE;
}

void Win32Serial::purge() {
    (void)SetCommMask(handle, 0);
    (void)PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void Win32Serial::close() {
    const DWORD error = GetLastError();
    (void)CloseHandle(handle);
    free_transport(this);
    SetLastError(error);
}

}  // namespace zelvo::platform

namespace zelvo::platform {

Nanos monotonic_now() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<Nanos>(now.QuadPart / frequency * 1'000'000'000 +
                              now.QuadPart % frequency * 1'000'000'000 / frequency);
}

int last_system_error() {
    return static_cast<int>(GetLastError());
}

int not_a_serial_device_error() {
    return ERROR_INVALID_HANDLE;
}

int cancelled_error() {
    return ERROR_OPERATION_ABORTED;
}

void set_system_error(int error) {
    SetLastError(static_cast<DWORD>(error));
}

long current_process_id() {
    return static_cast<long>(GetCurrentProcessId());
}

void call_in_fork_child(void (*)()) {}  // no fork() on Windows

}  // namespace zelvo::platform

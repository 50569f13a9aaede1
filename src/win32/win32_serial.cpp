// Win32 backend: opening, configuring and releasing a communications device.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/error_values.h"
#include "platform/line_settings.h"
#include "transport/read_window.h"
#include "win32/win32_serial.h"

namespace zelvo::platform {

using namespace transport;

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

Transport* open_com_device(const char* name) {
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
    Transport* device = new_packed_object<Win32Serial>(handle);
    if (device == nullptr) {
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return device;
}

}  // namespace

bool Win32Serial::configure() {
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
    if (SetCommState(handle, &dcb) == FALSE) {
        return false;
    }
    return configure_timeouts();
}

bool Win32Serial::configure_timeouts() {
    // The driver times the read window itself.
    COMMTIMEOUTS timeouts{};
    (void)GetCommTimeouts(handle, &timeouts);
    timeouts.ReadIntervalTimeout = kReadIntervalMs;
    timeouts.ReadTotalTimeoutMultiplier = kReadTotalMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = kReadTotalConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;  // writes have no time limit
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(handle, &timeouts) != FALSE;
}

void Win32Serial::purge_input() {
    (void)PurgeComm(handle, PURGE_RXCLEAR);
}

void Win32Serial::close() {
    const SavedSystemError kept;
    (void)SetCommMask(handle, 0);
    (void)PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
    (void)CloseHandle(handle);
    delete_object(this);
}

}  // namespace zelvo::platform

namespace zelvo::transport {

Transport* open_local_device(const char* name) {
    return platform::open_com_device(name);
}

}  // namespace zelvo::transport

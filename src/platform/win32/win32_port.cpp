// Win32 backend: opening, configuring and releasing a communications device.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/line_constants.h"
#include "platform/serial_port.h"

namespace zelvo::platform {
namespace {

HANDLE handle_of(PortHandle port) {
    return reinterpret_cast<HANDLE>(port);
}

// The line settings record: filled from the device at each open, then changed where it matters.
DCB g_line_settings;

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

PortHandle open_exclusive(const char* name) {
    const std::string path = is_bare_com_name(name) ? std::string("\\\\.\\") + name : name;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    static_assert(sizeof(PortHandle) == sizeof(HANDLE));
    return reinterpret_cast<PortHandle>(handle);  // INVALID_HANDLE_VALUE is kClosedPort
}

bool apply_line_settings(PortHandle port) {
    const HANDLE handle = handle_of(port);
    g_line_settings.DCBlength = sizeof(DCB);
    (void)GetCommState(handle, &g_line_settings);

    DCB& dcb = g_line_settings;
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

    (void)SetCommMask(handle, EV_RXCHAR);
    (void)SetupComm(handle, kQueueSize, kQueueSize);
    return SetCommState(handle, &dcb) != FALSE;
}

bool apply_timeouts(PortHandle port) {
    const HANDLE handle = handle_of(port);
    COMMTIMEOUTS timeouts{};
    (void)GetCommTimeouts(handle, &timeouts);
    timeouts.ReadIntervalTimeout = kReadIntervalMs;
    timeouts.ReadTotalTimeoutMultiplier = kReadTotalMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = kReadTotalConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;  // writes have no time limit
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(handle, &timeouts) != FALSE;
}

void purge(PortHandle port) {
    const HANDLE handle = handle_of(port);
    (void)SetCommMask(handle, 0);
    (void)PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void close(PortHandle port) {
    (void)CloseHandle(handle_of(port));
}

}  // namespace zelvo::platform

namespace zelvo::platform {

int last_system_error() {
    return static_cast<int>(GetLastError());
}

}  // namespace zelvo::platform

// Win32 backend: last-error values and their texts, the process id; Windows has no fork().
#include <windows.h>

#include <cstdio>

#include "platform/system.h"

namespace zelvo::platform {

int last_system_error() {
    return static_cast<int>(GetLastError());
}

void set_system_error(int error) {
    SetLastError(static_cast<DWORD>(error));
}

int not_a_serial_device_error() {
    return ERROR_INVALID_HANDLE;
}

int cancelled_error() {
    return ERROR_OPERATION_ABORTED;
}

void set_invalid_name_error() {
    SetLastError(ERROR_INVALID_NAME);
}

void set_not_found_error() {
    SetLastError(ERROR_FILE_NOT_FOUND);
}

void set_ambiguous_name_error() {
    SetLastError(ERROR_DUP_NAME);
}

void describe_system_error(int error, char* out, unsigned size) {
    const DWORD saved = GetLastError();
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, out, size, nullptr);
    if (n == 0) {
        std::snprintf(out, size, "system error %d", error);
    }
    // FormatMessage ends its text with CR LF.
    for (DWORD i = n; i > 0 && (out[i - 1] == '\r' || out[i - 1] == '\n' || out[i - 1] == '.');
         --i) {
        out[i - 1] = '\0';
    }
    SetLastError(saved);
}

long current_process_id() {
    return static_cast<long>(GetCurrentProcessId());
}

void call_in_fork_child(void (*)()) {}

}  // namespace zelvo::platform

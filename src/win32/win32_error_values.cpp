// Win32 backend: last-error values and their texts.
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/error_values.h"
#include "platform/hot_path.h"

namespace zelvo::platform {

ZELVO_HOT_PATH int last_system_error() {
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

void set_out_of_memory_error() {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
}

// Winsock codes go into the same last-error slot as the device errors, so last_system_error reads
// either.
void set_protocol_error(bool refused) {
    SetLastError(refused ? WSAEPROTONOSUPPORT : WSAETIMEDOUT);
}

void set_protocol_violation_error() {
    SetLastError(WSAEPROTOTYPE);
}

void set_settings_refused_error() {
    SetLastError(ERROR_INVALID_PARAMETER);
}

void set_busy_error() {
    SetLastError(ERROR_BUSY);
}

void describe_system_error(int error, char* out, unsigned size) {
    // FormatMessageA may set the last error itself when it fails.
    const SavedSystemError kept;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, out, size, nullptr);
    // Also taken when the text does not fit in size; error 31 would then read "system error 31".
    if (n == 0) {
        std::snprintf(out, size, "system error %d", error);
    }
    // FormatMessage ends its text with CR LF.
    for (DWORD i = n; i > 0 && (out[i - 1] == '\r' || out[i - 1] == '\n' || out[i - 1] == '.');
         --i) {
        // n leaves out the terminator, so i - 1 starts at the last character: "Access is denied."
        // with its CR LF loses three. After the fallback n is 0 and the loop does not run.
        out[i - 1] = '\0';
    }
}

ZELVO_HOT_PATH SystemErrorState current_error_state() {
    return SystemErrorState{errno, GetLastError()};
}

ZELVO_HOT_PATH void restore_error_state(const SystemErrorState& state) {
    errno = state.error_number;
    SetLastError(static_cast<DWORD>(state.last_error));
}

}  // namespace zelvo::platform

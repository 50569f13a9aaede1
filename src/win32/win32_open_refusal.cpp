// Windows backend: a COM port has one opener at a time, and Windows refuses a second one with
// "Access is denied", which reads like a permissions problem: say that another program holds it.
#include <windows.h>

#include <cstdio>

#include "platform/error_values.h"
#include "platform/open_refusal.h"

namespace zelvo::platform {

bool explain_open_refusal(const char*, int error, char* out, unsigned size) {
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
        return false;
    }
    const SavedSystemError kept;
    char system[160];
    describe_system_error(error, system, sizeof system);
    std::snprintf(out, size, "in use by another program (%s)", system);
    return true;
}

bool is_no_such_device_error(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace zelvo::platform

// Open failures on Windows: a COM port has one opener at a time, and a missing one is listed
// against the ports that exist.
#include <windows.h>

#include "open_failure.h"

namespace zelvo::cli {

bool is_busy_error(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

std::string open_failure_advice(const std::string& port, int error) {
    if (port.find("://") != std::string::npos) {
        return {};  // a network server: the library's reason says it all
    }
    if (is_busy_error(error)) {
        return "  another program holds the port (Windows lets one program at a time open a COM\n"
               "  port); close it, or wait until it has finished";
    }
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_GEN_FAILURE:  // an adapter unplugged while its name is still mapped
            return serial_ports_advice();
        default:
            return {};
    }
}

}  // namespace zelvo::cli

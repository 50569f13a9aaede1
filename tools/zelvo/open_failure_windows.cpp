// Open failures on Windows: the library says when another program holds a COM port and lists
// the ports for one that does not exist; other names without a device get the list here.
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
    // A port in use (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION) and one that does not exist
    // (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND): the library's reason says so and lists the
    // ports; no second copy.
    switch (error) {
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

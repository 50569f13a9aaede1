// Open failures on POSIX: the library's reason names the lock holder, the node's group and mode
// and the ports there are; the other errors of a name without a device get the ports in sysfs.
#include "open_failure.h"

#include <cerrno>

namespace zelvo::cli {

bool is_busy_error(int error) {
    return error == EBUSY;
}

std::string open_failure_advice(const std::string& port, int error) {
    if (port.find("://") != std::string::npos) {
        return {};  // a network server: the library's reason says it all
    }
    // EACCES, EPERM, EBUSY and ENOENT: the library's reason says what to do; no second copy.
    return error == ENODEV || error == ENXIO ? serial_ports_advice() : std::string();
}

}  // namespace zelvo::cli

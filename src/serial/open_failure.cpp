/*
 * Turns a failed open into one line of text, taking the reason from the not-a-serial-device error
 * first, then the transport's detail, then the system's description.
 */
#include "serial/open_failure.h"

#include <cstdio>

#include "platform/error_values.h"
#include "transport/failure_detail.h"

namespace zelvo::serial {

void describe_open_failure(ErrorText& (*text)(), const char* name, const char* what) {
    const platform::SavedSystemError saved;
    const int error = platform::last_system_error();
    char reason[256];
    if (error == platform::not_a_serial_device_error()) {
        std::snprintf(reason, sizeof reason, ": not a serial device");
    } else if (const char* detail = transport::failure_detail(); detail != nullptr) {
        std::snprintf(reason, sizeof reason, ": %s%s",
                      transport::failure_detail_is_whole() ? "" : what, detail);
    } else {
        char system[160];
        platform::describe_system_error(error, system, sizeof system);
        // With system at most 159 characters, the colon, the space and a what of up to 94 still
        // fit; snprintf cuts anything longer.
        std::snprintf(reason, sizeof reason, ": %s%s", what, system);
    }
    text().set_naming("cannot open ", name, reason);
}

}  // namespace zelvo::serial

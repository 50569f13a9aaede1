// POSIX backend: errno values and their texts.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/error_values.h"
#include "platform/hot_path.h"

namespace zelvo::platform {

// Valid only until the thread's next failing call overwrites errno.
ZELVO_HOT_PATH int last_system_error() {
    return errno;
}

void set_system_error(int error) {
    errno = error;
}

int not_a_serial_device_error() {
    return ENOTTY;
}

int cancelled_error() {
    return ECANCELED;
}

void set_invalid_name_error() {
    errno = EINVAL;
}

void set_not_found_error() {
    errno = ENOENT;
}

void set_ambiguous_name_error() {
    errno = ENOTUNIQ;
}

void set_out_of_memory_error() {
    errno = ENOMEM;
}

// True leaves EPROTONOSUPPORT, false ETIMEDOUT, so callers can tell the two failures apart by
// errno.
void set_protocol_error(bool refused) {
    errno = refused ? EPROTONOSUPPORT : ETIMEDOUT;
}

void set_protocol_violation_error() {
    errno = EPROTO;
}

// The same value as for an invalid name: errno alone does not separate them.
void set_settings_refused_error() {
    errno = EINVAL;
}

void set_busy_error() {
    errno = EBUSY;
}

// The text is copied out because a later strerror may reuse its buffer; snprintf cuts it to size -
// 1 characters.
void describe_system_error(int error, char* out, unsigned size) {
    const SavedSystemError kept;
    std::snprintf(out, size, "%s", std::strerror(error));
}

// Here errno is the whole state: the second member stays 0 and restoring ignores it.
ZELVO_HOT_PATH SystemErrorState current_error_state() {
    return SystemErrorState{errno, 0};
}

ZELVO_HOT_PATH void restore_error_state(const SystemErrorState& state) {
    errno = state.error_number;
}

}  // namespace zelvo::platform

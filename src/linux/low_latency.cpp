#include "posix/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "platform/error_values.h"

namespace zelvo::platform {
namespace {

// Sets or clears the flag: true when this call changed it (it was the other way, and the
// driver took the change).
bool change_low_latency(int fd, bool on) {
    serial_struct settings{};
    if (::ioctl(fd, TIOCGSERIAL, &settings) != 0 ||
        ((settings.flags & ASYNC_LOW_LATENCY) != 0) == on) {
        return false;
    }
    settings.flags = on ? settings.flags | ASYNC_LOW_LATENCY : settings.flags & ~ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &settings) == 0;
}

}  // namespace

bool turn_on_low_latency(int fd) {
    const SavedSystemError kept;
    const bool turned_on = change_low_latency(fd, true);
    return turned_on;
}

void turn_off_low_latency(int fd) {
    const SavedSystemError kept;
    (void)change_low_latency(fd, false);
}

}  // namespace zelvo::platform

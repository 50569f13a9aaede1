// Win32 backend: no wait on many ports at once (each port waits in its own thread instead).
#include <cerrno>
#include <cstdint>

#include "platform/wait.h"

namespace zelvo::platform {

int wait_any(WaitItem*, std::size_t, Nanos) {
    errno = ENOSYS;
    return -1;
}

std::size_t wait_descriptor_limit() {
    return SIZE_MAX;
}

}  // namespace zelvo::platform

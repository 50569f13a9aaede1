// POSIX backend: a local terminal device as a transport, and the descriptor waits that the
// local and network transports share.
#pragma once

#include <poll.h>

#include "platform/transport.h"
#include "platform/transport_memory.h"
#include "platform/window_timing.h"

namespace zelvo::platform {

// Waits for events on fd until deadline: poll's revents, 0 at the deadline, -1 on error.
// Interruptions and early wake-ups wait again for the same deadline.
int wait_fd(int fd, short events, Nanos deadline);

class PosixSerial final : public Transport {
  public:
    explicit PosixSerial(int descriptor) : fd(descriptor) {}

    bool apply_line_settings() override;
    bool apply_timeouts() override;
    void purge() override;
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override;
    void close() override;

    const int fd;
};

}  // namespace zelvo::platform

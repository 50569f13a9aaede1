// POSIX backend: a local terminal device as a transport, and the descriptor waits that the
// local and network transports share.
#pragma once

#include <poll.h>

#include "platform/transport.h"
#include "platform/transport_memory.h"
#include "platform/window_timing.h"

namespace zelvo::platform {

// Waits for events on fd (-1: none, only the deadline and the wake-up) until deadline: poll's
// revents, 0 at the deadline, -1 on error or, with errno ECANCELED, when wake_fd (-1: none) is
// readable. Signals and early wake-ups wait again for the same deadline.
int wait_fd(int fd, int wake_fd, short events, Nanos deadline);

class PosixSerial final : public Transport {
  public:
    PosixSerial(int descriptor, int wake_descriptor)
        : fd(descriptor), wake_fd(wake_descriptor), opener(current_process_id()) {}

    bool apply_line_settings() override;
    bool apply_timeouts() override;
    void purge() override;
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override;
    void interrupt() override;
    void close() override;

    const int fd;
    // An eventfd in every wait of this port: interrupt() makes it readable for good.
    const int wake_fd;
    const long opener;  // the process that opened the device

  private:
    bool in_opener() const { return current_process_id() == opener; }
};

}  // namespace zelvo::platform

// POSIX backend: a local terminal device as a transport.
#pragma once

#include "platform/heap_object.h"
#include "platform/system.h"
#include "platform/wake.h"
#include "posix/posix_wait.h"
#include "posix/uucp_lock.h"
#include "transport/transport.h"
#include "transport/window_timing.h"

namespace zelvo::platform {

using transport::Transport;
using transport::WindowResult;

class PosixSerial final : public Transport, private transport::WindowSource {
  public:
    PosixSerial(int descriptor, int wake_descriptor, bool transmitter, bool low_latency_set,
                const UucpLocks& uucp_locks)
        : locks(uucp_locks),
          fd(descriptor),
          wake_fd(wake_descriptor),
          opener(fork_generation()),
          has_transmitter(transmitter),
          low_latency_set_here(low_latency_set) {}

    bool configure() override;
    void purge_input() override;
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override;
    void cancel() override;
    void begin_transfer(Wake* shared_wake) override;
    void end_transfer() override;
    void interrupt() override;
    void close() override;
    transport::WindowSource* window_source() override { return this; }

    // The UUCP locks the open took, which close() removes.
    UucpLocks locks;
    const int fd;
    // An eventfd in every wait of this port: interrupt() makes it readable for good.
    const int wake_fd;
    const unsigned long opener;  // the fork generation of the process that opened the device
    // False for a pseudo-terminal: write() hands its bytes to the other side's input at once,
    // so a write has nothing to wait for (its output queue always reads 0, tcdrain returns).
    const bool has_transmitter;
    // The open turned the driver's low-latency mode on: close turns it off again.
    const bool low_latency_set_here;

  private:
    int wait_readable(Nanos deadline) override;
    long read_some(std::uint8_t* buffer, std::size_t capacity) override;
    WaitTarget wait_target() override {
        const int wake = waits_wake_fd();
        return {fd, wake, false, wake == wake_fd};  // the port's own lasts; a child's does not
    }

    bool in_opener() const { return fork_generation() == opener; }
    // The wake-up this transfer's waits end on: the port's own in the process that opened it; in
    // a child of fork() one of the child's (the eventfd is the opener's too), or none.
    int waits_wake_fd() const {
        return child_wake_ != nullptr ? static_cast<int>(wake_handle(child_wake_))
                                      : (in_opener() ? wake_fd : -1);
    }

    Wake* child_wake_ = nullptr;  // during a transfer in a child of fork()
};

}  // namespace zelvo::platform

/*
 * Stands a pipe in for the serial device. A target parks a descriptor, and the open that follows
 * wraps it in a transport whose reads run the real window loop on the pipe, while writes collect
 * in a shared buffer until take_written empties it. Each open uses up the parked descriptor, so
 * another must be set first.
 */
#include "fuzz_transport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ZelvoDll.h"
#include "posix/posix_serial.h"
#include "serial/open_transport.h"

namespace zelvo::fuzz {
namespace {

int g_next_port = -1;
std::vector<std::uint8_t> g_written;

}  // namespace

void set_next_port(int fd) {
    g_next_port = fd;
}

std::vector<std::uint8_t> take_written() {
    std::vector<std::uint8_t> out;
    // The swap leaves the record empty, so the next call returns only later writes.
    out.swap(g_written);
    return out;
}

void open_empty_port() {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::abort();
    }
    ::close(fds[1]);
    set_next_port(fds[0]);
    if (!OpenCommPort("fuzz")) {
        std::abort();
    }
}

}  // namespace zelvo::fuzz

namespace zelvo::serial {
namespace {

using platform::PosixSerial;
using transport::Transport;
using transport::WindowResult;

// The real POSIX read window over the next descriptor; writes are recorded, not sent.
class FuzzTransport final : public Transport {
  public:
    explicit FuzzTransport(int fd) : fd_(fd) {}

    bool configure() override { return true; }
    void purge_input() override {}
    bool write_all(const std::uint8_t* data, std::size_t size) override {
        // Appending keeps successive writes joined in order until they are taken.
        fuzz::g_written.insert(fuzz::g_written.end(), data, data + size);
        return true;
    }
    WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override {
        // No wake-up descriptor: nothing closes it mid-window; it only reads.
        PosixSerial reader(fd_, -1, false, false, platform::UucpLocks{});
        return reader.read_window(buffer, capacity);
    }
    void interrupt() override {}
    void cancel() override {}
    void begin_transfer(platform::Wake* /*shared_wake*/) override {}
    void end_transfer() override {}
    void close() override {
        ::close(fd_);
        // Pairs with the new in open_transport; the object must not be used after close.
        delete this;
    }

  private:
    int fd_;
};

}  // namespace

Transport* open_transport(const PortName& /*name*/) {
    const int fd = fuzz::g_next_port;
    // Cleared so that two transports never own, and later close, the same descriptor.
    fuzz::g_next_port = -1;
    return fd < 0 ? nullptr : new FuzzTransport(fd);
}

}  // namespace zelvo::serial

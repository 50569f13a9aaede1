/*
 * Runs the library's port over a pipe and keeps its writes in memory. A target queues a descriptor
 * with set_next_port, OpenCommPort takes it through open_exclusive, and take_written hands back
 * what write_all collected. Line settings, timeouts and purges do nothing to the descriptor.
 */
#include "fuzz_port.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ZelvoDll.h"
#include "platform/serial_port.h"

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
    out.swap(g_written);
    return out;
}

void open_empty_port() {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::abort();
    }
    ::close(fds[1]);
    // The write end is closed by now, so reads meet end of file.
    set_next_port(fds[0]);
    if (!OpenCommPort("fuzz")) {
        std::abort();
    }
}

}  // namespace zelvo::fuzz

namespace zelvo::platform {

PortHandle open_exclusive(const char* /*name*/) {
    const int fd = fuzz::g_next_port;
    // A descriptor is handed out once.
    fuzz::g_next_port = -1;
    return fd < 0 ? kClosedPort : fd;
}

bool apply_line_settings(PortHandle /*port*/) {
    return true;
}
bool apply_timeouts(PortHandle /*port*/) {
    return true;
}
void purge(PortHandle /*port*/) {}
void close(PortHandle port) {
    ::close(static_cast<int>(port));
}

bool write_all(PortHandle /*port*/, const std::uint8_t* data, std::size_t size) {
    fuzz::g_written.insert(fuzz::g_written.end(), data, data + size);
    return true;
}

}  // namespace zelvo::platform

namespace zelvo::platform {

int last_system_error() {
    return errno;
}

}  // namespace zelvo::platform

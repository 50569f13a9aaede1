#include "fake_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelvo::fake {
namespace {

std::vector<std::string> g_calls;
Script g_script;
std::vector<std::uint8_t> g_written;
platform::PortHandle g_next_handle = 1;

void log(const char* what, platform::PortHandle port) {
    g_calls.push_back(std::string(what) + ":" + std::to_string(port));
}

}  // namespace

std::vector<std::string>& calls() {
    return g_calls;
}
Script& script() {
    return g_script;
}
std::vector<std::uint8_t>& written() {
    return g_written;
}

void reset() {
    g_calls.clear();
    g_script = Script{};
    g_written.clear();
    g_next_handle = 1;
}

}  // namespace zelvo::fake

namespace zelvo::platform {

using namespace zelvo::fake;

PortHandle open_exclusive(const char* name) {
    calls().push_back(std::string("open:") + name);
    return script().open_fails ? kClosedPort : g_next_handle++;
}

bool apply_line_settings(PortHandle port) {
    log("settings", port);
    return !script().line_settings_fail;
}

bool apply_timeouts(PortHandle port) {
    log("timeouts", port);
    return !script().timeouts_fail;
}

void purge(PortHandle port) {
    log("purge", port);
}

void close(PortHandle port) {
    log("close", port);
}

bool write_all(PortHandle port, const std::uint8_t* data, std::size_t size) {
    log("write", port);
    if (script().write_fails) {
        return false;
    }
    written().insert(written().end(), data, data + size);
    return true;
}

WindowResult read_window(PortHandle port, std::uint8_t* buffer, std::size_t capacity) {
    log("read", port);
    if (script().read_fails) {
        const std::size_t n = std::min(script().read_fail_bytes, capacity);
        std::memset(buffer, 'x', n);
        return {n, WindowEnd::failed};
    }
    const std::size_t n = std::min(script().window.size(), capacity);
    std::memcpy(buffer, script().window.data(), n);
    return {n, n == capacity ? WindowEnd::full : n > 0 ? WindowEnd::gap : WindowEnd::timeout};
}

}  // namespace zelvo::platform

namespace zelvo::platform {

int last_system_error() {
    return EIO;
}

}  // namespace zelvo::platform

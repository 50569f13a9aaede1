/*
 * Implements the platform's transport without a device: open_transport hands out numbered fakes
 * that log their calls and take their results from one shared script. Written bytes from all ports
 * gather in a single vector, so only the log tells ports apart. This state is global and outlives
 * a test until reset() is called.
 */
#include "fake_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelvo::fake {
namespace {

std::vector<std::string> g_calls;
Script g_script;
std::vector<std::uint8_t> g_written;
}  // namespace

int g_next_handle = 1;

void log(const char* what, int port) {
    g_calls.push_back(std::string(what) + ":" + std::to_string(port));
}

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
    // Numbering restarts too, so the first port opened after a reset logs as 1.
    g_next_handle = 1;
}

}  // namespace zelvo::fake

namespace zelvo::fake {
namespace {

// A scripted transport: each records its calls under its own number.
class FakeTransport final : public platform::Transport {
  public:
    explicit FakeTransport(int id) : id_(id) {}

    bool apply_line_settings() override {
        log("settings", id_);
        return !script().line_settings_fail;
    }
    bool apply_timeouts() override {
        log("timeouts", id_);
        return !script().timeouts_fail;
    }
    void purge() override { log("purge", id_); }
    void interrupt() override { log("interrupt", id_); }
    void close() override {
        log("close", id_);
        // The transport owns itself: the pointer from open_transport is dead after close().
        delete this;
    }
    bool write_all(const std::uint8_t* data, std::size_t size) override {
        log("write", id_);
        if (script().write_fails) {
            return false;
        }
        // A scripted failure returns before this, so its call is logged but none of its bytes are
        // recorded.
        written().insert(written().end(), data, data + size);
        return true;
    }
    platform::WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override {
        using platform::WindowEnd;
        log("read", id_);
        if (script().read_fails) {
            const std::size_t n = std::min(script().read_fail_bytes, capacity);
            std::memset(buffer, 'x', n);
            return {n, WindowEnd::failed};
        }
        const std::size_t n = std::min(script().window.size(), capacity);
        std::memcpy(buffer, script().window.data(), n);
        // The window isn't used up, so each read starts at its first byte. With 5 scripted bytes,
        // capacity 3 gives 3 and full, capacity 64 gives 5 and gap; an empty window gives timeout,
        // unless capacity is 0, which counts as full.
        return {n, n == capacity ? WindowEnd::full : n > 0 ? WindowEnd::gap : WindowEnd::timeout};
    }

  private:
    int id_;
};

}  // namespace
}  // namespace zelvo::fake

namespace zelvo::platform {

Transport* open_transport(const char* name) {
    fake::calls().push_back(std::string("open:") + name);
    // A failed open is logged but takes no number.
    return fake::script().open_fails ? nullptr : new fake::FakeTransport(fake::g_next_handle++);
}

int last_system_error() {
    return EIO;
}

}  // namespace zelvo::platform

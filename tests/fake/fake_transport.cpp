/*
 * Stands in for the serial backend: open_transport logs the open and hands out a numbered
 * FakeTransport, or null when the script says so. The transports share one script, one call log
 * and one buffer of written bytes, and consult the script at each call, so a change to it also
 * affects transports already open. No real time passes in a read.
 */
#include "fake_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial/open_transport.h"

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
    g_next_handle = 1;
}

}  // namespace zelvo::fake

namespace zelvo::fake {
namespace {

// A scripted transport: each records its calls under its own number.
class FakeTransport final : public transport::Transport {
  public:
    explicit FakeTransport(int id) : id_(id) {}

    // As a backend does: the line settings, then the read window's timing.
    bool configure() override {
        // Logged before the script is consulted, so a failure here leaves "settings:1" in the log
        // with no "timeouts:1" after it.
        log("settings", id_);
        if (script().line_settings_fail) {
            return failed();
        }
        log("timeouts", id_);
        return script().timeouts_fail ? failed() : true;
    }
    void purge_input() override { log("purge", id_); }
    void interrupt() override { log("interrupt", id_); }
    void cancel() override { log("cancel", id_); }
    void begin_transfer(platform::Wake* /*shared_wake*/) override {}
    void end_transfer() override {}
    void close() override {
        log("close", id_);
        // The object was made with new in open_transport and frees itself here, so the pointer is
        // dead once close() returns.
        delete this;
    }
    bool write_all(const std::uint8_t* data, std::size_t size) override {
        log("write", id_);
        if (script().write_fails) {
            return failed();
        }
        // Reached only on success: a failed write is logged but adds no bytes to written().
        written().insert(written().end(), data, data + size);
        return true;
    }
    transport::WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override {
        using transport::ReadEnd;
        log("read", id_);
        if (script().read_fails) {
            const std::size_t n = std::min(script().read_fail_bytes, capacity);
            std::memset(buffer, 'x', n);
            errno = EIO;
            return {n, ReadEnd::device_gone};
        }
        // The window is copied, not consumed, so the next read delivers the same bytes again.
        const std::size_t n = std::min(script().window.size(), capacity);
        std::memcpy(buffer, script().window.data(), n);
        // With capacity 8, a window of 8 or more bytes ends full, 3 bytes end as a gap, none as a
        // timeout.
        return {n, n == capacity ? ReadEnd::full : n > 0 ? ReadEnd::gap : ReadEnd::timeout};
    }

  private:
    static bool failed() {
        errno = EIO;
        return false;
    }
    int id_;
};

}  // namespace
}  // namespace zelvo::fake

namespace zelvo::serial {

transport::Transport* open_transport(const PortName& name) {
    fake::calls().push_back(std::string("open:") + name.text);
    // A refused open uses up no number.
    return fake::script().open_fails ? nullptr : new fake::FakeTransport(fake::g_next_handle++);
}

}  // namespace zelvo::serial

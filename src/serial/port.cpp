#include "serial/port.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "common/saved_system_error.h"

namespace zelvo::serial {
namespace {

// A read call that fails is tried again, but a device that has gone away fails every time:
// a few attempts, then the window returns what it has.
constexpr int kReadAttempts = 3;

ReadEnd read_end_of(platform::WindowEnd end) {
    switch (end) {
        case platform::WindowEnd::full:
            return ReadEnd::full;
        case platform::WindowEnd::gap:
            return ReadEnd::gap;
        case platform::WindowEnd::timeout:
            return ReadEnd::timeout;
        case platform::WindowEnd::failed:
            break;
    }
    return ReadEnd::device_gone;
}

}  // namespace

Port* Port::open(const char* name) {
    platform::clear_failure_detail();
    // Ports are allocated with the C runtime: the library needs no C++ runtime behind it.
    void* memory = std::calloc(1, sizeof(Port));
    if (memory == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    platform::call_in_fork_child(reset_in_fork_child_process);
    platform::Transport* transport = platform::open_transport(name);
    if (transport == nullptr) {
        const int error = errno;
        std::free(memory);
        errno = error;
        return nullptr;
    }
    return new (memory) Port(transport);
}

void Port::close(Port* port) {
    const SavedSystemError saved;
    if (!port->gone()) {
        port->transport_->purge();
        port->transport_->close();
    }
    port->~Port();
    std::free(port);
}

bool Port::configure() {
    platform::clear_failure_detail();
    return transport_->apply_line_settings() && transport_->apply_timeouts();
}

void Port::interrupt() {
    const platform::Locked lock(transport_mutex_);
    interrupted_ = true;
    // Only a transfer in progress is ended in the transport; an idle port is closed as usual
    // (purged, and on a network port the purge still reaches the server).
    if (transport_ != nullptr && in_transfer_) {
        transport_->interrupt();
    }
}

void Port::reset_in_fork_child() {
    mutex_.reset_in_fork_child();
    transport_mutex_.reset_in_fork_child();
    in_transfer_ = false;
}

bool Port::interrupted() {
    const platform::Locked lock(transport_mutex_);
    return interrupted_;
}

bool Port::begin_transfer() {
    platform::clear_failure_detail();  // a failure of this transfer may give its own
    const platform::Locked lock(transport_mutex_);
    in_transfer_ = !interrupted_;
    return in_transfer_;
}

void Port::end_transfer() {
    const platform::Locked lock(transport_mutex_);
    in_transfer_ = false;
}

bool Port::send(const std::uint8_t* data, std::size_t size) {
    if (gone()) {
        return false;
    }
    const bool sent = begin_transfer() && transport_->write_all(data, size);
    end_transfer();
    if (!sent) {
        mark_gone("write");
        return false;
    }
    return true;
}

std::size_t Port::read(std::uint8_t* buffer, std::size_t capacity) {
    if (gone()) {
        return 0;
    }
    platform::WindowResult window{0, platform::WindowEnd::failed};
    for (int attempt = 0; attempt < kReadAttempts && begin_transfer(); ++attempt) {
        window = transport_->read_window(buffer, capacity);
        end_transfer();
        // Retry only a failure that delivered nothing; bytes that arrived before a fault are kept.
        if (!window.failed() || window.received > 0) {
            break;
        }
    }
    last_end_ = read_end_of(window.end);
    if (window.failed()) {
        mark_gone("read");
    }
    return window.received;
}

void Port::mark_gone(const char* during) {
    last_end_ = ReadEnd::device_gone;
    bool closed_here = false;
    {
        const platform::Locked lock(transport_mutex_);
        closed_here = interrupted_;
        last_error_ = closed_here ? platform::cancelled_error() : platform::last_system_error();
        // Releasing the dead device at once lets the system give a returning device its old name.
        transport_->close();
        transport_ = nullptr;
    }
    if (closed_here) {
        error_text_.set("the port was closed during a %s", during);
    } else {
        // The transport's own account where it gave one, else the system's.
        char system[160];
        const char* reason = platform::failure_detail();
        if (reason == nullptr) {
            describe_system_error(last_error_, system, sizeof system);
            reason = system;
        }
        error_text_.set("the device went away during a %s: %s", during, reason);
    }
    platform::set_system_error(last_error_);  // the caller sees the failure's error
}

}  // namespace zelvo::serial

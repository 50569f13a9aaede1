#include "serial/port.h"

#include <cstring>

#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/hot_path.h"
#include "platform/system.h"
#include "serial/open_transport.h"
#include "transport/failure_detail.h"

namespace zelvo::serial {
namespace {

// A read call that fails is tried again, but a device that has gone away fails every time:
// a few attempts, then the window returns what it has.
constexpr int kReadAttempts = 3;

}  // namespace

Port* Port::open(const char* name) {
    transport::clear_failure_detail();
    platform::call_in_fork_child(reset_in_fork_child_process);
    PortName parsed;
    if (!parse_port_name(name, parsed)) {
        return nullptr;
    }
    transport::Transport* transport = open_transport(parsed);
    if (transport == nullptr) {
        return nullptr;
    }
    Port* port = platform::new_packed_object<Port>(transport);
    if (port == nullptr) {
        const platform::SavedSystemError kept;
        transport->close();
        return nullptr;
    }
    port->opened_at_ = platform::monotonic_now();
    port->opener_ = platform::current_process_id();
    if (parsed.reopens_when_gone() && std::strlen(name) < sizeof port->reopen_name_) {
        std::memcpy(port->reopen_name_, name, std::strlen(name) + 1);
    }
    return port;
}

bool Port::find_device_again() {
    if (!gone()) {
        return true;
    }
    if (reopen_name_[0] == '\0' || interrupted() || platform::current_process_id() != opener_) {
        return false;
    }
    const platform::SavedSystemError saved;  // a device not back yet leaves the recorded error
    PortName parsed;
    transport::Transport* found =
        parse_port_name(reopen_name_, parsed) ? open_transport(parsed) : nullptr;
    if (found == nullptr) {
        return false;
    }
    if (!found->configure()) {
        found->close();
        return false;
    }
    {
        const platform::Locked lock(transport_mutex_);
        if (interrupted_) {  // closed meanwhile
            found->close();
            return false;
        }
        transport_ = found;
    }
    last_error_ = 0;
    set_trace(trace_fn_, trace_context_);  // the new device's windows are traced as the old
    trace(ZELVO_TRACE_REOPEN, nullptr, 0);
    return true;
}

void Port::set_trace(TraceFn fn, void* context) {
    trace_fn_ = fn;
    trace_context_ = context;
    if (!gone()) {
        if (transport::WindowSource* source = transport_->window_source()) {
            source->on_chunk = fn != nullptr ? on_chunk : nullptr;
            source->on_chunk_context = this;
        }
    }
}

void Port::on_chunk(void* port, const std::uint8_t* data, std::size_t size) {
    static_cast<Port*>(port)->trace(ZELVO_TRACE_RECEIVED, data, size);
}

void Port::emit(std::int32_t event, const std::uint8_t* data, std::size_t length) {
    const platform::SavedSystemError saved;  // a host's callback may touch errno
    const std::int64_t us = (platform::monotonic_now() - opened_at_) / 1000;
    trace_fn_(trace_context_, event, data, static_cast<std::int32_t>(length), us);
}

void Port::close(Port* port) {
    const platform::SavedSystemError saved;
    if (!port->gone()) {
        port->transport_->close();
    }
    platform::delete_object(port);
}

bool Port::configure() {
    transport::clear_failure_detail();
    return transport_->configure();
}

void Port::interrupt() {
    const platform::Locked lock(transport_mutex_);
    interrupted_.store(true, std::memory_order_release);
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

ZELVO_HOT_PATH void Port::begin_call() {
    const platform::Locked lock(transport_mutex_);
    in_call_ = true;
    cancelled_ = false;
}

ZELVO_HOT_PATH void Port::end_call() {
    const platform::Locked lock(transport_mutex_);
    in_call_ = false;
    cancelled_ = false;  // a cancel is never remembered past its call
}

void Port::cancel() {
    const platform::Locked lock(transport_mutex_);
    if (!in_call_) {
        return;
    }
    cancelled_ = true;
    if (transport_ != nullptr && in_transfer_) {
        transport_->cancel();
    }
}

ZELVO_HOT_PATH Port::Begun Port::begin_transfer(platform::Wake* shared_wake) {
    transport::clear_failure_detail();  // a failure of this transfer may give its own
    const platform::Locked lock(transport_mutex_);
    if (interrupted_) {
        return Begun::closed;
    }
    if (cancelled_) {
        return Begun::cancelled;
    }
    in_transfer_ = true;
    transport_->begin_transfer(shared_wake);
    return Begun::go;
}

ZELVO_HOT_PATH void Port::end_transfer() {
    const platform::Locked lock(transport_mutex_);
    if (in_transfer_) {
        in_transfer_ = false;
        transport_->end_transfer();
    }
}

ZELVO_HOT_PATH bool Port::ended_by_cancel(int error) {
    const platform::Locked lock(transport_mutex_);
    return cancelled_ && !interrupted_ && error == platform::cancelled_error();
}

bool Port::purge_input() {
    if (!find_device_again()) {
        restore_last_error();
        return false;
    }
    transport_->purge_input();
    return true;
}

ZELVO_HOT_PATH Port::Sent Port::send(const std::uint8_t* data, std::size_t size) {
    if (!find_device_again()) {
        restore_last_error();
        return Sent::gone;
    }
    const Begun begun = begin_transfer(nullptr);
    const bool sent = begun == Begun::go && transport_->write_all(data, size);
    const int error =
        begun == Begun::cancelled ? platform::cancelled_error() : platform::last_system_error();
    end_transfer();
    if (!sent && ended_by_cancel(error)) {
        error_text_.set("the call was cancelled during a write");
        platform::set_system_error(error);
        return Sent::cancelled;
    }
    if (!sent) {
        mark_gone("write");
        return Sent::gone;
    }
    trace(ZELVO_TRACE_WRITE, data, size);
    return Sent::sent;
}

ZELVO_HOT_PATH std::size_t Port::read(std::uint8_t* buffer, std::size_t capacity) {
    if (!find_device_again()) {
        restore_last_error();
        return 0;
    }
    trace(ZELVO_TRACE_WINDOW_START, nullptr, 0);
    transport::WindowResult window{0, ReadEnd::device_gone};
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const Begun begun = begin_transfer(nullptr);
        if (begun == Begun::cancelled) {
            window = transport::WindowResult{0, ReadEnd::cancelled};
        }
        if (begun != Begun::go) {
            break;
        }
        window = transport_->read_window(buffer, capacity);
        end_transfer();
        if (window.end == ReadEnd::cancelled) {
            if (interrupted()) {
                window.end = ReadEnd::device_gone;  // a close's, which the close reports
            }
            break;
        }
        // Retry only a failure that delivered nothing; bytes that arrived before a fault are kept.
        if (!window.failed() || window.received > 0) {
            break;
        }
    }
    last_end_ = window.end;
    finish_window(window, buffer);
    return window.received;
}

ZELVO_HOT_PATH bool Port::windows_share_waits() const {
    if (gone()) {
        return false;
    }
    transport::WindowSource* source = transport_->window_source();
    return source != nullptr && source->wait_target().descriptor != platform::kNoWaitHandle;
}

ZELVO_HOT_PATH transport::WindowSource* Port::begin_shared_window(platform::Wake* wake) {
    if (!windows_share_waits()) {
        return nullptr;
    }
    transport::WindowSource* source = transport_->window_source();
    const Begun begun = begin_transfer(wake);
    if (begun == Begun::closed) {
        return nullptr;
    }
    trace(ZELVO_TRACE_WINDOW_START, nullptr, 0);
    if (begun == Begun::cancelled) {
        // Cancelled before its window began: it begins ended, so the wait ends it at once.
        const platform::Locked lock(transport_mutex_);
        in_transfer_ = true;
        transport_->begin_transfer(wake);
        transport_->cancel();
    }
    return source;
}

ZELVO_HOT_PATH std::size_t Port::end_shared_window(const transport::WindowResult& shared) {
    end_transfer();
    transport::WindowResult window = shared;
    if (window.end == ReadEnd::cancelled && interrupted()) {
        window.end = ReadEnd::device_gone;  // a close's, which the close reports
    }
    last_end_ = window.end;
    if (window.failed()) {
        platform::set_system_error(window.error);
    }
    finish_window(window, nullptr);
    return window.received;
}

ZELVO_HOT_PATH void Port::finish_window(const transport::WindowResult& window,
                                        const std::uint8_t* buffer) {
    // A driver that times the window itself hands its bytes over at once, at the window's end.
    if (trace_fn_ != nullptr && buffer != nullptr && window.received > 0 && !gone() &&
        transport_->window_source() == nullptr) {
        emit(ZELVO_TRACE_RECEIVED, buffer, window.received);
    }
    trace(ZELVO_TRACE_WINDOW_END, nullptr, static_cast<std::size_t>(window.end));
    if (window.failed()) {
        mark_gone("read");
    }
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
        const char* reason = transport::failure_detail();
        if (reason == nullptr) {
            platform::describe_system_error(last_error_, system, sizeof system);
            reason = system;
        }
        error_text_.set("the device went away during a %s: %s", during, reason);
    }
    gone_text_.set("%s", error_text_.text());  // one text lock at a time
    trace(ZELVO_TRACE_DEVICE_GONE, nullptr, static_cast<std::size_t>(last_error_));
    platform::set_system_error(last_error_);  // the caller sees the failure's error
}

}  // namespace zelvo::serial

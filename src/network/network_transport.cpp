// A network serial server's byte stream as a port's transport: connecting, sending (Telnet's
// 0xFF doubled on an RFC 2217 connection), receiving (decoded), the read window's waits, cancel
// and close. The RFC 2217 negotiation is rfc2217_negotiation.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "network/network_connection.h"
#include "network/network_transport.h"
#include "network/telnet_codec.h"
#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/hot_path.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "transport/kept_waits.h"
#include "transport/window_timing.h"

namespace zelvo::network {

using namespace platform;
using namespace transport;

namespace {

// Bounds of opening a connection: the connection itself, for all the name's addresses together.
constexpr Nanos kConnectBound = 3000 * kNanosPerMs;
// A close waits this long at most for the server to end the connection: a server frees its
// device only then (ser2net refuses a new client "Port already in use" until it has; socat's
// process for the connection reads the device for its 0.5 s -t, taking the next client's
// replies), so an open right after the close finds the port free. Twice socat's default, so
// that its end always comes inside the bound.
constexpr Nanos kCloseBound = 1000 * kNanosPerMs;
// A server that goes on sending after the close is not waited for past this much of its data.
constexpr std::size_t kMostReadAtClose = 4 * kWindowCapacity;

// Whether the first sent bytes of escaped (data with every 0xFF doubled) end between the two
// bytes of a doubled 0xFF.
bool ends_inside_escape(const std::uint8_t* escaped, std::size_t sent) {
    std::size_t i = 0;
    while (i < sent) {
        i += escaped[i] == 0xFF ? 2 : 1;
    }
    return i > sent;
}

}  // namespace

ZELVO_HOT_PATH WindowResult NetworkTransport::read_window(std::uint8_t* buffer,
                                                          std::size_t capacity) {
    return run_window(*this, buffer, capacity);
}

void NetworkTransport::cancel() {
    cancel_requested.store(true);
    if (Wake* wake = wake_.load()) {
        signal_wake(wake);
    }
}

ZELVO_HOT_PATH void NetworkTransport::begin_transfer(Wake* shared_wake) {
    own_wake_ = shared_wake == nullptr;
    wake_.store(shared_wake);
}

ZELVO_HOT_PATH void NetworkTransport::end_transfer() {
    cancel_requested.store(false);
    Wake* wake = wake_.exchange(nullptr);
    if (own_wake_ && wake != nullptr) {
        give_back_wake(wake);
    }
}

void NetworkTransport::interrupt() {
    if (current_process_id() == opener_) {
        socket_shutdown(socket_);
    }
}

ZELVO_HOT_PATH WindowSource* NetworkTransport::window_source() {
    return this;
}

ZELVO_HOT_PATH WindowSource::WaitTarget NetworkTransport::wait_target() {
    // Asked outside a transfer too (whether the port's windows can share a wait): it takes
    // no wake-up; in a shared wait the transfer has the wait's.
    Wake* wake = own_wake_ ? wake_.load() : nullptr;
    return {socket_wait_handle(socket_), wake != nullptr ? wake_handle(wake) : kNoWaitHandle,
            pending_size_ > 0};
}

WaitHandle NetworkTransport::transfer_wake() {
    Wake* wake = wake_.load();
    if (wake == nullptr && own_wake_) {
        wake = take_wake();
        if (wake == nullptr) {
            return kNoWaitHandle;
        }
        wake_.store(wake);
        // A cancel that came before the store saw no wake-up to signal: this wait ends at
        // once all the same. (Both sides store, then load, so one of them sees the other.)
        if (cancel_requested.load()) {
            signal_wake(wake);
        }
    }
    return wake != nullptr ? wake_handle(wake) : kNoWaitHandle;
}

bool NetworkTransport::wait_cancelled() const {
    return last_system_error() == cancelled_error() && cancel_requested.load();
}

ZELVO_HOT_PATH bool NetworkTransport::send_raw(const std::uint8_t* data, std::size_t size,
                                               Nanos deadline, std::size_t* sent_out) {
    for (std::size_t sent = 0; sent < size;) {
        const long n = socket_send(socket_, data + sent, size - sent);
        if (n < 0) {
            failed_ = true;
            return false;
        }
        if (n == 0) {
            // Writes have no time limit, as on a serial line; a failed connection or a cancel
            // ends the wait.
            const int ready = socket_wait(socket_, transfer_wake(), true, deadline);
            if (ready < 0 && wait_cancelled()) {
                if (sent_out != nullptr) {
                    *sent_out = sent;
                }
                return false;
            }
            if (ready < 0) {
                failed_ = true;
                return false;
            }
            if (ready == 0) {
                set_protocol_error(false);  // ETIMEDOUT: the server takes nothing
                return false;
            }
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

ZELVO_HOT_PATH bool NetworkTransport::write_all(const std::uint8_t* data, std::size_t size) {
    if (!telnet_) {
        return send_raw(data, size, kNoDeadline);
    }
    // A cancelled write may have sent the first 0xFF of a doubled one: the stream owes the
    // second before anything else, or the server would read the next byte as a command.
    if (owes_iac_) {
        const std::uint8_t iac = 0xFF;
        if (!send_raw(&iac, 1, kNoDeadline)) {
            return false;
        }
        owes_iac_ = false;
    }
    std::uint8_t escaped[1024];
    for (std::size_t done = 0; done < size;) {
        const std::size_t left = size - done;
        const std::size_t chunk = left < sizeof escaped / 2 ? left : sizeof escaped / 2;
        const std::size_t escaped_size = TelnetCodec::escape(data + done, chunk, escaped);
        std::size_t sent = 0;
        if (!send_raw(escaped, escaped_size, kNoDeadline, &sent)) {
            owes_iac_ = wait_cancelled() && ends_inside_escape(escaped, sent);
            return false;
        }
        done += chunk;
    }
    return true;
}

ZELVO_HOT_PATH int NetworkTransport::wait_readable(Nanos deadline) {
    return pending_size_ > 0 ? 1 : socket_wait(socket_, transfer_wake(), false, deadline);
}

ZELVO_HOT_PATH long NetworkTransport::receive(std::uint8_t* data, std::size_t capacity) {
    // A raw stream's bytes are the host's: read into its buffer. Telnet's decoding never makes
    // more data bytes than it reads, so capacity bytes from the socket always fit; what is not
    // read yet stays in the kernel's queue.
    std::uint8_t raw[kWindowCapacity];
    std::uint8_t* into = telnet_ ? raw : data;
    const long n = socket_receive(socket_, into, capacity < sizeof raw ? capacity : sizeof raw);
    if (n < 0) {
        failed_ = true;
        return n;
    }
    if (n == 0) {
        return 0;
    }
    std::size_t count = static_cast<std::size_t>(n);
    if (telnet_) {
        count = codec_.decode(raw, count, data);
        if (codec_.protocol_error()) {
            failed_ = true;
            set_protocol_violation_error();
            return -1;
        }
        flush_answers();
    }
    acknowledge_unless_frame_ended(data, count);
    return static_cast<long>(count);
}

ZELVO_HOT_PATH void NetworkTransport::acknowledge_unless_frame_ended(const std::uint8_t* data,
                                                                     std::size_t count) {
    // A reply is one frame: once its CR LF is in, the server has nothing more to send until our
    // next frame, which carries the acknowledgement. Before that, a server under Nagle's rule
    // holds the reply's next piece until this one is acknowledged.
    const std::uint8_t before_last = count >= 2 ? data[count - 2] : last_data_byte_;
    if (count > 0) {
        last_data_byte_ = data[count - 1];
    }
    if (count == 0 || before_last != '\r' || last_data_byte_ != '\n') {
        socket_acknowledge_now(socket_);
    }
}

ZELVO_HOT_PATH long NetworkTransport::read_some(std::uint8_t* buffer, std::size_t capacity) {
    if (pending_size_ == 0) {
        return receive(buffer, capacity);
    }
    const std::size_t n = pending_size_ < capacity ? pending_size_ : capacity;
    std::memcpy(buffer, pending_, n);
    std::memmove(pending_, pending_ + n, pending_size_ - n);
    pending_size_ -= n;
    return static_cast<long>(n);
}

void NetworkTransport::close() {
    purge(kPurgeBoth);
    if (!failed_ && current_process_id() == opener_) {  // a child of fork() leaves the server be
        await_server_end();
    }
    release();
}

void NetworkTransport::await_server_end() {
    socket_end_sending(socket_);
    const Nanos deadline = monotonic_now() + kCloseBound;
    std::uint8_t discarded[kWindowCapacity];
    for (std::size_t read = 0; read < kMostReadAtClose;) {
        if (socket_wait(socket_, kNoWaitHandle, false, deadline) <= 0) {
            return;  // ended (or reset), or the bound passed
        }
        const long n = socket_receive(socket_, discarded, sizeof discarded);
        if (n < 0) {
            return;
        }
        read += static_cast<std::size_t>(n);
    }
}

void NetworkTransport::release() {
    forget_kept_registration(*this);  // before its descriptor can name another socket
    socket_close(socket_);
    platform::delete_object(this);
}

Transport* open_network(const NetworkName& name) {
    const Nanos started = monotonic_now();
    const Socket socket = socket_connect(name.host, name.port, started + kConnectBound);
    if (socket == kNoSocket) {
        return nullptr;
    }
    NetworkTransport* port = platform::new_packed_object<NetworkTransport>(socket, name.protocol);
    if (port == nullptr) {
        socket_close(socket);
        return nullptr;
    }
    if (name.protocol == NetworkProtocol::rfc2217 &&
        !port->negotiate_com_port(monotonic_now() - started)) {
        port->release();
        return nullptr;
    }
    return port;
}

}  // namespace zelvo::network
